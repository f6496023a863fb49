#pragma once
// Helpers shared by every test program.
#include "platform/MessageBox.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <cstdint>
#include <vector>

#include <sys/resource.h>

#include <csignal>

namespace testsupport {

// Installed by the test main: message boxes record their text and answer from a script
// (IDOK / IDYES-less default: the first button's answer when the script is empty).
struct ScriptedDialogs {
    struct Shown { std::string text, caption; unsigned type; };
    std::vector<Shown> messages;
    std::deque<int> answers;
    std::vector<platform::FileDialogRequest> fileRequests;
    std::deque<std::vector<std::string>> fileAnswers;   // empty vector = cancelled
    void Clear();
};
ScriptedDialogs& Dialogs();
void InstallScriptedDialogs();

// A fresh folder removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
private:
    std::filesystem::path path_;
};

// Runs the Qt event loop until pred() holds or the time runs out; true when it held.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// Processes events for a while.
void PumpEvents(int ms);

// A new data file asked of a recorder (the data manager or its writer), and made ahead and
// listed: the next SYNC starts it.
template <class Recorder>
bool StartNewFileNow(Recorder& recorder)
{
    return recorder.StartNewFile() && WaitUntil([&] { return recorder.IsNextFileReady(); });
}

std::string ReadFile(const std::filesystem::path& p);
// Every packet of the ".sds" data files under root, in file and stream order.
std::vector<std::vector<std::uint8_t>> ReadDataFiles(const std::filesystem::path& root);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);
// The names in a folder, sorted; none when it is not there.
std::vector<std::string> FileNames(const std::filesystem::path& folder);

// A first start as far as surveys go, for as long as it lives: the desktop's documents folder
// under root, no remembered data root and no recent files. It goes before root does: the
// desktop's folders are as they were, so that nothing later makes a folder under a gone root.
class FreshDocumentsFolder {
public:
    explicit FreshDocumentsFolder(const std::filesystem::path& root);
    ~FreshDocumentsFolder();
    FreshDocumentsFolder(const FreshDocumentsFolder&) = delete;
    FreshDocumentsFolder& operator=(const FreshDocumentsFolder&) = delete;

private:
    std::filesystem::path m_dirsFile;
    bool m_hadDirsFile = false;
    std::string m_dirsBefore;
};

// A file or folder of the shared third-party test data (read in place), by its path in the
// test data folder. A test that asks for one that is missing fails there with a message that
// names it, not later on what the missing data left empty.
std::filesystem::path TestData(const std::string& relative);

// Pages of [p, p + bytes) that are in memory (0 when the system cannot tell).
std::size_t ResidentPages(const void* p, std::size_t bytes);
// Whether the mapping that holds p was advised to take huge pages.
bool AdvisedHugePages(const void* p);

// Lets the file writes of this process fail past a number of bytes while it lives, as on a
// full disk: a write runs short for real.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace testsupport
