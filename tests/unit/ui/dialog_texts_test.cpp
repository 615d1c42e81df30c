// The message boxes and the folder dialog read right on any Windows: their texts and the
// names in them reach the dialogs as UTF-16. The suite runs under code page 932 and again
// (ui_test_cp1252) under 1252, where a text given through the ANSI functions would come out
// as garbage.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/temp_folder.h"
#include "ui/folder_chooser.h"
#include "ui/messages.h"

namespace {

const DWORD kStateWaitMs = 60000;  // generous: a dialog on a busy machine

bool WaitFor(const std::function<bool()>& reached) {
  const DWORD start = GetTickCount();
  while (!reached()) {
    if (GetTickCount() - start > kStateWaitMs) return false;
    Sleep(10);
  }
  return true;
}

std::wstring TextOf(HWND window) {
  wchar_t text[2048] = L"";
  GetWindowTextW(window, text, 2048);
  return text;
}

// Runs `show` (which shows a dialog and returns once it is answered) on a thread of its
// own, and waits for it at the end.
class DialogThread {
 public:
  explicit DialogThread(std::function<void()> show) : show_(std::move(show)) {
    thread_ = CreateThread(nullptr, 0, Main, this, 0, &id_);
  }
  ~DialogThread() { Join(); }
  DialogThread(const DialogThread&) = delete;
  DialogThread& operator=(const DialogThread&) = delete;

  bool Join() {
    if (!thread_) return false;
    bool ended = WaitForSingleObject(thread_, kStateWaitMs) == WAIT_OBJECT_0;
    CloseHandle(thread_);
    thread_ = nullptr;
    return ended;
  }

  // The thread's visible dialog (class #32770), once there is one; null when none came.
  HWND Dialog() const {
    HWND found = nullptr;
    WaitFor([&] {
      EnumThreadWindows(id_, FindDialog, reinterpret_cast<LPARAM>(&found));
      return found != nullptr;
    });
    return found;
  }

 private:
  static DWORD WINAPI Main(void* self) {
    static_cast<DialogThread*>(self)->show_();
    return 0;
  }
  static BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }

  std::function<void()> show_;
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};

// The window's outer rectangle and the work area of the primary monitor, for a failure's
// line.
std::string PlaceText(const RECT& place, const RECT& area) {
  return "window " + std::to_string(place.left) + ".." + std::to_string(place.right) + " x " +
         std::to_string(place.top) + ".." + std::to_string(place.bottom) + ", work area " +
         std::to_string(area.left) + ".." + std::to_string(area.right) + " x " +
         std::to_string(area.top) + ".." + std::to_string(area.bottom);
}

TEST(DialogTexts, RunUnderTheCodePageAsked) {
  const char* asked = std::getenv("PELMORA_EXPECT_ACP");
  ASSERT_EQ(GetACP(), asked ? static_cast<UINT>(std::atoi(asked)) : 932u);
}

TEST(DialogTexts, MessageBoxesShowTheirJapaneseTextsAndNamesAsWritten) {
  const std::wstring name = L"C:\\写真\\사진 café \U0001F600.png";
  struct Case {
    const char* name;
    Message message;
    std::wstring caption, text;
  } cases[] = {
      {"usage", Message::Usage, L"Usage: ぺるもら",
       L"ぺるもグラフィックコンバータ\n使用法：pelmora.exe <ConfigFile>"},
      {"a name outside every code page", Message::ImageCannotOpen, L"ぺるもら ",
       name + L":\n画像ファイルを開けません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogThread shown([&] { ShowMessage(c.message, name); });
    HWND box = shown.Dialog();
    ASSERT_NE(box, nullptr) << "no message box came";
    HWND text = GetDlgItem(box, 0xFFFF);
    EXPECT_TRUE(WaitFor([&] { return !TextOf(text).empty(); }));
    EXPECT_EQ(TextOf(box), c.caption);
    EXPECT_EQ(TextOf(text), c.text);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(shown.Join()) << "the box did not close";
  }
}

// A closing box with a path line far wider than the screen stays within the work area.
TEST(DialogTexts, TheFailureSummaryStaysWithinTheWorkArea) {
  const std::wstring deep = L"C:\\" + std::wstring(150, L'd') + L"\\" + std::wstring(150, L'e') + L".png";
  const std::wstring text = FailureSummaryText(
      0, 1, {L"Section01 File0001 " + deep + L": " + deep + L": パスが長すぎます。"}, 0,
      L"C:\\" + std::wstring(200, L'o') + L"\\job-errors.txt", true);
  DialogThread shown([&] { ShowFailureSummary(text); });
  HWND box = shown.Dialog();
  ASSERT_NE(box, nullptr) << "no message box came";
  HWND shownText = GetDlgItem(box, 0xFFFF);
  EXPECT_TRUE(WaitFor([&] { return !TextOf(shownText).empty(); }));
  std::wstring got = TextOf(shownText);
  RECT area, place;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  ASSERT_TRUE(GetWindowRect(box, &place));
  EXPECT_TRUE(place.left >= area.left && place.right <= area.right && place.top >= area.top &&
              place.bottom <= area.bottom)
      << PlaceText(place, area) << "\n" << testing::PrintToString(got);
  const std::wstring start = L"0 個のファイルを書き出しました。\n";
  EXPECT_EQ(got.compare(0, start.size(), start), 0);
  EXPECT_NE(got.find(L"…"), std::wstring::npos);
  EXPECT_EQ(got.substr(got.size() - 15), L"\\job-errors.txt");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(shown.Join()) << "the box did not close";
}

// The dialog's title, the status text with a folder name outside every code page, and the
// folder chosen, as the dialog gives it; cancelling leaves the folder as it was.
TEST(DialogTexts, FolderDialogShowsItsTitleAndTheFolderAsNamed) {
  TempFolder temp;
  const std::wstring wanted = temp.MakeFolderWide(L"사진 照片 café");
  const std::wstring wantedPath = wanted.substr(0, wanted.size() - 1);  // the shell's form
  // The dialog finds a folder only once a program of the prefix has listed its parents.
  for (size_t cut = wantedPath.find(L'\\'); cut != std::wstring::npos; cut = wantedPath.find(L'\\', cut + 1)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wantedPath.substr(0, cut + 1) + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
  struct Case {
    const char* name;
    const wchar_t* title;
    UINT answer;
    std::wstring want;  // what the folder holds afterwards
  } cases[] = {
      {"output folder, OK", kOutputFolderTitle, IDOK, wantedPath},
      {"base folder, cancelled", kBaseFolderTitle, IDCANCEL, L"untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring folder = L"untouched";
    bool chosen = false;
    DialogThread shown([&] { chosen = ChooseFolder(c.title, &folder); });
    HWND dialog = shown.Dialog();
    ASSERT_NE(dialog, nullptr) << "no folder dialog came";
    HWND title = GetDlgItem(dialog, 14146);
    HWND status = GetDlgItem(dialog, 14147);
    EXPECT_TRUE(WaitFor([&] { return TextOf(title) == c.title; })) << testing::PrintToString(TextOf(title));
    // The dialog selects the program's folder once it is initialised, which can come after
    // a selection asked for early: ask again until the status shows the folder.
    EXPECT_TRUE(WaitFor([&] {
      if (TextOf(status) == wantedPath) return true;
      SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(wantedPath.c_str()));
      return false;
    })) << testing::PrintToString(TextOf(status));
    PostMessageW(dialog, WM_COMMAND, c.answer, 0);
    ASSERT_TRUE(shown.Join()) << "the dialog did not close";
    EXPECT_EQ(chosen, c.answer == IDOK);
    EXPECT_EQ(folder, c.want);
  }
}

}  // namespace
