// A run that goes on past bad files ("OnError=Continue") records each failure here instead
// of stopping with its message; at the end the list becomes the closing notice and a
// report file in the output folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class OnErrorMode { Stop, Continue };

// "Stop" or "Continue", exactly (case-sensitive). False for any other text; `mode` is then
// untouched.
bool ParseOnError(const std::wstring& text, OnErrorMode* mode);

struct EntryFailure {
  int section;            // 0: a run of pictures, which has no sections and no entry numbers
  int entry;              // 0: the whole section (its base folder could not be resolved)
  std::wstring entryText;  // empty for a whole section
  std::wstring message;    // the text the run would have shown when stopping
  bool notice = false;     // a notice the run would have shown and gone on after
  std::wstring subject = std::wstring();  // the path or value the message names, when known: what a
                                          // shortened line shortens
};

class FailureLog {
 public:
  // `filesLost` is how many files this failure keeps from being written: 1 for an
  // entry, the section's file count for a whole section.
  // `notice`: listed as the failures are, but it alone does not make the run fail.
  void Record(int section, int entry, const std::wstring& entryText, const std::wstring& message,
              int filesLost = 1, const std::wstring& subject = std::wstring(), bool notice = false);
  // A notice instead of a failure: listed and reported the same way, but it alone does not
  // make the run fail.
  void RecordNotice(int section, const std::wstring& message, int filesLost);
  // True when every record is a notice.
  bool OnlyNotices() const;

  const std::vector<EntryFailure>& Failures() const { return failures_; }
  bool Empty() const { return failures_.empty(); }
  int FilesLost() const { return filesLost_; }

 private:
  std::vector<EntryFailure> failures_;
  int filesLost_ = 0;
};

// One line of the report file, without its line end: section number, entry number,
// entry text and message, separated by tabs ("Section01\tFile0003\tsrc\a.png\t...");
// the message's line breaks become blanks. A whole section leaves the two entry fields
// empty; a failure of no section leaves both numbers empty.
std::wstring ReportLine(const EntryFailure& failure);

// The same for the closing notice: "Section01 File0003 src\a.png: ...", or the message
// alone for a failure of no section (it names its path itself), at most `limit`
// UTF-16 units. A longer line has its subject and entry text shortened in their middle
// ("…"), never the message's own words; only a limit too small for those cuts them, and
// never inside a surrogate pair.
std::wstring SummaryLine(const EntryFailure& failure, size_t limit);

// The report file's path: `outputFolder` (ending in a backslash), the job file's name
// without its last extension, then "-errors.txt" (photos.ini gives photos-errors.txt).
// False when it does not fit 260 UTF-16 units with its terminator.
bool ReportPath(const std::wstring& outputFolder, const std::wstring& jobPath, std::wstring* out);

// The report's bytes: every failure, one line each with CRLF, in the ANSI code page when
// every character fits there, otherwise in UTF-8 after a byte order mark.
std::string FailureReportBytes(const FailureLog& log);

// Writes FailureReportBytes into `path`. Complete or not at all: an earlier file of that
// name stays as it was on failure.
bool WriteFailureReport(const std::wstring& path, const FailureLog& log);

// Deletes the report an earlier run left at `path`: only a file of that name, never a
// folder. Quiet when there is none or it cannot be deleted.
void RemoveEarlierReport(const std::wstring& path);
