#include "recording/ExportLanding.h"

#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/WriteAll.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A set lands through a journal, ".FIRST.TAG-N.landing" beside its first file: the pairs
// (temporary, name) as names within its folder, each ended by a NUL, then "$". It is written
// and flushed once every temporary is whole and before the first rename, and removed after the
// last, all under an exclusive lock of the folder. A run killed in between leaves it; the next
// export into that folder finds it and renames what is still staged, so that the names hold the
// new set whole. A journal without its "$" was cut short before any rename: it is dropped, and
// the old set stands. A journal is obeyed only when every temporary it names is one its own run
// made for the name beside it: a copied folder, a hand-made file or a stray path changes nothing.
//
// TAG tells whose a file is: "HHHHHHHH-PID-SSSSSSSS", the machine (its host name and process
// namespace) and the process's start (the boot and the start time) as hashes around the process
// id, so that a reused process id or another machine sharing the folder is not taken for the
// maker. Another machine's files are left to it until they are a day old.

namespace {

constexpr std::size_t kMaxJournalBytes = 1 << 20;
constexpr auto kForeignAge = std::chrono::hours(24);
// The start a tag carries where its maker could not read its own.
constexpr std::string_view kUnknownStart = "00000000";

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

void SyncFolder(int dirfd)
{
    if (dirfd >= 0)
        ::fsync(dirfd);
}

std::string ReadSmall(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text);
    return text;
}

std::uint32_t Hash(std::string_view text)
{
    std::uint32_t h = 2166136261u;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// This machine as a process id means something on it: host name and process namespace.
const std::string& MachineHash()
{
    static const std::string hash = [] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        char ns[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
        return platform::Format("%08x", Hash(std::string(host) + '\n' + std::string(ns, n > 0 ? n : 0)));
    }();
    return hash;
}

// The start of a process on this machine (boot and start time) as a hash; empty when there is
// no such process.
std::string StartHash(long pid)
{
    const std::string stat = ReadSmall(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    // The fields after the name: state is the 3rd of the line, the start time the 22nd; at is
    // the space before field 3, then before each next one.
    std::size_t at = close + 1;
    for (int field = 3; field < 22 && at != std::string::npos; ++field)
        at = stat.find(' ', at + 1);
    if (at == std::string::npos)
        return {};
    const std::string start = stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
    static const std::string boot = ReadSmall("/proc/sys/kernel/random/boot_id");
    return platform::Format("%08x", Hash(boot + '\n' + start));
}

const std::string& OwnTag()
{
    static const std::string tag = CExportLanding::RunTag(static_cast<long>(::getpid()));
    return tag;
}

bool IsHex8(std::string_view s)
{
    return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool AllDigits(std::string_view s, std::size_t most)
{
    return !s.empty() && s.size() <= most &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ".NAME.TAG-N" + suffix taken apart.
struct HiddenParts {
    std::string name;   // NAME, cut as HiddenName cuts it
    std::string tag;
    std::string counter;
    std::string machine;
    long pid = 0;
};

// A tag, "HHHHHHHH-PID-SSSSSSSS", taken apart into parts' tag, machine and pid.
bool ParseTag(std::string_view tag, HiddenParts* parts)
{
    const std::size_t a = tag.find('-');
    const std::size_t b = a == std::string_view::npos ? a : tag.find('-', a + 1);
    if (b == std::string_view::npos || !IsHex8(tag.substr(0, a)) || !AllDigits(tag.substr(a + 1, b - a - 1), 9) ||
        !IsHex8(tag.substr(b + 1)))
        return false;
    parts->tag = std::string(tag);
    parts->machine = std::string(tag.substr(0, a));
    parts->pid = std::stol(std::string(tag.substr(a + 1, b - a - 1)));
    return true;
}

bool ParseHidden(std::string_view file, std::string_view suffix, HiddenParts* parts)
{
    if (file.size() <= suffix.size() + 1 || file[0] != '.' || file.substr(file.size() - suffix.size()) != suffix)
        return false;
    const std::string_view head = file.substr(0, file.size() - suffix.size());
    const std::size_t dot = head.rfind('.');
    if (dot == std::string_view::npos || dot < 2)
        return false;
    // TAG-N
    const std::string_view tail = head.substr(dot + 1);
    const std::size_t dash = tail.rfind('-');
    if (dash == std::string_view::npos || !AllDigits(tail.substr(dash + 1), 10) || !ParseTag(tail.substr(0, dash), parts))
        return false;
    parts->name = std::string(head.substr(1, dot - 1));
    parts->counter = std::string(tail.substr(dash + 1));
    return true;
}

// ".NAME.TAG-N" + suffix for target; NAME cut short (never inside a character) where the whole
// would be longer than a file name may be.
std::string HiddenFor(const std::string& target, const std::string& tag, const std::string& counter, const char* suffix)
{
    const std::string tail = "." + tag + "-" + counter + suffix;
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

std::string HiddenName(const std::string& target, const char* suffix)
{
    return HiddenFor(target, OwnTag(), std::to_string(g_counter++), suffix);
}

// A temporary taken apart; the mosaic's file phase also makes ".TEMPORARY.XXXXXX" beside one.
bool ParseTemporary(std::string_view file, HiddenParts* parts)
{
    if (ParseHidden(file, ".part", parts))
        return true;
    return file.size() > 8 && file[0] == '.' && file[file.size() - 7] == '.' &&
           ParseHidden(file.substr(1, file.size() - 8), ".part", parts);
}

// Whether the run that made a file is over: on this machine as RunOver tells; another
// machine's run is taken as over only once its file is old.
bool MakerOver(const HiddenParts& parts, const struct stat& st)
{
    if (parts.machine != MachineHash())
        return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) > kForeignAge;
    return CExportLanding::RunOver(parts.tag);
}

// An exclusive lock of a folder, held while a set lands or what killed runs left is cleared.
// Where the file system cannot lock (some network ones), the runs' tags alone decide.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        while (m_fd >= 0 && !m_locked) {
            if (::flock(m_fd, LOCK_EX) == 0)
                m_locked = true;
            else if (errno != EINTR)
                break;
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);   // also lets the lock go
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    int Fd() const { return m_fd; }
    bool Locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

// A set a run left half landed whose roll-forward could not finish: its journal stays, and so
// do the temporaries it still names.
struct Unfinished {
    std::vector<std::string> names;        // the set's names, in its order
    std::vector<std::string> old;          // those still holding what was there before
    std::vector<std::string> temporaries;  // what is still staged for them
    std::string stuck;                     // the first name that could not take its place
    int error = 0;
};

// The journal's bytes; none for what is no regular file of a journal's size, which is not read.
std::optional<std::string> ReadJournal(int dirfd, const std::string& journal)
{
    const int fd = ::openat(dirfd, journal.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxJournalBytes) {
        ::close(fd);
        TRACE("CExportLanding - \"%s\" is no journal this program wrote; left as it is\n", journal.c_str());
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// The (temporary, name) pairs of a whole journal that are its own run's, within its folder;
// empty for one that is not whole or names anything else.
std::vector<std::string> JournalPairs(const std::string& text, const HiddenParts& own)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        parts.push_back(text.substr(at, end - at));
    if (parts.empty() || parts.back() != "$" || parts.size() % 2 == 0)
        return {};
    parts.pop_back();
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        HiddenParts temp;
        const std::string& name = parts[i + 1];
        if (!platform::IsNameInFolder(name) || !ParseHidden(parts[i], ".part", &temp) || temp.tag != own.tag ||
            parts[i] != HiddenFor(name, temp.tag, temp.counter, ".part"))
            return {};
    }
    return parts;
}

// Completes a landing its run did not finish, or drops a list that was not whole or is not
// that run's own. A roll-forward that cannot finish keeps its journal and says what is left.
int FinishLanding(int dirfd, const std::string& journal, const HiddenParts& own, std::vector<Unfinished>* unfinished)
{
    const std::optional<std::string> text = ReadJournal(dirfd, journal);
    if (!text)
        return 0;
    const std::vector<std::string> pairs = JournalPairs(*text, own);
    if (pairs.empty()) {
        TRACE("CExportLanding - journal \"%s\" not whole or not its run's own; dropped\n", journal.c_str());
        return ::unlinkat(dirfd, journal.c_str(), 0) == 0 ? 1 : 0;
    }
    Unfinished left;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        left.names.push_back(pairs[i + 1]);
        struct stat t {};
        if (::fstatat(dirfd, pairs[i].c_str(), &t, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(t.st_mode))
            continue;   // landed before the run was cut short
        if (::renameat(dirfd, pairs[i].c_str(), dirfd, pairs[i + 1].c_str()) == 0)
            continue;
        if (left.stuck.empty()) {
            left.stuck = pairs[i + 1];
            left.error = errno;
        }
        left.old.push_back(pairs[i + 1]);
        left.temporaries.push_back(pairs[i]);
    }
    SyncFolder(dirfd);
    if (left.stuck.empty())
        return ::unlinkat(dirfd, journal.c_str(), 0) == 0 ? 1 : 0;
    TRACE("CExportLanding - \"%s\" could not take its place (%s); journal \"%s\" kept\n", left.stuck.c_str(),
          std::strerror(left.error), journal.c_str());
    if (unfinished)
        unfinished->push_back(std::move(left));
    return 0;
}

// What runs that are over left in the folder of dirfd. Under the folder's lock every journal
// there is of a run that died while landing: a live run holds the lock from before it writes
// its journal to after it removes it.
int Sweep(int dirfd, bool locked, std::vector<Unfinished>* unfinished = nullptr)
{
    const int listfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listfd >= 0 ? ::fdopendir(listfd) : nullptr;
    if (!dir) {
        if (listfd >= 0)
            ::close(listfd);
        return 0;
    }
    std::vector<std::pair<std::string, HiddenParts>> journals;
    std::vector<std::string> temporaries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        HiddenParts parts;
        struct stat st {};
        if (name[0] != '.' || ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (ParseHidden(name, ".landing", &parts)) {
            if (locked || MakerOver(parts, st))
                journals.emplace_back(name, parts);
        } else if (ParseTemporary(name, &parts) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && MakerOver(parts, st)) {
            temporaries.push_back(name);
        }
    }
    ::closedir(dir);
    int removed = 0;
    // The journals first: they name temporaries to put in place.
    std::vector<Unfinished> stuck;
    for (const auto& [name, parts] : journals)
        removed += FinishLanding(dirfd, name, parts, &stuck);
    for (const std::string& t : temporaries) {
        const bool kept = std::any_of(stuck.begin(), stuck.end(), [&](const Unfinished& u) {
            return std::find(u.temporaries.begin(), u.temporaries.end(), t) != u.temporaries.end();
        });
        if (!kept)
            removed += ::unlinkat(dirfd, t.c_str(), 0) == 0 ? 1 : 0;
    }
    if (unfinished)
        std::move(stuck.begin(), stuck.end(), std::back_inserter(*unfinished));
    return removed;
}

// What a failing run says of a set it left, or found, half replaced.
std::string HalfReplacedText(const std::vector<std::string>& names, const std::vector<std::string>& old)
{
    std::string set, left;
    for (const std::string& n : names)
        set += (set.empty() ? "" : ", ") + n;
    for (const std::string& n : old)
        left += (left.empty() ? "" : ", ") + n;
    return platform::Format("the set %s is half replaced (%s still old); the next export into its folder completes it",
                            set.c_str(), left.c_str());
}

// For a test to kill a run at a known point: ONDRELL_LANDING_STOP names the point ("land": a
// set about to land; "rename": a set after its first rename), where the process stops itself.
void StopPoint(const char* point)
{
    static const char* const wanted = std::getenv("ONDRELL_LANDING_STOP");
    if (wanted && std::strcmp(wanted, point) == 0)
        ::raise(SIGSTOP);
}

} // namespace

std::string CExportLanding::RunTag(long pid)
{
    std::string start = StartHash(pid);
    if (start.empty())
        start = kUnknownStart;
    return MachineHash() + "-" + std::to_string(pid) + "-" + start;
}

bool CExportLanding::RunOver(const std::string& tag)
{
    HiddenParts parts;
    if (!ParseTag(tag, &parts) || tag == OwnTag() || parts.machine != MachineHash())
        return false;
    // A maker that could not read its own start: over once its id names no process. The tags
    // cannot be compared (a gone id gives this one back), and a live process may be the maker.
    if (tag.ends_with(kUnknownStart))
        return parts.pid <= 0 || (::kill(static_cast<pid_t>(parts.pid), 0) != 0 && errno == ESRCH);
    return RunTag(parts.pid) != tag;
}

CExportLanding::~CExportLanding()
{
    Abandon();
}

int CExportLanding::SweepFolder(const std::string& folder)
{
    const FolderLock lock(folder.empty() ? fs::path(".") : fs::path(folder));
    return lock.Fd() >= 0 ? Sweep(lock.Fd(), lock.Locked()) : 0;
}

std::string CExportLanding::HalfReplacedAt(const std::string& path)
{
    const FolderLock lock(FolderOf(path));
    std::vector<Unfinished> unfinished;
    if (lock.Fd() >= 0)
        Sweep(lock.Fd(), lock.Locked(), &unfinished);
    const std::string name = fs::path(path).filename().string();
    for (const Unfinished& u : unfinished)
        if (std::find(u.names.begin(), u.names.end(), name) != u.names.end())
            return HalfReplacedText(u.names, u.old);
    return {};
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
        // Only a new file: never one that is there, nor through a link planted at the name. The
        // mode any new file gets under the umask.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

// The journal of a set written whole and flushed beside its first file; its path, or empty
// with the errno.
std::string CExportLanding::WriteJournal(int dirfd, int* error) const
{
    std::string list;
    for (const Staged& s : m_staged) {
        list += fs::path(s.temporary).filename().string() + '\0';
        list += fs::path(s.path).filename().string() + '\0';
    }
    list += "$";
    list += '\0';
    const std::string journal = (FolderOf(m_staged.front().path) / HiddenName(m_staged.front().path, ".landing")).string();
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool written = fd >= 0 && platform::WriteAll(fd, list.data(), list.size()) && ::fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        if (fd >= 0)
            ::unlink(journal.c_str());
        *error = err ? err : EIO;
        return {};
    }
    SyncFolder(dirfd);
    return journal;
}

bool CExportLanding::Land(std::string* failed, int* error)
{
    m_halfReplaced.clear();
    // The name is copied: a failure half way clears the list it comes from.
    auto fail = [&](std::string path, int err) {
        *failed = std::move(path);
        *error = err;
        return false;
    };
    // Nothing renamed: every temporary stays this run's to remove.
    auto failStaged = [&](std::string path, int err) {
        for (const Staged& t : m_staged)
            SetState(t.slot, Slot::kStaged);
        return fail(std::move(path), err);
    };
    StopPoint("land");
    if (m_staged.empty()) {
        m_landed = true;
        return true;
    }
    const fs::path folder = FolderOf(m_staged.front().path);
    for (const Staged& s : m_staged) {
        // The journal names files within one folder.
        if (m_staged.size() > 1 && FolderOf(s.path) != folder)
            return fail(s.path, EXDEV);
        const int fd = ::open(s.temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(s.path, errno);
        const bool synced = ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!synced)
            return fail(s.path, err);
    }
    // One set lands in a folder at a time; one a killed run left half way is completed first,
    // so that it never lands later over this one. One that cannot be completed is not landed over.
    const FolderLock lock(folder);
    std::vector<Unfinished> unfinished;
    if (lock.Fd() >= 0)
        Sweep(lock.Fd(), lock.Locked(), &unfinished);
    for (const Unfinished& u : unfinished)
        for (const Staged& s : m_staged)
            if (std::find(u.names.begin(), u.names.end(), fs::path(s.path).filename().string()) != u.names.end()) {
                m_halfReplaced = HalfReplacedText(u.names, u.old);
                return fail((folder / u.stuck).string(), u.error);
            }
    // A folder under a name of the set would stop it half way: refused before any rename.
    for (const Staged& s : m_staged)
        if (struct stat st {}; ::lstat(s.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail(s.path, EISDIR);
    // From here a signal leaves the temporaries for the journal.
    for (const Staged& s : m_staged)
        SetState(s.slot, Slot::kLanding);
    std::string journal;
    if (m_staged.size() > 1) {
        int err = 0;
        journal = WriteJournal(lock.Fd(), &err);
        if (journal.empty())
            return failStaged(m_staged.front().path, err);
    }
    for (std::size_t i = 0; i < m_staged.size(); ++i) {
        const Staged& s = m_staged[i];
        if (::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
            const int err = errno;
            if (journal.empty() || i == 0) {
                if (!journal.empty())
                    ::unlink(journal.c_str());
                return failStaged(s.path, err);
            }
            // Half a set is in place: the journal and the rest stay for the next export into
            // the folder to complete.
            std::vector<std::string> names, old;
            for (std::size_t k = 0; k < m_staged.size(); ++k) {
                names.push_back(fs::path(m_staged[k].path).filename().string());
                if (k >= i)
                    old.push_back(names.back());
            }
            m_halfReplaced = HalfReplacedText(names, old);
            std::string path = s.path;
            for (const Staged& t : m_staged)
                SetState(t.slot, Slot::kFree);
            m_staged.clear();
            return fail(std::move(path), err);
        }
        SetState(s.slot, Slot::kFree);
        if (i == 0 && m_staged.size() > 1)
            StopPoint("rename");
    }
    SyncFolder(lock.Fd());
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
