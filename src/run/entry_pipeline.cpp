#include "run/entry_pipeline.h"

#include "common/path_text.h"
#include "common/text_codec.h"
#include "common/trace.h"
#include "plugin/plugin_folder.h"
#include "run/file_patterns.h"
#include "run/full_paths.h"
#include "run/path_key.h"
#include "run/run_resources.h"
#include "ui/messages.h"
#include "ui/progress_window.h"

EntryReport Report(Message message, const std::wstring& text, int section, int entry,
                   const std::wstring& entryText) {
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

EntryReport EntryPipeline::DecodeFailureReport(const WriteJob& job) const {
  std::wstring subject = job.inputPath;
  if (job.decodeFailure == DecodeFailure::HostCannotStart) {
    subject = job.failedHost.empty() ? decoders_.HostPath() : job.failedHost;
  }
  if (job.decodeFailure == DecodeFailure::PluginFolderTooLong) {
    wchar_t searched[MAX_PATH];
    subject = PluginSearchFolder(pluginFolder_.c_str(), searched, MAX_PATH) ? searched : pluginFolder_;
  }
  if (job.decodeFailure == DecodeFailure::NotSupported) {
    std::wstring name = job.inputPath.substr(FileNameStart(job.inputPath));
    for (const UnusablePlugin& plugin : unusable_) {
      if (!plugin.declares.Declares(name)) continue;
      return Report(Message::NeedsUnusablePlugin, UnusablePluginPictureText(job.inputPath, plugin.notice), job.section,
                    job.entry, job.entryText);
    }
  }
  return Report(DecodeFailureMessage(job.decodeFailure), subject, job.section, job.entry, job.entryText);
}

void EntryPipeline::ShowProgress() {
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

bool EntryPipeline::Convert(const PlannedEntry& planned, const Target& target, int quality,
                            const MetadataChoices& choices) {
  Pump(false);
  if (order_.MayStart() && !order_.MayDecode()) {
    trace::Span wait("wait order");  // for room among the entries under way
    while (order_.MayStart() && !order_.MayDecode()) Pump(true);
  }
  if (!order_.MayStart()) return false;

  std::unique_ptr<WriteJob> write(new WriteJob);
  write->writer = target.writer;
  write->quality = quality;
  write->choices = choices;
  write->cancel = cancel_;
  write->section = section_;
  write->entry = planned.number;
  write->entryText = planned.text;
  write->inputPath = planned.inputPath;
  write->outputPath = planned.outputPath;
  if (planned.refused) {
    RunOrder::Ticket ticket = order_.Start(std::string());
    write->ticket = ticket;
    trace::Entry(ticket, write->inputPath, section_, planned.number);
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
  trace::Entry(ticket, write->inputPath, section_, planned.number);
  if (!planned.notice.empty()) {
    order_.AddNotice(ticket, Report(Message::OutputRenamed, planned.notice, section_, planned.number, planned.text));
  }
  WriteJob* handed = write.get();
  Entry& started = entries_[ticket];
  started.job = std::move(write);
  started.keepOthers = planned.keepOthers;
  started.replaces = planned.replaces;
  ShowProgress();

  // An input that an earlier entry writes is read once that entry's file is in place.
  std::string inputKey = PathKey(handed->inputPath);
  RunOrder::Ticket earlier;
  if (order_.MustWaitFor(ticket, inputKey, &earlier)) {
    trace::EntryScope scope(ticket);
    trace::Span wait("wait earlier output");
    while (order_.MustWaitFor(ticket, inputKey, &earlier)) Pump(true);
  }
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
  trace::EntryScope scope(job->ticket);
  job->output.Discard();
  job->picture.Release();
  for (const std::wstring& plugin : crashed_) {
    redoHost_.Skip(plugin);
    decoders_.Skip(plugin);
  }
  std::vector<std::wstring> crashes;
  DecodeFailure reason = DecodeFailure::None;
  trace::Span decode("decode");
  job->decoded = redoHost_.Decode(job->inputPath, &job->picture, nullptr, 0, &reason, &crashes, &job->decoder) != 0;
  decode.End();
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
    auto found = entries_.find(step.ticket);
    WriteJob* job = found != entries_.end() ? found->second.job.get() : nullptr;
    // Kept notices go after the commit, which may name the output anew; shown ones before.
    bool noticesAfter = keepNotices_ && job && step.kind == RunOrder::Step::Kind::Commit;
    if (!noticesAfter) Deliver(step.notices);
    switch (step.kind) {
      case RunOrder::Step::Kind::Commit:
        if (job && CommitOutput(job, found->second, &step.notices)) {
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
    if (noticesAfter) Deliver(step.notices);
    // A settled entry goes; an uncommitted temporary file is deleted with it.
    if (found != entries_.end() && order_.Settled(step.ticket)) entries_.erase(found);
  }
}

void EntryPipeline::Deliver(const std::vector<EntryReport>& notices) {
  for (const EntryReport& notice : notices) {
    if (keepNotices_) {
      notices_.push_back(notice);
    } else {
      Show(notice);
    }
  }
}

namespace {

// The output takes its input's last-write time, set through the temporary file's handle
// once nothing more is written to it; the rename keeps it. A time that cannot be read or
// set leaves the output its own: the picture is written either way.
void TakeInputTime(const WriteJob& job) {
  WIN32_FILE_ATTRIBUTE_DATA input;
  if (!GetFileAttributesExW(job.inputPath.c_str(), GetFileExInfoStandard, &input)) return;
  SetFileTime(job.output.Handle(), nullptr, nullptr, &input.ftLastWriteTime);
}

}  // namespace

bool EntryPipeline::CommitOutput(WriteJob* job, const Entry& entry, std::vector<EntryReport>* notices) {
  trace::EntryScope scope(job->ticket);
  if (job->choices.keepFileTime) TakeInputTime(*job);
  if (!entry.keepOthers) return job->output.Commit();
  // Only the very file the plan found is replaced. Between this look and the rename another
  // program could put a file there; the system has no rename that replaces only a given file.
  bool replace = !entry.replaces.empty() && PathKey(job->outputPath) == entry.replaces;
  std::wstring written;
  if (!job->output.CommitKeepingOthers(replace, &written)) return false;
  if (replace) replaced_.push_back({job->outputPath, job->inputPath});
  if (written != job->outputPath) {
    for (auto notice = notices->begin(); notice != notices->end();) {
      notice = notice->message == static_cast<int>(Message::OutputRenamed) ? notices->erase(notice) : notice + 1;
    }
    notices->push_back(Report(Message::OutputRenamed, RenamedNoticeText(job->inputPath, written.substr(FileNameStart(written))),
                              job->section, job->entry, job->entryText));
  }
  return true;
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
