// What a writer reports: success, or the stage at which writing the file failed.
#pragma once

enum class WriteStage {
  Success,
  Create,       // the file could not be created (or an earlier read-only file is in the way)
  FileHeader,   // BMP: BITMAPFILEHEADER
  HeaderBlock,  // BMP: BITMAPINFOHEADER and colour table
  PixelBlock,   // BMP: the pixel block
  Encode,       // PNG or JPEG: any library error while writing
  Close,        // closing or putting the finished file in place
  Cancelled,    // the run asked the writer to stop; no file is left
  OutOfMemory,  // no memory for the work of this picture; no file is left
};
