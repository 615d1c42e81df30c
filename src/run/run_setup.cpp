#include "run/run_setup.h"

#include <windows.h>

#include "common/path_text.h"
#include "common/trace.h"
#include "plugin/plugin_folder.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_usability.h"
#include "run/full_paths.h"
#include "ui/folder_chooser.h"
#include "ui/messages.h"

namespace {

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

}  // namespace

bool FindPluginFolder(std::wstring* folder) {
  trace::Span span("find plug-ins");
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

bool FindHost(std::wstring* hostPath) {
  std::wstring missing;
  if (LocateHost(hostPath, &missing)) return true;
  ShowMessage(Message::HostCannotStart, missing);
  return false;
}

std::vector<UnusablePlugin> FindUnusablePlugins(const std::wstring& searchFolder) {
  std::vector<UnusablePlugin> unusable;
  std::vector<std::wstring> plugins;
  ListPluginFiles(searchFolder.c_str(), &plugins);
  for (const std::wstring& path : plugins) {
    PluginKind kind = PluginKindOf(path);
    PluginCheck check = CheckPluginFile(path, kind, ProgramFolder());
    if (check.fault == PluginFault::None) continue;
    std::wstring carried = FiltersCarriedBy(path);
    std::vector<std::wstring> texts;
    if (!carried.empty()) texts.push_back(carried);
    unusable.push_back(
        {path, PluginUnusableText(path.substr(FileNameStart(path)), kind, check), carried, PictureFilters(texts)});
  }
  return unusable;
}

const std::vector<UnusablePlugin>& FilterSource::Unusable() {
  if (checked_) return unusable_;
  checked_ = true;
  std::wstring folder, named;
  if (LocatePluginFolder(&folder, &named) != PluginFolderState::Usable || named.empty()) return unusable_;
  wchar_t searched[MAX_PATH];
  if (PluginSearchFolder(folder.c_str(), searched, MAX_PATH - kPluginPatternLength)) {
    unusable_ = FindUnusablePlugins(searched);
  }
  return unusable_;
}

const PictureFilters& FilterSource::Get() {
  if (asked_) return filters_;
  asked_ = true;
  trace::Span listing("list plug-in filters");
  std::wstring folder, named, hostPath;
  if (LocatePluginFolder(&folder, &named) != PluginFolderState::Usable || !LocateHost(&hostPath)) return filters_;
  PluginHost host(hostPath, folder, PluginHangMilliseconds());
  std::vector<std::wstring> texts;
  DecodeFailure reason = DecodeFailure::None;
  if (!host.ListFilters(&texts, &reason, &crashed_)) hostFailed_ = reason == DecodeFailure::HostCannotStart;
  // The filters a plug-in that cannot be loaded carries count as declared: its pictures
  // are the run's, each failing with the plug-in's reason.
  for (const UnusablePlugin& plugin : Unusable()) {
    if (!plugin.filters.empty()) texts.push_back(plugin.filters);
  }
  filters_ = PictureFilters(texts);
  return filters_;
}

void FilterSource::ShowCrashes() {
  for (; shown_ < crashed_.size(); ++shown_) ShowMessage(Message::PluginCrashed, crashed_[shown_]);
}

bool CommandFacts::IsFolder(const std::wstring& path) const { return DiskFolderLister().IsFolder(path); }

bool CommandFacts::IsDeclaredPicture(const std::wstring& path) const {
  return DiskPathFacts(filters_->Get()).IsDeclaredPicture(path);
}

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
