#pragma once
// The recording and playback store: every producer's packets are appended to the survey's
// current data file; a reader thread follows the files behind the writer and builds the
// header index and the element lists that every view reads.
//
// The manager is the face the rest of the program sees. Three parts do the work, joined only
// by small interfaces: the writer (files, rotation, the survey's file list), the reader (its
// thread, the header index, packet reads) and the element decoder (sonar and navigation
// elements). The manager owns the survey's events and opens and closes sources.
#include "data/SDSCallback.h"

#include "data/DataAge.h"
#include "data/HeaderIndexList.h"
#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "events/LaybackEvent.h"
#include "events/LaybackEventDatabase.h"
#include "events/Marker.h"
#include "events/MarkerDatabase.h"
#include "platform/Wnd.h"
#include "recording/BottomTrack.h"
#include "recording/DataReader.h"
#include "recording/DataWriter.h"
#include "recording/ElementDecoder.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CSurvey;

// What a survey is opened for.
enum class SurveyUse {
    Playback,   // read back as it stands
    Continue,   // read back and recorded on, into a new data file beside the others
    // Read back as it stands without a byte written into its folder (an export run from the
    // command line): no sweep of empty data files, no document saved.
    Export,
};

// What is loaded for playback (and recording).
enum class SourceType {
    None = 0,        // nothing open
    StreamFile = 1,  // a single data file, played back
    Survey = 2,      // a survey, played back or recorded
};

// Why "Start a New File" cannot run.
inline constexpr const char* kStartNewFileWithoutSurvey =
    "There is no survey to record into.  Create a New Survey or Continue a Survey first.";
inline constexpr const char* kStartNewFileWhilePlaying =
    "A new file can only be started while recording.  The open survey or file is being played back.";

// What became of a marker made with its snapshot: stored with its picture, stored without
// it (reason says why), or refused (reason says why; nothing of it is kept).
struct MarkerAddResult {
    enum Kind { Added, AddedWithoutPicture, Refused };
    Kind kind = Refused;
    int id = -1;
    std::string reason;
};

class CDataManager : public CSDSCallback {
public:
    static constexpr unsigned SYNCS_PER_FILE = CDataWriter::SYNCS_PER_FILE;
    static constexpr unsigned SYNCS_AHEAD = CDataWriter::SYNCS_AHEAD;
    static constexpr int MAX_OPEN_READ_HANDLES = CDataReader::MAX_OPEN_READ_HANDLES;
    static constexpr std::size_t DATA_FILE_PROBE_BYTES = CDataReader::DATA_FILE_PROBE_BYTES;

    CDataManager();
    // Survey documents go to `documents`, which outlives the manager.
    explicit CDataManager(IDocumentDestination& documents);
    virtual ~CDataManager();
    CDataManager(const CDataManager&) = delete;
    CDataManager& operator=(const CDataManager&) = delete;

    // Packet sink; any thread.
    int AddSDSPacket(const SDSHeader* header, const void* payload) override;
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}
    void OnSDSError() override {}

    // The status text while a survey's last document is flushed to the disk.
    static constexpr const char* kClosingSurvey = "Closing the survey: waiting for the disk to store its files...";

    // Life cycle; user-interface thread.
    bool NewSurvey(const CSurvey& survey);
    bool OpenSurvey(const std::string& documentPath, SurveyUse use);
    bool OpenStreamFile(const std::string& path);
    void Close();

    // False unless a survey is being recorded (a survey played back has no file to end); false
    // too, with the reason told, when the recorder has no name for the next file or refuses it.
    bool StartNewFile() { return m_writer.StartNewFile(); }
    void SetAutoFileNaming(bool on) { m_writer.SetAutoFileNaming(on); }
    void SetNextFileName(const std::string& name) { m_writer.SetNextFileName(name); }
    std::string GetNextDataFileName() { return m_writer.GetNextDataFileName(); }
    std::string GetNextTypedFileName() { return m_writer.GetNextTypedFileName(); }
    std::string MakeDataFileName(const std::string& name) { return m_writer.MakeDataFileName(name); }
    bool IsRecording() const { return m_writer.IsRecording(); }
    bool SaveSurveyDocument() { return m_writer.SaveSurveyDocument(); }
    // Sets the open survey's description and writes its document; on failure the survey
    // keeps its description, and *why (when given) holds the system's reason.
    bool SetSurveyDescription(const std::string& text, std::string* why = nullptr)
    {
        return m_writer.SetSurveyDescription(text, why);
    }
    // True while a survey document write failed and is being retried.
    bool IsDocumentSavePending() { return m_writer.IsDocumentSavePending(); }
    // Documents the recorder has written since it was made, for tests that wait for one.
    std::uint64_t GetDocumentsWritten() const { return m_writer.GetDocumentsWritten(); }
    // Whether the next data file is made and listed on disk, for the next rotation to start.
    bool IsNextFileReady() { return m_writer.IsNextFileReady(); }
    NextFileState GetNextFileState() { return m_writer.GetNextFileState(); }
    // A new file is asked for and not yet started.
    bool IsNewFileRequested() { return m_writer.IsNewFileRequested(); }

    // Whether the file is a regular file with a valid packet header among its first
    // DATA_FILE_PROBE_BYTES bytes; anything else would play nothing.
    static bool OpensAsDataFile(const std::string& path) { return CDataReader::OpensAsDataFile(path); }

    // Reader thread control.
    void StartReaderThread() { m_reader.Start(); }
    void StopReaderThread() { m_reader.Stop(); }

    // Packet reads; any thread. The buffer of GetSDSData holds capacity bytes and size must
    // fit in it.
    bool GetSDSHeader(int index, void* header) { return m_reader.GetSDSHeader(index, header); }
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity)
    {
        return m_reader.GetSDSData(index, buffer, size, capacity);
    }
    FILE* GetReadFile(int i) { return m_reader.GetReadFile(i); }
    bool ReadDataBytes(int fileIndex, std::int64_t offset, void* buffer, std::size_t size)
    {
        return m_reader.ReadBytes(fileIndex, offset, buffer, size);
    }
    bool CopyHeaderIndexEntry(int i, SDSIndexEntry* out) { return m_reader.CopyHeaderIndexEntry(i, out); }
    // Writes the packets from the SYNC before the ping at start to the first packet of the
    // ping at end (seconds after the first SYNC) as a stream file; false when nothing was
    // saved (no partial file is left).
    bool SaveClip(const std::string& path, double start, double end);

    // Header index.
    const SDSIndexEntry* GetHeaderIndexEntry(int i) { return m_reader.GetHeaderIndexEntry(i); }
    int GetHeaderIndexCount() { return m_reader.GetHeaderIndexCount(); }
    double GetFirstSyncTime() { return m_reader.GetFirstSyncTime(); }
    double GetLastSyncTime() { return m_reader.GetLastSyncTime(); }
    double GetSyncDuration() { return m_reader.GetSyncDuration(); }
    double GetFirstRefTime() { return m_reader.GetFirstRefTime(); }

    // Sources and files.
    SourceType GetSourceType() const { return m_sourceType.load(); }
    // Closes so far: after each, entry numbers name other packets.
    unsigned GetCloseCount() const { return m_closeCount.load(); }
    std::string GetSourceName();
    std::string GetStreamFilePath() const { return m_streamFilePath; }
    std::string GetSurveyDocumentPath() { return m_writer.GetSurveyDocumentPath(); }
    std::string GetSurveyFolder() { return m_writer.GetSurveyFolder(); }
    bool IsSurveyOpen() const { return m_sourceType.load() == SourceType::Survey; }
    int GetFileCount() { return m_writer.GetFileCount(); }
    std::string GetFileName(unsigned i);
    int GetCurrentReadFile() const { return m_reader.GetCurrentReadFile(); }
    // Whether the writer holds a survey (one that is open, or being closed).
    bool HasSurvey() { return m_writer.HasSurvey(); }
    // A copy taken under the writer's lock: a rotation adds files to the survey on a
    // producer's thread. False without a survey.
    bool CopySurvey(CSurvey* out) { return m_writer.CopySurvey(out); }
    // Whether a file listed after this one begins another session.
    bool SessionStartsAfter(int fileIndex) { return m_writer.SessionStartsAfter(fileIndex); }

    // Elements.
    // The bottom track of the pings, and the altitude used for each (recording/BottomTrack).
    CBottomTrack& GetBottomTrack() { return m_bottomTrack; }
    int GetSonarElementCount() const { return m_decoder.GetSonarElementCount(); }
    CSonarElement* GetSonarElement(int i) { return m_decoder.GetSonarElement(i); }
    int FindSonarElementIndex(double time) { return m_decoder.FindSonarElementIndex(time); }
    double GetLastSonarElementTime() { return m_decoder.GetLastSonarElementTime(); }
    int GetNavElementCount() const { return m_decoder.GetNavElementCount(); }
    CNavElement* GetNavElement(int i) { return m_decoder.GetNavElement(i); }
    int FindNavElementIndex(double time) { return m_decoder.FindNavElementIndex(time); }
    double GetLastNavTime() { return m_decoder.GetLastNavTime(); }

    // Where the boat and the towfish were (user-interface thread). The hint is the navigation
    // element to start from; below 0 it is looked up and written back. Nothing is written on
    // false.
    bool GetNavAtTime(double time, CNavElement* out, int* indexHint);
    // How long after a fix (ms) a time still takes its position from it: the navigation
    // input's data time-out, which the manager reads from its owner (set before lookups run).
    void ShareFixAgeLimit(std::shared_ptr<const dataage::CDataTimeout> limit) { m_fixAgeLimit = std::move(limit); }
    int GetFixAgeLimit() const { return m_fixAgeLimit->Get(); }
    // The towfish follows the boat's track, the layback in force behind it; without a layback
    // event the towfish is the boat and laybackApplied says so.
    bool GetTowfishPosition(double time, CNavElement* boat, CNavElement* towfish, bool* laybackApplied);
    bool GetTowfishPositionAtTime(double time, CNavElement* towfish);
    // As GetTowfishPosition, from the fixes of the run of runTime only (a ping's, for a course
    // made good about it): a time in another run has no position.
    // smoothed (optional): the run's fixes as they make good over the receiver's scatter
    // (position, course and speed: the picture's), and whether they were smoothed at all.
    bool GetTowfishPositionInRun(double time, double runTime, CNavElement* boat, CNavElement* towfish,
                                 bool* laybackApplied = nullptr, bool* smoothed = nullptr);
    // When the recording session that holds the time began (-HUGE_VAL for the first): two
    // times of different sessions are of different runs, however near their stamps.
    double GetSessionStart(double time);
    // The stretch of fixes no vessel could have made that holds the time: the time has no
    // position (CPlausibleFixes).
    bool GetFixesLeftOutAt(double time, LeftOutStretch* stretch);
    // The fix repeated for long that holds the time: the time lies between it and the next
    // fix, or on it where it is stale.
    bool GetFixStallAt(double time, FixStall* stall);
    // Where the fixes step and stay (a change of positioning source), in time order.
    std::vector<PositionStep> GetPositionSteps();
    bool GetTowfishPositionForElement(int elementIndex, CNavElement* towfish);
    // The towfish straight astern of the boat's present position, for when its track cannot
    // be followed back.
    void ProjectTowfishAstern(const CNavElement& boat, const CLaybackEvent& event, CNavElement* towfish);

    // Survey events (user-interface thread). The sonar element an event was made on carries
    // its id.
    int AddMarker(TMarker* marker);
    // Why no marker can be saved in the survey now, empty when one can: no survey, one opened
    // from loose files, its folder not writable, or its unread marker file with no free name
    // to be kept aside under.
    std::string WhyMarkersCannotBeSaved();
    // A marker made on the waterfall with its snapshot (GIF bytes; none: whyNoGif says why).
    // Refused up front when no marker can be saved. Otherwise the next snapshot number is
    // reserved and the picture written under its name without replacing anything (a taken
    // name gives way to the next number); the marker is named after the number and handed to
    // store (the main window's add, which tells the windows; empty: AddMarker). A picture
    // whose marker is refused there is removed.
    using MarkerStore = std::function<int(TMarker*)>;
    MarkerAddResult AddMarkerWithSnapshot(TMarker* marker, const std::vector<BYTE>& gif, const std::string& whyNoGif,
                                          const MarkerStore& store = {});
    int AddLaybackEvent(CLaybackEvent* event);
    bool SetMarker(int id, TMarker* marker);
    bool SetLaybackEvent(int id, CLaybackEvent* event);
    // Removes the marker's image too, only through the safe image path.
    bool DeleteMarker(int id);
    bool DeleteLaybackEvent(int id);
    bool GetMarker(int id, TMarker* out);
    int GetMarkerCount();
    int GetNextMarkerID();
    bool GetLaybackEvent(int id, CLaybackEvent* out);
    // The layback event in force at a survey time; false before the first one of the time's
    // recording session.
    bool GetLaybackEventAtTime(double time, CLaybackEvent* out);
    int GetLaybackEventCount();
    int GetLaybackTimeIndexCount();
    // False while the last rewrite of the survey's marker or layback file failed: the store
    // holds changes the file does not.
    bool IsMarkerFileSaved()
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        return m_markerDb.IsFileSaved();
    }
    bool IsLaybackFileSaved()
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        return m_laybackDb.IsFileSaved();
    }

    // Packets read back since the source was opened.
    const SDSPacketCounts& GetPacketCounts() const { return m_reader.GetPacketCounts(); }
    bool IsReaderCaughtUp() const { return m_reader.IsCaughtUp(); }
    std::uint64_t GetReaderNapCount() const { return m_reader.GetNapCount(); }
    bool AreMarkersEnabled() const { return m_markersEnabled.load(); }

    // Decoding (reader thread): a null entry is taken from the header index.
    int DecodePacket(int index, const SDSIndexEntry* entry, const void* payload);

protected:
    void BuildHeaderIndexEntry(const BYTE* packet, std::uint64_t offset, SDSIndexEntry* entry)
    {
        m_reader.BuildHeaderIndexEntry(packet, offset, entry);
    }
    bool ReadSDSHeaderAt(int index, void* header) { return m_reader.ReadSDSHeaderAt(index, header); }

    int DecodeSNR2(int index, const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeSNR2(index, e, p); }
    int DecodeSNR(int index, const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeSNR(index, e, p); }
    int DecodeZell(int index, const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeZell(index, e, p); }
    int DecodeQOLT(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeQOLT(e, p); }
    int DecodeTEV(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeTEV(e, p); }
    int DecodeStatusPacket(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeStatusPacket(e, p); }
    int DecodePressureTemperature(const SDSIndexEntry* e, const BYTE* p)
    {
        return m_decoder.DecodePressureTemperature(e, p);
    }
    int DecodeFAT(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeFAT(e, p); }
    int DecodeMAG(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeMAG(e, p); }
    int DecodeORNT(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeORNT(e, p); }
    int DecodeCOT1(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeCOT1(e, p); }
    int DecodeNAV(const SDSIndexEntry* e, const BYTE* p) { return m_decoder.DecodeNAV(e, p); }

private:
    // A session's first or last document goes to the disk on a thread of its own while the
    // main window stays drawn (WaitForThreadEndDrawn); here without a main window, while the
    // manager goes, or when no thread can be had.
    void WhileDrawn(const std::function<void()>& step);

    // Joins the parts to the manager: packets read back go to the decoder, new pings take
    // their events from the manager's databases.
    class CLinks : public IPacketHandler, public IPingEvents {
    public:
        explicit CLinks(CDataManager& owner) : m_owner(owner) {}
        void OnPacketRead(int index, const SDSIndexEntry& entry, const BYTE* payload) override;
        void OnSessionStart(const SDSIndexEntry& entry) override;
        int GetFixAgeLimit() const override { return m_owner.GetFixAgeLimit(); }
        void OnReaderStart(platform::Fill fill) override;
        void LinkEvents(int elementIndex, int* markerId, int* laybackEventId) override;

    private:
        CDataManager& m_owner;
    };

    void LinkEvents(int elementIndex, int* markerId, int* laybackEventId);
    // Across (m, to starboard) and along (m, astern) of the event for the ping at the time.
    void LaybackOffsetsAt(double time, const CLaybackEvent& event, double& across, double& along);
    void SetElementMarkerId(int elementIndex, int id);
    void SetElementLaybackEventId(int elementIndex, int id);
    // Across metres to starboard of the heading, else of the course; unmoved with neither.
    static void MoveAcross(CNavElement* fish, double across);
    // GetNavAtTime with its search started near a known fix, from the fixes of the recording
    // session of sessionTime.
    bool NavAtTimeNear(double time, CNavElement* out, int* index, int near, double sessionTime,
                       bool* smoothed = nullptr);
    // What opening a survey does to its event files: each store takes its file; one that is
    // there but cannot be read is kept aside at the first save under a name free then, and new
    // marker snapshots are numbered past those in the folder. A line for the operator for each
    // file not read.
    std::string OpenEventFiles(const CSurvey& survey, bool folderWritable);

    // Event records waiting for their sonar element.
    TMarker m_pendingMarker;
    CLaybackEvent m_pendingLayback;
    std::atomic<bool> m_markersEnabled{true};
    std::shared_ptr<const dataage::CDataTimeout> m_fixAgeLimit = std::make_shared<dataage::CDataTimeout>();
    CMarkerDatabase m_markerDb;
    CLaybackEventDatabase m_laybackDb;
    // The event stores have no lock of their own; the reader walks them while the
    // user-interface thread edits them.
    std::recursive_mutex m_csEvents;

    std::atomic<int> m_surveyVersion{0};
    std::atomic<SourceType> m_sourceType{SourceType::None};
    std::atomic<unsigned> m_closeCount{0};
    std::string m_streamFilePath;
    // The survey was opened to be read only (SurveyUse::Export); user-interface thread.
    bool m_leavesFolderAsFound = false;
    // In the destructor: no event loop runs while the owner's windows may be going.
    bool m_ending = false;

    CLinks m_links{*this};
    CElementDecoder m_decoder{m_links};
    // The reader asks the writer for the survey's files; the writer wakes the reader.
    CDataReader m_reader{m_writer, m_links};
    CDataWriter m_writer{m_reader};
    CBottomTrack m_bottomTrack{*this};
};
