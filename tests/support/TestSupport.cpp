#include "support/TestSupport.h"

#include "platform/Registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace testsupport {

// Drops unused answers along with the records, as a leftover answer would go to the next box
// shown, even in another test.
void ScriptedDialogs::Clear()
{
    messages.clear();
    answers.clear();
    fileRequests.clear();
    fileAnswers.clear();
}

ScriptedDialogs& Dialogs()
{
    static ScriptedDialogs dialogs;
    return dialogs;
}

void InstallScriptedDialogs()
{
    platform::SetMessageBoxHandler([](const std::string& text, const std::string& caption, unsigned type) {
        auto& d = Dialogs();
        d.messages.push_back({text, caption, type});
        // Answers go out in order, whatever buttons the box has. With IDNO alone queued, the first
        // box returns IDNO and the second falls through to the default for its type.
        if (!d.answers.empty()) {
            int a = d.answers.front();
            d.answers.pop_front();
            return a;
        }
        // The mask leaves only the button set, so a box that also carries icon flags still finds
        // its case.
        switch (type & platform::MB_TYPEMASK) {
        case platform::MB_YESNO:
        case platform::MB_YESNOCANCEL: return static_cast<int>(platform::IDYES);
        case platform::MB_RETRYCANCEL: return static_cast<int>(platform::IDRETRY);
        case platform::MB_ABORTRETRYIGNORE: return static_cast<int>(platform::IDABORT);
        default: return static_cast<int>(platform::IDOK);
        }
    });
    platform::SetFileDialogHandler([](const platform::FileDialogRequest& r) {
        auto& d = Dialogs();
        d.fileRequests.push_back(r);
        if (d.fileAnswers.empty())
            return std::vector<std::string>();
        auto a = d.fileAnswers.front();
        d.fileAnswers.pop_front();
        return a;
    });
}

TempDir::TempDir()
{
    // mkdtemp writes the final name over the X's in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ondrell-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The walk enters a folder only at the next increment, so the folder has its access rights
        // back before it is opened.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The walk yields what lies below path_ but not path_ itself, which must be writable for its
    // entries to go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {
// Sanitizer builds run several times slower, and more so on a loaded machine: what a test
// waits for still happens, only later. The limit bounds a failure; a pass returns at once.
#if defined(__SANITIZE_THREAD__)
constexpr int kWaitScale = 6;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kWaitScale = 3;
#else
constexpr int kWaitScale = 1;
#endif
} // namespace

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    // The default 5000 ms becomes 15000 under the address sanitizer and 30000 under the thread
    // sanitizer.
    timeoutMs *= kWaitScale;
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // A last look, as the condition may have come true since the loop's check.
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

void PumpEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    // Runs for the full time, which kWaitScale does not stretch.
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

std::string ReadFile(const std::filesystem::path& p)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FileNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;   // a folder not there holds no names
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path TestData(const std::string& relative)
{
    const std::filesystem::path folder = ONDRELL_TESTDATA_DIR;
    const std::filesystem::path path = folder / relative;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        ADD_FAILURE() << "test data folder " << folder << " is missing: the test reads " << path;
    else if (!std::filesystem::exists(path, ec))
        ADD_FAILURE() << "test data " << path << " is missing";
    // ADD_FAILURE marks the test failed without ending it, so the caller gets the path and runs on
    // either way.
    return path;
}

// Needs XDG_CONFIG_HOME to be set, as the path is built straight from it.
FreshDocumentsFolder::FreshDocumentsFolder(const std::filesystem::path& root)
    : m_dirsFile(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs")
{
    std::error_code ec;
    m_hadDirsFile = std::filesystem::exists(m_dirsFile, ec);
    if (m_hadDirsFile)
        m_dirsBefore = ReadFile(m_dirsFile);
    WriteFile(m_dirsFile, "XDG_DOCUMENTS_DIR=\"" + (root / "Documents").string() + "\"\n");
    // Unlike the dirs file, these two entries are not saved, so the destructor does not bring them
    // back.
    platform::Registry::DeleteKey("Recent File List");
    platform::Registry::DeleteValue("", "DataRoot");
}

FreshDocumentsFolder::~FreshDocumentsFolder()
{
    std::error_code ec;
    if (m_hadDirsFile)
        WriteFile(m_dirsFile, m_dirsBefore);
    else
        std::filesystem::remove(m_dirsFile, ec);
    // A data root remembered under the folder would outlive it as well.
    platform::Registry::DeleteValue("", "DataRoot");
}

std::vector<std::vector<std::uint8_t>> ReadDataFiles(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().extension() == ".sds")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& f : files) {
        const std::string bytes = ReadFile(f);
        std::size_t at = 0;
        // A packet is a 16-byte header, whose first four bytes give the payload length, and then
        // the payload. A length of 20 takes 36 bytes, so the next packet starts 36 further on.
        while (at + 16 <= bytes.size()) {
            std::uint32_t length = 0;
            std::memcpy(&length, bytes.data() + at, 4);
            // A packet cut off at the end is left out; reading goes on with the next file.
            if (at + 16 + length > bytes.size())
                break;
            out.emplace_back(bytes.begin() + at, bytes.begin() + at + 16 + length);
            at += 16 + length;
        }
    }
    return out;
}

std::size_t ResidentPages(const void* p, std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // mincore wants a page-aligned start, so the range grows down to its page. With 4096-byte
    // pages, 5000 bytes at 10000 become 6808 bytes at 8192, which is two pages.
    const std::uintptr_t first = at / page * page;
    const std::size_t length = at + bytes - first;
    std::vector<unsigned char> present((length + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(first), length, present.data()) != 0)
        return 0;
    std::size_t n = 0;
    // Only the lowest bit of each byte tells of residence; the others are reserved.
    for (unsigned char b : present)
        n += b & 1;
    return n;
}

bool AdvisedHugePages(const void* p)
{
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    bool huge = false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        // A mapping's first line starts with its address range; "hg" among its flags is the advice.
        unsigned long start = 0, end = 0;
        int used = 0;
        // sscanf does not count %n in its result, so a range line gives 2, and used shows that the
        // scan got past both numbers.
        if (std::sscanf(line, "%lx-%lx %n", &start, &end, &used) == 2 && used > 0) {
            inside = at >= start && at < end;
            continue;
        }
        if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            // The leading space ties the match to the start of a flag.
            huge = std::strstr(line, " hg") != nullptr;
            break;
        }
    }
    std::fclose(f);
    return huge;
}

} // namespace testsupport
