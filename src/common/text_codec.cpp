#include "common/text_codec.h"

#include <windows.h>

#include <climits>

namespace {

std::wstring WideFrom(UINT codePage, const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return std::wstring();
  int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

std::string BytesFrom(UINT codePage, const std::wstring& text, DWORD flags, BOOL* usedDefault) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, usedDefault);
  if (length <= 0) return std::string();
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), size, &bytes[0], length, nullptr, usedDefault);
  return bytes;
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) { return WideFrom(CP_UTF8, text); }

std::string Utf8FromWide(const std::wstring& text) { return BytesFrom(CP_UTF8, text, 0, nullptr); }

std::wstring WideFromAnsi(const std::string& text) { return WideFrom(CP_ACP, text); }

std::wstring WideFromFileText(const std::string& text, TextEncoding encoding) {
  return encoding == TextEncoding::Ansi ? WideFromAnsi(text) : WideFromUtf8(text);
}

std::string AnsiFromWide(const std::wstring& text, bool* exact) {
  BOOL usedDefault = FALSE;
  // No best fit: a character without its own form in the code page becomes "?" instead of
  // a look-alike, so that the round trip below sees every change.
  std::string bytes = BytesFrom(CP_ACP, text, WC_NO_BEST_FIT_CHARS, &usedDefault);
  if (exact) *exact = !usedDefault && WideFromAnsi(bytes) == text;
  return bytes;
}

bool FitsAnsiCodePage(const std::wstring& text) {
  bool exact = false;
  AnsiFromWide(text, &exact);
  return exact;
}

