#include "run/picture_plan.h"

#include <windows.h>

#include <map>
#include <set>

#include "common/path_text.h"
#include "run/full_paths.h"
#include "run/path_identity.h"
#include "run/path_key.h"

namespace {

std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The folder's own name: its last part; empty for a drive root.
std::wstring FolderName(const std::wstring& folder) {
  std::wstring trimmed = WithoutTrailingBackslash(folder);
  if (IsRootFolder(folder) || trimmed.empty() || trimmed.back() == L'\\' || trimmed.back() == L':') return std::wstring();
  return trimmed.substr(FileNameStart(trimmed));
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool Taken(const std::vector<std::wstring>& names, const std::wstring& name) {
  for (const std::wstring& taken : names) {
    if (SameName(taken, name)) return true;
  }
  return false;
}

// True when `path` is at or below one of `folders`.
bool InsideAny(const std::wstring& path, const std::vector<std::wstring>& folders, const FileIdentity& identity) {
  for (const std::wstring& folder : folders) {
    if (IsAtOrBelow(path, folder, identity)) return true;
  }
  return false;
}

}  // namespace

PictureListing ListingFor(const std::vector<std::wstring>& paths, const std::vector<bool>& isFolder,
                          const std::wstring& outputFolder, const std::wstring& targetName, const OutputFacts& facts) {
  PictureListing listing;
  listing.listedWithAnother.assign(paths.size(), false);
  std::vector<size_t> dropped;
  for (size_t i = 0; i < paths.size() && i < isFolder.size(); ++i) {
    if (isFolder[i]) dropped.push_back(i);
  }
  // A folder inside another is listed with it; one given twice, the first time.
  std::vector<std::wstring> kept;
  for (size_t i : dropped) {
    for (size_t j : dropped) {
      if (j == i || !IsAtOrBelow(paths[i], paths[j], facts)) continue;
      if (j < i || !SameFile(paths[i], paths[j], facts)) listing.listedWithAnother[i] = true;
    }
    if (!listing.listedWithAnother[i]) kept.push_back(paths[i]);
  }

  bool outputSkipped = false;
  std::vector<std::wstring> names;
  for (const std::wstring& folder : kept) {
    bool root = IsRootFolder(folder);
    std::wstring base = FolderName(folder);
    if (root && IsAtOrBelow(outputFolder, folder, facts)) base = facts.VolumeName(folder);
    if (!base.empty()) {
      std::wstring name = base;
      if (root || InsideAny(outputFolder + base, kept, facts) || Taken(names, base)) {
        name = base + L" (" + targetName + L")";
        for (int number = 2; Taken(names, name); ++number) {
          name = base + L" (" + std::to_wstring(number) + L") (" + targetName + L")";
        }
      }
      names.push_back(name);
      if (name != FolderName(folder)) listing.outputNames.push_back({folder, name});
      // Its outputs land in a dropped folder's tree: what the run writes there is never an input.
      if (InsideAny(outputFolder + name, kept, facts)) listing.skippedFolders.push_back(outputFolder + name + L"\\");
    }
    if (!outputSkipped && IsAtOrBelow(outputFolder, folder, facts) && !IsAtOrBelow(folder, outputFolder, facts)) {
      listing.skippedFolders.insert(listing.skippedFolders.begin(), outputFolder);
      outputSkipped = true;
    }
  }
  return listing;
}

std::wstring DroppedFolderOutputName(const std::wstring& folder, const std::wstring& outputFolder,
                                     const std::wstring& targetName, const OutputFacts& facts) {
  PictureListing listing = ListingFor({folder}, {true}, outputFolder, targetName, facts);
  return listing.outputNames.empty() ? FolderName(folder) : listing.outputNames.front().second;
}

std::vector<OutputName> DecideOutputNames(const std::vector<ExpandedEntry>& entries, const std::wstring& outputFolder,
                                          const std::wstring& extension, const OutputFacts& facts, ExistsRule exists,
                                          const ListingWatch* watch) {
  auto standsForNoOutput = [](const ExpandedEntry& entry) { return entry.noMatch || entry.unreadable || entry.undeclared; };
  std::set<std::string> inputs;
  for (const ExpandedEntry& entry : entries) {
    if (entry.noMatch || entry.unreadable) continue;
    std::string key = entry.key.empty() ? facts.Key(entry.input) : entry.key;
    if (!key.empty()) inputs.insert(key);
  }
  std::set<std::string> claimed;
  // A folder's key once per folder: a dropped folder's files share a few folders.
  std::map<std::wstring, std::string> folderKeys;
  auto folderKey = [&](const std::wstring& folder) -> const std::string& {
    auto found = folderKeys.find(folder);
    if (found == folderKeys.end()) found = folderKeys.emplace(folder, facts.Key(folder)).first;
    return found->second;
  };
  std::vector<OutputName> names;
  for (const ExpandedEntry& entry : entries) {
    if (watch && watch->Stopped()) break;
    OutputName output;
    if (standsForNoOutput(entry)) {
      names.push_back(output);
      continue;
    }
    std::wstring wanted = OutputPathOf(outputFolder, entry.outputSubfolder, entry.input, extension);
    const std::string& inputFolder = folderKey(FolderPart(entry.input));
    bool besideInput = !inputFolder.empty() && folderKey(FolderPart(wanted)) == inputFolder;
    output.path = wanted;
    for (int number = 2;; ++number) {
      std::string key = facts.Key(output.path);
      if (key.empty()) break;  // too long to be named at all: the entry fails on its length
      bool found = facts.Exists(output.path);
      bool taken = inputs.count(key) || claimed.count(key) || (found && (besideInput || exists == ExistsRule::Rename));
      if (!taken) {
        claimed.insert(key);
        if (found) output.found = key;
        output.skipped = found && exists == ExistsRule::Skip;
        break;
      }
      output.path = NumberedPath(wanted, number);
      output.renamed = true;
    }
    names.push_back(output);
  }
  return names;
}

std::string DiskOutputFacts::Key(const std::wstring& path) const { return PathKey(path); }

bool DiskOutputFacts::Exists(const std::wstring& path) const {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring DiskOutputFacts::VolumeName(const std::wstring& root) const {
  std::wstring folder = StripTrailingSeparators(root) + L"\\";
  wchar_t label[MAX_PATH + 1] = L"";
  if (GetVolumeInformationW(folder.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0) && label[0]) {
    return label;
  }
  // "E:\" and "\\?\E:\": the drive letter.
  size_t colon = folder.find(L':');
  return colon != std::wstring::npos && colon > 0 ? folder.substr(colon - 1, 1) : std::wstring();
}
