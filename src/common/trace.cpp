#include "common/trace.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/holders.h"
#include "common/text_codec.h"

namespace trace {
namespace {

// An event or a thread that works on no entry.
const uint32_t kNoEntry = 0xFFFFFFFFu;

struct Event {
  const char* name;
  int64_t start;
  int64_t end;
  uint32_t entry;
  int32_t piece;
};

// Events in blocks of a fixed size, so that an append never moves what is recorded.
const size_t kChunkEvents = 4096;

struct Chunk {
  Chunk* next;
  size_t count;
  Event events[kChunkEvents];
};

struct EntryRecord {
  EntryRecord* next;
  uint32_t ticket;
  int section;
  int entry;
  wchar_t file[1];  // as long as the name, with its terminator
};

struct ThreadBuffer {
  ThreadBuffer* next;  // in the list of every thread's buffer
  DWORD tid;
  const char* name;
  int nameIndex;
  uint32_t entry;  // the entry the thread works on
  Chunk* first;
  Chunk* last;
  EntryRecord* entries;
  size_t dropped;  // events that found no memory
};

volatile LONG g_on = 0;
DWORD g_slot = TLS_OUT_OF_INDEXES;
SRWLOCK g_lock = SRWLOCK_INIT;
ThreadBuffer* g_threads = nullptr;  // under g_lock
std::wstring g_path;
int64_t g_origin = 0;
int64_t g_frequency = 1;

int64_t Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void* Allocate(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void Free(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// The calling thread's buffer, registered on first use; null when off or out of memory.
ThreadBuffer* Current() {
  if (!g_on) return nullptr;
  ThreadBuffer* buffer = static_cast<ThreadBuffer*>(TlsGetValue(g_slot));
  if (buffer) return buffer;
  buffer = static_cast<ThreadBuffer*>(Allocate(sizeof(ThreadBuffer)));
  if (!buffer) return nullptr;
  ZeroMemory(buffer, sizeof(*buffer));
  buffer->tid = GetCurrentThreadId();
  buffer->entry = kNoEntry;
  TlsSetValue(g_slot, buffer);
  AcquireSRWLockExclusive(&g_lock);
  buffer->next = g_threads;
  g_threads = buffer;
  ReleaseSRWLockExclusive(&g_lock);
  return buffer;
}

void Append(const char* name, int64_t start, int64_t end, int piece) {
  ThreadBuffer* buffer = Current();
  if (!buffer) return;
  Chunk* chunk = buffer->last;
  if (!chunk || chunk->count == kChunkEvents) {
    chunk = static_cast<Chunk*>(Allocate(sizeof(Chunk)));
    if (!chunk) {
      buffer->dropped++;
      return;
    }
    chunk->next = nullptr;
    chunk->count = 0;
    if (buffer->last) {
      buffer->last->next = chunk;
    } else {
      buffer->first = chunk;
    }
    buffer->last = chunk;
  }
  chunk->events[chunk->count++] = Event{name, start, end, buffer->entry, piece};
}

void FreeBuffers(ThreadBuffer* threads) {
  while (threads) {
    ThreadBuffer* next = threads->next;
    for (Chunk* c = threads->first; c;) {
      Chunk* after = c->next;
      Free(c);
      c = after;
    }
    for (EntryRecord* e = threads->entries; e;) {
      EntryRecord* after = e->next;
      Free(e);
      e = after;
    }
    Free(threads);
    threads = next;
  }
}

// The file, written through a buffer of its own; the first failed write sticks.
class JsonFile {
 public:
  explicit JsonFile(HANDLE file) : file_(file) {}

  void Put(const char* text, size_t length) {
    while (length > 0 && ok_) {
      if (used_ == sizeof(buffer_)) Flush();
      size_t part = sizeof(buffer_) - used_;
      if (part > length) part = length;
      std::memcpy(buffer_ + used_, text, part);
      used_ += part;
      text += part;
      length -= part;
    }
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }

  // A JSON string: quotes, backslashes and control characters escaped.
  void PutString(const std::string& text) {
    Put("\"", 1);
    for (unsigned char c : text) {
      char escaped[8];
      if (c == '"' || c == '\\') {
        escaped[0] = '\\';
        escaped[1] = static_cast<char>(c);
        Put(escaped, 2);
      } else if (c < 0x20) {
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
        Put(escaped);
      } else {
        Put(reinterpret_cast<const char*>(&c), 1);
      }
    }
    Put("\"", 1);
  }

  void Flush() {
    DWORD written = 0;
    if (ok_ && used_ > 0) {
      ok_ = WriteFile(file_, buffer_, static_cast<DWORD>(used_), &written, nullptr) && written == used_;
    }
    used_ = 0;
  }

  bool Ok() const { return ok_; }

 private:
  HANDLE file_;
  char buffer_[65536];
  size_t used_ = 0;
  bool ok_ = true;
};

double Microseconds(int64_t ticks) {
  return static_cast<double>(ticks - g_origin) * 1e6 / static_cast<double>(g_frequency);
}

// Every thread's entry records, sorted by ticket, for the events to find theirs.
class EntryIndex {
 public:
  explicit EntryIndex(ThreadBuffer* threads) {
    size_t count = 0;
    for (ThreadBuffer* t = threads; t; t = t->next) {
      for (const EntryRecord* e = t->entries; e; e = e->next) count++;
    }
    records_ = static_cast<const EntryRecord**>(Allocate((count ? count : 1) * sizeof(EntryRecord*)));
    if (!records_) return;
    for (ThreadBuffer* t = threads; t; t = t->next) {
      for (const EntryRecord* e = t->entries; e; e = e->next) records_[count_++] = e;
    }
    std::sort(records_, records_ + count_,
              [](const EntryRecord* a, const EntryRecord* b) { return a->ticket < b->ticket; });
  }
  ~EntryIndex() {
    if (records_) Free(records_);
  }
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;

  const EntryRecord* Find(uint32_t ticket) const {
    const EntryRecord** end = records_ + count_;
    const EntryRecord** found = std::lower_bound(
        records_, end, ticket, [](const EntryRecord* e, uint32_t t) { return e->ticket < t; });
    return found != end && (*found)->ticket == ticket ? *found : nullptr;
  }

 private:
  const EntryRecord** records_ = nullptr;
  size_t count_ = 0;
};

void WriteEvents(JsonFile* out, ThreadBuffer* threads) {
  DWORD pid = GetCurrentProcessId();
  char line[256];
  bool first = true;
  size_t dropped = 0;
  out->Put("{\"traceEvents\":[\n");
  for (ThreadBuffer* t = threads; t; t = t->next) {
    dropped += t->dropped;
    if (!t->name) continue;
    char name[64];
    if (t->nameIndex >= 0) {
      std::snprintf(name, sizeof(name), "%s %d", t->name, t->nameIndex);
    } else {
      std::snprintf(name, sizeof(name), "%s", t->name);
    }
    std::snprintf(line, sizeof(line), "%s{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%lu,\"tid\":%lu,\"args\":{\"name\":",
                  first ? "" : ",\n", static_cast<unsigned long>(pid), static_cast<unsigned long>(t->tid));
    out->Put(line);
    out->PutString(name);
    out->Put("}}");
    first = false;
  }
  EntryIndex entries(threads);
  for (ThreadBuffer* t = threads; t; t = t->next) {
    for (const Chunk* c = t->first; c; c = c->next) {
      for (size_t i = 0; i < c->count; ++i) {
        const Event& e = c->events[i];
        double ts = Microseconds(e.start);
        double dur = Microseconds(e.end) - ts;
        std::snprintf(line, sizeof(line), "%s{\"name\":", first ? "" : ",\n");
        out->Put(line);
        out->PutString(e.name);
        std::snprintf(line, sizeof(line), ",\"ph\":\"X\",\"ts\":%.3f,\"dur\":%.3f,\"pid\":%lu,\"tid\":%lu,\"args\":{",
                      ts, dur < 0 ? 0.0 : dur, static_cast<unsigned long>(pid), static_cast<unsigned long>(t->tid));
        out->Put(line);
        const char* comma = "";
        if (e.entry != kNoEntry) {
          const EntryRecord* record = entries.Find(e.entry);
          if (record) {
            out->Put("\"file\":");
            out->PutString(Utf8FromWide(record->file));
            std::snprintf(line, sizeof(line), ",\"section\":%d,\"entry\":%d", record->section, record->entry);
            out->Put(line);
          } else {
            std::snprintf(line, sizeof(line), "\"ticket\":%lu", static_cast<unsigned long>(e.entry));
            out->Put(line);
          }
          comma = ",";
        }
        if (e.piece >= 0) {
          std::snprintf(line, sizeof(line), "%s\"piece\":%d", comma, static_cast<int>(e.piece));
          out->Put(line);
        }
        out->Put("}}");
        first = false;
      }
    }
  }
  std::snprintf(line, sizeof(line), "\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"droppedEvents\":%lu}}\n",
                static_cast<unsigned long>(dropped));
  out->Put(line);
  out->Flush();
}

}  // namespace

bool StartFromEnvironment() {
  wchar_t small[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"PELMORA_TRACE", small, MAX_PATH);
  if (length == 0) return false;
  std::wstring path;
  if (length < MAX_PATH) {
    path.assign(small, length);
  } else {
    // Longer than the small buffer: `length` is the size it needs, terminator included.
    path.resize(length);
    DWORD got = GetEnvironmentVariableW(L"PELMORA_TRACE", &path[0], length);
    if (got == 0 || got >= length) return false;
    path.resize(got);
  }
  return Start(path);
}

bool Start(const std::wstring& path) {
  if (g_on || path.empty()) return false;
  g_slot = TlsAlloc();
  if (g_slot == TLS_OUT_OF_INDEXES) return false;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_frequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  g_path = path;
  g_origin = Now();
  InterlockedExchange(&g_on, 1);
  return true;
}

bool Finish() {
  if (!g_on) return true;
  InterlockedExchange(&g_on, 0);
  AcquireSRWLockExclusive(&g_lock);
  ThreadBuffer* threads = g_threads;
  g_threads = nullptr;
  ReleaseSRWLockExclusive(&g_lock);
  TlsFree(g_slot);
  g_slot = TLS_OUT_OF_INDEXES;

  bool ok = false;
  UniqueFile file(CreateFileW(g_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (file.Valid()) {
    JsonFile* out = static_cast<JsonFile*>(Allocate(sizeof(JsonFile)));
    if (out) {
      new (out) JsonFile(file.Get());
      WriteEvents(out, threads);
      ok = out->Ok();
      out->~JsonFile();
      Free(out);
    }
    ok = file.Close() && ok;
    if (!ok) DeleteFileW(g_path.c_str());
  }
  FreeBuffers(threads);
  return ok;
}

bool On() { return g_on != 0; }

void NameThread(const char* name, int index) {
  ThreadBuffer* buffer = Current();
  if (!buffer) return;
  buffer->name = name;
  buffer->nameIndex = index;
}

void Entry(uint32_t ticket, const std::wstring& file, int section, int entry) {
  ThreadBuffer* buffer = Current();
  if (!buffer || ticket == kNoEntry) return;
  size_t bytes = sizeof(EntryRecord) + file.size() * sizeof(wchar_t);
  EntryRecord* record = static_cast<EntryRecord*>(Allocate(bytes));
  if (!record) return;
  record->ticket = ticket;
  record->section = section;
  record->entry = entry;
  std::memcpy(record->file, file.c_str(), (file.size() + 1) * sizeof(wchar_t));
  record->next = buffer->entries;
  buffer->entries = record;
}

EntryScope::EntryScope(uint32_t ticket) {
  ThreadBuffer* buffer = Current();
  if (!buffer) return;
  previous_ = buffer->entry;
  buffer->entry = ticket;
  set_ = true;
}

EntryScope::~EntryScope() {
  if (!set_) return;
  ThreadBuffer* buffer = Current();
  if (buffer) buffer->entry = previous_;
}

Span::Span(const char* name, int piece) : name_(name), piece_(piece) {
  if (g_on) start_ = Now();
}

void Span::End() {
  if (start_ == 0) return;
  int64_t end = Now();
  Append(name_, start_, end, piece_);
  start_ = 0;
}

}  // namespace trace
