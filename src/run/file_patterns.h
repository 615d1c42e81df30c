// Paths that stand for many files: a folder (with its subfolders), "*" and "?" in a
// path's last part, "**" as a folder part; and where each file's output goes.
// Names are compared as Windows compares Unicode file names: ordinal, without case
// (CompareStringOrdinal). The listing is behind FolderLister, so that ordering, matching
// and output paths are decided without the file system.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run/command_plan.h"
#include "run/path_identity.h"

// Ordinal comparison without case: < 0, 0 or > 0. Names equal without case are ordered
// by their exact units, so the order never depends on the listing's.
int CompareNames(const std::wstring& a, const std::wstring& b);

// True when `text` holds "*" or "?".
bool HasWildcard(const std::wstring& text);

// True when the whole of `name` matches `pattern`: "*" stands for any run of characters
// (none too), "?" for exactly one (a surrogate pair is one character); everything else
// stands for itself, without case.
bool MatchesPattern(const std::wstring& name, const std::wstring& pattern);

// The file filters of the plug-ins (GetPluginInfo 2, 4, ...: "*.jpg;*.jpeg").
class PictureFilters {
 public:
  PictureFilters() = default;
  // Each text as a plug-in gives it: patterns separated by ";", blanks around them dropped.
  explicit PictureFilters(const std::vector<std::wstring>& filterTexts);
  // True when the file name `name` (no folder) matches one of the patterns.
  bool Declares(const std::wstring& name) const;

 private:
  std::vector<std::wstring> patterns_;
};

// One item of a folder, as the listing reports it.
struct FolderItem {
  std::wstring name;
  bool folder = false;
  bool hiddenOrSystem = false;  // FILE_ATTRIBUTE_HIDDEN or FILE_ATTRIBUTE_SYSTEM
  bool reparsePoint = false;    // a link or junction: never followed (it may loop)
};

// The file system as a listing sees it; its identity (FileIdentity::Key) tells which
// paths are one file or folder.
class FolderLister : public FileIdentity {
 public:
  virtual ~FolderLister() = default;
  // True when `path` names an existing folder.
  virtual bool IsFolder(const std::wstring& path) const = 0;
  // The items of `folder` (without "." and ".."), in any order. False when it cannot be
  // listed; `items` is then empty.
  virtual bool List(const std::wstring& folder, std::vector<FolderItem>* items) const = 0;
};

// One file to convert.
struct ExpandedEntry {
  // The file's full path; for `noMatch`, the folder or pattern that stood for no file.
  std::wstring input;
  // Where its output goes below the run's output folder: empty, or a relative folder
  // path ending in "\" ("旅行\2024\").
  std::wstring outputSubfolder;
  // The folder or pattern matched nothing: the entry's failure ("no matching file").
  bool noMatch = false;
  // A folder that could not be listed, named by `input`: the entry's failure.
  bool unreadable = false;
  // A file given (or matched by a pattern) that no plug-in declares: the entry's failure
  // ("not supported"); it takes no output name.
  bool undeclared = false;
  // The file's identity (FileIdentity::Key) once listed; empty when none was made.
  std::string key = std::string();
};

// Follows a long listing as it goes, so that the user sees it counting and can end it.
class ListingWatch {
 public:
  virtual ~ListingWatch() = default;
  // The files met so far (pictures and files left out alike), each counted once.
  virtual void Counted(size_t files) = 0;
  // True once the listing is no longer wanted: it stops at the next file and returns what
  // it has, which is then of no use.
  virtual bool Stopped() const = 0;
};

// How a picture run lists its paths once its output folder is known.
struct PictureListing {
  // Folders never listed, nor anything below them: each a full path ending in "".
  std::vector<std::wstring> skippedFolders;
  // For a path that is a folder, the name its outputs go below instead of its own, when
  // one is given here (by the folder's path as given to ExpandPicturePaths).
  std::vector<std::pair<std::wstring, std::wstring>> outputNames;
  // By the place of each path: true for a folder at or below another dropped folder (or
  // given again), whose files are listed with that one's.
  std::vector<bool> listedWithAnother;
  // When given, the files of listed folders that no plug-in declares (hidden and system
  // files are not among them), in listing order.
  std::vector<std::wstring>* leftOut = nullptr;
  // When given, told of each file met and asked before each step whether to go on.
  ListingWatch* watch = nullptr;
};

// True when a job file's entry stands for many files: its last part holds "*" or "?",
// or one of its folder parts is "**". Windows names cannot hold either character.
bool IsPattern(const std::wstring& path);

// The files a full path with a pattern stands for (IsPattern): the files (not folders,
// hidden and system files left out) of its folder whose names match its last part, in
// name order. A "**" part stands for its folder and every subfolder below it at any depth,
// a folder's files before its subfolders'; outputs keep their paths below the part
// before the first "**". Other folder parts are taken as written. No match: one noMatch
// entry holding `pattern`.
std::vector<ExpandedEntry> ExpandPattern(const std::wstring& pattern, const FolderLister& lister);

// The entries of a picture run, from its full paths in command-line order:
// - a pattern (IsPattern): as ExpandPattern, each file the plug-ins do not declare marked
//   `undeclared`;
// - a folder: every file in it and its subfolders that the plug-ins declare, hidden and
//   system items (files and folders) left out, and so are the folders a picture run makes
//   beside a folder ("X (PNG)" beside "X") and every report file ("pelmora-errors.txt"),
//   neither counted as left out; a folder's files before its subfolders,
//   each in name order; outputs keep their paths below the folder's parent (for
//   "D:\旅行", "旅行\2024\"; for a drive root, below the root). A folder without any such
//   file: one noMatch entry holding the folder; a folder (at any depth) that cannot be
//   listed: one unreadable entry holding it, where its files would be;
// - anything else: one entry for the file, output in the output folder itself, marked
//   `undeclared` when the plug-ins do not declare it.
// A file reached twice (by identity) is listed once, where it was first met. `listing`
// hides folders, renames a folder's outputs, lists a folder with another and is watched.
std::vector<ExpandedEntry> ExpandPicturePaths(const std::vector<std::wstring>& paths,
                                              const PictureFilters& filters, const FolderLister& lister,
                                              const PictureListing& listing = PictureListing());

// The file system: FindFirstFileExW and GetFileAttributesW, through ExtendedLengthPath so
// that folders of any depth are read.
class DiskFolderLister : public FolderLister {
 public:
  std::string Key(const std::wstring& path) const override;
  bool IsFolder(const std::wstring& path) const override;
  bool List(const std::wstring& folder, std::vector<FolderItem>* items) const override;
};

// The command line's facts from the file system and the plug-ins' filters (which must
// outlive it).
class DiskPathFacts : public PathFacts {
 public:
  explicit DiskPathFacts(const PictureFilters& filters) : filters_(filters) {}
  bool IsFolder(const std::wstring& path) const override;
  bool IsDeclaredPicture(const std::wstring& path) const override;

 private:
  const PictureFilters& filters_;
};

// ExpandPicturePaths over the disk, each path made full first.
std::vector<ExpandedEntry> ListPicturePaths(const std::vector<std::wstring>& paths,
                                            const PictureFilters& filters);
