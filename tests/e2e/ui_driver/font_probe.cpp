// font_probe: prints which font a Wine prefix draws with for the fonts the program's texts
// are measured and shown in, one line each, "<what>\t<face>" in UTF-8: "message" (the
// message boxes' font, as the program measures its lines), "gui" (the default GUI font the
// shell's dialogs use), then every font name given on the command line. The test command
// checks them against the font tools/bootstrap installs before any test runs.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  }
  return out;
}

// The full name of the font file the screen draws `font` with (its own name, not the name
// it was asked for: Wine answers GetTextFace with the name a replacement stands in for);
// empty when it cannot be selected.
std::wstring FaceOf(HDC dc, HFONT font) {
  if (!font) return std::wstring();
  HGDIOBJ old = SelectObject(dc, font);
  std::wstring face;
  UINT bytes = GetOutlineTextMetricsW(dc, 0, nullptr);
  if (bytes >= sizeof(OUTLINETEXTMETRICW)) {
    std::string block(bytes, '\0');
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(&block[0]);
    if (GetOutlineTextMetricsW(dc, bytes, metrics)) {
      // The name's place is given as an offset from the block's start.
      UINT offset = static_cast<UINT>(reinterpret_cast<UINT_PTR>(metrics->otmpFullName));
      if (offset >= sizeof(OUTLINETEXTMETRICW) && offset < bytes) {
        const wchar_t* name = reinterpret_cast<const wchar_t*>(block.data() + offset);
        face.assign(name, wcsnlen(name, (bytes - offset) / sizeof(wchar_t)));
      }
    }
  }
  SelectObject(dc, old);
  return face;
}

void PrintLine(const std::wstring& what, const std::wstring& face) {
  std::string line = Utf8(what) + "\t" + Utf8(face) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int main() {
  HDC dc = GetDC(nullptr);
  if (!dc) return 2;
  NONCLIENTMETRICSW metrics;
  std::memset(&metrics, 0, sizeof metrics);
  metrics.cbSize = sizeof metrics;
  int code = 0;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    HFONT message = CreateFontIndirectW(&metrics.lfMessageFont);
    PrintLine(L"message", FaceOf(dc, message));
    if (message) DeleteObject(message);
  } else {
    code = 1;
  }
  PrintLine(L"gui", FaceOf(dc, static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))));

  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; args && i < count; ++i) {
    LOGFONTW wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.lfHeight = -12;
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, args[i], LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&wanted);
    PrintLine(args[i], FaceOf(dc, font));
    if (font) DeleteObject(font);
  }
  if (args) LocalFree(args);
  ReleaseDC(nullptr, dc);
  return code;
}
