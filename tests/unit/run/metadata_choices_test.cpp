#include "run/metadata_choices.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseMetadataChoice, TakesEachKeysWordsWithoutCase) {
  struct Case {
    const char* key;
    const wchar_t* value;
    bool valid;
    MetadataChoices want;  // from the defaults
  } cases[] = {
      {kMetadataKey, L"Keep", true, {false, false, false}},
      {kMetadataKey, L"Strip", true, {true, false, false}},
      {kMetadataKey, L"STRIP", true, {true, false, false}},
      {kMetadataKey, L"Strip ", false, {}},
      {kMetadataKey, L"sRGB", false, {}},
      {kMetadataKey, L"", false, {}},
      {kColorProfileKey, L"Keep", true, {false, false, false}},
      {kColorProfileKey, L"sRGB", true, {false, true, false}},
      {kColorProfileKey, L"srgb", true, {false, true, false}},
      {kColorProfileKey, L"Strip", false, {}},
      {kColorProfileKey, L"Adobe RGB", false, {}},
      {kKeepFileTimeKey, L"1", true, {false, false, true}},
      {kKeepFileTimeKey, L"0", true, {false, false, false}},
      {kKeepFileTimeKey, L"yes", false, {}},
      {kKeepFileTimeKey, L"01", false, {}},
      {kKeepFileTimeKey, L"１", false, {}},  // a full-width digit
      {"Quality", L"1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + testing::PrintToString(std::wstring(c.value)));
    MetadataChoices choices;
    EXPECT_EQ(ParseMetadataChoice(c.key, c.value, &choices), c.valid);
    EXPECT_EQ(choices.strip, c.want.strip);
    EXPECT_EQ(choices.toSrgb, c.want.toSrgb);
    EXPECT_EQ(choices.keepFileTime, c.want.keepFileTime);
  }
}

TEST(ParseMetadataChoice, LeavesTheChoicesAloneOnABadValue) {
  MetadataChoices choices = {true, true, true};
  EXPECT_FALSE(ParseMetadataChoice(kMetadataKey, L"Drop", &choices));
  EXPECT_FALSE(ParseMetadataChoice(kColorProfileKey, L"", &choices));
  EXPECT_FALSE(ParseMetadataChoice(kKeepFileTimeKey, L"2", &choices));
  EXPECT_TRUE(choices.strip && choices.toSrgb && choices.keepFileTime);
}

TEST(WithOptions, TheCommandLineWinsWhereItChose) {
  struct Case {
    const char* name;
    MetadataChoices job;
    MetadataOptions options;
    MetadataChoices want;
    bool decides[3];  // Metadata, ColorProfile, KeepFileTime
  } cases[] = {
      {"no options", {true, true, true}, {}, {true, true, true}, {false, false, false}},
      {"/meta:keep over Strip", {true, false, false}, {true, false, false, false}, {false, false, false},
       {true, false, false}},
      {"/meta:strip over Keep", {false, true, false}, {true, true, false, false}, {true, true, false},
       {true, false, false}},
      {"/srgb and /keeptime", {false, false, false}, {false, false, true, true}, {false, true, true},
       {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetadataChoices got = WithOptions(c.job, c.options);
    EXPECT_EQ(got.strip, c.want.strip);
    EXPECT_EQ(got.toSrgb, c.want.toSrgb);
    EXPECT_EQ(got.keepFileTime, c.want.keepFileTime);
    EXPECT_EQ(OptionDecides(kMetadataKey, c.options), c.decides[0]);
    EXPECT_EQ(OptionDecides(kColorProfileKey, c.options), c.decides[1]);
    EXPECT_EQ(OptionDecides(kKeepFileTimeKey, c.options), c.decides[2]);
  }
}

}  // namespace
