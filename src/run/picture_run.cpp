#include "run/picture_run.h"

#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/text_codec.h"
#include "run/entry_pipeline.h"
#include "run/file_patterns.h"
#include "run/picture_plan.h"
#include "run/planned_entry.h"
#include "run/run_entries.h"
#include "run/run_resources.h"
#include "run/target_table.h"
#include "ui/messages.h"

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

}  // namespace

bool RunPictures(const CommandPlan& plan, FilterSource& filters) {
  RunFolders folders;
  RunSetup setup = {&folders, std::wstring(), plan.threads > 0 ? plan.threads : DefaultThreads(), L"pelmora",
                    std::vector<std::wstring>()};
  setup.pictureRun = true;
  if (!FindPluginFolder(&folders.plugins) || !FindHost(&setup.hostPath)) return false;

  std::vector<std::wstring> paths;
  std::vector<bool> isFolder;
  bool folderGiven = false;
  for (const std::wstring& path : plan.paths) {
    paths.push_back(FullPathOf(path));
    isFolder.push_back(!IsPattern(paths.back()) && DiskFolderLister().IsFolder(paths.back()));
    folderGiven = folderGiven || isFolder.back();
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

  const Target* target = FindTarget(TargetName(plan.format));
  int quality = plan.quality > 0 ? plan.quality : kDefaultQuality;
  MetadataChoices choices = WithOptions(MetadataChoices(), plan.metadata);
  if (!ChooseOutputFolder(plan.outFolder, HoldingFolder(paths.front()), &folders.output)) return false;

  // Every input is listed and every output named before anything is written: what the
  // run writes is never one of its inputs, and no output replaces what it was given.
  std::vector<std::wstring> leftOut;
  PictureListing listing = ListingFor(paths, isFolder, folders.output, WideFromUtf8(target->convertTo));
  listing.leftOut = &leftOut;
  std::vector<ExpandedEntry> found = ExpandPicturePaths(paths, *declared, DiskFolderLister(), listing);
  std::vector<OutputName> outputs = DecideOutputNames(found, folders.output, target->extension, DiskOutputFacts());

  RunState run;
  run.onError = OnErrorMode::Continue;
  return ConvertEntries(setup, static_cast<int>(found.size()), run, [&](EntryPipeline& entries) {
    entries.BeginSection(0);
    for (size_t i = 0; i < found.size(); ++i) {
      PlannedEntry planned =
          FoundEntry(found[i], static_cast<int>(i + 1), found[i].input, folders.output, *target, outputs[i].path);
      if (outputs[i].renamed && !planned.refused) {
        planned.notice = RenamedNoticeText(found[i].input, outputs[i].path.substr(FileNameStart(outputs[i].path)));
      }
      if (!entries.Convert(planned, *target, quality, choices)) break;
    }
    entries.Finish();
    TakeFailures(entries, run);
    for (const std::wstring& file : leftOut) {
      std::wstring text;
      FormatMessageText(Message::LeftOut, file, 0, &text);
      run.failures.Record(0, 0, file, text, 0, file, true);
    }
    run.leftOut = static_cast<int>(leftOut.size());
  });
}
