// The user's Send To menu: three shortcuts to the program, one per target, so that
// pictures can be converted from Explorer without a job file. Nothing else is written.
#pragma once

#include <string>

struct SendToShortcut {
  const wchar_t* fileName;   // the shortcut's file name in the Send To folder
  const wchar_t* arguments;  // what the shortcut passes before the sent files
};

const int kSendToShortcutCount = 3;
// "ぺるもらで PNG に変換.lnk" (/to:PNG), the same for BMP (/to:BMP) and JPEG (/to:JPEG).
extern const SendToShortcut kSendToShortcuts[kSendToShortcutCount];

enum class SendToStatus {
  Done,
  NoFolder,     // the Send To folder is not known (SHGetKnownFolderPath failed)
  ComFailed,    // COM or the shell's link object could not be had
  WriteFailed,  // a shortcut could not be saved: `path`; none of this call's remain
  RemoveFailed, // a shortcut could not be deleted: `path` (the first one); the others were tried
};

struct SendToResult {
  SendToStatus status = SendToStatus::Done;
  std::wstring folder;  // the Send To folder, when known
  std::wstring path;    // the shortcut that failed
  int removed = 0;      // RemoveSendToShortcuts: how many were there and are gone
};

// The user's Send To folder (FOLDERID_SendTo), without a trailing backslash; empty when
// it is not known.
std::wstring SendToFolder();

// Puts the three shortcuts into the Send To folder, each starting `programPath` (the
// program's full path) with its arguments. Shortcuts already there are replaced.
SendToResult InstallSendToShortcuts(const std::wstring& programPath);

// Deletes the three shortcuts from the Send To folder; those not there are passed over.
SendToResult RemoveSendToShortcuts();

// The same in a given folder (no trailing backslash).
SendToResult InstallShortcutsIn(const std::wstring& folder, const std::wstring& programPath);
SendToResult RemoveShortcutsFrom(const std::wstring& folder);
