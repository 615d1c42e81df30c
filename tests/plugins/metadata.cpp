// metadata.spi: good.spi's decoder with the metadata export. What GetPictureMetadata hands
// back is chosen by the environment variable PELMORA_TEST_METADATA:
//   whole        one entry of every kind (and one of a kind nobody knows), pixels turned
//   bad_entry    an EXIF entry without its byte-order mark beside a good XMP entry
//   over_cap     a block one byte over the largest a plug-in may hand back
//   garbage      64 bytes that are no block
//   pixel_block  the picture's own pixel block again
//   fails        an error code, with a made-up handle left in *meta
//   crash        a null pointer written to
// Any other value (or none): -1, nothing to hand over.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/picture_metadata.h"
#include "test_plugin.h"

extern "C" int WINAPI GetPictureMetadata(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* meta);

namespace {

HLOCAL g_lastPixels = nullptr;

void Put32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

struct Piece {
  uint32_t kind;
  std::string data;
};

std::string Block(const Piece* pieces, uint32_t count, uint32_t flags) {
  std::string block(metadata_block::kMagic, 4);
  Put32(&block, metadata_block::kVersion);
  Put32(&block, flags);
  Put32(&block, count);
  uint32_t offset = metadata_block::kHeaderBytes + count * metadata_block::kEntryBytes;
  for (uint32_t i = 0; i < count; ++i) {
    Put32(&block, pieces[i].kind);
    Put32(&block, offset);
    Put32(&block, static_cast<uint32_t>(pieces[i].data.size()));
    offset += static_cast<uint32_t>(pieces[i].data.size());
  }
  for (uint32_t i = 0; i < count; ++i) block += pieces[i].data;
  return block;
}

HLOCAL Copy(const std::string& bytes) {
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE, bytes.size());
  if (!block) return nullptr;
  std::memcpy(LocalLock(block), bytes.data(), bytes.size());
  LocalUnlock(block);
  return block;
}

}  // namespace

// The bytes "whole" hands over, as the tests expect them back.
std::string TestIccProfile() {
  std::string icc(200, '\x42');
  icc[0] = 0;
  icc[1] = 0;
  icc[2] = 0;
  icc[3] = static_cast<char>(200);
  icc.replace(36, 4, "acsp");
  return icc;
}

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "metadata test plug-in");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[9];
  return IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                      LONG_PTR userValue) {
  if ((flag & 7) != 1) return -1;
  int result = DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits,
                               reinterpret_cast<TestProgress>(reinterpret_cast<void (*)(void)>(progress)), userValue);
  g_lastPixels = result == 0 ? *bits : nullptr;
  return result;
}

int WINAPI GetPictureMetadata(LPCSTR, LONG_PTR, UINT flag, HLOCAL* meta) {
  LogLine("GetPictureMetadata flag=%u", flag);
  std::string exif("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16);
  std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  std::string iptc = std::string("Photoshop 3.0\0", 14) + "8BIM";
  std::string nclx("\x0C\0\x0D\0\x06\0\x01\0", 8);
  if (EnvironmentIs("PELMORA_TEST_METADATA", "whole")) {
    const Piece pieces[] = {{metadata_block::kIcc, TestIccProfile()}, {metadata_block::kExif, exif},
                            {metadata_block::kXmp, xmp},              {metadata_block::kIptc, iptc},
                            {metadata_block::kNclx, nclx},            {99, "unknown"}};
    *meta = Copy(Block(pieces, 6, metadata_block::kPixelsTurned));
    return 0;
  }
  if (EnvironmentIs("PELMORA_TEST_METADATA", "bad_entry")) {
    const Piece pieces[] = {{metadata_block::kExif, "XX" + exif.substr(2)}, {metadata_block::kXmp, xmp}};
    *meta = Copy(Block(pieces, 2, 0));
    return 0;
  }
  if (EnvironmentIs("PELMORA_TEST_METADATA", "over_cap")) {
    const Piece pieces[] = {{metadata_block::kXmp, xmp}};
    std::string block = Block(pieces, 1, 0);
    block.resize(metadata_block::kMaxBlockBytes + 1, '\0');
    *meta = Copy(block);
    return 0;
  }
  if (EnvironmentIs("PELMORA_TEST_METADATA", "garbage")) {
    *meta = Copy(std::string(64, '\xAB'));
    return 0;
  }
  if (EnvironmentIs("PELMORA_TEST_METADATA", "pixel_block")) {
    *meta = g_lastPixels;
    return 0;
  }
  if (EnvironmentIs("PELMORA_TEST_METADATA", "fails")) {
    *meta = reinterpret_cast<HLOCAL>(static_cast<uintptr_t>(0x1234));
    return 2;
  }
  if (EnvironmentIs("PELMORA_TEST_METADATA", "crash")) {
    *static_cast<volatile int*>(nullptr) = 1;
  }
  return -1;
}
