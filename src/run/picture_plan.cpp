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
  if (trimmed.empty() || trimmed.back() == L'\\' || trimmed.back() == L':') return std::wstring();
  return trimmed.substr(FileNameStart(trimmed));
}

// "name (n).ext" for "folder\name.ext".
std::wstring Numbered(const std::wstring& path, int number) {
  size_t nameStart = FileNameStart(path);
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || dot < nameStart) dot = path.size();
  return path.substr(0, dot) + L" (" + std::to_wstring(number) + L")" + path.substr(dot);
}

}  // namespace

std::wstring DroppedFolderOutputName(const std::wstring& folder, const std::wstring& outputFolder,
                                     const std::wstring& targetName) {
  std::wstring name = FolderName(folder);
  if (name.empty()) return name;
  if (IsAtOrBelow(outputFolder + name, folder)) name += L" (" + targetName + L")";
  return name;
}

PictureListing ListingFor(const std::vector<std::wstring>& paths, const std::vector<bool>& isFolder,
                          const std::wstring& outputFolder, const std::wstring& targetName) {
  PictureListing listing;
  for (size_t i = 0; i < paths.size() && i < isFolder.size(); ++i) {
    if (!isFolder[i]) continue;
    const std::wstring& folder = paths[i];
    std::wstring name = DroppedFolderOutputName(folder, outputFolder, targetName);
    if (name != FolderName(folder)) listing.outputNames.push_back({folder, name});
    if (!IsAtOrBelow(outputFolder, folder)) continue;
    // The outputs land in this folder's tree: what the run writes there is never an input.
    if (!IsAtOrBelow(folder, outputFolder)) listing.skippedFolders.push_back(outputFolder);
    if (!name.empty()) listing.skippedFolders.push_back(outputFolder + name + L"\\");
  }
  return listing;
}

std::vector<OutputName> DecideOutputNames(const std::vector<ExpandedEntry>& entries, const std::wstring& outputFolder,
                                          const std::wstring& extension, const OutputFacts& facts) {
  std::set<std::string> inputs;
  for (const ExpandedEntry& entry : entries) {
    if (entry.noMatch || entry.unreadable) continue;
    std::string key = facts.Key(entry.input);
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
    OutputName output;
    if (entry.noMatch || entry.unreadable) {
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
      bool taken = inputs.count(key) || claimed.count(key) || (besideInput && facts.Exists(output.path));
      if (!taken) {
        claimed.insert(key);
        break;
      }
      output.path = Numbered(wanted, number);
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
