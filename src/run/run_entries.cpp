#include "run/run_entries.h"

#include "common/text_codec.h"
#include "ui/dialog_owner.h"
#include "ui/progress_window.h"

namespace {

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

}  // namespace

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

void Notice(RunState& run, Message message, const std::wstring& text, int section, int filesLost) {
  if (run.onError != OnErrorMode::Continue) {
    ShowMessage(message, text, section);
    return;
  }
  std::wstring formatted;
  FormatMessageText(message, text, section, &formatted);
  run.failures.RecordNotice(section, formatted, filesLost);
}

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
