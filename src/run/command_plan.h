// What a command line asks for, as plain data: which run, its paths and its options. The
// decisions need two facts about the file system and the plug-ins; they come in through
// PathFacts, so the decisions themselves touch neither.
#pragma once

#include <string>
#include <vector>

#include "run/metadata_choices.h"

enum class RunKind {
  Usage,         // no path: show the usage
  JobRun,        // read the job file `jobPath`
  PictureRun,    // convert `paths` themselves
  SendTo,        // put the Send To shortcuts in place
  SendToRemove,  // take them away again
  BadOption,     // a known option with a value it cannot take: `badOption` as written
};

enum class PictureFormat { Png, Bmp, Jpeg };

// What a picture run does with a file that already has an output's name ("/exists:").
enum class ExistsRule {
  Replace,  // the output replaces it (the default)
  Skip,     // the output is not written
  Rename,   // the output takes "name (2).ext" or a later number
};

struct CommandPlan {
  RunKind kind = RunKind::Usage;
  // Every token that is no option, in command-line order (both for a picture run and a
  // job run), and the last of them, which a job run reads as its job file.
  std::vector<std::wstring> paths;
  std::wstring jobPath;
  // "/to:": PNG when not given.
  PictureFormat format = PictureFormat::Png;
  bool formatGiven = false;
  int quality = 0;   // "/to:JPEG:NN", 1 to 100; 0 when not given (the run's default applies)
  int threads = 0;   // "/threads:N", 1 to 64; 0 when not given
  std::wstring outFolder;  // "/out:FOLDER" as written; empty when not given
  ExistsRule exists = ExistsRule::Replace;  // "/exists:replace", "skip" or "rename"
  MetadataOptions metadata;  // "/meta:keep", "/meta:strip", "/srgb", "/keeptime"
  std::wstring badOption;  // BadOption only: the first invalid option, as written
};

// The facts about paths the decision needs.
class PathFacts {
 public:
  virtual ~PathFacts() = default;
  // True when `path` names an existing folder.
  virtual bool IsFolder(const std::wstring& path) const = 0;
  // True when one of the plug-ins declares the extension of `path`'s name.
  virtual bool IsDeclaredPicture(const std::wstring& path) const = 0;
};

// The command line (its arguments part: CommandLineArguments) cut into tokens at blanks. A run between double quotes keeps its
// blanks and the quotes are dropped ("C:\My Pictures\a b.png" is one token, as Windows
// passes a dropped file). Tokens left empty are dropped.
std::vector<std::wstring> SplitCommandLine(const std::wstring& arguments);

// The meaning of the arguments part of a command line.
// Tokens beginning with "/" or "-" are options: "name" or "name:value", the name without
// case. Known: /to:PNG, /to:BMP, /to:JPEG, /to:JPG, /to:JPEG:NN and /to:JPG:NN (the format
// without case), /threads:N, /out:FOLDER, /exists:replace, /exists:skip, /exists:rename (the
// value without case), /meta:keep, /meta:strip (the value without case), /srgb, /keeptime
// (both without a value), /sendto, /sendto:remove. Others are passed over; a later known
// option overrides an earlier one.
// The run kind, first rule that applies: an invalid value of a known option; /sendto or
// /sendto:remove (the later one); no path at all: the usage; /to: given, or the last path
// does not end in ".ini" and any path that does not either is a folder, holds "*" or "?",
// or names a file whose extension a plug-in declares: a picture run; otherwise a job run
// of the last path.
CommandPlan PlanCommandLine(const std::wstring& arguments, const PathFacts& facts);
