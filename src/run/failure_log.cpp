#include "run/failure_log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/holders.h"
#include "common/path_text.h"
#include "common/text_codec.h"
#include "writers/output_file.h"

namespace {

const char kReportSuffix[] = "-errors.txt";

std::string OnOneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
}

std::string NumberText(const char* format, int number) {
  char text[32];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// The length of the longest prefix of `text` that ends on a character boundary and is at
// most `limit` bytes long.
size_t WholeCharacters(const std::string& text, size_t limit) {
  size_t length = 0;
  while (length < text.size()) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[length])) ? 2 : 1;
    if (length + step > text.size() || length + step > limit) break;
    length += step;
  }
  return length;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

bool ParseOnError(const char* text, OnErrorMode* mode) {
  if (std::strcmp(text, "Stop") == 0) {
    *mode = OnErrorMode::Stop;
  } else if (std::strcmp(text, "Continue") == 0) {
    *mode = OnErrorMode::Continue;
  } else {
    return false;
  }
  return true;
}

void FailureLog::Record(int section, int entry, const char* entryText, const char* message,
                        int filesLost) {
  failures_.push_back({section, entry, entryText ? entryText : "", message ? message : ""});
  if (filesLost > 0) filesLost_ += filesLost;
}

std::string ReportLine(const EntryFailure& failure) {
  std::string line = NumberText("Section%02d", failure.section) + "\t";
  if (failure.entry > 0) line += NumberText("File%04d", failure.entry);
  line += "\t" + OnOneLine(failure.entryText) + "\t" + OnOneLine(failure.message);
  return line;
}

std::string SummaryLine(const EntryFailure& failure, size_t limit) {
  std::string line = NumberText("Section%02d", failure.section);
  if (failure.entry > 0) {
    line += " " + NumberText("File%04d", failure.entry) + " " + OnOneLine(failure.entryText);
  }
  line += ": " + OnOneLine(failure.message);
  line.resize(WholeCharacters(line, limit));
  return line;
}

bool ReportPath(const char* outputFolder, const char* jobPath, char* out, size_t size) {
  const char* name = FileNamePart(jobPath);
  const char* dot = FindLastDot(name);
  std::string stem(name, dot ? static_cast<size_t>(dot - name) : std::strlen(name));
  std::string path = std::string(outputFolder) + stem + kReportSuffix;
  return CopyText(out, size, path.c_str());
}

bool WriteFailureReport(const char* path, const FailureLog& log) {
  std::string contents;
  for (const EntryFailure& failure : log.Failures()) contents += ReportLine(failure) + "\r\n";

  OutputFile output;
  if (output.Begin(WideFromAnsi(path).c_str()) != WriteStage::Success) return false;
  if (!WriteAll(output.Handle(), contents)) return false;
  return output.Commit();
}
