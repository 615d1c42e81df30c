#include "run/picture_run.h"

#include <windows.h>

#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/text_codec.h"
#include "run/entry_pipeline.h"
#include "run/file_patterns.h"
#include "run/full_paths.h"
#include "run/picture_plan.h"
#include "run/planned_entry.h"
#include "run/run_entries.h"
#include "run/run_resources.h"
#include "run/target_table.h"
#include "ui/messages.h"
#include "ui/progress_window.h"

namespace {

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

// The progress window counts the files of the listing, and its "中止" ends it.
class WindowListingWatch : public ListingWatch {
 public:
  explicit WindowListingWatch(ProgressWindow* window) : window_(window) {}
  void Counted(size_t files) override { window_->Counting(static_cast<int>(files)); }
  bool Stopped() const override { return window_->CancelRequested(); }

 private:
  ProgressWindow* window_;
};

// Asks the plug-ins for their filters on a thread of its own, so that the host's start
// and the plug-ins' loading overlap the output folder dialog; Wait (or the end of the
// scope) waits for the answer. Without a thread, Get asks on the caller's.
class FiltersAhead {
 public:
  explicit FiltersAhead(FilterSource* filters) : thread_(CreateThread(nullptr, 0, &Ask, filters, 0, nullptr)) {}
  ~FiltersAhead() { Wait(); }
  FiltersAhead(const FiltersAhead&) = delete;
  FiltersAhead& operator=(const FiltersAhead&) = delete;

  void Wait() {
    if (!thread_) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  static DWORD WINAPI Ask(void* filters) {
    static_cast<FilterSource*>(filters)->Get();
    return 0;
  }

  HANDLE thread_;
};

}  // namespace

bool RunPictures(const CommandPlan& plan, FilterSource& filters) {
  RunFolders folders;
  RunSetup setup = {&folders, std::wstring(), plan.threads > 0 ? plan.threads : DefaultThreads(), L"pelmora",
                    std::vector<std::wstring>()};
  setup.pictureRun = true;
  if (!FindPluginFolder(&folders.plugins) || !FindHost(&setup.hostPath)) return false;

  std::vector<std::wstring> paths;
  std::vector<bool> isFolder;
  for (const std::wstring& path : plan.paths) {
    paths.push_back(FullPathOf(path));
    isFolder.push_back(!IsPattern(paths.back()) && DiskFolderLister().IsFolder(paths.back()));
  }
  const Target* target = FindTarget(TargetName(plan.format));
  int quality = plan.quality > 0 ? plan.quality : kDefaultQuality;
  MetadataChoices choices = WithOptions(MetadataChoices(), plan.metadata);
  // The plug-ins' filters say which files are pictures: a folder's, and which given files
  // take an output name at all. Unless the command line's meaning needed them already,
  // they are asked while the dialog is open, and their notices come after it.
  FiltersAhead ahead(&filters);
  if (!ChooseOutputFolder(plan.outFolder, HoldingFolder(paths.front()), &folders.output)) return false;
  ahead.Wait();
  const PictureFilters& declared = filters.Get();
  filters.ShowCrashes();
  if (filters.HostFailed()) {
    ShowMessage(Message::HostCannotStart, setup.hostPath);
    return false;
  }
  setup.crashedPlugins = filters.Crashed();
  setup.unusablePlugins = filters.Unusable();

  // Every input is listed and every output named before anything is written: what the
  // run writes is never one of its inputs, and no output replaces what it was given. A
  // large folder takes seconds to list: the progress window comes as it would for work,
  // counting the files, and its "中止" ends the run before any entry starts.
  ProgressWindow progress;
  bool windowOpen = progress.Open(0);
  WindowListingWatch watch(&progress);
  if (windowOpen) progress.Counting(0);
  std::vector<std::wstring> leftOut;
  DiskOutputFacts facts;
  PictureListing listing = ListingFor(paths, isFolder, folders.output, WideFromUtf8(target->convertTo), facts);
  listing.leftOut = &leftOut;
  listing.watch = windowOpen ? &watch : nullptr;
  std::vector<ExpandedEntry> found = ExpandPicturePaths(paths, declared, DiskFolderLister(), listing);
  std::vector<OutputName> outputs =
      DecideOutputNames(found, folders.output, target->extension, facts, plan.exists, listing.watch);
  if (progress.CancelRequested()) {
    progress.Close();
    return EndStoppedBeforeEntries(setup);
  }

  RunState run;
  run.onError = OnErrorMode::Continue;
  std::vector<std::pair<std::wstring, std::wstring>> skipped;  // output path, input
  return ConvertEntries(setup, static_cast<int>(found.size()), run, [&](EntryPipeline& entries) {
    entries.BeginSection(0);
    for (size_t i = 0; i < found.size(); ++i) {
      if (outputs[i].skipped) {
        skipped.push_back({outputs[i].path, found[i].input});
        entries.Skip(1);
        continue;
      }
      PlannedEntry planned =
          FoundEntry(found[i], static_cast<int>(i + 1), found[i].input, folders.output, *target, outputs[i].path);
      planned.keepOthers = true;
      planned.replaces = outputs[i].found;
      if (outputs[i].renamed && !planned.refused) {
        planned.notice = RenamedNoticeText(found[i].input, outputs[i].path.substr(FileNameStart(outputs[i].path)));
      }
      if (!entries.Convert(planned, *target, quality, choices)) break;
    }
    entries.Finish();
    TakeFailures(entries, run);
    // The box counts these last records; the report lists them.
    auto listOnly = [&run](Message message, const std::wstring& subject, const std::wstring& entryText) {
      std::wstring text;
      FormatMessageText(message, subject, 0, &text);
      run.failures.Record(0, 0, entryText, text, 0, subject, true);
    };
    for (const auto& replaced : entries.Replaced()) listOnly(Message::Replaced, replaced.first, replaced.second);
    for (const auto& kept : skipped) listOnly(Message::KeptExisting, kept.first, kept.second);
    for (const std::wstring& file : leftOut) listOnly(Message::LeftOut, file, file);
    run.replaced = static_cast<int>(entries.Replaced().size());
    run.skippedExisting = static_cast<int>(skipped.size());
    run.leftOut = static_cast<int>(leftOut.size());
  }, windowOpen ? &progress : nullptr);
}
