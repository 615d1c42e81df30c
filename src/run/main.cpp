#include <windows.h>

#include "run/command_line.h"
#include "run/conversion_run.h"

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int /*nCmdShow*/) {
  return RunConversion(CommandLineArguments(GetCommandLineW()));
}
