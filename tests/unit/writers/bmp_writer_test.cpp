#include "writers/bmp_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/text_codec.h"
#include "test_pictures.h"

namespace {

DWORD Dword(const Bytes& b, size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

WORD Word(const Bytes& b, size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); }

Bytes Repeat(size_t count, BYTE first) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(first + i);
  return bytes;
}

BITMAPINFOHEADER WithSize(BITMAPINFOHEADER h, DWORD size) {
  h.biSize = size;
  return h;
}

// A header block of `headerSize` bytes: the 40-byte header, zeros up to headerSize.
Bytes LongHeaderBlock(const BITMAPINFOHEADER& h, DWORD headerSize, const Bytes& tail) {
  Bytes bytes = HeaderBlockBytes(WithSize(h, headerSize), Bytes(headerSize - 40, 0));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(WriteBmpFile, FileHeaderAndBlocksFieldByField) {
  const Bytes masks = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes header;         // the whole header block
    Bytes pixels;         // the whole pixel block
    DWORD headerWritten;  // bytes of the header block the file holds
  } cases[] = {
      {"24-bit, no table", HeaderBlockBytes(MakeInfoHeader(2, 2, 24, BI_RGB, 0), {}),
       Repeat(16, 1), 40},
      {"8-bit, 256 entries",
       HeaderBlockBytes(MakeInfoHeader(3, 1, 8, BI_RGB, 256), Repeat(1024, 7)), Repeat(4, 9),
       40 + 1024},
      {"8-bit, biClrUsed 0 means a full table",
       HeaderBlockBytes(MakeInfoHeader(3, 1, 8, BI_RGB, 0), Repeat(1024, 3)), Repeat(4, 9),
       40 + 1024},
      {"4-bit, 3 entries", HeaderBlockBytes(MakeInfoHeader(2, 1, 4, BI_RGB, 3), Repeat(12, 5)),
       Repeat(4, 2), 40 + 12},
      {"16-bit bitfields, masks after the header",
       HeaderBlockBytes(MakeInfoHeader(2, 1, 16, BI_BITFIELDS, 0), masks), Repeat(4, 1), 40 + 12},
      {"32-bit, fourth bytes all 0: a filler, the header as it is",
       HeaderBlockBytes(MakeInfoHeader(2, 1, 32, BI_RGB, 0), {}), Bytes{1, 2, 3, 0, 4, 5, 6, 0}, 40},
      {"124-byte header holding its masks",
       LongHeaderBlock(MakeInfoHeader(1, 1, 32, BI_BITFIELDS, 0), 124, {}), Repeat(4, 1), 124},
      {"surplus pixel bytes are kept", HeaderBlockBytes(MakeInfoHeader(1, 1, 24, BI_RGB, 0), {}),
       Repeat(4 + 100, 50), 40},
      {"RLE8 stored as it is", HeaderBlockBytes(MakeInfoHeader(4, 1, 8, BI_RLE8, 2), Repeat(8, 0)),
       Bytes{4, 1, 0, 0, 0, 1}, 40 + 8},
      {"bytes behind the table are not written",
       HeaderBlockBytes(MakeInfoHeader(1, 1, 8, BI_RGB, 2), Repeat(8 + 20, 1)), Repeat(4, 0),
       40 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string out = folder.PathOf("out.bmp");
    LocalPicture picture(c.header, c.pixels);

    ASSERT_EQ(WriteBmpFile(picture.header(), picture.pixels(), WideFromAnsi(out).c_str()), WriteStage::Success);
    Bytes file;
    ASSERT_TRUE(ReadWholeFile(out, &file));
    const DWORD offBits = 14 + c.headerWritten;
    ASSERT_EQ(file.size(), offBits + c.pixels.size());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Dword(file, 2), file.size());  // bfSize
    EXPECT_EQ(Word(file, 6), 0);             // bfReserved1
    EXPECT_EQ(Word(file, 8), 0);             // bfReserved2
    EXPECT_EQ(Dword(file, 10), offBits);     // bfOffBits
    EXPECT_EQ(Bytes(file.begin() + 14, file.begin() + offBits),
              Bytes(c.header.begin(), c.header.begin() + c.headerWritten));
    EXPECT_EQ(Bytes(file.begin() + offBits, file.end()), c.pixels);

    // Each block locked once and left locked for the caller.
    EXPECT_EQ(LocalFlags(picture.header()) & LMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(LocalFlags(picture.pixels()) & LMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bmp"});
  }
}

TEST(WriteBmpFile, ReplacesAnEarlierFile) {
  TempFolder folder;
  const std::string out = folder.PathOf("out.bmp");
  ASSERT_TRUE(WriteWholeFile(out, Bytes(5000, 0xAA)));
  LocalPicture picture(HeaderBlockBytes(MakeInfoHeader(1, 1, 24, BI_RGB, 0), {}),
                       Bytes{1, 2, 3, 0});

  ASSERT_EQ(WriteBmpFile(picture.header(), picture.pixels(), WideFromAnsi(out).c_str()), WriteStage::Success);
  Bytes file;
  ASSERT_TRUE(ReadWholeFile(out, &file));
  EXPECT_EQ(file.size(), 58u);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bmp"});
}

}  // namespace
