#pragma once
// Reads XTF files written by any side-scan program: the file header with its channel table,
// then the records one at a time, walked by their sizes. Only what the program plays is
// decoded (sonar pings, navigation, attitude and notes); every other kind is passed over.
//
// Reading stops at the first damage that leaves the rest of the file unknowable (a record
// size that lies, a file cut short); what was read before it stands, and Error() names the
// file and the byte where the damage lies. Damage confined to one ping (no channel, no
// samples, samples beyond its record) drops that ping and is counted in the notes. A ping's
// time is given as the file has it, also where it goes back: what that means for the survey
// is the caller's rule.
// Nothing is allocated beyond the size of the record at hand, which is checked against the
// file's size first.
#include "formats/FileWindow.h"

#include <cstdint>
#include <string>
#include <vector>

// The recording program's name the program's own XTF export writes in the file header: its
// files lay the headings out as that export does.
inline constexpr const char* kXtfOwnProgramName = "ONDRELL";

// What a channel of the file's table carries.
enum class XtfChannelType { SubBottom = 0, Port = 1, Starboard = 2, Bathymetry = 3, Other = 4 };

struct XtfChannelInfo {
    XtfChannelType type = XtfChannelType::Other;
    int subChannel = 0;
    int bytesPerSample = 2;
    // 0: by bytes per sample; 1 IBM float, 2 32-bit integer, 3 16-bit integer, 5 IEEE float,
    // 8 8-bit integer.
    int sampleFormat = 0;
    std::string name;
    float frequencyKHz = 0.f;
    // Unsigned integers, or floats, whose full scale the reader gives as maxValue.
    bool isFloat = false;
    double maxValue = 65535.0;
};

struct XtfFileHeader {
    std::string programName;
    std::string programVersion;
    std::string sonarName;
    int sonarType = 0;
    std::string note;
    // 0 metres, 3 latitude and longitude.
    int navUnits = 0;
    std::string projection;
    // Written by the program's own export (kXtfOwnProgramName).
    bool ownExport = false;
    int sonarChannels = 0;
    int bathyChannels = 0;
    std::vector<XtfChannelInfo> channels;
    // Where the first record begins: the header and its continuation blocks.
    std::uint64_t headerBytes = 1024;
};

// One channel of a ping, its samples near range first.
struct XtfPingChannel {
    int channel = 0;               // index into the file's channel table
    XtfChannelType type = XtfChannelType::Other;
    float slantRange = 0.f;        // m
    float timeDelay = 0.f;         // s, to the first sample
    float timeDuration = 0.f;      // s, of the samples
    int frequencyKHz = 0;
    std::uint32_t sampleCount = 0; // as stored
    // As stored, as numbers; full scale is the channel's maxValue. Empty where the reader was
    // asked for the pings' headers only.
    std::vector<float> samples;
};

struct XtfPing {
    std::uint64_t offset = 0;      // of the record in the file
    double time = 0.0;             // seconds since 1970 UTC
    std::uint32_t pingNumber = 0;
    float soundVelocity = 0.f;     // m/s two-way, as the file gives half of it
    // The sensor's (towfish's) position; from the ship's and the layback where the file
    // gives no sensor position. false: no position (0,0 counts as none).
    bool hasPosition = false;
    bool positionFromShip = false;
    double latitude = 0.0, longitude = 0.0;
    // The position as the record carries it (the sensor's, else the ship's, before any
    // layback): a logger repeats it on every ping until its next fix.
    double carriedLatitude = 0.0, carriedLongitude = 0.0;
    bool hasShipPosition = false;
    double shipLatitude = 0.0, shipLongitude = 0.0;
    // The fix's own time where the record keeps it: FixTimeHour..Hsecond on the ping's day
    // (0 none), and NavFixMilliseconds on the logger's own millisecond clock (0 none).
    double fixTime = 0.0;
    std::uint32_t navFixMilliseconds = 0;
    float layback = 0.f;           // m
    float cableOut = 0.f;          // m
    // The towfish's own heading: Yaw in the program's own files, SensorHeading in others'.
    bool hasHeading = false;
    float heading = 0.f;
    // The navigation's heading: SensorHeading in the program's own files, ShipGyro in
    // others'; the ship's gyro (ShipGyro) as stored, for the layback's bearing.
    bool hasNavHeading = false;
    float navHeading = 0.f;
    float shipGyro = 0.f;
    float pitch = 0.f, roll = 0.f;
    float altitude = 0.f;          // m, the sensor's primary altimeter; 0 none
    float depth = 0.f;             // m, the sensor's
    float speedKnots = 0.f;        // the sensor's, else the ship's
    std::vector<XtfPingChannel> channels;   // side-scan channels only, as the table orders them
};

struct XtfNavigation {
    std::uint64_t offset = 0;
    double time = 0.0;
    double latitude = 0.0, longitude = 0.0;
};

struct XtfAttitude {
    std::uint64_t offset = 0;
    double time = 0.0;
    float pitch = 0.f, roll = 0.f, heave = 0.f, yaw = 0.f, heading = 0.f;
};

struct XtfNote {
    std::uint64_t offset = 0;
    double time = 0.0;
    std::string text;
};

// How the port channel's samples lie in the file. Far range first is what the format's
// writers do, the program's own export too; some writers store them as they were received.
enum class XtfPortOrder { FarRangeFirst, NearRangeFirst };

class CXtfReader {
public:
    enum class Record { None, Ping, Navigation, Attitude, Note };

    // Records larger than this are taken for a lying size field.
    static constexpr std::uint32_t kMaxRecordBytes = 64u << 20;
    static constexpr int kMaxChannels = 64;

    CXtfReader() = default;
    ~CXtfReader();
    CXtfReader(const CXtfReader&) = delete;
    CXtfReader& operator=(const CXtfReader&) = delete;

    // Opens the file and reads its header; false with Error() set.
    bool Open(const std::string& path, XtfPortOrder portOrder = XtfPortOrder::FarRangeFirst);
    // Whether pings come with their samples (from the next record on; the default). Without,
    // only a ping's header and its channels' headers are read: everything but the samples is
    // read and checked as with them, so that the same pings come, and are dropped, either way.
    // The first pings, which the port order is judged from, are read whole all the same.
    void ReadSamples(bool read) { m_readSamples = read; }
    // Whether the file is read in reads of many records at a time while its ping records are
    // short, the small reads of their heads served from them: for a walk through the file in
    // order, to which a call into the kernel per head costs more than copying the samples
    // between them. No sample is decoded for it.
    void ReadInWindows(bool windows)
    {
        m_inWindows = windows;
        m_window.Release();
    }
    void Close();

    // The next record the program uses; Record::None at the end of the file or at damage
    // (Error() tells which).
    Record Next();
    const XtfPing& Ping() const { return m_ping; }
    const XtfNavigation& Navigation() const { return m_nav; }
    const XtfAttitude& Attitude() const { return m_attitude; }
    const XtfNote& Note() const { return m_note; }

    const XtfFileHeader& Header() const { return m_header; }
    const std::string& Path() const { return m_path; }
    std::uint64_t FileSize() const { return m_size; }
    // Where the next record begins.
    std::uint64_t Position() const { return m_pos; }
    // The time of the last ping read; below 0 before the first.
    double LastPingTime() const { return m_lastPingTime; }
    // The record at offset (where Next found one), read as Next read it after a ping at
    // lastPingTime: a file read in place is read again a record at a time.
    Record Reread(std::uint64_t offset, double lastPingTime);

    // Empty while the file reads well.
    const std::string& Error() const { return m_error; }
    // Lines for the operator: channels left out, pings dropped, the port order in doubt.
    std::vector<std::string> Notes() const;
    // Records of kinds the program does not use, passed over by their sizes.
    std::uint64_t SkippedRecords() const { return m_skipped; }

    // Whether the water column (the dark stretch before the first bottom return) lies at the
    // far end of the port samples as ordered: a sign that the writer stores port near range
    // first against the order chosen. Judged from the first pings read.
    bool PortWaterColumnAtFarEnd() const;

    // The record's time fields (year to hundredths at offsets 14 to 21) as seconds since
    // 1970; false for a date that is none.
    static bool RecordTime(const std::uint8_t* record, double* seconds);

private:
    bool Fail(std::uint64_t at, const std::string& what);
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    bool ReadHeader();
    // false: the ping is dropped (counted), reading goes on.
    bool DecodePing(const std::uint8_t* r, std::uint32_t size, std::uint64_t at);
    void DecodePingNavigation(const std::uint8_t* r);
    bool DecodePingChannels(const std::uint8_t* r, std::uint32_t size, std::uint64_t at);
    // The record's first bytes, as many as a ping's header and its first channel's take: one
    // read for a record's head, and for most records all the walk reads of them.
    bool ReadLead(std::uint64_t at);
    // The record's bytes from its start: all of it, or the ping header alone.
    bool ReadRecord(std::uint64_t at, std::uint32_t size, bool whole);
    // A channel's header at pos of the record read (whole, or its header alone).
    const std::uint8_t* ChannelHead(std::size_t pos);
    void DecodeNavigation(const std::uint8_t* r, std::uint32_t size, std::uint64_t at);
    void DecodeAttitude(const std::uint8_t* r, std::uint32_t size, std::uint64_t at);
    void DecodeNote(const std::uint8_t* r, std::uint32_t size, std::uint64_t at);
    void Drop(std::uint64_t at, const std::string& why);
    // A side-scan channel's near and far tenths of the ping at hand, as ordered, for the watch.
    void WatchChannel(const XtfChannelInfo& info, const std::uint8_t* samples, std::uint32_t n);
    void WatchPortOrder();
    // A time far ahead of the pings either side of it is a damaged one, not a pause.
    bool JumpsAhead(double time);
    // A navigation record's time within reach of the ping before or after it.
    bool NearAPing(double time);
    double NextPingTime();

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_size = 0;
    std::uint64_t m_pos = 0;
    XtfPortOrder m_portOrder = XtfPortOrder::FarRangeFirst;
    XtfFileHeader m_header;
    std::string m_error;
    std::vector<std::uint8_t> m_record;
    bool m_inWindows = false;
    CFileWindow m_window;
    std::uint32_t m_lastPingBytes = 0;   // the last ping record's size
    bool m_readSamples = true;
    bool m_recordWhole = true;
    std::uint64_t m_recordAt = 0;
    std::uint8_t m_channelHead[64];
    static constexpr std::size_t kLeadBytes = 256 + 64;
    std::uint8_t m_lead[kLeadBytes];
    std::uint64_t m_leadAt = UINT64_MAX;
    std::size_t m_leadBytes = 0;
    XtfPing m_ping;
    XtfNavigation m_nav;
    XtfAttitude m_attitude;
    XtfNote m_note;
    double m_lastPingTime = -1.0;
    // The next ping's time as last looked ahead for: valid while reading has not passed it.
    std::uint64_t m_aheadAt = 0;
    double m_aheadTime = -1.0;
    std::uint64_t m_skipped = 0;
    std::uint64_t m_dropped = 0;
    std::string m_firstDrop;
    std::string m_otherChannels;
    int m_sideScanChannels = 0;
    // Sums of the near and far tenths of the first pings' samples, port and starboard.
    int m_watchedPings = 0;
    double m_portNear = 0, m_portFar = 0, m_stbdNear = 0, m_stbdFar = 0;
    bool m_stbdSeen = false;
    // The mean size of the near and far tenths of the ping at hand's channels.
    struct WatchedChannel {
        bool port;
        double near, far;
    };
    std::vector<WatchedChannel> m_pingWatch;
    std::vector<float> m_watchFirst, m_watchLast;
};
