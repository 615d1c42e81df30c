// A made file system for the picture plan's rules: folders and files, each with its own
// identity, and other spellings (an 8.3 name, a "\\?\" form, a mapped drive, trailing dots)
// that lead to the same ones. Names are told apart without case.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "run/full_paths.h"
#include "run/picture_plan.h"

class MadeDisk : public FolderLister, public OutputFacts {
 public:
  void AddFolder(const std::wstring& path) { Add(path, true); }
  void AddFile(const std::wstring& path) { Add(path, false); }
  // `other` and every path below it lead to `real` and what is below it.
  void AddSpelling(const std::wstring& other, const std::wstring& real) {
    spellings_.push_back({Folded(StripTrailingSeparators(other)), StripTrailingSeparators(real)});
  }
  void SetVolumeName(const std::wstring& root, const std::wstring& name) { volumes_[Folded(Resolve(root))] = name; }

  std::string Key(const std::wstring& path) const override {
    std::wstring real = Folded(Resolve(path));
    auto found = items_.find(real);
    return found != items_.end() ? "#" + std::to_string(found->second.id) : Utf8FromWide(real);
  }
  bool Exists(const std::wstring& path) const override { return items_.count(Folded(Resolve(path))) != 0; }
  std::wstring VolumeName(const std::wstring& root) const override {
    auto found = volumes_.find(Folded(Resolve(root)));
    return found != volumes_.end() ? found->second : Resolve(root).substr(0, 1);
  }
  bool IsFolder(const std::wstring& path) const override {
    auto found = items_.find(Folded(Resolve(path)));
    return found != items_.end() && found->second.folder;
  }
  bool List(const std::wstring& folder, std::vector<FolderItem>* items) const override {
    items->clear();
    auto found = items_.find(Folded(Resolve(folder)));
    if (found == items_.end() || !found->second.folder) return false;
    items->assign(found->second.children.rbegin(), found->second.children.rend());
    return true;
  }

 private:
  struct Item {
    int id = 0;
    bool folder = false;
    std::vector<FolderItem> children;
  };

  static std::wstring Folded(std::wstring path) {
    if (!path.empty()) CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
    return path;
  }

  // The path as it was added: without trailing separators, other spellings replaced.
  std::wstring Resolve(const std::wstring& path) const {
    std::wstring plain = StripTrailingSeparators(path);
    for (const auto& spelling : spellings_) {
      const std::wstring& other = spelling.first;
      std::wstring folded = Folded(plain);
      if (folded.compare(0, other.size(), other) == 0 &&
          (folded.size() == other.size() || IsPathSeparator(folded[other.size()]))) {
        plain = spelling.second + plain.substr(other.size());
      }
    }
    return plain;
  }

  void Add(const std::wstring& path, bool folder) {
    std::wstring plain = StripTrailingSeparators(path);
    size_t cut = plain.rfind(L'\\');
    if (cut != std::wstring::npos) {
      std::wstring parent = plain.substr(0, cut);
      if (!items_.count(Folded(parent))) Add(parent, true);
      FolderItem child;
      child.name = plain.substr(cut + 1);
      child.folder = folder;
      items_[Folded(parent)].children.push_back(child);
    }
    Item& item = items_[Folded(plain)];
    item.id = static_cast<int>(items_.size());
    item.folder = folder;
  }

  std::map<std::wstring, Item> items_;
  std::vector<std::pair<std::wstring, std::wstring>> spellings_;
  std::map<std::wstring, std::wstring> volumes_;
};
