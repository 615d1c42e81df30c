#include "run/failure_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "support/temp_folder.h"

namespace {

// These cases are written in the program's own code page (932).
std::wstring W(const std::string& text) { return WideFromAnsi(text); }
std::string A(const std::wstring& text) { return AnsiFromWide(text); }

EntryFailure Failure(int section, int entry, const std::string& entryText, const std::string& message) {
  return {section, entry, W(entryText), W(message)};
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(ParseOnError, OnlyTheTwoExactWords) {
  struct Case {
    const char* text;
    bool valid;
    OnErrorMode want;
  } cases[] = {
      {"Stop", true, OnErrorMode::Stop},          {"Continue", true, OnErrorMode::Continue},
      {"continue", false, OnErrorMode::Stop},     {"Continue ", false, OnErrorMode::Stop},
      {"STOP", false, OnErrorMode::Stop},         {"", false, OnErrorMode::Stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OnErrorMode mode = OnErrorMode::Stop;
    EXPECT_EQ(ParseOnError(W(c.text), &mode), c.valid);
    EXPECT_EQ(mode, c.want);
  }
  OnErrorMode untouched = OnErrorMode::Continue;
  EXPECT_FALSE(ParseOnError(L"Halt", &untouched));
  EXPECT_EQ(untouched, OnErrorMode::Continue);
}

TEST(FailureLine, FieldsAndLineBreaksAsBlanks) {
  struct Case {
    EntryFailure failure;
    std::string report;
    std::string summary;
  } cases[] = {
      {Failure(1, 3, "src\\a.png", "C:\\in\\src\\a.png:\n画像ファイルを開けません。"),
       "Section01\tFile0003\tsrc\\a.png\tC:\\in\\src\\a.png: 画像ファイルを開けません。",
       "Section01 File0003 src\\a.png: C:\\in\\src\\a.png: 画像ファイルを開けません。"},
      {Failure(12, 0, "", "指定されたレジストリを開けません。\r\n設定ファイルを確認して下さい。"),
       "Section12\t\t\t指定されたレジストリを開けません。  設定ファイルを確認して下さい。",
       "Section12: 指定されたレジストリを開けません。  設定ファイルを確認して下さい。"},
      // A run of pictures has no sections: no numbers, and the message names the file.
      {Failure(0, 2, "C:\\in\\a.png", "C:\\in\\a.png:\n画像ファイルを開けません。"),
       "\t\tC:\\in\\a.png\tC:\\in\\a.png: 画像ファイルを開けません。",
       "C:\\in\\a.png: 画像ファイルを開けません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(A(ReportLine(c.failure)), c.report);
    EXPECT_EQ(A(SummaryLine(c.failure, 1000)), c.summary);
  }
}

TEST(FailureLine, SummaryCutOnACharacterBoundary) {
  ASSERT_EQ(GetACP(), 932u);
  EntryFailure failure = Failure(1, 1, "表", "表表表");
  // "Section01 File0001 " is 19 UTF-16 units; 表 is one.
  EXPECT_EQ(A(SummaryLine(failure, 19)), "Section01 File0001 ");
  EXPECT_EQ(A(SummaryLine(failure, 20)), "Section01 File0001 表");
  // An emoji is two units: never half of one.
  EntryFailure emoji = {1, 1, L"\U0001F600", L"x"};
  EXPECT_TRUE(SummaryLine(emoji, 20) == L"Section01 File0001 ");
  EXPECT_TRUE(SummaryLine(emoji, 21) == L"Section01 File0001 \U0001F600");
}

TEST(FailureLine, ALongPathIsShortenedNeverTheReason) {
  std::wstring path = L"C:\\" + std::wstring(280, L'深') + L"\\写真.png";
  std::wstring reason = L"パスが長すぎます。";
  struct Case {
    const char* name;
    EntryFailure failure;
    std::wstring start;
  } cases[] = {
      {"a picture run", {0, 0, path, path + L":\n" + reason, false, path}, L"C:\\深深"},
      {"a job entry", {1, 3, L"sub\\写真.png", path + L":\n" + reason, false, path}, L"Section01 File0003 sub\\写真.png: C:\\深"},
      {"a long entry text too", {1, 3, std::wstring(400, L'e'), path + L":\n" + reason, false, path},
       L"Section01 File0003 eee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring line = SummaryLine(c.failure, 300);
    EXPECT_LE(line.size(), 300u);
    EXPECT_EQ(line.compare(0, c.start.size(), c.start), 0) << "starts with its beginning";
    EXPECT_NE(line.find(L"\u2026"), std::wstring::npos) << "shortened in the middle";
    std::wstring end = L"写真.png: " + reason;
    ASSERT_GE(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << "the name and the reason stay whole";
  }
}

TEST(FailureLog, CountsTheFilesLost) {
  FailureLog log;
  EXPECT_TRUE(log.Empty());
  log.Record(1, 2, L"a.png", L"x");
  log.Record(2, 0, L"", L"y", 40);
  log.Record(3, 0, L"", L"z", 0);  // a section without files
  EXPECT_EQ(log.Failures().size(), 3u);
  EXPECT_EQ(log.FilesLost(), 41);
}

// Notices kept instead of shown are listed like failures but do not make the run fail.
TEST(FailureLog, NoticesAloneAreNoFailure) {
  FailureLog log;
  log.RecordNotice(2, L"Section02: ConvertTo=GIF", 3);
  EXPECT_TRUE(log.OnlyNotices());
  EXPECT_EQ(log.FilesLost(), 3);
  EXPECT_TRUE(ReportLine(log.Failures()[0]) == L"Section02\t\t\tSection02: ConvertTo=GIF");
  log.Record(3, 1, L"a.png", L"x");
  EXPECT_FALSE(log.OnlyNotices());
}

TEST(ReportPath, JobNameWithoutItsExtension) {
  ASSERT_EQ(GetACP(), 932u);
  struct Case {
    const char* jobPath;
    std::string want;
  } cases[] = {
      {"C:\\jobs\\photos.ini", "C:\\out\\photos-errors.txt"},
      {"photos.ini", "C:\\out\\photos-errors.txt"},
      {"C:\\jobs.d\\a.b.ini", "C:\\out\\a.b-errors.txt"},
      {"C:\\jobs\\plain", "C:\\out\\plain-errors.txt"},
      {"C:\\ソフト\\表.ini", "C:\\out\\表-errors.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobPath);
    std::wstring out;
    ASSERT_TRUE(ReportPath(L"C:\\out\\", W(c.jobPath), &out));
    EXPECT_EQ(A(out), c.want);
  }
  std::wstring untouched = L"x";
  EXPECT_FALSE(ReportPath(L"C:\\" + std::wstring(250, L'o') + L"\\", L"C:\\jobs\\photos.ini", &untouched));
  EXPECT_TRUE(untouched == L"x");
}

TEST(WriteFailureReport, EveryLineWithCrLfAndNoTemporaryFile) {
  TempFolder folder;
  FailureLog log;
  log.Record(1, 2, L"b.png", W("C:\\b.png:\n画像ファイルを開けません。"));
  log.Record(3, 0, L"", W("指定されたレジストリを開けません。設定ファイルを確認して下さい。"), 5);
  ASSERT_TRUE(WriteFailureReport(W(folder.PathOf("job-errors.txt")), log));
  EXPECT_EQ(ReadBytes(folder.PathOf("job-errors.txt")),
            "Section01\tFile0002\tb.png\tC:\\b.png: 画像ファイルを開けません。\r\n"
            "Section03\t\t\t指定されたレジストリを開けません。設定ファイルを確認して下さい。\r\n");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"job-errors.txt"});
}

TEST(WriteFailureReport, AReadOnlyEarlierFileStaysAsItWas) {
  TempFolder folder;
  std::string path = folder.Write("job-errors.txt", "earlier");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  FailureLog log;
  log.Record(1, 1, L"a.png", L"x");
  EXPECT_FALSE(WriteFailureReport(W(path), log));
  EXPECT_EQ(ReadBytes(path), "earlier");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"job-errors.txt"});
  EXPECT_FALSE(WriteFailureReport(W(folder.PathOf("missing\\job-errors.txt")), log));
}

// A report with a name outside the code page is UTF-8 after a byte order mark, CR LF.
TEST(WriteFailureReport, Utf8WhenACharacterDoesNotFitTheCodePage) {
  TempFolder folder;
  FailureLog log;
  log.Record(1, 1, L"\uD55C.png", L"x");
  log.Record(1, 2, L"\u8868.png", L"y");
  ASSERT_TRUE(WriteFailureReport(W(folder.PathOf("job-errors.txt")), log));
  EXPECT_EQ(ReadBytes(folder.PathOf("job-errors.txt")),
            "\xEF\xBB\xBFSection01\tFile0001\t\xED\x95\x9C.png\tx\r\n"
            "Section01\tFile0002\t\xE8\xA1\xA8.png\ty\r\n");
}

}  // namespace
