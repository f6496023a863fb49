#pragma once
// Writes a range of recorded pings into one XTF file: a 1024-byte file header declaring up to
// four side-scan channels, then one sonar ping record per ping with its channels' samples.
#include "data/AltitudeSource.h"
#include "data/NavElement.h"
#include "data/PlausibleFixes.h"
#include "data/SonarElement.h"
#include "data/SonarRecord.h"
#include "events/LaybackEvent.h"
#include "settings/ImageAdjustmentSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDataManager;

// What the writer reads of a recording. The data manager answers through
// CDataManagerXTFSource; every answer is a copy, so nothing is shared with the reader thread.
class CXTFSource {
public:
    virtual ~CXTFSource() = default;
    virtual int GetSonarElementCount() = 0;
    virtual bool GetSonarElement(int index, CSonarElement* out) = 0;
    virtual bool GetSDSHeader(int index, void* header) = 0;
    // The payload of the packet at index; size must fit in capacity.
    virtual bool GetSDSData(int index, void* buffer, int size, std::size_t capacity) = 0;
    // Header and payload of the packet at index; false when it does not fit in capacity.
    virtual bool GetSDSPacket(int index, void* buffer, std::size_t capacity);
    virtual double GetFirstSyncTime() = 0;
    // The data file that holds the packet of a header-index entry.
    virtual bool GetPacketFileIndex(int headerIndex, int* fileIndex) = 0;
    // The data file that holds a ping: the file of its first channel's packet. Every export
    // that picks pings by data file asks this, so that they pick the same ones.
    bool GetPingFileIndex(const CSonarElement& ping, int* fileIndex);
    // The towfish navigation at a boat navigation time, layback applied; false when unknown.
    virtual bool GetTowfishPositionAtTime(double time, CNavElement* towfish) = 0;
    // As GetTowfishPositionAtTime, from the fixes of the run of runTime only (a ping's time,
    // for the course made good about it): another run's fixes are another day's, however near
    // their joined times lie.
    virtual bool GetTowfishPositionInRun(double time, double runTime, CNavElement* towfish)
    {
        (void)runTime;
        return GetTowfishPositionAtTime(time, towfish);
    }
    // As GetTowfishPositionAtTime, the run's fixes smoothed over the receiver's scatter for a
    // picture (position, course and speed made good); *smoothed says whether they were.
    virtual bool GetSmoothedTowfishPosition(double time, CNavElement* towfish, bool* smoothed)
    {
        *smoothed = false;
        return GetTowfishPositionAtTime(time, towfish);
    }
    // The stretch of fixes no vessel could have made that holds the time, which therefore has
    // no position; false when the time has none of them.
    virtual bool GetFixesLeftOutAt(double time, LeftOutStretch* stretch)
    {
        (void)time;
        (void)stretch;
        return false;
    }
    virtual bool GetLaybackEventAtTime(double time, CLaybackEvent* event) = 0;
    // The sonar's name and the note of the XTF file a data file was made of; false for a data
    // file that was recorded.
    virtual bool GetXtfSourceHeader(int fileIndex, std::string* sonarName, std::string* note)
    {
        (void)fileIndex;
        (void)sonarName;
        (void)note;
        return false;
    }
    // The altitude used for the ping of an element; without a tracker of its own, the source's
    // choice of the element's altimeter.
    virtual CAltitudeUsed GetAltitudeUsed(int index, AltitudeSource source, const CBottomTrackParams& params);
};

class CDataManagerXTFSource : public CXTFSource {
public:
    explicit CDataManagerXTFSource(CDataManager* dm) : m_dm(dm) {}
    int GetSonarElementCount() override;
    bool GetSonarElement(int index, CSonarElement* out) override;
    bool GetSDSHeader(int index, void* header) override;
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity) override;
    // One read where the index already knows where the packet lies and how long it is.
    bool GetSDSPacket(int index, void* buffer, std::size_t capacity) override;
    double GetFirstSyncTime() override;
    bool GetPacketFileIndex(int headerIndex, int* fileIndex) override;
    bool GetTowfishPositionAtTime(double time, CNavElement* towfish) override;
    bool GetTowfishPositionInRun(double time, double runTime, CNavElement* towfish) override;
    bool GetSmoothedTowfishPosition(double time, CNavElement* towfish, bool* smoothed) override;
    bool GetFixesLeftOutAt(double time, LeftOutStretch* stretch) override;
    bool GetLaybackEventAtTime(double time, CLaybackEvent* event) override;
    bool GetXtfSourceHeader(int fileIndex, std::string* sonarName, std::string* note) override;
    CAltitudeUsed GetAltitudeUsed(int index, AltitudeSource source, const CBottomTrackParams& params) override;
    CDataManager* GetDataManager() const { return m_dm; }

private:
    CDataManager* m_dm;
};

// The name of the survey line a ping recorded at time (the pings' time scale) with the towfish
// at that position was on (the plan's own rule); empty for none.
using XTFLineName = std::function<std::string(double time, double lat, double lon)>;

// One channel of a ping as the file takes it.
struct XTFChannelData {
    WORD channelId = 0;
    float frequency = 0.f;    // Hz
    float soundSpeed = 0.f;   // m/s
    float range = 0.f;        // ms, one-way
    float rangeDelay = 0.f;   // ms, one-way
    int count = 0;            // samples; 0 = no data
    WORD format = 0;
};

struct XTFChannelSetup {
    bool inUse = false;
    int index = 0;            // channel-table index, equal to the kind
    float frequency = 0.f;    // Hz
    char name[16] = {};
    int channelType = 0;      // 1 port side, 2 starboard side, 0 unknown
};

// Fixed properties of the four channel kinds: 0 port, 1 starboard, 2 port 2, 3 starboard 2.
struct XTFChannelKind {
    int channelId;
    const char* name;
    int channelType;
    int partner;
};
extern const XTFChannelKind kXTFChannelKinds[4];
// The kind of a channel id (1, 2, 16, 32); -1 for any other id.
int XTFKindOfChannel(int channelId);

class CXTFWriter {
public:
    static constexpr int FILE_HEADER_SIZE = 1024;
    static constexpr int CHAN_INFO_SIZE = 128;
    static constexpr int PING_HEADER_SIZE = 256;
    static constexpr int CHAN_HEADER_SIZE = 64;
    static constexpr int MAX_SAMPLES = 65535;

    // Reads through source (not owned); null: the main window's data manager, asked at
    // every WriteFile.
    explicit CXTFWriter(CXTFSource* source = nullptr);
    ~CXTFWriter();
    CXTFWriter(const CXTFWriter&) = delete;
    CXTFWriter& operator=(const CXTFWriter&) = delete;

    void SetImageAdjustment(const CImageAdjustmentSettings& settings);
    CXTFWriter& SetOptions(bool processTvg, bool processLayback, bool includeCableOut);
    // The sensor altitude written: the element's altimeter (off), or the altitude used (on).
    CXTFWriter& SetAltitudeUsed(bool on, AltitudeSource source, const CBottomTrackParams& params);

    // The pings' survey lines: a ping record has no field for a line's name, so a notes record
    // goes before the first ping of each run of pings on one line ("Line NAME", "No line"
    // when they leave every line), and the file header's note lists the file's lines. Empty:
    // none is written.
    CXTFWriter& SetLineNames(XTFLineName lineName);
    static constexpr int NOTES_SIZE = 256;
    static constexpr int NOTES_TEXT_OFFSET = 56;

    // Pings first..last (inclusive, clamped) into a new file at path; true when the whole file
    // was written. A file that could not be written completely is removed. The header names
    // the file `name` (a temporary file written for another name), else the path's own name.
    bool WriteFile(const char* path, int first, int last, const char* name = nullptr);
    // The system's error of the last WriteFile that could not create or write its file; 0
    // when it failed for want of anything to write, or did not fail.
    int GetLastError() const { return m_lastError; }

    bool LoadElement(int index);
    bool FillChannelHeader(CSonarRecord* record, BYTE* out, int channelNumber);
    static void FillChannelHeader(const XTFChannelData& channel, BYTE* out, int channelNumber);
    void FillChanInfo(BYTE* table, const XTFChannelSetup& setup);

    const XTFChannelData& GetChannel(int kind) const { return m_channels[kind]; }

private:
    bool WritePings(int fd, int first, int last);
    // platform::WriteAll, keeping errno of a failure as the last error.
    bool Write(int fd, const void* data, std::size_t size);
    // Room for one record of length bytes at the end of the output block.
    BYTE* AppendRecord(std::size_t length);
    void FillFileHeader(BYTE* header, int first, int last, const std::string& name, int declared);
    void FillPingHeader(BYTE* h, int elementIndex, int channels, std::uint32_t length, double firstSync);
    // Each ping's line, first..last, and the file's lines in the order met, for the header's note.
    std::string FindLines(int first, int last);
    void AppendNote(const std::string& text, double time);

    CXTFSource* m_source;
    bool m_followMainWindow;
    std::unique_ptr<CXTFSource> m_ownSource;
    CSonarElement m_element;
    CSonarRecord m_record;            // decodes the channels the tables do not expand
    XTFChannelData m_channels[4];     // by kind
    CImageAdjustmentSettings m_imageAdjustment;
    CNavElement m_boatNav;
    CNavElement m_towfishNav;
    bool m_processTvg = false;
    bool m_processLayback = false;
    bool m_includeCableOut = false;
    bool m_altitudeUsed = false;
    AltitudeSource m_altitudeSource = AltitudeSource::Altimeter;
    CBottomTrackParams m_trackParams;
    XTFLineName m_lineName;
    std::vector<std::string> m_lineOf;   // the line of each ping written, from the first
    XTFChannelSetup m_setups[4];
    std::unique_ptr<BYTE[]> m_packet;
    int m_lastPacketIndex = -1;
    std::vector<std::uint16_t> m_final[4];   // each record's samples as written
    // Records waiting to be written.
    std::unique_ptr<BYTE[]> m_outBuf;
    std::size_t m_outSize = 0;
    std::size_t m_outCapacity = 0;
    int m_lastError = 0;
};
