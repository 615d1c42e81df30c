#include "test_pictures.h"

#include <algorithm>

#include "common/holders.h"
#include "common/text_codec.h"

void PrintTo(WriteStage stage, std::ostream* out) {
  static const char* const kNames[] = {"Success", "Create", "FileHeader", "HeaderBlock", "PixelBlock",
                                       "Encode",  "Close",  "Cancelled",  "OutOfMemory"};
  *out << kNames[static_cast<int>(stage)];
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

bool ReadWholeFile(const std::wstring& path, Bytes* bytes) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  DWORD size = GetFileSize(file.Get(), nullptr);
  bytes->assign(size, 0);
  DWORD read = 0;
  return size == 0 || (ReadFile(file.Get(), bytes->data(), size, &read, nullptr) && read == size);
}

bool WriteWholeFile(const std::wstring& path, const Bytes& bytes) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  DWORD written = 0;
  bool ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  return file.Close() && ok;
}

bool ReadWholeFile(const std::string& path, Bytes* bytes) { return ReadWholeFile(WideFromAnsi(path), bytes); }

bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
  return WriteWholeFile(WideFromAnsi(path), bytes);
}

std::vector<std::wstring> NamesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((folder + L"*").c_str(), &found));
  if (!search.Valid()) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search.Get(), &found));
  std::sort(names.begin(), names.end());
  return names;
}
