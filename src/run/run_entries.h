// What job runs and picture runs share once the output folder is known: the failures and
// notices a run keeps, the pipeline and progress window its entries go through, and its one
// closing box.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "job/job_file.h"
#include "run/entry_pipeline.h"
#include "run/failure_log.h"
#include "run/planned_entry.h"
#include "run/run_order.h"
#include "run/unusable_plugin.h"
#include "ui/messages.h"
#include "ui/progress_window.h"

// What a run keeps beside its folders and its entries while it works through the
// sections.
struct RunState {
  OnErrorMode onError = OnErrorMode::Stop;
  FailureLog failures;        // with OnError=Continue, in job order
  size_t failuresTaken = 0;   // of the pipeline's, moved into `failures`
  size_t noticesTaken = 0;
  bool stopped = false;       // a failure outside the entries ends the run
  EntryReport stop;           // its message
  std::set<std::string> outputsPlanned;  // a job run: every output planned so far (LongPathKey)
  // A picture run's last records of the log, counted in its closing box: the files its
  // outputs replaced, the outputs not written as a file had their name (/exists:skip),
  // and the files of its folders no plug-in declares.
  int replaced = 0;
  int skippedExisting = 0;
  int leftOut = 0;
};

// Moves the entry failures the pipeline has kept since the last call into the run's log.
// A plug-in's crash notice goes in with them, before the failure of its own entry; it
// costs no file.
void TakeFailures(const EntryPipeline& entries, RunState& run);

// A notice of section `section` after the output folder was chosen: shown, or with
// OnError=Continue kept for the closing box and the report instead of waiting for an OK.
// `filesLost`: the section's files it keeps from being written.
void Notice(RunState& run, Message message, const std::wstring& text, int section, int filesLost = 0);

// What a run hands to ConvertEntries beside its state.
struct RunSetup {
  const RunFolders* folders;
  std::wstring hostPath;
  int threads;
  std::wstring reportName;
  std::vector<std::wstring> crashedPlugins;  // before the run, their notices shown
  bool pictureRun = false;  // its closing box counts what it did (PictureSummaryText)
  std::vector<UnusablePlugin> unusablePlugins = {};  // each told once, before the entries
};

// What every run shares once its output folder is known: the pipeline and the progress
// window for `total` files, `work` handing the entries in, and exactly one closing box
// after the window is gone. `listed` (when given) is the window the run opened to count
// its files, which goes on as the run's. The plug-ins that cannot be loaded are noticed
// first (shown, or with OnError=Continue listed). False: exit code 1.
bool ConvertEntries(const RunSetup& setup, int total, RunState& run,
                    const std::function<void(EntryPipeline&)>& work, ProgressWindow* listed = nullptr);

// The end of a run stopped by the user before any entry started: no earlier report is
// left to read as this run's, and the closing box says nothing was written. Exit code 1.
bool EndStoppedBeforeEntries(const RunSetup& setup);
