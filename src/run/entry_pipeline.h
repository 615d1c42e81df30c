// The entries of a run from their start until they are settled: decoded in plug-in
// hosts, written on the writer threads, committed in entry order.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/picture_budget.h"
#include "plugin/plugin_host.h"
#include "run/decoder_pool.h"
#include "run/metadata_choices.h"
#include "run/planned_entry.h"
#include "run/run_order.h"
#include "run/target_table.h"
#include "run/unusable_plugin.h"
#include "run/run_resources.h"
#include "run/writer_pool.h"

#include "ui/progress_window.h"

// A record of an entry's failure or notice, its text kept as UTF-8.
EntryReport Report(Message message, const std::wstring& text, int section = 0, int entry = 0,
                   const std::wstring& entryText = std::wstring());

// Shows a record's message box.
void Show(const EntryReport& report);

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
  bool Convert(const PlannedEntry& planned, const Target& target, int quality, const MetadataChoices& choices);

  // Plug-ins that crashed or hung before the run's first entry, their notices shown: no
  // host offers them anything.
  void AlreadyCrashed(const std::vector<std::wstring>& plugins) {
    for (const std::wstring& plugin : plugins) {
      crashed_.insert(plugin);
      decoders_.Skip(plugin);
      redoHost_.Skip(plugin);
    }
  }

  // Plug-ins of the folder that cannot be loaded: a picture no other plug-in decodes and
  // one of them declares fails with that one's reason.
  void KnowUnusable(const std::vector<UnusablePlugin>& plugins) { unusable_ = plugins; }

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
  // The files an output replaced (keepOthers entries only), in entry order: the output's
  // path and the entry's input.
  const std::vector<std::pair<std::wstring, std::wstring>>& Replaced() const { return replaced_; }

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
    bool keepOthers = false;  // PlannedEntry's commit rule
    std::string replaces;
    bool back = false;     // decoded (or not) and written (or not): taken back from the threads
    bool checked = false;  // its decode was judged in its turn
  };

  // Enough entries under way to keep every writer busy while picture sizes vary.
  static size_t EntriesUnderWay(int threads) { return static_cast<size_t>(threads) * 2 + 2; }

  // The failure of an entry no plug-in decoded. The message names the path that failed:
  // the plug-in folder as it is searched (a full path) when it leaves no room for its
  // search pattern, the plug-in host when it cannot be started, otherwise the input path
  // (with the reason of a plug-in that cannot be loaded and declares it).
  EntryReport DecodeFailureReport(const WriteJob& job) const;

  void ShowProgress();

  void Pump(bool wait);
  void Drain();
  void Settle(WriteJob* job);
  void CheckDecode(WriteJob* job);
  void NoteCrashes(const WriteJob& job, const std::vector<std::wstring>& plugins);
  void DecodeAgain(WriteJob* job);
  void CancelNow();
  // Moves its temporary file over the output name; an output that took another name than
  // planned gets its notice among `notices`, in place of the plan's.
  bool CommitOutput(WriteJob* job, const Entry& entry, std::vector<EntryReport>* notices);
  void Deliver(const std::vector<EntryReport>& notices);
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
  std::vector<UnusablePlugin> unusable_;
  EntryReport failure_;  // the failure that stopped the run, shown once all is settled
  const volatile LONG* cancel_ = nullptr;
  ProgressWindow* progress_ = nullptr;
  int section_ = 0;
  int skipped_ = 0;
  std::wstring current_;  // the name of the input file shown
  std::set<std::wstring> madeFolders_;  // output subfolders made so far
  bool keepNotices_;     // recorded with the failures rather than shown
  std::vector<EntryReport> notices_;
  std::vector<std::pair<std::wstring, std::wstring>> replaced_;
};
