#include "run/conversion_run.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "job/job_file.h"
#include "plugin/plugin_folder.h"
#include "plugin/plugin_host.h"
#include "run/base_folder.h"
#include "run/command_line.h"
#include "run/folder_chooser.h"
#include "run/messages.h"
#include "run/run_order.h"
#include "run/run_resources.h"
#include "run/target_table.h"
#include "run/writer_pool.h"

namespace {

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

// A path as the file system compares it: made full, letters folded to upper case as
// Windows folds them in file names. Empty when it cannot be made.
std::string PathKey(const char* path) {
  char full[MAX_PATH];
  DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return std::string();
  wchar_t wide[MAX_PATH];
  int wideLength = MultiByteToWideChar(CP_ACP, 0, full, -1, wide, MAX_PATH);
  if (wideLength <= 1) return std::string();
  CharUpperBuffW(wide, static_cast<DWORD>(wideLength - 1));
  char key[MAX_PATH * 3];
  int keyLength = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength - 1, key, sizeof(key), nullptr, nullptr);
  return std::string(key, keyLength > 0 ? static_cast<size_t>(keyLength) : 0);
}

EntryReport Report(Message message, const char* text) {
  EntryReport report;
  report.message = static_cast<int>(message);
  report.text = text ? text : "";
  return report;
}

void Show(const EntryReport& report) {
  ShowMessage(static_cast<Message>(report.message), report.text.c_str(), report.section);
}

// The entries of a run: decoded one after the other on this thread, written on the
// writer threads, committed in entry order. Messages are shown from this thread only.
class EntryPipeline {
 public:
  EntryPipeline(const char* hostPath, const char* pluginFolder, int threads)
      : plugins_(hostPath, pluginFolder, PluginHangMilliseconds()),
        order_(MemoryBudget(), EntriesUnderWay(threads)),
        writers_(threads > 1 ? threads : 0, EntriesUnderWay(threads)) {}

  // Every job is taken back before the writers end: their temporary files go with them.
  ~EntryPipeline() { Drain(); }

  // Converts entry `number` of the selected section, or records why it cannot be. False
  // when no further entry may start: the run stops (or was cancelled).
  bool Convert(JobFile& job, int number, const RunFolders& folders, const Target& target, int quality);

  // Waits until every entry started is settled. False when a failure stopped the run;
  // its message has then been shown, after every earlier entry was committed and every
  // later one discarded.
  bool Finish();

  // A flag another thread may set to cancel the run: no new entry starts, entries under
  // way are discarded, committed files stay.
  void WatchCancel(const volatile LONG* flag) { cancel_ = flag; }
  size_t CommittedCount() const { return order_.CommittedCount(); }

 private:
  // Enough entries under way to keep every writer busy while picture sizes vary.
  static size_t EntriesUnderWay(int threads) { return static_cast<size_t>(threads) * 2 + 2; }

  // The one place where the run asks for a picture. A plug-in that crashed or hung on
  // the way is noted with the entry, to be shown in its turn.
  int Decode(RunOrder::Ticket ticket, const char* inputPath, HostedPicture* picture, DecodeFailure* reason) {
    std::vector<std::string> failedPlugins;
    int decoded = plugins_.Decode(inputPath, picture, nullptr, 0, reason, &failedPlugins);
    for (const std::string& plugin : failedPlugins) {
      order_.AddNotice(ticket, Report(Message::PluginCrashed, plugin.c_str()));
    }
    return decoded;
  }

  void Pump(bool wait);
  void Drain();
  void Settle(WriteJob* job);
  void TakeSteps();

  PluginHost plugins_;
  RunOrder order_;
  WriterPool writers_;
  std::map<RunOrder::Ticket, std::unique_ptr<WriteJob>> jobs_;  // under way or written
  EntryReport failure_;  // the failure that stopped the run, shown once all is settled
  bool failureShown_ = false;
  const volatile LONG* cancel_ = nullptr;
};

bool EntryPipeline::Convert(JobFile& job, int number, const RunFolders& folders, const Target& target,
                            int quality) {
  Pump(false);
  while (order_.MayStart() && !order_.MayDecode()) Pump(true);
  if (!order_.MayStart()) return false;

  char entry[1024];
  job.GetFileEntry(number, entry);

  std::unique_ptr<WriteJob> write(new WriteJob);
  write->writer = target.writer;
  write->quality = quality;
  char inputPath[MAX_PATH];
  if (std::strlen(entry) >= MAX_PATH || !CopyText(inputPath, MAX_PATH, folders.base) ||
      !AppendText(inputPath, MAX_PATH, entry) ||
      !BuildOutputPath(folders.output, entry, target.extension, write->outputPath, MAX_PATH)) {
    RunOrder::Ticket ticket = order_.Start(std::string());
    order_.Failed(ticket, Report(Message::PathTooLong, entry));
    return false;
  }
  RunOrder::Ticket ticket = order_.Start(PathKey(write->outputPath));
  write->ticket = ticket;

  // An input that an earlier entry writes is read once that entry's file is in place.
  std::string inputKey = PathKey(inputPath);
  for (RunOrder::Ticket earlier; order_.MustWaitFor(ticket, inputKey, &earlier);) Pump(true);
  if (!order_.MayStart()) {
    order_.Drop(ticket);
    return false;
  }

  DecodeFailure reason = DecodeFailure::None;
  if (!Decode(ticket, inputPath, &write->picture, &reason)) {
    // The message names the path that failed: the plug-in folder as it is searched (a
    // full path) when it leaves no room for its search pattern, the plug-in host when it
    // cannot be started, otherwise the input path.
    const char* subject = inputPath;
    if (reason == DecodeFailure::HostCannotStart) subject = plugins_.HostPath();
    char searched[1024];
    if (reason == DecodeFailure::PluginFolderTooLong) {
      subject = PluginSearchFolder(folders.plugins, searched, sizeof searched) ? searched : folders.plugins;
    }
    order_.Failed(ticket, Report(DecodeFailureMessage(reason), subject));
    return false;
  }

  size_t bytes = write->picture.HeaderBytes() + write->picture.PixelBytes();
  while (order_.MayStart() && !order_.MayWrite(bytes)) Pump(true);
  if (!order_.MayStart()) {
    order_.Drop(ticket);
    return false;
  }
  order_.Writing(ticket, bytes);
  WriteJob* handed = write.get();
  jobs_[ticket] = std::move(write);
  writers_.Submit(handed);
  return true;
}

// Takes back what the writers have finished (with `wait`, at least one job when any is
// under way) and does what the order allows.
void EntryPipeline::Pump(bool wait) {
  if (cancel_ && *cancel_ && !order_.Cancelled()) order_.Cancel();
  std::vector<WriteJob*> done;
  writers_.TakeDone(wait, &done);
  for (WriteJob* job : done) Settle(job);
  TakeSteps();
}

void EntryPipeline::Settle(WriteJob* job) {
  if (job->stage == WriteStage::Success) {
    order_.Written(job->ticket);
  } else {
    order_.Failed(job->ticket, Report(WriteStageMessage(job->writer, job->stage), job->outputPath));
  }
}

void EntryPipeline::TakeSteps() {
  for (;;) {
    RunOrder::Step step = order_.Next();
    if (step.kind == RunOrder::Step::Kind::None) return;
    for (const EntryReport& notice : step.notices) Show(notice);
    auto found = jobs_.find(step.ticket);
    switch (step.kind) {
      case RunOrder::Step::Kind::Commit:
        if (found != jobs_.end() && found->second->output.Commit()) {
          order_.Committed(step.ticket);
        } else {
          order_.Failed(step.ticket, Report(Message::WriteClose,
                                            found != jobs_.end() ? found->second->outputPath : ""));
        }
        break;
      case RunOrder::Step::Kind::Fail:
        failure_ = step.failure;
        break;
      case RunOrder::Step::Kind::Discard:
      case RunOrder::Step::Kind::None:
        break;
    }
    // A settled entry's job goes; an uncommitted temporary file is deleted with it.
    if (found != jobs_.end() && order_.Settled(step.ticket)) jobs_.erase(found);
  }
}

void EntryPipeline::Drain() {
  while (!order_.Idle()) {
    bool writing = writers_.Outstanding() > 0;
    Pump(writing);
    // With nothing at the writers nothing more can settle; Convert leaves every entry it
    // starts failed, dropped or with a writer, so this is not reached.
    if (!writing && !order_.Idle()) break;
  }
  jobs_.clear();
}

bool EntryPipeline::Finish() {
  Drain();
  if (order_.Stopped() && !failureShown_) {
    failureShown_ = true;
    Show(failure_);
  }
  return !order_.Stopped() && !order_.Cancelled();
}

// The thread count of the job: its "Threads" value, or the default (with a notice when
// the value is not one).
int ChooseThreads(const JobFile& job) {
  int threads = DefaultThreads();
  const char* text = job.GetThreads();
  if (text && !ParseThreads(text, &threads)) {
    ShowMessage(Message::ThreadsInvalid, text);
    threads = DefaultThreads();
  }
  return threads;
}

// Section `number`, selected: its base folder, its target, and its entries. False: a
// message has been shown and the run stops. Every entry of the section is settled when
// it returns, so that the next section's dialog and messages come after them.
bool ConvertSection(JobFile& job, int number, RunFolders& folders, EntryPipeline& entries) {
  if (!ResolveBaseFolder(job, folders.base)) return false;

  char convertTo[1024];
  job.GetConvertTo(convertTo);
  int files = job.GetFiles();

  const Target* target = FindTarget(convertTo);
  if (!target) {
    ShowMessage(Message::TargetNotSupported, convertTo, number);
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
    if (!entries.Convert(job, entry, folders, *target, quality)) break;
  }
  return entries.Finish();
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
  int threads = ChooseThreads(job);

  folders.output[0] = '\0';
  if (!ChooseFolder(kOutputFolderTitle, folders.output)) return false;
  if (!AppendBackslashIfMissing(folders.output, MAX_PATH)) {
    ShowMessage(Message::PathTooLong, folders.output);
    return false;
  }

  ReadPluginFolder(folders.plugins);
  char hostPath[MAX_PATH];
  if (!HostPathBesideProgram(hostPath, sizeof(hostPath))) hostPath[0] = '\0';
  EntryPipeline entries(hostPath, folders.plugins, threads);

  int sections = job.GetSections();
  for (int section = 1; section <= sections; ++section) {
    // A number the job file cannot hold only warns; the section loaded before is used.
    if (!job.SelectSection(section)) ShowMessage(Message::SectionInvalid);
    if (!ConvertSection(job, section, folders, entries)) return false;
  }

  ShowMessage(Message::Finished);
  return true;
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
