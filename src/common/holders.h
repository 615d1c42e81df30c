// Small non-copyable owners for Win32 resources, one per kind, chosen by a traits struct.
// Where closing can fail (a written file), call Close() and check its result; the
// destructor only covers early exits.
#pragma once

#include <windows.h>

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type value) : value_(value) {}
  ~UniqueResource() { Close(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Type Get() const { return value_; }
  bool Valid() const { return value_ != Traits::Invalid(); }

  // Gives up ownership without closing.
  Type Release() {
    Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }

  // Closes what is held (if anything) and takes the new value.
  void Reset(Type value) {
    Close();
    value_ = value;
  }

  // Closes now; true when nothing was held or closing succeeded.
  bool Close() {
    if (!Valid()) return true;
    bool closed = Traits::Close(value_);
    value_ = Traits::Invalid();
    return closed;
  }

 private:
  Type value_ = Traits::Invalid();
};

struct FileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Close(Type h) { return CloseHandle(h) != 0; }
};

// Handles whose "none" is null: processes, events, file mappings.
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static bool Close(Type h) { return CloseHandle(h) != 0; }
};

struct MappedViewTraits {
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static bool Close(Type view) { return UnmapViewOfFile(view) != 0; }
};

struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Close(Type h) { return FindClose(h) != 0; }
};

struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static bool Close(Type h) { return FreeLibrary(h) != 0; }
};

struct RegistryKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static bool Close(Type h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};

struct LocalBlockTraits {
  using Type = HLOCAL;
  static Type Invalid() { return nullptr; }
  static bool Close(Type h) { return LocalFree(h) == nullptr; }
};

struct ProcessHeapBlockTraits {
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static bool Close(Type p) { return HeapFree(GetProcessHeap(), 0, p) != 0; }
};

using UniqueFile = UniqueResource<FileHandleTraits>;
using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueView = UniqueResource<MappedViewTraits>;
using UniqueFind = UniqueResource<FindHandleTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;
using UniqueLocalBlock = UniqueResource<LocalBlockTraits>;
using UniqueHeapBlock = UniqueResource<ProcessHeapBlockTraits>;

// Keeps a local-memory block locked for a scope.
class LocalBlockLock {
 public:
  explicit LocalBlockLock(HLOCAL block) : block_(block), data_(block ? LocalLock(block) : nullptr) {}
  ~LocalBlockLock() {
    if (data_) LocalUnlock(block_);
  }
  LocalBlockLock(const LocalBlockLock&) = delete;
  LocalBlockLock& operator=(const LocalBlockLock&) = delete;

  void* Data() const { return data_; }

 private:
  HLOCAL block_;
  void* data_;
};
