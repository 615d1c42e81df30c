#include "plugin/plugin_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/decoded_image.h"
#include "common/text_codec.h"
#include "plugin/host_wire.h"
#include "test_folder.h"

namespace {

// The host program of this build: build\src\run\pelmora-host.exe, as seen from
// build\tests\unit\plugin_test.exe.
std::string HostProgram() {
  std::string build = TestPluginDir();
  build.erase(build.size() - std::strlen("test-plugins\\"));
  return build + "src\\run\\pelmora-host.exe";
}

// The host this build makes: pelmora-host.exe, or pelmora-host64.exe in the 64-bit build.
std::string OwnHostProgram() {
#ifdef _WIN64
  return Utf8FromWide(HostPathFor(WideFromAnsi(HostProgram()), PluginKind::Bits64));
#else
  return HostProgram();
#endif
}

// Far beyond what a test image's decode takes, the more so on a machine the test command
// finds slow (PELMORA_TIME_SCALE); the tests whose plug-in never returns wait this long once.
const DWORD kTestHangMilliseconds = [] {
  char text[32];
  DWORD length = GetEnvironmentVariableA("PELMORA_TIME_SCALE", text, sizeof(text));
  double scale = length > 0 && length < sizeof(text) ? std::atof(text) : 1.0;
  return static_cast<DWORD>(5000 * (scale > 1.0 ? scale : 1.0));
}();

class PluginHostTest : public testing::Test {
 protected:
  std::string Log() const { return ReadWholeFile(log_); }

  // The picture is good.spi's picture of TestImage(width, height, seed), with the block
  // sizes that good.spi allocates.
  static void ExpectTestPicture(const HostedPicture& picture, int width, int height, int seed) {
    ASSERT_NE(picture.Header(), nullptr);
    ASSERT_NE(picture.Pixels(), nullptr);
    EXPECT_EQ(picture.Header()->biWidth, width);
    EXPECT_EQ(picture.Header()->biHeight, height);
    EXPECT_EQ(picture.Header()->biBitCount, 24);
    int stride = (width * 3 + 3) & ~3;
    EXPECT_GE(picture.HeaderBytes(), sizeof(BITMAPINFOHEADER));
    EXPECT_GE(picture.PixelBytes(), static_cast<SIZE_T>(stride * height));
    std::string rgb = TestImage(width, height, seed).substr(9);
    const BYTE* rows = static_cast<const BYTE*>(picture.Pixels());
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const BYTE* pixel = rows + (height - 1 - y) * stride + x * 3;
        const BYTE* want = reinterpret_cast<const BYTE*>(rgb.data()) + (y * width + x) * 3;
        wrong += pixel[0] != want[2] || pixel[1] != want[1] || pixel[2] != want[0];
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the test image";
  }

  TempFolder temp_;
  std::string log_ = temp_.PathOf("calls.log");
  ScopedEnvironment logVariable_{"PELMORA_SPY_LOG", log_.c_str()};
  std::string spi_ = temp_.MakeFolder("spi");
};

// Each misbehaving plug-in comes first in its folder (names sort before z_good.spi) and
// accepts every test image; the good plug-in after it decodes them all.
struct MisbehaviourCase {
  const char* name;
  std::vector<const char*> misbehaving;
};

TEST_F(PluginHostTest, PluginThatTakesTheHostDownIsSkippedAndTheNextOneDecodes) {
  const MisbehaviourCase cases[] = {
      {"null pointer", {"null_pointer"}},
      {"stack overflow", {"stack_overflow"}},
      {"ExitProcess", {"exit_process"}},
      {"heap corrupted, then returns", {"heap_corrupt"}},
      {"never returns", {"never_returns"}},
      {"two in a row", {"null_pointer", "exit_process"}},
  };
  int folderNumber = 0;
  for (const MisbehaviourCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(log_.c_str());
    std::string folder = temp_.MakeFolder("plugins" + std::to_string(++folderNumber));
    std::vector<std::wstring> wantFailed;
    for (size_t i = 0; i < c.misbehaving.size(); ++i) {
      std::string asName = std::string(1, static_cast<char>('a' + i)) + "_" + c.misbehaving[i] + kPluginExtension;
      AddPlugin(c.misbehaving[i], asName, folder);
      wantFailed.push_back(WideFromAnsi(folder + asName));
    }
    AddPlugin("good", "z_good" + kPluginExtension, folder);

    PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(folder), kTestHangMilliseconds);
    std::vector<std::wstring> failed;
    for (int image = 0; image < 3; ++image) {
      SCOPED_TRACE(image);
      std::string path = temp_.Write("image" + std::to_string(image) + ".tst", TestImage(4 + image, 3, image));
      HostedPicture picture;
      DecodeFailure reason = DecodeFailure::None;
      std::vector<std::wstring> failedNow;
      ASSERT_EQ(host.Decode(WideFromAnsi(path), &picture, nullptr, 0, &reason, &failedNow), 1)
          << static_cast<int>(reason);
      ExpectTestPicture(picture, 4 + image, 3, image);
      if (image == 0) failed = failedNow;
      else EXPECT_TRUE(failedNow.empty()) << "a skipped plug-in failed again";
    }
    EXPECT_TRUE(failed == wantFailed);
    std::string log = Log();
    for (size_t i = 0; i < c.misbehaving.size(); ++i) {
      std::string line = std::string(1, static_cast<char>('a' + i)) + "_" + c.misbehaving[i] + kPluginExtension + " GetPicture";
      size_t first = log.find(line);
      EXPECT_NE(first, std::string::npos) << line;
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "offered again after it failed: " << line;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(c.misbehaving.size() + 3));
  }
}

// The picture matches the in-process decode of `path` byte for byte, block sizes too.
void ExpectSameAsInProcess(const HostedPicture& picture, const std::string& folder, const std::string& path) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  ASSERT_EQ(DecodeWithPlugins(WideFromAnsi(folder).c_str(), WideFromAnsi(path).c_str(), &header, &pixels, nullptr, 0),
            1);
  EXPECT_EQ(picture.HeaderBytes(), LocalSize(header));
  EXPECT_EQ(picture.PixelBytes(), LocalSize(pixels));
  if (picture.HeaderBytes() == LocalSize(header) && picture.PixelBytes() == LocalSize(pixels)) {
    EXPECT_EQ(std::memcmp(picture.Header(), LocalLock(header), picture.HeaderBytes()), 0);
    EXPECT_EQ(std::memcmp(picture.Pixels(), LocalLock(pixels), picture.PixelBytes()), 0);
    LocalUnlock(header);
    LocalUnlock(pixels);
  }
  FreeDecodedImage(&header, &pixels);
}

// A picture's memory holds nothing else while it is held: pictures of several sizes stay
// intact through later decodes (some into the memory of pictures released meanwhile) and
// after the host has ended.
TEST_F(PluginHostTest, PicturesStayIntactWhileHeld) {
  AddPlugin("good", "good" + kPluginExtension, spi_);
  const int sizes[][2] = {{2, 2}, {255, 255}, {3, 1}, {200, 255}, {255, 255}, {1, 1}, {255, 200}};
  std::vector<std::unique_ptr<HostedPicture>> pictures;
  std::vector<std::string> paths;
  {
    PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(spi_), kTestHangMilliseconds);
    for (const auto& size : sizes) {
      if (pictures.size() == 5) {
        pictures[1]->Release();
        pictures[3]->Release();
      }
      paths.push_back(temp_.Write("picture" + std::to_string(paths.size()) + ".tst",
                                  TestImage(size[0], size[1], static_cast<int>(paths.size()))));
      pictures.emplace_back(new HostedPicture);
      DecodeFailure reason = DecodeFailure::None;
      ASSERT_EQ(host.Decode(WideFromAnsi(paths.back()), pictures.back().get(), nullptr, 0, &reason, nullptr), 1);
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(i);
      if (pictures[i]->Valid()) ExpectSameAsInProcess(*pictures[i], spi_, paths[i]);
    }
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("after the host ended: " + std::to_string(i));
    EXPECT_EQ(pictures[i]->Valid(), i != 1 && i != 3);
    if (pictures[i]->Valid()) ExpectSameAsInProcess(*pictures[i], spi_, paths[i]);
  }
}

TEST_F(PluginHostTest, FailuresAreReportedAndTheHostGoesOn) {
  AddPlugin("good", "good" + kPluginExtension, spi_);
  PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(spi_), kTestHangMilliseconds);
  struct Case {
    const char* name;
    std::string path;
    int want;
    DecodeFailure reason;
  } cases[] = {
      {"no plug-in decodes it", temp_.Write("plain.txt", "not a picture"), 0, DecodeFailure::NotSupported},
      {"missing image", temp_.PathOf("missing.tst"), 0, DecodeFailure::CannotReadImage},
      {"empty path", "", 0, DecodeFailure::BadArgument},
      {"a picture after them", temp_.Write("fine.tst", TestImage(2, 2, 9)), 1, DecodeFailure::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostedPicture picture;
    DecodeFailure reason = DecodeFailure::None;
    std::vector<std::wstring> failed;
    EXPECT_EQ(host.Decode(WideFromAnsi(c.path), &picture, nullptr, 0, &reason, &failed), c.want);
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(picture.Valid(), c.want == 1);
  }
}

// A plug-in's metadata block comes over the wire with its picture and is checked entry by
// entry; whatever the block is, the picture is converted. Each case has a host of its own,
// started with the case's choice in its environment.
TEST_F(PluginHostTest, MetadataBlockComesWithThePictureChecked) {
  AddPlugin("metadata", "metadata" + kPluginExtension, spi_);
  std::string icc(200, '\x42');
  icc.replace(0, 4, std::string("\0\0\0\xC8", 4));
  icc.replace(36, 4, "acsp");
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  struct Case {
    const char* mode;
    bool icc, exif, xmp, iptc, colour, turned;
  } cases[] = {
      {"whole", true, true, true, true, true, true},
      {"bad_entry", false, false, true, false, false, false},
      {"over_cap", false, false, false, false, false, false},
      {"garbage", false, false, false, false, false, false},
      {"pixel_block", false, false, false, false, false, false},
      {"fails", false, false, false, false, false, false},
      {"none", false, false, false, false, false, false},
  };
  std::string path = temp_.Write("meta.tst", TestImage(5, 4, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedEnvironment mode("PELMORA_TEST_METADATA", c.mode);
    PluginHost host(WideFromAnsi(OwnHostProgram()), WideFromAnsi(spi_), kTestHangMilliseconds);
    HostedPicture picture;
    DecodeFailure reason = DecodeFailure::None;
    std::vector<std::wstring> failed;
    ASSERT_EQ(host.Decode(WideFromAnsi(path), &picture, nullptr, 0, &reason, &failed), 1);
    EXPECT_TRUE(failed.empty());
    ExpectTestPicture(picture, 5, 4, 3);
    const PictureMetadata& metadata = picture.Metadata();
    EXPECT_EQ(!metadata.icc.empty(), c.icc);
    EXPECT_EQ(!metadata.exif.empty(), c.exif);
    EXPECT_EQ(!metadata.xmp.empty(), c.xmp);
    EXPECT_EQ(!metadata.iptc.empty(), c.iptc);
    EXPECT_EQ(metadata.colour.present, c.colour);
    EXPECT_EQ(metadata.pixelsTurned, c.turned);
    if (c.icc) {
      EXPECT_EQ(metadata.icc, icc);
    }
    if (c.exif) {
      EXPECT_EQ(metadata.exif, std::string("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16));
    }
    if (c.xmp) {
      EXPECT_EQ(metadata.xmp, xmp);
    }
    if (c.colour) {
      EXPECT_EQ(metadata.colour.primaries, 12);
      EXPECT_EQ(metadata.colour.transfer, 13);
      EXPECT_EQ(metadata.colour.matrix, 6);
      EXPECT_TRUE(metadata.colour.fullRange);
    }
    picture.Release();
    EXPECT_TRUE(picture.Metadata().Empty()) << "released with the picture";
  }
  EXPECT_NE(Log().find("GetPictureMetadata flag=1"), std::string::npos) << "called as GetPicture was";
}

// A plug-in that crashes in its metadata export is blamed as for a crash in GetPicture:
// it is skipped and the next plug-in decodes the image.
TEST_F(PluginHostTest, PluginThatCrashesInItsMetadataExportIsSkipped) {
  AddPlugin("metadata", "a_metadata" + kPluginExtension, spi_);
  AddPlugin("good", "z_good" + kPluginExtension, spi_);
  ScopedEnvironment mode("PELMORA_TEST_METADATA", "crash");
  PluginHost host(WideFromAnsi(OwnHostProgram()), WideFromAnsi(spi_), kTestHangMilliseconds);
  std::string path = temp_.Write("crash.tst", TestImage(3, 3, 1));
  HostedPicture picture;
  DecodeFailure reason = DecodeFailure::None;
  std::vector<std::wstring> failed;
  ASSERT_EQ(host.Decode(WideFromAnsi(path), &picture, nullptr, 0, &reason, &failed), 1);
  ExpectTestPicture(picture, 3, 3, 1);
  EXPECT_TRUE(picture.Metadata().Empty());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], WideFromAnsi(spi_ + "a_metadata" + kPluginExtension));
}

// A picture the host refuses for its header (over the cap, or past its own block) names
// its plug-in, and the image goes on to the plug-ins after that one, in the same kind's
// run of plug-ins; nobody is blamed.
TEST_F(PluginHostTest, PictureRefusedForItsHeaderGoesOnToTheNextPlugin) {
  struct Case {
    const char* name;
    std::vector<const char*> plugins;  // in the folder's order
    int want;
    const char* decoder;
  } cases[] = {
      {"over the cap, then good", {"header_over_cap", "good"}, 1, "b_good"},
      {"past its block, over the cap, then good", {"clrused_past_block", "header_over_cap", "good"}, 1, "c_good"},
      {"over the cap alone", {"header_over_cap"}, 0, nullptr},
  };
  int folderNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(log_.c_str());
    std::string folder = temp_.MakeFolder("refused" + std::to_string(++folderNumber));
    std::vector<std::string> names;
    for (size_t i = 0; i < c.plugins.size(); ++i) {
      names.push_back(std::string(1, static_cast<char>('a' + i)) + "_" + c.plugins[i] + kPluginExtension);
      AddPlugin(c.plugins[i], names.back(), folder);
    }
    PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(folder), kTestHangMilliseconds);
    std::string path = temp_.Write("refused.tst", TestImage(3, 2, 4));
    HostedPicture picture;
    DecodeFailure reason = DecodeFailure::None;
    std::vector<std::wstring> failed;
    std::wstring decoder;
    EXPECT_EQ(host.Decode(WideFromAnsi(path), &picture, nullptr, 0, &reason, &failed, &decoder), c.want);
    EXPECT_TRUE(failed.empty());
    if (c.want == 1) {
      ExpectTestPicture(picture, 3, 2, 4);
      EXPECT_EQ(Utf8FromWide(decoder), folder + c.decoder + kPluginExtension);
    } else {
      EXPECT_EQ(reason, DecodeFailure::NotSupported);
    }
    std::string log = Log();
    for (const std::string& name : names) {
      size_t first = log.find(name + " GetPicture");
      EXPECT_NE(first, std::string::npos) << name << " was not offered the image";
      EXPECT_EQ(log.find(name + " GetPicture", first + 1), std::string::npos) << name << " was offered it twice";
    }
  }
}

// Paths cross to the host and back in UTF-16: an image and a plug-in folder the ANSI code
// page cannot name, a crashed plug-in and the decoding one reported by their own names.
TEST_F(PluginHostTest, NamesOutsideTheCodePageCrossTheWire) {
  std::wstring plugins = temp_.MakeFolderWide(L"플러그인 \U0001F600");
  temp_.MakeFolderWide(L"这门 caf\u00e9");
  // Names kept out of the checks, whose own texts are compiled into the ANSI code page.
  const std::wstring crashing = plugins + L"a_사고" + kWidePluginExtension;
  const std::wstring good = plugins + L"z_좋은" + kWidePluginExtension;
  AddPlugin("null_pointer", L"a_사고" + kWidePluginExtension, plugins);
  AddPlugin("good", L"z_좋은" + kWidePluginExtension, plugins);
  PluginHost host(WideFromAnsi(HostProgram()), plugins, kTestHangMilliseconds);
  for (int image = 0; image < 2; ++image) {
    SCOPED_TRACE(image);
    std::wstring path = temp_.WriteWide(L"这门 caf\u00e9\\사진" + std::to_wstring(image) + L".tst", TestImage(3, 2, image));
    HostedPicture picture;
    DecodeFailure reason = DecodeFailure::None;
    std::vector<std::wstring> failed;
    std::wstring decoder;
    ASSERT_EQ(host.Decode(path, &picture, nullptr, 0, &reason, &failed, &decoder), 1) << static_cast<int>(reason);
    ExpectTestPicture(picture, 3, 2, image);
    std::vector<std::wstring> wantFailed;
    if (image == 0) wantFailed.push_back(crashing);
    EXPECT_TRUE(failed == wantFailed);
    EXPECT_TRUE(decoder == good) << Utf8FromWide(decoder);
  }
}

// One Decode on a thread of its own, so that the test can bound how long it takes.
struct DecodeOnThread {
  PluginHost* host;
  std::wstring path;
  HostedPicture picture;
  DecodeFailure reason = DecodeFailure::None;
  std::vector<std::wstring> failed;
  std::wstring decoder;
  int result = -1;

  static DWORD WINAPI Run(void* context) {
    auto* call = static_cast<DecodeOnThread*>(context);
    call->result = call->host->Decode(call->path, &call->picture, nullptr, 0, &call->reason, &call->failed,
                                      &call->decoder);
    return 0;
  }
};

// Sets the stop flag once the log shows the plug-in's first progress call.
struct StopAtProgress {
  std::string log;
  volatile LONG* stop;

  static DWORD WINAPI Run(void* context) {
    auto* stopper = static_cast<StopAtProgress*>(context);
    for (DWORD started = GetTickCount(); GetTickCount() - started < 120000;) {
      if (ReadWholeFile(stopper->log).find("wire" + kPluginExtension + " progress") != std::string::npos) break;
      SwitchToThread();
    }
    InterlockedExchange(stopper->stop, 1);
    return 0;
  }
};

// wire.spi comes first and writes the host's wire itself; good.spi comes after it. Whatever
// the wire says, each Decode comes back within a bound, this process goes on, and the
// good plug-in decodes the images and is never blamed.
TEST_F(PluginHostTest, WhatAPluginWritesIntoTheWireIsCheckedByTheRun) {
  struct Case {
    const char* row;
    bool stopped;  // the first image is stopped while wire.spi works: no picture, no blame
  } cases[] = {
      {"reserve_section", false}, {"file_section", false}, {"serial_in_use", false},
      {"huge_header", false},     {"pixels_past_section", false}, {"fresh_blame", false},
      {"blame_good", false},      {"reply_twice", false},  {"life_after_stop", true},
  };
  // Room for the hang bound, the few seconds a plug-in told to stop is given, and a
  // restart of the host for every plug-in.
  const DWORD bound = 4 * kTestHangMilliseconds + 60000;
  int folderNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    DeleteFileA(log_.c_str());
    std::string folder = temp_.MakeFolder("wire" + std::to_string(++folderNumber));
    AddPlugin("wire", "a_wire" + kPluginExtension, folder);
    AddPlugin("good", "z_good" + kPluginExtension, folder);
    const std::wstring wire = WideFromAnsi(folder + "a_wire" + kPluginExtension);
    const std::wstring good = WideFromAnsi(folder + "z_good" + kPluginExtension);
    SetEnvironmentVariableA("PELMORA_WIRE_ROW", c.row);
    volatile LONG stop = 0;
    PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(folder), kTestHangMilliseconds);
    host.WatchStop(&stop);
    std::vector<std::wstring> failed;
    for (int image = 0; image < 3; ++image) {
      SCOPED_TRACE(image);
      DecodeOnThread call;
      call.host = &host;
      call.path = WideFromAnsi(temp_.Write("w" + std::to_string(image) + ".tst", TestImage(3, 2, image)));
      bool stopping = c.stopped && image == 0;
      StopAtProgress stopper = {log_, &stop};
      HANDLE stopThread = stopping ? CreateThread(nullptr, 0, StopAtProgress::Run, &stopper, 0, nullptr) : nullptr;
      HANDLE thread = CreateThread(nullptr, 0, DecodeOnThread::Run, &call, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      if (WaitForSingleObject(thread, bound) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "Decode did not come back within " << bound << " ms";
        std::exit(1);  // the thread still uses the host: nothing here can be cleaned up
      }
      CloseHandle(thread);
      if (stopThread) {
        WaitForSingleObject(stopThread, INFINITE);
        CloseHandle(stopThread);
      }
      failed.insert(failed.end(), call.failed.begin(), call.failed.end());
      if (stopping) {
        EXPECT_EQ(call.result, 0);
        EXPECT_FALSE(call.picture.Valid());
        // Offered nothing more after the stop; the next host's wire.spi takes nothing.
        stop = 0;
        SetEnvironmentVariableA("PELMORA_WIRE_ROW", nullptr);
        continue;
      }
      ASSERT_EQ(call.result, 1) << static_cast<int>(call.reason);
      ExpectTestPicture(call.picture, 3, 2, image);
      EXPECT_TRUE(call.decoder == good);
    }
    SetEnvironmentVariableA("PELMORA_WIRE_ROW", nullptr);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), good), 0) << "the good plug-in was blamed";
    EXPECT_TRUE(failed == (c.stopped ? std::vector<std::wstring>() : std::vector<std::wstring>{wire}));
    std::vector<std::string> calls = LogLines(Log(), "GetPicture");
    size_t wireCalls = 0;
    for (const std::string& line : calls) wireCalls += line.compare(0, 10, "a_wire" + kPluginExtension) == 0;
    EXPECT_GE(wireCalls, 1u);
    EXPECT_LE(wireCalls, 3u) << "the host was started again more often than there are plug-ins, and once";
    EXPECT_EQ(LogLines(Log(), "GetPicture").size() - wireCalls, c.stopped ? 2u : 3u)
        << "good" + kPluginExtension + " decodes every image it is offered, once";
  }
}

// What many_filters.spi declares as a host lists it: filter 0, filter 1 left out (longer
// than the host reads), then "*.m<n>;*.<n x 40>" for as long as the block's field holds
// them whole.
std::wstring ManyFiltersText() {
  std::wstring text = L"*.m0;*.\u753b\u50cf";
  for (int n = 2; n < kHostMaxFilters; ++n) {
    std::wstring filter = L"*.m" + std::to_wstring(n) + L";*." + std::wstring(40, static_cast<wchar_t>(L'a' + n % 26));
    if (text.size() + 1 + filter.size() >= kHostFilterChars) break;
    text += L";" + filter;
  }
  return text;
}

// Each plug-in is asked for its filters alone. One that crashes, hangs or breaks the wire
// while telling them is blamed and skipped, and the plug-ins after it are still listed; one
// that cannot be used declares nothing and is not blamed.
TEST_F(PluginHostTest, ListsThePluginsFiltersAndSkipsOneThatFails) {
  struct Case {
    const char* name;
    std::vector<const char*> plugins;  // in the folder as a_..., b_..., in this order
    const char* wireRow;
    std::vector<std::wstring> texts;
    std::vector<int> failed;  // numbers into `plugins`
  } cases[] = {
      {"crashes", {"crash_at_filters", "good"}, nullptr, {L"*.tst"}, {0}},
      {"hangs", {"hang_at_filters", "good"}, nullptr, {L"*.tst"}, {0}},
      {"breaks the wire", {"wire", "good"}, "filters_past_field", {L"*.tst"}, {0}},
      {"two in a row", {"good", "crash_at_filters", "hang_at_filters", "good"}, nullptr, {L"*.tst", L"*.tst"},
       {1, 2}},
      {"declares more than the host reads", {"many_filters", "good"}, nullptr, {ManyFiltersText(), L"*.tst"}, {}},
      {"cannot be used", {"wrong_version", "no_plugininfo", "good"}, nullptr, {L"*.tst"}, {}},
  };
  int folderNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = temp_.MakeFolder("filters" + std::to_string(++folderNumber));
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < c.plugins.size(); ++i) {
      std::string asName = std::string(1, static_cast<char>('a' + i)) + "_" + c.plugins[i] + kPluginExtension;
      AddPlugin(c.plugins[i], asName, folder);
      paths.push_back(WideFromAnsi(folder + asName));
    }
    std::vector<std::wstring> wantFailed;
    for (int index : c.failed) wantFailed.push_back(paths[index]);
    ScopedEnvironment row("PELMORA_WIRE_ROW", c.wireRow ? c.wireRow : "");
    PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(folder), kTestHangMilliseconds);
    std::vector<std::wstring> texts;
    std::vector<std::wstring> failed;
    DecodeFailure reason = DecodeFailure::BadArgument;
    ASSERT_TRUE(host.ListFilters(&texts, &reason, &failed));
    EXPECT_EQ(reason, DecodeFailure::None);
    EXPECT_TRUE(texts == c.texts) << texts.size() << " texts, the first " << (texts.empty() ? "" : Utf8FromWide(texts[0]));
    EXPECT_TRUE(failed == wantFailed);
    for (const std::wstring& plugin : wantFailed) EXPECT_TRUE(host.Skips(plugin));

    // The same host decodes afterwards, without the plug-ins that failed.
    HostedPicture picture;
    std::vector<std::wstring> failedNow;
    std::wstring image = WideFromAnsi(temp_.Write("f" + std::to_string(folderNumber) + ".tst", TestImage(2, 3, 4)));
    ASSERT_EQ(host.Decode(image, &picture, nullptr, 0, &reason, &failedNow), 1) << static_cast<int>(reason);
    ExpectTestPicture(picture, 2, 3, 4);
    EXPECT_TRUE(failedNow.empty());
  }
}

TEST_F(PluginHostTest, ListingFiltersWithoutAHostIsReported) {
  AddPlugin("good", "good" + kPluginExtension, spi_);
  PluginHost host(WideFromAnsi(temp_.PathOf("missing-host.exe")), WideFromAnsi(spi_), kTestHangMilliseconds);
  std::vector<std::wstring> texts;
  DecodeFailure reason = DecodeFailure::None;
  EXPECT_FALSE(host.ListFilters(&texts, &reason));
  EXPECT_EQ(reason, DecodeFailure::HostCannotStart);
  EXPECT_TRUE(texts.empty());
}

// The host's report that a plug-in found no memory reaches the run as that.
TEST_F(PluginHostTest, OutOfMemoryIsReported) {
  AddPlugin("getpicture_fails", "a_fails" + kPluginExtension, spi_);
  ScopedEnvironment outOfMemory("PELMORA_FAIL_OUT_OF_MEMORY", "1");
  PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(spi_), kTestHangMilliseconds);
  HostedPicture picture;
  DecodeFailure reason = DecodeFailure::None;
  std::wstring image = WideFromAnsi(temp_.Write("a.tst", TestImage(2, 2, 1)));
  EXPECT_EQ(host.Decode(image, &picture, nullptr, 0, &reason, nullptr), 0);
  EXPECT_EQ(reason, DecodeFailure::OutOfMemory);
}

// A plug-in's "broken data" and "read error" reach the run as a damaged file, through the
// host as without it; other answers as a file no plug-in decodes.
TEST_F(PluginHostTest, DamagedIsReported) {
  AddPlugin("getpicture_fails", "a_fails" + kPluginExtension, spi_);
  AddPlugin("refuses", "b_refuses" + kPluginExtension, spi_);
  std::wstring image = WideFromAnsi(temp_.Write("a.tst", TestImage(2, 2, 1)));
  struct Case {
    const char* answer;
    DecodeFailure want;
  } cases[] = {
      {"3", DecodeFailure::Damaged},
      {"6", DecodeFailure::Damaged},
      {"2", DecodeFailure::NotSupported},
      {"8", DecodeFailure::NotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScopedEnvironment answer("PELMORA_FAIL_ANSWER", c.answer);
    PluginHost host(WideFromAnsi(HostProgram()), WideFromAnsi(spi_), kTestHangMilliseconds);
    HostedPicture picture;
    DecodeFailure reason = DecodeFailure::None;
    EXPECT_EQ(host.Decode(image, &picture, nullptr, 0, &reason, nullptr), 0);
    EXPECT_EQ(reason, c.want);
  }
}

TEST_F(PluginHostTest, HostThatCannotStartIsReported) {
  AddPlugin("good", "good" + kPluginExtension, spi_);
  std::string image = temp_.Write("fine.tst", TestImage(2, 2, 1));
  const char* hosts[] = {"missing-host.exe", "not-a-program.exe"};
  temp_.Write("not-a-program.exe", "MZ but nothing more");
  for (const char* name : hosts) {
    SCOPED_TRACE(name);
    PluginHost host(WideFromAnsi(temp_.PathOf(name)), WideFromAnsi(spi_), kTestHangMilliseconds);
    HostedPicture picture;
    DecodeFailure reason = DecodeFailure::None;
    EXPECT_EQ(host.Decode(WideFromAnsi(image), &picture, nullptr, 0, &reason, nullptr), 0);
    EXPECT_EQ(reason, DecodeFailure::HostCannotStart);
    EXPECT_TRUE(host.HostPath() == WideFromAnsi(temp_.PathOf(name)));
  }
}

// A host handed a control block of another wire version (an older or a newer program's)
// ends at once with its refusal code and never says it is ready: the run then reports
// that the host cannot be started.
TEST_F(PluginHostTest, HostOfAnotherWireVersionEndsWithoutAReply) {
  const DWORD versions[] = {kHostWireVersion - 1, kHostWireVersion + 1, 0};
  for (DWORD version : versions) {
    SCOPED_TRACE(version);
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE | SEC_COMMIT, 0,
                                        static_cast<DWORD>(HostControlBytes(0)), nullptr);
    ASSERT_NE(section, nullptr);
    auto* control = static_cast<HostControl*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(control, nullptr);
    control->version = version;
    std::string commandLine = "\"" + OwnHostProgram() + "\" " + std::to_string(HandleToULong(section));
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessA(OwnHostProgram().c_str(), &commandLine[0], nullptr, nullptr, TRUE, DETACHED_PROCESS,
                               nullptr, nullptr, &startup, &started));
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 60000), WAIT_OBJECT_0) << "the host did not end";
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(control->replyBell.count, 0) << "the host said it was ready";
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    UnmapViewOfFile(control);
    CloseHandle(section);
  }
}

}  // namespace
