#include "writers/png_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_codec.h"
#include "test_pictures.h"
#include "writers/output_file.h"

namespace {

// A 24-bit picture past a few MiB of image data, so that it is written in strips.
Bytes StripedPixels(LONG width, LONG height) {
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  Bytes pixels(stride * height);
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      BYTE* p = &pixels[y * stride + 3 * x];
      p[0] = static_cast<BYTE>(x * 3 + y);
      p[1] = static_cast<BYTE>((x ^ y) * 5);
      p[2] = static_cast<BYTE>((x * y) >> 4);
    }
  }
  return pixels;
}

struct Picture {
  Bytes header;
  Bytes pixels;
};

struct PieceRun {
  PngEncoding* encoding;
  CRITICAL_SECTION* lock;
};

DWORD WINAPI RunPieces(void* argument) {
  auto* run = static_cast<PieceRun*>(argument);
  for (;;) {
    uint32_t piece;
    EnterCriticalSection(run->lock);
    bool taken = run->encoding->TakePiece(&piece);
    LeaveCriticalSection(run->lock);
    if (!taken) return 0;
    run->encoding->RunPiece(piece);
  }
}

// Runs the pieces on this thread and `helpers` more (0: on this one alone, last piece
// first), then ends the file and commits it.
WriteStage WriteInPieces(const Picture& picture, const std::wstring& path, int helpers) {
  OutputFile output;
  PngEncoding encoding;
  WriteStage stage = encoding.Begin(picture.header.data(), picture.pixels.data(),
                                    picture.pixels.size(), path.c_str(), &output, nullptr);
  if (stage != WriteStage::Success) return stage;
  if (helpers == 0) {
    std::vector<uint32_t> pieces;
    for (uint32_t piece; encoding.TakePiece(&piece);) pieces.push_back(piece);
    for (size_t i = pieces.size(); i-- > 0;) encoding.RunPiece(pieces[i]);
  } else {
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    PieceRun run = {&encoding, &lock};
    std::vector<HANDLE> handles;
    for (int i = 0; i < helpers; ++i) {
      HANDLE thread = CreateThread(nullptr, 0, RunPieces, &run, 0, nullptr);
      if (thread) handles.push_back(thread);
    }
    RunPieces(&run);
    for (HANDLE thread : handles) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    DeleteCriticalSection(&lock);
  }
  stage = encoding.Finish();
  if (stage == WriteStage::Success && !output.Commit()) stage = WriteStage::Close;
  return stage;
}

TEST(PngEncoding, SameBytesHoweverThePiecesRun) {
  Picture picture = {HeaderBlockBytes(MakeInfoHeader(1500, 1000, 24, BI_RGB, 0), {}),
                     StripedPixels(1500, 1000)};
  TempFolder folder;
  std::wstring one = WideFromUtf8(folder.PathOf("one.png"));
  PngWriter writer;
  ASSERT_EQ(writer.Write(picture.header.data(), picture.pixels.data(), picture.pixels.size(),
                         one.c_str()),
            WriteStage::Success);
  Bytes want;
  ASSERT_TRUE(ReadWholeFile(one, &want));

  PngEncoding probe;
  OutputFile probeOutput;
  ASSERT_EQ(probe.Begin(picture.header.data(), picture.pixels.data(), picture.pixels.size(),
                        WideFromUtf8(folder.PathOf("probe.png")).c_str(), &probeOutput, nullptr),
            WriteStage::Success);
  EXPECT_EQ(probe.Pieces(), 5u);

  struct Case {
    const char* name;
    int helpers;
  } cases[] = {{"last piece first", 0}, {"two threads", 1}, {"eight threads", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring path = WideFromUtf8(folder.PathOf(std::string(c.name) + ".png"));
    ASSERT_EQ(WriteInPieces(picture, path, c.helpers), WriteStage::Success);
    Bytes got;
    ASSERT_TRUE(ReadWholeFile(path, &got));
    EXPECT_TRUE(got == want) << "differs from the file written in order on one thread";
  }
}

TEST(PngEncoding, CancelledBetweenPiecesLeavesNoFile) {
  Picture picture = {HeaderBlockBytes(MakeInfoHeader(1500, 1000, 24, BI_RGB, 0), {}),
                     StripedPixels(1500, 1000)};
  TempFolder folder;
  std::wstring path = WideFromUtf8(folder.PathOf("out.png"));
  volatile LONG cancel = 0;
  {
    OutputFile output;
    PngEncoding encoding;
    ASSERT_EQ(encoding.Begin(picture.header.data(), picture.pixels.data(), picture.pixels.size(),
                             path.c_str(), &output, &cancel),
              WriteStage::Success);
    uint32_t piece;
    ASSERT_TRUE(encoding.TakePiece(&piece));
    encoding.RunPiece(piece);
    cancel = 1;
    while (encoding.TakePiece(&piece)) encoding.RunPiece(piece);
    EXPECT_EQ(encoding.Finish(), WriteStage::Cancelled);
  }
  EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
