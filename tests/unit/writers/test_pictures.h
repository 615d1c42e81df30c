// Hand-made pictures and file helpers for the writer tests.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/dib_header.h"
#include "support/temp_folder.h"
#include "writers/write_result.h"

using Bytes = std::vector<BYTE>;

// Stage names in test failure messages.
void PrintTo(WriteStage stage, std::ostream* out);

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

bool ReadWholeFile(const std::wstring& path, Bytes* bytes);
bool WriteWholeFile(const std::wstring& path, const Bytes& bytes);
bool ReadWholeFile(const std::string& path, Bytes* bytes);
bool WriteWholeFile(const std::string& path, const Bytes& bytes);

// The names of the entries of `folder` (ending in a backslash), sorted, as the system
// spells them (entries marked for deletion included).
std::vector<std::wstring> NamesIn(const std::wstring& folder);
