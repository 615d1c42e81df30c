// Lines of a message box fitted to a width: a line too wide is shortened in its middle
// with "…", so that its start (what failed) and its end (the file name and the message's
// words) stay. A message box grows with its widest line, past the screen when a long path
// has no blank to wrap at.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// How wide a line is drawn, in pixels.
using TextWidth = std::function<int(const std::wstring&)>;

// `line` when it is at most `maxWidth` wide; otherwise as much of its start and its end
// as fits with "…" between them (at worst "…" alone). A surrogate pair is never split.
std::wstring ShortenInMiddle(const std::wstring& line, int maxWidth, const TextWidth& widthOf);

// Every line of `text` (lines end at "\n") through ShortenInMiddle.
std::wstring FitLinesToWidth(const std::wstring& text, int maxWidth, const TextWidth& widthOf);

// The widest line a message box may hold and still fit the work area of the monitor it
// opens on (that of `owner`; the primary one without an owner), in pixels.
int MessageBoxLineLimit(HWND owner);

// The width of a text in the message boxes' font (the system's message font). Without a
// font or a screen to measure with, every UTF-16 unit counts as a wide character of a
// large font, which overstates the width.
class MessageBoxTextWidth {
 public:
  MessageBoxTextWidth();
  ~MessageBoxTextWidth();
  MessageBoxTextWidth(const MessageBoxTextWidth&) = delete;
  MessageBoxTextWidth& operator=(const MessageBoxTextWidth&) = delete;

  int operator()(const std::wstring& text) const;

 private:
  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
};
