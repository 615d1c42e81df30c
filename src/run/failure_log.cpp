#include "run/failure_log.h"

#include <windows.h>

#include <cstdio>

#include "common/holders.h"
#include "common/path_text.h"
#include "common/text_codec.h"
#include "writers/output_file.h"

namespace {

const wchar_t kReportSuffix[] = L"-errors.txt";

std::wstring OnOneLine(const std::wstring& text) {
  std::wstring line = text;
  for (wchar_t& c : line) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return line;
}

std::wstring NumberText(const wchar_t* format, int number) {
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof text[0], format, number);
  return text;
}

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// `text` in at most `length` units: its start and end with "…" between them, no surrogate
// pair split; at least the "…" stays.
std::wstring ShortenedInMiddle(const std::wstring& text, size_t length) {
  if (text.size() <= length) return text;
  if (length < 1) length = 1;
  size_t keep = length - 1;
  size_t head = keep / 2;
  size_t tail = keep - head;
  if (head > 0 && IsHighSurrogate(text[head - 1])) --head;
  size_t tailStart = text.size() - tail;
  if (tail > 0 && tailStart > 0 && IsHighSurrogate(text[tailStart - 1])) ++tailStart;
  return text.substr(0, head) + L"\u2026" + text.substr(tailStart);
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

bool ParseOnError(const std::wstring& text, OnErrorMode* mode) {
  if (text == L"Stop") {
    *mode = OnErrorMode::Stop;
  } else if (text == L"Continue") {
    *mode = OnErrorMode::Continue;
  } else {
    return false;
  }
  return true;
}

void FailureLog::Record(int section, int entry, const std::wstring& entryText, const std::wstring& message,
                        int filesLost, const std::wstring& subject, bool notice) {
  failures_.push_back({section, entry, entryText, message, notice, subject});
  if (filesLost > 0) filesLost_ += filesLost;
}

void FailureLog::RecordNotice(int section, const std::wstring& message, int filesLost) {
  failures_.push_back({section, 0, std::wstring(), message, true});
  if (filesLost > 0) filesLost_ += filesLost;
}

bool FailureLog::OnlyNotices() const {
  for (const EntryFailure& failure : failures_) {
    if (!failure.notice) return false;
  }
  return true;
}

std::wstring ReportLine(const EntryFailure& failure) {
  std::wstring line;
  if (failure.section > 0) line = NumberText(L"Section%02d", failure.section);
  line += L"\t";
  if (failure.section > 0 && failure.entry > 0) line += NumberText(L"File%04d", failure.entry);
  line += L"\t" + OnOneLine(failure.entryText) + L"\t" + OnOneLine(failure.message);
  return line;
}

std::wstring SummaryLine(const EntryFailure& failure, size_t limit) {
  std::wstring entryText = OnOneLine(failure.entryText);
  std::wstring message = OnOneLine(failure.message);
  std::wstring subject = OnOneLine(failure.subject);
  size_t at = subject.empty() ? std::wstring::npos : message.find(subject);
  auto compose = [&]() {
    std::wstring line;
    if (failure.section > 0) {
      line = NumberText(L"Section%02d", failure.section);
      if (failure.entry > 0) line += L" " + NumberText(L"File%04d", failure.entry) + L" " + entryText;
      line += L": ";
    }
    return line + message;
  };
  std::wstring line = compose();
  // The subject first (the long path a message names), then the entry text, each by as
  // much as the line is too long, but never to fewer than kLeastShortened units.
  const size_t kLeastShortened = 40;
  auto shortened = [&](const std::wstring& text) {
    size_t over = line.size() - limit;
    return ShortenedInMiddle(text, text.size() > over + kLeastShortened ? text.size() - over : kLeastShortened);
  };
  if (line.size() > limit && at != std::wstring::npos && subject.size() > kLeastShortened) {
    message.replace(at, subject.size(), shortened(subject));
    line = compose();
  }
  if (line.size() > limit && failure.section > 0 && failure.entry > 0 && entryText.size() > kLeastShortened) {
    entryText = shortened(entryText);
    line = compose();
  }
  if (line.size() > limit) {
    size_t cut = limit;
    if (cut > 0 && line[cut - 1] >= 0xD800 && line[cut - 1] <= 0xDBFF) --cut;  // keep pairs whole
    line.resize(cut);
  }
  return line;
}

bool ReportPath(const std::wstring& outputFolder, const std::wstring& jobPath, std::wstring* out) {
  std::wstring name = jobPath.substr(FileNameStart(jobPath));
  size_t dot = name.rfind(L'.');
  std::wstring path = outputFolder + name.substr(0, dot) + kReportSuffix;
  if (path.size() >= MAX_PATH) return false;
  *out = path;
  return true;
}

std::string FailureReportBytes(const FailureLog& log) {
  std::wstring contents;
  for (const EntryFailure& failure : log.Failures()) contents += ReportLine(failure) + L"\r\n";
  bool fits = false;
  std::string ansi = AnsiFromWide(contents, &fits);
  if (fits) return ansi;
  return "\xEF\xBB\xBF" + Utf8FromWide(contents);
}

bool WriteFailureReport(const std::wstring& path, const FailureLog& log) {
  std::string contents = FailureReportBytes(log);
  OutputFile output;
  if (output.Begin(path.c_str()) != WriteStage::Success) return false;
  if (!WriteAll(output.Handle(), contents)) return false;
  return output.Commit();
}

void RemoveEarlierReport(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  DeleteFileW(path.c_str());
}
