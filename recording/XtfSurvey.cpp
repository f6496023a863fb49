#include "recording/XtfSurvey.h"

#include "data/SDSDefs.h"
#include "data/SDSPayloads.h"
#include "platform/Format.h"
#include "platform/Registry.h"
#include "platform/WriteAll.h"
#include "recording/Survey.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kXtfKey = "XTF Input";
const char* const kPortNearFirst = "Port Near Range First";
constexpr float kMetresPerSecondPerKnot = 1.0f / 1.944f;
constexpr float kDefaultSoundSpeed = 1500.f;
// The slots of the program's pings: port and starboard, then the second pair.
constexpr std::uint16_t kChannelIds[2][2] = {{CHANNEL_PORT1, CHANNEL_STBD1}, {CHANNEL_PORT2, CHANNEL_STBD2}};

bool EndsWithXtf(const fs::path& p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".xtf";
}

// The time of a file's first ping, for the order of a folder; files without one go last.
double FirstPingTime(const std::string& path)
{
    CXtfReader r;
    if (!r.Open(path))
        return HUGE_VAL;
    for (CXtfReader::Record k; (k = r.Next()) != CXtfReader::Record::None;)
        if (k == CXtfReader::Record::Ping)
            return r.Ping().time;
    return HUGE_VAL;
}

// One channel's samples as the data file keeps them: 16 bits, at most the count a ping holds;
// none without a scale, zeros where the samples were not read.
void ToSixteenBits(const XtfPingChannel& in, const XtfSampleScale* scales, std::vector<BYTE>* out, std::uint16_t* count)
{
    const std::size_t n = in.sampleCount;
    const std::size_t step = (n + CXtfSurveyBuilder::kMaxChannelSamples - 1) / CXtfSurveyBuilder::kMaxChannelSamples;
    const std::size_t m = step > 0 ? n / step : 0;
    *count = static_cast<std::uint16_t>(m);
    if (!scales) {
        out->clear();
        return;
    }
    if (in.samples.size() != n) {
        out->assign(2 * m, 0);
        return;
    }
    const auto channel = static_cast<std::size_t>(in.channel);
    const double scale = channel < scales->factor.size() ? scales->factor[channel] : 1.0;
    out->resize(2 * m);
    for (std::size_t i = 0; i < m; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < step; ++j)
            sum += in.samples[i * step + j];
        const double v = std::clamp(std::round(sum / static_cast<double>(step) * scale), 0.0, 65535.0);
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(out->data() + 2 * i, &s, 2);
    }
}

} // namespace

XtfPortOrder StoredXtfPortOrder()
{
    return platform::Registry::ReadDword(kXtfKey, kPortNearFirst, 0) != 0 ? XtfPortOrder::NearRangeFirst
                                                                          : XtfPortOrder::FarRangeFirst;
}

void StoreXtfPortOrder(XtfPortOrder order)
{
    platform::Registry::WriteDword(kXtfKey, kPortNearFirst, order == XtfPortOrder::NearRangeFirst ? 1 : 0);
}

bool IsXtfInput(const std::string& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        for (const auto& e : fs::directory_iterator(path, ec))
            if (e.is_regular_file(ec) && EndsWithXtf(e.path()))
                return true;
        return false;
    }
    return EndsWithXtf(path);
}

bool FindXtfFiles(const std::vector<std::string>& paths, std::vector<std::string>* files, std::string* why)
{
    std::vector<std::string> found;
    std::set<std::string> seen;
    for (const std::string& p : paths) {
        std::error_code ec;
        std::vector<std::string> here;
        if (fs::is_directory(p, ec)) {
            for (const auto& e : fs::directory_iterator(p, ec))
                if (e.is_regular_file(ec) && EndsWithXtf(e.path()))
                    here.push_back(e.path().string());
            std::sort(here.begin(), here.end());
            if (here.empty()) {
                *why = platform::Format("%s holds no XTF file.", p.c_str());
                return false;
            }
        } else if (fs::exists(p, ec)) {
            here.push_back(p);
        } else {
            *why = platform::Format("%s cannot be opened: %s.", p.c_str(), std::strerror(ENOENT));
            return false;
        }
        for (const std::string& f : here)
            if (seen.insert(fs::weakly_canonical(f, ec).string()).second)
                found.push_back(f);
    }
    std::vector<std::pair<double, std::string>> timed;
    for (const std::string& f : found)
        timed.emplace_back(FirstPingTime(f), f);
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    files->clear();
    for (auto& t : timed)
        files->push_back(t.second);
    return true;
}

namespace {
// A line a file: its size, its time of change in nanoseconds, its path.
std::vector<std::string> SourceLines(const std::vector<std::string>& xtfFiles)
{
    std::vector<std::string> lines;
    for (const std::string& f : xtfFiles) {
        struct stat st {};
        std::error_code ec;
        const std::string path = fs::weakly_canonical(f, ec).string();
        if (::stat(f.c_str(), &st) != 0)
            continue;
        const long long changed = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        lines.push_back(platform::Format("%lld\t%lld\t%s", static_cast<long long>(st.st_size), changed,
                                         (ec ? f : path).c_str()));
    }
    return lines;
}

// A text on one line of a tab-separated list.
std::string OneLine(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

bool ReadXtfSourceHeader(const std::string& folder, const std::string& dataFile, std::string* sonarName,
                         std::string* note)
{
    std::ifstream in(fs::path(folder) / kXtfHeadersName);
    for (std::string line; in && std::getline(in, line);) {
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos || line.compare(0, a, dataFile) != 0 || a != dataFile.size())
            continue;
        *sonarName = line.substr(a + 1, b - a - 1);
        *note = line.substr(b + 1);
        return true;
    }
    return false;
}

std::string XtfSourcesChanged(const std::vector<std::string>& xtfFiles, const std::string& folder)
{
    std::ifstream in(fs::path(folder) / kXtfSourcesName);
    if (!in)
        return std::string();
    std::map<std::string, std::string> kept, now;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            kept[XtfSourcePath(line)] = line;
    for (const std::string& line : SourceLines(xtfFiles))
        now[XtfSourcePath(line)] = line;
    std::string added, changed, gone;
    auto add = [](std::string& to, const std::string& path) {
        to += (to.empty() ? "" : ", ") + fs::path(path).filename().string();
    };
    for (const auto& [path, line] : now) {
        const auto was = kept.find(path);
        if (was == kept.end())
            add(added, path);
        else if (was->second != line)
            add(changed, path);
    }
    for (const auto& [path, line] : kept)
        if (!now.count(path))
            add(gone, path);
    std::string text;
    for (const auto& [what, names] : {std::pair<const char*, std::string&>{"added", added}, {"changed", changed}, {"gone", gone}})
        if (!names.empty())
            text += (text.empty() ? "" : "; ") + std::string(what) + ": " + names;
    return text;
}

namespace {
// Why a file gives the survey nothing: its header cannot be played, or it holds no ping;
// empty when it plays. The first pings of the first file tell whether the port order is in doubt.
std::string WhyNoPings(const std::string& xtf, XtfPortOrder order, bool watch, bool* inDoubt,
                       std::vector<std::string>* notes, XtfFileHeader* header)
{
    CXtfReader reader;
    if (!reader.Open(xtf, order))
        return reader.Error();
    *header = reader.Header();
    // As many pings as the reader judges the port order from; a flat cost whatever the size.
    constexpr int kWatchedPings = 20;
    int pings = 0;
    for (CXtfReader::Record k; pings < (watch ? kWatchedPings : 1) && (k = reader.Next()) != CXtfReader::Record::None;)
        pings += k == CXtfReader::Record::Ping ? 1 : 0;
    // None played: refused with the reason its first ping gave.
    const std::vector<std::string> told = reader.Notes();
    if (pings == 0)
        return !reader.Error().empty() ? reader.Error()
               : !told.empty()         ? told.front()
                                       : platform::Format("%s holds no side-scan ping to play.", xtf.c_str());
    *inDoubt = *inDoubt || (watch && reader.PortWaterColumnAtFarEnd());
    notes->insert(notes->end(), told.begin(), told.end());
    return std::string();
}
} // namespace

namespace {
// The lists and the document, each written and flushed to the disk at the same time as the
// others (one wait for the disk rather than three), the document put in place only once both
// lists are.
bool WriteListsThenDocument(const std::string& folder, const std::string& list, const std::string& headers,
                            CSurvey& survey, int* error)
{
    struct Written {
        std::future<bool> done;
        int error = 0;
    };
    Written lists[2];
    const std::pair<const char*, const std::string*> files[2] = {{kXtfSourcesName, &list}, {kXtfHeadersName, &headers}};
    for (int k = 0; k < 2; ++k) {
        const std::string path = (fs::path(folder) / files[k].first).string();
        const std::string* text = files[k].second;
        int* failure = &lists[k].error;
        const auto write = [path, text, failure] { return xmldoc::ReplaceFile(path, *text, failure); };
        try {
            lists[k].done = std::async(std::launch::async, write);
        } catch (const std::system_error&) {
            lists[k].done = std::async(std::launch::deferred, write);
        }
    }
    bool listed = true;
    const auto afterTheLists = [&](const std::function<bool()>& put) {
        for (Written& w : lists) {
            listed = w.done.get() && listed;
            if (!listed && *error == 0)
                *error = w.error;
        }
        return listed && put();
    };
    int saveError = 0;
    const bool saved = survey.Save(&saveError, afterTheLists);
    for (Written& w : lists)
        if (w.done.valid())
            listed = w.done.get() && listed;
    if (*error == 0)
        *error = saveError;
    return saved && listed;
}
} // namespace

bool CXtfSurveyBuilder::Build(const std::vector<std::string>& xtfFiles, const std::string& folder,
                              const std::string& name, XtfSurveyResult* result)
{
    *result = XtfSurveyResult();
    std::error_code ec;
    const bool madeFolder = !fs::exists(folder, ec);
    CSurvey survey;
    survey.SetDefaults();
    survey.SetFolder(folder);
    survey.SetName(name);
    survey.SetDescription("XTF files: " + std::to_string(xtfFiles.size()));
    std::string firstError;
    std::set<std::string> names;
    std::string headers;   // a line for each file listed: its name, the sonar's, the note
    // The files are read where they lie: the survey lists them by name, and its sources list
    // says where they are.
    for (std::size_t i = 0; i < xtfFiles.size() && !m_cancel; ++i) {
        const std::string fileName = fs::path(xtfFiles[i]).filename().string();
        XtfFileHeader header;
        std::string why = WhyNoPings(xtfFiles[i], m_portOrder, result->dataFiles.empty(), &result->portOrderInDoubt,
                                     &result->notes, &header);
        if (why.empty() && !names.insert(fileName).second)
            why = platform::Format("%s is left out: an XTF file of the same name is in the survey already.", xtfFiles[i].c_str());
        if (why.empty() && !CSurvey::WhyNoDataFileNamed(fileName).empty())
            why = platform::Format("%s is left out: %s", xtfFiles[i].c_str(), CSurvey::WhyNoDataFileNamed(fileName).c_str());
        if (m_report && !xtfFiles.empty())
            m_report(static_cast<double>(i + 1) / static_cast<double>(xtfFiles.size()));
        if (!why.empty()) {
            if (firstError.empty())
                firstError = why;
            result->notes.push_back(why);
            continue;
        }
        headers += OneLine(fileName) + '\t' + OneLine(header.sonarName) + '\t' + OneLine(header.note) + '\n';
        survey.AddFile(fileName);
        result->dataFiles.push_back(fileName);
        result->xtfNames.push_back(fileName);
    }
    if (m_cancel) {
        if (madeFolder)
            fs::remove(folder, ec);
        result->error = "Cancelled.";
        return false;
    }
    if (result->dataFiles.empty()) {
        result->error = !firstError.empty() ? firstError : "The XTF files hold no side-scan ping to play.";
        return false;
    }
    fs::create_directories(folder, ec);
    // The lists first: a document is never without them, and one cut short by a kill is
    // written again by the next opening, which finds no document. The headers list keeps each
    // file's sonar name and note for an export of the survey to XTF.
    std::string list;
    for (const std::string& line : SourceLines(xtfFiles))
        list += line + '\n';
    int error = 0;
    if (!WriteListsThenDocument(folder, list, headers, survey, &error)) {
        result->error = platform::Format("The survey document %s cannot be written: %s.", survey.GetDocumentPath().c_str(),
                                         std::strerror(error ? error : EIO));
        return false;
    }
    result->documentPath = survey.GetDocumentPath();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The per-ping mapping
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kLevelPerMille = 995;
constexpr double kLevelAt = 32767.5;
// A fix carried further from its ping than this is not its own time: the ping's stands in.
constexpr double kFixAgeMost = 30.0;
constexpr double kFixAheadMost = 1.0;
// An attitude record's heading stands in for a ping's within this.
constexpr double kAttitudeAge = 2.0;

bool SideScan(const XtfChannelInfo& c)
{
    return c.type == XtfChannelType::Port || c.type == XtfChannelType::Starboard;
}

} // namespace

void CXtfSampleLevel::Add(const XtfPing& ping)
{
    if (m_bins.empty())
        m_bins.assign(static_cast<std::size_t>(kOctaves * kBinsPerOctave), 0);
    const int last = kOctaves * kBinsPerOctave - 1;
    for (const XtfPingChannel& c : ping.channels)
        for (const float v : c.samples) {
            if (!(v > 0.f) || !std::isfinite(v))
                continue;
            const int bin = static_cast<int>(std::floor((std::log2(v) - kLowestOctave) * kBinsPerOctave));
            ++m_bins[static_cast<std::size_t>(std::clamp(bin, 0, last))];
            ++m_count;
        }
}

XtfSampleScale CXtfSampleLevel::Scale(const XtfFileHeader& header) const
{
    double level = 0.0;
    const std::uint64_t below = m_count * kLevelPerMille / 1000;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < m_bins.size() && m_count > 0; ++b) {
        seen += m_bins[b];
        if (seen > below) {
            // The bin's upper edge.
            level = std::exp2(static_cast<double>(b + 1) / kBinsPerOctave + kLowestOctave);
            break;
        }
    }
    XtfSampleScale scale;
    for (const XtfChannelInfo& c : header.channels) {
        if (XtfSampleScale::ByLevel(c))
            scale.factor.push_back(level > 0.0 ? kLevelAt / level : 1.0);
        else
            scale.factor.push_back(c.maxValue > 0.0 ? 65535.0 / c.maxValue : 1.0);
    }
    return scale;
}

bool XtfFileScale(const std::string& path, XtfPortOrder order, const std::atomic<bool>& stop, XtfSampleScale* scale,
                  std::string* why)
{
    CXtfReader reader;
    if (!reader.Open(path, order)) {
        *why = reader.Error();
        return false;
    }
    const std::vector<XtfChannelInfo>& channels = reader.Header().channels;
    const bool byLevel = std::any_of(channels.begin(), channels.end(),
                                     [](const XtfChannelInfo& c) { return SideScan(c) && XtfSampleScale::ByLevel(c); });
    CXtfSampleLevel level;
    if (byLevel) {
        // The pings' places, from their headers; each with the ping time before it, as the
        // reader reads it again.
        reader.ReadSamples(false);
        std::vector<std::pair<std::uint64_t, double>> pings;
        for (double before = reader.LastPingTime(); !stop; before = reader.LastPingTime()) {
            const CXtfReader::Record k = reader.Next();
            if (k == CXtfReader::Record::None)
                break;
            if (k == CXtfReader::Record::Ping)
                pings.emplace_back(reader.Ping().offset, before);
        }
        reader.ReadSamples(true);
        for (const std::size_t i : XtfScalePings(pings.size()))
            if (!stop && reader.Reread(pings[i].first, pings[i].second) == CXtfReader::Record::Ping)
                level.Add(reader.Ping());
    }
    *scale = level.Scale(reader.Header());
    return true;
}

std::vector<std::size_t> XtfScalePings(std::size_t pings)
{
    const std::size_t taken = std::min(pings, kXtfScalePings);
    std::vector<std::size_t> chosen;
    for (std::size_t k = 0; k < taken; ++k)
        chosen.push_back(taken == 1 ? 0 : k * (pings - 1) / (taken - 1));
    return chosen;
}

CXtfPingMapper::CXtfPingMapper(const XtfFileHeader& header, std::shared_ptr<const XtfSampleScale> scale)
    : m_header(header), m_scale(std::move(scale))
{
}

bool CXtfPingMapper::MapNavigation(const XtfNavigation& record, double* time, SDSNavPayload* nav)
{
    if (record.time <= 0.0)
        return false;
    m_lastRecord = record;
    // The ship's fixes stand in only where the pings carry no position of their own.
    if (m_lastPingPlaced)
        return false;
    *nav = SDSNavPayload();
    nav->kind = 1;
    nav->latitude = record.latitude;
    nav->longitude = record.longitude;
    *time = record.time;
    return true;
}

void CXtfPingMapper::TakeAttitude(const XtfAttitude& record)
{
    if (record.time > 0.0)
        m_attitude = record;
}

bool CXtfPingMapper::MapPing(const XtfPing& ping, XtfPingPackets* out)
{
    bool newRun = false;
    if (!StepOf(ping, &newRun))
        return false;
    // A run begins with the first ping of it that is written.
    m_runPending = m_runPending || newRun;
    if (!MapSonar(ping, out))
        return false;
    out->time = ping.time;
    out->newRun = m_runPending;
    m_runPending = false;
    MapFix(ping, out);
    out->attitude = SDSOrntPayload();
    out->attitude.kind = 2;
    out->attitude.roll = ping.roll;
    out->attitude.pitch = ping.pitch;
    out->attitude.heading = TowfishHeading(ping);
    out->depths = SDSFatPayload();
    out->depths.kind = 2;
    out->depths.first = ping.depth > 0.f ? ping.depth : NO_VALUE;
    out->depths.second = ping.altitude > 0.f ? ping.altitude : NO_VALUE;
    return true;
}

bool CXtfPingMapper::StepOf(const XtfPing& ping, bool* newRun)
{
    *newRun = ping.time < m_lastPingTime - kXtfClockSetBack;
    if (!*newRun && ping.time < m_lastPingTime) {
        if (m_behind++ == 0)
            m_firstBehind = ping.offset;
        return false;
    }
    if (*newRun) {
        // Nothing of the run before is this run's navigation.
        ++m_runs;
        m_haveFix = false;
        m_lastFixTime = -HUGE_VAL;
        m_milliAnchor = HUGE_VAL;
        m_lastRecord = XtfNavigation();
        m_attitude = XtfAttitude();
    }
    m_lastPingTime = ping.time;
    return true;
}

void CXtfPingMapper::MapFix(const XtfPing& ping, XtfPingPackets* out)
{
    out->hasFix = false;
    m_lastPingPlaced = ping.hasPosition;
    if (!ping.hasPosition)
        return;
    // A logger repeats its latest fix on every ping until the next: a repeat is no new fix.
    // Where the file keeps the fix's time, the same place at a new time is (a vessel holding
    // station); the program's own export may write a depth reading's time as the fix's.
    const double fixKey = m_header.ownExport ? 0.0 : ping.fixTime;
    if (m_haveFix && ping.carriedLatitude == m_fixLatitude && ping.carriedLongitude == m_fixLongitude &&
        fixKey == m_fixKey && ping.navFixMilliseconds == m_fixMilliseconds)
        return;
    m_haveFix = true;
    m_fixLatitude = ping.carriedLatitude;
    m_fixLongitude = ping.carriedLongitude;
    m_fixKey = fixKey;
    m_fixMilliseconds = ping.navFixMilliseconds;
    m_lastFixTime = FixTimeOf(ping);
    out->hasFix = true;
    out->fixTime = m_lastFixTime;
    SDSNavPayload& nav = out->nav;
    nav = SDSNavPayload();
    nav.kind = 1;
    nav.latitude = ping.latitude;
    nav.longitude = ping.longitude;
    // The program's own export writes the ship's course made good in ShipGyro.
    if (m_header.ownExport && ping.shipGyro != 0.f)
        nav.course = ping.shipGyro;
    if (ping.hasNavHeading)
        nav.heading = ping.navHeading;
    if (ping.speedKnots > 0.f)
        nav.speed = ping.speedKnots * kMetresPerSecondPerKnot;
}

double CXtfPingMapper::FixTimeOf(const XtfPing& ping)
{
    double milli = 0.0;
    if (ping.navFixMilliseconds != 0) {
        const double ms = ping.navFixMilliseconds / 1000.0;
        m_milliAnchor = std::min(m_milliAnchor, ping.time - ms);
        // A millisecond clock started again puts its fix far back: it is anchored anew.
        if (ping.time - (m_milliAnchor + ms) > kFixAgeMost)
            m_milliAnchor = ping.time - ms;
        milli = m_milliAnchor + ms;
    }
    const bool fromRecord = m_lastRecord.time > 0.0 && m_lastRecord.latitude == ping.carriedLatitude &&
                            m_lastRecord.longitude == ping.carriedLongitude;
    // The program's own export may write a depth reading's time in the fix time's fields.
    const double own[] = {milli, ping.fixTime, fromRecord ? m_lastRecord.time : 0.0};
    const double others[] = {ping.fixTime, milli, fromRecord ? m_lastRecord.time : 0.0};
    double fix = ping.time;
    for (const double t : m_header.ownExport ? own : others)
        if (t > 0.0 && t <= ping.time + kFixAheadMost && t >= ping.time - kFixAgeMost) {
            fix = t;
            break;
        }
    // Fixes in the order they were made, none after the ping that carries it.
    return std::min(std::max(fix, m_lastFixTime + 0.001), ping.time);
}

float CXtfPingMapper::TowfishHeading(const XtfPing& ping) const
{
    if (ping.hasHeading)
        return ping.heading;
    if (m_attitude.time > 0.0 && std::fabs(ping.time - m_attitude.time) <= kAttitudeAge)
        return m_attitude.heading;
    return NO_VALUE;
}

bool CXtfPingMapper::MapSonar(const XtfPing& ping, XtfPingPackets* out) const
{
    const float soundSpeed = ping.soundVelocity >= 1000.f && ping.soundVelocity <= 2000.f ? ping.soundVelocity : kDefaultSoundSpeed;
    out->descriptors.clear();
    out->blocks.clear();
    int seen[2] = {0, 0};   // port and starboard channels taken so far
    for (const XtfPingChannel& c : ping.channels) {
        const int side = c.type == XtfChannelType::Port ? 0 : 1;
        if (seen[side] >= 2)
            continue;
        const int pair = seen[side]++;
        const XtfChannelInfo& info = m_header.channels[static_cast<std::size_t>(c.channel)];
        std::vector<BYTE>& block = out->samples[out->descriptors.size()];
        SDSChannelDescriptor d{};
        d.channelId = kChannelIds[pair][side];
        d.subChannel = 0;
        d.frequency = static_cast<float>((c.frequencyKHz > 0 ? c.frequencyKHz : info.frequencyKHz) * 1000.0);
        d.range = c.slantRange > 0.f ? c.slantRange / soundSpeed * 1000.f : 0.f;
        d.rangeDelay = c.timeDelay > 0.f ? c.timeDelay * 1000.f / 2.f : 0.f;
        d.sampleFlags = static_cast<std::uint16_t>(SDS_FLAG_NO_GAIN);
        d.sampleFormat = 5;
        ToSixteenBits(c, m_scale.get(), &block, &d.sampleCount);
        if (d.sampleCount == 0)
            continue;
        out->descriptors.push_back(d);
        if (m_scale)
            out->blocks.push_back(block.data());
    }
    if (out->descriptors.empty())
        return false;
    out->sonar = SDSSnr2Payload();
    out->sonar.channelCount = static_cast<BYTE>(out->descriptors.size());
    out->sonar.pingNumber = ping.pingNumber;
    out->sonar.soundSpeed = soundSpeed;
    out->sonar.descriptors = out->descriptors;
    out->sonar.blocks = out->blocks;
    return true;
}

std::vector<std::string> CXtfPingMapper::Notes(const std::string& path) const
{
    std::vector<std::string> notes;
    if (m_behind > 0)
        notes.push_back(platform::Format("%s: %lld pings were left out whose times went back by less than %g s, the first at "
                                         "byte %llu.",
                                         path.c_str(), m_behind, kXtfClockSetBack,
                                         static_cast<unsigned long long>(m_firstBehind)));
    return notes;
}
