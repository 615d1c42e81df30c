#include "job/job_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text_codec.h"
#include "support/temp_folder.h"

namespace {

// The job file seen through ANSI texts and paths, as the cases below were first written.
class JobFileA {
 public:
  int Open(const char* path) { return job_.Open(path ? WideFromAnsi(path) : std::wstring()); }
  int GetOpenResult() const { return job_.GetOpenResult(); }
  const char* GetConfType() { return Keep(job_.GetConfType()); }
  const char* GetThreads() { return job_.GetThreads() ? Keep(*job_.GetThreads()) : nullptr; }
  int GetSections() const { return job_.GetSections(); }
  const char* GetOnError() { return Keep(job_.GetOnError()); }
  int SelectSection(int n) { return job_.SelectSection(n); }
  int GetFiles() { return job_.GetFiles(); }
  void GetBaseDirBy(char* out) { Copy(job_.GetBaseDirBy(), out); }
  void GetBaseDirReg(char* out) { Copy(job_.GetBaseDirReg(), out); }
  void GetConvertTo(char* out) { Copy(job_.GetConvertTo(), out); }
  void GetQuality(char* out) { Copy(job_.GetQuality(), out); }
  void GetFileEntry(int n, char* out) { Copy(job_.GetFileEntry(n), out); }

 private:
  const char* Keep(const std::wstring& text) {
    kept_ = AnsiFromWide(text);
    return kept_.c_str();
  }
  static void Copy(const std::wstring& text, char* out) {
    std::string ansi = AnsiFromWide(text);
    ASSERT_LT(ansi.size(), 1024u);
    memcpy(out, ansi.c_str(), ansi.size() + 1);
  }
  JobFile job_;
  std::string kept_;
};

// "うにゅ？" in code page 932.
const char kUnyu[] = "\x82\xA4\x82\xC9\x82\xE3\x81\x48";

const char kTwoSections[] =
    "[global]\n"
    "ConfType=Pelmora\n"
    "Version=1.0\n"
    "Sections=2\n"
    "\n"
    "[Section01]\n"
    "BaseDirBy=Dialog\n"
    "ConvertTo=PNG\n"
    "Files=2\n"
    "File0001=scans\\page01.gif\n"
    "File0002=scans\\page02.gif\n"
    "\n"
    "[Section02]\n"
    "BaseDirBy=Registry\n"
    "BaseDirReg=HKEY_CURRENT_USER\\Software\\Example\\LastFolder\n"
    "ConvertTo=BMP\n"
    "Quality=75\n"
    "Files=1\n"
    "File0001=photos\\title.jpg\n";

struct SectionTexts {
  int files;
  std::string baseDirBy, baseDirReg, convertTo, quality, file1, file2;
};

SectionTexts ReadSection(JobFileA& job) {
  char out[1024];
  SectionTexts t;
  t.files = job.GetFiles();
  job.GetBaseDirBy(out);
  t.baseDirBy = out;
  job.GetBaseDirReg(out);
  t.baseDirReg = out;
  job.GetConvertTo(out);
  t.convertTo = out;
  job.GetQuality(out);
  t.quality = out;
  job.GetFileEntry(1, out);
  t.file1 = out;
  job.GetFileEntry(2, out);
  t.file2 = out;
  return t;
}

void ExpectSection(const SectionTexts& got, const SectionTexts& want) {
  EXPECT_EQ(got.files, want.files);
  EXPECT_EQ(got.baseDirBy, want.baseDirBy);
  EXPECT_EQ(got.baseDirReg, want.baseDirReg);
  EXPECT_EQ(got.convertTo, want.convertTo);
  EXPECT_EQ(got.quality, want.quality);
  EXPECT_EQ(got.file1, want.file1);
  EXPECT_EQ(got.file2, want.file2);
}

const SectionTexts kSchemaDefaults = {0, "uni", "", "", "90", "", ""};

TEST(JobFile, RunsUnderCodePage932) { ASSERT_EQ(GetACP(), 932u); }

TEST(JobFile, NewJobFileIsEmpty) {
  JobFileA job;
  EXPECT_STREQ(job.GetConfType(), "");
  EXPECT_EQ(job.GetSections(), 0);
  ExpectSection(ReadSection(job), kSchemaDefaults);
}

TEST(JobFile, ReadsGlobalValuesAndEachSection) {
  TempFolder folder;
  JobFileA job;
  ASSERT_EQ(job.Open(folder.Write("two_sections.ini", kTwoSections).c_str()), 1);
  EXPECT_EQ(job.GetOpenResult(), 0);
  EXPECT_STREQ(job.GetConfType(), "Pelmora");
  EXPECT_EQ(job.GetSections(), 2);

  ASSERT_EQ(job.SelectSection(1), 1);
  ExpectSection(ReadSection(job),
                {2, "Dialog", "", "PNG", "90", "scans\\page01.gif", "scans\\page02.gif"});
  ASSERT_EQ(job.SelectSection(2), 1);
  ExpectSection(ReadSection(job),
                {1, "Registry", "HKEY_CURRENT_USER\\Software\\Example\\LastFolder", "BMP",
                 "75", "photos\\title.jpg", ""});
}

TEST(JobFile, GlobalDefaults) {
  TempFolder folder;
  JobFileA job;
  ASSERT_EQ(job.Open(folder.Write("global_empty.ini", "[global]\n").c_str()), 1);
  EXPECT_STREQ(job.GetConfType(), kUnyu);
  EXPECT_EQ(job.GetSections(), 1);
  EXPECT_STREQ(job.GetOnError(), "Stop");
}

TEST(JobFile, OnErrorTextAsWritten) {
  const char* const values[] = {"Continue", "continue", "Stop ", ""};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    TempFolder folder;
    JobFileA job;
    std::string text = std::string("[global]\nOnError=") + value + "\n";
    ASSERT_EQ(job.Open(folder.Write("on_error.ini", text).c_str()), 1);
    EXPECT_STREQ(job.GetOnError(), value);
  }
}

// Threads is read from [global] with the other global values and kept through the
// sections; an absent key is told apart from an empty value.
TEST(JobFile, ThreadsOfTheGlobalSection) {
  TempFolder folder;
  struct Case { const char* name; const char* text; const char* threads; } cases[] = {
      {"absent", "[global]\nSections=1\n", nullptr},
      {"a number", "[global]\nThreads=8\n", "8"},
      {"empty", "[global]\nThreads=\n", ""},
      {"kept as written", "[global]\nthreads= 4 x\n", " 4 x"},
      {"only in a numbered section", "[global]\n[Section01]\nThreads=3\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFileA job;
    ASSERT_EQ(job.Open(folder.Write("threads.ini", c.text).c_str()), 1);
    ASSERT_EQ(job.SelectSection(1), 1);
    if (c.threads) {
      ASSERT_NE(job.GetThreads(), nullptr);
      EXPECT_STREQ(job.GetThreads(), c.threads);
    } else {
      EXPECT_EQ(job.GetThreads(), nullptr);
    }
  }
  EXPECT_EQ(JobFileA().GetThreads(), nullptr) << "a job file never opened";
}

// The metadata keys: the global section's values as Open found them (kept while sections
// are selected), and each section's own; an absent key is told apart from an empty value.
TEST(JobFile, MetadataKeysInTheGlobalSectionAndEachSection) {
  TempFolder folder;
  const char text[] =
      "[global]\nMetadata=Strip\nKeepFileTime=\n"
      "[Section01]\nColorProfile=sRGB\nMetadata=Keep\n"
      "[Section02]\nConvertTo=PNG\n";
  JobFile job;
  ASSERT_EQ(job.Open(WideFromAnsi(folder.Write("meta.ini", text))), 1);
  struct Case {
    const char* key;
    const wchar_t* global;    // null: absent
    const wchar_t* section1;
    const wchar_t* section2;
  } cases[] = {
      {"Metadata", L"Strip", L"Keep", nullptr},
      {"ColorProfile", nullptr, L"sRGB", nullptr},
      {"KeepFileTime", L"", nullptr, nullptr},
  };
  for (int section = 1; section <= 2; ++section) {
    ASSERT_EQ(job.SelectSection(section), 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.key) + " in Section0" + std::to_string(section));
      const std::wstring* global = job.GetGlobalText(c.key);
      if (c.global) {
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(*global, c.global);
      } else {
        EXPECT_EQ(global, nullptr);
      }
      const wchar_t* want = section == 1 ? c.section1 : c.section2;
      std::wstring value = L"untouched";
      EXPECT_EQ(job.GetSectionText(c.key, &value), want != nullptr);
      EXPECT_EQ(value, want ? want : L"untouched");
    }
  }
}

TEST(JobFile, OpenFailureKeepsConstructorValuesAndTellsWhy) {
  TempFolder folder;
  struct Case { const char* name; std::string path; int reason; } cases[] = {
      {"missing file", folder.PathOf("missing.ini"), -2},
      {"header without bracket",
       folder.Write("header_without_bracket.ini",
                    "[global]\nConfType=Pelmora\nSections=3\n[Section01\n"),
       -6},
      {"path of 260 units", "C:\\" + std::string(257, 'p'), -1},
      {"path longer than jobPath", "C:\\" + std::string(400, 'p'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFileA job;
    EXPECT_EQ(job.Open(c.path.c_str()), 0);
    EXPECT_EQ(job.GetOpenResult(), c.reason);
    EXPECT_STREQ(job.GetConfType(), "");
    EXPECT_EQ(job.GetSections(), 0);
    // Sections still select, and read as empty ones.
    EXPECT_EQ(job.SelectSection(1), 1);
    ExpectSection(ReadSection(job), kSchemaDefaults);
  }
  JobFileA job;
  EXPECT_EQ(job.Open(nullptr), 0);
  EXPECT_EQ(job.GetOpenResult(), -1);
}

TEST(JobFile, SelectSectionRange) {
  TempFolder folder;
  std::string path = folder.Write("range.ini",
                                  "[global]\nSections=100\n"
                                  "[Section01]\nConvertTo=one\n"
                                  "[Section99]\nConvertTo=ninety-nine\n"
                                  "[Section100]\nConvertTo=hundred\n");
  struct Case { int n; int result; const char* convertTo; } cases[] = {
      {1, 1, "one"},  {0, 0, "one"},  {-1, 0, "one"},
      {99, 1, "ninety-nine"}, {100, 0, "ninety-nine"}, {2, 1, ""},
  };
  JobFileA job;
  ASSERT_EQ(job.Open(path.c_str()), 1);
  EXPECT_EQ(job.GetSections(), 100);
  // Each case runs after the one before: a refused number leaves that section current.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(job.SelectSection(c.n), c.result);
    char out[1024];
    job.GetConvertTo(out);
    EXPECT_STREQ(out, c.convertTo);
  }
}

TEST(JobFile, SectionNamesHaveTwoDigitsAndIgnoreCase) {
  TempFolder folder;
  std::string path = folder.Write("names.ini",
                                  "[global]\n"
                                  "[Section1]\nFiles=5\n"
                                  "[SECTION02]\nfiles=3\nfile0001=a.png\n");
  JobFileA job;
  ASSERT_EQ(job.Open(path.c_str()), 1);
  ASSERT_EQ(job.SelectSection(1), 1);
  EXPECT_EQ(job.GetFiles(), 0);  // "Section1" is not "Section01"
  ASSERT_EQ(job.SelectSection(2), 1);
  EXPECT_EQ(job.GetFiles(), 3);
  char out[1024];
  job.GetFileEntry(1, out);
  EXPECT_STREQ(out, "a.png");
}

TEST(JobFile, EmptyValuesAreNotDefaults) {
  TempFolder folder;
  std::string path = folder.Write("empty_values.ini",
                                  "[global]\nConfType=\nSections=\n"
                                  "[Section01]\nBaseDirBy=\nFiles=\nQuality=\n");
  JobFileA job;
  ASSERT_EQ(job.Open(path.c_str()), 1);
  EXPECT_STREQ(job.GetConfType(), "");
  EXPECT_EQ(job.GetSections(), 0);
  ASSERT_EQ(job.SelectSection(1), 1);
  ExpectSection(ReadSection(job), {0, "", "", "", "", "", ""});
}

TEST(JobFile, NumbersAsAtoiReadsThem) {
  struct Case { const char* sections; int want; } cases[] = {
      {"0", 0}, {"-3", -3}, {"12 sections", 12}, {"many", 0}, {"4\nSections=8", 4},
  };
  TempFolder folder;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sections);
    std::string name = "sections" + std::to_string(++i) + ".ini";
    std::string path =
        folder.Write(name, std::string("[global]\nVersion=abc\nSections=") + c.sections + "\n");
    JobFileA job;
    ASSERT_EQ(job.Open(path.c_str()), 1);
    EXPECT_EQ(job.GetSections(), c.want);
  }
}

TEST(JobFile, FileEntryKeysUseAtLeastFourDigits) {
  TempFolder folder;
  std::string path = folder.Write("entries.ini",
                                  "[global]\n[Section01]\n"
                                  "File0010=ten\nFile12345=big\nFile-001=negative\n");
  JobFileA job;
  ASSERT_EQ(job.Open(path.c_str()), 1);
  ASSERT_EQ(job.SelectSection(1), 1);
  struct Case { int n; const char* want; } cases[] = {
      {10, "ten"}, {12345, "big"}, {-1, "negative"}, {1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    char out[1024];
    job.GetFileEntry(c.n, out);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(JobFile, LongEntryLineKeepsItsFirst1023Bytes) {
  TempFolder folder;
  std::string value(1021, 'v');  // the first 1023-byte piece holds "File0001=" and 1014 of it
  std::string path = folder.Write("long_entry.ini",
                                  "[global]\n[Section01]\nFile0001=" + value + "tail\n");
  JobFileA job;
  ASSERT_EQ(job.Open(path.c_str()), 1);
  ASSERT_EQ(job.SelectSection(1), 1);
  char out[1024];
  job.GetFileEntry(1, out);
  EXPECT_EQ(std::string(out), std::string(1014, 'v'));
}

TEST(JobFile, SectionOfAFileRemovedAfterOpenReadsAsEmpty) {
  TempFolder folder;
  std::string path = folder.Write("removed.ini", kTwoSections);
  JobFileA job;
  ASSERT_EQ(job.Open(path.c_str()), 1);
  ASSERT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_EQ(job.SelectSection(1), 1);
  ExpectSection(ReadSection(job), kSchemaDefaults);
  EXPECT_STREQ(job.GetConfType(), "Pelmora");  // the global values stay
}

std::string Utf16Bytes(const std::wstring& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (wchar_t c : text) {
    char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// One job in every encoding a text editor saves: the names come back as they were written.
TEST(JobFile, EachEncodingGivesTheNamesAsWritten) {
  const std::wstring entry = L"\u5199\u771F\\\uD55C\uAD6D \u4E66 caf\u00E9 \U0001F600.jpg";
  const std::wstring job = L"[global]\r\nConfType=Pelmora\r\nSections=1\r\n[Section01]\r\nFiles=1\r\nFile0001=" +
                           entry + L"\r\n";
  const std::string utf8 = Utf8FromWide(job);
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
  } cases[] = {
      {"utf8", utf8, TextEncoding::Utf8},
      {"utf8_bom", "\xEF\xBB\xBF" + utf8, TextEncoding::Utf8},
      {"utf16le", Utf16Bytes(job, false), TextEncoding::Utf16Le},
      {"utf16be", Utf16Bytes(job, true), TextEncoding::Utf16Be},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFile file;
    ASSERT_EQ(file.Open(folder.WriteWide(L"job.ini", c.bytes)), 1);
    EXPECT_EQ(file.GetEncoding(), c.encoding);
    EXPECT_TRUE(file.GetConfType() == L"Pelmora");  // the byte order mark is not part of the first line
    ASSERT_EQ(file.SelectSection(1), 1);
    EXPECT_EQ(file.GetFiles(), 1);
    EXPECT_TRUE(file.GetFileEntry(1) == entry);
  }
}

TEST(JobFile, ShiftJisJobStaysShiftJis) {
  TempFolder folder;
  // 写真\表.jpg in code page 932: its bytes are no valid UTF-8.
  std::string path = folder.Write("sjis.ini", "[global]\n[Section01]\nFile0001=\x8E\xCA\x90\x5E\\\x95\x5C.jpg\n");
  JobFile job;
  ASSERT_EQ(job.Open(WideFromAnsi(path)), 1);
  EXPECT_EQ(job.GetEncoding(), TextEncoding::Ansi);
  ASSERT_EQ(job.SelectSection(1), 1);
  EXPECT_TRUE(job.GetFileEntry(1) == L"\u5199\u771F\\\u8868.jpg");
}

TEST(JobFile, LongUtf8LineIsCutBeforeACharacter) {
  TempFolder folder;
  // "File0001=" and 338 three-byte characters: the first 1023-byte piece would end after
  // two bytes of the 339th; it ends before it instead.
  std::string value;
  for (int i = 0; i < 340; ++i) value += "\xE5\x86\x99";
  std::string path = folder.Write("long_utf8.ini", "[global]\n[Section01]\nFile0001=" + value + "\n");
  JobFile job;
  ASSERT_EQ(job.Open(WideFromAnsi(path)), 1);
  ASSERT_EQ(job.GetEncoding(), TextEncoding::Utf8);
  ASSERT_EQ(job.SelectSection(1), 1);
  EXPECT_TRUE(job.GetFileEntry(1) == std::wstring(338, L'\u5199'));
}

TEST(JobFile, JobInAFolderOutsideTheCodePage) {
  TempFolder folder;
  folder.MakeFolderWide(L"\uD55C\uAD6D");
  std::wstring path = folder.WriteWide(L"\uD55C\uAD6D\\\U0001F600.ini", "[global]\nConfType=Pelmora\n");
  JobFile job;
  ASSERT_EQ(job.Open(path), 1);
  EXPECT_TRUE(job.GetConfType() == L"Pelmora");
}

}  // namespace
