#include "test_pictures.h"

#include <algorithm>

void PrintTo(WriteStage stage, std::ostream* out) {
  static const char* const kNames[] = {"Success", "Create", "FileHeader", "HeaderBlock",
                                       "PixelBlock", "Encode", "Close"};
  *out << kNames[static_cast<int>(stage)];
}

BITMAPINFOHEADER InfoHeader(LONG width, LONG height, WORD bitCount, DWORD compression,
                            DWORD clrUsed) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  h.biCompression = compression;
  h.biClrUsed = clrUsed;
  return h;
}

Bytes HeaderBlockBytes(const BITMAPINFOHEADER& header, const Bytes& tail) {
  Bytes bytes(sizeof(header) + tail.size());
  CopyMemory(bytes.data(), &header, sizeof(header));
  std::copy(tail.begin(), tail.end(), bytes.begin() + sizeof(header));
  return bytes;
}

static HLOCAL MakeBlock(const Bytes& bytes) {
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE, bytes.size());
  void* data = LocalLock(block);
  std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(data));
  LocalUnlock(block);
  return block;
}

LocalPicture::LocalPicture(const Bytes& header, const Bytes& pixels)
    : header_(MakeBlock(header)), pixels_(MakeBlock(pixels)) {}

LocalPicture::~LocalPicture() {
  while (LocalFlags(header_) & LMEM_LOCKCOUNT) LocalUnlock(header_);
  while (LocalFlags(pixels_) & LMEM_LOCKCOUNT) LocalUnlock(pixels_);
  LocalFree(header_);
  LocalFree(pixels_);
}

TestFolder::TestFolder() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  static int counter = 0;
  folder_ = std::string(temp) + "pelmora-writers-" + std::to_string(GetCurrentProcessId()) +
            "-" + std::to_string(++counter);
  CreateDirectoryA(folder_.c_str(), nullptr);
}

TestFolder::~TestFolder() {
  for (const std::string& name : Names()) {
    std::string path = Path(name.c_str());
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
  RemoveDirectoryA(folder_.c_str());
}

std::vector<std::string> TestFolder::Names() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder_ + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadWholeFile(const std::string& path, Bytes* bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(file, nullptr);
  bytes->assign(size, 0);
  DWORD read = 0;
  bool ok = size == 0 || (ReadFile(file, bytes->data(), size, &read, nullptr) && read == size);
  CloseHandle(file);
  return ok;
}

bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  return CloseHandle(file) && ok;
}
