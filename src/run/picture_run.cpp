#include "run/picture_run.h"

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
  for (const std::wstring& path : plan.paths) {
    paths.push_back(FullPathOf(path));
    isFolder.push_back(!IsPattern(paths.back()) && DiskFolderLister().IsFolder(paths.back()));
  }
  // The plug-ins' filters say which files are pictures: a folder's, and which given files
  // take an output name at all.
  const PictureFilters& declared = filters.Get();
  filters.ShowCrashes();
  if (filters.HostFailed()) {
    ShowMessage(Message::HostCannotStart, setup.hostPath);
    return false;
  }
  setup.crashedPlugins = filters.Crashed();
  setup.unusablePlugins = filters.Unusable();

  const Target* target = FindTarget(TargetName(plan.format));
  int quality = plan.quality > 0 ? plan.quality : kDefaultQuality;
  MetadataChoices choices = WithOptions(MetadataChoices(), plan.metadata);
  if (!ChooseOutputFolder(plan.outFolder, HoldingFolder(paths.front()), &folders.output)) return false;

  // Every input is listed and every output named before anything is written: what the
  // run writes is never one of its inputs, and no output replaces what it was given.
  std::vector<std::wstring> leftOut;
  DiskOutputFacts facts;
  PictureListing listing = ListingFor(paths, isFolder, folders.output, WideFromUtf8(target->convertTo), facts);
  listing.leftOut = &leftOut;
  std::vector<ExpandedEntry> found = ExpandPicturePaths(paths, declared, DiskFolderLister(), listing);
  std::vector<OutputName> outputs = DecideOutputNames(found, folders.output, target->extension, facts, plan.exists);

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
  });
}
