// The rules of a picture run, decided before anything is written: which folders are
// listed, where a dropped folder's outputs go, and which name each output takes so that
// no output replaces a file the run was given, a file beside its input, or another
// output of the same run. Plain data over the facts of OutputFacts, so that the rules
// are tested without a file system.
#pragma once

#include <string>
#include <vector>

#include "run/file_patterns.h"

// What the plan's rules need to know of the file system: which paths are one file or
// folder (FileIdentity), which exist, and what a drive is called.
class OutputFacts : public FileIdentity {
 public:
  // True when a file or folder of that path exists.
  virtual bool Exists(const std::wstring& path) const = 0;
  // The name of the drive whose root is `root` ("E:\"): its volume label, or its drive
  // letter when it has none ("E"); empty when neither can be told.
  virtual std::wstring VolumeName(const std::wstring& root) const = 0;
};

// The listing of a picture run's full `paths` for the output folder (a full path ending in
// "\"); `isFolder` tells which paths are folders.
// - A dropped folder inside another (or given again) is listed with that one
//   (listedWithAnother).
// - Each other dropped folder's outputs go below its own name in the output folder; when
//   that folder would be inside one of the dropped folders, or another dropped folder has
//   taken the name, below "name (PNG)", "name (2) (PNG)", ... (the target's name), the first
//   no other dropped folder has taken. A drive root has no name: its outputs go into the
//   output folder itself, but when the output folder is on that drive, below
//   "<volume label or drive letter> (PNG)".
// - The folders the run writes into are never listed: the output folder when it is inside
//   a dropped folder (and not above it), and each dropped folder's outputs' folder that
//   is inside one.
// Every "inside" and "same" by identity (FileIdentity).
PictureListing ListingFor(const std::vector<std::wstring>& paths, const std::vector<bool>& isFolder,
                          const std::wstring& outputFolder, const std::wstring& targetName, const OutputFacts& facts);

// The name ListingFor gives the outputs of `folder` when it is the only dropped folder.
std::wstring DroppedFolderOutputName(const std::wstring& folder, const std::wstring& outputFolder,
                                     const std::wstring& targetName, const OutputFacts& facts);

// One output of a picture run.
struct OutputName {
  std::wstring path;
  bool renamed = false;  // it took "name (2).ext" or a later number
  // The identity (FileIdentity::Key) of the file the plan found at `path`, which the
  // output replaces; empty when there was none.
  std::string found;
  bool skipped = false;  // ExistsRule::Skip found a file there: the output is not written
};

// The output path of each of `entries` (OutputPathOf below `outputFolder` with
// `extension`), in their order; entries that stand for no file (noMatch, unreadable) and
// files no plug-in declares (undeclared) get an empty path. An output takes the first free
// "name (2).ext", "name (3).ext", ... when its own name is taken: by an input of the run
// (its own included), by a file that exists in the folder of its own input, or by an
// earlier output of the run. In any other folder an existing file is, by `exists`,
// replaced (as a run again updates its outputs), kept with the output not written, or kept
// with the output renamed. `watch` (when given) is asked before each entry whether to go
// on; once it has stopped the names are fewer than the entries and of no use.
std::vector<OutputName> DecideOutputNames(const std::vector<ExpandedEntry>& entries, const std::wstring& outputFolder,
                                          const std::wstring& extension, const OutputFacts& facts,
                                          ExistsRule exists = ExistsRule::Replace, const ListingWatch* watch = nullptr);

// The file system's facts: PathKey, GetFileAttributesW and GetVolumeInformationW.
class DiskOutputFacts : public OutputFacts {
 public:
  std::string Key(const std::wstring& path) const override;
  bool Exists(const std::wstring& path) const override;
  std::wstring VolumeName(const std::wstring& root) const override;
};
