#include "common/decoded_image.h"

void FreeDecodedImage(HLOCAL* header, HLOCAL* pixels) {
  if (*header) LocalFree(*header);
  if (*pixels) LocalFree(*pixels);
  *header = nullptr;
  *pixels = nullptr;
}
