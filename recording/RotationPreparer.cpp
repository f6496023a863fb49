#include "recording/RotationPreparer.h"

#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "recording/DataFileName.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

int CreateDataFileIn(const fs::path& folder, const std::string& wantedName, std::string* usedName, int* error)
{
    *error = 0;
    if (!platform::IsBareFileName(wantedName)) {
        TRACE("CDataWriter - refused data file name \"%s\"\n", wantedName.c_str());
        *error = EINVAL;
        return -1;
    }
    std::string name = wantedName;
    for (int attempt = 0; attempt < 100000; ++attempt) {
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
            TRACE("CDataWriter - cannot create \"%s\": %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        name = datafilename::Next(name);
    }
    *error = EEXIST;
    return -1;
}

CRotationPreparer::CRotationPreparer(IRotationHost& host) : m_host(host) {}

CRotationPreparer::~CRotationPreparer()
{
    Stop();
    for (CNextFile& file : End())
        platform::RemoveIfSameEmptyFile(file.fd, file.path);
}

void CRotationPreparer::Move(CNextFile& file, NextFileState to)
{
    // None -> Made -> Listed; Made or Listed -> Stale. A Listed file leaves by a switch.
    [[maybe_unused]] const NextFileState from = file.state;
    assert((from == NextFileState::None && to == NextFileState::Made) ||
           (from == NextFileState::Made && to == NextFileState::Listed) ||
           ((from == NextFileState::Made || from == NextFileState::Listed) && to == NextFileState::Stale));
    file.state = to;
}

bool CRotationPreparer::Begin(const fs::path& folder, int* error)
{
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        m_recording = true;
        ++m_session;
        m_folder = folder;
        m_wanted = false;
        m_makeFailed = false;
        m_attention = m_newFileRequest;
    }
    if (m_running.load())
        return true;
    m_running = true;
    if (!m_thread.Start([this] { Proc(); }, error)) {
        TRACE("CDataWriter - no thread to make data files ahead\n");
        m_running = false;
        return false;
    }
    return true;
}

std::vector<CNextFile> CRotationPreparer::End()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    m_recording = false;
    m_wanted = false;
    m_makeFailed = false;
    m_attention = false;
    if (m_next.state != NextFileState::None) {
        Move(m_next, NextFileState::Stale);
        m_stale.push_back(std::exchange(m_next, CNextFile()));
    }
    return std::exchange(m_stale, {});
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
        m_attention = m_makeFailed || m_next.state != NextFileState::None;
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
    if (file.autoNamed)
        return m_autoFileNaming;
    return !m_autoFileNaming && m_newFileRequest && file.typedName == m_nextFileName;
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
    if (m_makeFailed) {
        // As a rotation that could not make its file: on in the current one, and the next
        // attempt comes after another full count or another request.
        m_makeFailed = false;
        m_wanted = false;
        m_attention = m_newFileRequest || m_next.state != NextFileState::None;
        return AtSync::GiveUp;
    }
    if (!Wanted(count))
        return AtSync::Write;
    if (Due(count) && m_next.state == NextFileState::Listed && Fits(m_next)) {
        *taken = std::exchange(m_next, CNextFile());
        m_newFileRequest = false;
        m_wanted = false;
        if (!taken->autoNamed)
            m_nextFileName.clear();
        m_attention = false;
        return AtSync::Switch;
    }
    m_attention = true;
    if (m_next.state == NextFileState::None && !m_wanted) {
        m_wanted = true;
        m_wakeWanted = true;
        m_wake.notify_one();
    }
    return AtSync::Write;
}

std::vector<CNextFile> CRotationPreparer::FilesToList()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    if (m_next.state != NextFileState::Made && m_next.state != NextFileState::Listed)
        return {};
    m_next.onItsWay = true;
    return {m_next};
}

void CRotationPreparer::OnDocumentWriteEnded(const std::vector<unsigned>& listedSerials, bool written)
{
    auto note = [&](CNextFile& f) {
        f.onItsWay = false;
        if (written)
            f.onDisk = std::find(listedSerials.begin(), listedSerials.end(), f.serial) != listedSerials.end();
    };
    bool withdrawable = false;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (m_next.state != NextFileState::None) {
            note(m_next);
            if (m_next.state == NextFileState::Made && m_next.onDisk)
                Move(m_next, NextFileState::Listed);
        }
        for (CNextFile& f : m_stale) {
            note(f);
            withdrawable = withdrawable || !f.onDisk;
        }
    }
    if (withdrawable)
        Wake();
}

NextFileState CRotationPreparer::GetState()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    return m_next.state;
}

int CRotationPreparer::StaleCount()
{
    std::lock_guard<std::mutex> lock(m_csNext);
    return static_cast<int>(m_stale.size()) + m_removing;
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
            RemoveWithdrawn();
        }
    }
}

// Withdraws a file made ahead that no longer fits, then makes the file the next rotation wants;
// the keeper then writes a document that lists it.
void CRotationPreparer::Prepare()
{
    CNextFile made;
    std::string wanted;
    fs::path folder;
    unsigned session = 0;
    bool staled = false;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (!m_recording)
            return;
        session = m_session;
        if (m_next.state != NextFileState::None && !Fits(m_next)) {
            Move(m_next, NextFileState::Stale);
            m_stale.push_back(std::exchange(m_next, CNextFile()));
            staled = true;
        }
        const bool make = m_next.state == NextFileState::None && !m_makeFailed &&
                          (m_newFileRequest || (m_autoFileNaming && m_wanted));
        if (make) {
            folder = m_folder;
            made.autoNamed = m_autoFileNaming;
            if (made.autoNamed) {
                wanted = m_host.NextAutoFileName();
            } else {
                made.typedName = m_nextFileName;
                wanted = m_host.UniqueFileName(m_nextFileName);
            }
        }
    }
    if (staled)
        m_host.RequestDocument();
    if (wanted.empty())
        return;

    int error = 0;
    const int fd = CreateDataFileIn(folder, wanted, &made.name, &error);
    bool unwanted = false;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        if (fd < 0) {
            m_makeFailed = true;
            m_newFileRequest = false;
            m_wanted = false;
            m_attention = true;
        } else if (!m_recording || m_session != session || m_next.state != NextFileState::None || !Fits(made)) {
            // Recording ended (another survey may have begun) or the naming changed meanwhile:
            // never listed, it goes at once.
            unwanted = true;
        } else {
            made.fd = fd;
            made.path = (folder / made.name).string();
            made.serial = ++m_serial;
            Move(made, NextFileState::Made);
            m_next = made;
            m_attention = true;
        }
    }
    if (fd < 0) {
        m_host.OnNextFileFailed(folder.string(), wanted, error, !made.autoNamed);
        return;
    }
    if (unwanted) {
        platform::RemoveIfSameEmptyFile(fd, (folder / made.name).string());
        Wake();
        return;
    }
    m_host.RequestDocument();
}

void CRotationPreparer::RemoveWithdrawn()
{
    std::vector<CNextFile> gone;
    {
        std::lock_guard<std::mutex> lock(m_csNext);
        // One that a document on disk, or on its way there, lists stays until a later one does not.
        auto keep = std::stable_partition(m_stale.begin(), m_stale.end(),
                                          [](const CNextFile& f) { return f.onDisk || f.onItsWay; });
        gone.assign(std::make_move_iterator(keep), std::make_move_iterator(m_stale.end()));
        m_stale.erase(keep, m_stale.end());
        m_removing += static_cast<int>(gone.size());
    }
    for (const CNextFile& f : gone)
        platform::RemoveIfSameEmptyFile(f.fd, f.path);
    std::lock_guard<std::mutex> lock(m_csNext);
    m_removing -= static_cast<int>(gone.size());
}
