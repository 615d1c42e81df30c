#include "run/conversion_run.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/text_codec.h"
#include "job/job_file.h"
#include "plugin/picture_budget.h"
#include "plugin/plugin_folder.h"
#include "plugin/plugin_host.h"
#include "run/base_folder.h"
#include "run/command_line.h"
#include "run/decoder_pool.h"
#include "ui/dialog_owner.h"
#include "run/failure_log.h"
#include "ui/folder_chooser.h"
#include "ui/messages.h"
#include "ui/progress_window.h"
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

EntryReport Report(Message message, const char* text, int section = 0, int entry = 0,
                   const char* entryText = nullptr) {
  EntryReport report;
  report.message = static_cast<int>(message);
  report.text = text ? text : "";
  report.section = section;
  report.entry = entry;
  report.entryText = entryText ? entryText : "";
  return report;
}

void Show(const EntryReport& report) {
  ShowMessage(static_cast<Message>(report.message), WideFromAnsi(report.text), report.section);
}

// The entries of a run: decoded in plug-in hosts (several at once), written on the
// writer threads, committed in entry order. Messages are shown from this thread only.
//
// A plug-in that crashes in one host is skipped by the others only from their next
// image on, so an image decoded at the same time may have been offered to it. When an
// entry's turn comes, every earlier entry is settled and the plug-ins that crashed before
// it are known: a crash notice is kept only for the entry where the plug-in crashed
// first, and an entry that such a plug-in decoded is decoded again without it, so that
// the run gives what it would on one thread.
class EntryPipeline {
 public:
  EntryPipeline(const char* hostPath, const char* pluginFolder, int threads,
                RunOrder::FailureMode mode)
      : pluginFolder_(pluginFolder ? pluginFolder : ""),
        budget_(MemoryBudget()),
        order_(static_cast<size_t>(-1), EntriesUnderWay(threads), mode),
        writers_(threads > 1 ? threads : 0, EntriesUnderWay(threads)),
        decoders_(threads, hostPath, pluginFolder, PluginHangMilliseconds(), &budget_, &writers_),
        redoHost_(hostPath, pluginFolder, PluginHangMilliseconds()),
        keepNotices_(mode == RunOrder::FailureMode::GoOn) {
    redoHost_.SetBudget(&budget_);
    redoHost_.KeepFreeViews(false);
  }

  // Every job is taken back before the decoders and writers end: their temporary files
  // go with them.
  ~EntryPipeline() { Drain(); }

  // The section whose entries come next, for the failures' records and the progress.
  void BeginSection(int number) {
    section_ = number;
    current_.clear();
    if (progress_) progress_->SectionBegins(number);
  }

  // Converts entry `number` of the selected section, or records why it cannot be. False
  // when no further entry may start: the run stops (or was cancelled).
  bool Convert(JobFile& job, int number, const RunFolders& folders, const Target& target, int quality);

  // Waits until every entry started is settled. False when a failure stopped the run
  // (StopFailure() says which; it has not been shown) or when it was cancelled; every
  // earlier entry was then committed and every later one discarded.
  bool Finish();
  const EntryReport* StopFailure() const { return order_.Stopped() ? &failure_ : nullptr; }

  // A flag another thread may set to cancel the run: no new entry starts, entries under
  // way are discarded, committed files stay. A plug-in's progress callback answers it.
  void WatchCancel(const volatile LONG* flag) {
    cancel_ = flag;
    decoders_.WatchStop(flag);
    redoHost_.WatchStop(flag);
  }
  bool Cancelled() const { return order_.Cancelled(); }
  size_t CommittedCount() const { return order_.CommittedCount(); }
  // Failures kept when the run goes on past them, in entry order.
  const std::vector<EntryReport>& Failures() const { return order_.Failures(); }
  // Notices kept instead of shown when the run goes on past failures, in entry order.
  const std::vector<EntryReport>& Notices() const { return notices_; }

  // Where the run is goes to `progress` (null: nowhere): entries done (committed, failed
  // or counted by Skip) and the input file of the oldest entry under way.
  void WatchProgress(ProgressWindow* progress) { progress_ = progress; }
  // Entries of a section that is not converted (unsupported target, no base folder).
  void Skip(int files) {
    if (files > 0) skipped_ += files;
    ShowProgress();
  }

 private:
  // An entry from its start until it is settled.
  struct Entry {
    std::unique_ptr<WriteJob> job;
    bool back = false;     // decoded (or not) and written (or not): taken back from the threads
    bool checked = false;  // its decode was judged in its turn
  };

  // Enough entries under way to keep every writer busy while picture sizes vary.
  static size_t EntriesUnderWay(int threads) { return static_cast<size_t>(threads) * 2 + 2; }

  // The failure of an entry no plug-in decoded. The message names the path that failed:
  // the plug-in folder as it is searched (a full path) when it leaves no room for its
  // search pattern, the plug-in host when it cannot be started, otherwise the input path.
  EntryReport DecodeFailureReport(const WriteJob& job) const {
    const char* subject = job.inputPath;
    if (job.decodeFailure == DecodeFailure::HostCannotStart) subject = decoders_.HostPath();
    char searched[1024];
    if (job.decodeFailure == DecodeFailure::PluginFolderTooLong) {
      subject = PluginSearchFolder(pluginFolder_.c_str(), searched, sizeof searched) ? searched
                                                                                    : pluginFolder_.c_str();
    }
    return Report(DecodeFailureMessage(job.decodeFailure), subject, job.section, job.entry, job.entryText.c_str());
  }

  void ShowProgress() {
    if (!progress_) return;
    int done = skipped_ + static_cast<int>(order_.CommittedCount() + order_.Failures().size());
    RunOrder::Ticket oldest;
    if (order_.Current(&oldest)) {
      auto found = entries_.find(oldest);
      if (found != entries_.end()) current_ = FileNamePart(found->second.job->entryText.c_str());
    }
    progress_->Report(done, section_, WideFromAnsi(current_));
  }

  void Pump(bool wait);
  void Drain();
  void Settle(WriteJob* job);
  void CheckDecode(WriteJob* job);
  void NoteCrashes(const WriteJob& job, const std::vector<std::string>& plugins);
  void DecodeAgain(WriteJob* job);
  void CancelNow();
  // Records the entry's failure; entries after it that are not decoded yet are given up
  // when it ends the run.
  void Fail(RunOrder::Ticket ticket, const EntryReport& failure) {
    order_.Failed(ticket, failure);
    if (!order_.MayStart()) decoders_.AbandonAfter(ticket);
  }
  void TakeSteps();

  std::string pluginFolder_;
  PictureBudget budget_;
  RunOrder order_;
  WriterPool writers_;
  DecoderPool decoders_;
  PluginHost redoHost_;  // decodes an entry again, on this thread
  std::map<RunOrder::Ticket, Entry> entries_;  // unsettled
  std::set<std::string> crashed_;  // plug-ins that crashed on an entry settled so far
  EntryReport failure_;  // the failure that stopped the run, shown once all is settled
  const volatile LONG* cancel_ = nullptr;
  ProgressWindow* progress_ = nullptr;
  int section_ = 0;
  int skipped_ = 0;
  std::string current_;  // the name of the input file shown
  bool keepNotices_;     // recorded with the failures rather than shown
  std::vector<EntryReport> notices_;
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
  write->section = section_;
  write->entry = number;
  write->entryText = entry;
  if (std::strlen(entry) >= MAX_PATH || !CopyText(write->inputPath, MAX_PATH, folders.base) ||
      !AppendText(write->inputPath, MAX_PATH, entry) ||
      !BuildOutputPath(folders.output, entry, target.extension, write->outputPath, MAX_PATH)) {
    RunOrder::Ticket ticket = order_.Start(std::string());
    write->ticket = ticket;
    Entry& started = entries_[ticket];
    started.job = std::move(write);
    started.back = true;
    Fail(ticket, Report(Message::PathTooLong, entry, section_, number, entry));
    ShowProgress();
    return order_.MayStart();
  }
  RunOrder::Ticket ticket = order_.Start(PathKey(write->outputPath));
  write->ticket = ticket;
  WriteJob* handed = write.get();
  entries_[ticket].job = std::move(write);
  ShowProgress();

  // An input that an earlier entry writes is read once that entry's file is in place.
  std::string inputKey = PathKey(handed->inputPath);
  for (RunOrder::Ticket earlier; order_.MustWaitFor(ticket, inputKey, &earlier);) Pump(true);
  if (!order_.MayStart()) {
    order_.Drop(ticket);
    entries_[ticket].back = true;
    return false;
  }

  writers_.Expect();
  decoders_.Submit(handed);
  return true;
}

// Takes back what the threads have finished (with `wait`, at least one job when any is
// under way) and does what the order allows.
void EntryPipeline::Pump(bool wait) {
  if (cancel_ && *cancel_ && !order_.Cancelled()) CancelNow();
  std::vector<WriteJob*> done;
  writers_.TakeDone(wait, &done);
  for (WriteJob* job : done) Settle(job);
  TakeSteps();
  ShowProgress();
}

void EntryPipeline::CancelNow() {
  order_.Cancel();
  decoders_.AbandonAll();
}

// A job back from the threads. A writer's failure is judged in the entry's turn, when it
// is known whether the picture it wrote is the one the run keeps.
void EntryPipeline::Settle(WriteJob* job) {
  auto found = entries_.find(job->ticket);
  if (found != entries_.end()) found->second.back = true;
  if (job->abandoned) {
    order_.Drop(job->ticket);
    return;
  }
  if (!job->decoded) {
    if (cancel_ && *cancel_) {  // a plug-in stopped because the user asked
      CancelNow();
      order_.Drop(job->ticket);
      return;
    }
    Fail(job->ticket, DecodeFailureReport(*job));
    return;
  }
  if (!job->written) RunWriteJob(job);  // a run without writer threads writes here
  order_.Written(job->ticket);
}

// The plug-ins that crashed on this entry and on no earlier one: each gets its notice.
void EntryPipeline::NoteCrashes(const WriteJob& job, const std::vector<std::string>& plugins) {
  for (const std::string& plugin : plugins) {
    if (!crashed_.insert(plugin).second) continue;
    order_.AddNotice(job.ticket, Report(Message::PluginCrashed, plugin.c_str(), job.section, job.entry,
                                        job.entryText.c_str()));
  }
}

// Judges the decode of the oldest entry, all earlier ones being settled.
void EntryPipeline::CheckDecode(WriteJob* job) {
  if (job->abandoned) return;
  bool decodedByCrashed = job->decoded && crashed_.count(job->decoder) > 0;
  NoteCrashes(*job, job->crashedPlugins);
  if (decodedByCrashed) DecodeAgain(job);
  if (job->decoded && job->stage != WriteStage::Success) {
    Fail(job->ticket, Report(WriteStageMessage(job->writer, job->stage), job->outputPath, job->section,
                             job->entry, job->entryText.c_str()));
  }
}

// Decodes and writes the entry again on this thread, without the plug-ins that crashed
// on earlier entries.
void EntryPipeline::DecodeAgain(WriteJob* job) {
  job->output.Discard();
  job->picture.Release();
  for (const std::string& plugin : crashed_) {
    redoHost_.Skip(plugin);
    decoders_.Skip(plugin);
  }
  std::vector<std::string> crashes;
  DecodeFailure reason = DecodeFailure::None;
  job->decoded = redoHost_.Decode(job->inputPath, &job->picture, nullptr, 0, &reason, &crashes, &job->decoder) != 0;
  job->decodeFailure = job->decoded ? DecodeFailure::None : reason;
  NoteCrashes(*job, crashes);
  for (const std::string& plugin : crashes) decoders_.Skip(plugin);
  if (!job->decoded) {
    if (cancel_ && *cancel_) {
      CancelNow();
      return;
    }
    Fail(job->ticket, DecodeFailureReport(*job));
    return;
  }
  RunWriteJob(job);
}

void EntryPipeline::TakeSteps() {
  for (;;) {
    RunOrder::Ticket oldest;
    if (order_.Current(&oldest)) {
      auto head = entries_.find(oldest);
      if (head != entries_.end() && head->second.back && !head->second.checked) {
        head->second.checked = true;
        CheckDecode(head->second.job.get());
      }
    }
    RunOrder::Step step = order_.Next();
    if (step.kind == RunOrder::Step::Kind::None) return;
    for (const EntryReport& notice : step.notices) {
      if (keepNotices_) {
        notices_.push_back(notice);
      } else {
        Show(notice);
      }
    }
    auto found = entries_.find(step.ticket);
    WriteJob* job = found != entries_.end() ? found->second.job.get() : nullptr;
    switch (step.kind) {
      case RunOrder::Step::Kind::Commit:
        if (job && job->output.Commit()) {
          order_.Committed(step.ticket);
        } else {
          Fail(step.ticket, job ? Report(Message::WriteClose, job->outputPath, job->section, job->entry,
                                         job->entryText.c_str())
                                : Report(Message::WriteClose, ""));
        }
        break;
      case RunOrder::Step::Kind::Fail:
        failure_ = step.failure;
        break;
      case RunOrder::Step::Kind::Discard:
      case RunOrder::Step::Kind::None:
        break;
    }
    // A settled entry goes; an uncommitted temporary file is deleted with it.
    if (found != entries_.end() && order_.Settled(step.ticket)) entries_.erase(found);
  }
}

void EntryPipeline::Drain() {
  while (!order_.Idle()) {
    bool underWay = writers_.Outstanding() > 0;
    Pump(underWay);
    // With nothing at the threads nothing more can settle; Convert leaves every entry it
    // starts failed, dropped or with the threads, so this is not reached.
    if (!underWay && !order_.Idle()) break;
  }
  entries_.clear();
}

bool EntryPipeline::Finish() {
  Drain();
  return !order_.Stopped() && !order_.Cancelled();
}

// The thread count of the job: its "Threads" value, or the default (with a notice when
// the value is not one).
int ChooseThreads(const JobFile& job) {
  int threads = DefaultThreads();
  const char* text = job.GetThreads();
  if (text && !ParseThreads(text, &threads)) {
    ShowMessage(Message::ThreadsInvalid, WideFromAnsi(text));
    threads = DefaultThreads();
  }
  return threads;
}

// What a run keeps beside its folders and its entries while it works through the
// sections.
struct RunState {
  OnErrorMode onError = OnErrorMode::Stop;
  FailureLog failures;        // with OnError=Continue, in job order
  size_t failuresTaken = 0;   // of the pipeline's, moved into `failures`
  size_t noticesTaken = 0;
  bool stopped = false;       // a failure outside the entries ends the run
  EntryReport stop;           // its message
};

// Moves the entry failures the pipeline has kept since the last call into the run's log.
// A plug-in's crash notice goes in with them, before the failure of its own entry; it
// costs no file.
void TakeFailures(const EntryPipeline& entries, RunState& run) {
  const std::vector<EntryReport>& kept = entries.Failures();
  const std::vector<EntryReport>& notices = entries.Notices();
  for (;;) {
    bool failureLeft = run.failuresTaken < kept.size();
    bool noticeLeft = run.noticesTaken < notices.size();
    if (!failureLeft && !noticeLeft) return;
    bool takeNotice = noticeLeft;
    if (failureLeft && noticeLeft) {
      const EntryReport& failure = kept[run.failuresTaken];
      const EntryReport& notice = notices[run.noticesTaken];
      takeNotice = notice.section < failure.section ||
                   (notice.section == failure.section && notice.entry <= failure.entry);
    }
    const EntryReport& record = takeNotice ? notices[run.noticesTaken++] : kept[run.failuresTaken++];
    std::wstring text;
    FormatMessageText(static_cast<Message>(record.message), WideFromAnsi(record.text), record.section,
                      &text);
    run.failures.Record(record.section, record.entry, record.entryText.c_str(), AnsiFromWide(text).c_str(),
                        takeNotice ? 0 : 1);
  }
}

// Section `number`, selected: its base folder, its target, and its entries. False: the
// run stops. Every entry of the section is settled when it returns, so that the next
// section's dialog and messages come after them.
bool ConvertSection(JobFile& job, int number, RunFolders& folders, EntryPipeline& entries,
                    RunState& run) {
  int files = job.GetFiles();
  entries.BeginSection(number);

  Message baseFailure = Message::PathTooLong;
  if (!ResolveBaseFolder(job, folders.base, &baseFailure)) {
    const char* argument = baseFailure == Message::PathTooLong ? folders.base : nullptr;
    if (run.onError == OnErrorMode::Stop) {
      run.stopped = true;
      run.stop = Report(baseFailure, argument, number);
      return false;
    }
    std::wstring text;
    FormatMessageText(baseFailure, WideFromAnsi(argument ? argument : ""), number, &text);
    run.failures.Record(number, 0, "", AnsiFromWide(text).c_str(), files);
    entries.Skip(files);
    return true;
  }

  char convertTo[1024];
  job.GetConvertTo(convertTo);

  const Target* target = FindTarget(convertTo);
  if (!target) {
    ShowMessage(Message::TargetNotSupported, WideFromAnsi(convertTo), number);
    entries.Skip(files);
    return true;
  }

  int quality = kDefaultQuality;
  if (target->writer == WriterKind::Jpeg) {
    char qualityText[1024];
    job.GetQuality(qualityText);
    if (!ParseQuality(qualityText, &quality)) {
      ShowMessage(Message::QualityInvalid, WideFromAnsi(qualityText), number);
      quality = kDefaultQuality;
    }
  }

  for (int entry = 1; entry <= files; ++entry) {
    if (!entries.Convert(job, entry, folders, *target, quality)) break;
  }
  bool goOn = entries.Finish();
  TakeFailures(entries, run);
  return goOn;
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
void ShowFailures(const FailureLog& failures, int written, const char* outputFolder,
                  const char* jobPath) {
  const size_t kShown = 10;
  const size_t kLineLimit = 300;
  char reportPath[MAX_PATH] = "";
  bool reportWritten = ReportPath(outputFolder, jobPath, reportPath, sizeof reportPath) &&
                       WriteFailureReport(reportPath, failures);
  std::vector<std::wstring> shown;
  for (size_t i = 0; i < failures.Failures().size() && i < kShown; ++i) {
    shown.push_back(WideFromAnsi(SummaryLine(failures.Failures()[i], kLineLimit)));
  }
  int more = static_cast<int>(failures.Failures().size() - shown.size());
  ShowFailureSummary(FailureSummaryText(written, failures.FilesLost(), shown, more,
                                        WideFromAnsi(reportPath), reportWritten));
}

// The sections, with the progress window watching. Every way out ends with the window
// gone and then exactly one closing box. False: exit code 1.
bool ConvertSections(JobFile& job, RunFolders& folders, int threads, RunState& run,
                     const char* jobPath) {
  ProgressWindow progress;
  const int total = TotalFiles(job);
  char hostPath[MAX_PATH];
  if (!HostPathBesideProgram(hostPath, sizeof(hostPath))) hostPath[0] = '\0';
  EntryPipeline entries(hostPath, folders.plugins, threads,
                        run.onError == OnErrorMode::Continue ? RunOrder::FailureMode::GoOn
                                                             : RunOrder::FailureMode::Stop);
  if (progress.Open(total)) {
    SetDialogHost(&progress);
    entries.WatchProgress(&progress);
    entries.WatchCancel(progress.CancelFlag());
  }

  int sections = job.GetSections();
  for (int section = 1; section <= sections; ++section) {
    // A number the job file cannot hold only warns; the section loaded before is used.
    if (!job.SelectSection(section)) ShowMessage(Message::SectionInvalid);
    if (!ConvertSection(job, section, folders, entries, run)) break;
  }
  entries.Finish();

  SetDialogHost(nullptr);
  progress.Close();

  if (entries.Cancelled()) {
    ShowMessage(Message::Cancelled, std::wstring(), static_cast<int>(entries.CommittedCount()));
    return false;
  }
  if (const EntryReport* failure = entries.StopFailure()) {
    Show(*failure);
    return false;
  }
  if (run.stopped) {
    Show(run.stop);
    return false;
  }
  if (!run.failures.Empty()) {
    ShowFailures(run.failures, static_cast<int>(entries.CommittedCount()), folders.output, jobPath);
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
      ShowMessage(Message::PathTooLong, WideFromAnsi(jobPath));
      return false;
    case kProfileMalformedHeader:
      ShowMessage(Message::JobInvalid, WideFromAnsi(jobPath));
      return false;
    default:
      ShowMessage(Message::JobCannotOpen, WideFromAnsi(jobPath));
      return false;
  }

  RunFolders folders;
  if (!JobFolder(jobPath, folders.base)) {
    ShowMessage(Message::PathTooLong, WideFromAnsi(jobPath));
    return false;
  }

  if (std::strcmp(job.GetConfType(), "Pelmora") != 0) {
    ShowMessage(Message::NotAJobFile, WideFromAnsi(jobPath));
  }
  int threads = ChooseThreads(job);
  RunState run;
  if (!ParseOnError(job.GetOnError(), &run.onError)) {
    ShowMessage(Message::OnErrorInvalid, WideFromAnsi(job.GetOnError()));
  }

  folders.output[0] = '\0';
  std::wstring output;
  if (!ChooseFolder(kOutputFolderTitle, &output)) return false;
  if (!CopyText(folders.output, MAX_PATH, AnsiFromWide(output).c_str())) return false;
  if (!AppendBackslashIfMissing(folders.output, MAX_PATH)) {
    ShowMessage(Message::PathTooLong, WideFromAnsi(folders.output));
    return false;
  }

  ReadPluginFolder(folders.plugins);
  return ConvertSections(job, folders, threads, run, jobPath);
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
      ShowMessage(Message::PathTooLong, WideFromAnsi(jobPath));
      return 1;
  }

  JobFile job;
  return RunJob(job, jobPath) ? 0 : 1;
}
