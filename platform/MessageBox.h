#pragma once
// Message boxes and file dialogs as replaceable functions: the program installs Qt
// implementations, tests install scripted ones that record the text and answer as told.
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Button sets and icons (Windows' values, so types combine with |).
enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30, MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40,
    MB_ICONASTERISK = 0x40,
    MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
    MB_APPLMODAL = 0x0, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000,
    MB_TYPEMASK = 0xF, MB_ICONMASK = 0xF0,
};
// Answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

using MessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
// Shows a message box on the user-interface thread; IDOK / IDCANCEL when none is installed.
int MessageBox(const std::string& text, const std::string& caption, unsigned type = MB_OK);
// The program's caption is used.
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
// Runs on the caller's thread just before each box is shown (a window that stays on top,
// the splash, takes itself down so the box is in sight); empty removes it.
void SetBeforeMessageBox(std::function<void()> hook);

struct FileDialogRequest {
    enum Kind { OpenFile, OpenFiles, SaveFile, Folder } kind = OpenFile;
    std::string title;
    std::string directory;     // start folder
    std::string fileName;      // proposed name
    std::string filter;        // Windows form "Text (*.txt)|*.txt|All (*.*)|*.*||"
    std::string defaultExtension;
};
// Chosen paths; empty when cancelled.
using FileDialogHandler = std::function<std::vector<std::string>(const FileDialogRequest&)>;
void SetFileDialogHandler(FileDialogHandler handler);
std::vector<std::string> ShowFileDialog(const FileDialogRequest& request);
// Where a dialog that names no start folder starts (the program answers the open survey's
// folder, else its data root); none installed: the dialog's own choice.
using FileDialogFolderProvider = std::function<std::string()>;
void SetFileDialogStartFolder(FileDialogFolderProvider provider);
// Where such a dialog would start now; empty when no provider is installed. A command that
// closes what is open before it shows its dialog takes this first.
std::string FileDialogStartFolder();

} // namespace platform
