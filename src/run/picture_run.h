// A run of the pictures and folders the command line names, without a job file.
#pragma once

#include "run/command_plan.h"
#include "run/run_setup.h"

// The paths of the command line converted themselves, as one section-like unit without a
// number that goes on past bad files, its report "pelmora-errors.txt" in the output
// folder. False: exit code 1.
bool RunPictures(const CommandPlan& plan, FilterSource& filters);
