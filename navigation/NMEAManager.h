#pragma once
// The NMEA input: up to four serial ports of NMEA 0183 sentences behind a hidden window.
// One worker thread visits the port slots in turn, decodes the sentences the ports queued
// and hands NMEA, NAV and FAT packets to the sink (the data manager).
#include "data/DataAge.h"
#include "data/SDSPayloads.h"
#include "navigation/NMEAParser.h"
#include "io/SentenceRingBuffer.h"
#include "platform/SpinLock.h"
#include "platform/Wnd.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CNMEA_Serial;
class CSDSCallback;

// Entries of the statistics block.
constexpr int NMEA_STAT_RMC = 0;
constexpr int NMEA_STAT_HDG = 1;
constexpr int NMEA_STAT_HDT = 2;
constexpr int NMEA_STAT_GGA = 3;
constexpr int NMEA_STAT_VTG = 4;
constexpr int NMEA_STAT_GLL = 5;
constexpr int NMEA_STAT_ZDA = 6;
constexpr int NMEA_STAT_DPT = 7;
constexpr int NMEA_STAT_DBT = 8;
constexpr int NMEA_STAT_UNKNOWN = 11;
constexpr int NMEA_STAT_BAD = 12;
constexpr int NMEA_STAT_ENTRIES = 13;

struct TNMEAStatEntry {
    int count = 0;
    std::string text = "None";
    // The source of the last sentence (1 serial, 2 TCP); for the bad entry, the count of
    // incomplete sentences.
    int third = 0;
};

struct TNMEAStatistics {
    TNMEAStatEntry entries[NMEA_STAT_ENTRIES];
    int badChecksumCount = 0;
    int lastBadSource = 0;
    // Sentences too long for a port's text buffer, dropped by the port (closed ports included).
    int overlongCount = 0;
};

// The current fix as the user-interface thread sees it.
struct TNMEAFix {
    double latitude = NO_VALUE_D;
    double longitude = NO_VALUE_D;
    float course = NO_VALUE;
    float heading = NO_VALUE;
    float speed = NO_VALUE;
    float depth = NO_VALUE;
    int quality = 0;  // 0 none, 1 estimated, 2 GPS, 3 differential, 4 RTK
    double hdop = NO_VALUE_D;
};

class CNMEAManager : public CWnd {
public:
    static constexpr int kPortSlots = 4;
    static constexpr int kSlotTable = 16;

    CNMEAManager();
    ~CNMEAManager() override;

    // Creates the hidden window and starts the thread; parent is the frame. The sink may be
    // null; the data manager arrives later with 1638.
    bool Create(CWnd* parent, CSDSCallback* sink);
    bool Destroy();
    bool IsCreated() const { return m_bCreated; }

    // The slot taken, or -1 when all four are in use or the port does not open.
    int OpenPort(const std::string& name, int baud, int unused = 0);
    // Why the last OpenPort failed: the system's error number, 0 when no slot was free.
    int GetLastOpenError() const { return m_nLastOpenError; }
    // The slot freed, or -1 when no open port has exactly that name.
    int ClosePort(const std::string& name);
    int GetPortBaud(const std::string& name);
    const char* GetFirstPortName();
    const char* GetNextPortName();
    // The n-th open port (counting open slots only); null outside 0..3 or past the last.
    const char* GetPortName(int n);

    void GetStatistics(TNMEAStatistics* out) const;
    TNMEAFix GetFix() const;
    // Metres; NO_VALUE without a fix.
    double GetPositionErrorEstimate() const;

    double GetMagneticVariation() const { return m_dMagneticVariation.load(); }
    void SetMagneticVariation(double degrees) { m_dMagneticVariation.store(degrees); }
    bool GetAutoMagneticVariation() const { return m_bAutoMagneticVariation.load(); }
    void SetAutoMagneticVariation(bool on) { m_bAutoMagneticVariation.store(on); }
    bool GetSyncTimeWithZDA() const { return m_bSyncTimeWithZDA.load(); }
    void SetSyncTimeWithZDA(bool on) { m_bSyncTimeWithZDA.store(on); }
    int GetDataTimeout() const { return m_dataTimeout->Get(); }
    // Clamped to the navigation data time-out's range.
    void SetDataTimeout(int ms) { m_dataTimeout->Set(ms); }
    // The time-out itself, for whoever ages navigation by it (the pings' position lookups).
    std::shared_ptr<const dataage::CDataTimeout> ShareDataTimeout() const { return m_dataTimeout; }

    // Replaced on the user-interface thread while the worker may be calling the old one:
    // this waits for the worker's visit to end, serving messages the sink sends meanwhile.
    void SetSink(CSDSCallback* sink);
    CSDSCallback* GetSink() const;

    // One sentence through the checksum test, the parser and the handlers; false only for a
    // null slot. Runs on the worker (tests call it on a manager without a thread).
    bool DispatchSentence(const SentenceSlot* slot);
    void SendNMEARecord(const SentenceSlot* slot);
    // Both, as a visit hands each sentence on: one lock and one measure of the text.
    void DispatchAndRecord(const SentenceSlot* slot);
    // The same for a text whose length (up to its NUL) the caller already knows.
    void DispatchAndRecord(const SentenceSlot* slot, std::size_t length);
    // One visit of a slot at stream time now: expiry, every waiting sentence, NAV and FAT.
    void VisitSlot(int slot, DWORD now);

    // Sentences a port's ring overwrote before the worker took them.
    std::uint64_t GetLostSentenceCount() const { return m_nLost.load(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    static constexpr std::size_t kMaxRecordChars = 1023;  // what an NMEA packet carries

    bool DispatchLocked(const SentenceSlot* slot, std::size_t length);
    void RecordLocked(const SentenceSlot* slot, std::size_t chars);

    enum Stamp { T_LAT, T_LON, T_SOG, T_COG, T_HDG, T_FAT2, T_DEPTH, T_QUALITY, T_HDOP, T_COUNT };

    struct Pending {
        SentenceSlot slot;  // its text points into `text` when dispatched
        std::string text;
    };
    // Sentences taken from a port's ring, waiting for their slot's visit.
    struct PendingQueue {
        std::vector<Pending> items;
        std::size_t head = 0;
        std::size_t count = 0;
    };

    void StartThread();
    void StopThread();
    void ReadLoop();
    void DrainLoop();
    // Moves every sentence waiting in the ports' rings into their queues (a thread of its
    // own does this every 2 ms), so a busy sink never makes a ring overflow.
    void DrainRings();
    void DrainRing(int slot);
    void HandToSink(const SDSHeader* header, const void* payload);
    void Emit(DWORD tag, DWORD time, const SDSPayload& payload, BYTE* buffer, DWORD capacity);
    void ResetPackets();

    void ResetFixState(DWORD now);
    void ExpireValues(DWORD now);
    void PublishFix();
    // The fix as it stands; false when it is what was last published.
    bool MakeFix(TNMEAFix* fix);
    void CountBadSentence(const SentenceSlot* slot);
    // With a fix, it is published under the same lock.
    void CountSentence(int entry, const SentenceSlot* slot, std::size_t length, const TNMEAFix* fix = nullptr);

    void TouchNav(const SentenceSlot* slot);
    void TouchFat(const SentenceSlot* slot);
    void SetQuality(int quality, DWORD time);
    // Latitude, hemisphere, longitude, hemisphere at the cursor; true when either was taken.
    bool ReadPosition(DWORD time);
    void HandleRMC(const SentenceSlot* slot);
    void HandleHDG(const SentenceSlot* slot);
    void HandleHDT(const SentenceSlot* slot);
    void HandleGGA(const SentenceSlot* slot);
    void HandleVTG(const SentenceSlot* slot);
    void HandleGLL(const SentenceSlot* slot);
    void HandleZDA(const SentenceSlot* slot);
    void HandleDPT(const SentenceSlot* slot);
    void HandleDBT(const SentenceSlot* slot);

    // One row per sentence type the manager takes.
    struct SentenceRow {
        std::uint32_t type;  // the type's three characters, the first in the low byte
        int entry;           // in the statistics
        int minFields;       // fewer (the type counted) and it is counted but not handled
        void (CNMEAManager::*handle)(const SentenceSlot*);
    };
    static const SentenceRow kSentences[];
    // The row of a "$ttTYP," or "$ttTYP*" text; null for any other.
    static const SentenceRow* FindSentence(const char* text, std::size_t length);

    // Takes the visit lock on the user-interface thread without blocking the messages the
    // worker may be sending to it.
    std::unique_lock<std::recursive_mutex> LockVisit();
    // The visit lock for one sentence's dispatch or packet: the sink and the packet state are
    // shared with the interface thread (the worker already holds it for its visit).
    std::unique_lock<std::recursive_mutex> LockDispatch() { return std::unique_lock<std::recursive_mutex>(m_VisitLock); }

    // Guards the slot table, the sink and the packet state; held by the worker for a visit.
    mutable std::recursive_mutex m_VisitLock;
    std::unique_ptr<CNMEA_Serial> m_Ports[kSlotTable];
    std::array<PendingQueue, kPortSlots> m_Pending;
    // Guards the slot table and the queues' heads and counts against the drain thread.
    mutable std::mutex m_PortsLock;
    // Over-long sentences of the ports closed since.
    std::atomic<std::uint64_t> m_nClosedOverlong{0};
    CSDSCallback* m_pSink = nullptr;

    CNMEAParser m_Parser;
    CWnd* m_pParent = nullptr;
    bool m_bCreated = false;
    std::atomic<bool> m_bShuttingDown{false};
    int m_nPortNameIndex = 0;
    int m_nLastOpenError = 0;
    std::string m_strPortName;

    // Taken for every sentence by the worker and once a second by the window: a spin lock.
    mutable CSpinLock m_StatsLock;
    TNMEAStatistics m_Stats;
    // The last text of each entry the handlers count, under m_StatsLock.
    struct LastText {
        static constexpr std::size_t kNone = ~std::size_t(0);  // the entry keeps its own text
        std::size_t length = kNone;
        std::vector<char> text;
    };
    std::array<LastText, NMEA_STAT_ENTRIES> m_LastTexts;

    // The packets' values, kept between sentences, and their time stamps; each packet is
    // built into its buffer by the payload table's writer when it is handed on.
    SDSNavPayload m_Nav;
    SDSFatPayload m_Fat;
    DWORD m_NavTime = 0;
    DWORD m_FatTime = 0;
    // Held as decoded payloads so that handing one on allocates nothing.
    SDSPayload m_NavOut{SDSNavPayload{}};
    SDSPayload m_FatOut{SDSFatPayload{}};
    BYTE m_NavBytes[SDS_HEADER_SIZE + 30] = {};
    BYTE m_FatBytes[SDS_HEADER_SIZE + 10] = {};
    BYTE m_NmeaBytes[SDS_HEADER_SIZE + 4 + 1024] = {};
    int m_nFixQuality = 0;
    double m_dHDOP = NO_VALUE_D;
    int m_nVisitDepth = 0;
    bool m_bNavChanged = false;
    bool m_bFatChanged = false;
    DWORD m_UpdateTimes[T_COUNT] = {};

    TNMEAFix m_Fix;  // under m_StatsLock: a sentence's count and its fix go out together
    // What was last published, read by the dispatching thread only: an unchanged fix is not
    // published again.
    TNMEAFix m_Published;

    std::atomic<double> m_dMagneticVariation{0.0};
    std::atomic<bool> m_bAutoMagneticVariation{true};
    std::atomic<bool> m_bSyncTimeWithZDA{true};
    std::shared_ptr<dataage::CDataTimeout> m_dataTimeout = std::make_shared<dataage::CDataTimeout>();
    std::atomic<std::uint64_t> m_nLost{0};

    std::atomic<bool> m_bRun{false};
    CThread m_Thread;
    std::atomic<bool> m_bDrain{false};
    CThread m_DrainThread;
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    // A port's push wakes the drain thread at once; the 2 ms poll is the fallback.
    std::mutex m_DrainWakeLock;
    std::condition_variable m_DrainWake;
    bool m_bDrainDue = false;
    void WakeDrain();
};
