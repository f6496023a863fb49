#include "recording/ExportLanding.h"

#include "platform/Format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A set lands through a journal, ".FIRST.PID-N.landing" beside its first file: the pairs
// (temporary, name) as absolute paths, each ended by a NUL, then "$". It is written and flushed
// once every temporary is whole and before the first rename, and removed after the last. A run
// killed in between leaves it; the next export into that folder finds it (its process gone) and
// renames what is still staged, so that the names hold the new set whole. A journal without its
// "$" was cut short before any rename: it is dropped, and the old set stands.

namespace {

// The temporaries of this process, for a signal handler to walk at any moment: entries are
// never freed, only taken again once free.
struct Slot {
    enum : int { kFree, kFilling, kStaged, kLanding };
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
    Slot* next = nullptr;
};
std::atomic<Slot*> g_slots{nullptr};
std::atomic<unsigned> g_counter{0};

Slot* TakeSlot(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return nullptr;
    Slot* slot = nullptr;
    for (Slot* s = g_slots.load(); s && !slot; s = s->next) {
        int expected = Slot::kFree;
        if (s->state.compare_exchange_strong(expected, Slot::kFilling))
            slot = s;
    }
    if (!slot) {
        slot = new Slot;
        slot->state.store(Slot::kFilling);
        slot->next = g_slots.load();
        while (!g_slots.compare_exchange_weak(slot->next, slot)) {
        }
    }
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->state.store(Slot::kStaged);
    return slot;
}

void SetState(void* slot, int state)
{
    if (slot)
        static_cast<Slot*>(slot)->state.store(state);
}

fs::path FolderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

void SyncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A hidden name beside target, ".NAME.PID-N" + suffix; NAME cut short (never inside a
// character) where the whole would be longer than a file name may be.
std::string HiddenName(const std::string& target, const char* suffix)
{
    const std::string tail = platform::Format(".%d-%u%s", static_cast<int>(::getpid()), g_counter++, suffix);
    std::string name = fs::path(target).filename().string();
    const std::size_t room = NAME_MAX - 1 - tail.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return "." + name + tail;
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that made a name ".NAME.PID-N<suffix>"; 0 for a name of another kind.
long OwnerOf(std::string_view name, std::string_view suffix)
{
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix || name[0] != '.')
        return 0;
    const std::string_view head = name.substr(0, name.size() - suffix.size());
    const std::size_t dash = head.rfind('-');
    if (dash == std::string_view::npos || !AllDigits(head.substr(dash + 1)))
        return 0;
    const std::size_t dot = head.rfind('.', dash);
    if (dot == std::string_view::npos || dot == 0 || !AllDigits(head.substr(dot + 1, dash - dot - 1)) ||
        dash - dot - 1 > 9)
        return 0;
    return std::stol(std::string(head.substr(dot + 1, dash - dot - 1)));
}

// A temporary's maker; the mosaic's file phase once made ".TEMPORARY.XXXXXX" beside one.
long TemporaryOwner(std::string_view name)
{
    if (const long pid = OwnerOf(name, ".part"))
        return pid;
    if (name.size() > 7 && name[name.size() - 7] == '.')
        return OwnerOf(name.substr(1, name.size() - 8), ".part");
    return 0;
}

bool Gone(long pid)
{
    return pid != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Completes a landing its run did not finish, or drops a list that was not whole.
void FinishLanding(const fs::path& journal)
{
    std::ifstream in(journal, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        parts.push_back(text.substr(at, end - at));
    if (!parts.empty() && parts.back() == "$" && parts.size() % 2 == 1) {
        struct stat st {};
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
            if (::lstat(parts[i].c_str(), &st) == 0)
                ::rename(parts[i].c_str(), parts[i + 1].c_str());
        SyncFolder(journal.parent_path());
    }
    ::unlink(journal.c_str());
}

} // namespace

CExportLanding::~CExportLanding()
{
    Abandon();
}

int CExportLanding::SweepFolder(const std::string& folder)
{
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    std::error_code ec;
    std::vector<fs::path> journals, temporaries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (const long pid = OwnerOf(name, ".landing"); pid && Gone(pid))
            journals.push_back(it->path());
        else if (const long maker = TemporaryOwner(name); maker && Gone(maker))
            temporaries.push_back(it->path());
    }
    // The journals first: they name temporaries to put in place.
    for (const fs::path& j : journals)
        FinishLanding(j);
    int removed = static_cast<int>(journals.size());
    for (const fs::path& t : temporaries)
        removed += ::unlink(t.c_str()) == 0 ? 1 : 0;
    return removed;
}

bool CExportLanding::Stage(const std::string& path, std::string* temporary, int* error)
{
    const fs::path folder = FolderOf(path);
    if (std::none_of(m_staged.begin(), m_staged.end(), [&](const Staged& s) { return FolderOf(s.path) == folder; }))
        SweepFolder(folder.string());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = (folder / HiddenName(path, ".part")).string();
        // Known to the signal handler before it exists.
        Slot* slot = TakeSlot(candidate);
        // The mode any new file gets under the umask.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int err = errno;
        if (fd < 0) {
            SetState(slot, Slot::kFree);
            if (err == EEXIST)
                continue;
            *error = err;
            return false;
        }
        ::close(fd);
        m_staged.push_back({path, candidate, slot});
        *temporary = candidate;
        return true;
    }
    *error = EEXIST;
    return false;
}

bool CExportLanding::Land(std::string* failed, int* error)
{
    auto fail = [&](const std::string& path, int err) {
        *failed = path;
        *error = err;
        return false;
    };
    for (const Staged& s : m_staged) {
        const int fd = ::open(s.temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(s.path, errno);
        const bool synced = ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!synced)
            return fail(s.path, err);
        // A folder under a name of the set would stop it half way: refused before any rename.
        struct stat st {};
        if (::lstat(s.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail(s.path, EISDIR);
    }
    // From here a signal leaves the temporaries for the journal.
    for (const Staged& s : m_staged)
        SetState(s.slot, Slot::kLanding);
    std::string journal;
    if (m_staged.size() > 1) {
        std::string list;
        for (const Staged& s : m_staged) {
            list += fs::absolute(s.temporary).string() + '\0';
            list += fs::absolute(s.path).string() + '\0';
        }
        list += "$";
        list += '\0';
        const Staged& first = m_staged.front();
        journal = (FolderOf(first.path) / HiddenName(first.path, ".landing")).string();
        const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        bool written = fd >= 0 && ::write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size()) &&
                       ::fsync(fd) == 0;
        const int err = errno;
        if (fd >= 0 && ::close(fd) != 0)
            written = false;
        if (!written) {
            ::unlink(journal.c_str());
            for (const Staged& s : m_staged)
                SetState(s.slot, Slot::kStaged);
            return fail(m_staged.front().path, err ? err : EIO);
        }
        SyncFolder(FolderOf(first.path));
    }
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < m_staged.size(); ++i) {
        const Staged& s = m_staged[i];
        if (::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
            const int err = errno;
            if (journal.empty() || i == 0) {
                ::unlink(journal.c_str());
                for (const Staged& t : m_staged)
                    SetState(t.slot, Slot::kStaged);
                return fail(s.path, err);
            }
            // Half a set is in place: the journal and the rest stay for the next export into
            // the folder to complete once this run is gone.
            for (const Staged& t : m_staged)
                SetState(t.slot, Slot::kFree);
            m_staged.clear();
            return fail(s.path, err);
        }
        SetState(s.slot, Slot::kFree);
        if (std::find(folders.begin(), folders.end(), FolderOf(s.path)) == folders.end())
            folders.push_back(FolderOf(s.path));
    }
    for (const fs::path& f : folders)
        SyncFolder(f);
    if (!journal.empty())
        ::unlink(journal.c_str());
    m_landed = true;
    return true;
}

void CExportLanding::Abandon()
{
    if (!m_landed)
        for (const Staged& s : m_staged) {
            ::unlink(s.temporary.c_str());
            SetState(s.slot, Slot::kFree);
        }
    m_staged.clear();
}

std::vector<std::string> CExportLanding::Targets() const
{
    std::vector<std::string> paths;
    for (const Staged& s : m_staged)
        paths.push_back(s.path);
    return paths;
}

void CExportLanding::RemoveOwnTemporaries() noexcept
{
    for (Slot* s = g_slots.load(); s; s = s->next)
        if (s->state.load() == Slot::kStaged)
            ::unlink(s->path);
}
