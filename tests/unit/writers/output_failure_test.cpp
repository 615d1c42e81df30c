// Complete or not at all: every failure leaves an earlier file of the output name as it
// was and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/holders.h"
#include "common/text_codec.h"
#include "test_pictures.h"
#include "writers/bmp_writer.h"
#include "writers/jpeg_writer.h"
#include "writers/output_file.h"
#include "writers/png_writer.h"

namespace {

struct Writer {
  const char* name;
  WriteStage (*write)(const LocalPicture& picture, const wchar_t* path, OutputFile* finished,
                      const volatile LONG* cancel);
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
     [](const LocalPicture& p, const wchar_t* path, OutputFile* finished, const volatile LONG* cancel) {
       return WriteBmpFile(p.header(), p.pixels(), path, finished, cancel);
     }},
    {"PNG",
     [](const LocalPicture& p, const wchar_t* path, OutputFile* finished, const volatile LONG* cancel) {
       return WithLockedBlocks(p, [=](const void* h, const void* px, SIZE_T size) {
         PngWriter writer;
         return writer.Write(h, px, size, path, finished, cancel);
       });
     }},
    {"JPEG",
     [](const LocalPicture& p, const wchar_t* path, OutputFile* finished, const volatile LONG* cancel) {
       return WithLockedBlocks(p, [=](const void* h, const void* px, SIZE_T size) {
         return WriteJpegFile(h, px, size, path, 90, finished, cancel);
       });
     }},
};

WriteStage Write(const Writer& w, const LocalPicture& picture, const std::wstring& path,
                 OutputFile* finished = nullptr, const volatile LONG* cancel = nullptr) {
  return w.write(picture, path.c_str(), finished, cancel);
}

WriteStage Write(const Writer& w, const LocalPicture& picture, const std::string& path) {
  return Write(w, picture, WideFromAnsi(path));
}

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

void ExpectOnlyTheEarlierFile(const TempFolder& folder, const std::wstring& out) {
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
    EXPECT_EQ(Write(w, *picture, out), WriteStage::Create);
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

    EXPECT_EQ(Write(w, *picture, out), WriteStage::Create);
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
    EXPECT_EQ(Write(w, *picture, out), WriteStage::Create);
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
    EXPECT_EQ(Write(w, *picture, out), WriteStage::Success);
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
    EXPECT_EQ(Write(w, *picture, out), WriteStage::Close);
    CloseHandle(held);
    ExpectOnlyTheEarlierFile(folder, out);
  }
}

// Pictures the libraries refuse once the temporary file exists: libjpeg's width limit
// (65,500), and in a 32-bit process a width whose rows libpng cannot address (2^29; an
// RLE4 picture, so that the test needs no such rows). A 64-bit process addresses them.
TEST(OutputFailure, LibraryRefusalIsEncodeAndKeepsTheEarlierFile) {
  struct Case {
    const char* name;
    BITMAPINFOHEADER header;
    Bytes table;
    Bytes pixels;
    WriteStage (*write)(const void*, const void*, SIZE_T, const wchar_t*);
  } cases[] = {
#ifndef _WIN64
      {"PNG wider than libpng takes", MakeInfoHeader(0x20000000, 1, 4, BI_RLE4, 16), Bytes(64, 0),
       Bytes{0, 1},
       [](const void* h, const void* p, SIZE_T size, const wchar_t* path) {
         PngWriter writer;
         return writer.Write(h, p, size, path);
       }},
#endif
      {"JPEG wider than libjpeg takes", MakeInfoHeader(65501, 1, 24), Bytes(), Bytes(65501 * 3 + 1, 0),
       [](const void* h, const void* p, SIZE_T size, const wchar_t* path) {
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
                return c.write(h, p, size, WideFromAnsi(out).c_str());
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
    EXPECT_EQ(Write(w, picture, out), WriteStage::Encode);
    ExpectOnlyTheEarlierFile(folder, out);
  }
}

// A folder of exactly `length` UTF-16 units with its trailing backslash, made of parts of
// `letter` under `base`; created with the \\?\ form, since the plain one stops folders at
// 248 units.
std::wstring MakeFolderOfLength(const std::wstring& base, size_t length, wchar_t letter) {
  std::wstring folder = base;
  while (folder.size() < length) {
    size_t part = std::min<size_t>(100, length - folder.size() - 1);
    folder += std::wstring(part, letter) + L"\\";
    std::wstring extended = L"\\\\?\\" + folder;
    EXPECT_TRUE(CreateDirectoryW(extended.c_str(), nullptr)) << folder.size();
  }
  return folder;
}

// The temporary file is named within the 260 UTF-16 units a path may take, beside any
// output path that fits them: a 248-unit folder with "a.bmp", a 255-unit one with ".bmp"
// (the system's own temporary names need 14 units of room); in Korean letters too, whose
// path takes twice as many bytes in any ANSI code page as it has units.
TEST(OutputFile, TemporaryNameFitsBesideEveryOutputPathThatFits) {
  struct Case { size_t folderLength; const wchar_t* name; wchar_t letter; } cases[] = {
      {248, L"a.bmp", L'd'}, {254, L"a.bmp", L'd'}, {255, L".bmp", L'd'},
      {248, L"사.bmp", L'가'}, {255, L".bmp", L'가'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folderLength << "-unit folder of U+" << std::hex
                                    << static_cast<unsigned>(c.letter));
    TempFolder temp;
    std::wstring base = temp.WidePath();
    ASSERT_LE(base.size() + 2, c.folderLength);
    std::wstring folder = MakeFolderOfLength(base, c.folderLength, c.letter);
    ASSERT_EQ(folder.size(), c.folderLength);
    std::wstring out = folder + c.name;
    ASSERT_LT(out.size(), static_cast<size_t>(MAX_PATH));
    {
      OutputFile output;
      ASSERT_EQ(output.Begin(out.c_str()), WriteStage::Success);
      std::wstring tempPath = output.TempPath();
      EXPECT_LT(tempPath.size(), static_cast<size_t>(MAX_PATH));
      EXPECT_EQ(tempPath.substr(0, folder.size()), folder);
      // Made empty, and listed (a file marked for deletion cannot be opened by name).
      EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{tempPath.substr(folder.size())});
    }
    EXPECT_TRUE(NamesIn(folder).empty()) << "an unused temporary file is deleted";
    for (const Writer& w : kWriters) {
      SCOPED_TRACE(w.name);
      std::unique_ptr<LocalPicture> picture(SmallPicture());
      EXPECT_EQ(Write(w, *picture, out), WriteStage::Success);
      EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{c.name});
      EXPECT_TRUE(DeleteFileW(out.c_str()));
    }
  }
}

// Names already taken are passed over, as many as there are in the folder.
TEST(OutputFile, TemporaryNamesDoNotClash) {
  TempFolder temp;
  std::wstring out = temp.WidePath() + L"out.img";
  std::vector<std::unique_ptr<OutputFile>> open;
  std::vector<std::wstring> paths;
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

// Names in scripts no ANSI code page holds whole, in the folder and in the file name:
// each writer's file is committed under exactly that name, byte for byte what it writes
// under a plain name, and no temporary file stays.
TEST(OutputFile, UnicodeNamesAreWrittenAndCommitted) {
  struct Case { const char* name; const wchar_t* folder; const wchar_t* file; } cases[] = {
      {"Korean", L"사진\\", L"풍경.img"},
      {"emoji", L"\U0001F4F7\\", L"\U0001F600.img"},
      {"accented Latin", L"café\\", L"café.img"},
      {"Japanese", L"写真\\", L"表.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    std::wstring base = temp.WidePath();
    std::wstring folder = base + c.folder;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    for (const Writer& w : kWriters) {
      SCOPED_TRACE(w.name);
      std::unique_ptr<LocalPicture> picture(SmallPicture());
      ASSERT_EQ(Write(w, *picture, base + L"plain.img"), WriteStage::Success);
      EXPECT_EQ(Write(w, *picture, folder + c.file), WriteStage::Success);
      Bytes plain, named;
      ASSERT_TRUE(ReadWholeFile(base + L"plain.img", &plain));
      ASSERT_TRUE(ReadWholeFile(folder + c.file, &named));
      EXPECT_EQ(named, plain);
      EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{c.file});
    }
  }
}

// The commit puts exactly what was written, through the handle and through a stream, in
// place of an earlier file; a commit that fails leaves the earlier file as it was.
TEST(OutputFile, CommitPutsTheCompleteFileInPlace) {
  TempFolder temp;
  std::wstring out = temp.WidePath() + L"out.img";
  ASSERT_TRUE(WriteWholeFile(out, kEarlier));
  const Bytes head(100000, 0x5A);
  const std::string tail = "written through a stream";

  OutputFile output;
  ASSERT_EQ(output.Begin(out.c_str()), WriteStage::Success);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(output.Handle(), head.data(), static_cast<DWORD>(head.size()), &written, nullptr));
  FILE* stream = output.OpenStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fwrite(tail.data(), 1, tail.size(), stream), tail.size());
  EXPECT_TRUE(CloseStream(stream));
  Bytes file;
  ASSERT_TRUE(ReadWholeFile(out, &file));
  EXPECT_EQ(file, kEarlier) << "untouched until the commit";

  ASSERT_TRUE(output.Commit());
  Bytes want = head;
  want.insert(want.end(), tail.begin(), tail.end());
  ASSERT_TRUE(ReadWholeFile(out, &file));
  EXPECT_EQ(file, want);
  EXPECT_EQ(temp.Names(), std::vector<std::string>{"out.img"});
  EXPECT_FALSE(output.Commit()) << "nothing left to commit";
}

TEST(OutputFile, CommitKeepingOthersNeverReplacesAFileItWasNotToldOf) {
  struct Case {
    const char* name;
    std::vector<std::wstring> there;  // files of the folder before the commit
    bool replaceExisting;
    const wchar_t* written;
    std::vector<std::string> names;   // the folder afterwards
  } cases[] = {
      {"a free name", {}, false, L"a.png", {"a.png"}},
      {"a file appeared there", {L"a.png"}, false, L"a (2).png", {"a (2).png", "a.png"}},
      {"and its next names too", {L"a.png", L"a (2).png", L"a (3).png"}, false, L"a (4).png",
       {"a (2).png", "a (3).png", "a (4).png", "a.png"}},
      {"the file the plan found is replaced", {L"a.png"}, true, L"a.png", {"a.png"}},
  };
  const Bytes output(64, 0x33);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    for (const std::wstring& name : c.there) ASSERT_TRUE(WriteWholeFile(temp.WidePath() + name, kEarlier));
    OutputFile file;
    std::wstring out = temp.WidePath() + L"a.png";
    ASSERT_EQ(file.Begin(out.c_str()), WriteStage::Success);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.Handle(), output.data(), static_cast<DWORD>(output.size()), &written, nullptr));
    std::wstring writtenPath;
    ASSERT_TRUE(file.CommitKeepingOthers(c.replaceExisting, &writtenPath));
    EXPECT_EQ(writtenPath, temp.WidePath() + c.written);
    EXPECT_EQ(temp.Names(), c.names);
    Bytes got;
    ASSERT_TRUE(ReadWholeFile(writtenPath, &got));
    EXPECT_EQ(got, output);
    for (const std::wstring& name : c.there) {
      if (c.replaceExisting || name == c.written) continue;
      ASSERT_TRUE(ReadWholeFile(temp.WidePath() + name, &got));
      EXPECT_EQ(got, kEarlier) << "kept as it was";
    }
  }
}

TEST(OutputFile, FailedCommitKeepsTheEarlierFile) {
  TempFolder temp;
  std::wstring out = temp.WidePath() + L"out.img";
  ASSERT_TRUE(WriteWholeFile(out, kEarlier));
  OutputFile output;
  ASSERT_EQ(output.Begin(out.c_str()), WriteStage::Success);
  const Bytes bytes(5000, 0x33);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(output.Handle(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  UniqueFile held(CreateFileW(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  ASSERT_TRUE(held.Valid());
  EXPECT_FALSE(output.Commit());
  held.Close();
  ExpectOnlyTheEarlierFile(temp, out);
}

// A set flag stops each writer between rows: Cancelled, no file left, the earlier file as
// it was, also when the caller holds the finished file. A clear flag changes nothing.
TEST(OutputFile, CancelFlagStopsTheWriteAndLeavesNoFile) {
  struct Case { const char* name; LONG flag; bool finishedByCaller; WriteStage want; } cases[] = {
      {"set", 1, false, WriteStage::Cancelled},
      {"set, finished file held by the caller", 1, true, WriteStage::Cancelled},
      {"clear", 0, false, WriteStage::Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Writer& w : kWriters) {
      SCOPED_TRACE(w.name);
      TempFolder temp;
      std::wstring out = temp.WidePath() + L"out.img";
      ASSERT_TRUE(WriteWholeFile(out, kEarlier));
      LocalPicture picture(HeaderBlockBytes(MakeInfoHeader(64, 64, 24, BI_RGB, 0), {}), Bytes(64 * 64 * 3, 7));
      volatile LONG flag = c.flag;
      OutputFile finished;
      EXPECT_EQ(Write(w, picture, out, c.finishedByCaller ? &finished : nullptr, &flag), c.want);
      if (c.want == WriteStage::Success) continue;
      EXPECT_FALSE(finished.Commit());
      ExpectOnlyTheEarlierFile(temp, out);
    }
  }
}

// The path of the test tool beside this test program.
std::wstring ToolPath(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, static_cast<DWORD>(MAX_PATH));
  std::wstring path(self, length);
  return path.substr(0, path.rfind(L'\\') + 1) + name;
}

// A program killed while it writes (its temporary file open through the handle and
// through a stream) leaves no temporary file behind, in a folder with a Unicode name, and
// the earlier file as it was.
TEST(OutputFile, KilledWriterLeavesNoTemporaryFile) {
  TempFolder temp;
  std::wstring folder = temp.WidePath() + L"출력 café\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::wstring out = folder + L"out.img";
  ASSERT_TRUE(WriteWholeFile(out, kEarlier));

  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  UniqueHandle begun(CreateEventW(&inherited, TRUE, FALSE, nullptr));
  ASSERT_TRUE(begun.Valid());
  std::wstring commandLine = L"\"" + ToolPath(L"unfinished_write.exe") + L"\" " +
                             std::to_wstring(reinterpret_cast<uintptr_t>(begun.Get())) + L" \"" + out + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &process))
      << GetLastError();
  UniqueHandle child(process.hProcess);
  CloseHandle(process.hThread);

  HANDLE waitFor[] = {begun.Get(), child.Get()};
  DWORD woken = WaitForMultipleObjects(2, waitFor, FALSE, 60000);
  if (woken != WAIT_OBJECT_0) TerminateProcess(child.Get(), 1);
  ASSERT_EQ(woken, WAIT_OBJECT_0) << "the tool never said it had begun writing";
  std::vector<std::wstring> during = NamesIn(folder);
  ASSERT_EQ(during.size(), 2u) << "the temporary file beside out.img while it writes";
  EXPECT_EQ(during[0], L"out.img");
  EXPECT_EQ(during[1][0], L'~');

  ASSERT_TRUE(TerminateProcess(child.Get(), 9));
  ASSERT_EQ(WaitForSingleObject(child.Get(), 60000), WAIT_OBJECT_0) << "the tool did not end";
  EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{L"out.img"});
  Bytes file;
  ASSERT_TRUE(ReadWholeFile(out, &file));
  EXPECT_EQ(file, kEarlier);
}

}  // namespace
