#pragma once
// XTF files of any sonar as a survey the program plays: each file's pings, navigation and
// attitude are put into a data file of the program's own, in the packets its recordings are
// played from, and a survey document lists those data files in time order. Everything built
// on the program's recordings (waterfalls, bottom tracking, the mosaic, targets, every
// export) then serves the XTF unchanged. The XTF files themselves are only read.
//
// In the data files a ping keeps its time (to the millisecond), the towfish's position as its
// navigation (a position of 0,0 none), its heading, pitch and roll as the towfish's
// orientation, its depth and its altimeter's altitude (the altitude source's "altimeter"), and
// for each side-scan channel its range, delay and samples scaled to 16 bits (a channel of
// more samples than a ping of the program holds is averaged down to fit).
#include "recording/Survey.h"
#include "recording/XtfFileReader.h"

#include <atomic>
#include <cstdint>
#include <functional>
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
    // Called on Build's thread as it goes, with the share of the XTF bytes read (0..1).
    void SetReport(std::function<void(double)> report) { m_report = std::move(report); }

    // The data files and the survey document `name`.xvy in folder (made when missing). False
    // with result->error when no ping could be read (or the folder cannot be written).
    bool Build(const std::vector<std::string>& xtfFiles, const std::string& folder, const std::string& name,
               XtfSurveyResult* result);

    // The largest sample count a channel of a data file takes.
    static constexpr unsigned kMaxChannelSamples = 31999;

private:
    bool Convert(const std::string& xtf, const std::string& dataPath, XtfSurveyResult* result);

    XtfPortOrder m_portOrder = XtfPortOrder::FarRangeFirst;
    std::atomic<bool> m_cancel{false};
    std::function<void(double)> m_report;
    std::uint64_t m_bytesBefore = 0;   // of the files converted before the one at hand
    std::uint64_t m_bytesAll = 0;
};
