#include "recording/RotationPreparer.h"

#include "platform/Format.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "recording/DataFileName.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

int CreateDataFileIn(const fs::path& folder, const std::string& wantedName, std::string* usedName, int* error)
{
    *error = 0;
    // A name the survey document would not carry as it is, or one no disk of the survey's can store.
    if (!platform::IsBareFileName(wantedName) || !datafilename::WhyRefused(wantedName).empty()) {
        TRACE("CreateDataFileIn - refused data file name \"%s\"\n", wantedName.c_str());
        *error = EINVAL;
        return -1;
    }
    // Past every number of the name's series the folder holds, so that the survey lists each
    // series in order.
    std::string name = wantedName;
    {
        std::vector<std::string> present;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            present.push_back(entry.path().filename().string());
        const std::optional<long long> wanted = datafilename::Number(datafilename::Split(wantedName).digits);
        const std::optional<long long> highest = datafilename::HighestInSeries(wantedName, present);
        if (wanted && highest && *highest >= *wanted)
            name = datafilename::WithNumber(wantedName, *highest + 1);
    }
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // A series counted past its highest number is refused, never reused.
        if (!datafilename::WhyRefused(name).empty()) {
            TRACE("CreateDataFileIn - no data file after \"%s\": its series is used up\n", wantedName.c_str());
            *error = EOVERFLOW;
            return -1;
        }
        const std::string path = (folder / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // One that locked it first has removed it (or is about to): make the file again.
            struct stat st {};
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
                ::close(fd);
                continue;
            }
            *usedName = name;
            return fd;
        }
        if (errno != EEXIST) {
            *error = errno;
            TRACE("CreateDataFileIn - cannot create \"%s\": %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        name = datafilename::Next(name);
    }
    *error = EEXIST;
    return -1;
}

std::string WhyNoDataFile(const std::string& wantedName, int error)
{
    if (error == EINVAL) {
        // Told within a longer message: "A file name ..." becomes "a file name ...".
        if (std::string why = datafilename::WhyRefused(wantedName); !why.empty()) {
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
            if (why.back() == '.')
                why.pop_back();
            return why;
        }
    }
    if (error == EOVERFLOW)
        return platform::Format("the numbers of the data files named like \"%s\" are used up: start the next file "
                                "under another name",
                                wantedName.c_str());
    return error ? std::strerror(error) : std::string("unknown error");
}

std::string WhyNoFirstDataFile(const fs::path& folder, const std::string& wantedName, int error)
{
    const datafilename::Parts parts = datafilename::Split(wantedName);
    if (error == EINVAL && !parts.digits.empty() && !datafilename::Number(parts.digits))
        return platform::Format("the survey's data files are numbered as high as their series can count, and the "
                                "next would be \"%s\": record on in a new survey (File > New)",
                                wantedName.c_str());
    if (error == EOVERFLOW) {
        // A file of the series in the folder that the survey does not list is numbered that high.
        std::vector<std::string> present;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            present.push_back(entry.path().filename().string());
        const std::optional<long long> highest = datafilename::HighestInSeries(wantedName, present);
        for (const std::string& name : present)
            if (highest && datafilename::HighestInSeries(wantedName, {name}) == highest)
                return platform::Format("the folder holds the data file \"%s\", numbered as high as the data files "
                                        "named like \"%s\" can count: move that file out of the survey's folder "
                                        "and try again, or record on in a new survey (File > New)",
                                        name.c_str(), wantedName.c_str());
    }
    return WhyNoDataFile(wantedName, error);
}

namespace {

const char* StateName(NextFileState state)
{
    switch (state) {
    case NextFileState::None: return "none";
    case NextFileState::Made: return "made";
    case NextFileState::Listed: return "listed";
    case NextFileState::Taken: return "taken";
    case NextFileState::StaleListed: return "stale and listed";
    case NextFileState::Withdrawn: return "withdrawn";
    case NextFileState::Removed: return "removed";
    case NextFileState::Left: return "left";
    }
    return "unknown";
}

bool MayMove(NextFileState from, NextFileState to)
{
    using S = NextFileState;
    switch (from) {
    case S::None: return to == S::Made;
    case S::Made: return to == S::Listed || to == S::StaleListed || to == S::Withdrawn;
    case S::Listed: return to == S::Taken || to == S::StaleListed;
    case S::StaleListed: return to == S::Withdrawn || to == S::Left;
    case S::Withdrawn: return to == S::Removed;
    case S::Taken:
    case S::Removed:
    case S::Left: return false;
    }
    return false;
}

bool Has(const std::vector<unsigned>& serials, unsigned serial)
{
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

std::atomic<RefusedMoveHandler> g_refusedMoveHandler{nullptr};

} // namespace

COwnedFd& COwnedFd::operator=(COwnedFd&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

void COwnedFd::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

CNextFile CNextFile::HandOver()
{
    CNextFile out;
    static_cast<CNextFileFacts&>(out) = *this;
    out.fd = std::move(fd);
    out.state = state;
    return out;
}

void SetRefusedMoveHandler(RefusedMoveHandler handler)
{
    g_refusedMoveHandler.store(handler);
}

bool MoveNextFile(CNextFile& file, NextFileState to)
{
    if (!MayMove(file.state, to)) {
        TRACE("CRotationPreparer - refused to move the file made ahead \"%s\" from %s to %s\n", file.name.c_str(),
              StateName(file.state), StateName(to));
        if (const RefusedMoveHandler handler = g_refusedMoveHandler.load())
            handler(file.name, file.state, to);
        return false;
    }
    file.state = to;
    return true;
}

CRotationPreparer::CRotationPreparer(IRotationHost& host) : m_host(host) {}

CRotationPreparer::~CRotationPreparer()
{
    Stop();
    End();
    Release();
}

bool CRotationPreparer::Begin(const fs::path& folder, int* error)
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        m_recording = true;
        ++m_session;
        m_typedNameUsed = false;
        m_folder = folder;
        m_wanted = false;
        m_makeFailed = false;
        m_attention = m_newFileRequest;
        m_onDisk.clear();
        m_onItsWay.clear();
    }
    if (m_running.load())
        return true;
    m_running = true;
    if (!m_thread.Start([this] { Proc(); }, error)) {
        TRACE("CRotationPreparer - no thread to make data files ahead\n");
        m_running = false;
        return false;
    }
    return true;
}

bool CRotationPreparer::End()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    m_recording = false;
    m_wanted = false;
    m_makeFailed = false;
    m_attention = false;
    if (auto next = Next(); next != m_files.end() && !GoStale(*next))
        TRACE("CRotationPreparer - the file made ahead \"%s\" stays as it is\n", next->name.c_str());
    // From here on the end of recording alone removes them: none is off the disk behind its back.
    // A file taken and not yet named stays: the producer that took it names it.
    auto taken = std::stable_partition(m_files.begin(), m_files.end(),
                                       [](const CNextFile& f) { return f.State() == NextFileState::Taken; });
    m_ended.insert(m_ended.end(), std::make_move_iterator(taken), std::make_move_iterator(m_files.end()));
    m_files.erase(taken, m_files.end());
    return std::any_of(m_ended.begin(), m_ended.end(),
                       [](const CNextFile& f) { return f.State() == NextFileState::StaleListed; });
}

void CRotationPreparer::Release()
{
    RemoveWithdrawn(m_ended);
    Files left;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        // One whose move is refused stays in the list, open: nothing closes a file in a state
        // that does not allow it.
        for (CNextFile& f : m_ended)
            if (f.State() == NextFileState::StaleListed && !MoveNextFile(f, NextFileState::Left))
                TRACE("CRotationPreparer - the stale file \"%s\" is not left\n", f.name.c_str());
        auto stay = std::stable_partition(m_ended.begin(), m_ended.end(),
                                          [](const CNextFile& f) { return f.State() != NextFileState::Left; });
        left.assign(std::make_move_iterator(stay), std::make_move_iterator(m_ended.end()));
        m_ended.erase(stay, m_ended.end());
    }
    for (CNextFile& f : left)
        f.fd.Close();
}

void CRotationPreparer::Stop()
{
    m_running = false;
    Wake();
    if (m_thread.Joinable())
        WaitForThreadEnd(m_thread);
}

void CRotationPreparer::SetAutoFileNaming(bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        m_autoFileNaming = on;
        m_autoNamingSeen = on;
        if (!on)
            m_wanted = false;
    }
    Wake();
}

void CRotationPreparer::SetNextFileName(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        m_nextFileName = name;
    }
    Wake();
}

std::string CRotationPreparer::GetNextFileName()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    return m_nextFileName;
}

bool CRotationPreparer::TypedNameUsed()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    return m_typedNameUsed;
}

bool CRotationPreparer::RequestNewFile()
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (!m_recording)
            return false;
        m_newFileRequest = true;
        m_makeFailed = false;
        m_attention = true;
    }
    Wake();
    return true;
}

void CRotationPreparer::ResetFileNaming()
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        m_autoFileNaming = true;
        m_autoNamingSeen = true;
        m_newFileRequest = false;
        m_attention = m_makeFailed || Next() != m_files.end();
    }
    Wake();
}

bool CRotationPreparer::Wanted(unsigned count) const
{
    return m_newFileRequest || (m_autoFileNaming && count + SYNCS_AHEAD >= SYNCS_PER_FILE);
}

bool CRotationPreparer::Due(unsigned count) const
{
    return m_newFileRequest || (m_autoFileNaming && count >= SYNCS_PER_FILE);
}

// Whether the file made ahead still has the name the rotation would give it now.
bool CRotationPreparer::Fits(const CNextFile& file) const
{
    if (file.startsSession)
        return true;
    // Nothing is made or kept ahead of a session's first file.
    if (m_firstWanted)
        return false;
    if (file.autoNamed)
        return m_autoFileNaming;
    return !m_autoFileNaming && m_newFileRequest && file.typedName == m_nextFileName;
}

// The file the next rotation takes: at most one is Made or Listed.
CRotationPreparer::Files::iterator CRotationPreparer::Next()
{
    return std::find_if(m_files.begin(), m_files.end(), [](const CNextFile& f) {
        return f.State() == NextFileState::Made || f.State() == NextFileState::Listed;
    });
}

bool CRotationPreparer::ListedSomewhere(unsigned serial) const
{
    return Has(m_onDisk, serial) || Has(m_onItsWay, serial);
}

bool CRotationPreparer::GoStale(CNextFile& file)
{
    const bool listed = file.State() == NextFileState::Listed || ListedSomewhere(file.serial);
    return MoveNextFile(file, listed ? NextFileState::StaleListed : NextFileState::Withdrawn);
}

bool CRotationPreparer::Take(Files::iterator file, CNextFile* taken)
{
    if (!MoveNextFile(*file, NextFileState::Taken))
        return false;
    // The appender's from now on; the entry only lists it until the survey does.
    *taken = file->HandOver();
    return true;
}

CRotationPreparer::AtSync CRotationPreparer::OnSync(unsigned count, CNextFile* taken)
{
    // Most SYNCs are far from a rotation and nothing was asked: no lock.
    if (!m_attention.load(std::memory_order_acquire) &&
        (!m_autoNamingSeen.load(std::memory_order_relaxed) || count + SYNCS_AHEAD < SYNCS_PER_FILE))
        return AtSync::Write;

    std::lock_guard<std::mutex> lock(m_csNext);
    if (!m_recording)
        return AtSync::Write;
    const auto next = Next();
    if (m_makeFailed) {
        // As a rotation that could not make its file: on in the current one, and the next
        // attempt comes after another full count or another request.
        m_makeFailed = false;
        m_wanted = false;
        m_attention = m_newFileRequest || next != m_files.end();
        return AtSync::GiveUp;
    }
    if (!Wanted(count))
        return AtSync::Write;
    if (Due(count) && next != m_files.end() && next->State() == NextFileState::Listed && Fits(*next) &&
        Take(next, taken)) {
        m_newFileRequest = false;
        m_wanted = false;
        if (!taken->autoNamed) {
            m_nextFileName.clear();
            m_typedNameUsed = true;
        }
        m_attention = false;
        return AtSync::Switch;
    }
    m_attention = true;
    if (next == m_files.end() && !m_wanted) {
        m_wanted = true;
        m_wakeWanted = true;
        m_wake.notify_one();
    }
    return AtSync::Write;
}

std::vector<CFileAhead> CRotationPreparer::FilesToList()
{
    if (m_beforeListing)
        m_beforeListing();
    std::lock_guard<std::mutex> lock(m_csNext);
    m_onItsWay.clear();
    std::vector<CFileAhead> files;
    for (const CNextFile& f : m_files)
        if (f.State() == NextFileState::Taken)
            files.push_back({f.name, f.serial, f.startsSession});
    if (const auto next = Next(); next != m_files.end()) {
        m_onItsWay.push_back(next->serial);
        files.push_back({next->name, next->serial, next->startsSession});
    }
    return files;
}

void CRotationPreparer::NoteNamed(unsigned serial)
{
    std::lock_guard<std::mutex> lock(m_csNext);
    std::erase_if(m_files, [serial](const CNextFile& f) {
        return f.serial == serial && f.State() == NextFileState::Taken;
    });
}

bool CRotationPreparer::MakeFirst(int* error, std::string* wantedName)
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (!m_recording) {
            *error = EINVAL;
            return false;
        }
        // Nothing else fits until it is made: the thread makes no rotation's file beside it.
        m_firstWanted = true;
    }
    // On this thread, by the one maker: the thread's own turn, should one run meanwhile, finds
    // that its file does not fit as it keeps it, and gives way.
    *error = MakeSessionFirst(wantedName);
    std::lock_guard<std::mutex> lock(m_csNext);
    m_firstWanted = false;
    return *error == 0;
}

bool CRotationPreparer::TakeFirst(CNextFile* taken)
{
    std::lock_guard<std::mutex> lock(m_csNext);
    const auto next = Next();
    return m_recording && next != m_files.end() && next->startsSession &&
           next->State() == NextFileState::Listed && Take(next, taken);
}

void CRotationPreparer::OnDocumentWriteEnded(const std::vector<unsigned>& listedSerials, bool written)
{
    bool withdrawn = false;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (written)
            m_onDisk = listedSerials;
        m_onItsWay.clear();
        for (Files* files : {&m_files, &m_ended}) {
            for (CNextFile& f : *files) {
                if (f.State() == NextFileState::Made && Has(m_onDisk, f.serial) &&
                    !MoveNextFile(f, NextFileState::Listed))
                    TRACE("CRotationPreparer - \"%s\" stays made though a document lists it\n", f.name.c_str());
                else if (f.State() == NextFileState::StaleListed && !ListedSomewhere(f.serial))
                    withdrawn = MoveNextFile(f, NextFileState::Withdrawn) || withdrawn;
            }
        }
    }
    if (withdrawn)
        Wake();
}

NextFileState CRotationPreparer::GetState()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    const auto next = Next();
    return next == m_files.end() ? NextFileState::None : next->State();
}

bool CRotationPreparer::IsNewFileRequested()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    return m_newFileRequest;
}

int CRotationPreparer::StaleCount()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    auto stale = [](const CNextFile& f) {
        return f.State() == NextFileState::StaleListed || f.State() == NextFileState::Withdrawn;
    };
    return static_cast<int>(std::count_if(m_files.begin(), m_files.end(), stale) +
                            std::count_if(m_ended.begin(), m_ended.end(), stale)) +
           m_removing;
}

void CRotationPreparer::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        m_wakeWanted = true;
    }
    m_wake.notify_one();
}

void CRotationPreparer::Proc()
{
    while (m_running.load()) {
        {
            std::unique_lock<std::mutex> lock(m_csNext);
            // Bounded, as every wait of a worker is.
            m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_wakeWanted || !m_running.load(); });
            if (!m_wakeWanted)
                continue;
            m_wakeWanted = false;
        }
        if (m_running.load()) {
            Prepare();
            RemoveWithdrawn(m_files);
        }
    }
}

void CRotationPreparer::Prepare()
{
    (void)MakeForRotation();
}

bool CRotationPreparer::GiveWay(bool* staled)
{
    *staled = false;
    const auto next = Next();
    if (next == m_files.end() || Fits(*next))
        return true;
    *staled = GoStale(*next);
    return *staled;
}

int CRotationPreparer::MakeForRotation()
{
    Order order;
    bool staled = false;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (!m_recording)
            return EINVAL;
        // Refused, the file in hand stays the next: nothing else is made beside it.
        if (!GiveWay(&staled))
            return EBUSY;
        // Nothing beside a file in hand or a session's first being made, nothing again before
        // the next SYNC has given up a failed one, and nothing no rotation wants.
        const bool wanted = m_newFileRequest || (m_autoFileNaming && m_wanted);
        if (Next() == m_files.end() && !m_firstWanted && !m_makeFailed && wanted) {
            order.byHand = m_newFileRequest;
            order.made.autoNamed = m_autoFileNaming;
            if (order.made.autoNamed) {
                order.wanted = m_host.NextAutoFileName();
            } else {
                order.made.typedName = m_nextFileName;
                order.wanted = m_host.UniqueFileName(m_nextFileName);
            }
            order.folder = m_folder;
            order.session = m_session;
        }
    }
    if (staled)
        m_host.RequestDocument();
    if (order.wanted.empty())
        return 0;
    int error = 0;
    if (!Create(order, &error)) {
        {
            std::lock_guard<std::mutex> lock(m_csNext);
            m_makeFailed = true;
            m_newFileRequest = false;
            m_wanted = false;
            m_attention = true;
        }
        m_host.OnNextFileFailed(order.folder.string(), order.wanted, error, order.byHand, order.made.autoNamed);
        return error;
    }
    if (!Keep(order))
        return EBUSY;
    m_host.RequestDocument();
    return 0;
}

int CRotationPreparer::MakeSessionFirst(std::string* wantedName)
{
    Order order;
    bool staled = false;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (!m_recording)
            return EINVAL;
        // One made for a request left from before gives way to it.
        if (!GiveWay(&staled) || Next() != m_files.end())
            return EBUSY;
        order.made.startsSession = true;
        order.made.autoNamed = true;
        order.wanted = m_host.NextAutoFileName();
        order.folder = m_folder;
        order.session = m_session;
    }
    *wantedName = order.wanted;
    // The caller's own document lists the first and leaves the stale one out; the thread
    // removes that one.
    if (staled)
        Wake();
    if (order.wanted.empty())
        return EINVAL;
    // A first that cannot be made is told by the one that asked for it, in its own words.
    int error = 0;
    if (!Create(order, &error))
        return error;
    return Keep(order) ? 0 : EBUSY;
}

bool CRotationPreparer::Create(Order& order, int* error)
{
    order.made.fd = COwnedFd(CreateDataFileIn(order.folder, order.wanted, &order.made.name, error));
    if (order.made.fd.Get() < 0)
        return false;
    order.made.path = (order.folder / order.made.name).string();
    if (m_beforeKeeping)
        m_beforeKeeping(order.made.startsSession);
    return true;
}

bool CRotationPreparer::Keep(Order& order)
{
    CNextFile& made = order.made;
    bool kept = false;
    bool unwanted = false;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        made.serial = ++m_serial;
        // Recording ended (another survey may have begun), the naming changed or another file
        // was made meanwhile: never listed, it goes at once. While a session's first is made no
        // other file fits, so a rotation's made meanwhile gives way to it.
        unwanted = !m_recording || m_session != order.session || Next() != m_files.end() || !Fits(made);
        // A refused move leaves the file out of every list: it is closed as it goes here, and
        // the next opening clears the empty file away.
        kept = MoveNextFile(made, NextFileState::Made) && (!unwanted || MoveNextFile(made, NextFileState::Withdrawn));
        if (kept) {
            if (!unwanted && !made.startsSession)
                m_attention = true;
            m_files.push_back(std::move(made));
        }
    }
    if (unwanted || !kept) {
        // Removed in the thread's turn; then another look at what is wanted.
        Wake();
        return false;
    }
    return true;
}

void CRotationPreparer::RemoveWithdrawn(Files& files)
{
    Files gone;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        // Only a file whose move says so leaves the disk; one refused stays where it is.
        for (CNextFile& f : files)
            if (f.State() == NextFileState::Withdrawn)
                (void)MoveNextFile(f, NextFileState::Removed);
        auto keep = std::stable_partition(files.begin(), files.end(),
                                          [](const CNextFile& f) { return f.State() != NextFileState::Removed; });
        gone.assign(std::make_move_iterator(keep), std::make_move_iterator(files.end()));
        files.erase(keep, files.end());
        m_removing += static_cast<int>(gone.size());
    }
    // Off the lock: a producer at a SYNC never waits for the disk.
    for (CNextFile& f : gone)
        platform::RemoveIfSameEmptyFile(f.fd.Release(), f.path);
    std::lock_guard<std::mutex> lock(m_csNext);
    m_removing -= static_cast<int>(gone.size());
}
