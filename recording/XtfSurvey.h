#pragma once
// XTF files of any sonar as a survey the program plays: a survey document lists the files in
// time order and they are read in place (formats/XtfFormat), each file's pings, navigation and
// attitude as the packets the program's recordings are played from. Everything built on the
// program's recordings (waterfalls, bottom tracking, the mosaic, targets, every export) then
// serves the XTF unchanged. The XTF files themselves are only read.
//
// In the packets a ping keeps its time (to the millisecond), the towfish's fix as its
// navigation when the fix is new (at the fix's own time; a position of 0,0 none), the towfish's
// heading, pitch and roll as its orientation, its depth and its altimeter's altitude (the
// altitude source's "altimeter"), and for each side-scan channel its range, delay and samples
// scaled to 16 bits by the file's one scale (a channel of more samples than a ping of the
// program holds is averaged down to fit). CXtfPingMapper is that mapping, ping by ping.
#include "data/SDSPayloads.h"
#include "formats/XtfFileReader.h"
#include "recording/Survey.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The XTF files the paths name (an .xtf file, or a folder's .xtf files), each once, in the
// order of their first pings; false with the reason when there is none or one cannot be read.
bool FindXtfFiles(const std::vector<std::string>& paths, std::vector<std::string>* files, std::string* why);
// Whether a path is an XTF file (by its name) or a folder holding any.
bool IsXtfInput(const std::string& path);

// The port channel's order the operator chose for the window's openings of XTF files (far
// range first unless changed), kept with the program's settings. The command line does not
// read it: there the order is the command's own option.
XtfPortOrder StoredXtfPortOrder();
void StoreXtfPortOrder(XtfPortOrder order);
// The setting as the operator finds it.
inline constexpr const char* kXtfPortNearFirstSetting = "Read the port channel of XTF files near range first";

// The XTF files a survey was made of, as they stood (their paths, sizes and times of change),
// kept in its folder by Build. Empty when they stand so still, or when the survey keeps no such
// list; otherwise what changed since, for the operator ("added: ...; changed: ...; gone: ...").
std::string XtfSourcesChanged(const std::vector<std::string>& xtfFiles, const std::string& folder);

// How a file's samples become the program's 16 bits: one factor for each channel of its table,
// the same for every ping of the file. 8 and 16-bit integers are read by their declared range;
// 32-bit integers and floats, whose range no writer keeps to, by the file's own level (the
// sample below which nearly all of them lie is put at half the 16 bits).
struct XtfSampleScale {
    std::vector<double> factor;   // by channel-table index
    // A channel whose factor comes from the file's level rather than its declared range.
    static bool ByLevel(const XtfChannelInfo& channel) { return channel.isFloat || channel.bytesPerSample == 4; }
};

// The level of a file's samples, from the pings given it: a log histogram, so that a float file
// of any magnitude counts alike.
class CXtfSampleLevel {
public:
    void Add(const XtfPing& ping);
    // The factors for the file; a channel read by its level gets 1 where the file has no
    // sample above 0.
    XtfSampleScale Scale(const XtfFileHeader& header) const;

private:
    static constexpr int kBinsPerOctave = 16;
    static constexpr int kLowestOctave = -64;
    static constexpr int kOctaves = 192;
    std::vector<std::uint64_t> m_bins;
    std::uint64_t m_count = 0;
};

// The scale of an XTF file, one for all its pings. A file of 8 and 16-bit samples is scaled by
// its declared range, none of it read. A file with samples read by their level is scaled by the
// level of kXtfScalePings pings spread evenly over the whole of it by their order (XtfScalePings;
// every ping of a shorter file): its pings' headers are walked for their places, and only the
// pings chosen are read whole, so that the first picture does not wait for every sample, and
// neither a quiet start nor a loud stretch alone sets the scale. False with the reader's error
// when the file cannot be read; stop, read between pings, ends the pass early.
bool XtfFileScale(const std::string& path, XtfPortOrder order, const std::atomic<bool>& stop, XtfSampleScale* scale,
                  std::string* why);
inline constexpr std::size_t kXtfScalePings = 256;
// Which of a file's pings (by their order) its scale is taken from: the first, the last and
// those evenly between.
std::vector<std::size_t> XtfScalePings(std::size_t pings);

// A ping's time that goes back by more than this starts a run of its own: the logger's clock
// was set back, as a restarted sonar's is. One going back less is left out.
inline constexpr double kXtfClockSetBack = 3.0;

// What one XTF ping becomes in the program's packets, in the order a recording holds them:
// the fix only when it is new, at its own time, then the attitude, the depths and the ping.
struct XtfPingPackets {
    XtfPingPackets() = default;
    XtfPingPackets(const XtfPingPackets&) = delete;
    XtfPingPackets& operator=(const XtfPingPackets&) = delete;

    double time = 0.0;
    // The file's clock was set back at this ping: the pings before it are another run.
    bool newRun = false;
    bool hasFix = false;
    double fixTime = 0.0;
    SDSNavPayload nav;
    SDSOrntPayload attitude;
    SDSFatPayload depths;
    // Its descriptors and blocks lie in the members below, valid until the next mapping.
    SDSSnr2Payload sonar;
    std::vector<SDSChannelDescriptor> descriptors;
    std::vector<const BYTE*> blocks;
    std::vector<BYTE> samples[4];
};

// The per-ping mapping of one XTF file to the program's packets, its records handed over in
// file order. Stateful: a repeated position is no new fix, the attitude records' heading stands
// in where the pings carry none, and the run a ping belongs to follows the file's clock.
class CXtfPingMapper {
public:
    // Without a scale (null) the samples are not mapped (the sonar payload has no blocks, and
    // makes no whole packet): the pings' sizes and all else stand, for a reader that needs them
    // without the samples (an index of the file).
    CXtfPingMapper(const XtfFileHeader& header, std::shared_ptr<const XtfSampleScale> scale);
    void SetScale(std::shared_ptr<const XtfSampleScale> scale) { m_scale = std::move(scale); }

    // A navigation record: true with the fix to write where the pings carry no position.
    bool MapNavigation(const XtfNavigation& record, double* time, SDSNavPayload* nav);
    void TakeAttitude(const XtfAttitude& record);
    // False: the ping is left out (its time goes back a little, or it keeps no samples);
    // counted, and told by Notes.
    bool MapPing(const XtfPing& ping, XtfPingPackets* out);
    // For the operator, each line naming the file.
    std::vector<std::string> Notes(const std::string& path) const;
    long long Runs() const { return m_runs; }

private:
    bool StepOf(const XtfPing& ping, bool* newRun);
    double FixTimeOf(const XtfPing& ping);
    void MapFix(const XtfPing& ping, XtfPingPackets* out);
    float TowfishHeading(const XtfPing& ping) const;
    bool MapSonar(const XtfPing& ping, XtfPingPackets* out) const;

    const XtfFileHeader& m_header;
    std::shared_ptr<const XtfSampleScale> m_scale;
    // The walk of a file keeps a copy for each of its records: the small members lie together.
    double m_lastPingTime = -HUGE_VAL;
    long long m_runs = 1;
    long long m_behind = 0;
    std::uint64_t m_firstBehind = 0;
    bool m_runPending = false;
    bool m_lastPingPlaced = false;
    // The last fix written: its position as carried, its time as the record keeps it, and
    // its time as written.
    bool m_haveFix = false;
    std::uint32_t m_fixMilliseconds = 0;
    double m_fixLatitude = 0.0, m_fixLongitude = 0.0;
    double m_fixKey = 0.0;
    double m_lastFixTime = -HUGE_VAL;
    // Where NavFixMilliseconds starts on the pings' clock: the least of ping time less fix
    // milliseconds, as no fix is carried before it is made.
    double m_milliAnchor = HUGE_VAL;
    XtfNavigation m_lastRecord;
    XtfAttitude m_attitude;
};

// The sonar's name and the note of the XTF file each data file of a survey was made of, kept in
// its folder by Build, so that an export of the survey to XTF keeps them.
inline constexpr const char* kXtfHeadersName = "XTF headers.txt";
bool ReadXtfSourceHeader(const std::string& folder, const std::string& dataFile, std::string* sonarName,
                         std::string* note);

struct XtfSurveyResult {
    std::string documentPath;
    std::vector<std::string> dataFiles;   // names, one per XTF file that gave pings
    std::vector<std::string> xtfNames;    // the XTF file's name of each data file
    std::vector<std::string> notes;       // for the operator: damage, channels left out
    // A file's water column lies at the far end of its port samples as read: the port order
    // chosen is likely not its writer's.
    bool portOrderInDoubt = false;
    std::string error;                    // why nothing could be played
    long long pings = 0;
};

class CXtfSurveyBuilder {
public:
    void SetPortOrder(XtfPortOrder order) { m_portOrder = order; }
    // Read by Build between pings; set from any thread.
    void Cancel() { m_cancel = true; }
    // Called on Build's thread as it goes, with the share of the XTF files looked at (0..1).
    void SetReport(std::function<void(double)> report) { m_report = std::move(report); }

    // The survey document `name`.xvy in folder (made when missing), listing the files that
    // play, with the lists of where they lie and what their headers name. False with
    // result->error when no file plays (or the folder cannot be written).
    bool Build(const std::vector<std::string>& xtfFiles, const std::string& folder, const std::string& name,
               XtfSurveyResult* result);

    // The largest sample count a channel of a ping takes.
    static constexpr unsigned kMaxChannelSamples = 31999;

private:
    XtfPortOrder m_portOrder = XtfPortOrder::FarRangeFirst;
    std::atomic<bool> m_cancel{false};
    std::function<void(double)> m_report;
};
