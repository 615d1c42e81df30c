// Every message box of a run: its text, caption and type live in messages.cpp and nowhere
// else. Callers name the message and give its argument (a path or a value) and, for the
// per-section messages, the section number (for the cancel notice, the file count).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plugin/plugin_decoder.h"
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
  PathTooLong,         // a path that does not fit 260 bytes (the text that made it)
  ImageCannotOpen,     // the input file cannot be opened or read (input path)
  ImageNotSupported,   // no plug-in decodes the input file (input path)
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
};

// What the writer of a target reports, as the message that names its failing stage.
Message WriteStageMessage(WriterKind writer, WriteStage stage);

// The message for a failed decode.
Message DecodeFailureMessage(DecodeFailure reason);

// Formats the message into `out` (`size` bytes). `text` fills the message's %s (null: the
// empty text) and `number` its section number or count. When the whole text would not
// fit, the argument is shortened, never inside a double-byte character, so that the
// message's own words stay whole.
void FormatMessageText(Message message, const char* text, int number, char* out, size_t size);

// Shows the message in a message box with its caption and type. Its owner is the run's
// progress window while there is one (see dialog_owner.h), otherwise it has none.
void ShowMessage(Message message, const char* text = nullptr, int number = 0);

// The closing notice of a run that went on past failures: how many files were written
// and how many were not, the first lines of the failure list (`shownFailures`, one line
// each), how many more there are, and the report file's path, or that it could not be
// written.
std::string FailureSummaryText(int written, int notWritten,
                               const std::vector<std::string>& shownFailures, int moreFailures,
                               const char* reportPath, bool reportWritten);
void ShowFailureSummary(const std::string& text);
