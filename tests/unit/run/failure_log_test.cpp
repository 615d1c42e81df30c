#include "run/failure_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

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
    EXPECT_EQ(ParseOnError(c.text, &mode), c.valid);
    EXPECT_EQ(mode, c.want);
  }
  OnErrorMode untouched = OnErrorMode::Continue;
  EXPECT_FALSE(ParseOnError("Halt", &untouched));
  EXPECT_EQ(untouched, OnErrorMode::Continue);
}

TEST(FailureLine, FieldsAndLineBreaksAsBlanks) {
  struct Case {
    EntryFailure failure;
    std::string report;
    std::string summary;
  } cases[] = {
      {{1, 3, "src\\a.png", "C:\\in\\src\\a.png:\n画像ファイルを開けません。"},
       "Section01\tFile0003\tsrc\\a.png\tC:\\in\\src\\a.png: 画像ファイルを開けません。",
       "Section01 File0003 src\\a.png: C:\\in\\src\\a.png: 画像ファイルを開けません。"},
      {{12, 0, "", "指定されたレジストリを開けません。\r\n設定ファイルを確認して下さい。"},
       "Section12\t\t\t指定されたレジストリを開けません。  設定ファイルを確認して下さい。",
       "Section12: 指定されたレジストリを開けません。  設定ファイルを確認して下さい。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(ReportLine(c.failure), c.report);
    EXPECT_EQ(SummaryLine(c.failure, 1000), c.summary);
  }
}

TEST(FailureLine, SummaryCutOnACharacterBoundary) {
  ASSERT_EQ(GetACP(), 932u);
  EntryFailure failure = {1, 1, "表", "表表表"};
  // "Section01 File0001 " is 19 bytes; 表 is two.
  EXPECT_EQ(SummaryLine(failure, 20), "Section01 File0001 ");
  EXPECT_EQ(SummaryLine(failure, 21), "Section01 File0001 表");
}

TEST(FailureLog, CountsTheFilesLost) {
  FailureLog log;
  EXPECT_TRUE(log.Empty());
  log.Record(1, 2, "a.png", "x");
  log.Record(2, 0, "", "y", 40);
  log.Record(3, 0, "", "z", 0);  // a section without files
  EXPECT_EQ(log.Failures().size(), 3u);
  EXPECT_EQ(log.FilesLost(), 41);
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
    char out[MAX_PATH];
    ASSERT_TRUE(ReportPath("C:\\out\\", c.jobPath, out, sizeof out));
    EXPECT_EQ(out, c.want);
  }
  char small[16];
  EXPECT_FALSE(ReportPath("C:\\out\\", "C:\\jobs\\photos.ini", small, sizeof small));
}

TEST(WriteFailureReport, EveryLineWithCrLfAndNoTemporaryFile) {
  TempFolder folder;
  FailureLog log;
  log.Record(1, 2, "b.png", "C:\\b.png:\n画像ファイルを開けません。");
  log.Record(3, 0, "", "指定されたレジストリを開けません。設定ファイルを確認して下さい。", 5);
  ASSERT_TRUE(WriteFailureReport(folder.PathOf("job-errors.txt").c_str(), log));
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
  log.Record(1, 1, "a.png", "x");
  EXPECT_FALSE(WriteFailureReport(path.c_str(), log));
  EXPECT_EQ(ReadBytes(path), "earlier");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"job-errors.txt"});
  EXPECT_FALSE(WriteFailureReport(folder.PathOf("missing\\job-errors.txt").c_str(), log));
}

}  // namespace
