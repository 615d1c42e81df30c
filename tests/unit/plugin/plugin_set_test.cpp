// The plug-ins kept for a run: each loaded once, skipped ones remembered, the same order
// and the same decoding plug-in for every image, all freed with the set.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/decoded_image.h"
#include "common/text_codec.h"
#include "plugin/plugin_set.h"
#include "test_folder.h"

namespace {

// Every call into a plug-in as the hook reports it: the plug-in's file name, and "-"
// after the call returned.
struct CallRecord {
  std::vector<std::string> events;
  static void Hook(void* context, int pluginIndex, const wchar_t* pluginPath) {
    auto* record = static_cast<CallRecord*>(context);
    if (!pluginPath) {
      record->events.push_back("-");
      return;
    }
    EXPECT_GE(pluginIndex, 0);
    std::string path = Utf8FromWide(pluginPath);
    record->events.push_back(path.substr(path.find_last_of('\\') + 1));
  }
  // Calls per plug-in since the last Take, each call checked to be followed by its return.
  std::map<std::string, int> Take() {
    std::map<std::string, int> calls;
    for (size_t i = 0; i < events.size(); i += 2) {
      EXPECT_NE(events[i], "-");
      EXPECT_TRUE(i + 1 < events.size() && events[i + 1] == "-") << "call " << events[i] << " not closed";
      ++calls[events[i]];
    }
    events.clear();
    return calls;
  }
};

class PluginSetTest : public testing::Test {
 protected:
  ~PluginSetTest() override { FreeDecodedImage(&header_, &pixels_); }

  int Decode(PluginSet& set, const std::string& image) {
    FreeDecodedImage(&header_, &pixels_);
    reason_ = DecodeFailure::None;
    return set.Decode(WideFromAnsi(image).c_str(), &header_, &pixels_, nullptr, 0, &reason_);
  }

  bool Loaded(const std::string& name) const { return GetModuleHandleA((spi_ + name).c_str()) != nullptr; }

  TempFolder temp_;
  std::string log_ = temp_.PathOf("calls.log");
  ScopedEnvironment logVariable_{"PELMORA_SPY_LOG", log_.c_str()};
  std::string spi_ = temp_.MakeFolder("spi");
  HLOCAL header_ = nullptr;
  HLOCAL pixels_ = nullptr;
  DecodeFailure reason_ = DecodeFailure::None;
};

TEST_F(PluginSetTest, EachPluginIsLoadedOnceAndFreedWithTheSet) {
  AddPlugin("wrong_version", "a_wrong.spi", spi_);
  AddPlugin("no_getpicture", "b_noentry.spi", spi_);
  AddPlugin("refuses", "c_refuses.spi", spi_);
  AddPlugin("good", "d_good.spi", spi_);
  AddPlugin("good", "e_unused.spi", spi_);
  temp_.Write("a.tst", TestImage(2, 2, 3));
  temp_.Write("b.tst", TestImage(3, 1, 4));

  struct Step { const char* image; std::map<std::string, int> calls; } steps[] = {
      // The first image: each plug-in up to the one that decodes is asked for its
      // version, then offered the file; the one after it is never loaded.
      {"a.tst", {{"a_wrong.spi", 1}, {"b_noentry.spi", 1}, {"c_refuses.spi", 2}, {"d_good.spi", 3}}},
      // Later images: the skipped ones are not asked again, the kept ones only offered
      // the file and asked for the picture.
      {"b.tst", {{"c_refuses.spi", 1}, {"d_good.spi", 2}}},
      {"a.tst", {{"c_refuses.spi", 1}, {"d_good.spi", 2}}},
  };
  {
    PluginSet set(WideFromAnsi(spi_).c_str());
    CallRecord record;
    set.SetCallHook(CallRecord::Hook, &record);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.image);
      ASSERT_EQ(Decode(set, temp_.PathOf(step.image)), 1);
      EXPECT_EQ(record.Take(), step.calls);
      EXPECT_TRUE(FileIsFree(temp_.PathOf(step.image))) << "the image file is closed";
      EXPECT_TRUE(Loaded("c_refuses.spi") && Loaded("d_good.spi")) << "kept between images";
      EXPECT_FALSE(Loaded("a_wrong.spi") || Loaded("b_noentry.spi")) << "skipped ones are freed";
      EXPECT_FALSE(Loaded("e_unused.spi")) << "loaded only when an image needs it";
    }
    EXPECT_EQ(LogLines(ReadWholeFile(log_), "IsSupported").size(), 3u) << "refuses.spi offered every image";
  }
  for (const char* name : {"c_refuses.spi", "d_good.spi"}) EXPECT_FALSE(Loaded(name)) << name;
  // The blocks outlive the plug-in that made them.
  EXPECT_GE(LocalSize(header_), sizeof(BITMAPINFOHEADER));
}

// The same plug-in decodes an image as a set made for it alone would choose: the first
// that accepts it and succeeds, even when another kept plug-in decoded the image before.
TEST_F(PluginSetTest, EveryImageGoesThroughThePluginsInTheSameOrder) {
  AddPlugin("getpicture_fails", "a_fails.spi", spi_);
  AddPlugin("spy", "b_spy.spi", spi_);
  AddPlugin("good", "c_good.spi", spi_);
  temp_.Write("a.tst", TestImage(2, 1, 5));
  temp_.Write("b.bin", PatternBytes(5000));
  PluginSet set(WideFromAnsi(spi_).c_str());
  CallRecord record;
  set.SetCallHook(CallRecord::Hook, &record);
  struct Case { const char* image; std::map<std::string, int> calls; } cases[] = {
      {"a.tst", {{"a_fails.spi", 3}, {"b_spy.spi", 3}}},  // the spy accepts everything
      {"b.bin", {{"a_fails.spi", 2}, {"b_spy.spi", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    ASSERT_EQ(Decode(set, temp_.PathOf(c.image)), 1);
    EXPECT_EQ(record.Take(), c.calls);
  }
  set.SkipPlugin(WideFromAnsi(spi_ + "B_SPY.spi").c_str());  // names compare as Windows compares them
  ASSERT_EQ(Decode(set, temp_.PathOf("a.tst")), 1);
  EXPECT_EQ(record.Take(), (std::map<std::string, int>{{"a_fails.spi", 2}, {"c_good.spi", 3}}))
      << "a skipped plug-in is never called again";
  ASSERT_EQ(Decode(set, temp_.PathOf("b.bin")), 0) << "only the skipped spy took this file";
  EXPECT_EQ(reason_, DecodeFailure::Damaged) << "the failing plug-in answers broken data";
  EXPECT_EQ(header_, nullptr);
  EXPECT_EQ(pixels_, nullptr);
}

TEST_F(PluginSetTest, TheFolderIsListedOnce) {
  temp_.Write("a.tst", TestImage(1, 1, 0));
  PluginSet set(WideFromAnsi(spi_).c_str());
  ASSERT_EQ(Decode(set, temp_.PathOf("a.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::NotSupported);
  AddPlugin("good", "good.spi", spi_);
  EXPECT_EQ(Decode(set, temp_.PathOf("a.tst")), 0) << "a plug-in added during the run is not seen";
  PluginSet fresh(WideFromAnsi(spi_).c_str());
  EXPECT_EQ(Decode(fresh, temp_.PathOf("a.tst")), 1);
}

// Failures of one image leave the set as it was for the next.
TEST_F(PluginSetTest, FailuresOfOneImageDoNotStayWithTheSet) {
  AddPlugin("good", "good.spi", spi_);
  temp_.Write("a.tst", TestImage(2, 2, 1));
  temp_.Write("other.bin", PatternBytes(100));
  PluginSet set(WideFromAnsi(spi_).c_str());
  struct Case { const char* name; std::string image; int result; DecodeFailure reason; } cases[] = {
      {"missing", temp_.PathOf("missing.tst"), 0, DecodeFailure::CannotReadImage},
      {"refused", temp_.PathOf("other.bin"), 0, DecodeFailure::NotSupported},
      {"too long", "C:\\" + std::string(260, 'x'), 0, DecodeFailure::PathTooLong},
      {"empty", "", 0, DecodeFailure::BadArgument},
      {"good", temp_.PathOf("a.tst"), 1, DecodeFailure::None},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " round " << round);
      EXPECT_EQ(Decode(set, c.image), c.result);
      EXPECT_EQ(reason_, c.reason);
    }
  }
}

}  // namespace
