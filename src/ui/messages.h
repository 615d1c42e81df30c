// Every message box of a run: its text, caption and type live in messages.cpp and nowhere
// else. Callers name the message and give its argument (a path or a value) and, for the
// per-section messages, the section number (for the cancel notice, the file count).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plugin/plugin_decoder.h"
#include "plugin/plugin_usability.h"
#include "writers/write_result.h"
#include "writers/writer_kind.h"

enum class Message {
  Usage,               // no job path on the command line
  NotAJobFile,         // ConfType is not "Pelmora" (job path)
  JobCannotOpen,       // the job file cannot be opened (job path)
  JobInvalid,          // a header line without "]" (job path)
  SectionInvalid,      // a section number that cannot be selected
  RegistryCannotOpen,  // BaseDirReg names no key that can be opened
  RegistryCannotRead,  // the value is missing or too long
  RegistryWrongType,   // the value is not REG_SZ
  ThreadsInvalid,      // Threads is not a whole number 1 to 64 (value)
  QualityInvalid,      // Quality is not a whole number 1 to 100 (section, value)
  TargetNotSupported,  // ConvertTo names no known target (section, value)
  PathTooLong,         // a path that does not fit (the text that made it)
  ImageCannotOpen,     // the input file cannot be opened or read (input path)
  ImageNotSupported,   // no plug-in decodes the input file (input path)
  ImageDamaged,        // a plug-in that takes the file found it broken or cut short (input path)
  PluginCrashed,       // a plug-in crashed or hung and is not used again (plug-in path)
  HostCannotStart,     // the plug-in host program cannot be started (its path)
  WriteCreate,         // the writers' failing stages (output path)
  WriteFileHeader,
  WriteHeaderBlock,
  WritePixelBlock,
  WritePng,
  WriteJpeg,
  WriteClose,
  OnErrorInvalid,      // OnError is neither "Stop" nor "Continue" (value)
  Cancelled,           // the user stopped the run (count of files written)
  Finished,            // the closing notice after the last section
  OutOfMemory,         // the picture does not fit the memory there is (input path)
  PluginFolderMissing, // the plug-in folder does not exist (the folder)
  PluginFolderEmpty,   // the plug-in folder holds no plug-in (the folder)
  OptionInvalid,       // a command-line option with a value that cannot be (as written)
  PatternNoMatch,      // a file pattern that matches no file (as a full path)
  SendToInstalled,     // the Send To shortcuts are in place (the Send To folder)
  SendToRemoved,       // they are gone (the Send To folder)
  SendToCannotWrite,   // a shortcut cannot be made (its path, or the folder)
  SendToCannotRemove,  // a shortcut cannot be deleted (its path)
  SendToFolderUnknown, // the user's Send To folder is not known
  FolderCannotList,    // a folder whose files cannot be listed (the folder)
  OutputRenamed,       // an output written under another name (RenamedNoticeText)
  LeftOut,             // a dropped folder's file no plug-in declares (its path)
  Replaced,            // a file an output of a picture run replaced (its path)
  KeptExisting,        // an output not written as a file has its name (/exists:skip; its path)
  GlobalValueInvalid,  // a global key with a value it cannot take ("Key=value")
  SectionValueInvalid, // a section's key with a value it cannot take (section, "Key=value")
  PluginUnusable,      // a plug-in of the folder that cannot be loaded (PluginUnusableText)
  NeedsUnusablePlugin, // a picture only such a plug-in declares (UnusablePluginPictureText)
};

// What the writer of a target reports, as the message that names its failing stage.
Message WriteStageMessage(WriterKind writer, WriteStage stage);

// The message for a failed decode.
Message DecodeFailureMessage(DecodeFailure reason);

// The longest message text. It is counted as the bytes the text would take in a
// double-byte code page: one for each ASCII or half-width katakana unit, two for any other
// UTF-16 unit. A text that Shift-JIS holds is thus cut exactly where the message boxes of
// the ANSI code page always cut it.
constexpr size_t kMessageTextLimit = 1023;

// Formats the message into `out`. `text` fills the message's %s and `number` its section
// number or count. When the whole text would count more than `limit`, the argument is
// shortened, never inside a surrogate pair, so that the message's own words stay whole;
// only a limit too small for them cuts the words themselves.
void FormatMessageText(Message message, const std::wstring& text, int number, std::wstring* out,
                       size_t limit = kMessageTextLimit);

// Shows the message in a message box with its caption and type. Its owner is the run's
// progress window while there is one (see dialog_owner.h), otherwise it has none.
void ShowMessage(Message message, const std::wstring& text = std::wstring(), int number = 0);

// The closing notice of a run that went on past failures: how many files were written
// and how many were not, the first lines of the failure list (`shownFailures`, one line
// each), how many more there are, and the report file's path, or that it could not be
// written.
std::wstring FailureSummaryText(int written, int notWritten,
                                const std::vector<std::wstring>& shownFailures, int moreFailures,
                                const std::wstring& reportPath, bool reportWritten);

// The notice of an output written under another name than its own: the input's path and
// the file name written.
std::wstring RenamedNoticeText(const std::wstring& inputPath, const std::wstring& writtenName);

// The notice of a plug-in that cannot be loaded: its file name and why
// ("ifheif.spi: 必要なファイル libde265-x86.dll が見つからないため使えません。").
std::wstring PluginUnusableText(const std::wstring& pluginName, PluginKind kind, const PluginCheck& check);

// The failure of a picture that only such a plug-in declares: its path, then the plug-in's
// notice.
std::wstring UnusablePluginPictureText(const std::wstring& inputPath, const std::wstring& pluginNotice);

// What a picture run's closing notice counts.
struct PictureCounts {
  int written = 0;
  int replaced = 0;         // files in the output folder its outputs replaced
  int skippedExisting = 0;  // outputs not written as a file had their name (/exists:skip)
  int notWritten = 0;
  int leftOut = 0;          // the dropped folders' files no plug-in declares
};

// The closing notice of a picture run: "all done" when nothing failed, how many files were
// written, how many of them replaced a file, how many were not written as a file had their
// name, how many failed, how many of the dropped folders' files were left out as no plug-in
// declares them, then the first lines of its list (failures and notices) and the report
// file's path when there is a report.
std::wstring PictureSummaryText(const PictureCounts& counts, const std::vector<std::wstring>& shownLines,
                                int moreLines, const std::wstring& reportPath, bool reportWritten);

// The same with only the written, failed and left-out counts.
std::wstring PictureSummaryText(int written, int notWritten, int leftOut, const std::vector<std::wstring>& shownLines,
                                int moreLines, const std::wstring& reportPath, bool reportWritten);

// Shows the closing notice. A line too wide for the work area of the box's monitor is
// shortened in its middle (line_fit.h), so that the box stays on the screen.
void ShowFailureSummary(const std::wstring& text);
