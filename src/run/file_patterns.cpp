#include "run/file_patterns.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "common/holders.h"
#include "run/full_paths.h"
#include "run/path_identity.h"
#include "run/path_key.h"

namespace {

bool SameUnit(wchar_t a, wchar_t b) {
  return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// The number of units of the character at `at`: 2 for a surrogate pair, else 1.
size_t CharacterLength(const std::wstring& text, size_t at) {
  if (at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00 &&
      text[at + 1] <= 0xDFFF) {
    return 2;
  }
  return 1;
}

bool Usable(const FolderItem& item) { return !item.hiddenOrSystem; }
bool Descend(const FolderItem& item) { return item.folder && !item.hiddenOrSystem && !item.reparsePoint; }

// The items of `folder` in name order. False when it cannot be listed (no items then).
bool ListSorted(const FolderLister& lister, const std::wstring& folder, std::vector<FolderItem>* items) {
  if (!lister.List(folder, items)) {
    items->clear();
    return false;
  }
  std::sort(items->begin(), items->end(),
            [](const FolderItem& a, const FolderItem& b) { return CompareNames(a.name, b.name) < 0; });
  return true;
}

std::vector<FolderItem> SortedItems(const FolderLister& lister, const std::wstring& folder) {
  std::vector<FolderItem> items;
  ListSorted(lister, folder, &items);
  return items;
}

// A listing without some folders, each known by its identity however it is spelt: they
// and all below them are never seen.
class SkippingLister : public FolderLister {
 public:
  SkippingLister(const FolderLister& lister, const std::vector<std::wstring>& skipped) : lister_(lister) {
    for (const std::wstring& folder : skipped) {
      std::string key = lister.Key(folder);
      if (!key.empty()) skipped_.insert(key);
    }
  }
  std::string Key(const std::wstring& path) const override { return lister_.Key(path); }
  bool IsFolder(const std::wstring& path) const override { return lister_.IsFolder(path); }
  bool List(const std::wstring& folder, std::vector<FolderItem>* items) const override {
    if (!lister_.List(folder, items)) return false;
    if (skipped_.empty()) return true;
    items->erase(std::remove_if(items->begin(), items->end(),
                                [&](const FolderItem& item) {
                                  return item.folder && skipped_.count(lister_.Key(JoinPath(folder, item.name)));
                                }),
                 items->end());
    return true;
  }

 private:
  const FolderLister& lister_;
  std::set<std::string> skipped_;
};

const wchar_t* const kReportName = L"pelmora-errors.txt";

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// `name` without the " (N)" it ends in (N a number from 2 on), or empty when it has none.
std::wstring WithoutNumber(const std::wstring& name) {
  if (name.size() < 4 || name.back() != L')') return std::wstring();
  size_t open = name.rfind(L" (");
  if (open == std::wstring::npos || open + 3 > name.size() - 1) return std::wstring();
  std::wstring digits = name.substr(open + 2, name.size() - open - 3);
  if (digits.empty() || digits[0] == L'0' || digits.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return std::wstring();
  }
  return name.substr(0, open);
}

// True when the folder `name` is one a picture run makes beside a folder of `items`:
// "X (PNG)", "X (BMP)", "X (JPEG)" or "X (2) (PNG)" and later numbers, beside a folder X.
bool IsOwnOutputFolder(const std::wstring& name, const std::vector<FolderItem>& items) {
  static const wchar_t* const kTargets[] = {L" (PNG)", L" (BMP)", L" (JPEG)"};
  for (const wchar_t* target : kTargets) {
    std::wstring ending = target;
    if (name.size() <= ending.size() || !SameName(name.substr(name.size() - ending.size()), ending)) continue;
    std::wstring base = name.substr(0, name.size() - ending.size());
    std::wstring unnumbered = WithoutNumber(base);
    for (const FolderItem& item : items) {
      if (item.folder && (SameName(item.name, base) || (!unnumbered.empty() && SameName(item.name, unnumbered)))) {
        return true;
      }
    }
  }
  return false;
}

// The files a listing has met, told to its watch (when it has one) as they come.
class Tally {
 public:
  explicit Tally(ListingWatch* watch) : watch_(watch) {}
  void Met() {
    ++files_;
    if (watch_) watch_->Counted(files_);
  }
  bool Stopped() const { return watch_ && watch_->Stopped(); }

 private:
  ListingWatch* watch_;
  size_t files_ = 0;
};

// Walks a pattern's folder steps below its base: literal folder names and "**".
class PatternWalk {
 public:
  PatternWalk(const FolderLister& lister, std::vector<std::wstring> steps, std::wstring namePattern, Tally* tally)
      : lister_(lister), steps_(std::move(steps)), namePattern_(std::move(namePattern)), tally_(tally) {}

  void Walk(const std::wstring& folder, const std::wstring& relative, size_t step) {
    if (tally_->Stopped()) return;
    if (step == steps_.size()) {
      MatchFiles(SortedItems(lister_, folder), folder, relative);
      return;
    }
    if (steps_[step] != L"**") {
      Walk(JoinPath(folder, steps_[step]), relative + steps_[step] + L"\\", step + 1);
      return;
    }
    // "**": this folder, then each subfolder at any depth, a folder's files first.
    std::vector<FolderItem> items = SortedItems(lister_, folder);
    if (step + 1 == steps_.size()) {
      MatchFiles(items, folder, relative);
    } else {
      Walk(folder, relative, step + 1);
    }
    for (const FolderItem& item : items) {
      if (Descend(item)) Walk(JoinPath(folder, item.name), relative + item.name + L"\\", step);
    }
  }

  std::vector<ExpandedEntry> entries;

 private:
  void MatchFiles(const std::vector<FolderItem>& items, const std::wstring& folder, const std::wstring& relative) {
    for (const FolderItem& item : items) {
      if (tally_->Stopped()) return;
      if (item.folder || !Usable(item) || !MatchesPattern(item.name, namePattern_)) continue;
      std::wstring input = JoinPath(folder, item.name);
      // Two "**" parts can reach one file along two ways; it is listed once.
      if (!seen_.insert(input).second) continue;
      entries.push_back({input, relative, false});
      tally_->Met();
    }
  }

  const FolderLister& lister_;
  std::vector<std::wstring> steps_;
  std::wstring namePattern_;
  Tally* tally_;
  std::set<std::wstring> seen_;
};

std::vector<ExpandedEntry> ExpandPatternCounted(const std::wstring& pattern, const FolderLister& lister,
                                                Tally* tally) {
  std::vector<std::wstring> parts = SplitPath(pattern);
  std::wstring namePattern = parts.back();
  parts.pop_back();
  auto firstAny = std::find(parts.begin(), parts.end(), L"**");

  std::wstring base;
  for (auto part = parts.begin(); part != firstAny; ++part) {
    base += *part;
    base += L'\\';
  }
  if (base.empty()) base = L".\\";  // a bare name pattern: the current folder
  PatternWalk walk(lister, std::vector<std::wstring>(firstAny, parts.end()), namePattern, tally);
  walk.Walk(base, std::wstring(), 0);
  if (walk.entries.empty()) return {{pattern, std::wstring(), true}};
  return walk.entries;
}

void ExpandFolder(const std::wstring& folder, const std::wstring& relative, const PictureFilters& filters,
                  const FolderLister& lister, std::vector<ExpandedEntry>* entries,
                  std::vector<std::wstring>* leftOut, Tally* tally) {
  if (tally->Stopped()) return;
  std::vector<FolderItem> items;
  if (!ListSorted(lister, folder, &items)) {
    ExpandedEntry unreadable;
    unreadable.input = folder;
    unreadable.unreadable = true;
    entries->push_back(unreadable);
    return;
  }
  for (const FolderItem& item : items) {
    // A report of an earlier run is no picture and no file the user left out.
    if (item.folder || !Usable(item) || SameName(item.name, kReportName)) continue;
    if (tally->Stopped()) return;
    if (filters.Declares(item.name)) {
      entries->push_back({JoinPath(folder, item.name), relative, false});
    } else if (leftOut) {
      leftOut->push_back(JoinPath(folder, item.name));
    }
    tally->Met();
  }
  for (const FolderItem& item : items) {
    if (Descend(item) && !IsOwnOutputFolder(item.name, items)) {
      ExpandFolder(JoinPath(folder, item.name), relative + item.name + L"\\", filters, lister, entries, leftOut,
                   tally);
    }
  }
}

}  // namespace

int CompareNames(const std::wstring& a, const std::wstring& b) {
  int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE);
  if (order == CSTR_LESS_THAN) return -1;
  if (order == CSTR_GREATER_THAN) return 1;
  return a.compare(b);
}

bool HasWildcard(const std::wstring& text) { return text.find_first_of(L"*?") != std::wstring::npos; }

bool MatchesPattern(const std::wstring& name, const std::wstring& pattern) {
  const size_t none = std::wstring::npos;
  size_t n = 0;
  size_t p = 0;
  size_t starPattern = none;  // just after the last "*" seen
  size_t starName = 0;        // where the name stood when that "*" was taken
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starPattern = ++p;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == L'?') {
      n += CharacterLength(name, n);
      ++p;
    } else if (p < pattern.size() && SameUnit(pattern[p], name[n])) {
      ++n;
      ++p;
    } else if (starPattern != none) {
      // Let the last "*" take one more character and try again from there.
      starName += CharacterLength(name, starName);
      n = starName;
      p = starPattern;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

PictureFilters::PictureFilters(const std::vector<std::wstring>& filterTexts) {
  for (const std::wstring& text : filterTexts) {
    size_t start = 0;
    for (;;) {
      size_t end = std::min(text.find(L';', start), text.size());
      std::wstring pattern = text.substr(start, end - start);
      size_t first = pattern.find_first_not_of(L" \t");
      if (first != std::wstring::npos) {
        patterns_.push_back(pattern.substr(first, pattern.find_last_not_of(L" \t") - first + 1));
      }
      if (end == text.size()) break;
      start = end + 1;
    }
  }
}

bool PictureFilters::Declares(const std::wstring& name) const {
  for (const std::wstring& pattern : patterns_) {
    if (MatchesPattern(name, pattern)) return true;
  }
  return false;
}

bool IsPattern(const std::wstring& path) {
  std::vector<std::wstring> parts = SplitPath(path);
  if (HasWildcard(parts.back())) return true;
  return std::find(parts.begin(), parts.end() - 1, L"**") != parts.end() - 1;
}

std::vector<ExpandedEntry> ExpandPattern(const std::wstring& pattern, const FolderLister& lister) {
  Tally unwatched(nullptr);
  return ExpandPatternCounted(pattern, lister, &unwatched);
}

std::vector<ExpandedEntry> ExpandPicturePaths(const std::vector<std::wstring>& paths,
                                              const PictureFilters& filters, const FolderLister& disk,
                                              const PictureListing& listing) {
  SkippingLister lister(disk, listing.skippedFolders);
  Tally tally(listing.watch);
  std::vector<ExpandedEntry> entries;
  for (size_t i = 0; i < paths.size() && !tally.Stopped(); ++i) {
    const std::wstring& path = paths[i];
    if (IsPattern(path)) {
      std::vector<ExpandedEntry> matched = ExpandPatternCounted(path, lister, &tally);
      for (ExpandedEntry& entry : matched) entry.undeclared = !entry.noMatch && !filters.Declares(NamePart(entry.input));
      entries.insert(entries.end(), matched.begin(), matched.end());
    } else if (lister.IsFolder(path)) {
      // Inside another dropped folder: its files come with that one's.
      if (i < listing.listedWithAnother.size() && listing.listedWithAnother[i]) continue;
      bool root = IsRootFolder(path);
      std::wstring folder = root ? StripTrailingSeparators(path) + L"\\" : StripTrailingSeparators(path);
      // A drive root has no name of its own: unless named here, its files go to the
      // output folder.
      std::wstring name = root ? std::wstring() : NamePart(folder);
      for (const auto& renamed : listing.outputNames) {
        if (renamed.first == path) name = renamed.second;
      }
      size_t before = entries.size();
      ExpandFolder(folder, name.empty() ? std::wstring() : name + L"\\", filters, lister, &entries, listing.leftOut,
                   &tally);
      if (entries.size() == before) entries.push_back({path, std::wstring(), true});
    } else {
      ExpandedEntry file{path, std::wstring(), false};
      file.undeclared = !filters.Declares(NamePart(path));
      entries.push_back(file);
      tally.Met();
    }
  }
  // One file reached twice (given twice, in two spellings, or given and inside a dropped
  // folder) is converted once, where it was first met.
  std::set<std::string> seen;
  std::vector<ExpandedEntry> once;
  for (ExpandedEntry& entry : entries) {
    // Each key opens the file: on a large folder this takes longer than its listing.
    if (tally.Stopped()) break;
    if (!entry.noMatch && !entry.unreadable) {
      entry.key = lister.Key(entry.input);
      if (!entry.key.empty() && !seen.insert(entry.key).second) continue;
    }
    once.push_back(std::move(entry));
  }
  return once;
}

std::string DiskFolderLister::Key(const std::wstring& path) const { return PathKey(path); }

bool DiskFolderLister::IsFolder(const std::wstring& path) const {
  DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DiskFolderLister::List(const std::wstring& folder, std::vector<FolderItem>* items) const {
  items->clear();
  WIN32_FIND_DATAW found;
  // The extended form takes backslashes only, and no "." or ".." parts: full paths here
  // come from GetFullPathNameW, which makes them so.
  UniqueFind search(FindFirstFileExW(JoinPath(ExtendedLengthPath(folder), L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!search.Valid()) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty drive root
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderItem item;
    item.name = name;
    item.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.hiddenOrSystem = (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    item.reparsePoint = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    items->push_back(item);
  } while (FindNextFileW(search.Get(), &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    items->clear();
    return false;
  }
  return true;
}

bool DiskPathFacts::IsFolder(const std::wstring& path) const { return DiskFolderLister().IsFolder(path); }

bool DiskPathFacts::IsDeclaredPicture(const std::wstring& path) const {
  return filters_.Declares(NamePart(path));
}

std::vector<ExpandedEntry> ListPicturePaths(const std::vector<std::wstring>& paths,
                                            const PictureFilters& filters) {
  std::vector<std::wstring> fullPaths;
  for (const std::wstring& path : paths) fullPaths.push_back(FullPathOf(path));
  return ExpandPicturePaths(fullPaths, filters, DiskFolderLister());
}
