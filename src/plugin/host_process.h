// The plug-in hosts as processes: the job object that ends them with the run, their start
// with one inherited handle, and the processor time they have used.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The job object every host of this run is in (killed when the run's handle closes);
// null when none could be made.
HANDLE HostJob();

// Starts the host suspended with `inherited` as the only handle it inherits: handles of
// the run that others made inheritable (the C library's open files, say) stay the run's.
bool CreateHostProcess(const std::wstring& hostPath, std::vector<wchar_t>* commandLine, const wchar_t* folder,
                       HANDLE inherited, PROCESS_INFORMATION* started);

// The process's kernel and user time together, in milliseconds; 0 when unknown.
uint64_t ProcessorMilliseconds(HANDLE process);
