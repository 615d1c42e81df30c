#include "run/base_folder.h"

#include "common/holders.h"
#include "common/path_text.h"
#include "ui/folder_chooser.h"
#include "ui/messages.h"

namespace {

struct RootKey {
  const wchar_t* name;
  HKEY key;
};

const RootKey kRootKeys[] = {
    {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKEY_USERS", HKEY_USERS},
    {L"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {L"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

// The longest value read: 260 UTF-16 units, the NUL included, as a path holds them.
const DWORD kValueLimit = MAX_PATH;

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualIgnoringAsciiCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

bool SplitRegistryName(const std::wstring& name, RegistryName* parts) {
  if (name.size() >= MAX_PATH) return false;
  size_t first = name.find(L'\\');
  if (first == std::wstring::npos) return false;
  parts->root = name.substr(0, first);
  std::wstring rest = name.substr(first + 1);
  size_t last = rest.rfind(L'\\');
  if (last != std::wstring::npos) {
    parts->subkey = rest.substr(0, last);
    parts->valueName = rest.substr(last + 1);
  } else {
    parts->subkey.clear();  // the root key itself
    parts->valueName = rest;
  }
  return true;
}

bool FindRootKey(const std::wstring& rootName, HKEY* key) {
  for (const RootKey& root : kRootKeys) {
    if (EqualIgnoringAsciiCase(rootName, root.name)) {
      *key = root.key;
      return true;
    }
  }
  return false;
}

RegistryFolderResult ReadRegistryFolder(const std::wstring& registryName, std::wstring* folder) {
  RegistryName parts;
  HKEY rootKey;
  if (!SplitRegistryName(registryName, &parts) || !FindRootKey(parts.root, &rootKey)) {
    return RegistryFolderResult::CannotOpen;
  }

  HKEY opened = nullptr;
  if (RegOpenKeyExW(rootKey, parts.subkey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return RegistryFolderResult::CannotOpen;
  }
  UniqueRegistryKey key(opened);

  // One unit more than is read, for the NUL that registry data need not carry.
  wchar_t value[kValueLimit + 1];
  DWORD type = 0;
  DWORD size = kValueLimit * sizeof(wchar_t);
  if (RegQueryValueExW(key.Get(), parts.valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value),
                       &size) != ERROR_SUCCESS) {
    return RegistryFolderResult::CannotRead;
  }
  if (type != REG_SZ) return RegistryFolderResult::WrongType;
  size_t units = size / sizeof(wchar_t);
  value[units <= kValueLimit ? units : kValueLimit] = L'\0';
  // 260 units without a NUL among them: longer than 260 with it.
  std::wstring text = value;
  if (text.size() >= MAX_PATH) return RegistryFolderResult::CannotRead;
  *folder = text;
  return RegistryFolderResult::Read;
}

int ResolveBaseFolder(JobFile& job, std::wstring* baseFolder, Message* failure) {
  std::wstring selection = job.GetBaseDirBy();

  if (selection == L"Registry") {
    switch (ReadRegistryFolder(job.GetBaseDirReg(), baseFolder)) {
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
  } else if (selection == L"Dialog") {
    // A cancelled dialog keeps the folder the section before used.
    ChooseFolder(kBaseFolderTitle, baseFolder);
  }

  if (!AppendBackslashIfMissing(baseFolder)) {
    *failure = Message::PathTooLong;  // its argument: the base folder text
    return 0;
  }
  return 1;
}
