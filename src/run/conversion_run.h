// One whole run of the program: the command line's meaning, then a job file's sections, the
// pictures the command line names, or the Send To shortcuts. All dialogs and message boxes
// are shown from here or below.
#pragma once

// `commandLine` is the command line after the program's own name. Returns the exit code:
// 0 after "all done", 1 after the usage message or any failure.
int RunConversion(const wchar_t* commandLine);
