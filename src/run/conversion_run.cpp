#include "run/conversion_run.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "job/job_file.h"
#include "plugin/plugin_decoder.h"
#include "run/base_folder.h"
#include "run/command_line.h"
#include "run/dialog_owner.h"
#include "run/failure_log.h"
#include "run/folder_chooser.h"
#include "run/messages.h"
#include "run/progress_window.h"
#include "run/target_table.h"
#include "writers/bmp_writer.h"
#include "writers/jpeg_writer.h"
#include "writers/png_writer.h"

namespace {

// The two blocks of one decoded picture. Whatever the writer did with them, they are
// unlocked and freed, header block first, when the entry is done.
class DecodedBlocks {
 public:
  DecodedBlocks() = default;
  ~DecodedBlocks() {
    Release(header);
    Release(pixels);
  }
  DecodedBlocks(const DecodedBlocks&) = delete;
  DecodedBlocks& operator=(const DecodedBlocks&) = delete;

  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;

 private:
  static void Release(HLOCAL block) {
    if (!block) return;
    if (LocalFlags(block) & LMEM_LOCKCOUNT) LocalUnlock(block);
    LocalFree(block);
  }
};

// What one run keeps from its start to its end.
struct RunFolders {
  char output[MAX_PATH];
  char plugins[MAX_PATH];
  char base[MAX_PATH];
};

// The folder that holds the job file, with its trailing backslash: the base folder until
// a section sets one.
bool JobFolder(const char* jobPath, char* folder) {
  char fullPath[MAX_PATH];
  char* namePart = nullptr;
  DWORD length = GetFullPathNameA(jobPath, MAX_PATH, fullPath, &namePart);
  if (length == 0 || length >= MAX_PATH) return false;
  const char* lastBackslash = FindLastBackslash(fullPath);
  if (!lastBackslash) return false;
  size_t folderLength = static_cast<size_t>(lastBackslash - fullPath) + 1;
  std::memcpy(folder, fullPath, folderLength);
  folder[folderLength] = '\0';
  return true;
}

WriteStage WriteImage(const Target& target, const DecodedBlocks& image, const char* outputPath,
                      int quality) {
  if (target.writer == WriterKind::Bmp) return WriteBmpFile(image.header, image.pixels, outputPath);

  SIZE_T pixelBlockSize = LocalSize(image.pixels);
  const void* pixels = LocalLock(image.pixels);
  const void* header = LocalLock(image.header);
  if (!pixels || !header) return WriteStage::Encode;
  if (target.writer == WriterKind::Png) {
    PngWriter writer;
    return writer.Write(header, pixels, pixelBlockSize, outputPath);
  }
  return WriteJpegFile(header, pixels, pixelBlockSize, outputPath, quality);
}

// A failure that ends the run: its message is shown once the progress window is gone.
struct StopMessage {
  Message message = Message::Finished;
  std::string text;
  int number = 0;
};

// What a run keeps beside its folders while it works through the sections.
struct RunState {
  OnErrorMode onError = OnErrorMode::Stop;
  FailureLog failures;
  ProgressWindow progress;
  int done = 0;     // entries handled: written, failed or skipped
  int written = 0;  // files put in place
  bool cancelled = false;
  bool stopped = false;
  StopMessage stop;
};

// The window whose "中止" a plug-in's progress callback answers to; set for one run.
const ProgressWindow* cancelSource = nullptr;

int WINAPI StopWhenCancelled(int /*num*/, int /*denom*/, LONG /*data*/) {
  return cancelSource && cancelSource->CancelRequested() ? 1 : 0;
}

// A failing entry or section: with OnError=Continue it is recorded and the run goes on
// (true); otherwise it stops the run with the message (false).
bool Fail(RunState& run, int section, int entry, const char* entryText, Message message,
          const char* argument, int filesLost = 1) {
  if (run.onError == OnErrorMode::Continue) {
    char text[1024];
    FormatMessageText(message, argument, section, text, sizeof text);
    run.failures.Record(section, entry, entryText, text, filesLost);
    return true;
  }
  run.stopped = true;
  run.stop.message = message;
  run.stop.text = argument ? argument : "";
  run.stop.number = section;
  return false;
}

// Converts entry `number` of section `section`. False: the run stops (cancelled, or a
// failure with OnError=Stop).
bool ConvertEntry(JobFile& job, int section, int number, const RunFolders& folders,
                  const Target& target, int quality, RunState& run) {
  char entry[1024];
  job.GetFileEntry(number, entry);
  run.progress.Report(run.done, section, FileNamePart(entry));

  char inputPath[MAX_PATH];
  char outputPath[MAX_PATH];
  if (std::strlen(entry) >= MAX_PATH || !CopyText(inputPath, MAX_PATH, folders.base) ||
      !AppendText(inputPath, MAX_PATH, entry) ||
      !BuildOutputPath(folders.output, entry, target.extension, outputPath, MAX_PATH)) {
    return Fail(run, section, number, entry, Message::PathTooLong, entry);
  }

  DecodedBlocks image;
  DecodeFailure reason = DecodeFailure::None;
  if (!DecodeWithPlugins(folders.plugins, inputPath, &image.header, &image.pixels,
                         StopWhenCancelled, 0, &reason)) {
    image.header = nullptr;
    image.pixels = nullptr;
    if (run.progress.CancelRequested()) {  // a plug-in stopped when asked to
      run.cancelled = true;
      return false;
    }
    Message message = DecodeFailureMessage(reason);
    return Fail(run, section, number, entry, message,
                message == Message::PathTooLong ? entry : inputPath);
  }

  WriteStage stage = WriteImage(target, image, outputPath, quality);
  if (stage != WriteStage::Success) {
    return Fail(run, section, number, entry, WriteStageMessage(target.writer, stage), outputPath);
  }
  ++run.written;
  return true;
}

// Section `number`, selected: its base folder, its target, and its entries. False: the
// run stops.
bool ConvertSection(JobFile& job, int number, RunFolders& folders, RunState& run) {
  int files = job.GetFiles();
  const int doneAfter = run.done + (files > 0 ? files : 0);
  run.progress.Report(run.done, number, "");

  Message baseFailure = Message::PathTooLong;
  if (!ResolveBaseFolder(job, folders.base, &baseFailure)) {
    const char* argument = baseFailure == Message::PathTooLong ? folders.base : nullptr;
    if (!Fail(run, number, 0, "", baseFailure, argument, files)) return false;
    run.done = doneAfter;
    return true;
  }

  char convertTo[1024];
  job.GetConvertTo(convertTo);

  const Target* target = FindTarget(convertTo);
  if (!target) {
    ShowMessage(Message::TargetNotSupported, convertTo, number);
    run.done = doneAfter;
    return true;
  }

  int quality = kDefaultQuality;
  if (target->writer == WriterKind::Jpeg) {
    char qualityText[1024];
    job.GetQuality(qualityText);
    if (!ParseQuality(qualityText, &quality)) {
      ShowMessage(Message::QualityInvalid, qualityText, number);
      quality = kDefaultQuality;
    }
  }

  for (int entry = 1; entry <= files; ++entry) {
    if (run.progress.CancelRequested()) {
      run.cancelled = true;
      return false;
    }
    if (!ConvertEntry(job, number, entry, folders, *target, quality, run)) return false;
    ++run.done;
  }
  return true;
}

// The job's total of files: the selected sections' counts added up, read as the run will
// read them (a number the job file cannot hold reads the section selected before).
int TotalFiles(JobFile& job) {
  int total = 0;
  int sections = job.GetSections();
  for (int section = 1; section <= sections; ++section) {
    job.SelectSection(section);
    int files = job.GetFiles();
    if (files > 0) total += files;
  }
  return total;
}

// The closing notice of a run that went on past failures, and its report file.
void ShowFailures(const RunState& run, const char* outputFolder, const char* jobPath) {
  const size_t kShown = 10;
  const size_t kLineLimit = 300;
  char reportPath[MAX_PATH] = "";
  bool reportWritten = ReportPath(outputFolder, jobPath, reportPath, sizeof reportPath) &&
                       WriteFailureReport(reportPath, run.failures);
  std::vector<std::string> shown;
  const std::vector<EntryFailure>& failures = run.failures.Failures();
  for (size_t i = 0; i < failures.size() && i < kShown; ++i) {
    shown.push_back(SummaryLine(failures[i], kLineLimit));
  }
  int more = static_cast<int>(failures.size() - shown.size());
  ShowFailureSummary(FailureSummaryText(run.written, run.failures.FilesLost(), shown, more,
                                        reportPath, reportWritten));
}

// The sections, with the progress window up. Every way out ends with the window gone and
// exactly one closing box shown. False: exit code 1.
bool ConvertSections(JobFile& job, RunFolders& folders, RunState& run, const char* jobPath) {
  int total = TotalFiles(job);
  if (run.progress.Open(total)) SetDialogHost(&run.progress);
  cancelSource = &run.progress;

  int sections = job.GetSections();
  for (int section = 1; section <= sections; ++section) {
    // A number the job file cannot hold only warns; the section loaded before is used.
    if (!job.SelectSection(section)) ShowMessage(Message::SectionInvalid);
    if (!ConvertSection(job, section, folders, run)) break;
  }

  cancelSource = nullptr;
  SetDialogHost(nullptr);
  run.progress.Close();

  if (run.cancelled) {
    ShowMessage(Message::Cancelled, nullptr, run.written);
    return false;
  }
  if (run.stopped) {
    ShowMessage(run.stop.message, run.stop.text.c_str(), run.stop.number);
    return false;
  }
  if (!run.failures.Empty()) {
    ShowFailures(run, folders.output, jobPath);
    return false;
  }
  ShowMessage(Message::Finished);
  return true;
}

// Everything after the job path is known. False: the run stops with exit code 1 (its
// message, if any, has been shown).
bool RunJob(JobFile& job, const char* jobPath) {
  job.Open(jobPath);
  switch (job.GetOpenResult()) {
    case kProfileOk:
      break;
    case kProfileBadArgument:  // the path does not fit the reader
      ShowMessage(Message::PathTooLong, jobPath);
      return false;
    case kProfileMalformedHeader:
      ShowMessage(Message::JobInvalid, jobPath);
      return false;
    default:
      ShowMessage(Message::JobCannotOpen, jobPath);
      return false;
  }

  RunFolders folders;
  if (!JobFolder(jobPath, folders.base)) {
    ShowMessage(Message::PathTooLong, jobPath);
    return false;
  }

  if (std::strcmp(job.GetConfType(), "Pelmora") != 0) {
    ShowMessage(Message::NotAJobFile, jobPath);
  }

  RunState run;
  if (!ParseOnError(job.GetOnError(), &run.onError)) {
    ShowMessage(Message::OnErrorInvalid, job.GetOnError());
  }

  folders.output[0] = '\0';
  if (!ChooseFolder(kOutputFolderTitle, folders.output)) return false;
  if (!AppendBackslashIfMissing(folders.output, MAX_PATH)) {
    ShowMessage(Message::PathTooLong, folders.output);
    return false;
  }

  ReadPluginFolder(folders.plugins);
  return ConvertSections(job, folders, run, jobPath);
}

}  // namespace

int RunConversion(const char* commandLine) {
  char jobPath[1024];
  switch (FindJobPath(commandLine, jobPath, sizeof jobPath)) {
    case JobPathResult::Found:
      break;
    case JobPathResult::Missing:
      ShowMessage(Message::Usage);
      return 1;
    case JobPathResult::TooLong:
      ShowMessage(Message::PathTooLong, jobPath);
      return 1;
  }

  JobFile job;
  return RunJob(job, jobPath) ? 0 : 1;
}
