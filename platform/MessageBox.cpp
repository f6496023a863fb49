/*
 * Forwards message boxes and file dialogs to functions installed at run time, which are kept in
 * globals behind one mutex. The setters swap a function under the lock; the callers copy what they
 * need under it, release it and then call the copies. A call already under way therefore finishes
 * with the functions it copied, even if another thread replaces them meanwhile. With no handler
 * installed, a box is traced and given a fixed answer, and a file dialog returns no paths.
 */
#include "platform/MessageBox.h"

#include "platform/Trace.h"

#include <mutex>

namespace platform {
namespace {
std::mutex g_lock;
MessageBoxHandler g_messageBox;
std::function<void()> g_beforeBox;
FileDialogHandler g_fileDialog;
FileDialogFolderProvider g_startFolder;
} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_messageBox = std::move(handler);
}

void SetBeforeMessageBox(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_beforeBox = std::move(hook);
}

int MessageBox(const std::string& text, const std::string& caption, unsigned type)
{
    MessageBoxHandler handler;
    std::function<void()> before;
    {
        // The lock ends with this block because std::mutex is not recursive: a hook or handler
        // that opened another box or called a setter would otherwise deadlock.
        std::lock_guard<std::mutex> guard(g_lock);
        handler = g_messageBox;
        before = g_beforeBox;
    }
    // Runs even when no handler is installed.
    if (before)
        before();
    if (!handler) {
        Trace("MessageBox - %s", text.c_str());
        // An answer the box could really give: callers test for one of its own buttons.
        switch (type & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL: return IDOK;
        case MB_YESNO: return IDNO;
        case MB_ABORTRETRYIGNORE: return IDABORT;
        default: return IDCANCEL;  // MB_YESNOCANCEL, MB_RETRYCANCEL
        }
    }
    return handler(text, caption, type);
}

int AfxMessageBox(const std::string& text, unsigned type)
{
    return MessageBox(text, "Ondrell Survey", type);
}

void SetFileDialogHandler(FileDialogHandler handler)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_fileDialog = std::move(handler);
}

void SetFileDialogStartFolder(FileDialogFolderProvider provider)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_startFolder = std::move(provider);
}

std::string FileDialogStartFolder()
{
    FileDialogFolderProvider startFolder;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        startFolder = g_startFolder;
    }
    return startFolder ? startFolder() : std::string();
}

std::vector<std::string> ShowFileDialog(const FileDialogRequest& request)
{
    FileDialogHandler handler;
    FileDialogFolderProvider startFolder;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        handler = g_fileDialog;
        startFolder = g_startFolder;
    }
    if (!handler)
        return {};
    // A folder named in the request wins, and the provider is then not called.
    if (!request.directory.empty() || !startFolder)
        return handler(request);
    // The caller's request is const, so the folder is filled in on a copy.
    FileDialogRequest started = request;
    started.directory = startFolder();
    return handler(started);
}

} // namespace platform
