#pragma once
// The magnetometer input: one serial port behind a hidden window. Its worker thread polls
// the port every 10 ms, takes one field reading from each line by the magnetometer type and
// hands each reading to the sink as a MAG packet; after 10 s without one it sends a single
// packet with NO_VALUE.
#include "data/DataAge.h"
#include "data/SDSPayloads.h"
#include "platform/Wnd.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class CMAG_Serial;
class CSDSCallback;

// What the test dialog shows of the last line and reading.
struct TMagReading {
    int count = 0;
    std::string rawLine;   // the last line, whether or not it gave a reading
    int lineTime = 0;      // millisecond tick when the line was taken
    double value = 0.0;    // of the last reading
    std::string portName;
    int baud = -1;         // -1 when none

    // Keeps the line time.
    void Reset()
    {
        count = 0;
        rawLine.clear();
        value = 0.0;
        portName.clear();
        baud = -1;
    }
};

class CMagInputManager : public CWnd {
public:
    static constexpr unsigned kReadingTimeoutMs = dataage::kDefaultTimeoutMs;

    CMagInputManager();
    ~CMagInputManager() override;

    // False, with the port object released, when the window cannot be made or there is no
    // main window to report to.
    bool Create(CWnd* parent);
    bool Destroy();
    bool IsCreated() const { return m_bCreated; }

    bool OpenPort(const std::string& name, int baud, int type);
    bool ClosePort();
    bool IsPortOpen() const;
    void GetLastReading(TMagReading* out) const;

    const std::string& GetPortName() const { return m_strPortName; }
    int GetBaud() const { return m_nBaud; }
    int GetType() const { return m_nType.load(); }

    // The reading of one line by the current type into the current value; false when the
    // line carries none.
    bool ParseReading(const char* line);
    bool ExpireReading(DWORD now);
    void SendMagRecord();

    float GetCurrentValue() const { return m_fCurrent; }
    void SetType(int type) { m_nType.store(type); }
    // Waits for the worker's pass to end, serving messages sent meanwhile.
    void SetSink(CSDSCallback* sink);
    CSDSCallback* GetSink() const;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void StartThread();
    void StopThread();
    void ReadLoop();
    void Pass();
    std::unique_lock<std::recursive_mutex> LockPass();

    bool m_bCreated = false;
    std::unique_ptr<CMAG_Serial> m_pPort;
    std::string m_strPortName;
    int m_nBaud = 0;
    std::atomic<int> m_nType{0};
    int m_nReadingCount = 0;
    CWnd* m_pMainWnd = nullptr;

    // Guards the sink, the port and the packet state; held by the worker for each pass.
    mutable std::recursive_mutex m_PassLock;
    CSDSCallback* m_pSink = nullptr;
    float m_fCurrent = 0.0f;
    DWORD m_LastReadingTime = 0;
    unsigned m_nTimeout = kReadingTimeoutMs;
    SDSMagPayload m_Mag;
    BYTE m_MagBytes[SDS_HEADER_SIZE + 14] = {};

    mutable std::mutex m_ReadingLock;
    TMagReading m_LastReading;

    std::atomic<bool> m_bRun{false};
    CThread m_Thread;
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
};
