#include "test_pictures.h"

#include <algorithm>

void PrintTo(WriteStage stage, std::ostream* out) {
  static const char* const kNames[] = {"Success", "Create", "FileHeader", "HeaderBlock",
                                       "PixelBlock", "Encode", "Close"};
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
