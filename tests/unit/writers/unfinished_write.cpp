// Test tool: begins a write and never finishes it, for a test that kills it.
//
//   unfinished_write.exe EVENT OUTPUT
//
// Begins an OutputFile for OUTPUT, writes to its temporary file through the handle and
// through a stream (left open), sets the inherited event EVENT (its handle value in
// decimal) and waits until it is killed.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "writers/output_file.h"

int main() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count != 3) return 2;
  HANDLE begun = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoul(arguments[1], nullptr, 10)));

  OutputFile output;
  if (output.Begin(arguments[2]) != WriteStage::Success) return 3;
  static const char kBytes[] = "part of a picture";
  DWORD written = 0;
  if (!WriteFile(output.Handle(), kBytes, sizeof(kBytes), &written, nullptr)) return 4;
  FILE* stream = output.OpenStream();
  if (!stream || std::fwrite(kBytes, 1, sizeof(kBytes), stream) != sizeof(kBytes) || std::fflush(stream) != 0) {
    return 5;
  }
  if (!SetEvent(begun)) return 6;
  Sleep(INFINITE);
  return 0;
}
