// Test tool: writes pictures given as files with the writers, for checks on the host.
//
//   write_picture.exe LIST
//
// LIST (UTF-8) holds one job a line, fields separated by tabs:
//   writer (bmp, png, png-adam7, jpeg)  header-block file  pixel-block file  output path
//   quality (jpeg)  then any of: icc=FILE exif=FILE xmp=FILE iptc=FILE (metadata blocks),
//   nclx=PRIMARIES,TRANSFER (colour codes), turned (the pixels were turned), srgb (the
//   colours converted to sRGB first; "Unconverted" when that fails, and nothing written),
//   empty (metadata given, with nothing in it)
// The blocks are loaded into moveable local-memory blocks, as a plug-in hands them over.
// Prints one stage name a line, in the order of the jobs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "common/picture_metadata.h"
#include "common/text_codec.h"
#include "writers/bmp_writer.h"
#include "writers/colour_convert.h"
#include "writers/jpeg_writer.h"
#include "writers/png_writer.h"

namespace {

const char* StageName(WriteStage stage) {
  switch (stage) {
    case WriteStage::Success: return "Success";
    case WriteStage::Create: return "Create";
    case WriteStage::FileHeader: return "FileHeader";
    case WriteStage::HeaderBlock: return "HeaderBlock";
    case WriteStage::PixelBlock: return "PixelBlock";
    case WriteStage::Encode: return "Encode";
    case WriteStage::Close: return "Close";
    case WriteStage::Cancelled: return "Cancelled";
    case WriteStage::OutOfMemory: return "OutOfMemory";
  }
  return "?";
}

HLOCAL LoadBlock(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) return nullptr;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE, size > 0 ? size : 1);
  void* data = LocalLock(block);
  size_t read = size > 0 ? fread(data, 1, size, file) : 0;
  LocalUnlock(block);
  fclose(file);
  if (static_cast<long>(read) != size) {
    LocalFree(block);
    return nullptr;
  }
  return block;
}

bool LoadText(const char* path, std::string* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  char buffer[65536];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes->append(buffer, read);
  fclose(file);
  return true;
}

// The metadata fields after the quality; false for one it does not know.
bool ReadMetadata(char** fields, int count, PictureMetadata* metadata, bool* srgb) {
  for (int i = 0; i < count; ++i) {
    const char* field = fields[i];
    const char* value = strchr(field, '=');
    std::string key = value ? std::string(field, value - field) : std::string(field);
    if (value) ++value;
    if (key == "icc" && LoadText(value, &metadata->icc)) continue;
    if (key == "exif" && LoadText(value, &metadata->exif)) continue;
    if (key == "xmp" && LoadText(value, &metadata->xmp)) continue;
    if (key == "iptc" && LoadText(value, &metadata->iptc)) continue;
    unsigned primaries, transfer;
    if (key == "nclx" && sscanf(value, "%u,%u", &primaries, &transfer) == 2) {
      metadata->colour.present = true;
      metadata->colour.primaries = static_cast<uint16_t>(primaries);
      metadata->colour.transfer = static_cast<uint16_t>(transfer);
      continue;
    }
    if (key == "turned") {
      metadata->pixelsTurned = true;
      continue;
    }
    if (key == "empty") continue;
    if (key == "srgb") {
      *srgb = true;
      continue;
    }
    return false;
  }
  return true;
}

const char* RunJob(char* line) {
  char* fields[16] = {};
  int count = 0;
  for (char* field = strtok(line, "\t\r\n"); field && count < 16; field = strtok(nullptr, "\t\r\n")) {
    fields[count++] = field;
  }
  if (count < 4) return "BadJob";
  PictureMetadata metadata;
  bool srgb = false;
  if (count > 5 && !ReadMetadata(fields + 5, count - 5, &metadata, &srgb)) return "BadJob";
  HLOCAL header = LoadBlock(fields[1]);
  HLOCAL pixels = LoadBlock(fields[2]);
  if (!header || !pixels) return "BadJob";
  if (srgb) {
    bool converted = ConvertToSrgb(metadata, LocalLock(header), LocalSize(header), LocalLock(pixels),
                                   LocalSize(pixels));
    LocalUnlock(header);
    LocalUnlock(pixels);
    if (!converted) {
      LocalFree(header);
      LocalFree(pixels);
      return "Unconverted";
    }
    metadata.icc.clear();
    metadata.colour = ColourCodes();
  }
  const PictureMetadata* given = count > 5 ? &metadata : nullptr;

  WriteStage stage;
  const char* writer = fields[0];
  std::wstring output = WideFromUtf8(fields[3]);
  if (strcmp(writer, "bmp") == 0) {
    stage = WriteBmpFile(header, pixels, output.c_str(), nullptr, nullptr, given);
    LocalUnlock(header);
    LocalUnlock(pixels);
  } else {
    const void* h = LocalLock(header);
    const void* p = LocalLock(pixels);
    if (strcmp(writer, "jpeg") == 0) {
      stage = WriteJpegFile(h, p, LocalSize(pixels), output.c_str(), count > 4 ? atoi(fields[4]) : 90, nullptr,
                            nullptr, given);
    } else {
      PngWriter png;
      if (strcmp(writer, "png-adam7") == 0) png.interlaced = 1;
      stage = png.Write(h, p, LocalSize(pixels), output.c_str(), nullptr, nullptr, given);
    }
    LocalUnlock(pixels);
    LocalUnlock(header);
  }
  LocalFree(header);
  LocalFree(pixels);
  return StageName(stage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: write_picture LIST\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "r");
  if (!list) return 2;
  char line[4096];
  while (fgets(line, sizeof(line), list)) {
    printf("%s\n", RunJob(line));
  }
  fclose(list);
  return 0;
}
