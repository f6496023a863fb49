#include "recording/DataWriter.h"

#include "data/ReferenceTime.h"
#include "data/SDSPayloads.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/Wnd.h"
#include "recording/Survey.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kWriteFailText = "Data write fail. Please close and restart the application.";

// The name with the number before its extension raised by one ("FILE0003.sds" ->
// "FILE0004.sds"); a name without such a number gets "_0001".
std::string NextNumberedName(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    std::size_t end = stem.size();
    std::size_t begin = end;
    while (begin > 0 && stem[begin - 1] >= '0' && stem[begin - 1] <= '9')
        --begin;
    if (begin == end || end - begin > 9)
        return stem + "_0001" + ext;
    unsigned long long n = std::stoull(stem.substr(begin)) + 1;
    std::string digits = std::to_string(n);
    if (digits.size() < end - begin)
        digits.insert(0, end - begin - digits.size(), '0');
    return stem.substr(0, begin) + digits + ext;
}

// Creates a data file in the folder, never over an existing one: a taken name gives way to the
// next free number. The file is locked for as long as it is written: an opening of the
// survey that clears away empty files left by a kill leaves it alone.
int CreateFileIn(const fs::path& folder, const std::string& wantedName, std::string* usedName)
{
    if (!platform::IsBareFileName(wantedName)) {
        TRACE("CDataWriter - refused data file name \"%s\"\n", wantedName.c_str());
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
            TRACE("CDataWriter - cannot create \"%s\": %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        name = NextNumberedName(name);
    }
    return -1;
}

// Removes the file at path if it is still the empty file open as fd.
void RemoveIfSameEmptyFile(int fd, const std::string& path)
{
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && held.st_size == 0 && ::lstat(path.c_str(), &now) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        ::unlink(path.c_str());
}

} // namespace

// Shows the write failure message on the user-interface thread, where producers post it,
// and retries a failed survey document save every second.
class CDataWriter::CNotifier : public CWnd {
public:
    static constexpr UINT MSG_WRITE_FAILED = WM_USER + 1;
    static constexpr UINT MSG_SAVE_PENDING = WM_USER + 2;
    static constexpr UINT_PTR ID_SAVE_RETRY = 1;
    explicit CNotifier(CDataWriter& owner) : m_owner(owner) { CreateHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == MSG_WRITE_FAILED) {
            // The box runs its own event loop: a failure posted meanwhile raises no second box.
            if (m_boxUp)
                return 1;
            m_boxUp = true;
            platform::AfxMessageBox(kWriteFailText, platform::MB_OK | platform::MB_ICONERROR);
            m_boxUp = false;
            return 1;
        }
        if (msg == MSG_SAVE_PENDING) {
            SetTimer(ID_SAVE_RETRY, 1000);
            return 1;
        }
        return CWnd::WindowProc(msg, wParam, lParam);
    }

    void OnTimer(UINT_PTR id) override
    {
        if (id != ID_SAVE_RETRY)
            return CWnd::OnTimer(id);
        m_owner.RetryDocumentSave();
        if (!m_owner.IsDocumentSavePending())
            KillTimer(ID_SAVE_RETRY);
    }

private:
    CDataWriter& m_owner;
    bool m_boxUp = false;
};

CWriteLock::CWriteLock()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CWriteLock::~CWriteLock()
{
    pthread_mutex_destroy(&m_mutex);
}

void CWriteLock::lock()
{
    pthread_mutex_lock(&m_mutex);
}

void CWriteLock::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

// ---------------------------------------------------------------------------------------------
// Survey and files
// ---------------------------------------------------------------------------------------------

CDataWriter::CDataWriter(IWriteFollower& follower)
    : m_follower(follower), m_notifier(std::make_unique<CNotifier>(*this))
{
}

CDataWriter::~CDataWriter()
{
    StopPreparer();
    EndSurvey();
}

bool CDataWriter::WriteDocument(CSurvey& document)
{
    return document.Save();
}

bool CDataWriter::BeginSurvey(std::unique_ptr<CSurvey> survey, SurveyRecording recording, std::string* fileName)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    SetSurvey(survey.get());
    if (recording == SurveyRecording::None) {
        survey.release();   // the writer's from here
        return true;
    }
    std::string name;
    // A document whose file list could not all be read would lose entries when it is
    // written again with the new file.
    const int fd = survey->IsUnderstoodWhole() ? CreateDataFile(NextAutoFileName(), &name) : -1;
    if (fd < 0) {
        TRACE("CDataWriter - no data file to record \"%s\" into\n", survey->GetDocumentPath().c_str());
        SetSurvey(nullptr);
        return false;
    }
    survey.release();   // the writer's from here
    UseWriteFile(fd, name);
    // Every start of recording begins a session; rotations within it do not.
    AddSurveyFile(name, true);
    SaveDocumentForWriter();
    StartPreparer();
    if (recording == SurveyRecording::Appended) {
        // The reader takes nothing before a file's first SYNC: unless a producer's SYNC comes
        // first, one for that moment goes in ahead of the first packet.
        m_needLeadSync = true;
        m_haveLeadSync = false;
    }
    if (fileName)
        *fileName = name;
    return true;
}

std::unique_ptr<CSurvey> CDataWriter::EndSurvey()
{
    // Held to the end: the preparer makes nothing more for this survey.
    std::lock_guard<std::mutex> document(m_csDocument);
    DropNextFile();
    std::lock_guard<CWriteLock> guard(m_csWrite);
    // The file is no longer written; one whose recording a kill cut short stays current.
    if (m_survey && IsRecording()) {
        std::lock_guard<std::mutex> files(m_csFileList);
        m_survey->CompleteCurrentFile();
    }
    CloseWriteFile();
    m_navRecord.Reset();
    EndFailureEpisode();
    m_documentSavePending = false;
    std::unique_ptr<CSurvey> survey(m_survey);
    SetSurvey(nullptr);
    return survey;
}

void CDataWriter::ResetFileNaming()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    m_autoFileNaming = true;
    m_newFileRequest = false;
    CheckNextFile();
}

bool CDataWriter::StartNewFile()
{
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (!IsRecording())
            return false;
        m_newFileRequest = true;
    }
    // Made on the asking thread, so that the very next SYNC can start it.
    PrepareNextFile();
    return true;
}

void CDataWriter::SetAutoFileNaming(bool on)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    m_autoFileNaming = on;
    CheckNextFile();
}

void CDataWriter::SetNextFileName(const std::string& name)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    m_nextFileName = name;
    CheckNextFile();
}

std::string CDataWriter::GetNextDataFileName()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetNextDataFileName() : std::string("None");
}

std::string CDataWriter::MakeDataFileName(const std::string& name)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->MakeUniqueFileName(name) : name;
}

bool CDataWriter::SaveSurveyDocument()
{
    std::lock_guard<std::mutex> document(m_csDocument);
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (!m_survey)
            return false;
        // Playback writes the document only when something in it changed.
        if (!IsRecording())
            return m_survey->SaveIfChanged();
    }
    return SaveDocumentSnapshot(true);
}

bool CDataWriter::SetSurveyDescription(const std::string& text)
{
    // The document lock keeps a rotation's document from interleaving.
    std::lock_guard<std::mutex> document(m_csDocument);
    std::string before;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (!m_survey)
            return false;
        before = m_survey->GetDescription();
        m_survey->SetDescription(text);
    }
    if (SaveDocumentSnapshot(false))
        return true;
    std::lock_guard<CWriteLock> guard(m_csWrite);
    if (m_survey)
        m_survey->SetDescription(before);
    return false;
}

bool CDataWriter::IsDocumentSavePending()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_documentSavePending;
}

void CDataWriter::RetryDocumentSave()
{
    // A document being written meanwhile is tried again at the next turn.
    std::unique_lock<std::mutex> document(m_csDocument, std::try_to_lock);
    if (!document.owns_lock())
        return;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (!m_documentSavePending || !m_survey)
            return;
    }
    SaveDocumentSnapshot(true);
}

bool CDataWriter::IsNextFileReady()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_nextFile.fd >= 0 && m_nextFile.listed;
}

// ---------------------------------------------------------------------------------------------
// Write path
// ---------------------------------------------------------------------------------------------

int CDataWriter::AddPacket(const SDSHeader* header, const void* payload, CNavRecord* fix, bool* announce)
{
    *announce = false;
    if (!header || !payload)
        return 0;

    int result = 0;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (m_writeFd.load() < 0)
            return 0;

        // A document save that failed is tried again with every packet until it succeeds
        // (by the next one, while another thread writes the document).
        if (m_documentSavePending && m_survey) {
            std::unique_lock<std::mutex> document(m_csDocument, std::try_to_lock);
            if (document.owns_lock())
                SaveDocumentForWriter();
        }

        const bool sync = header->tag == SDS_TAG_SYNC;
        if (sync && m_survey) {
            if (m_autoFileNaming)
                ++m_syncCount;
            if (RotationDue() && m_nextFile.listed && NextFileFits())
                SwitchToNextFile(header, payload);
            else if (RotationWanted() && m_nextFile.fd < 0)
                WakePreparer();
        }

        if (header->tag == SDS_TAG_NAV && UpdateNavRecord(header, payload)) {
            *fix = m_navRecord;
            *announce = true;
        }

        // A fresh file still without a SYNC gets one ahead of this packet.
        if (m_needLeadSync && !sync) {
            if (!m_haveLeadSync)
                MakeLeadSync();
            if (WritePacket(reinterpret_cast<const SDSHeader*>(m_leadSync), m_leadSync + SDS_HEADER_SIZE))
                m_needLeadSync = false;
        }
        if (!m_needLeadSync || sync) {
            result = WritePacket(header, payload);
            if (result && sync)
                m_needLeadSync = false;
        }
    }

    if (result)
        m_follower.OnPacketWritten();
    return result;
}

bool CDataWriter::UpdateNavRecord(const SDSHeader* header, const void* payload)
{
    // The one decode of the fix on the write path.
    SDSNavPayload nav;
    if (!SDSDecodePayload(header, payload, &nav))
        return false;
    bool any = false;
    if (IsValue(nav.latitude)) { m_navRecord.SetLatitude(nav.latitude); any = true; }
    if (IsValue(nav.longitude)) { m_navRecord.SetLongitude(nav.longitude); any = true; }
    if (IsValue(nav.speed)) { m_navRecord.SetSpeed(nav.speed); any = true; }
    if (IsValue(nav.course)) { m_navRecord.SetCourse(nav.course); any = true; }
    if (IsValue(nav.heading)) { m_navRecord.SetHeading(nav.heading); any = true; }
    if (!any)
        return false;

    std::uint32_t stamp = header->timeStamp;
    const std::int64_t offset = m_follower.GetStampOffset();
    if (offset >= 0)
        stamp += static_cast<std::uint32_t>(offset);
    m_navRecord.SetTimeStamp(stamp);
    return true;
}

int CDataWriter::WritePacket(const SDSHeader* header, const void* payload)
{
    const int fd = m_writeFd.load();
    if (fd < 0)
        return 0;

    const std::size_t length = header->length;
    const std::size_t total = sizeof(SDSHeader) + length;
    std::size_t written = 0;
    int error = 0;
    while (written < total) {
        iovec iov[2];
        int n = 0;
        if (written < sizeof(SDSHeader)) {
            iov[n].iov_base = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(header) + written);
            iov[n].iov_len = sizeof(SDSHeader) - written;
            ++n;
        }
        const std::size_t payloadDone = written > sizeof(SDSHeader) ? written - sizeof(SDSHeader) : 0;
        if (length > payloadDone) {
            const BYTE* rest = static_cast<const BYTE*>(payload) + payloadDone;
            // A payload right behind its header (as the parsers hand packets out) goes as one
            // piece.
            if (n == 1 && static_cast<const BYTE*>(iov[0].iov_base) + iov[0].iov_len == rest) {
                iov[0].iov_len += length - payloadDone;
            } else {
                iov[n].iov_base = const_cast<BYTE*>(rest);
                iov[n].iov_len = length - payloadDone;
                ++n;
            }
        }
        // One piece goes by pwrite, which the kernel takes without copying an iovec in.
        const off_t at = static_cast<off_t>(m_writeOffset + written);
        const ssize_t r = n == 1 ? ::pwrite(fd, iov[0].iov_base, iov[0].iov_len, at) : ::pwritev(fd, iov, n, at);
        if (r > 0) {
            written += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        error = r < 0 ? errno : ENOSPC;
        break;
    }

    if (written == total) {
        m_writeOffset += total;
        PublishWritten();
        // A small packet that still fits says nothing about the large one that did not.
        if (m_failureEpisode && total >= m_failedSize && !m_documentSavePending)
            EndFailureEpisode();
        return 1;
    }
    m_failedSize = std::max(m_failedSize, total);

    // Take the partial packet back out so that the file stays a run of whole packets.
    if (::ftruncate(fd, static_cast<off_t>(m_writeOffset)) != 0) {
        TRACE("CDataWriter::AddPacket - cannot cut a partial packet at %llu (error %d)\n",
              static_cast<unsigned long long>(m_writeOffset), errno);
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            m_writeOffset = static_cast<std::uint64_t>(st.st_size);
        PublishWritten();
    }

    if (written < sizeof(SDSHeader))
        ReportWriteFailure(static_cast<unsigned>(sizeof(SDSHeader)), static_cast<unsigned>(written), error);
    else
        ReportWriteFailure(static_cast<unsigned>(length),
                           static_cast<unsigned>(written - sizeof(SDSHeader)), error);
    return 0;
}

void CDataWriter::ReportWriteFailure(unsigned requested, unsigned written, int error)
{
    TRACE("Data write fail. Attempted to write %u bytes.  Actually wrote %u bytes. Error(%u)",
          requested, written, static_cast<unsigned>(error));
    TRACE("Data write fail in \"%s\": %s\n", m_writePath.c_str(), std::strerror(error));
    StartFailureEpisode();
}

// One message box per episode, never raised on the producer's thread.
void CDataWriter::StartFailureEpisode()
{
    if (m_failureEpisode)
        return;
    m_failureEpisode = true;
    m_notifier->PostMessage(CNotifier::MSG_WRITE_FAILED, 0, 0);
}

void CDataWriter::EndFailureEpisode()
{
    m_failureEpisode = false;
    m_failedSize = 0;
}

bool CDataWriter::SaveDocumentForWriter()
{
    bool saved = false;
    if (m_nextFile.fd >= 0) {
        CSurvey document = DocumentSnapshot();
        saved = WriteDocument(document);
    } else {
        saved = WriteDocument(*m_survey);
    }
    NoteDocumentSave(saved, m_nextFile.serial, true);
    return saved;
}

// The survey as its document is to be: with the file made for the next rotation listed
// (current), so that no save drops it while a SYNC may start it.
CSurvey CDataWriter::DocumentSnapshot() const
{
    CSurvey document(*m_survey);
    if (m_nextFile.fd >= 0)
        document.AddFile(m_nextFile.name);
    return document;
}

// A document that does not list the file being written would leave its packets outside the
// survey after a crash: a failed save is reported like a failed write and tried again.
void CDataWriter::NoteDocumentSave(bool saved, unsigned serial, bool report)
{
    if (saved) {
        m_documentSavePending = false;
        if (m_nextFile.fd >= 0 && m_nextFile.serial == serial)
            m_nextFile.listed = true;
        return;
    }
    if (!report)
        return;
    TRACE("Survey document save fail in \"%s\": %s\n", m_survey->GetDocumentPath().c_str(),
          std::strerror(errno));
    if (!m_documentSavePending) {
        m_documentSavePending = true;
        m_notifier->PostMessage(CNotifier::MSG_SAVE_PENDING, 0, 0);
    }
    StartFailureEpisode();
}

bool CDataWriter::SaveDocumentSnapshot(bool report)
{
    CSurvey document;
    unsigned serial = 0;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (!m_survey)
            return false;
        document = DocumentSnapshot();
        serial = m_nextFile.serial;
    }
    const bool saved = WriteDocument(document);
    const int error = errno;
    std::lock_guard<CWriteLock> guard(m_csWrite);
    if (m_survey) {
        errno = error;
        NoteDocumentSave(saved, serial, report);
    }
    return saved;
}

void CDataWriter::CloseWriteFile()
{
    const int fd = m_writeFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    m_writeOffset = 0;
    m_writeFileIndex = -1;
    m_written.store(0);
    m_writePath.clear();
    m_needLeadSync = false;
    m_haveLeadSync = false;
}

void CDataWriter::UseWriteFile(int fd, const std::string& name)
{
    CloseWriteFile();
    m_writeFd = fd;
    m_writeOffset = 0;
    m_writePath = (fs::path(m_survey->GetFolder()) / name).string();
    // A new data file starts a new account of failures.
    EndFailureEpisode();
}

// A SYNC for the present moment, on the stream clock when a sonar has set it.
void CDataWriter::MakeLeadSync()
{
    std::uint64_t secondStart = 0;
    const auto reference = static_cast<DWORD>(CReferenceTime().GetTime(&secondStart));
    DWORD stamp = static_cast<DWORD>(secondStart);
    if (const DWORD now = GetStreamTime(); now != 0)
        stamp = now - static_cast<DWORD>(platform::GetTickCount64() - secondStart);
    SDSMakeSyncPacket(m_leadSync, stamp, reference);
    m_haveLeadSync = true;
}

std::string CDataWriter::NextAutoFileName() const
{
    return m_survey ? m_survey->GetNextDataFileName() : std::string();
}

int CDataWriter::CreateDataFile(const std::string& wantedName, std::string* usedName)
{
    if (!m_survey) {
        TRACE("CDataWriter - refused data file name \"%s\"\n", wantedName.c_str());
        return -1;
    }
    return CreateFileIn(m_survey->GetFolder(), wantedName, usedName);
}

// ---------------------------------------------------------------------------------------------
// Rotation
// ---------------------------------------------------------------------------------------------

// A file is made for the next rotation on request, or once the SYNC count comes within
// SYNCS_AHEAD of the rotation.
bool CDataWriter::RotationWanted() const
{
    return m_newFileRequest || (m_autoFileNaming && m_syncCount + SYNCS_AHEAD >= SYNCS_PER_FILE);
}

bool CDataWriter::RotationDue() const
{
    return m_newFileRequest || (m_autoFileNaming && m_syncCount >= SYNCS_PER_FILE);
}

// Whether the file made ahead still has the name the rotation would give it now.
bool CDataWriter::NextFileFits() const
{
    if (m_nextFile.autoNamed)
        return m_autoFileNaming;
    return !m_autoFileNaming && m_newFileRequest && m_nextFile.typedName == m_nextFileName;
}

// A file made ahead that no longer fits the naming goes, and another is made if still wanted.
void CDataWriter::CheckNextFile()
{
    if (m_nextFile.fd >= 0 && !NextFileFits())
        WakePreparer();
}

// The rotating SYNC's share: the file and its listing are on disk already.
void CDataWriter::SwitchToNextFile(const SDSHeader* sync, const void* payload)
{
    const CNextFile next = std::exchange(m_nextFile, CNextFile());
    m_syncCount = 0;
    m_newFileRequest = false;
    UseWriteFile(next.fd, next.name);
    // Should the SYNC that rotated not land, it still opens the file ahead of what follows.
    if (sync->length == SDS_SYNC_LENGTH) {
        std::memcpy(m_leadSync, sync, SDS_HEADER_SIZE);
        std::memcpy(m_leadSync + SDS_HEADER_SIZE, payload, SDS_SYNC_LENGTH);
        m_needLeadSync = true;
        m_haveLeadSync = true;
    }
    // The document on disk lists it so already.
    AddSurveyFile(next.name);
    if (!next.autoNamed)
        m_nextFileName.clear();
}

void CDataWriter::WakePreparer()
{
    {
        std::lock_guard<std::mutex> lock(m_prepareLock);
        m_prepareWanted = true;
    }
    m_prepareWake.notify_one();
}

void CDataWriter::StartPreparer()
{
    if (m_preparerRunning.load())
        return;
    m_preparerRunning = true;
    if (!m_preparer.Start([this] { PreparerProc(); })) {
        TRACE("CDataWriter - no thread to make data files ahead; rotations wait for a request\n");
        m_preparerRunning = false;
    }
}

void CDataWriter::StopPreparer()
{
    m_preparerRunning = false;
    WakePreparer();
    if (m_preparer.Joinable())
        WaitForThreadEnd(m_preparer);
}

void CDataWriter::PreparerProc()
{
    while (m_preparerRunning.load()) {
        {
            std::unique_lock<std::mutex> lock(m_prepareLock);
            // Bounded, as every wait of a worker is.
            m_prepareWake.wait_for(lock, std::chrono::seconds(1),
                                   [this] { return m_prepareWanted || !m_preparerRunning.load(); });
            if (!m_prepareWanted)
                continue;
            m_prepareWanted = false;
        }
        if (m_preparerRunning.load())
            PrepareNextFile();
    }
}

// Withdraws a file made ahead that no longer fits, then makes the file the next rotation
// wants and writes a document that lists it: all off the write lock, which is taken only to
// look and to note.
void CDataWriter::PrepareNextFile()
{
    std::lock_guard<std::mutex> document(m_csDocument);
    CNextFile stale;
    fs::path folder;
    std::string wanted;
    CNextFile made;
    bool make = false;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (!m_survey || !IsRecording())
            return;
        if (m_nextFile.fd >= 0 && !NextFileFits())
            stale = std::exchange(m_nextFile, CNextFile());
        if (m_nextFile.fd < 0 && RotationWanted()) {
            make = true;
            folder = m_survey->GetFolder();
            made.autoNamed = m_autoFileNaming;
            if (made.autoNamed) {
                wanted = NextAutoFileName();
            } else {
                made.typedName = m_nextFileName;
                wanted = m_survey->MakeUniqueFileName(m_nextFileName);
            }
        }
    }
    if (stale.fd >= 0)
        WithdrawFile(stale, true);
    if (!make)
        return;
    made.fd = CreateFileIn(folder, wanted, &made.name);
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (made.fd < 0) {
            // As a rotation that cannot make its file: recording goes on in the current one,
            // and the next attempt comes after another full count or another request.
            if (made.autoNamed)
                m_syncCount = 0;
            m_newFileRequest = false;
            return;
        }
        made.path = (folder / made.name).string();
        made.serial = ++m_nextFileSerial;
        m_nextFile = made;
    }
    SaveDocumentSnapshot(true);
}

void CDataWriter::DropNextFile()
{
    CNextFile next;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        next = std::exchange(m_nextFile, CNextFile());
    }
    if (next.fd >= 0)
        WithdrawFile(next, false);
}

// The file was never written: it goes once no document on disk lists it (else it stays, an
// empty file that the next opening of the survey clears away or reads as nothing).
void CDataWriter::WithdrawFile(const CNextFile& file, bool report)
{
    if (!file.listed || SaveDocumentSnapshot(report))
        RemoveIfSameEmptyFile(file.fd, file.path);
    ::close(file.fd);
}

void CDataWriter::SetSurvey(CSurvey* survey)
{
    std::lock_guard<std::mutex> files(m_csFileList);
    m_survey = survey;
    ++m_fileListVersion;
}

void CDataWriter::AddSurveyFile(const std::string& name, bool startsSession)
{
    std::lock_guard<std::mutex> files(m_csFileList);
    // Known to the reader before it can list the file.
    m_writeFileIndex = m_survey->GetFileCount();
    PublishWritten();
    m_survey->AddFile(name, startsSession);
    ++m_fileListVersion;
}

void CDataWriter::PublishWritten()
{
    const std::uint64_t file = m_writeFileIndex >= 0 && m_writeFileIndex < (1 << (63 - WRITTEN_BITS))
                                   ? static_cast<std::uint64_t>(m_writeFileIndex) + 1
                                   : 0;
    const std::uint64_t bytes = std::min<std::uint64_t>(m_writeOffset, (std::uint64_t{1} << WRITTEN_BITS) - 1);
    m_written.store(file << WRITTEN_BITS | bytes, std::memory_order_release);
}

std::uint64_t CDataWriter::WrittenBytes(int fileIndex) const
{
    const std::uint64_t written = m_written.load(std::memory_order_acquire);
    const std::uint64_t file = written >> WRITTEN_BITS;
    if (file == 0 || fileIndex < 0 || file != static_cast<std::uint64_t>(fileIndex) + 1)
        return UINT64_MAX;
    return written & ((std::uint64_t{1} << WRITTEN_BITS) - 1);
}

bool CDataWriter::StartsSession(int fileIndex)
{
    std::lock_guard<std::mutex> files(m_csFileList);
    return m_survey && fileIndex >= 0 && fileIndex < m_survey->GetFileCount() &&
           m_survey->GetFile(fileIndex).StartsSession();
}

bool CDataWriter::SessionStartsAfter(int fileIndex)
{
    std::lock_guard<std::mutex> files(m_csFileList);
    for (int f = std::max(fileIndex + 1, 0); m_survey && f < m_survey->GetFileCount(); ++f)
        if (m_survey->GetFile(f).StartsSession())
            return true;
    return false;
}

std::string CDataWriter::DataFilePath(int fileIndex, bool* exists)
{
    *exists = false;
    std::lock_guard<std::mutex> files(m_csFileList);
    if (!m_survey || fileIndex < 0 || fileIndex >= m_survey->GetFileCount())
        return std::string();
    // Whatever its status: another program may have written none, or a word of its own.
    *exists = true;
    // Empty for a name that is not a bare file name: such a file is skipped.
    return m_survey->GetDataFilePath(fileIndex);
}

bool CDataWriter::CopySurvey(CSurvey* out)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    if (!m_survey || !out)
        return false;
    *out = *m_survey;
    return true;
}

std::string CDataWriter::GetSurveyDocumentPath()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetDocumentPath() : std::string();
}

std::string CDataWriter::GetSurveyFolder()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetFolder() : std::string();
}

int CDataWriter::GetFileCount()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetFileCount() : 0;
}

std::string CDataWriter::GetFileName(unsigned i)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetFile(static_cast<int>(i)).GetFileName() : std::string("None");
}

