/*
 * Checks a reader of sectioned key=value text in layers: one line classified, one line read from a
 * stream, one section loaded into a linked list of lines, then text and number lookups on that
 * list. Fixtures are written byte for byte into a TempFolder, because CR, LF and bytes above 0x7F
 * are part of what is tested. LoadedSection and the ProfileGetters fixture pair a load with the
 * release of its lines. Result codes are compared as plain numbers: 0 for a completed load, a
 * negative one for a refused or broken one.
 */
#include "job/profile_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

std::vector<std::string> HeldLines(const ProfileFile& profile) {
  std::vector<std::string> lines;
  for (const ProfileLine* line = profile.lines; line; line = line->next)
    lines.push_back(line->text);
  return lines;
}

using Lines = std::vector<std::string>;

// Loads one section of a fixture and releases its lines at the end of the test.
struct LoadedSection {
  ProfileFile profile;
  int result = 0;
  LoadedSection(const std::string& path, const std::string& section) {
    result = ProfileLoadSection(&profile, path.c_str(), section.c_str());
  }
  // Runs whatever result says: a load that stopped with -6 may already hold lines, and one that
  // failed with -2 has a null list, which the release has to accept.
  ~LoadedSection() { ProfileFreeLines(&profile); }
  std::string Get(const char* key, const char* defaultText = "<default>") {
    char buffer[kProfileValueSize];
    EXPECT_EQ(ProfileGetString(&profile, key, buffer, sizeof buffer, defaultText), buffer);
    return buffer;
  }
};

// ---- ProfileClassifyLine

TEST(ProfileClassifyLine, KindsKeysAndValues) {
  // Kinds expected here: 1 for a comment, 3 for a key and value, 4 for a header, 0 for a line that
  // is none of these, and -6 for a header without its closing bracket. The first byte decides
  // between comment, header and the rest, so a leading blank turns " [global]" into kind 0 and "
  // ;x=1" into a key line.
  struct Case {
    std::string line;
    int kind;
    std::string section;  // "prev" when the line is no header
    std::string key;
    std::string value;
  } cases[] = {
      {";comment=1", 1, "prev", "", ""},
      {"[global]", 4, "global", "", ""},
      {"[ \tSection01\t ]", 4, "Section01", "", ""},
      {"[two  words] after", 4, "two  words", "", ""},
      {"[a]b]", 4, "a", "", ""},
      {"[]", 4, "", "", ""},
      {"[\x83\x5Dx]", 4, "\x83", "", ""},  // second byte of a double-byte character is "]"
      {"[global", -6, "prev", "", ""},
      {"[global=1", -6, "prev", "", ""},
      {" [global]", 0, "prev", "", ""},
      {" [a]=b", 3, "prev", " [a]", "b"},
      {"Files=3", 3, "prev", "Files", "3"},
      {"Files \t= 3 ", 3, "prev", "Files", " 3 "},
      {" Files=3", 3, "prev", " Files", "3"},
      {"a=b=c", 3, "prev", "a", "b=c"},
      {"key=value ;note", 3, "prev", "key", "value ;note"},
      {" ;x=1", 3, "prev", " ;x", "1"},
      {"key=", 3, "prev", "key", ""},
      {"=value", 3, "prev", "", "value"},
      {"", 0, "prev", "", ""},
      {"no equals here", 0, "prev", "", ""},
      {"\r\n", 0, "prev", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The presets show what gets written. Only a header may replace "prev", while key and value
    // have to come back empty for a kind that has none: "[global" returns -6 with section still
    // "prev" but "junk" gone from the other two buffers.
    char section[kProfileNameSize] = "prev";
    char key[kProfileNameSize] = "junk";
    char value[kProfileValueSize] = "junk";
    EXPECT_EQ(ProfileClassifyLine(c.line.c_str(), section, key, value), c.kind);
    EXPECT_EQ(section, c.section);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

TEST(ProfileClassifyLine, MissingBufferIsBadArgument) {
  char section[kProfileNameSize], key[kProfileNameSize], value[kProfileValueSize];
  EXPECT_EQ(ProfileClassifyLine(nullptr, section, key, value), -1);
  EXPECT_EQ(ProfileClassifyLine("a=b", nullptr, key, value), -1);
  EXPECT_EQ(ProfileClassifyLine("a=b", section, nullptr, value), -1);
  EXPECT_EQ(ProfileClassifyLine("a=b", section, key, nullptr), -1);
}

// Names that do not fit are cut to 255 bytes, and a line to its first 1023 bytes; the
// bytes after each buffer stay as they were.
TEST(ProfileClassifyLine, OverlongPartsStayInsideTheirBuffers) {
  // The guard lies directly behind the name buffer, so a write of one byte too many, such as a
  // terminator put after a completely filled buffer, would change a 'G'.
  struct Guarded {
    char name[kProfileNameSize];
    char guard[8];
  };
  Guarded section, key;
  struct {
    char text[kProfileValueSize];
    char guard[8];
  } value;
  memset(section.guard, 'G', sizeof section.guard);
  memset(key.guard, 'G', sizeof key.guard);
  memset(value.guard, 'G', sizeof value.guard);

  std::string header = "[" + std::string(300, 'h') + "]";
  EXPECT_EQ(ProfileClassifyLine(header.c_str(), section.name, key.name, value.text), 4);
  EXPECT_EQ(section.name, std::string(255, 'h'));

  // The "=" stands at offset 300, past what the key buffer can hold. The value must still be "v",
  // so the split is made on the line itself and not on the cut key.
  std::string keyLine = std::string(300, 'k') + "=v";
  EXPECT_EQ(ProfileClassifyLine(keyLine.c_str(), section.name, key.name, value.text), 3);
  EXPECT_EQ(key.name, std::string(255, 'k'));
  EXPECT_STREQ(value.text, "v");

  // Of the 1023 bytes that count, "a=" takes two, which leaves 1021 for the value.
  std::string longLine = "a=" + std::string(1500, 'x');
  EXPECT_EQ(ProfileClassifyLine(longLine.c_str(), section.name, key.name, value.text), 3);
  EXPECT_STREQ(key.name, "a");
  EXPECT_EQ(value.text, std::string(1021, 'x'));

  EXPECT_EQ(std::string(section.guard, 8), "GGGGGGGG");
  EXPECT_EQ(std::string(key.guard, 8), "GGGGGGGG");
  EXPECT_EQ(std::string(value.guard, 8), "GGGGGGGG");
}

// ---- ProfileReadLine, over the bytes exactly as stored (binary stream)

TEST(ProfileReadLine, LineEndsGoAsStrtokCutsTheFirstToken) {
  // A stored line runs to "\n" and is then cut at the first "\r" or "\n" that follows another
  // character. In "ab\rcd\nef\n" the first line is "ab\rcd\n", which becomes "ab" and loses "cd".
  // Leading line-end bytes are passed over but not removed, so "\r\rab\r\n" keeps its two CRs, and
  // a line of nothing but line ends stays whole.
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"lf", "abc\ndef\n", {"abc", "def"}},
      {"cr_lf", "abc\r\ndef\r\n", {"abc", "def"}},
      {"no_final_lf", "abc\ndef", {"abc", "def"}},
      {"lone_cr_cuts_the_rest", "ab\rcd\nef\n", {"ab", "ef"}},
      {"only_line_ends_stay", "\r\n\n", {"\r\n", "\n"}},
      {"leading_cr_stays", "\r\rab\r\n", {"\r\rab"}},
      {"empty", "", {}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.Write(c.name, c.bytes);
    // Binary mode keeps the C runtime from turning CR LF into LF before ProfileReadLine sees it;
    // in text mode the cr_lf case would test nothing.
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    Lines got;
    char buffer[kProfileLineSize];
    while (ProfileReadLine(buffer, sizeof buffer, file)) got.push_back(buffer);
    // The call that meets the end of the file also empties the buffer. In the "empty" case it is
    // the first call, so nothing but that call can have put the terminator there.
    EXPECT_STREQ(buffer, "");
    fclose(file);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(ProfileReadLine, LongLineComesInPiecesOf1023Bytes) {
  TempFolder folder;
  std::string path = folder.Write("long", std::string(2100, 'x') + "\n");
  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<size_t> lengths;
  char buffer[kProfileLineSize];
  while (ProfileReadLine(buffer, sizeof buffer, file)) lengths.push_back(strlen(buffer));
  fclose(file);
  EXPECT_EQ(lengths, (std::vector<size_t>{1023, 1023, 54}));
}

// ---- ProfileLoadSection

TEST(ProfileLoadSection, KeepsWholeCommentAndKeyLinesOfSplitSectionsInFileOrder) {
  TempFolder folder;
  std::string path = folder.Write("split_section",
                                  "before=header\n"
                                  ";before too\n"
                                  "[Job]\n"
                                  ";first part\n"
                                  " Files = 3\n"
                                  "\n"
                                  "no equals\n"
                                  "[other]\n"
                                  "Files=9\n"
                                  " [job]\n"  // not a header: a line of the section above
                                  "[ JOB ] trailing text\n"
                                  "Second=2\n");
  // "[Job]" and "[ JOB ] trailing text" both match "job" once the blanks inside the brackets are
  // trimmed and case is ignored, so their lines join in one list. "[other]" stops the collecting,
  // which drops Files=9, and " [job]" cannot restart it because it does not begin with "[". The
  // blank line and "no equals" are of kind 0 and are not kept.
  LoadedSection s(path, "job");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(HeldLines(s.profile), (Lines{";first part", " Files = 3", "Second=2"}));
  EXPECT_STREQ(s.profile.path, path.c_str());
  EXPECT_STREQ(s.profile.section, "job");
  EXPECT_EQ(s.profile.modified, 0);
}

TEST(ProfileLoadSection, LinesBeforeTheFirstHeaderBelongToNoSection) {
  TempFolder folder;
  std::string path = folder.Write("no_header_first", "a=1\n;c\n[x]\nb=2\n");
  LoadedSection empty(path, "");
  EXPECT_EQ(empty.result, 0);
  EXPECT_EQ(HeldLines(empty.profile), Lines{});
  LoadedSection x(path, "x");
  EXPECT_EQ(HeldLines(x.profile), Lines{"b=2"});
}

TEST(ProfileLoadSection, MalformedHeaderEndsEveryLoadAndKeepsEarlierLines) {
  TempFolder folder;
  std::string path = folder.Write("header_without_bracket",
                                  "[a]\nk=1\n[broken\nk2=2\n[b]\nk3=3\n");
  LoadedSection a(path, "a");
  // Loading stops at "[broken". k=1, read before it, stays and can be looked up; k2=2 is never
  // reached, although no valid header separates it from [a].
  EXPECT_EQ(a.result, -6);
  EXPECT_EQ(HeldLines(a.profile), Lines{"k=1"});
  EXPECT_EQ(a.Get("k"), "1");
  EXPECT_EQ(a.Get("k2"), "<default>");
  LoadedSection b(path, "b");
  // [b] lies behind the broken header and is not reached. The result alone tells this empty list
  // from that of an absent section, which gives 0.
  EXPECT_EQ(b.result, -6);
  EXPECT_EQ(HeldLines(b.profile), Lines{});
}

TEST(ProfileLoadSection, MissingFileRecordsTheNamesAndHoldsNoLines) {
  TempFolder folder;
  std::string path = folder.PathOf("missing.ini");
  LoadedSection s(path, "global");
  EXPECT_EQ(s.result, -2);
  EXPECT_STREQ(s.profile.path, path.c_str());
  EXPECT_STREQ(s.profile.section, "global");
  EXPECT_EQ(s.profile.lines, nullptr);
  EXPECT_EQ(s.Get("k"), "<default>");
}

TEST(ProfileLoadSection, EmptyFileAndAbsentSectionLoadNothing) {
  TempFolder folder;
  struct Case { const char* name; std::string bytes; } cases[] = {
      {"empty", ""},
      {"section_absent", "[other]\nk=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedSection s(folder.Write(c.name, c.bytes), "global");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.profile.lines, nullptr);
    EXPECT_EQ(ProfileGetInt(&s.profile, "k", 42), 42);
  }
}

TEST(ProfileLoadSection, CrLfAndLoneCr) {
  TempFolder folder;
  std::string path = folder.Write("cr_lf", "[s]\r\nk=v\r\nlone=a\rlost=b\r\n;c\r\n");
  LoadedSection s(path, "s");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(HeldLines(s.profile), (Lines{"k=v", "lone=a", ";c"}));
  EXPECT_EQ(s.Get("lost"), "<default>");
}

TEST(ProfileLoadSection, LongLinesAreClassifiedIn1023BytePieces) {
  TempFolder folder;
  std::string first = "k=" + std::string(1021, 'x');  // exactly one piece
  std::string second = "c=" + std::string(1021, 'y');
  // `first` and `second` each fill a piece of 2 + 1021 = 1023 bytes, so what follows on the same
  // stored line starts a new piece and is classified by itself: "next=1" becomes a key, "no
  // equals" is dropped as kind 0.
  std::string path = folder.Write("long_lines", "[s]\n" + first + "next=1\n" + second +
                                                    "no equals\n" + "after=2\n");
  LoadedSection s(path, "s");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(HeldLines(s.profile), (Lines{first, "next=1", second, "after=2"}));
  EXPECT_EQ(s.Get("k"), std::string(1021, 'x'));
  EXPECT_EQ(s.Get("next"), "1");
}

TEST(ProfileLoadSection, SectionNamesMatchWithoutRegardToAsciiCase) {
  TempFolder folder;
  // Only the ASCII letters are folded. Other bytes compare as they are: 0x82 0x60 matches itself
  // but not 0x82 0x80, although the second bytes are 0x20 apart, like a capital and its small
  // letter.
  std::string path = folder.Write("case", "[GLOBAL]\na=1\n[Z@]\nb=2\n[\x82\x60]\nc=3\n");
  struct Case { const char* name; Lines lines; } cases[] = {
      {"global", {"a=1"}},
      {"gLoBaL", {"a=1"}},
      {"z@", {"b=2"}},
      {"z`", {}},  // "@" and "`" differ by the letter-case bit, but are no letters
      {"\x82\x60", {"c=3"}},
      {"\x82\x80", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedSection s(path, c.name);
    EXPECT_EQ(HeldLines(s.profile), c.lines);
  }
}

TEST(ProfileLoadSection, RefusesMissingArgumentsAndNamesOf256Bytes) {
  TempFolder folder;
  std::string path = folder.Write("ok", "[s]\nk=1\n");
  LoadedSection s(path, "s");
  ASSERT_EQ(HeldLines(s.profile), Lines{"k=1"});

  std::string longPath = "C:\\" + std::string(253, 'p');  // 256 bytes
  std::string longName(256, 's');
  EXPECT_EQ(ProfileLoadSection(nullptr, path.c_str(), "s"), -1);
  EXPECT_EQ(ProfileLoadSection(&s.profile, nullptr, "s"), -1);
  EXPECT_EQ(ProfileLoadSection(&s.profile, path.c_str(), nullptr), -1);
  EXPECT_EQ(ProfileLoadSection(&s.profile, longPath.c_str(), "s"), -1);
  EXPECT_EQ(ProfileLoadSection(&s.profile, path.c_str(), longName.c_str()), -1);
  // Nothing was changed.
  EXPECT_STREQ(s.profile.path, path.c_str());
  EXPECT_STREQ(s.profile.section, "s");
  EXPECT_EQ(HeldLines(s.profile), Lines{"k=1"});

  // One byte less fits: the path is taken (and the file is missing).
  ProfileFile other;
  std::string fitting = longPath.substr(0, 255);
  // -2 rather than -1 shows that the length test was passed and the open was tried. A load that
  // fails this way holds no lines, so `other` needs no release.
  EXPECT_EQ(ProfileLoadSection(&other, fitting.c_str(), "s"), -2);
  EXPECT_EQ(other.path, fitting);
}

TEST(ProfileLoadSection, SectionNameOf255BytesLoads) {
  TempFolder folder;
  std::string name(255, 'n');
  std::string path = folder.Write("name_255", "[" + name + "]\nk=1\n");
  LoadedSection s(path, name);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(HeldLines(s.profile), Lines{"k=1"});
}

TEST(ProfileLoadSection, OverlongHeaderNameNeverMatchesItsPrefix) {
  TempFolder folder;
  std::string path =
      folder.Write("header_256", "[" + std::string(256, 'n') + "]\nk=1\n");
  // Classification cuts the 256-byte header name to 255 bytes, which then equals the requested
  // name exactly. The loader has to notice that the name was cut, or it would return k=1 from a
  // different section.
  LoadedSection cut(path, std::string(255, 'n'));
  EXPECT_EQ(cut.result, 0);
  EXPECT_EQ(HeldLines(cut.profile), Lines{});
}

TEST(ProfileLoadSection, ReloadAfterFreeHoldsOnlyTheNewSection) {
  TempFolder folder;
  std::string path = folder.Write("two", "[a]\nx=1\n[b]\ny=2\n");
  ProfileFile profile;
  ASSERT_EQ(ProfileLoadSection(&profile, path.c_str(), "a"), 0);
  EXPECT_EQ(ProfileFlush(&profile), 0);
  EXPECT_EQ(ProfileFreeLines(&profile), 0);
  EXPECT_EQ(profile.lines, nullptr);
  EXPECT_STREQ(profile.section, "a");  // freeing keeps the names
  ASSERT_EQ(ProfileLoadSection(&profile, path.c_str(), "b"), 0);
  EXPECT_EQ(HeldLines(profile), Lines{"y=2"});
  EXPECT_EQ(ProfileFreeLines(&profile), 0);
  EXPECT_EQ(ProfileFlush(nullptr), -1);
  EXPECT_EQ(ProfileFreeLines(nullptr), -1);
}

// ---- Getters

class ProfileGetters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of the lines matters: Files stands before files, and the 256-byte key before the
    // 255-byte one that shares its first 255 bytes, so a lookup that matched a cut key would find
    // "cut" first.
    path_ = folder_.Write("getters",
                          "[s]\n"
                          "Files=3\n"
                          "files=4\n"
                          "Empty=\n"
                          " Lead=1\n"
                          ";Comment=1\n"
                          "Blank = 7\n"
                          "Text=abcdefgh\n"
                          "Spaced=  x  \n"
                          "Key" + std::string(253, 'k') + "=cut\n"   // 256 bytes
                          "Key" + std::string(252, 'k') + "=fits\n"  // 255 bytes
                          "Long=" + std::string(61, ' ') + "1234\n");
    ASSERT_EQ(ProfileLoadSection(&profile_, path_.c_str(), "S"), 0);
  }
  void TearDown() override { ProfileFreeLines(&profile_); }

  std::string Get(const std::string& key) {
    char buffer[kProfileValueSize];
    EXPECT_NE(ProfileGetString(&profile_, key.c_str(), buffer, sizeof buffer, "<d>"),
              nullptr);
    return buffer;
  }

  TempFolder folder_;
  std::string path_;
  ProfileFile profile_;
};

TEST_F(ProfileGetters, StringLookups) {
  struct Case { std::string key; std::string want; } cases[] = {
      {"Files", "3"},       // the first of two keys wins
      {"FILES", "3"},       // without regard to case
      {"Empty", ""},        // present and empty is not absent
      {"Lead", "<d>"},      // the key is " Lead"
      {" lead", "1"},
      {"Comment", "<d>"},
      {";Comment", "<d>"},  // comments are never keys
      {"Blank", " 7"},
      {"Spaced", "  x  "},
      {"Absent", "<d>"},
      {"", "<d>"},
      {"Key" + std::string(252, 'k'), "fits"},  // not the 256-byte key's cut prefix
      {"Key" + std::string(253, 'k'), "<d>"},   // a key that does not fit never matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Get(c.key), c.want);
  }
}

TEST_F(ProfileGetters, StringIsCutAndPaddedToTheBufferSize) {
  // The size counts the terminator, so 4 bytes hold "abc" and size 1 leaves room for an empty
  // string only. The default is cut in the same way: "<d>" in 3 bytes becomes "<d".
  struct Case { const char* key; int size; std::string want; } cases[] = {
      {"Text", 1, ""},        {"Absent", 1, ""},       {"Text", 4, "abc"},
      {"Absent", 3, "<d"},    {"Text", 9, "abcdefgh"}, {"Empty", 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
    char buffer[16];
    memset(buffer, 'Z', sizeof buffer);
    ASSERT_EQ(ProfileGetString(&profile_, c.key, buffer, c.size, "<d>"), buffer);
    EXPECT_EQ(std::string(buffer), c.want);
    // The rest of the given size is zero-filled, so "Empty" with size 9 writes nine zero bytes. A
    // caller must pass the true size of its buffer, not a larger number.
    for (int i = static_cast<int>(c.want.size()); i < c.size; ++i) EXPECT_EQ(buffer[i], '\0');
    for (int i = c.size; i < 16; ++i) EXPECT_EQ(buffer[i], 'Z');
  }
}

TEST_F(ProfileGetters, StringWithMissingArgumentLeavesTheBuffer) {
  char buffer[8] = "keep";
  EXPECT_EQ(ProfileGetString(nullptr, "Files", buffer, 8, "d"), nullptr);
  EXPECT_EQ(ProfileGetString(&profile_, nullptr, buffer, 8, "d"), nullptr);
  EXPECT_EQ(ProfileGetString(&profile_, "Files", nullptr, 8, "d"), nullptr);
  EXPECT_EQ(ProfileGetString(&profile_, "Files", buffer, 8, nullptr), nullptr);
  EXPECT_EQ(ProfileGetString(&profile_, "Files", buffer, 0, "d"), nullptr);
  EXPECT_EQ(ProfileGetString(&profile_, "Files", buffer, -1, "d"), nullptr);
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(ProfileGetters, IntAndDoubleDefaults) {
  EXPECT_EQ(ProfileGetInt(&profile_, "Absent", -5), -5);
  EXPECT_EQ(ProfileGetInt(&profile_, "Absent", INT_MIN), INT_MIN);
  EXPECT_EQ(ProfileGetInt(nullptr, "Files", 17), 17);
  EXPECT_EQ(ProfileGetInt(&profile_, nullptr, 17), 17);
  // An existing key with empty text is converted, which gives 0; the default 17 is for absent keys
  // and refused calls.
  EXPECT_EQ(ProfileGetInt(&profile_, "Empty", 17), 0);

  // An absent key gives the default through its "%f" text.
  EXPECT_EQ(ProfileGetDouble(&profile_, "Absent", 0.1234567), atof("0.123457"));
  // "%f" keeps six decimals: 1e-7 becomes "0.000000" and reads back as 0.
  EXPECT_EQ(ProfileGetDouble(&profile_, "Absent", 1e-7), 0.0);
  EXPECT_EQ(ProfileGetDouble(&profile_, "Absent", 2.5), 2.5);
  // ... also when that text would need more than 63 bytes.
  EXPECT_EQ(ProfileGetDouble(&profile_, "Absent", 1e300), 1e300);
  // "%f" writes 1e300 with 301 digits before the point, so the 63-byte cut made on stored values
  // must not be made on the default's text.
  EXPECT_EQ(ProfileGetDouble(&profile_, "Absent", -1e300), -1e300);
  // Without a profile the default comes back as given, with all seven decimals, not through its
  // text.
  EXPECT_EQ(ProfileGetDouble(nullptr, "Files", 0.1234567), 0.1234567);
  EXPECT_EQ(ProfileGetDouble(&profile_, "Empty", 9.0), 0.0);
}

TEST_F(ProfileGetters, LongValueIsCutTo63BytesBeforeConversion) {
  // 61 blanks and "1234": the first 63 bytes end in "12".
  EXPECT_EQ(ProfileGetInt(&profile_, "Long", 0), 12);
  EXPECT_EQ(ProfileGetDouble(&profile_, "Long", 0), 12.0);
  EXPECT_EQ(ProfileGetInt(&profile_, "Blank", 0), 7);  // the leading blank is skipped
}

// Conversions of stored values, as atoi and atof read them.
TEST(ProfileNumbers, Conversions) {
  // Reading stops at the first character that does not fit the number, so "1e3" is 1 as an int but
  // 1000 as a double, and "- 1" is 0 for both because a blank follows the sign.
  struct Case { std::string value; int asInt; double asDouble; } cases[] = {
      {"12", 12, 12.0},          {" \t12", 12, 12.0},       {"+7", 7, 7.0},
      {"-3", -3, -3.0},          {"12abc", 12, 12.0},       {"abc", 0, 0.0},
      {"", 0, 0.0},              {"1.5", 1, 1.5},           {"1e3", 1, 1000.0},
      {" 2.25x", 2, 2.25},       {"-0.5", 0, -0.5},         {"- 1", 0, 0.0},
      {"2147483647", INT_MAX, 2147483647.0},
      {"-2147483648", INT_MIN, -2147483648.0},
      {"99999999999", INT_MAX, 99999999999.0},  // beyond int: saturated
  };
  TempFolder folder;
  std::string text = "[n]\n";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    text += "v" + std::to_string(i) + "=" + cases[i].value + "\n";
  LoadedSection s(folder.Write("numbers", text), "n");
  ASSERT_EQ(s.result, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].value);
    std::string key = "v" + std::to_string(i);
    // No case expects 99, so a lookup that failed and gave its default cannot pass.
    EXPECT_EQ(ProfileGetInt(&s.profile, key.c_str(), 99), cases[i].asInt);
    EXPECT_EQ(ProfileGetDouble(&s.profile, key.c_str(), 99.0), cases[i].asDouble);
  }
}

}  // namespace
