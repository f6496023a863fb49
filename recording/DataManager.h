#pragma once
// The recording and playback store: every producer's packets are appended to the survey's
// current data file; a reader thread follows the files behind the writer and builds the
// header index and the element lists that every view reads.
#include "recording/SDSCallback.h"

#include "data/DetrendedAverage.h"
#include "data/HeaderIndexList.h"
#include "data/NavElement.h"
#include "data/NavElementList.h"
#include "data/NavRecord.h"
#include "data/SonarElement.h"
#include "data/SonarElementList.h"
#include "events/LaybackEvent.h"
#include "events/LaybackEventDatabase.h"
#include "events/Marker.h"
#include "events/MarkerDatabase.h"
#include "platform/Wnd.h"
#include "sonar/GainRampElement.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

class CSurvey;

// The producers' lock: held for one packet's write at a time, so a waiter spins briefly
// before it sleeps. Not re-entrant; nothing under it takes it again.
class CWriteLock {
public:
    CWriteLock();
    ~CWriteLock();
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;
    void lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

// Packets read back, by tag.
struct SDSPacketCounts {
    std::atomic<std::uint32_t> total{0};
    std::atomic<std::uint32_t> sync{0};
    std::atomic<std::uint32_t> nav{0};
    std::atomic<std::uint32_t> sonar{0};   // SNR and SNR2
    std::atomic<std::uint32_t> fat{0};
    std::atomic<std::uint32_t> nmea{0};
    std::atomic<std::uint32_t> mag{0};
    std::atomic<std::uint32_t> zell{0};
    std::atomic<std::uint32_t> other{0};

    SDSPacketCounts() { Reset(); }
    void Reset();
    void Count(std::uint32_t tag);
};

class CDataManager : public CSDSCallback {
public:
    static constexpr int MAX_DATA_FILES = 1024;
    static constexpr unsigned SYNCS_PER_FILE = 3600;

    CDataManager();
    virtual ~CDataManager();
    CDataManager(const CDataManager&) = delete;
    CDataManager& operator=(const CDataManager&) = delete;

    // Packet sink; any thread.
    int AddSDSPacket(const SDSHeader* header, const void* payload) override;
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}
    void OnSDSError() override {}

    // Life cycle; user-interface thread.
    bool NewSurvey(const CSurvey& survey);
    bool OpenSurvey(const std::string& documentPath, bool readOnly);
    bool OpenStreamFile(const std::string& path);
    void Close();

    bool StartNewFile();
    void SetAutoFileNaming(bool on);
    void SetNextFileName(const std::string& name);
    std::string GetNextDataFileName();
    std::string MakeDataFileName(const std::string& name);
    bool IsRecording() const { return m_writeFd.load() >= 0; }
    bool SaveSurveyDocument();
    // Sets the open survey's description and writes its document, under the write lock so
    // that a file rotation cannot interleave; on failure the survey keeps its description.
    bool SetSurveyDescription(const std::string& text);

    // Reader thread control.
    void StartReaderThread();
    void StopReaderThread();

    // Packet reads; any thread. The buffer of GetSDSData holds capacity bytes and size must
    // fit in it.
    bool GetSDSHeader(int index, void* header);
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity);
    FILE* GetReadFile(int i);

    // Header index.
    const SDSIndexEntry* GetHeaderIndexEntry(int i);
    int GetHeaderIndexCount();
    double GetFirstSyncTime();
    double GetLastSyncTime();
    double GetSyncDuration();
    double GetFirstRefTime();

    // Sources and files.
    int GetSourceType() const { return m_sourceType.load(); }
    std::string GetSourceName();
    std::string GetStreamFilePath() const { return m_streamFilePath; }
    std::string GetSurveyDocumentPath();
    std::string GetSurveyFolder();
    bool IsSurveyOpen() const { return m_sourceType.load() == 2; }
    int GetFileCount();
    std::string GetFileName(unsigned i);
    int GetCurrentReadFile() const { return m_currentReadFile.load(); }
    CSurvey* GetSurvey() const { return m_survey; }

    // Elements.
    int GetSonarElementCount() const { return m_sonarElementCount.load(); }
    CSonarElement* GetSonarElement(int i);
    int FindSonarElementIndex(double time);
    double GetLastSonarElementTime();
    int GetNavElementCount() const { return m_navElementCount.load(); }
    CNavElement* GetNavElement(int i);
    int FindNavElementIndex(double time);
    double GetLastNavTime();

    // Packets read back since the source was opened.
    const SDSPacketCounts& GetPacketCounts() const { return m_packetCounts; }
    bool IsReaderCaughtUp() const { return m_readerCaughtUp.load(); }
    bool AreMarkersEnabled() const { return m_markersEnabled.load(); }

    // Decoding (reader thread).
    int DecodePacket(int index, const SDSIndexEntry* entry, const void* payload);

protected:
    bool UpdateNavRecord(const SDSHeader* header, const void* payload);
    void BuildHeaderIndexEntry(const BYTE* packet, std::uint64_t offset, SDSIndexEntry* entry);
    bool ReadSDSHeaderAt(int index, void* header);
    void ReaderThreadProc();

    int DecodeSNR2(int index, const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeSNR(int index, const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeZell(int index, const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeQOLT(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeTEV(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeStatusPacket(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodePressureTemperature(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeFAT(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeMAG(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeORNT(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeCOT1(const SDSIndexEntry* entry, const BYTE* payload);
    int DecodeNAV(const SDSIndexEntry* entry, const BYTE* payload);

private:
    class CNotifier;
    struct ClockState {
        std::uint32_t baseRefTime = 0;
        std::uint32_t baseStamp = 0;
        std::uint32_t interval = 0;
        bool rebase = true;
        std::uint32_t lastSyncRefTime = 0;
        std::uint32_t lastStamp = 0;
    };

    // Write side, under m_csWrite.
    bool RotateFile();
    int CreateDataFile(const std::string& wantedName, std::string* usedName);
    std::string NextAutoFileName() const;
    int WritePacket(const SDSHeader* header, const void* payload);
    void ReportWriteFailure(unsigned requested, unsigned written, int error);
    void CloseWriteFile();

    // Completion of a ping shared by the two sonar decoders.
    void FinishPing();
    int AppendWorkingElement();
    void LinkEvents(int elementIndex);
    double LastSonarTime();   // reader thread only, without the list's lock
    void ResetDecodingState();

    // Reader helpers.
    std::string DataFilePath(int fileIndex, bool* exists);
    void HandlePacket(const BYTE* packet, std::uint64_t offset, int fileIndex);
    void ResetClock();

    // Event records waiting for their sonar element.
    TMarker m_pendingMarker;
    CLaybackEvent m_pendingLayback;
    CNavElement m_currentNav;
    int m_lastNavIndex = -1;
    CHeaderIndexList m_headerIndex;
    CSonarElementList m_sonarElements;
    CNavElementList m_navElements;
    CGainRampElementList m_gainRampElements;   // held for the survey; nothing adds to it
    CNavRecord m_navRecord;                 // last recorded fix; under m_csWrite
    SDSPacketCounts m_packetCounts;
    std::atomic<bool> m_markersEnabled{true};
    CMarkerDatabase m_markerDb;
    CLaybackEventDatabase m_laybackDb;
    bool m_autoFileNaming = true;           // under m_csWrite
    CDetrendedAverage m_magDetrender;
    std::atomic<bool> m_readerRunning{false};
    CThread m_readerThread;
    double m_lastPort1Frequency = NO_VALUE_D;
    double m_lastStbd1Frequency = NO_VALUE_D;
    double m_lastSlotFrequency[4] = {NO_VALUE_D, NO_VALUE_D, NO_VALUE_D, NO_VALUE_D};
    CSurvey* m_survey = nullptr;            // owned
    std::atomic<int> m_surveyVersion{0};
    std::atomic<int> m_sourceType{0};
    std::atomic<int> m_writeFd{-1};         // the file being recorded; -1 = not recording
    std::uint64_t m_writeOffset = 0;        // where the next packet goes; under m_csWrite
    std::vector<FILE*> m_fp;                // read handles, one per data file
    std::atomic<int> m_currentReadFile{0};
    std::string m_streamFilePath;
    std::atomic<bool> m_readerCaughtUp{true};
    std::string m_nextFileName;             // under m_csWrite
    bool m_newFileRequest = false;          // under m_csWrite
    unsigned m_syncCount = 0;               // SYNC packets since the last rotation; under m_csWrite
    CSonarElement m_workElement;
    ClockState m_clock;
    // Offset added to the stamps of a newer survey after its clock stepped back; -1 while
    // none is in force. The writer reads it for the live navigation record.
    std::atomic<std::int64_t> m_stampOffset{-1};
    double m_lastSpeedOverGround = NO_VALUE_D;

    CWriteLock m_csWrite;
    std::recursive_mutex m_csReadHandles;
    std::recursive_mutex m_csHeaderIndex;
    std::recursive_mutex m_csSonarElements;
    std::recursive_mutex m_csNavElements;
    // The event stores have no lock of their own; the reader walks them while the
    // user-interface thread edits them.
    std::recursive_mutex m_csEvents;

    BYTE m_lastZell[4][38] = {};
    BYTE m_lastQolt[4][22] = {};

    std::atomic<int> m_sonarElementCount{0};
    std::atomic<int> m_navElementCount{0};
    std::atomic<bool> m_writeFailureShown{false};
    std::unique_ptr<CNotifier> m_notifier;
};
