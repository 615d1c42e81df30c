// What one input plug-in of ours is: its four information texts, its head test, its
// decoding core and its metadata reader. Each plug-in defines kThisPlugin; the exports
// that every host calls (spi_exports.cpp) are the same for all of them.
#pragma once

#include "dib_picture.h"
#include "metadata_blocks.h"

namespace spi {

struct Plugin {
  // Interface version ("00IN"), name and version, file filter, its description.
  const char* texts[4];
  HeadTest isSupported;
  Decoder decode;
  // Null for a plug-in that hands over no metadata.
  MetadataReader readMetadata;
};

extern const Plugin kThisPlugin;

}  // namespace spi
