// Decoding image files through input plug-ins ("*.spi" libraries reporting "00IN").
#pragma once

#include <windows.h>

#include <string>

// Progress callback handed to a plug-in's GetPicture; non-zero asks it to stop.
typedef int(WINAPI* ProgressCallback)(int num, int denom, LONG_PTR data);

// Why DecodeWithPlugins answered 0.
enum class DecodeFailure {
  None,                 // success
  BadArgument,          // empty image path or a missing handle address
  PathTooLong,          // the image path does not fit 260 UTF-16 units with its terminator
  PluginFolderTooLong,  // the plug-in folder as a full path with "*.spi" does not fit 260 units
  CannotReadImage,      // the image file cannot be opened or read (or no memory for it)
  NotSupported,         // no plug-in both accepts the file and decodes it
  HostCannotStart,      // the plug-in host process cannot be started
  OutOfMemory,          // a plug-in or the program found no memory for the picture
  Damaged,              // a plug-in that accepted the file found it broken or cut short
};

// The viewer's plug-in folder: HKEY_CURRENT_USER\Software\Tolvanik\Susie\Plug-in, value
// "Path", a REG_SZ or a REG_EXPAND_SZ (its environment variables expanded), up to its
// first NUL. The empty text when the value cannot be read, has another type, or does not
// fit 260 UTF-16 units with its terminator. A null `folder`: nothing happens.
void ReadPluginFolder(std::wstring* folder);

// True when the viewer records a plug-in folder at all: the registry value exists, whatever
// its type or length.
bool ViewerRecordsPluginFolder();

// Decodes `imagePath` with the first plug-in of `pluginFolder` (null or empty: the
// current folder) that accepts the file and decodes it. 1 on success: both handles hold a
// checked DecodedImage that the caller now owns. 0 on failure: both handles are null, and
// `reason` (when given) says why.
int DecodeWithPlugins(const wchar_t* pluginFolder, const wchar_t* imagePath, HLOCAL* headerHandleOut,
                      HLOCAL* pixelHandleOut, ProgressCallback progress, LONG_PTR userValue,
                      DecodeFailure* reason = nullptr);

// The progress callback used when the caller gives none: ignores its arguments, answers 0.
int WINAPI NoProgress(int num, int denom, LONG_PTR data);
