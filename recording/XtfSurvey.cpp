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
#include <map>
#include <memory>
#include <set>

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

// Writes packets through a buffer; the first failure is kept.
class CPacketFile {
public:
    bool Open(const std::string& path)
    {
        m_file = std::fopen(path.c_str(), "wbx");
        if (!m_file)
            m_error = errno;
        else
            std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
        return m_file != nullptr;
    }
    ~CPacketFile() { Close(); }
    bool Close()
    {
        if (m_file && std::fclose(m_file) != 0 && m_error == 0)
            m_error = errno;
        m_file = nullptr;
        return m_error == 0;
    }
    void Put(const std::vector<BYTE>& packet)
    {
        if (m_file && m_error == 0 && std::fwrite(packet.data(), 1, packet.size(), m_file) != packet.size())
            m_error = errno ? errno : EIO;
    }
    int Error() const { return m_error; }

private:
    FILE* m_file = nullptr;
    int m_error = 0;
};

// The stream clock of a converted file: milliseconds from the whole second before its first
// record, with a SYNC at the start of every second that holds a packet.
class CStreamClock {
public:
    explicit CStreamClock(CPacketFile& out) : m_out(out) {}
    // The stamp of a packet at this time, after the SYNC its second needs.
    DWORD Stamp(double time)
    {
        if (!m_started) {
            m_base = std::floor(time);
            m_started = true;
        }
        const double second = std::floor(time);
        if (second > m_lastSync) {
            m_lastSync = second;
            BYTE sync[22];
            SDSMakeSyncPacket(sync, ToStamp(second), static_cast<DWORD>(second), 1000);
            m_out.Put(std::vector<BYTE>(sync, sync + sizeof sync));
        }
        return ToStamp(std::max(time, m_lastSync));
    }

private:
    DWORD ToStamp(double time) const { return static_cast<DWORD>(std::llround((time - m_base) * 1000.0)); }

    CPacketFile& m_out;
    bool m_started = false;
    double m_base = 0.0;
    double m_lastSync = -HUGE_VAL;
};

std::vector<BYTE> Packet(DWORD tag, DWORD stamp, const SDSPayload& payload)
{
    return SDSBuildPacket(tag, stamp, payload, true);
}

// One channel's samples as the data file keeps them: 16 bits, at most the count a ping holds.
void ToSixteenBits(const std::vector<float>& in, double scale, std::vector<BYTE>* out, std::uint16_t* count)
{
    const std::size_t n = in.size();
    const std::size_t step = (n + CXtfSurveyBuilder::kMaxChannelSamples - 1) / CXtfSurveyBuilder::kMaxChannelSamples;
    const std::size_t m = step > 0 ? n / step : 0;
    out->resize(2 * m);
    for (std::size_t i = 0; i < m; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < step; ++j)
            sum += in[i * step + j];
        const double v = std::clamp(std::round(sum / static_cast<double>(step) * scale), 0.0, 65535.0);
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(out->data() + 2 * i, &s, 2);
    }
    *count = static_cast<std::uint16_t>(m);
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

} // namespace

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
                       std::vector<std::string>* notes)
{
    CXtfReader reader;
    if (!reader.Open(xtf, order))
        return reader.Error();
    // As many pings as the reader judges the port order from; a flat cost whatever the size.
    constexpr int kWatchedPings = 20;
    int pings = 0;
    for (CXtfReader::Record k; pings < (watch ? kWatchedPings : 1) && (k = reader.Next()) != CXtfReader::Record::None;)
        pings += k == CXtfReader::Record::Ping ? 1 : 0;
    if (pings == 0)
        return !reader.Error().empty() ? reader.Error() : platform::Format("%s holds no side-scan ping to play.", xtf.c_str());
    *inDoubt = *inDoubt || (watch && reader.PortWaterColumnAtFarEnd());
    const std::vector<std::string> told = reader.Notes();
    notes->insert(notes->end(), told.begin(), told.end());
    return std::string();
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
    // The files are read where they lie: the survey lists them by name, and its sources list
    // says where they are.
    for (std::size_t i = 0; i < xtfFiles.size() && !m_cancel; ++i) {
        const std::string fileName = fs::path(xtfFiles[i]).filename().string();
        std::string why = WhyNoPings(xtfFiles[i], m_portOrder, result->dataFiles.empty(), &result->portOrderInDoubt,
                                 &result->notes);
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
    // The sources list first: a document is never without it, and one cut short by a kill is
    // written again by the next opening, which finds no document.
    std::string list;
    for (const std::string& line : SourceLines(xtfFiles))
        list += line + '\n';
    int error = 0;
    if (!xmldoc::ReplaceFile((fs::path(folder) / kXtfSourcesName).string(), list, &error) || !survey.Save(&error)) {
        result->error = platform::Format("The survey document %s cannot be written: %s.", survey.GetDocumentPath().c_str(),
                                         std::strerror(error ? error : EIO));
        return false;
    }
    result->documentPath = survey.GetDocumentPath();
    return true;
}

bool CXtfSurveyBuilder::Convert(const std::string& xtf, const std::string& dataPath, XtfSurveyResult* result)
{
    CXtfReader reader;
    if (!reader.Open(xtf, m_portOrder)) {
        result->error = reader.Error();
        return false;
    }
    CPacketFile out;
    if (!out.Open(dataPath)) {
        result->error = platform::Format("%s cannot be written: %s.", dataPath.c_str(), std::strerror(out.Error()));
        return false;
    }
    CStreamClock clock(out);
    const XtfFileHeader& header = reader.Header();
    // Full scale of float samples, taken from the first ping: twice its brightest sample.
    double floatScale = 0.0;
    bool lastPingPlaced = false;
    std::vector<BYTE> blocks[4];
    for (CXtfReader::Record k; !m_cancel && (k = reader.Next()) != CXtfReader::Record::None;) {
        if (k == CXtfReader::Record::Navigation) {
            // The ship's fixes stand in only where the pings carry no position of their own.
            const XtfNavigation& n = reader.Navigation();
            if (!lastPingPlaced && n.time > 0.0) {
                SDSNavPayload nav;
                nav.kind = 1;
                nav.latitude = n.latitude;
                nav.longitude = n.longitude;
                out.Put(Packet(SDS_TAG_NAV, clock.Stamp(n.time), nav));
            }
            continue;
        }
        if (k != CXtfReader::Record::Ping)
            continue;
        if (m_report && m_bytesAll > 0)
            m_report(static_cast<double>(m_bytesBefore + reader.Position()) / static_cast<double>(m_bytesAll));
        const XtfPing& p = reader.Ping();
        const DWORD stamp = clock.Stamp(p.time);
        lastPingPlaced = p.hasPosition;
        if (p.hasPosition) {
            SDSNavPayload nav;
            nav.kind = 1;
            nav.latitude = p.latitude;
            nav.longitude = p.longitude;
            if (p.shipCourse != 0.f)
                nav.course = p.shipCourse;
            nav.heading = p.heading;
            if (p.speedKnots > 0.f)
                nav.speed = p.speedKnots * kMetresPerSecondPerKnot;
            out.Put(Packet(SDS_TAG_NAV, stamp, nav));
        }
        SDSOrntPayload ornt;
        ornt.kind = 2;
        ornt.roll = p.roll;
        ornt.pitch = p.pitch;
        ornt.heading = p.heading;
        out.Put(Packet(SDS_TAG_ORNT, stamp, ornt));
        SDSFatPayload fat;
        fat.kind = 2;
        fat.first = p.depth > 0.f ? p.depth : NO_VALUE;
        fat.second = p.altitude > 0.f ? p.altitude : NO_VALUE;
        out.Put(Packet(SDS_TAG_FAT, stamp, fat));

        const float soundSpeed = p.soundVelocity >= 1000.f && p.soundVelocity <= 2000.f ? p.soundVelocity : kDefaultSoundSpeed;
        std::vector<SDSChannelDescriptor> descriptors;
        std::vector<const BYTE*> data;
        int seen[2] = {0, 0};   // port and starboard channels taken so far
        for (const XtfPingChannel& c : p.channels) {
            const int side = c.type == XtfChannelType::Port ? 0 : 1;
            if (seen[side] >= 2)
                continue;
            const int pair = seen[side]++;
            const XtfChannelInfo& info = header.channels[static_cast<std::size_t>(c.channel)];
            double scale = 1.0;
            if (info.isFloat) {
                if (floatScale <= 0.0) {
                    const float top = *std::max_element(c.samples.begin(), c.samples.end());
                    floatScale = top > 0.f ? 65535.0 / (2.0 * top) : 1.0;
                }
                scale = floatScale;
            } else {
                scale = 65535.0 / info.maxValue;
            }
            std::vector<BYTE>& block = blocks[descriptors.size()];
            SDSChannelDescriptor d{};
            d.channelId = kChannelIds[pair][side];
            d.subChannel = 0;
            d.frequency = static_cast<float>((c.frequencyKHz > 0 ? c.frequencyKHz : info.frequencyKHz) * 1000.0);
            d.range = c.slantRange > 0.f ? c.slantRange / soundSpeed * 1000.f : 0.f;
            d.rangeDelay = c.timeDelay > 0.f ? c.timeDelay * 1000.f / 2.f : 0.f;
            d.sampleFlags = static_cast<std::uint16_t>(SDS_FLAG_NO_GAIN);
            d.sampleFormat = 5;
            ToSixteenBits(c.samples, scale, &block, &d.sampleCount);
            if (d.sampleCount == 0)
                continue;
            descriptors.push_back(d);
            data.push_back(block.data());
        }
        if (descriptors.empty())
            continue;
        SDSSnr2Payload snr;
        snr.channelCount = static_cast<BYTE>(descriptors.size());
        snr.pingNumber = p.pingNumber;
        snr.soundSpeed = soundSpeed;
        snr.descriptors = descriptors;
        snr.blocks = data;
        const std::vector<BYTE> packet = Packet(SDS_TAG_SNR2, stamp, snr);
        if (packet.empty())
            continue;
        out.Put(packet);
        ++result->pings;
    }
    for (const std::string& note : reader.Notes())
        result->notes.push_back(note);
    if (reader.PortWaterColumnAtFarEnd())
        result->portOrderInDoubt = true;
    if (!out.Close()) {
        result->error = platform::Format("%s cannot be written: %s.", dataPath.c_str(), std::strerror(out.Error()));
        return false;
    }
    if (!reader.Error().empty()) {
        result->error = reader.Error() + " The pings before it are played.";
        return false;
    }
    return true;
}
