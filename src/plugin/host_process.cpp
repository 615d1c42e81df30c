#include "plugin/host_process.h"

namespace {

// The job object every host of this run is in: it ends them when the run ends, however
// it ends (its handle is closed with the process).
HANDLE g_hostJob = nullptr;

BOOL WINAPI MakeHostJob(INIT_ONCE*, void*, void**) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return TRUE;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    g_hostJob = job;
  } else {
    CloseHandle(job);
  }
  return TRUE;
}

}  // namespace

HANDLE HostJob() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, MakeHostJob, nullptr, nullptr);
  return g_hostJob;
}

bool CreateHostProcess(const std::wstring& hostPath, std::vector<wchar_t>* commandLine, const wchar_t* folder,
                       HANDLE inherited, PROCESS_INFORMATION* started) {
  SIZE_T listBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
  std::vector<BYTE> listMemory(listBytes);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  if (listBytes == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &listBytes)) return false;
  bool created = false;
  if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof(inherited), nullptr,
                                nullptr)) {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = list;
    SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    created = CreateProcessW(hostPath.c_str(), commandLine->data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder,
                             &startup.StartupInfo, started) != 0;
    SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, 0);
  }
  DeleteProcThreadAttributeList(list);
  return created;
}

uint64_t ProcessorMilliseconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  uint64_t k = (static_cast<uint64_t>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
  uint64_t u = (static_cast<uint64_t>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
  return (k + u) / 10000;
}
