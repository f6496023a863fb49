/*
 * Reads text lines from a serial magnetometer on a worker thread and passes the values found in
 * them on as packets. OpenPort starts the thread, whose ReadLoop runs Pass about every 10 ms; Pass
 * sends a record for each reading and one more when readings stop. m_PassLock guards the port, the
 * current value and the sink, m_ReadingLock the snapshot that GetLastReading copies. Create must
 * come before OpenPort, and the thread must end before the port is closed or deleted.
 */
#include "navigation/MagInputManager.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/ReferenceTime.h"
#include "data/SDSCallback.h"
#include "io/MAG_Serial.h"
#include "io/WorkerThread.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "settings/MagnetometerSettings.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// The value of the number at text, as atof reads it; false when no digit was consumed.
bool ReadNumber(const char* text, double* value)
{
    if (!text)
        return false;
    char* end = nullptr;
    const double v = platform::ParseDouble(text, &end);
    if (!end || end == text)
        return false;
    // The consumed text must hold a digit, so words such as "inf" or "nan" do not count as a
    // reading even if the parser takes them.
    for (const char* p = text; p < end; ++p) {
        if (*p >= '0' && *p <= '9') {
            *value = v;
            return true;
        }
    }
    return false;
}

} // namespace

CMagInputManager::CMagInputManager()
{
    m_Mag.kind = 1;
}

CMagInputManager::~CMagInputManager()
{
    Destroy();
    DestroyHandle();
}

// If the holder of m_PassLock is itself waiting for a message sent to this thread, a plain lock
// would leave both stuck. So the lock is tried again after 200 microseconds, and pending sends are
// served in between.
std::unique_lock<std::recursive_mutex> CMagInputManager::LockPass()
{
    std::unique_lock<std::recursive_mutex> guard(m_PassLock, std::try_to_lock);
    while (!guard.owns_lock()) {
        ServePendingSends();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        guard.try_lock();
    }
    return guard;
}

bool CMagInputManager::Create(CWnd* parent)
{
    Destroy();
    auto port = std::make_unique<CMAG_Serial>();
    CWnd* mainWnd = GetMainWindow();
    if (!parent || !mainWnd)
        return false;  // the port object goes with `port`
    if (GetSafeHwnd())
        DestroyHandle();
    if (!CreateHandle())
        return false;
    {
        auto guard = LockPass();
        m_pPort = std::move(port);
        m_Mag = SDSMagPayload{};
        // Clearing the payload wiped the kind that the constructor had set, so it is set again.
        m_Mag.kind = 1;
        m_fCurrent = 0.0f;
        m_LastReadingTime = 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_ReadingLock);
        m_LastReading.Reset();
    }
    m_pMainWnd = mainWnd;
    mainWnd->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this), 0);
    SetSink(MsgResult<WM_VORN_GETDATAMANAGER>(mainWnd->SendMessage(WM_VORN_GETDATAMANAGER)));
    m_bCreated = true;
    return true;
}

// The thread and port stop first, then the sink goes, the subscription ends and the port object is
// deleted. A second call finds m_bCreated false and does nothing.
bool CMagInputManager::Destroy()
{
    if (!m_bCreated)
        return true;
    ClosePort();
    SetSink(nullptr);
    if (m_pMainWnd && m_pMainWnd->GetSafeHwnd())
        m_pMainWnd->SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(this), 0);
    m_pMainWnd = nullptr;
    {
        auto guard = LockPass();
        m_pPort.reset();
    }
    m_bCreated = false;
    return true;
}

bool CMagInputManager::OpenPort(const std::string& name, int baud, int type)
{
    if (!m_bCreated || !m_pPort)
        return false;
    // A port still open is closed first, and its thread with it.
    StopThread();
    m_pPort->Close();
    m_strPortName = name;
    m_nBaud = baud;
    m_nType.store(type);
    {
        std::lock_guard<std::mutex> guard(m_ReadingLock);
        m_LastReading.Reset();
    }
    if (!m_pPort->Open(name.c_str(), baud))
        return false;
    StartThread();
    // The thread may have stored a line by now, so just the name and baud rate are filled in and
    // the snapshot is not reset again.
    std::lock_guard<std::mutex> guard(m_ReadingLock);
    m_LastReading.portName = name;
    m_LastReading.baud = baud;
    return true;
}

bool CMagInputManager::ClosePort()
{
    if (!m_bCreated)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_ReadingLock);
        m_LastReading.Reset();
    }
    // The thread polls the port: it ends before the port closes.
    StopThread();
    if (m_pPort)
        m_pPort->Close();
    return true;
}

bool CMagInputManager::IsPortOpen() const
{
    return m_bCreated && m_pPort && m_pPort->IsOpen();
}

void CMagInputManager::GetLastReading(TMagReading* out) const
{
    if (!out)
        return;
    std::lock_guard<std::mutex> guard(m_ReadingLock);
    *out = m_LastReading;
}

void CMagInputManager::SetSink(CSDSCallback* sink)
{
    auto guard = LockPass();
    m_pSink = sink;
}

CSDSCallback* CMagInputManager::GetSink() const
{
    std::lock_guard<std::recursive_mutex> guard(m_PassLock);
    return m_pSink;
}

void CMagInputManager::StartThread()
{
    if (m_bRun.load())
        return;
    // Set before Start, because ReadLoop ends at once if it finds the flag false.
    m_bRun.store(true);
    if (!m_Thread.Start([this] { ReadLoop(); }))
        m_bRun.store(false);
}

void CMagInputManager::StopThread()
{
    {
        // Cleared under m_WakeLock so that the change cannot fall between the loop's test of the
        // flag and its sleep, where the notify would be missed.
        std::lock_guard<std::mutex> guard(m_WakeLock);
        m_bRun.store(false);
    }
    m_Wake.notify_all();
    StopDeviceThread(m_Thread, m_bRun, 1000, "CMagInputManager::StopThread()");
}

void CMagInputManager::ReadLoop()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_PassLock);
        if (m_pPort)
            m_pPort->Purge(true, false);
    }
    while (m_bRun.load()) {
        {
            std::unique_lock<std::mutex> guard(m_WakeLock);
            if (m_Wake.wait_for(guard, std::chrono::milliseconds(10), [this] { return !m_bRun.load(); }))
                break;
        }
        Pass();
    }
}

void CMagInputManager::Pass()
{
    std::lock_guard<std::recursive_mutex> pass(m_PassLock);
    CMAG_Serial* port = m_pPort.get();
    if (!port)
        return;
    const DWORD now = GetStreamTime();
    port->Poll();
    port->Lock();
    while (LineSlot* line = port->GetNextLine()) {
        const char* text = line->text ? line->text : "";
        {
            // The raw line is kept before parsing, so GetLastReading also shows input that yields
            // no value, with value and count left as they were.
            std::lock_guard<std::mutex> guard(m_ReadingLock);
            m_LastReading.rawLine = text;
            m_LastReading.lineTime = static_cast<int>(timeGetTime());
        }
        if (ParseReading(text)) {
            {
                std::lock_guard<std::mutex> guard(m_ReadingLock);
                m_LastReading.value = m_fCurrent;
                m_LastReading.count = ++m_nReadingCount;
            }
            // The record carries the time of its line, not that of the pass, so lines handled
            // together keep their own times.
            m_LastReadingTime = line->time;
            SendMagRecord();
        }
    }
    port->Unlock();
    if (ExpireReading(now))
        SendMagRecord();
}

bool CMagInputManager::ParseReading(const char* line)
{
    if (!line)
        return false;
    double v = 0.0;
    bool ok = false;
    switch (m_nType.load()) {
    // '@' wins over '*' as the mark, and the number follows it: "@51234.5" gives 51234.5.
    case MAG_TYPE_PROTON4: {
        const char* mark = std::strchr(line, '@');
        if (!mark)
            mark = std::strchr(line, '*');
        ok = mark && ReadNumber(mark + 1, &v);
        break;
    }
    // A '*' anywhere in the line decides first: the number then follows "F:" or, without that, the
    // first blank from the third character on, so "*A 51234.5" gives 51234.5. Otherwise "$ " is
    // skipped, while in "$1234.5" the 1 belongs to the number, giving 1234.5.
    case MAG_TYPE_SEASPY:
        if (std::strchr(line, '*')) {
            if (const char* f = std::strstr(line, "F:")) {
                ok = ReadNumber(f + 2, &v);
            } else if (std::strlen(line) > 2) {
                const char* blank = std::strchr(line + 2, ' ');
                ok = blank && ReadNumber(blank + 1, &v);
            }
        } else if (const char* dollar = std::strchr(line, '$')) {
            if (dollar[1] == ' ')
                ok = ReadNumber(dollar + 2, &v);
            else if (dollar[1] == '1')
                ok = ReadNumber(dollar + 1, &v);
        }
        break;
    case MAG_TYPE_866:
        if (const char* pct = std::strchr(line, '%')) {
            // The number starts 21 characters after the mark; a shorter line has none.
            if (strnlen(pct, 22) == 22 && ReadNumber(pct + 21, &v)) {
                // The digits count tenths: 512345 becomes 51234.5.
                v /= 10.0;
                ok = true;
            }
        }
        break;
    // The first comma after the opening character must stand at offset 10 or later, which refuses
    // short numbers: "$51234.567,0" has it at 10 and passes, "$5123.456,0" has it at 9 and fails.
    case MAG_TYPE_880: {
        const char* dollar = std::strchr(line, '$');
        const char* comma = line[0] ? std::strchr(line + 1, ',') : nullptr;
        ok = dollar && comma && comma - line >= 10 && ReadNumber(dollar + 1, &v);
        break;
    }
    case MAG_TYPE_ASCII:
        if (!ReadNumber(line, &v))
            return false;
        m_fCurrent = static_cast<float>(v);
        return v > 0.0;
    default:
        return false;
    }
    if (ok)
        m_fCurrent = static_cast<float>(v);
    return ok;
}

// Turns a reading that is no longer fresh into NO_VALUE and returns true once. Later calls find
// NO_VALUE already there and return false, so a long silence sends a single record.
bool CMagInputManager::ExpireReading(DWORD now)
{
    if (dataage::IsFresh(now, m_LastReadingTime, m_nTimeout))
        return false;
    const bool expired = m_fCurrent < NO_VALUE;
    if (expired)
        m_fCurrent = NO_VALUE;
    // Gives the NO_VALUE record its time and starts the next timeout period.
    m_LastReadingTime = now;
    return expired;
}

// Takes m_PassLock again although Pass already holds it, which works because the mutex is
// recursive. Header and payload lie together in m_MagBytes, and the next record overwrites them.
void CMagInputManager::SendMagRecord()
{
    std::lock_guard<std::recursive_mutex> pass(m_PassLock);
    m_Mag.x = m_fCurrent;
    if (m_pSink && SDSBuildPacket(SDS_TAG_MAG, m_LastReadingTime, m_Mag, false, m_MagBytes, sizeof m_MagBytes))
        m_pSink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(m_MagBytes), m_MagBytes + SDS_HEADER_SIZE);
}

LRESULT CMagInputManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        SetSink(MsgW<WM_VORN_SETDATAMANAGER>(wParam));
        break;
    case WM_VORN_CLEARDATAMANAGER: {
        // The port stays open and the thread goes on: lines are still parsed, and counted from 1
        // again, but no packet is sent until a new sink is set.
        auto guard = LockPass();
        m_nReadingCount = 0;
        m_fCurrent = 0.0f;
        m_LastReadingTime = 0;
        m_nTimeout = kReadingTimeoutMs;
        m_pSink = nullptr;
        break;
    }
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
