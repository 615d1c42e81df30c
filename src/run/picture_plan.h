// The rules of a picture run, decided before anything is written: which folders are
// listed, where a dropped folder's outputs go, and which name each output takes so that
// no output replaces a file the run was given, a file beside its input, or another
// output of the same run. Plain data over the facts of OutputFacts, so that the rules
// are tested without a file system.
#pragma once

#include <string>
#include <vector>

#include "run/file_patterns.h"

// The name a dropped folder's outputs go below in `outputFolder` (a full path ending in
// "\"): the folder's own name, or, when that would put its outputs inside the folder
// itself, the name with the target appended ("旅行 (PNG)"). `folder` is full; a drive root
// has no name (empty).
std::wstring DroppedFolderOutputName(const std::wstring& folder, const std::wstring& outputFolder,
                                     const std::wstring& targetName);

// The listing of a picture run's full `paths` for the output folder: each dropped folder's
// outputs named by DroppedFolderOutputName, and the folders the run writes into never
// listed (the output folder when it is inside a dropped folder, and each dropped folder's
// outputs' folder). `isFolder` tells which paths are folders.
PictureListing ListingFor(const std::vector<std::wstring>& paths, const std::vector<bool>& isFolder,
                          const std::wstring& outputFolder, const std::wstring& targetName);

// What the output rules need to know of the file system.
class OutputFacts {
 public:
  virtual ~OutputFacts() = default;
  // The same text for every spelling of one file (PathKey); empty when none can be made.
  virtual std::string Key(const std::wstring& path) const = 0;
  // True when a file or folder of that path exists.
  virtual bool Exists(const std::wstring& path) const = 0;
};

// One output of a picture run.
struct OutputName {
  std::wstring path;
  bool renamed = false;  // it took "name (2).ext" or a later number
};

// The output path of each of `entries` (OutputPathOf below `outputFolder` with
// `extension`), in their order; entries that stand for no file (noMatch, unreadable) get
// an empty path. An output takes the first free "name (2).ext", "name (3).ext", ... when its
// own name is taken: by an input of the run (its own included), by a file that exists in the
// folder of its own input, or by an earlier output of the run. In any other folder an
// existing file is replaced, as a run again updates its outputs.
std::vector<OutputName> DecideOutputNames(const std::vector<ExpandedEntry>& entries, const std::wstring& outputFolder,
                                          const std::wstring& extension, const OutputFacts& facts);

// The file system's facts: PathKey and GetFileAttributesW.
class DiskOutputFacts : public OutputFacts {
 public:
  std::string Key(const std::wstring& path) const override;
  bool Exists(const std::wstring& path) const override;
};
