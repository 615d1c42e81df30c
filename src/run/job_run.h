// A job file's run: its sections in order, each with its base folder, target and entries.
#pragma once

#include <string>
#include <vector>

#include "job/job_file.h"
#include "run/command_plan.h"
#include "run/unusable_plugin.h"

// Everything after the job path is known. False: the run stops with exit code 1 (its
// message, if any, has been shown).
bool RunJob(JobFile& job, const std::wstring& jobPath, const CommandPlan& plan,
            const std::vector<std::wstring>& crashedPlugins, const std::vector<UnusablePlugin>& unusablePlugins);
