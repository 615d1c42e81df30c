#include "run/conversion_run.h"

#include <windows.h>

#include <string>

#include "common/trace.h"
#include "job/job_file.h"
#include "run/command_line.h"
#include "run/command_plan.h"
#include "run/job_run.h"
#include "run/picture_run.h"
#include "run/run_setup.h"
#include "run/send_to.h"
#include "ui/messages.h"

namespace {

// The running program's full path, however long.
std::wstring ProgramPath() {
  std::wstring program(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size()));
  program.resize(length < program.size() ? length : 0);
  return program;
}

// "/sendto" and "/sendto:remove": the Send To shortcuts put in place or taken away, and a
// message box that says so. Returns the exit code.
int RunSendTo(bool install) {
  SendToResult result = install ? InstallSendToShortcuts(ProgramPath()) : RemoveSendToShortcuts();
  switch (result.status) {
    case SendToStatus::Done:
      ShowMessage(install ? Message::SendToInstalled : Message::SendToRemoved, result.folder);
      return 0;
    case SendToStatus::NoFolder:
      ShowMessage(Message::SendToFolderUnknown);
      return 1;
    case SendToStatus::ComFailed:
    case SendToStatus::WriteFailed:
      ShowMessage(Message::SendToCannotWrite, result.path.empty() ? result.folder : result.path);
      return 1;
    case SendToStatus::RemoveFailed:
      ShowMessage(Message::SendToCannotRemove, result.path);
      return 1;
  }
  return 1;
}

}  // namespace

int RunConversion(const wchar_t* commandLine) {
  FilterSource filters;
  CommandFacts facts(&filters);
  trace::Span planning("command line");
  CommandPlan plan = PlanCommandLine(commandLine ? commandLine : L"", facts);
  planning.End();
  filters.ShowCrashes();
  switch (plan.kind) {
    case RunKind::Usage:
      ShowMessage(Message::Usage);
      return 1;
    case RunKind::BadOption:
      ShowMessage(Message::OptionInvalid, plan.badOption);
      return 1;
    case RunKind::SendTo:
      return RunSendTo(true);
    case RunKind::SendToRemove:
      return RunSendTo(false);
    case RunKind::PictureRun:
      return RunPictures(plan, filters) ? 0 : 1;
    case RunKind::JobRun:
      break;
  }

  // The job path as it has always been found, with its bound.
  std::wstring jobPath;
  switch (FindJobPath(commandLine, &jobPath)) {
    case JobPathResult::Found:
      break;
    case JobPathResult::Missing:
      ShowMessage(Message::Usage);
      return 1;
    case JobPathResult::TooLong:
      ShowMessage(Message::PathTooLong, jobPath);
      return 1;
  }

  JobFile job;
  return RunJob(job, jobPath, plan, filters.Crashed(), filters.Unusable()) ? 0 : 1;
}

