#include "run/send_to.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>

#include "run/wide_folder.h"

namespace {

std::string Trace(const std::wstring& text) { return testing::PrintToString(text); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct LinkContents {
  bool read = false;
  std::wstring target;      // from the shortcut's item list, as the shell resolves it
  std::wstring targetPath;  // the shortcut's path text (GetPath)
  std::wstring arguments;
};

// Reads a shortcut back through the shell's own link object.
LinkContents ReadShortcut(const std::wstring& path) {
  LinkContents contents;
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  PIDLIST_ABSOLUTE items = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
    wchar_t target[MAX_PATH] = {};
    wchar_t targetPath[MAX_PATH] = {};
    wchar_t arguments[MAX_PATH] = {};
    contents.read = SUCCEEDED(link->GetIDList(&items)) && SHGetPathFromIDListW(items, target) &&
                    SUCCEEDED(link->GetPath(targetPath, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
                    SUCCEEDED(link->GetArguments(arguments, MAX_PATH));
    contents.target = target;
    contents.targetPath = targetPath;
    contents.arguments = arguments;
  }
  CoTaskMemFree(items);
  if (file) file->Release();
  if (link) link->Release();
  if (SUCCEEDED(com)) CoUninitialize();
  return contents;
}

// `program` is found again in the item list. The path text is checked only for a program
// path the ANSI code page can hold: Wine writes the link's path text in that code page
// alone (Windows adds its UTF-16 form), so other characters read back as "?" there.
void ExpectShortcuts(const std::wstring& folder, const std::wstring& program, bool pathTextHolds) {
  for (const SendToShortcut& shortcut : kSendToShortcuts) {
    SCOPED_TRACE(Trace(shortcut.fileName));
    LinkContents contents = ReadShortcut(folder + L"\\" + shortcut.fileName);
    ASSERT_TRUE(contents.read);
    EXPECT_EQ(contents.target, program);
    if (pathTextHolds) {
      EXPECT_EQ(contents.targetPath, program);
    }
    EXPECT_EQ(contents.arguments, shortcut.arguments);
  }
}

TEST(SendTo, ShortcutsAreNamedForTheirTargets) {
  struct Case {
    const wchar_t* fileName;
    const wchar_t* arguments;
  } want[] = {
      {L"ぺるもらで PNG に変換.lnk", L"/to:PNG"},
      {L"ぺるもらで BMP に変換.lnk", L"/to:BMP"},
      {L"ぺるもらで JPEG に変換.lnk", L"/to:JPEG"},
  };
  for (int i = 0; i < kSendToShortcutCount; ++i) {
    EXPECT_STREQ(kSendToShortcuts[i].fileName, want[i].fileName);
    EXPECT_STREQ(kSendToShortcuts[i].arguments, want[i].arguments);
  }
}

TEST(SendTo, PutsAndRemovesTheShortcutsInTheUsersSendToFolder) {
  WideTempFolder temp;
  temp.MakeFolder(L"ぺるもら 道具");
  std::wstring first = temp.Write(L"ぺるもら 道具\\pelmora.exe");
  temp.MakeFolder(L"移動 도구 😀");
  std::wstring moved = temp.Write(L"移動 도구 😀\\pelmora.exe");

  std::wstring folder = SendToFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_NE(folder.back(), L'\\');

  SendToResult installed = InstallSendToShortcuts(first);
  ASSERT_EQ(installed.status, SendToStatus::Done) << Trace(installed.path);
  EXPECT_EQ(installed.folder, folder);
  ExpectShortcuts(folder, first, true);

  // Put in again from elsewhere: the shortcuts follow the program.
  ASSERT_EQ(InstallSendToShortcuts(moved).status, SendToStatus::Done);
  ExpectShortcuts(folder, moved, false);

  SendToResult removed = RemoveSendToShortcuts();
  EXPECT_EQ(removed.status, SendToStatus::Done);
  EXPECT_EQ(removed.removed, kSendToShortcutCount);
  for (const SendToShortcut& shortcut : kSendToShortcuts) {
    EXPECT_FALSE(Exists(folder + L"\\" + shortcut.fileName)) << Trace(shortcut.fileName);
  }

  // Removing what is not there is no failure.
  removed = RemoveSendToShortcuts();
  EXPECT_EQ(removed.status, SendToStatus::Done);
  EXPECT_EQ(removed.removed, 0);
}

TEST(SendTo, AShortcutThatCannotBeSavedLeavesNoneBehind) {
  WideTempFolder temp;
  std::wstring program = temp.Write(L"pelmora.exe");
  std::wstring folder = temp.MakeFolder(L"SendTo");
  // A folder where the second shortcut would go.
  std::wstring blocked = temp.MakeFolder(std::wstring(L"SendTo\\") + kSendToShortcuts[1].fileName);

  SendToResult result = InstallShortcutsIn(folder, program);
  EXPECT_EQ(result.status, SendToStatus::WriteFailed);
  EXPECT_EQ(result.path, blocked);
  EXPECT_FALSE(Exists(folder + L"\\" + kSendToShortcuts[0].fileName));
  EXPECT_FALSE(Exists(folder + L"\\" + kSendToShortcuts[2].fileName));
  EXPECT_TRUE(Exists(blocked));

  result = InstallShortcutsIn(temp.Path() + L"無い", program);
  EXPECT_EQ(result.status, SendToStatus::WriteFailed);
  EXPECT_EQ(result.path, temp.Path() + L"無い\\" + kSendToShortcuts[0].fileName);
}

TEST(SendTo, AShortcutThatCannotBeDeletedIsNamedAndTheOthersGo) {
  WideTempFolder temp;
  std::wstring program = temp.Write(L"pelmora.exe");
  std::wstring folder = temp.MakeFolder(L"SendTo");
  ASSERT_EQ(InstallShortcutsIn(folder, program).status, SendToStatus::Done);
  std::wstring first = folder + L"\\" + kSendToShortcuts[0].fileName;
  ASSERT_TRUE(DeleteFileW(first.c_str()));
  ASSERT_TRUE(CreateDirectoryW(first.c_str(), nullptr));  // DeleteFileW cannot take a folder

  SendToResult result = RemoveShortcutsFrom(folder);
  EXPECT_EQ(result.status, SendToStatus::RemoveFailed);
  EXPECT_EQ(result.path, first);
  EXPECT_EQ(result.removed, 2);
  EXPECT_FALSE(Exists(folder + L"\\" + kSendToShortcuts[1].fileName));
  EXPECT_FALSE(Exists(folder + L"\\" + kSendToShortcuts[2].fileName));

  result = RemoveShortcutsFrom(temp.Path() + L"無い");
  EXPECT_EQ(result.status, SendToStatus::Done);
  EXPECT_EQ(result.removed, 0);
}

}  // namespace
