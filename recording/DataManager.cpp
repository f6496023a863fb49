#include "recording/DataManager.h"

#include "data/SDS.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "app/Messages.h"
#include "recording/Survey.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kWriteFailText = "Data write fail. Please close and restart the application.";

// Little-endian fields read in place; callers check the length first.
template <typename T>
T Field(const BYTE* p, std::size_t offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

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

} // namespace

// Shows the write failure message on the user-interface thread; producers only post to it.
class CDataManager::CNotifier : public CWnd {
public:
    static constexpr UINT MSG_WRITE_FAILED = WM_USER + 1;
    CNotifier() { CreateHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == MSG_WRITE_FAILED) {
            platform::AfxMessageBox(kWriteFailText, platform::MB_OK | platform::MB_ICONERROR);
            return 1;
        }
        return CWnd::WindowProc(msg, wParam, lParam);
    }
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

void SDSPacketCounts::Reset()
{
    for (auto* c : {&total, &sync, &nav, &sonar, &fat, &nmea, &mag, &zell, &other})
        c->store(0);
}

void SDSPacketCounts::Count(std::uint32_t tag)
{
    switch (tag) {
    case SDS_TAG_SYNC: ++sync; break;
    case SDS_TAG_NAV: ++nav; break;
    case SDS_TAG_SNR:
    case SDS_TAG_SNR2: ++sonar; break;
    case SDS_TAG_FAT: ++fat; break;
    case SDS_TAG_NMEA: ++nmea; break;
    case SDS_TAG_MAG: ++mag; break;
    case SDS_TAG_ZELL: ++zell; break;
    default: ++other; break;
    }
    ++total;
}

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------

CDataManager::CDataManager()
    : m_fp(MAX_DATA_FILES, nullptr), m_notifier(std::make_unique<CNotifier>())
{
    Close();
}

CDataManager::~CDataManager()
{
    Close();
}

void CDataManager::Close()
{
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        m_autoFileNaming = true;
        m_newFileRequest = false;
    }

    if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd())
        main->SendMessage(WM_VORN_SETSURVEY, 0, 0);

    // The reader must be gone before any handle or list it uses is touched.
    StopReaderThread();
    {
        std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
        for (FILE*& fp : m_fp) {
            if (fp) {
                std::fclose(fp);
                fp = nullptr;
            }
        }
    }
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        CloseWriteFile();
        m_navRecord.Reset();
    }

    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        m_headerIndex.RemoveAll();
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
        m_sonarElements.RemoveAll();
        m_sonarElementCount = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
        m_navElements.RemoveAll();
        m_navElementCount = 0;
    }

    m_readerCaughtUp = true;
    m_readerRunning = false;
    ResetClock();
    m_lastSpeedOverGround = NO_VALUE_D;
    m_sourceType = 0;
    m_streamFilePath.clear();
    m_packetCounts.Reset();

    CSurvey* survey = nullptr;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        survey = m_survey;
        m_survey = nullptr;
    }
    if (survey) {
        survey->Save();
        if (survey->IsTemporary()) {
            std::error_code ec;
            fs::remove(fs::path(survey->GetDocumentPath()), ec);
        }
        delete survey;
    }

    m_currentReadFile = 0;
    ResetDecodingState();
    m_markersEnabled = true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        m_markerDb.RemoveAllMarkers();
        m_laybackDb.RemoveAllEvents();
        m_pendingMarker.SetDefaults();
        m_pendingLayback.SetDefaults();
    }
    m_writeFailureShown = false;
}

void CDataManager::ResetDecodingState()
{
    m_workElement.Reset();
    m_lastNavIndex = -1;
    m_currentNav.Reset();
    m_lastPort1Frequency = NO_VALUE_D;
    m_lastStbd1Frequency = NO_VALUE_D;
    for (double& f : m_lastSlotFrequency)
        f = NO_VALUE_D;
    std::memset(m_lastZell, 0, sizeof(m_lastZell));
    std::memset(m_lastQolt, 0, sizeof(m_lastQolt));
}

void CDataManager::ResetClock()
{
    m_clock = ClockState();
    m_stampOffset = -1;
}

bool CDataManager::NewSurvey(const CSurvey& record)
{
    Close();

    auto* survey = new CSurvey();
    survey->Assign(record);
    m_surveyVersion = survey->GetVersion();

    std::string name;
    int fd = -1;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        m_survey = survey;
        fd = CreateDataFile(NextAutoFileName(), &name);
        if (fd < 0) {
            // Nothing of the failed survey is kept or written.
            m_survey = nullptr;
            delete survey;
        } else {
            m_writeFd = fd;
            m_writeOffset = 0;
            survey->AddFile(name);
            survey->Save();
        }
    }
    if (fd < 0) {
        Close();
        return false;
    }
    m_streamFilePath = (fs::path(survey->GetFolder()) / name).string();
    m_sourceType = 2;
    survey->SetOpen();
    m_readerCaughtUp = false;

    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (platform::IsBareFileName(survey->GetMarkerFile()))
            m_markerDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetMarkerFile()).string());
        if (platform::IsBareFileName(survey->GetLaybackFile()))
            m_laybackDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetLaybackFile()).string());
        m_markerDb.WriteDatabaseFile();
    }

    StartReaderThread();
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETSURVEY, reinterpret_cast<WPARAM>(survey), 0);
    return true;
}

bool CDataManager::OpenSurvey(const std::string& documentPath, bool readOnly)
{
    Close();

    auto* survey = new CSurvey();
    fs::path doc(documentPath);
    survey->SetName(doc.filename().string());
    survey->SetFolder(doc.parent_path().string());
    if (!survey->Load()) {
        delete survey;
        Close();
        return false;
    }
    m_surveyVersion = survey->GetVersion();
    m_markersEnabled = !survey->IsTemporary();

    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (platform::IsBareFileName(survey->GetMarkerFile())) {
            m_markerDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetMarkerFile()).string());
            m_markerDb.ReadDatabaseFile();
        }
        if (platform::IsBareFileName(survey->GetLaybackFile())) {
            m_laybackDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetLaybackFile()).string());
            m_laybackDb.ReadDatabaseFile();
        }
    }

    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        m_survey = survey;
        if (!readOnly) {
            std::string name;
            int fd = CreateDataFile(NextAutoFileName(), &name);
            if (fd < 0) {
                m_survey = nullptr;
                delete survey;
                survey = nullptr;
            } else {
                m_writeFd = fd;
                m_writeOffset = 0;
                survey->AddFile(name);
                survey->Save();
            }
        }
    }
    if (!survey) {
        Close();
        return false;
    }

    survey->SetOpen();
    m_sourceType = 2;
    m_readerCaughtUp = false;
    StartReaderThread();

    if (CWnd* main = GetMainWindow()) {
        main->SendMessage(WM_VORN_SETSURVEY, reinterpret_cast<WPARAM>(survey), 0);
        main->PostMessage(WM_VORN_SAVESURVEY, 0, 0);
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        for (int i = 0; i < m_laybackDb.GetEventCount(); ++i)
            main->PostMessage(WM_VORN_LAYBACKEVENT_CHANGED, static_cast<WPARAM>(i), 1);
        for (int j = 0; j < m_markerDb.GetMarkerCount(); ++j) {
            TMarker marker;
            if (m_markerDb.GetMarker(j, &marker))
                main->PostMessage(WM_VORN_MARKEREVENT_CHANGED, static_cast<WPARAM>(marker.id), 1);
        }
    }
    return true;
}

bool CDataManager::OpenStreamFile(const std::string& path)
{
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe)
        return false;
    std::fclose(probe);

    Close();
    m_markersEnabled = true;
    m_streamFilePath = path;
    // A single file carries no document version; it keeps the original clock.
    m_surveyVersion = 0;
    m_sourceType = 1;
    m_readerCaughtUp = false;
    StartReaderThread();
    return true;
}

bool CDataManager::StartNewFile()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    if (!IsRecording())
        return false;
    m_newFileRequest = true;
    return true;
}

void CDataManager::SetAutoFileNaming(bool on)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    m_autoFileNaming = on;
}

void CDataManager::SetNextFileName(const std::string& name)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    m_nextFileName = name;
}

std::string CDataManager::GetNextDataFileName()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetNextDataFileName() : std::string("None");
}

std::string CDataManager::MakeDataFileName(const std::string& name)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->MakeUniqueFileName(name) : name;
}

bool CDataManager::SaveSurveyDocument()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey && m_survey->Save();
}

bool CDataManager::SetSurveyDescription(const std::string& text)
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    if (!m_survey)
        return false;
    const std::string before = m_survey->GetDescription();
    m_survey->SetDescription(text);
    if (m_survey->Save())
        return true;
    m_survey->SetDescription(before);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Write path
// ---------------------------------------------------------------------------------------------

int CDataManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return 0;

    bool announce = false;
    CNavRecord announced;
    int result = 0;
    {
        std::lock_guard<CWriteLock> guard(m_csWrite);
        if (m_writeFd.load() < 0)
            return 0;

        if (header->tag == SDS_TAG_SYNC && m_survey) {
            if (m_autoFileNaming)
                ++m_syncCount;
            if (m_syncCount >= SYNCS_PER_FILE || m_newFileRequest) {
                m_syncCount = 0;
                m_newFileRequest = false;
                RotateFile();
            }
        }

        if (header->tag == SDS_TAG_NAV && UpdateNavRecord(header, payload)) {
            announced = m_navRecord;
            announce = true;
        }

        result = WritePacket(header, payload);
    }

    if (result)
        m_readerCaughtUp = false;

    // Sent only once the write lock is released: the main window's thread may be waiting
    // for that lock.
    if (announce) {
        if (!QCoreApplication::instance())
            TRACE("AddSDSPacket: Disconnected from MainFrame!\n");
        else if (CWnd* main = GetMainWindow())
            main->SendMessage(WM_VORN_NAVRECORD, reinterpret_cast<WPARAM>(&announced), 0);
    }
    return result;
}

bool CDataManager::UpdateNavRecord(const SDSHeader* header, const void* payload)
{
    if (header->length < 30)
        return false;
    const auto* p = static_cast<const BYTE*>(payload);
    const double lat = Field<double>(p, 2);
    const double lon = Field<double>(p, 10);
    const float course = Field<float>(p, 18);
    const float heading = Field<float>(p, 22);
    const float speed = Field<float>(p, 26);

    bool any = false;
    if (IsValue(lat)) { m_navRecord.SetLatitude(lat); any = true; }
    if (IsValue(lon)) { m_navRecord.SetLongitude(lon); any = true; }
    if (IsValue(speed)) { m_navRecord.SetSpeed(speed); any = true; }
    if (IsValue(course)) { m_navRecord.SetCourse(course); any = true; }
    if (IsValue(heading)) { m_navRecord.SetHeading(heading); any = true; }
    if (!any)
        return false;

    std::uint32_t stamp = header->timeStamp;
    const std::int64_t offset = m_stampOffset.load();
    if (offset >= 0)
        stamp += static_cast<std::uint32_t>(offset);
    m_navRecord.SetTimeStamp(stamp);
    return true;
}

int CDataManager::WritePacket(const SDSHeader* header, const void* payload)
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
            iov[n].iov_base = const_cast<BYTE*>(static_cast<const BYTE*>(payload) + payloadDone);
            iov[n].iov_len = length - payloadDone;
            ++n;
        }
        const ssize_t r = ::pwritev(fd, iov, n, static_cast<off_t>(m_writeOffset + written));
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
        m_writeFailureShown = false;
        return 1;
    }

    // Take the partial packet back out so that the file stays a run of whole packets.
    if (::ftruncate(fd, static_cast<off_t>(m_writeOffset)) != 0) {
        TRACE("CDataManager::AddSDSPacket - cannot cut a partial packet at %llu (error %d)\n",
              static_cast<unsigned long long>(m_writeOffset), errno);
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            m_writeOffset = static_cast<std::uint64_t>(st.st_size);
    }

    if (written < sizeof(SDSHeader))
        ReportWriteFailure(static_cast<unsigned>(sizeof(SDSHeader)), static_cast<unsigned>(written), error);
    else
        ReportWriteFailure(static_cast<unsigned>(length),
                           static_cast<unsigned>(written - sizeof(SDSHeader)), error);
    return 0;
}

void CDataManager::ReportWriteFailure(unsigned requested, unsigned written, int error)
{
    TRACE("Data write fail. Attempted to write %u bytes.  Actually wrote %u bytes. Error(%u)",
          requested, written, static_cast<unsigned>(error));
    // Once per run of failures, and never from the producer's thread.
    if (!m_writeFailureShown.exchange(true))
        m_notifier->PostMessage(CNotifier::MSG_WRITE_FAILED, 0, 0);
}

void CDataManager::CloseWriteFile()
{
    const int fd = m_writeFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    m_writeOffset = 0;
}

std::string CDataManager::NextAutoFileName() const
{
    return m_survey ? m_survey->GetNextDataFileName() : std::string();
}

int CDataManager::CreateDataFile(const std::string& wantedName, std::string* usedName)
{
    if (!m_survey || !platform::IsBareFileName(wantedName)) {
        TRACE("CDataManager - refused data file name \"%s\"\n", wantedName.c_str());
        return -1;
    }
    const fs::path folder(m_survey->GetFolder());
    std::string name = wantedName;
    // Never open over an existing file: take the next free number instead.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::string path = (folder / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *usedName = name;
            return fd;
        }
        if (errno != EEXIST) {
            TRACE("CDataManager - cannot create \"%s\": %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        name = NextNumberedName(name);
    }
    return -1;
}

bool CDataManager::RotateFile()
{
    std::string wanted;
    if (m_autoFileNaming) {
        wanted = NextAutoFileName();
    } else {
        m_nextFileName = m_survey->MakeUniqueFileName(m_nextFileName);
        wanted = m_nextFileName;
    }
    std::string name;
    const int fd = CreateDataFile(wanted, &name);
    if (fd < 0)
        return false;
    CloseWriteFile();
    m_writeFd = fd;
    m_writeOffset = 0;
    m_survey->AddFile(name);
    if (!m_autoFileNaming)
        m_nextFileName.clear();
    m_survey->Save();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reader thread
// ---------------------------------------------------------------------------------------------

void CDataManager::StartReaderThread()
{
    if (m_readerRunning.load()) {
        m_readerCaughtUp = false;
        return;
    }
    if (m_readerThread.Joinable())
        WaitForThreadEnd(m_readerThread);
    m_readerRunning = true;
    if (!m_readerThread.Start([this] { ReaderThreadProc(); }))
        m_readerRunning = false;
}

void CDataManager::StopReaderThread()
{
    m_readerRunning = false;
    if (m_readerThread.Joinable())
        WaitForThreadEnd(m_readerThread);
}

std::string CDataManager::DataFilePath(int fileIndex, bool* exists)
{
    *exists = false;
    std::lock_guard<CWriteLock> guard(m_csWrite);
    if (!m_survey || fileIndex < 0 || fileIndex >= m_survey->GetFileCount())
        return std::string();
    if (m_survey->GetFile(fileIndex).GetStatus() == CSurveyFile::STATUS_NONE)
        return std::string();
    *exists = true;
    // Empty for a name that is not a bare file name: such a file is skipped.
    return m_survey->GetDataFilePath(fileIndex);
}

void CDataManager::ReaderThreadProc()
{
    if (!QCoreApplication::instance())
        return;

    const bool survey = m_sourceType.load() == 2;
    int current = 0;
    m_currentReadFile = 0;

    auto openFile = [this](const std::string& path, int index) -> int {
        if (path.empty())
            return -1;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        FILE* fp = std::fopen(path.c_str(), "rb");
        if (!fp) {
            ::close(fd);
            return -1;
        }
        std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
        if (m_fp[index])
            std::fclose(m_fp[index]);
        m_fp[index] = fp;
        return fd;
    };

    int fd = -1;
    if (survey) {
        bool exists = false;
        fd = openFile(DataFilePath(0, &exists), 0);
    } else {
        fd = openFile(m_streamFilePath, 0);
        if (fd < 0)
            return;
    }

    // Files are read straight into the parser's buffer and packets handled where they lie:
    // indexing a survey then costs little more than reading it.
    CSDS parser;
    bool endSeenOnce = false;

    while (m_readerRunning.load()) {
        while (m_readerCaughtUp.load()) {
            if (!m_readerRunning.load())
                goto done;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }

        if (parser.GetFreeSpace() == 0) {
            // A full buffer that yields no packet: it is discarded for the next chunk and the
            // parser looks for the next SYNC, so reading never stalls here.
            TRACE("CDataManager::ReaderThreadProc - parser buffer full without a packet in file %d; resynchronising\n",
                  current);
        }
        unsigned want = 0;
        BYTE* tail = parser.GetWriteSpace(&want);

        ssize_t got = fd >= 0 ? ::read(fd, tail, want) : 0;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            bool exists = false;
            const std::string next = survey && current + 1 < MAX_DATA_FILES
                                         ? DataFilePath(current + 1, &exists)
                                         : std::string();
            if (exists) {
                // The writer finished this file before it listed the next one; read to its
                // end once more so that no packet written meanwhile is missed.
                if (!endSeenOnce && fd >= 0) {
                    endSeenOnce = true;
                    continue;
                }
                endSeenOnce = false;
                const int nextFd = openFile(next, current + 1);
                ++current;
                m_currentReadFile = current;
                if (nextFd < 0) {
                    TRACE("CDataManager::ReaderThreadProc - skipping data file %d\n", current);
                    if (fd >= 0)
                        ::close(fd);
                    fd = -1;
                    continue;
                }
                if (fd >= 0)
                    ::close(fd);
                fd = nextFd;
                parser.Reset();
                continue;
            }
            // Caught up. Set the flag before one more look, so that a write that cleared it
            // just before is not lost.
            m_readerCaughtUp = true;
            got = fd >= 0 ? ::read(fd, tail, want) : 0;
            if (got <= 0)
                continue;
            m_readerCaughtUp = false;
        }
        endSeenOnce = false;

        parser.CommitData(static_cast<unsigned>(got));
        std::uint64_t offset = 0;
        const SDSHeader* packet = nullptr;
        while (m_readerRunning.load() && parser.GetNextPacketInPlace(&packet, &offset) == 1)
            HandlePacket(reinterpret_cast<const BYTE*>(packet), offset, current);
    }
done:
    if (fd >= 0)
        ::close(fd);
}

void CDataManager::HandlePacket(const BYTE* packet, std::uint64_t offset, int fileIndex)
{
    SDSIndexEntry entry;
    BuildHeaderIndexEntry(packet, offset, &entry);
    entry.fileIndex = fileIndex;
    int index;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        index = m_headerIndex.Add(entry);
    }
    if (index >= 0)
        m_packetCounts.Count(entry.tag);
    DecodePacket(index, &entry, packet + sizeof(SDSHeader));
    // Recorded packets go on to the data output from here.
}

void CDataManager::BuildHeaderIndexEntry(const BYTE* packet, std::uint64_t offset, SDSIndexEntry* entry)
{
    SDSHeader h;
    std::memcpy(&h, packet, sizeof(h));
    const BYTE* payload = packet + sizeof(SDSHeader);
    const std::uint32_t raw = h.timeStamp;
    const bool versionZero = m_surveyVersion.load() == 0;

    std::uint32_t s = raw;
    if (m_stampOffset.load() >= 0)
        s = raw + static_cast<std::uint32_t>(m_stampOffset.load());

    std::uint32_t subKey = h.misc[0];
    if (h.tag == SDS_TAG_SYNC && h.length >= 6) {
        std::uint32_t r = Field<std::uint32_t>(payload, 0);
        const std::uint16_t interval = Field<std::uint16_t>(payload, 4);
        subKey = interval;
        if (versionZero) {
            if (m_clock.baseRefTime > r)
                r = m_clock.lastSyncRefTime + m_clock.interval;
            if (static_cast<std::int64_t>(static_cast<std::int32_t>(r - m_clock.lastSyncRefTime)) >
                2 * static_cast<std::int64_t>(m_clock.interval))
                m_clock.rebase = true;
            if (static_cast<std::int32_t>(raw - m_clock.lastStamp) < 0)
                m_clock.rebase = true;
            if (m_clock.rebase) {
                m_clock.baseRefTime = r;
                m_clock.interval = interval / 1000u;
                m_clock.baseStamp = raw;
                m_clock.rebase = false;
            }
        } else if (s < m_clock.lastStamp) {
            const std::uint32_t off = interval + m_clock.lastStamp - raw;
            m_stampOffset = off;
            s = raw + off;
        }
        m_clock.lastSyncRefTime = r;
        m_clock.lastStamp = s;
    } else if (h.tag == SDS_TAG_SNR) {
        subKey = h.length >= 2 ? Field<std::uint16_t>(payload, 0) : 0;
    } else if (h.tag == SDS_TAG_SNR2) {
        subKey = h.length >= 1 ? payload[0] : 0;
    }

    if (versionZero) {
        entry->time = static_cast<double>(m_clock.baseRefTime) +
                      (static_cast<double>(s) - static_cast<double>(m_clock.baseStamp)) / 1000.0;
        entry->referenceTime = entry->time;
    } else {
        entry->time = static_cast<double>(s) / 1000.0;
        entry->referenceTime = static_cast<double>(m_clock.lastSyncRefTime) +
                         (static_cast<double>(s) - static_cast<double>(m_clock.lastStamp)) / 1000.0;
    }
    entry->tag = h.tag;
    entry->subKey = subKey;
    entry->fileIndex = 0;
    entry->offset = static_cast<std::int64_t>(offset);
    entry->length = h.length;
}

// ---------------------------------------------------------------------------------------------
// Packet reads
// ---------------------------------------------------------------------------------------------

bool CDataManager::ReadSDSHeaderAt(int index, void* header)
{
    SDSIndexEntry entry;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        const SDSIndexEntry* e = m_headerIndex.GetAt(index);
        if (!e)
            return false;
        entry = *e;
    }
    if (entry.fileIndex < 0 || entry.fileIndex >= MAX_DATA_FILES)
        return false;
    FILE* fp = m_fp[entry.fileIndex];
    if (!fp)
        return false;
    return ::pread(fileno(fp), header, sizeof(SDSHeader), static_cast<off_t>(entry.offset)) ==
           static_cast<ssize_t>(sizeof(SDSHeader));
}

bool CDataManager::GetSDSHeader(int index, void* header)
{
    if (!header)
        return false;
    std::memset(header, 0, sizeof(SDSHeader));
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    return ReadSDSHeaderAt(index, header);
}

bool CDataManager::GetSDSData(int index, void* buffer, int size, std::size_t capacity)
{
    if (!buffer)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    SDSIndexEntry entry;
    {
        std::lock_guard<std::recursive_mutex> hi(m_csHeaderIndex);
        const SDSIndexEntry* e = m_headerIndex.GetAt(index);
        if (!e)
            return false;
        entry = *e;
    }
    SDSHeader header;
    if (!ReadSDSHeaderAt(index, &header))
        return false;
    FILE* fp = entry.fileIndex >= 0 && entry.fileIndex < MAX_DATA_FILES ? m_fp[entry.fileIndex] : nullptr;
    if (!fp) {
        TRACE("m_fp is NULL in CDataManager::GetSDSData()\r\n");
        return false;
    }
    if (size < 0 || static_cast<std::size_t>(size) > capacity) {
        TRACE("Check header #%i for max_size\r\n", index);
        return false;
    }
    std::size_t done = 0;
    const auto want = static_cast<std::size_t>(size);
    while (done < want) {
        const ssize_t r = ::pread(fileno(fp), static_cast<BYTE*>(buffer) + done, want - done,
                                  static_cast<off_t>(entry.offset + sizeof(SDSHeader) + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

FILE* CDataManager::GetReadFile(int i)
{
    m_readerCaughtUp = true;
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    return i >= 0 && i < MAX_DATA_FILES ? m_fp[i] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Header index and sources
// ---------------------------------------------------------------------------------------------

const SDSIndexEntry* CDataManager::GetHeaderIndexEntry(int i)
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetAt(i);
}

int CDataManager::GetHeaderIndexCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetCount();
}

double CDataManager::GetFirstSyncTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetFirstSyncTime();
}

double CDataManager::GetLastSyncTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetLastSyncTime();
}

double CDataManager::GetSyncDuration()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetSyncDuration();
}

double CDataManager::GetFirstRefTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    const SDSIndexEntry* e = m_headerIndex.GetAt(0);
    return e ? e->referenceTime : 0.0;
}

std::string CDataManager::GetSurveyDocumentPath()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetDocumentPath() : std::string();
}

std::string CDataManager::GetSourceName()
{
    switch (m_sourceType.load()) {
    case 1: return m_streamFilePath;
    case 2: return GetSurveyDocumentPath();
    default: return std::string();
    }
}

std::string CDataManager::GetSurveyFolder()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetFolder() : std::string();
}

int CDataManager::GetFileCount()
{
    std::lock_guard<CWriteLock> guard(m_csWrite);
    return m_survey ? m_survey->GetFileCount() : 0;
}

std::string CDataManager::GetFileName(unsigned i)
{
    if (m_sourceType.load() == 1)
        return fs::path(m_streamFilePath).filename().string();
    std::lock_guard<CWriteLock> guard(m_csWrite);
    if (m_sourceType.load() == 2 && m_survey)
        return m_survey->GetFile(static_cast<int>(i)).GetFileName();
    return "None";
}

// ---------------------------------------------------------------------------------------------
// Element accessors
// ---------------------------------------------------------------------------------------------

CSonarElement* CDataManager::GetSonarElement(int i)
{
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    return m_sonarElements.GetAt(i);
}

int CDataManager::FindSonarElementIndex(double time)
{
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    return m_sonarElements.FindIndex(time);
}

double CDataManager::GetLastSonarElementTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    return m_sonarElements.GetEndTime();
}

CNavElement* CDataManager::GetNavElement(int i)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    return m_navElements.GetAt(i);
}

int CDataManager::FindNavElementIndex(double time)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    return m_navElements.FindIndex(time);
}

double CDataManager::GetLastNavTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    return m_navElements.GetEndTime();
}
