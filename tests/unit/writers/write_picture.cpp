// Test tool: writes pictures given as files with the writers, for checks on the host.
//
//   write_picture.exe LIST
//
// LIST (UTF-8) holds one job a line, fields separated by tabs:
//   writer (bmp, png, png-adam7, jpeg)  header-block file  pixel-block file  output path
//   quality (jpeg)
// The blocks are loaded into moveable local-memory blocks, as a plug-in hands them over.
// Prints one stage name a line, in the order of the jobs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "common/text_codec.h"
#include "writers/bmp_writer.h"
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

const char* RunJob(char* line) {
  char* fields[5] = {};
  int count = 0;
  for (char* field = strtok(line, "\t\r\n"); field && count < 5; field = strtok(nullptr, "\t\r\n")) {
    fields[count++] = field;
  }
  if (count < 4) return "BadJob";
  HLOCAL header = LoadBlock(fields[1]);
  HLOCAL pixels = LoadBlock(fields[2]);
  if (!header || !pixels) return "BadJob";

  WriteStage stage;
  const char* writer = fields[0];
  std::wstring output = WideFromUtf8(fields[3]);
  if (strcmp(writer, "bmp") == 0) {
    stage = WriteBmpFile(header, pixels, output.c_str());
    LocalUnlock(header);
    LocalUnlock(pixels);
  } else {
    const void* h = LocalLock(header);
    const void* p = LocalLock(pixels);
    if (strcmp(writer, "jpeg") == 0) {
      stage = WriteJpegFile(h, p, LocalSize(pixels), output.c_str(), count > 4 ? atoi(fields[4]) : 90);
    } else {
      PngWriter png;
      if (strcmp(writer, "png-adam7") == 0) png.interlaced = 1;
      stage = png.Write(h, p, LocalSize(pixels), output.c_str());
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
