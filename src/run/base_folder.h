// The base folder of a job section: the folder its file entries are relative to.
#pragma once

#include <windows.h>

#include "job/job_file.h"
#include "ui/messages.h"

// A "BaseDirReg" text cut into its three parts: the root name before the first
// backslash; of the rest, the value name after its last backslash and the subkey path
// before it. A trailing backslash leaves the value name empty (the key's default value);
// a rest without a backslash is a value of the root key itself.
struct RegistryName {
  char text[MAX_PATH];  // the work copy the three parts point into
  const char* root;
  const char* subkey;
  const char* valueName;
};

// False when `name` has no backslash or does not fit the work copy; `parts` is then
// unusable.
bool SplitRegistryName(const char* name, RegistryName* parts);

// The predefined key whose name equals `rootName` without regard to ASCII letter case
// ("HKEY_CURRENT_USER"...; no short forms). False when none does.
bool FindRootKey(const char* rootName, HKEY* key);

enum class RegistryFolderResult {
  Read,        // `folder` holds the value
  CannotOpen,  // the name cannot be cut, names no root, or the key cannot be opened
  CannotRead,  // the value is missing, or longer than 260 bytes with its NUL
  WrongType,   // the value is not REG_SZ (REG_EXPAND_SZ included)
};

// Reads the REG_SZ value that `registryName` names (opened with KEY_READ) into `folder`
// (260 bytes) with a terminating NUL. `folder` is untouched unless the result is Read.
RegistryFolderResult ReadRegistryFolder(const char* registryName, char* folder);

// Sets or keeps `baseFolder` (260 bytes) for the section `job` has selected: from the
// registry value of "BaseDirReg" when "BaseDirBy" is "Registry", from the folder dialog
// when it is "Dialog" (a cancelled dialog keeps the folder), otherwise unchanged; then
// ends it in a backslash. 1: the run goes on. 0: `failure` names the message that says
// why (PathTooLong takes the base folder text as its argument; the registry messages
// take none); nothing has been shown.
int ResolveBaseFolder(JobFile& job, char* baseFolder, Message* failure);
