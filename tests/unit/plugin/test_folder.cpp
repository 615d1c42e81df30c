#include "test_folder.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/text_codec.h"

#ifdef _WIN64
const std::string kPluginExtension = ".sph";
const std::wstring kWidePluginExtension = L".sph";
#else
const std::string kPluginExtension = ".spi";
const std::wstring kWidePluginExtension = L".spi";
#endif

std::string TestPluginDir() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string text(path, length);
  for (int up = 0; up < 3; ++up) text.erase(text.find_last_of('\\'));
  return text + "\\test-plugins\\";
}

void AddPlugin(const std::string& plugin, const std::string& asName, const std::string& folder) {
  std::string extension = plugin.find('.') == std::string::npos ? kPluginExtension : std::string();
  std::string from = TestPluginDir() + plugin + extension;
  std::string to = folder + asName;
  ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from << " -> " << to;
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

bool FileIsFree(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::string TestImage(int width, int height, int seed, size_t totalBytes) {
  std::string bytes = "TESTIMG";
  bytes += static_cast<char>(width);
  bytes += static_cast<char>(height);
  for (int i = 0; i < width * height * 3; ++i) bytes += static_cast<char>((seed + i * 37) & 0xFF);
  if (bytes.size() < totalBytes) bytes += PatternBytes(totalBytes - bytes.size());
  return bytes;
}

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 251) % 255);
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::vector<std::string> LogLines(const std::string& log, const std::string& event) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    size_t blank = line.find(' ');
    if (blank != std::string::npos && line.compare(blank + 1, event.size() + 1, event + " ") == 0) {
      lines.push_back(line);
    } else if (blank != std::string::npos && line.substr(blank + 1) == event) {
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

std::string LogValue(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "(none)";
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  SetEnvironmentVariableA(name, value);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableA(name_.c_str(), nullptr); }

void AddPlugin(const std::string& plugin, const std::wstring& asName, const std::wstring& folder) {
  std::string extension = plugin.find('.') == std::string::npos ? kPluginExtension : std::string();
  std::wstring from = WideFromAnsi(TestPluginDir() + plugin + extension);
  std::wstring to = folder + asName;
  ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << Utf8FromWide(to);
}
