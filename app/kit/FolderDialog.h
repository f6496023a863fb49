#pragma once
// Picks a folder with the desktop's folder chooser, modal to its owner, with the result
// IDOK or IDCANCEL.
#include "platform/Types.h"

#include <string>

class CWnd;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_STATUSTEXT = 0x0004;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_VALIDATE = 0x0020;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

class CFolderDialog {
public:
    CFolderDialog(const char* title, const char* initialFolder = nullptr, CWnd* parent = nullptr,
                  UINT flags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);

    // IDOK with the chosen path, IDCANCEL when cancelled, -1 when the choice is not a folder
    // of the file system.
    int DoModal();
    const std::string& GetFolderPath() const { return path_; }
    const std::string& GetInitialFolder() const { return initial_; }
    UINT GetFlags() const { return flags_; }

private:
    std::string title_;
    std::string initial_;
    UINT flags_;
    std::string path_;
};
