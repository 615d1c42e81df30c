#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FindJobPath, TakesTheLastTokenThatIsNoOption) {
  struct Case {
    const char* commandLine;
    JobPathResult result;
    const char* jobPath;
  } cases[] = {
      {"", JobPathResult::Missing, ""},
      {"   ", JobPathResult::Missing, ""},
      {"-x /y", JobPathResult::Missing, ""},
      {"a.ini", JobPathResult::Found, "a.ini"},
      {"  a.ini  ", JobPathResult::Found, "a.ini"},
      {"a.ini b.ini", JobPathResult::Found, "b.ini"},
      {"a.ini -v", JobPathResult::Found, "a.ini"},
      {"a.ini /C:\\jobs\\b.ini", JobPathResult::Found, "a.ini"},
      {"-o a.ini   /q", JobPathResult::Found, "a.ini"},
      // Quotes keep blanks and are dropped.
      {"\"C:\\My Jobs\\a b.ini\"", JobPathResult::Found, "C:\\My Jobs\\a b.ini"},
      {"x.ini \"C:\\My Jobs\\a b.ini\" -v", JobPathResult::Found, "C:\\My Jobs\\a b.ini"},
      {"C:\\My\" \"Jobs\\a.ini", JobPathResult::Found, "C:\\My Jobs\\a.ini"},
      {"\"C:\\open end.ini", JobPathResult::Found, "C:\\open end.ini"},
      // Tokens are judged once their quotes are gone.
      {"a.ini \"-v\"", JobPathResult::Found, "a.ini"},
      {"a.ini \"\"", JobPathResult::Found, "a.ini"},
      {"\"\"", JobPathResult::Missing, ""},
      // Only the blank separates.
      {"a\tb.ini", JobPathResult::Found, "a\tb.ini"},
      // Shift-JIS job path with 0x5C second bytes (表, ソ).
      {"\"C:\\\x95\x5C \x83\x5C\\job.ini\"", JobPathResult::Found, "C:\\\x95\x5C \x83\x5C\\job.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    char jobPath[1024];
    EXPECT_EQ(FindJobPath(c.commandLine, jobPath, sizeof jobPath), c.result);
    EXPECT_STREQ(jobPath, c.jobPath);
  }
}

TEST(FindJobPath, HasNoLimitOnTheNumberOfTokens) {
  std::string commandLine;
  for (int i = 0; i < 50; ++i) commandLine += "t" + std::to_string(i) + ".ini -o ";
  char jobPath[1024];
  ASSERT_EQ(FindJobPath(commandLine.c_str(), jobPath, sizeof jobPath), JobPathResult::Found);
  EXPECT_STREQ(jobPath, "t49.ini");
}

TEST(FindJobPath, APathThatDoesNotFitIsTooLong) {
  char jobPath[16];
  EXPECT_EQ(FindJobPath("fifteen_chars.x", jobPath, sizeof jobPath), JobPathResult::Found);
  EXPECT_STREQ(jobPath, "fifteen_chars.x");
  EXPECT_EQ(FindJobPath("sixteen_chars.xy", jobPath, sizeof jobPath), JobPathResult::TooLong);
  // A later token that fits is the job path again.
  EXPECT_EQ(FindJobPath("sixteen_chars.xy a.ini", jobPath, sizeof jobPath), JobPathResult::Found);
  EXPECT_STREQ(jobPath, "a.ini");
  // The too-long path keeps whole characters: 表 does not fit after 14 bytes.
  EXPECT_EQ(FindJobPath("abcdefghijklmn\x95\x5C", jobPath, sizeof jobPath), JobPathResult::TooLong);
  EXPECT_STREQ(jobPath, "abcdefghijklmn");
}

TEST(CommandLineArguments, SkipsTheProgramNameByCharacter) {
  struct Case {
    const char* full;
    const char* arguments;
  } cases[] = {
      {"", ""},
      {"pelmora.exe", ""},
      {"pelmora.exe a.ini", "a.ini"},
      {"pelmora.exe \t  a.ini b", "a.ini b"},
      {"\"C:\\Program Files\\pelmora.exe\" \"C:\\My Jobs\\a.ini\"", "\"C:\\My Jobs\\a.ini\""},
      {"\"C:\\Tools\\pelmora.exe\"a.ini", "a.ini"},
      // Unquoted program paths with double-byte characters (表, ソ: second byte 0x5C).
      {"C:\\\x95\x5C\\pelmora.exe job.ini", "job.ini"},
      {"C:\\\x83\x5C\x83\x74\x83\x67\\pelmora.exe \"\x95\x5C.ini\"", "\"\x95\x5C.ini\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_STREQ(CommandLineArguments(c.full), c.arguments);
  }
}

}  // namespace
