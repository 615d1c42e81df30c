// One fuzz input for a plug-in's decoding core: the bytes of a file, decoded as the .spi
// shell decodes it, the picture checked against what every host relies on; and its
// metadata reader on the same bytes, the block it would hand over checked as the host
// checks it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dib_picture.h"
#include "metadata_blocks.h"

struct FuzzedCore {
  spi::HeadTest isSupported;
  spi::Decoder decode;
  spi::MetadataReader readMetadata;  // null: the plug-in hands over none
};

// The core that this fuzz program is built for (one per plug-in).
extern const FuzzedCore kFuzzedCore;

// Aborts when a result breaks what the core promises; sanitizers catch the rest.
void FuzzPluginCore(const FuzzedCore& core, const uint8_t* data, size_t size);
