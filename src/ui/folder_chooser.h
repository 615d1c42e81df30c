// The shell's folder dialog, for the output folder and for a section's input folder.
#pragma once

#include <windows.h>

#include <string>

// Shows the folder dialog with `title` above the tree. It accepts file-system folders
// only, opens with `initialFolder` selected (empty: the program's own folder) and shows the selected folder's path
// as its status text. When the user chooses a folder that has a file-system path, that
// path (the shell's form: C:\Images, or C:\ for a drive's root; at most 259 UTF-16 units)
// goes to `folder` and the result is true. Otherwise (cancelled, or no file-system path)
// `folder` is left untouched and the result is false.
// The dialog's owner is the run's progress window while there is one (dialog_owner.h).
bool ChooseFolder(const wchar_t* title, std::wstring* folder, const std::wstring& initialFolder = std::wstring());

// The dialog's callback: selects the folder `lpData` points to (a NUL-terminated UTF-16
// path; 0 or an empty text: the program's own folder) when the dialog opens, and shows
// the path of each newly selected folder as the status text. Always answers 0.
int CALLBACK BrowseCallback(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

// The dialog titles of the two questions a job asks.
extern const wchar_t kOutputFolderTitle[];  // once per run
extern const wchar_t kBaseFolderTitle[];    // for each section whose BaseDirBy is "Dialog"
