// What a DLL file says about itself before anything loads it: its machine, whether it is
// a DLL, and the DLLs it imports. Read from the file's bytes alone, every offset and size
// checked against the bytes there are; 32- and 64-bit images alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class PeRead {
  Ok,
  NotPe,           // no "MZ" and "PE\0\0" headers, or an optional header of no known kind
  HeadersCut,      // a header or the section table runs past the end of the bytes
  ImportsOutside,  // the import directory lies in no section's bytes
  NameOutside,     // an imported DLL's name lies outside the bytes or has no end
};

struct PeFacts {
  uint16_t machine = 0;  // IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64, ...
  bool dll = false;      // IMAGE_FILE_DLL
  std::vector<std::string> imports;  // the names as the file spells them, in its order
};

// Reads `bytes` (`size` of them) as a PE image. Anything but Ok leaves `facts` with what
// was read before the fault (the machine and DLL flag once the headers were whole).
PeRead ReadPeFacts(const unsigned char* bytes, size_t size, PeFacts* facts);
