#include <windows.h>

#include "common/trace.h"
#include "run/command_line.h"
#include "run/conversion_run.h"

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int /*nCmdShow*/) {
  // PELMORA_TRACE=FILE: the run's timeline, written once the run is over (after its
  // closing box is answered, every thread of the run ended), so that writing it costs the
  // run nothing.
  trace::StartFromEnvironment();
  trace::NameThread("main");
  int code = RunConversion(CommandLineArguments(GetCommandLineW()));
  trace::Finish();
  return code;
}
