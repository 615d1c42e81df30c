// Complete or not at all: every failure leaves an earlier file of the output name as it
// was and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/holders.h"
#include "test_pictures.h"
#include "writers/bmp_writer.h"
#include "writers/jpeg_writer.h"
#include "writers/output_file.h"
#include "writers/png_writer.h"

namespace {

struct Writer {
  const char* name;
  WriteStage (*write)(const LocalPicture& picture, const char* path);
};

// PNG and JPEG take the locked blocks, as the run hands them over.
template <typename Write>
WriteStage WithLockedBlocks(const LocalPicture& picture, Write write) {
  const void* header = LocalLock(picture.header());
  const void* pixels = LocalLock(picture.pixels());
  WriteStage stage = write(header, pixels, LocalSize(picture.pixels()));
  LocalUnlock(picture.pixels());
  LocalUnlock(picture.header());
  return stage;
}

const Writer kWriters[] = {
    {"BMP",
     [](const LocalPicture& p, const char* path) {
       return WriteBmpFile(p.header(), p.pixels(), path);
     }},
    {"PNG",
     [](const LocalPicture& p, const char* path) {
       return WithLockedBlocks(p, [path](const void* h, const void* px, SIZE_T size) {
         PngWriter writer;
         return writer.Write(h, px, size, path);
       });
     }},
    {"JPEG",
     [](const LocalPicture& p, const char* path) {
       return WithLockedBlocks(p, [path](const void* h, const void* px, SIZE_T size) {
         return WriteJpegFile(h, px, size, path, 90);
       });
     }},
};

LocalPicture* SmallPicture() {
  return new LocalPicture(HeaderBlockBytes(MakeInfoHeader(1, 1, 24, BI_RGB, 0), {}),
                          Bytes{1, 2, 3, 0});
}

const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// After a failure: the earlier file is byte for byte as it was, and no temporary file is
// left beside it.
void ExpectOnlyTheEarlierFile(const TempFolder& folder, const std::string& out) {
  Bytes file;
  ASSERT_TRUE(ReadWholeFile(out, &file));
  EXPECT_EQ(file, kEarlier);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.img"});
}

TEST(OutputFailure, MissingOutputFolderIsCreate) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempFolder folder;
    std::unique_ptr<LocalPicture> picture(SmallPicture());
    std::string out = folder.PathOf("missing\\out.img");
    EXPECT_EQ(w.write(*picture, out.c_str()), WriteStage::Create);
    EXPECT_TRUE(folder.Names().empty());
  }
}

TEST(OutputFailure, ReadOnlyTargetIsCreateAndStaysUntouched) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempFolder folder;
    std::unique_ptr<LocalPicture> picture(SmallPicture());
    std::string out = folder.PathOf("out.img");
    ASSERT_TRUE(WriteWholeFile(out, kEarlier));
    ASSERT_TRUE(SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_EQ(w.write(*picture, out.c_str()), WriteStage::Create);
    ExpectOnlyTheEarlierFile(folder, out);
    EXPECT_NE(GetFileAttributesA(out.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  }
}

TEST(OutputFailure, FolderOfTheOutputNameIsCreate) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempFolder folder;
    std::unique_ptr<LocalPicture> picture(SmallPicture());
    std::string out = folder.PathOf("out.img");
    ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
    EXPECT_EQ(w.write(*picture, out.c_str()), WriteStage::Create);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.img"});
    RemoveDirectoryA(out.c_str());
  }
}

TEST(OutputFailure, ReplacesAWritableEarlierFileAndLeavesNoTemporaryFile) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempFolder folder;
    std::unique_ptr<LocalPicture> picture(SmallPicture());
    std::string out = folder.PathOf("out.img");
    ASSERT_TRUE(WriteWholeFile(out, kEarlier));
    EXPECT_EQ(w.write(*picture, out.c_str()), WriteStage::Success);
    Bytes file;
    ASSERT_TRUE(ReadWholeFile(out, &file));
    EXPECT_NE(file, kEarlier);
    EXPECT_GT(file.size(), 20u);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.img"});
  }
}

// An earlier file held open without sharing cannot be replaced: the finished temporary
// file cannot be moved in place.
TEST(OutputFailure, TargetHeldOpenIsCloseAndStaysUntouched) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempFolder folder;
    std::unique_ptr<LocalPicture> picture(SmallPicture());
    std::string out = folder.PathOf("out.img");
    ASSERT_TRUE(WriteWholeFile(out, kEarlier));
    HANDLE held = CreateFileA(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(w.write(*picture, out.c_str()), WriteStage::Close);
    CloseHandle(held);
    ExpectOnlyTheEarlierFile(folder, out);
  }
}

// Pictures the libraries refuse once the temporary file exists: libjpeg's width limit
// (65,500), and a width whose rows libpng cannot address in a 32-bit process (2^29; an
// RLE4 picture, so that the test needs no such rows).
TEST(OutputFailure, LibraryRefusalIsEncodeAndKeepsTheEarlierFile) {
  struct Case {
    const char* name;
    BITMAPINFOHEADER header;
    Bytes table;
    Bytes pixels;
    WriteStage (*write)(const void*, const void*, SIZE_T, const char*);
  } cases[] = {
      {"PNG wider than libpng takes", MakeInfoHeader(0x20000000, 1, 4, BI_RLE4, 16), Bytes(64, 0),
       Bytes{0, 1},
       [](const void* h, const void* p, SIZE_T size, const char* path) {
         PngWriter writer;
         return writer.Write(h, p, size, path);
       }},
      {"JPEG wider than libjpeg takes", MakeInfoHeader(65501, 1, 24), Bytes(), Bytes(65501 * 3 + 1, 0),
       [](const void* h, const void* p, SIZE_T size, const char* path) {
         return WriteJpegFile(h, p, size, path, 90);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string out = folder.PathOf("out.img");
    ASSERT_TRUE(WriteWholeFile(out, kEarlier));
    LocalPicture picture(HeaderBlockBytes(c.header, c.table), c.pixels);
    EXPECT_EQ(WithLockedBlocks(picture, [&](const void* h, const void* p, SIZE_T size) {
                return c.write(h, p, size, out.c_str());
              }),
              WriteStage::Encode);
    ExpectOnlyTheEarlierFile(folder, out);
  }
}

// A kind neither library is given (2 bits per pixel) fails before any file is made.
TEST(OutputFailure, KindNoWriterTakesIsEncodeAndKeepsTheEarlierFile) {
  for (const Writer& w : {kWriters[1], kWriters[2]}) {  // BMP stores any kind as it is
    SCOPED_TRACE(w.name);
    TempFolder folder;
    std::string out = folder.PathOf("out.img");
    ASSERT_TRUE(WriteWholeFile(out, kEarlier));
    LocalPicture picture(HeaderBlockBytes(MakeInfoHeader(4, 1, 2, BI_RGB, 4), Bytes(16, 0)),
                         Bytes(4, 0));
    EXPECT_EQ(w.write(picture, out.c_str()), WriteStage::Encode);
    ExpectOnlyTheEarlierFile(folder, out);
  }
}

// A folder of exactly `length` bytes with its trailing backslash, made of parts under
// `base`; wide calls with the \\?\ form, since the narrow ones stop folders at 248 bytes.
std::string MakeFolderOfLength(const std::string& base, size_t length) {
  std::string folder = base;
  while (folder.size() < length) {
    size_t part = std::min<size_t>(100, length - folder.size() - 1);
    folder += std::string(part, 'd') + "\\";
    std::wstring wide = L"\\\\?\\" + std::wstring(folder.begin(), folder.end());
    EXPECT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << folder;
  }
  return folder;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  UniqueFind search(FindFirstFileA((folder + "*").c_str(), &found));
  if (!search.Valid()) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileA(search.Get(), &found));
  return names;
}

// The temporary file is named within the 260 bytes a path may take, beside any output
// path that fits them: a 248-byte folder with "a.bmp", a 255-byte one with ".bmp" (the
// system's own temporary names need 14 bytes of room).
TEST(OutputFile, TemporaryNameFitsBesideEveryOutputPathThatFits) {
  struct Case { size_t folderLength; const char* name; } cases[] = {
      {248, "a.bmp"}, {254, "a.bmp"}, {255, ".bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folderLength << "-byte folder, " << c.name);
    TempFolder temp;
    ASSERT_LE(temp.Path().size() + 2, c.folderLength);
    std::string folder = MakeFolderOfLength(temp.Path(), c.folderLength);
    ASSERT_EQ(folder.size(), c.folderLength);
    std::string out = folder + c.name;
    ASSERT_LT(out.size(), static_cast<size_t>(MAX_PATH));
    {
      OutputFile output;
      ASSERT_EQ(output.Begin(out.c_str()), WriteStage::Success);
      std::string tempPath = output.TempPath();
      EXPECT_LT(tempPath.size(), static_cast<size_t>(MAX_PATH)) << tempPath;
      EXPECT_EQ(tempPath.substr(0, folder.size()), folder);
      EXPECT_NE(GetFileAttributesA(tempPath.c_str()), INVALID_FILE_ATTRIBUTES) << "made empty";
    }
    EXPECT_TRUE(NamesIn(folder).empty()) << "an unused temporary file is deleted";
    for (const Writer& w : kWriters) {
      SCOPED_TRACE(w.name);
      std::unique_ptr<LocalPicture> picture(SmallPicture());
      EXPECT_EQ(w.write(*picture, out.c_str()), WriteStage::Success);
      EXPECT_EQ(NamesIn(folder), std::vector<std::string>{c.name});
      EXPECT_TRUE(DeleteFileA(out.c_str()));
    }
  }
}

// Names already taken are passed over, as many as there are in the folder.
TEST(OutputFile, TemporaryNamesDoNotClash) {
  TempFolder temp;
  std::string out = temp.PathOf("out.img");
  std::vector<std::unique_ptr<OutputFile>> open;
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    open.emplace_back(new OutputFile);
    ASSERT_EQ(open.back()->Begin(out.c_str()), WriteStage::Success);
    paths.push_back(open.back()->TempPath());
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
  EXPECT_EQ(temp.Names().size(), 50u);
  open.clear();
  EXPECT_TRUE(temp.Names().empty());
}

}  // namespace
