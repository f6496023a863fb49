/*
 * Asks the platform's file dialog for a folder and keeps the answer only if it is an existing
 * directory.
 */
#include "app/kit/FolderDialog.h"

#include "platform/MessageBox.h"

#include <filesystem>

CFolderDialog::CFolderDialog(const char* title, const char* initialFolder, CWnd* /*parent*/, UINT flags)
    : title_(title ? title : ""), initial_(initialFolder ? initialFolder : ""), flags_(flags)
{
}

int CFolderDialog::DoModal()
{
    // Cleared first, so a cancelled or refused choice leaves no path from an earlier run.
    path_.clear();
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::Folder;
    request.title = title_;
    request.directory = initial_;
    std::vector<std::string> chosen = platform::ShowFileDialog(request);
    if (chosen.empty() || chosen.front().empty())
        return platform::IDCANCEL;
    // With an error code the check does not throw; a failure counts as no directory.
    std::error_code ec;
    if (!std::filesystem::is_directory(chosen.front(), ec))
        return -1;
    path_ = chosen.front();
    return platform::IDOK;
}
