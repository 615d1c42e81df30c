// Decoding image files through input plug-ins ("*.spi" libraries reporting "00IN").
#pragma once

#include <windows.h>

// Progress callback handed to a plug-in's GetPicture; non-zero asks it to stop.
typedef int(WINAPI* ProgressCallback)(int num, int denom, LONG data);

// Why DecodeWithPlugins answered 0.
enum class DecodeFailure {
  None,                 // success
  BadArgument,          // empty image path or a missing handle address
  PathTooLong,          // the image path does not fit 260 bytes
  PluginFolderTooLong,  // the plug-in folder as a full path with "*.spi" does not fit 260 bytes
  CannotReadImage,      // the image file cannot be opened or read (or no memory for it)
  NotSupported,         // no plug-in both accepts the file and decodes it
  HostCannotStart,      // the plug-in host process cannot be started
};

// Fills `destination` (at least 260 bytes) with the viewer's plug-in folder from
// HKEY_CURRENT_USER\Software\Tolvanik\Susie\Plug-in, value "Path", or with the empty text
// when it cannot be read. A null destination: nothing happens.
void ReadPluginFolder(char* destination);

// Decodes `imagePath` with the first plug-in of `pluginFolder` (null or empty: the
// current folder) that accepts the file and decodes it. 1 on success: both handles hold a
// checked DecodedImage that the caller now owns. 0 on failure: both handles are null, and
// `reason` (when given) says why.
int DecodeWithPlugins(const char* pluginFolder, const char* imagePath, HLOCAL* headerHandleOut,
                      HLOCAL* pixelHandleOut, ProgressCallback progress, LONG userValue,
                      DecodeFailure* reason = nullptr);

// The progress callback used when the caller gives none: ignores its arguments, answers 0.
int WINAPI NoProgress(int num, int denom, LONG data);
