#include "run/run_entries.h"

#include "common/text_codec.h"
#include "ui/dialog_owner.h"
#include "ui/progress_window.h"

namespace {

const size_t kShownLines = 10;
const size_t kLineLimit = 300;

// The closing box's lines for the first `count` records of the log, at most kShownLines;
// `more` says how many of them are left out.
std::vector<std::wstring> ShownLines(const FailureLog& log, size_t count, int* more) {
  std::vector<std::wstring> shown;
  for (size_t i = 0; i < count && i < log.Failures().size() && i < kShownLines; ++i) {
    shown.push_back(SummaryLine(log.Failures()[i], kLineLimit));
  }
  *more = static_cast<int>(count - shown.size());
  return shown;
}

// The closing notice of a job run that went on past failures, and its report file at
// `reportPath` (empty: it has no room).
void ShowFailures(const FailureLog& failures, int written, const std::wstring& reportPath) {
  bool reportWritten = !reportPath.empty() && WriteFailureReport(reportPath, failures);
  int more = 0;
  std::vector<std::wstring> shown = ShownLines(failures, failures.Failures().size(), &more);
  ShowFailureSummary(FailureSummaryText(written, failures.FilesLost(), shown, more, reportPath, reportWritten));
}

// The closing notice of a picture run, and its report when it has anything to list. The
// files left out are counted in the box and listed in the report only (they are the log's
// last records).
void ShowPictureSummary(const FailureLog& log, int written, const RunState& run, const std::wstring& reportPath) {
  bool reportWritten = !log.Empty() && !reportPath.empty() && WriteFailureReport(reportPath, log);
  int more = 0;
  size_t countedOnly = static_cast<size_t>(run.replaced + run.skippedExisting + run.leftOut);
  std::vector<std::wstring> shown = ShownLines(log, log.Failures().size() - countedOnly, &more);
  PictureCounts counts;
  counts.written = written;
  counts.notWritten = log.FilesLost();
  counts.replaced = run.replaced;
  counts.skippedExisting = run.skippedExisting;
  counts.leftOut = run.leftOut;
  ShowFailureSummary(PictureSummaryText(counts, shown, more, log.Empty() ? std::wstring() : reportPath, reportWritten));
}

// The report path of the run's output folder, with any earlier run's report gone when
// this run writes none.
std::wstring ReportPathWithoutEarlier(const RunSetup& setup, bool removeEarlier) {
  std::wstring reportPath;
  if (!ReportPath(setup.folders->output, setup.reportName, &reportPath)) reportPath.clear();
  if (!reportPath.empty() && removeEarlier) RemoveEarlierReport(reportPath);
  return reportPath;
}

// The run's window: its own for `total` files, or the one that counted them.
bool OpenWindow(ProgressWindow& progress, ProgressWindow* listed, int total) {
  if (!listed) return progress.Open(total);
  listed->CountingEnds(total);
  return true;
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
    // Only an entry's failure makes the run fail: a crash notice and an output written
    // under another name are listed, but the run ends as done.
    bool notice = takeNotice;
    run.failures.Record(record.section, record.entry, WideFromUtf8(record.entryText), text, takeNotice ? 0 : 1,
                        WideFromUtf8(record.text), notice);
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

bool EndStoppedBeforeEntries(const RunSetup& setup) {
  ReportPathWithoutEarlier(setup, true);
  ShowMessage(Message::Cancelled, std::wstring(), 0);
  return false;
}

bool ConvertEntries(const RunSetup& setup, int total, RunState& run,
                    const std::function<void(EntryPipeline&)>& work, ProgressWindow* listed) {
  ProgressWindow own;
  ProgressWindow& progress = listed ? *listed : own;
  EntryPipeline entries(setup.hostPath, setup.folders->plugins, setup.threads,
                        run.onError == OnErrorMode::Continue ? RunOrder::FailureMode::GoOn
                                                             : RunOrder::FailureMode::Stop);
  entries.AlreadyCrashed(setup.crashedPlugins);
  entries.KnowUnusable(setup.unusablePlugins);
  if (OpenWindow(progress, listed, total)) {
    SetDialogHost(&progress);
    entries.WatchProgress(&progress);
    entries.WatchCancel(progress.CancelFlag());
  }
  for (const UnusablePlugin& plugin : setup.unusablePlugins) Notice(run, Message::PluginUnusable, plugin.notice, 0);

  work(entries);
  entries.Finish();

  SetDialogHost(nullptr);
  progress.Close();

  // A run that writes no report leaves none of an earlier run behind, which would read
  // as this run's.
  bool ended = entries.Cancelled() || entries.StopFailure() || run.stopped;
  std::wstring reportPath = ReportPathWithoutEarlier(setup, ended || run.failures.Empty());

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
  int written = static_cast<int>(entries.CommittedCount());
  if (setup.pictureRun) {
    ShowPictureSummary(run.failures, written, run, reportPath);
    return run.failures.OnlyNotices();
  }
  if (!run.failures.Empty()) {
    ShowFailures(run.failures, written, reportPath);
    return run.failures.OnlyNotices();  // notices alone end the run as they would have shown
  }
  ShowMessage(Message::Finished);
  return true;
}
