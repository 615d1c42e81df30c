// The files of a run, each planned before it starts: where it is read and written, how it
// is named, and a failure already known.
#pragma once

#include <string>

#include "run/file_patterns.h"
#include "run/target_table.h"
#include "ui/messages.h"

// What one run keeps from its start to its end.
struct RunFolders {
  std::wstring output;
  std::wstring plugins;
  std::wstring base;
};

// One file of a run, as a job's entry or a picture run's path gives it: where it is read
// and written, and how the report and the progress window name it.
struct PlannedEntry {
  int number = 0;            // the entry's number in its section (a picture run: its place)
  std::wstring text;         // the entry as written, or what stands for it
  std::wstring inputPath;
  std::wstring outputPath;
  std::wstring outputFolder; // a folder below the output folder to make first; empty: none
  // A failure known before the entry starts, naming `failureSubject`.
  bool refused = false;
  Message failure = Message::PathTooLong;
  std::wstring failureSubject;
  // A notice that goes with the entry to the closing box and the report (an output
  // written under another name); empty: none.
  std::wstring notice;
  // A picture run's output replaces only the file the plan found at its name, known by its
  // identity (`replaces`, PathKey; empty: there was none): a file of that name that
  // appeared since is kept and the output takes the next free "name (n).ext". A job
  // run's output replaces whatever is there, as a job run again updates its outputs.
  bool keepOthers = false;
  std::string replaces;
};

// The longest folder CreateDirectoryW makes on every Windows (without its trailing
// backslash): room is left for an 8.3 name below it.
const size_t kLongestMadeFolder = 248;

// A job's entry without a pattern: read below the base folder, written in the output
// folder under its own name.
PlannedEntry JobEntry(const std::wstring& entry, int number, const RunFolders& folders, const Target& target);

// A file found for a pattern or a picture run's path, or the path that stood for none (or
// the folder that could not be listed). Paths too long for the file functions, and output
// folders too long to be made, are the entry's "path too long" failure.
// `outputPath`, when given, is the output's path as decided beforehand (its name may
// differ from the input's).
PlannedEntry FoundEntry(const ExpandedEntry& found, int number, const std::wstring& text,
                        const std::wstring& outputFolder, const Target& target,
                        const std::wstring& outputPath = std::wstring());
