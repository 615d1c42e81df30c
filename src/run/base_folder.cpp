#include "run/base_folder.h"

#include <cstring>
#include <string>

#include "common/holders.h"
#include "common/path_text.h"
#include "common/text_codec.h"
#include "ui/folder_chooser.h"
#include "ui/messages.h"

namespace {

struct RootKey {
  const char* name;
  HKEY key;
};

const RootKey kRootKeys[] = {
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

// The longest value read: 260 bytes, its NUL included, as the base folder holds them.
const DWORD kValueLimit = MAX_PATH;

}  // namespace

bool SplitRegistryName(const char* name, RegistryName* parts) {
  if (!CopyText(parts->text, sizeof parts->text, name)) return false;
  char* firstBackslash = const_cast<char*>(FindFirstBackslash(parts->text));
  if (!firstBackslash) return false;
  *firstBackslash = '\0';
  parts->root = parts->text;

  char* rest = firstBackslash + 1;
  char* lastBackslash = const_cast<char*>(FindLastBackslash(rest));
  if (lastBackslash) {
    *lastBackslash = '\0';
    parts->subkey = rest;
    parts->valueName = lastBackslash + 1;
  } else {
    parts->subkey = rest + std::strlen(rest);  // the empty text: the root key itself
    parts->valueName = rest;
  }
  return true;
}

bool FindRootKey(const char* rootName, HKEY* key) {
  for (const RootKey& root : kRootKeys) {
    if (_stricmp(rootName, root.name) == 0) {
      *key = root.key;
      return true;
    }
  }
  return false;
}

RegistryFolderResult ReadRegistryFolder(const char* registryName, char* folder) {
  RegistryName parts;
  HKEY rootKey;
  if (!SplitRegistryName(registryName, &parts) || !FindRootKey(parts.root, &rootKey)) {
    return RegistryFolderResult::CannotOpen;
  }

  HKEY opened = nullptr;
  if (RegOpenKeyExA(rootKey, parts.subkey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return RegistryFolderResult::CannotOpen;
  }
  UniqueRegistryKey key(opened);

  // One byte more than is read, for the NUL that registry data need not carry.
  char value[kValueLimit + 1];
  DWORD type = 0;
  DWORD size = kValueLimit;
  if (RegQueryValueExA(key.Get(), parts.valueName, nullptr, &type, reinterpret_cast<BYTE*>(value),
                       &size) != ERROR_SUCCESS) {
    return RegistryFolderResult::CannotRead;
  }
  if (type != REG_SZ) return RegistryFolderResult::WrongType;
  value[size <= kValueLimit ? size : kValueLimit] = '\0';
  // 260 bytes without a NUL among them: longer than 260 with it.
  if (!CopyText(folder, MAX_PATH, value)) return RegistryFolderResult::CannotRead;
  return RegistryFolderResult::Read;
}

int ResolveBaseFolder(JobFile& job, char* baseFolder, Message* failure) {
  char selection[1024];
  job.GetBaseDirBy(selection);

  if (std::strcmp(selection, "Registry") == 0) {
    job.GetBaseDirReg(selection);
    switch (ReadRegistryFolder(selection, baseFolder)) {
      case RegistryFolderResult::Read:
        break;
      case RegistryFolderResult::CannotOpen:
        *failure = Message::RegistryCannotOpen;
        return 0;
      case RegistryFolderResult::CannotRead:
        *failure = Message::RegistryCannotRead;
        return 0;
      case RegistryFolderResult::WrongType:
        *failure = Message::RegistryWrongType;
        return 0;
    }
  } else if (std::strcmp(selection, "Dialog") == 0) {
    // A cancelled dialog keeps the folder the section before used.
    std::wstring chosen;
    if (ChooseFolder(kBaseFolderTitle, &chosen)) CopyText(baseFolder, MAX_PATH, AnsiFromWide(chosen).c_str());
  }

  if (!AppendBackslashIfMissing(baseFolder, MAX_PATH)) {
    *failure = Message::PathTooLong;  // its argument: the base folder text
    return 0;
  }
  return 1;
}
