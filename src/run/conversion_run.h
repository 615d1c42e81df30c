// One whole job: the command line, the job file, the output folder, every section and
// every entry. All dialogs and message boxes are shown from here or below.
#pragma once

// `commandLine` is the command line after the program's own name. Returns the exit code:
// 0 after "all done", 1 after the usage message or any failure.
int RunConversion(const wchar_t* commandLine);
