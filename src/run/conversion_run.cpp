#include "run/conversion_run.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/holders.h"
#include "common/path_text.h"
#include "common/text_codec.h"
#include "job/job_file.h"
#include "plugin/picture_budget.h"
#include "plugin/plugin_folder.h"
#include "plugin/plugin_host.h"
#include "run/base_folder.h"
#include "run/command_line.h"
#include "run/command_plan.h"
#include "run/decoder_pool.h"
#include "run/failure_log.h"
#include "run/file_patterns.h"
#include "run/run_order.h"
#include "run/run_resources.h"
#include "run/send_to.h"
#include "run/target_table.h"
#include "run/writer_pool.h"
#include "ui/dialog_owner.h"
#include "ui/folder_chooser.h"
#include "ui/messages.h"
#include "ui/progress_window.h"

namespace {

// What one run keeps from its start to its end.
struct RunFolders {
  std::wstring output;
  std::wstring plugins;
  std::wstring base;
};

// The full form of a path; empty when it cannot be made within 260 UTF-16 units.
std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(full, length);
}

// The folder that holds the job file, with its trailing backslash: the base folder until
// a section sets one.
bool JobFolder(const std::wstring& jobPath, std::wstring* folder) {
  std::wstring folderPart = FolderPart(FullPath(jobPath));
  if (folderPart.empty()) return false;
  *folder = folderPart;
  return true;
}

// A path as the file system tells files apart. An existing file is named by its volume and
// file index, so that 8.3 names, other spellings of a drive and links to it meet; any
// other path by its full long form, letters folded to upper case as Windows folds them in
// file names (ordinal, without regard to case). Empty when it cannot be made.
std::string PathKey(const std::wstring& path) {
  std::wstring full = FullPath(path);
  if (full.empty()) return std::string();
  HANDLE file = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (known) {
      char key[64];
      std::snprintf(key, sizeof key, "#%08lx-%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                    static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
      return key;
    }
  }
  // A file still to be written: its folder in its long form, then its name.
  std::wstring folder = FolderPart(full);
  wchar_t longFolder[MAX_PATH];
  DWORD length = folder.empty() ? 0 : GetLongPathNameW(folder.c_str(), longFolder, MAX_PATH);
  if (length > 0 && length < MAX_PATH) full = std::wstring(longFolder, length) + full.substr(folder.size());
  CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
  return Utf8FromWide(full);
}

EntryReport Report(Message message, const std::wstring& text, int section = 0, int entry = 0,
                   const std::wstring& entryText = std::wstring()) {
  EntryReport report;
  report.message = static_cast<int>(message);
  report.text = Utf8FromWide(text);
  report.section = section;
  report.entry = entry;
  report.entryText = Utf8FromWide(entryText);
  return report;
}

void Show(const EntryReport& report) {
  ShowMessage(static_cast<Message>(report.message), WideFromUtf8(report.text), report.section);
}

// One file of a run, as a job's entry or a picture run's path gives it: where it is read
// and written, and how the report and the progress window name it.
struct PlannedEntry {
  int number = 0;            // the entry's number in its section (a picture run: its place)
  std::wstring text;         // the entry as written, or what stands for it
  std::wstring inputPath;
  std::wstring outputPath;
  std::wstring outputFolder; // a folder below the output folder to make first; empty: none
  // A failure known before the entry starts, naming `failureSubject`.
  bool refused = false;
  Message failure = Message::PathTooLong;
  std::wstring failureSubject;
};

void Refuse(PlannedEntry* planned, Message failure, const std::wstring& subject) {
  planned->refused = true;
  planned->failure = failure;
  planned->failureSubject = subject;
}

// A job's entry without a pattern: read below the base folder, written in the output
// folder under its own name.
PlannedEntry JobEntry(const std::wstring& entry, int number, const RunFolders& folders, const Target& target) {
  PlannedEntry planned;
  planned.number = number;
  planned.text = entry;
  planned.inputPath = folders.base + entry;
  if (entry.size() >= MAX_PATH || planned.inputPath.size() >= MAX_PATH ||
      !BuildOutputPath(folders.output, entry, target.extension, &planned.outputPath)) {
    Refuse(&planned, Message::PathTooLong, entry);
  }
  return planned;
}

// A file found for a pattern or a picture run's path, or the path that stood for none.
PlannedEntry FoundEntry(const ExpandedEntry& found, int number, const std::wstring& text,
                        const std::wstring& outputFolder, const Target& target) {
  PlannedEntry planned;
  planned.number = number;
  planned.text = text;
  if (found.noMatch) {
    Refuse(&planned, Message::PatternNoMatch, found.input);
    return planned;
  }
  planned.inputPath = found.input;
  planned.outputPath = OutputPathOf(outputFolder, found, target.extension);
  if (!found.outputSubfolder.empty()) planned.outputFolder = outputFolder + found.outputSubfolder;
  if (planned.inputPath.size() >= MAX_PATH) {
    Refuse(&planned, Message::PathTooLong, planned.inputPath);
  } else if (planned.outputPath.size() >= MAX_PATH) {
    Refuse(&planned, Message::PathTooLong, planned.outputPath);
  }
  return planned;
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
  EntryPipeline(const std::wstring& hostPath, const std::wstring& pluginFolder, int threads,
                RunOrder::FailureMode mode)
      : pluginFolder_(pluginFolder),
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

  // Converts the entry, or records why it cannot be. False when no further entry may
  // start: the run stops (or was cancelled).
  bool Convert(const PlannedEntry& planned, const Target& target, int quality);

  // Plug-ins that crashed or hung before the run's first entry, their notices shown: no
  // host offers them anything.
  void AlreadyCrashed(const std::vector<std::wstring>& plugins) {
    for (const std::wstring& plugin : plugins) {
      crashed_.insert(plugin);
      decoders_.Skip(plugin);
      redoHost_.Skip(plugin);
    }
  }

  // An entry turned out to stand for `files` files more than the total counted it as.
  void AddFiles(int files) {
    if (progress_) progress_->AddFiles(files);
  }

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
    std::wstring subject = job.inputPath;
    if (job.decodeFailure == DecodeFailure::HostCannotStart) {
      subject = job.failedHost.empty() ? decoders_.HostPath() : job.failedHost;
    }
    if (job.decodeFailure == DecodeFailure::PluginFolderTooLong) {
      wchar_t searched[MAX_PATH];
      subject = PluginSearchFolder(pluginFolder_.c_str(), searched, MAX_PATH) ? searched : pluginFolder_;
    }
    return Report(DecodeFailureMessage(job.decodeFailure), subject, job.section, job.entry, job.entryText);
  }

  void ShowProgress() {
    if (!progress_) return;
    int done = skipped_ + static_cast<int>(order_.CommittedCount() + order_.Failures().size());
    RunOrder::Ticket oldest;
    if (order_.Current(&oldest)) {
      auto found = entries_.find(oldest);
      if (found != entries_.end()) {
        const std::wstring& entry = found->second.job->entryText;
        current_ = entry.substr(FileNameStart(entry));
      }
    }
    progress_->Report(done, section_, current_);
  }

  void Pump(bool wait);
  void Drain();
  void Settle(WriteJob* job);
  void CheckDecode(WriteJob* job);
  void NoteCrashes(const WriteJob& job, const std::vector<std::wstring>& plugins);
  void DecodeAgain(WriteJob* job);
  void CancelNow();
  // Records the entry's failure; entries after it that are not decoded yet are given up
  // when it ends the run.
  void Fail(RunOrder::Ticket ticket, const EntryReport& failure) {
    order_.Failed(ticket, failure);
    if (!order_.MayStart()) decoders_.AbandonAfter(ticket);
  }
  void TakeSteps();

  std::wstring pluginFolder_;
  PictureBudget budget_;
  RunOrder order_;
  WriterPool writers_;
  DecoderPool decoders_;
  PluginHost redoHost_;  // decodes an entry again, on this thread
  std::map<RunOrder::Ticket, Entry> entries_;  // unsettled
  std::set<std::wstring> crashed_;  // plug-ins that crashed on an entry settled so far
  EntryReport failure_;  // the failure that stopped the run, shown once all is settled
  const volatile LONG* cancel_ = nullptr;
  ProgressWindow* progress_ = nullptr;
  int section_ = 0;
  int skipped_ = 0;
  std::wstring current_;  // the name of the input file shown
  std::set<std::wstring> madeFolders_;  // output subfolders made so far
  bool keepNotices_;     // recorded with the failures rather than shown
  std::vector<EntryReport> notices_;
};

bool EntryPipeline::Convert(const PlannedEntry& planned, const Target& target, int quality) {
  Pump(false);
  while (order_.MayStart() && !order_.MayDecode()) Pump(true);
  if (!order_.MayStart()) return false;

  std::unique_ptr<WriteJob> write(new WriteJob);
  write->writer = target.writer;
  write->quality = quality;
  write->cancel = cancel_;
  write->section = section_;
  write->entry = planned.number;
  write->entryText = planned.text;
  write->inputPath = planned.inputPath;
  write->outputPath = planned.outputPath;
  if (planned.refused) {
    RunOrder::Ticket ticket = order_.Start(std::string());
    write->ticket = ticket;
    Entry& started = entries_[ticket];
    started.job = std::move(write);
    started.back = true;
    Fail(ticket, Report(planned.failure, planned.failureSubject, section_, planned.number, planned.text));
    ShowProgress();
    return order_.MayStart();
  }
  // A folder that cannot be made shows as the writer's failure to create the file.
  if (!planned.outputFolder.empty() && madeFolders_.insert(planned.outputFolder).second) {
    MakeFolders(planned.outputFolder);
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
void EntryPipeline::NoteCrashes(const WriteJob& job, const std::vector<std::wstring>& plugins) {
  for (const std::wstring& plugin : plugins) {
    if (!crashed_.insert(plugin).second) continue;
    order_.AddNotice(job.ticket, Report(Message::PluginCrashed, plugin, job.section, job.entry, job.entryText));
  }
}

// Judges the decode of the oldest entry, all earlier ones being settled.
void EntryPipeline::CheckDecode(WriteJob* job) {
  if (job->abandoned) return;
  bool decodedByCrashed = job->decoded && crashed_.count(job->decoder) > 0;
  NoteCrashes(*job, job->crashedPlugins);
  if (decodedByCrashed) DecodeAgain(job);
  if (job->decoded && job->stage == WriteStage::Cancelled) {  // the writer stopped because the user asked
    if (!order_.Cancelled()) CancelNow();
    return;
  }
  if (job->decoded && job->stage != WriteStage::Success) {
    // A memory failure names the picture that did not fit, a writer's stage its output.
    const std::wstring& subject = job->stage == WriteStage::OutOfMemory ? job->inputPath : job->outputPath;
    Fail(job->ticket, Report(WriteStageMessage(job->writer, job->stage), subject, job->section, job->entry,
                             job->entryText));
  }
}

// Decodes and writes the entry again on this thread, without the plug-ins that crashed
// on earlier entries.
void EntryPipeline::DecodeAgain(WriteJob* job) {
  job->output.Discard();
  job->picture.Release();
  for (const std::wstring& plugin : crashed_) {
    redoHost_.Skip(plugin);
    decoders_.Skip(plugin);
  }
  std::vector<std::wstring> crashes;
  DecodeFailure reason = DecodeFailure::None;
  job->decoded = redoHost_.Decode(job->inputPath, &job->picture, nullptr, 0, &reason, &crashes, &job->decoder) != 0;
  job->decodeFailure = job->decoded ? DecodeFailure::None : reason;
  if (reason == DecodeFailure::HostCannotStart) job->failedHost = redoHost_.FailedHostPath();
  NoteCrashes(*job, crashes);
  for (const std::wstring& plugin : crashes) decoders_.Skip(plugin);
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
                                         job->entryText)
                                : Report(Message::WriteClose, std::wstring()));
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
  const std::wstring* text = job.GetThreads();
  if (text && !ParseThreads(Utf8FromWide(*text).c_str(), &threads)) {
    ShowMessage(Message::ThreadsInvalid, *text);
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
    FormatMessageText(static_cast<Message>(record.message), WideFromUtf8(record.text), record.section, &text);
    run.failures.Record(record.section, record.entry, WideFromUtf8(record.entryText), text, takeNotice ? 0 : 1);
  }
}

// A notice of section `section` after the output folder was chosen: shown, or with
// OnError=Continue kept for the closing box and the report instead of waiting for an OK.
// `filesLost`: the section's files it keeps from being written.
void Notice(RunState& run, Message message, const std::wstring& text, int section, int filesLost = 0) {
  if (run.onError != OnErrorMode::Continue) {
    ShowMessage(message, text, section);
    return;
  }
  std::wstring formatted;
  FormatMessageText(message, text, section, &formatted);
  run.failures.RecordNotice(section, formatted, filesLost);
}

// `path` below `base` (a full folder path ending in a backslash) as a relative path; the
// full path when it is not below it.
std::wstring BelowFolder(const std::wstring& path, const std::wstring& base) {
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0) return path.substr(base.size());
  return path;
}

// Entry `number` of the selected section: one file, or the files its pattern stands for
// ("*" or "?" in its last part, or a "**" folder part), each named in the report by its
// path below the base folder. A pattern that matches nothing is the entry's failure,
// naming it as a full path. False: no further entry may start.
bool ConvertJobEntry(const std::wstring& entry, int number, const RunFolders& folders, const Target& target,
                     int quality, EntryPipeline& entries) {
  if (!IsPattern(entry)) return entries.Convert(JobEntry(entry, number, folders, target), target, quality);
  std::wstring base = FullPathOf(folders.base);
  std::vector<ExpandedEntry> found = ExpandPattern(FullPathOf(folders.base + entry), DiskFolderLister());
  entries.AddFiles(static_cast<int>(found.size()) - 1);
  for (const ExpandedEntry& file : found) {
    std::wstring text = file.noMatch ? entry : BelowFolder(file.input, base);
    if (!entries.Convert(FoundEntry(file, number, text, folders.output, target), target, quality)) return false;
  }
  return true;
}

// Section `number`, selected: its base folder, its target, and its entries. False: the
// run stops. Every entry of the section is settled when it returns, so that the next
// section's dialog and messages come after them.
bool ConvertSection(JobFile& job, int number, RunFolders& folders, EntryPipeline& entries,
                    RunState& run) {
  int files = job.GetFiles();
  entries.BeginSection(number);

  Message baseFailure = Message::PathTooLong;
  if (!ResolveBaseFolder(job, &folders.base, &baseFailure)) {
    std::wstring argument = baseFailure == Message::PathTooLong ? folders.base : std::wstring();
    if (run.onError == OnErrorMode::Stop) {
      run.stopped = true;
      run.stop = Report(baseFailure, argument, number);
      return false;
    }
    std::wstring text;
    FormatMessageText(baseFailure, argument, number, &text);
    run.failures.Record(number, 0, std::wstring(), text, files);
    entries.Skip(files);
    return true;
  }

  std::wstring convertTo = job.GetConvertTo();

  const Target* target = FindTarget(convertTo);
  if (!target) {
    Notice(run, Message::TargetNotSupported, convertTo, number, files);
    entries.Skip(files);
    return true;
  }

  int quality = kDefaultQuality;
  if (target->writer == WriterKind::Jpeg) {
    std::wstring qualityText = job.GetQuality();
    if (!ParseQuality(qualityText, &quality)) {
      Notice(run, Message::QualityInvalid, qualityText, number);
      quality = kDefaultQuality;
    }
  }

  for (int entry = 1; entry <= files; ++entry) {
    if (!ConvertJobEntry(job.GetFileEntry(entry), entry, folders, *target, quality, entries)) break;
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

// The closing notice of a run that went on past failures, and its report file, named
// after `reportName` (the job file's path, or the program's name).
void ShowFailures(const FailureLog& failures, int written, const std::wstring& outputFolder,
                  const std::wstring& reportName) {
  const size_t kShown = 10;
  const size_t kLineLimit = 300;
  std::wstring reportPath;
  bool reportWritten = ReportPath(outputFolder, reportName, &reportPath) && WriteFailureReport(reportPath, failures);
  std::vector<std::wstring> shown;
  for (size_t i = 0; i < failures.Failures().size() && i < kShown; ++i) {
    shown.push_back(SummaryLine(failures.Failures()[i], kLineLimit));
  }
  int more = static_cast<int>(failures.Failures().size() - shown.size());
  ShowFailureSummary(FailureSummaryText(written, failures.FilesLost(), shown, more,
                                        reportPath, reportWritten));
}

// What every run shares once its output folder is known: the pipeline and the progress
// window for `total` files, `work` handing the entries in, and exactly one closing box
// after the window is gone. False: exit code 1.
struct RunSetup {
  const RunFolders* folders;
  std::wstring hostPath;
  int threads;
  std::wstring reportName;
  std::vector<std::wstring> crashedPlugins;  // before the run, their notices shown
};

bool ConvertEntries(const RunSetup& setup, int total, RunState& run,
                    const std::function<void(EntryPipeline&)>& work) {
  ProgressWindow progress;
  EntryPipeline entries(setup.hostPath, setup.folders->plugins, setup.threads,
                        run.onError == OnErrorMode::Continue ? RunOrder::FailureMode::GoOn
                                                             : RunOrder::FailureMode::Stop);
  entries.AlreadyCrashed(setup.crashedPlugins);
  if (progress.Open(total)) {
    SetDialogHost(&progress);
    entries.WatchProgress(&progress);
    entries.WatchCancel(progress.CancelFlag());
  }

  work(entries);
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
    ShowFailures(run.failures, static_cast<int>(entries.CommittedCount()), setup.folders->output,
                 setup.reportName);
    return run.failures.OnlyNotices();  // notices alone end the run as they would have shown
  }
  ShowMessage(Message::Finished);
  return true;
}

// The job's sections, in order.
bool ConvertSections(JobFile& job, RunFolders& folders, const RunSetup& setup, RunState& run) {
  return ConvertEntries(setup, TotalFiles(job), run, [&](EntryPipeline& entries) {
    int sections = job.GetSections();
    for (int section = 1; section <= sections; ++section) {
      // A number the job file cannot hold only warns; the section loaded before is used.
      if (!job.SelectSection(section)) Notice(run, Message::SectionInvalid, std::wstring(), section);
      if (!ConvertSection(job, section, folders, entries, run)) break;
    }
  });
}

enum class PluginFolderState { Usable, Missing, Empty };

// The plug-in folder of the run: the viewer's, or the "plugins" folder beside the program
// when the viewer records none. Missing or Empty when that folder does not exist or holds
// no plug-in (`named` then names it): every picture would only be "not supported". A
// folder too long to be searched is left to the decoder, which names it.
PluginFolderState LocatePluginFolder(std::wstring* folder, std::wstring* named) {
  if (ViewerRecordsPluginFolder()) {
    ReadPluginFolder(folder);
  } else {
    *folder = ProgramFolder() + L"plugins";
  }
  // Room for the search pattern too, as the decoder needs it.
  wchar_t searched[MAX_PATH];
  if (!PluginSearchFolder(folder->c_str(), searched, MAX_PATH - kPluginPatternLength)) {
    return PluginFolderState::Usable;
  }
  *named = searched;
  if (named->size() > 3) named->pop_back();  // "C:\Susie\plugins", not "...plugins\"
  DWORD attributes = GetFileAttributesW(searched);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return PluginFolderState::Missing;
  }
  std::vector<std::wstring> plugins;
  ListPluginFiles(searched, &plugins);
  return plugins.empty() ? PluginFolderState::Empty : PluginFolderState::Usable;
}

// The same, with its message shown when the folder cannot be used. False: the run stops.
bool FindPluginFolder(std::wstring* folder) {
  std::wstring named;
  switch (LocatePluginFolder(folder, &named)) {
    case PluginFolderState::Usable:
      return true;
    case PluginFolderState::Missing:
      ShowMessage(Message::PluginFolderMissing, named);
      return false;
    case PluginFolderState::Empty:
      ShowMessage(Message::PluginFolderEmpty, named);
      return false;
  }
  return false;
}

// The plug-in host beside the program (the 64-bit program: both hosts); false when one is
// not there, `missing` (when given) naming it.
bool LocateHost(std::wstring* hostPath, std::wstring* missing = nullptr) {
  bool fits = HostPathBesideProgram(hostPath);
  if (missing) *missing = *hostPath;
  if (!fits || GetFileAttributesW(hostPath->c_str()) == INVALID_FILE_ATTRIBUTES) return false;
#ifdef _WIN64
  std::wstring host64 = HostPathFor(*hostPath, PluginKind::Bits64);
  if (missing) *missing = host64;
  if (host64.size() >= MAX_PATH || GetFileAttributesW(host64.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
#endif
  return true;
}

bool FindHost(std::wstring* hostPath) {
  std::wstring missing;
  if (LocateHost(hostPath, &missing)) return true;
  ShowMessage(Message::HostCannotStart, missing);
  return false;
}

// The file filters of the run's plug-ins, asked of a host of their own the first time
// they are wanted, at most once a run. Quiet: without a usable plug-in folder or host there
// are none (the run says why when it needs them); a plug-in that crashes or hangs meanwhile
// is kept for its notice and skipped by the run.
class FilterSource {
 public:
  const PictureFilters& Get() {
    if (asked_) return filters_;
    asked_ = true;
    std::wstring folder, named, hostPath;
    if (LocatePluginFolder(&folder, &named) != PluginFolderState::Usable || !LocateHost(&hostPath)) return filters_;
    PluginHost host(hostPath, folder, PluginHangMilliseconds());
    std::vector<std::wstring> texts;
    DecodeFailure reason = DecodeFailure::None;
    if (!host.ListFilters(&texts, &reason, &crashed_)) hostFailed_ = reason == DecodeFailure::HostCannotStart;
    filters_ = PictureFilters(texts);
    return filters_;
  }
  bool HostFailed() const { return hostFailed_; }
  const std::vector<std::wstring>& Crashed() const { return crashed_; }

  // The crash notice of each plug-in that crashed since the last call.
  void ShowCrashes() {
    for (; shown_ < crashed_.size(); ++shown_) ShowMessage(Message::PluginCrashed, crashed_[shown_]);
  }

 private:
  bool asked_ = false;
  bool hostFailed_ = false;
  PictureFilters filters_;
  std::vector<std::wstring> crashed_;
  size_t shown_ = 0;
};

// What the command line's decision needs: the file system, and the plug-ins' filters only
// when a path's kind depends on them.
class CommandFacts : public PathFacts {
 public:
  explicit CommandFacts(FilterSource* filters) : filters_(filters) {}
  bool IsFolder(const std::wstring& path) const override { return DiskFolderLister().IsFolder(path); }
  bool IsDeclaredPicture(const std::wstring& path) const override {
    return DiskPathFacts(filters_->Get()).IsDeclaredPicture(path);
  }

 private:
  FilterSource* filters_;
};

// The run's output folder, ending in a backslash: the one "/out:" names (made with its
// parents when missing), otherwise the one chosen in the dialog, which opens on
// `initialFolder` (empty: the program's folder). False: the run ends, its message shown
// (or the dialog cancelled).
bool ChooseOutputFolder(const std::wstring& outOption, const std::wstring& initialFolder, std::wstring* output) {
  if (!outOption.empty()) {
    std::wstring folder = FullPathOf(outOption);
    if (!MakeFolders(folder)) {
      ShowMessage(Message::WriteCreate, folder);
      return false;
    }
    *output = folder;
  } else if (!ChooseFolder(kOutputFolderTitle, output, initialFolder)) {
    return false;
  }
  if (!AppendBackslashIfMissing(output)) {
    ShowMessage(Message::PathTooLong, *output);
    return false;
  }
  return true;
}

// Everything after the job path is known. False: the run stops with exit code 1 (its
// message, if any, has been shown).
bool RunJob(JobFile& job, const std::wstring& jobPath, const CommandPlan& plan,
            const std::vector<std::wstring>& crashedPlugins) {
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
  if (!JobFolder(jobPath, &folders.base)) {
    ShowMessage(Message::PathTooLong, jobPath);
    return false;
  }

  if (job.GetConfType() != L"Pelmora") {
    ShowMessage(Message::NotAJobFile, jobPath);
  }
  // The command line's thread count wins over the job's, which is then not read.
  int threads = plan.threads > 0 ? plan.threads : ChooseThreads(job);
  RunState run;
  if (!ParseOnError(job.GetOnError(), &run.onError)) {
    ShowMessage(Message::OnErrorInvalid, job.GetOnError());
  }

  RunSetup setup = {&folders, std::wstring(), threads, jobPath, crashedPlugins};
  if (!FindPluginFolder(&folders.plugins) || !FindHost(&setup.hostPath)) return false;
  if (!ChooseOutputFolder(plan.outFolder, std::wstring(), &folders.output)) return false;
  return ConvertSections(job, folders, setup, run);
}

const char* TargetName(PictureFormat format) {
  switch (format) {
    case PictureFormat::Bmp:
      return "BMP";
    case PictureFormat::Jpeg:
      return "JPEG";
    case PictureFormat::Png:
      break;
  }
  return "PNG";
}

// The folder that holds `path` (a full path), as the folder dialog takes it: without a
// trailing backslash but for a drive's root. Empty when it has none.
std::wstring HoldingFolder(const std::wstring& path) {
  std::wstring trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
  std::wstring folder = FolderPart(trimmed);
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return folder;
}

// The paths of the command line converted themselves, as one section-like unit without a
// number that goes on past bad files, its report "pelmora-errors.txt" in the output
// folder. False: exit code 1.
bool RunPictures(const CommandPlan& plan, FilterSource& filters) {
  RunFolders folders;
  RunSetup setup = {&folders, std::wstring(), plan.threads > 0 ? plan.threads : DefaultThreads(), L"pelmora",
                    std::vector<std::wstring>()};
  if (!FindPluginFolder(&folders.plugins) || !FindHost(&setup.hostPath)) return false;

  std::vector<std::wstring> paths;
  bool folderGiven = false;
  for (const std::wstring& path : plan.paths) {
    paths.push_back(FullPathOf(path));
    folderGiven = folderGiven || (!IsPattern(paths.back()) && DiskFolderLister().IsFolder(paths.back()));
  }
  // A folder stands for the pictures in it: only then are the plug-ins' filters needed.
  PictureFilters none;
  const PictureFilters* declared = &none;
  if (folderGiven) {
    declared = &filters.Get();
    filters.ShowCrashes();
    if (filters.HostFailed()) {
      ShowMessage(Message::HostCannotStart, setup.hostPath);
      return false;
    }
  }
  setup.crashedPlugins = filters.Crashed();
  std::vector<ExpandedEntry> found = ExpandPicturePaths(paths, *declared, DiskFolderLister());

  const Target* target = FindTarget(TargetName(plan.format));
  int quality = plan.quality > 0 ? plan.quality : kDefaultQuality;
  if (!ChooseOutputFolder(plan.outFolder, HoldingFolder(paths.front()), &folders.output)) return false;

  RunState run;
  run.onError = OnErrorMode::Continue;
  return ConvertEntries(setup, static_cast<int>(found.size()), run, [&](EntryPipeline& entries) {
    entries.BeginSection(0);
    for (size_t i = 0; i < found.size(); ++i) {
      PlannedEntry planned = FoundEntry(found[i], static_cast<int>(i + 1), found[i].input, folders.output, *target);
      if (!entries.Convert(planned, *target, quality)) break;
    }
    entries.Finish();
    TakeFailures(entries, run);
  });
}

// The running program's full path, however long.
std::wstring ProgramPath() {
  std::wstring program(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size()));
  program.resize(length < program.size() ? length : 0);
  return program;
}

// "/sendto" and "/sendto:remove": the Send To shortcuts put in place or taken away, and a
// message box that says so. Returns the exit code.
int RunSendTo(bool install) {
  SendToResult result = install ? InstallSendToShortcuts(ProgramPath()) : RemoveSendToShortcuts();
  switch (result.status) {
    case SendToStatus::Done:
      ShowMessage(install ? Message::SendToInstalled : Message::SendToRemoved, result.folder);
      return 0;
    case SendToStatus::NoFolder:
      ShowMessage(Message::SendToFolderUnknown);
      return 1;
    case SendToStatus::ComFailed:
    case SendToStatus::WriteFailed:
      ShowMessage(Message::SendToCannotWrite, result.path.empty() ? result.folder : result.path);
      return 1;
    case SendToStatus::RemoveFailed:
      ShowMessage(Message::SendToCannotRemove, result.path);
      return 1;
  }
  return 1;
}

}  // namespace

int RunConversion(const wchar_t* commandLine) {
  FilterSource filters;
  CommandFacts facts(&filters);
  CommandPlan plan = PlanCommandLine(commandLine ? commandLine : L"", facts);
  filters.ShowCrashes();
  switch (plan.kind) {
    case RunKind::Usage:
      ShowMessage(Message::Usage);
      return 1;
    case RunKind::BadOption:
      ShowMessage(Message::OptionInvalid, plan.badOption);
      return 1;
    case RunKind::SendTo:
      return RunSendTo(true);
    case RunKind::SendToRemove:
      return RunSendTo(false);
    case RunKind::PictureRun:
      return RunPictures(plan, filters) ? 0 : 1;
    case RunKind::JobRun:
      break;
  }

  // The job path as it has always been found, with its bound.
  std::wstring jobPath;
  switch (FindJobPath(commandLine, &jobPath)) {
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
  return RunJob(job, jobPath, plan, filters.Crashed()) ? 0 : 1;
}
