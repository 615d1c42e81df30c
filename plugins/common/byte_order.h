// Numbers as files store them, read from bytes the caller has already checked.
#pragma once

#include <cstdint>

namespace spi {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (p[2] << 8) | p[3]; }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

// A TIFF structure's numbers: little-endian ("II") or big-endian ("MM").
inline uint16_t Tiff16(const uint8_t* p, bool little) { return little ? Le16(p) : Be16(p); }
inline uint32_t Tiff32(const uint8_t* p, bool little) { return little ? Le32(p) : Be32(p); }

}  // namespace spi
