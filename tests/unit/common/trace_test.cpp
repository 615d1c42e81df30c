#include "common/trace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "support/temp_folder.h"

namespace {

// A small JSON reader of the test's own, strict about the grammar, so that a file it
// reads is one that any JSON reader takes.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  const Json& operator[](const std::string& key) const { return fields.at(key); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  // False unless the whole text is one value.
  bool Read(Json* value) {
    if (!Value(value)) return false;
    Space();
    return at_ == s_.size();
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) at_++;
  }
  bool Eat(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) {
      at_++;
      return true;
    }
    return false;
  }
  bool Word(const char* word) {
    size_t n = std::string(word).size();
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  bool Value(Json* v) {
    Space();
    if (at_ >= s_.size()) return false;
    char c = s_[at_];
    if (c == '{') return ObjectValue(v);
    if (c == '[') return ArrayValue(v);
    if (c == '"') {
      v->kind = Json::String;
      return StringValue(&v->text);
    }
    if (Word("true") || Word("false")) {
      v->kind = Json::Bool;
      v->boolean = c == 't';
      return true;
    }
    if (Word("null")) return true;
    return NumberValue(v);
  }
  bool NumberValue(Json* v) {
    size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') at_++;
    size_t digits = at_;
    while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) at_++;
    if (at_ == digits || (s_[digits] == '0' && at_ > digits + 1)) return false;
    if (at_ < s_.size() && s_[at_] == '.') {
      size_t fraction = ++at_;
      while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) at_++;
      if (at_ == fraction) return false;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) return false;  // never written
    v->kind = Json::Number;
    v->number = std::strtod(s_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }
  bool StringValue(std::string* out) {
    if (!Eat('"')) return false;
    while (at_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (at_ >= s_.size()) return false;
      char e = s_[at_++];
      const char* simple = "\"\\/bfnrt";
      const char* meaning = "\"\\/\b\f\n\r\t";
      const char* found = std::strchr(simple, e);
      if (e != 'u' && found) {
        out->push_back(meaning[found - simple]);
      } else if (e == 'u' && at_ + 4 <= s_.size()) {
        unsigned code = static_cast<unsigned>(std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16));
        if (code >= 0x80) return false;  // the recorder escapes control characters only
        out->push_back(static_cast<char>(code));
        at_ += 4;
      } else {
        return false;
      }
    }
    return false;
  }
  bool ArrayValue(Json* v) {
    v->kind = Json::Array;
    Eat('[');
    if (Eat(']')) return true;
    do {
      v->items.emplace_back();
      if (!Value(&v->items.back())) return false;
    } while (Eat(','));
    return Eat(']');
  }
  bool ObjectValue(Json* v) {
    v->kind = Json::Object;
    Eat('{');
    if (Eat('}')) return true;
    do {
      std::string key;
      Space();
      if (!StringValue(&key) || !Eat(':') || v->fields.count(key)) return false;
      if (!Value(&v->fields[key])) return false;
    } while (Eat(','));
    return Eat('}');
  }

  const std::string& s_;
  size_t at_ = 0;
};

std::string ReadWide(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The file's complete events, after checking that it is one JSON object of the format.
std::vector<Json> CompleteEvents(const std::wstring& path, std::vector<Json>* metadata = nullptr) {
  std::vector<Json> events;
  std::string text = ReadWide(path);
  Json root;
  EXPECT_TRUE(JsonReader(text).Read(&root)) << text.substr(0, 400);
  EXPECT_EQ(root.kind, Json::Object);
  if (!root.Has("traceEvents")) {
    ADD_FAILURE() << "no traceEvents";
    return events;
  }
  for (const Json& e : root["traceEvents"].items) {
    EXPECT_EQ(e.kind, Json::Object);
    for (const char* key : {"name", "ph", "pid", "tid", "args"}) EXPECT_TRUE(e.Has(key)) << key;
    if (!e.Has("ph")) continue;
    if (e["ph"].text == "M") {
      if (metadata) metadata->push_back(e);
      continue;
    }
    EXPECT_EQ(e["ph"].text, "X");
    EXPECT_EQ(e["pid"].number, static_cast<double>(GetCurrentProcessId()));
    EXPECT_EQ(e["args"].kind, Json::Object);
    EXPECT_TRUE(e.Has("ts") && e["ts"].kind == Json::Number && e["ts"].number >= 0);
    EXPECT_TRUE(e.Has("dur") && e["dur"].kind == Json::Number && e["dur"].number >= 0);
    events.push_back(e);
  }
  return events;
}

struct ThreadWork {
  int index;
  int entries;
  int spansPerEntry;
};

DWORD WINAPI RecordEntries(void* param) {
  const ThreadWork* work = static_cast<const ThreadWork*>(param);
  trace::NameThread("writer", work->index);
  for (int i = 0; i < work->entries; ++i) {
    uint32_t ticket = static_cast<uint32_t>(work->index * 1000 + i);
    trace::Entry(ticket, L"C:\\写真\\" + std::to_wstring(ticket) + L".bmp", work->index + 1, i + 1);
    trace::EntryScope scope(ticket);
    trace::Span outer("encode");
    for (int piece = 0; piece + 1 < work->spansPerEntry; ++piece) trace::Span inner("deflate", piece);
  }
  return 0;
}

class TraceTest : public ::testing::Test {
 protected:
  void TearDown() override { trace::Finish(); }
  TempFolder folder_;
};

TEST_F(TraceTest, EventsOfSeveralThreadsComeOutAsCompleteEventsNamingTheirEntries) {
  std::wstring path = folder_.WidePath() + L"軌跡.json";
  ASSERT_TRUE(trace::Start(path));
  ASSERT_TRUE(trace::On());
  const int kThreads = 4, kEntries = 25, kSpans = 3;
  std::vector<ThreadWork> work;
  for (int t = 0; t < kThreads; ++t) work.push_back({t, kEntries, kSpans});
  std::vector<HANDLE> threads;
  for (ThreadWork& w : work) threads.push_back(CreateThread(nullptr, 0, RecordEntries, &w, 0, nullptr));
  for (HANDLE h : threads) {
    ASSERT_NE(h, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  { trace::Span alone("closing box"); }
  ASSERT_TRUE(trace::Finish());
  EXPECT_FALSE(trace::On());

  std::vector<Json> metadata;
  std::vector<Json> events = CompleteEvents(path, &metadata);
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kEntries * kSpans + 1));
  std::map<double, int> perThread;
  std::map<double, std::string> threadNames;
  for (const Json& m : metadata) threadNames[m["tid"].number] = m["args"]["name"].text;
  for (const Json& e : events) {
    SCOPED_TRACE(e["name"].text);
    if (e["name"].text == "closing box") {
      EXPECT_TRUE(e["args"].fields.empty());
      continue;
    }
    perThread[e["tid"].number]++;
    const Json& args = e["args"];
    ASSERT_TRUE(args.Has("file") && args.Has("section") && args.Has("entry"));
    int thread = static_cast<int>(args["section"].number) - 1;
    int entry = static_cast<int>(args["entry"].number) - 1;
    std::wstring want = L"C:\\写真\\" + std::to_wstring(thread * 1000 + entry) + L".bmp";
    EXPECT_EQ(args["file"].text, Utf8FromWide(want));
    EXPECT_EQ(threadNames[e["tid"].number], "writer " + std::to_string(thread));
    EXPECT_EQ(args.Has("piece"), e["name"].text == "deflate");
  }
  ASSERT_EQ(perThread.size(), static_cast<size_t>(kThreads));
  for (const auto& t : perThread) EXPECT_EQ(t.second, kEntries * kSpans);
}

TEST_F(TraceTest, AnInnerSpanLiesWithinItsOuterOne) {
  std::wstring path = folder_.WidePath() + L"nested.json";
  ASSERT_TRUE(trace::Start(path));
  {
    trace::Span outer("write");
    trace::Span inner("rename");
  }
  ASSERT_TRUE(trace::Finish());
  std::vector<Json> events = CompleteEvents(path);
  ASSERT_EQ(events.size(), 2u);
  // Written in the order they ended: the inner one first.
  const Json& inner = events[0];
  const Json& outer = events[1];
  ASSERT_EQ(inner["name"].text, "rename");
  ASSERT_EQ(outer["name"].text, "write");
  EXPECT_GE(inner["ts"].number, outer["ts"].number);
  EXPECT_LE(inner["ts"].number + inner["dur"].number, outer["ts"].number + outer["dur"].number + 0.002);
}

TEST_F(TraceTest, AThreadWithMoreEventsThanOneBlockKeepsThemAll) {
  std::wstring path = folder_.WidePath() + L"many.json";
  ASSERT_TRUE(trace::Start(path));
  const int kEvents = 10000;
  for (int i = 0; i < kEvents; ++i) trace::Span("copy", i);
  ASSERT_TRUE(trace::Finish());
  std::vector<Json> events = CompleteEvents(path);
  ASSERT_EQ(events.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; i += 997) EXPECT_EQ(events[i]["args"]["piece"].number, i);
}

TEST_F(TraceTest, OffRecordsNothingAndWritesNothing) {
  EXPECT_FALSE(trace::On());
  trace::NameThread("writer", 1);
  trace::Entry(1, L"a.bmp", 1, 1);
  {
    trace::EntryScope scope(1);
    trace::Span span("decode");
  }
  EXPECT_TRUE(trace::Finish());
  EXPECT_TRUE(folder_.Names().empty());
  // Nothing recorded while off turns up in a later recording.
  std::wstring path = folder_.WidePath() + L"later.json";
  ASSERT_TRUE(trace::Start(path));
  ASSERT_TRUE(trace::Finish());
  EXPECT_TRUE(CompleteEvents(path).empty());
}

TEST_F(TraceTest, AFileThatCannotBeWrittenFailsAndLeavesNothing) {
  std::wstring path = folder_.WidePath() + L"missing\\trace.json";
  ASSERT_TRUE(trace::Start(path));
  { trace::Span span("decode"); }
  EXPECT_FALSE(trace::Finish());
  EXPECT_FALSE(trace::On());
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(folder_.Names().empty());
}

TEST_F(TraceTest, StartsFromTheEnvironmentOnlyWhenItNamesAFile) {
  std::wstring path = folder_.WidePath() + L"タイムライン.json";
  struct Case {
    const char* name;
    const wchar_t* value;  // null: not set
    bool on;
  } cases[] = {
      {"not set", nullptr, false},
      {"empty", L"", false},
      {"a non-ASCII path", path.c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetEnvironmentVariableW(L"PELMORA_TRACE", c.value) || !c.value);
    EXPECT_EQ(trace::StartFromEnvironment(), c.on);
    { trace::Span span("decode"); }
    EXPECT_TRUE(trace::Finish());
    EXPECT_EQ(Exists(path), c.on);
  }
  SetEnvironmentVariableW(L"PELMORA_TRACE", nullptr);
  EXPECT_EQ(CompleteEvents(path).size(), 1u);
}

TEST_F(TraceTest, StartingTwiceKeepsTheFirstFile) {
  std::wstring first = folder_.WidePath() + L"first.json";
  std::wstring second = folder_.WidePath() + L"second.json";
  ASSERT_TRUE(trace::Start(first));
  EXPECT_FALSE(trace::Start(second));
  ASSERT_TRUE(trace::Finish());
  EXPECT_TRUE(Exists(first));
  EXPECT_FALSE(Exists(second));
}

}  // namespace
