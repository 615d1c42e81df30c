#include "plugin/plugin_usability.h"

#include <windows.h>

#include <set>

#include "common/holders.h"
#include "common/path_text.h"
#include "common/text_codec.h"
#include "plugin/pe_imports.h"

namespace {

// No plug-in or DLL of one is this large; a larger file is not read.
const DWORD kMostFileBytes = 512u << 20;
// How many files the walk reads at most (the plug-in, then the DLLs beside it).
const size_t kMostFilesRead = 64;
// The longest filter text read from a resource, as the host reads GetPluginInfo's.
const DWORD kMostFilterBytes = 2048;
// The resource plugins/common/plugin_filters.rc gives our plug-ins.
const wchar_t kFiltersResource[] = L"PELMORA_FILTERS";
const WORD kRcData = 10;  // RT_RCDATA

enum class FileRead { Read, Missing, Unreadable };

FileRead ReadFacts(const std::wstring& path, PeFacts* facts, PeRead* read) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::Missing : FileRead::Unreadable;
  }
  DWORD high = 0;
  DWORD size = GetFileSize(file.Get(), &high);
  if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 || size > kMostFileBytes) {
    return FileRead::Unreadable;
  }
  if (size == 0) {
    *read = ReadPeFacts(nullptr, 0, facts);
    return FileRead::Read;
  }
  UniqueHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.Valid()) return FileRead::Unreadable;
  UniqueView view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.Valid()) return FileRead::Unreadable;
  *read = ReadPeFacts(static_cast<const unsigned char*>(view.Get()), size, facts);
  return FileRead::Read;
}

bool Exists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring WithBackslash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// The system folder the loader takes a plug-in's system DLLs from.
std::wstring SystemFolderFor(PluginKind kind) {
  wchar_t folder[MAX_PATH] = {};
  UINT length = 0;
#ifdef _WIN64
  if (kind == PluginKind::Bits32) {
    length = GetSystemWow64DirectoryW(folder, MAX_PATH);
  } else {
    length = GetSystemDirectoryW(folder, MAX_PATH);
  }
#else
  (void)kind;
  length = GetSystemDirectoryW(folder, MAX_PATH);  // SysWOW64 under a 64-bit Windows
#endif
  return length > 0 && length < MAX_PATH ? WithBackslash(folder) : std::wstring();
}

// API set names stand for DLLs the loader resolves itself.
bool IsApiSetName(const std::wstring& lowered) {
  return lowered.compare(0, 7, L"api-ms-") == 0 || lowered.compare(0, 7, L"ext-ms-") == 0;
}

std::wstring Lowered(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

class ImportWalk {
 public:
  ImportWalk(PluginKind kind, const std::wstring& pluginFolder, const std::wstring& hostFolder)
      : ownFolders_{pluginFolder, hostFolder}, systemFolder_(SystemFolderFor(kind)) {}

  // The first DLL that `facts` imports, or one of those found beside the plug-in imports,
  // that is nowhere to be found; empty when every one is.
  std::wstring FirstMissing(const PeFacts& facts) {
    for (const std::string& imported : facts.imports) {
      std::wstring name = WideFromAnsi(imported);
      std::wstring lowered = Lowered(name);
      if (name.empty() || IsApiSetName(lowered) || !seen_.insert(lowered).second) continue;
      std::wstring beside = FoundBeside(name);
      if (beside.empty()) {
        if (!systemFolder_.empty() && Exists(systemFolder_ + name)) continue;
        return name;
      }
      if (filesRead_ >= kMostFilesRead) continue;
      ++filesRead_;
      PeFacts inner;
      PeRead read = PeRead::NotPe;
      if (ReadFacts(beside, &inner, &read) != FileRead::Read) continue;
      std::wstring missing = FirstMissing(inner);
      if (!missing.empty()) return missing;
    }
    return std::wstring();
  }

 private:
  std::wstring FoundBeside(const std::wstring& name) const {
    for (const std::wstring& folder : ownFolders_) {
      if (!folder.empty() && Exists(folder + name)) return folder + name;
    }
    return std::wstring();
  }

  std::wstring ownFolders_[2];
  std::wstring systemFolder_;
  std::set<std::wstring> seen_;
  size_t filesRead_ = 0;
};

}  // namespace

PluginCheck CheckPluginFile(const std::wstring& pluginPath, PluginKind kind, const std::wstring& hostFolder) {
  PluginCheck check;
  PeFacts facts;
  PeRead read = PeRead::NotPe;
  // A file that cannot be read now is left to the host, which says nothing new about it.
  if (ReadFacts(pluginPath, &facts, &read) != FileRead::Read) return check;
  if (read == PeRead::NotPe || read == PeRead::HeadersCut || !facts.dll) {
    check.fault = PluginFault::NotADll;
    return check;
  }
  WORD wanted = kind == PluginKind::Bits64 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
  if (facts.machine != wanted) {
    check.fault = PluginFault::OtherWidth;
    return check;
  }
  // A damaged import table is the loader's to refuse; what could be read is still looked for.
  ImportWalk walk(kind, WithBackslash(FolderPart(pluginPath)), WithBackslash(hostFolder));
  check.missingFile = walk.FirstMissing(facts);
  if (!check.missingFile.empty()) {
    check.fault = PluginFault::MissingFile;
  } else if (read != PeRead::Ok) {
    check.fault = PluginFault::NotADll;
  }
  return check;
}

std::wstring FiltersCarriedBy(const std::wstring& pluginPath) {
  UniqueModule module(
      LoadLibraryExW(pluginPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module.Valid()) return std::wstring();
  HRSRC found = FindResourceW(module.Get(), kFiltersResource, MAKEINTRESOURCEW(kRcData));
  if (!found) return std::wstring();
  DWORD bytes = SizeofResource(module.Get(), found);
  HGLOBAL loaded = LoadResource(module.Get(), found);
  const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!text || bytes == 0) return std::wstring();
  if (bytes > kMostFilterBytes) bytes = kMostFilterBytes;
  size_t length = 0;
  while (length < bytes && text[length] != '\0') ++length;
  return WideFromAnsi(std::string(text, length));
}
