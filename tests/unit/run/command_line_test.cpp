#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text_codec.h"

namespace {

// These cases are written in the program's own code page (932).
std::wstring W(const std::string& text) { return WideFromAnsi(text); }
std::string A(const std::wstring& text) { return AnsiFromWide(text); }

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
    std::wstring jobPath;
    EXPECT_EQ(FindJobPath(W(c.commandLine).c_str(), &jobPath), c.result);
    EXPECT_EQ(A(jobPath), c.jobPath);
  }
}

TEST(FindJobPath, HasNoLimitOnTheNumberOfTokens) {
  std::string commandLine;
  for (int i = 0; i < 50; ++i) commandLine += "t" + std::to_string(i) + ".ini -o ";
  std::wstring jobPath;
  ASSERT_EQ(FindJobPath(W(commandLine).c_str(), &jobPath), JobPathResult::Found);
  EXPECT_EQ(A(jobPath), "t49.ini");
}

TEST(FindJobPath, APathThatDoesNotFitIsTooLong) {
  std::wstring jobPath;
  EXPECT_EQ(FindJobPath(L"fifteen_chars.x", &jobPath, 16), JobPathResult::Found);
  EXPECT_TRUE(jobPath == L"fifteen_chars.x");
  EXPECT_EQ(FindJobPath(L"sixteen_chars.xy", &jobPath, 16), JobPathResult::TooLong);
  // A later token that fits is the job path again.
  EXPECT_EQ(FindJobPath(L"sixteen_chars.xy a.ini", &jobPath, 16), JobPathResult::Found);
  EXPECT_TRUE(jobPath == L"a.ini");
  // The too-long path keeps whole characters: an emoji (two units) does not fit after 14.
  EXPECT_EQ(FindJobPath(L"abcdefghijklmn\U0001F600", &jobPath, 16), JobPathResult::TooLong);
  EXPECT_TRUE(jobPath == L"abcdefghijklmn");
  // Names outside the code page come through whole.
  EXPECT_EQ(FindJobPath(L"\"C:\\\uD55C \u4E66\\caf\u00E9 \U0001F600.ini\"", &jobPath), JobPathResult::Found);
  EXPECT_TRUE(jobPath == L"C:\\\uD55C \u4E66\\caf\u00E9 \U0001F600.ini");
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
    std::wstring full = W(c.full);
    EXPECT_EQ(A(CommandLineArguments(full.c_str())), c.arguments);
  }
  // Names outside the code page, in the program's path and after it.
  EXPECT_STREQ(CommandLineArguments(L"C:\\\uB3C4\uAD6C\\pelmora.exe /to:PNG \U0001F600.png"), L"/to:PNG \U0001F600.png");
  EXPECT_STREQ(CommandLineArguments(nullptr), L"");
}

TEST(ParseThreads, TakesWholeNumbersFrom1To64) {
  struct Case { const char* text; int threads; } cases[] = {  // 0: refused
      {"1", 1}, {"8", 8}, {"64", 64}, {"064", 64}, {"0", 0}, {"65", 0}, {"100", 0},
      {"", 0}, {" 4", 0}, {"4 ", 0}, {"+4", 0}, {"-1", 0}, {"4.0", 0}, {"four", 0},
      {"99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int threads = -7;
    EXPECT_EQ(ParseThreads(c.text, &threads), c.threads != 0);
    EXPECT_EQ(threads, c.threads != 0 ? c.threads : -7) << "untouched when refused";
  }
}

}  // namespace
