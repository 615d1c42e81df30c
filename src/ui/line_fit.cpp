#include "ui/line_fit.h"

#include <cstring>

namespace {

const wchar_t kEllipsis[] = L"…";

// Room a message box takes beside its text at 96 DPI: its frame and the margins on both
// sides, with some to spare.
const int kBoxChrome = 96;

// The width counted for a UTF-16 unit when the font cannot be measured: a full-width
// character of a 12-point font at 96 DPI.
const int kFallbackUnitWidth = 16;

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The line with `kept` of its units kept, half from its start and the rest from its end,
// "…" between; a surrogate pair at either cut goes whole.
std::wstring Shortened(const std::wstring& line, size_t kept) {
  size_t headLength = (kept + 1) / 2;
  size_t tailStart = line.size() - kept / 2;
  if (headLength > 0 && IsHighSurrogate(line[headLength - 1])) --headLength;
  if (tailStart < line.size() && IsLowSurrogate(line[tailStart])) ++tailStart;
  return line.substr(0, headLength) + kEllipsis + line.substr(tailStart);
}

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

std::wstring ShortenInMiddle(const std::wstring& line, int maxWidth, const TextWidth& widthOf) {
  if (widthOf(line) <= maxWidth) return line;
  // The most units kept that still fit; fewer units never make the line wider.
  size_t fits = 0;
  size_t tooMany = line.size();
  while (tooMany - fits > 1) {
    size_t kept = fits + (tooMany - fits) / 2;
    if (widthOf(Shortened(line, kept)) <= maxWidth) {
      fits = kept;
    } else {
      tooMany = kept;
    }
  }
  return Shortened(line, fits);
}

std::wstring FitLinesToWidth(const std::wstring& text, int maxWidth, const TextWidth& widthOf) {
  std::wstring fitted;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(L'\n', start);
    fitted += ShortenInMiddle(text.substr(start, end == std::wstring::npos ? end : end - start),
                              maxWidth, widthOf);
    if (end == std::wstring::npos) return fitted;
    fitted += L'\n';
    start = end + 1;
  }
}

int MessageBoxLineLimit(HWND owner) {
  MONITORINFO monitor;
  std::memset(&monitor, 0, sizeof monitor);
  monitor.cbSize = sizeof monitor;
  int areaWidth = GetSystemMetrics(SM_CXSCREEN);
  if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    areaWidth = monitor.rcWork.right - monitor.rcWork.left;
  }
  int limit = areaWidth - MulDiv(kBoxChrome, ScreenDpi(), 96);
  return limit > 0 ? limit : 1;
}

MessageBoxTextWidth::MessageBoxTextWidth() {
  NONCLIENTMETRICSW metrics;
  std::memset(&metrics, 0, sizeof metrics);
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return;
  font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  dc_ = font_ ? GetDC(nullptr) : nullptr;
  if (dc_) oldFont_ = SelectObject(dc_, font_);
}

MessageBoxTextWidth::~MessageBoxTextWidth() {
  if (dc_) {
    SelectObject(dc_, oldFont_);
    ReleaseDC(nullptr, dc_);
  }
  if (font_) DeleteObject(font_);
}

int MessageBoxTextWidth::operator()(const std::wstring& text) const {
  SIZE size = {0, 0};
  if (dc_ && GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size)) {
    return size.cx;
  }
  return static_cast<int>(text.size()) * MulDiv(kFallbackUnitWidth, ScreenDpi(), 96);
}
