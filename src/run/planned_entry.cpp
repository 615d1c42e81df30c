#include "run/planned_entry.h"

#include <windows.h>

#include "run/full_paths.h"

namespace {

void Refuse(PlannedEntry* planned, Message failure, const std::wstring& subject) {
  planned->refused = true;
  planned->failure = failure;
  planned->failureSubject = subject;
}

}  // namespace

PlannedEntry JobEntry(const std::wstring& entry, int number, const RunFolders& folders, const Target& target) {
  PlannedEntry planned;
  planned.number = number;
  planned.text = entry;
  planned.inputPath = folders.base + entry;
  if (entry.size() >= MAX_PATH || planned.inputPath.size() >= MAX_PATH ||
      !BuildOutputPath(folders.output, entry, target.extension, &planned.outputPath)) {
    Refuse(&planned, Message::PathTooLong, entry);
  }
  return planned;
}

PlannedEntry FoundEntry(const ExpandedEntry& found, int number, const std::wstring& text,
                        const std::wstring& outputFolder, const Target& target, const std::wstring& outputPath) {
  PlannedEntry planned;
  planned.number = number;
  planned.text = text;
  if (found.noMatch) {
    Refuse(&planned, Message::PatternNoMatch, found.input);
    return planned;
  }
  if (found.unreadable) {
    Refuse(&planned, Message::FolderCannotList, found.input);
    return planned;
  }
  if (found.undeclared) {
    planned.inputPath = found.input;
    Refuse(&planned, Message::ImageNotSupported, found.input);
    return planned;
  }
  planned.inputPath = found.input;
  planned.outputPath = outputPath.empty() ? OutputPathOf(outputFolder, found.outputSubfolder, found.input, target.extension) : outputPath;
  if (!found.outputSubfolder.empty()) planned.outputFolder = outputFolder + found.outputSubfolder;
  if (planned.inputPath.size() >= MAX_PATH) {
    Refuse(&planned, Message::PathTooLong, planned.inputPath);
  } else if (planned.outputPath.size() >= MAX_PATH || planned.outputFolder.size() > kLongestMadeFolder + 1) {
    Refuse(&planned, Message::PathTooLong, planned.outputPath);
  }
  return planned;
}
