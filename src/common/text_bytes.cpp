// The byte-level half of the text codec: no Windows functions, so that the job file
// reader built natively for fuzzing shares it.
#include "common/text_codec.h"

namespace {

// The length of the UTF-8 sequence that starts at `bytes[0]` (at most `size` bytes), or 0
// when it is not a valid one.
size_t Utf8SequenceLength(const unsigned char* bytes, size_t size) {
  unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  size_t length;
  unsigned int lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (size < length) return 0;
  unsigned int code = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (bytes[i] & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string* out, unsigned int code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

bool IsValidUtf8(const char* bytes, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size;) {
    size_t length = Utf8SequenceLength(p + i, size - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

TextEncoding DetectTextEncoding(const char* bytes, size_t size, size_t* bomBytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t bom = 0;
  TextEncoding encoding = TextEncoding::Ansi;
  if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    bom = 3;
    encoding = TextEncoding::Utf8;
  } else if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    bom = 2;
    encoding = TextEncoding::Utf16Le;
  } else if (size >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    bom = 2;
    encoding = TextEncoding::Utf16Be;
  } else {
    bool high = false;
    for (size_t i = 0; i < size && !high; ++i) high = p[i] >= 0x80;
    if (high && IsValidUtf8(bytes, size)) encoding = TextEncoding::Utf8;
  }
  if (bomBytes) *bomBytes = bom;
  return encoding;
}

std::string Utf8FromUtf16Bytes(const char* bytes, size_t size, bool bigEndian) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t units = size / 2;
  auto unitAt = [&](size_t i) -> unsigned int {
    return bigEndian ? (p[2 * i] << 8) | p[2 * i + 1] : (p[2 * i + 1] << 8) | p[2 * i];
  };
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    unsigned int unit = unitAt(i);
    unsigned int code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      unsigned int low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        code = 0xFFFD;
      }
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(&out, code);
  }
  return out;
}

size_t Utf8WholePrefix(const char* bytes, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t whole = 0;
  for (size_t i = 0; i < size;) {
    size_t length = 1;
    if (p[i] >= 0xC2 && p[i] <= 0xF4) {
      // A lead byte: its whole sequence, or (when it is not a valid one) the byte alone.
      size_t wanted = p[i] >= 0xF0 ? 4 : p[i] >= 0xE0 ? 3 : 2;
      if (i + wanted > size) break;
      length = Utf8SequenceLength(p + i, size - i);
      if (length == 0) length = 1;
    }
    i += length;
    whole = i;
  }
  return whole;
}
