// Hand-made pictures and file helpers for the writer tests.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "writers/write_result.h"

using Bytes = std::vector<BYTE>;

// Stage names in test failure messages.
void PrintTo(WriteStage stage, std::ostream* out);

BITMAPINFOHEADER InfoHeader(LONG width, LONG height, WORD bitCount, DWORD compression,
                            DWORD clrUsed);

// The header followed by `tail` (masks, colour table).
Bytes HeaderBlockBytes(const BITMAPINFOHEADER& header, const Bytes& tail);

// A moveable local block holding `bytes`, freed by the owner.
class LocalPicture {
 public:
  LocalPicture(const Bytes& header, const Bytes& pixels);
  ~LocalPicture();
  LocalPicture(const LocalPicture&) = delete;
  LocalPicture& operator=(const LocalPicture&) = delete;

  HLOCAL header() const { return header_; }
  HLOCAL pixels() const { return pixels_; }

 private:
  HLOCAL header_;
  HLOCAL pixels_;
};

// A fresh empty folder under the temporary folder, removed with its files at the end.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  std::string Path(const char* name) const { return folder_ + "\\" + name; }
  std::vector<std::string> Names() const;  // sorted

 private:
  std::string folder_;
};

bool ReadWholeFile(const std::string& path, Bytes* bytes);
bool WriteWholeFile(const std::string& path, const Bytes& bytes);
