// XTF samples at their own depth: the same pings written in 8, 16 and 32-bit integers and in
// floats come out as one picture, whatever the first ping's level; files the program cannot
// play are refused naming the file and why, and pings left out are told.
#include "XtfReader.h"
#include "data/SDSPayloads.h"
#include "formats/FormatNotes.h"
#include "formats/InputFormat.h"
#include "recording/XtfSurvey.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr double kT0 = 1765900800.0;
constexpr double kFull = 65535.0;   // the amplitudes' scale, as a 16-bit logger would store them
constexpr int kPings = 30;

// The amplitude of a starboard sample of ping i; the first ping ten times quieter.
std::vector<double> Amplitudes(int i)
{
    std::vector<double> a = xtfbuild::Seabed(300, kFull, 0.2, static_cast<unsigned>(i));
    if (i == 0)
        for (double& v : a)
            v /= 10.0;
    return a;
}

// The pings as a file of samples of that size: each format holds the amplitudes on its own
// scale (8 bits of 255, floats of 1), 32-bit integers as they are.
fs::path Write(const fs::path& dir, int bytes, int format)
{
    using namespace xtfbuild;
    const File f = TwoSides(bytes, format);
    const double scale = format == 5 ? 1.0 / kFull : bytes == 1 ? 255.0 / kFull : 1.0;
    Bytes b = Header(f);
    for (int i = 0; i < kPings; ++i) {
        Ping p;
        p.time = kT0 + 0.1 * i;
        p.sensorLat = 50.0;
        p.sensorLon = -4.0 + 1e-5 * i;
        for (int k = 0; k < 2; ++k) {
            PingChannel c;
            c.number = k;
            c.samples = Amplitudes(i);
            for (double& v : c.samples)
                v = format == 5 ? v * scale : std::round(v * scale);
            p.channels.push_back(c);
        }
        Append(b, PingRecord(f, p));
    }
    const fs::path path = dir / ("s" + std::to_string(bytes) + "_" + std::to_string(format) + ".xtf");
    Save(path.string(), b);
    return path;
}

// The survey reads a file in place: its packets as the recorder's reader has them.
std::string Stream(const fs::path& path)
{
    std::string stream;
    const auto source = inputformat::Open(path.string());
    char buffer[1 << 16];
    for (ssize_t n; source && (n = source->ReadAt(stream.size(), buffer, sizeof buffer)) > 0;)
        stream.append(buffer, static_cast<std::size_t>(n));
    return stream;
}

// The starboard samples of every ping as the file's survey holds them.
std::vector<std::vector<double>> Played(const fs::path& path)
{
    std::vector<std::vector<double>> pings;
    CXtfSurveyBuilder builder;
    XtfSurveyResult result;
    const fs::path folder = path.parent_path() / (path.stem().string() + " survey");
    EXPECT_TRUE(builder.Build({path.string()}, folder.string(), "S", &result)) << result.error;
    if (result.dataFiles.size() != 1)
        return pings;
    xtfread::ForEachPacket(Stream(path), [&](const SDSHeader& h) {
        const BYTE* payload = reinterpret_cast<const BYTE*>(&h) + SDS_HEADER_SIZE;
        SDSSnr2Channel ch;
        if (h.tag == SDS_TAG_SNR2 && SDSFindSnr2Channel(payload, h.length, CHANNEL_STBD1, &ch)) {
            std::vector<double> s(ch.descriptor.sampleCount);
            for (std::size_t j = 0; j < s.size(); ++j) {
                std::uint16_t v;
                std::memcpy(&v, payload + ch.dataOffset + 2 * j, 2);
                s[j] = v;
            }
            pings.push_back(s);
        }
        return true;
    });
    return pings;
}

} // namespace

TEST(XtfSamples, EverySampleSizeGivesThePicture16BitsGiveWithoutClippingOrZeros)
{
    struct Case {
        int bytes, format;
        double gain;   // against the 16-bit file; 0: the file's own level sets it
    };
    const Case cases[] = {{1, 8, 1.0}, {2, 3, 1.0}, {4, 2, 0.0}, {4, 5, 0.0}};
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, format " << c.format);
        const std::vector<std::vector<double>> got = Played(Write(dir.path(), c.bytes, c.format));
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kPings));
        // One gain for every sample of every ping, the quiet first one's too: the same picture.
        double gain = c.gain;
        double worst = 0.0;
        int clipped = 0, compared = 0;
        for (int i = 0; i < kPings; ++i) {
            const std::vector<double> a = Amplitudes(i);
            ASSERT_EQ(got[static_cast<std::size_t>(i)].size(), a.size());
            for (std::size_t j = 0; j < a.size(); ++j) {
                const double v = got[static_cast<std::size_t>(i)][j];
                clipped += v >= 65535.0;
                // Where 8 bits still hold the amplitude to 1 %.
                if (a[j] < (i == 0 ? 0.02 : 0.2) * kFull || (c.bytes == 1 && i == 0))
                    continue;
                if (gain == 0.0)
                    gain = v / a[j];
                worst = std::max(worst, std::fabs(v / (gain * a[j]) - 1.0));
                ++compared;
            }
        }
        EXPECT_GT(compared, kPings * 100);
        EXPECT_GT(gain, 0.2);
        EXPECT_LE(worst, 0.02);
        EXPECT_EQ(clipped, 0);
    }
}

TEST(XtfSamples, FilesThatCannotBePlayedAreRefusedNamingTheFileAndWhy)
{
    using namespace xtfbuild;
    struct Case {
        const char* name;
        File file;
        std::vector<int> channels;   // each ping's
        const char* why;
    };
    File floats = TwoSides(2, 5);
    File oneDeclared = TwoSides(2, 3);
    oneDeclared.declaredSonarChannels = 1;
    const Case cases[] = {
        {"floats.xtf", floats, {0, 1}, "float samples in 2 bytes"},
        {"one.xtf", oneDeclared, {0, 1}, "declares 1 side-scan channel"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = Header(c.file);
        for (int i = 0; i < 5; ++i) {
            Ping p;
            p.time = kT0 + i;
            for (int k : c.channels) {
                PingChannel ch;
                ch.number = k;
                ch.samples.assign(50, 100.0);
                p.channels.push_back(ch);
            }
            Append(b, PingRecord(c.file, p));
        }
        const fs::path path = dir / c.name;
        Save(path.string(), b);
        CXtfSurveyBuilder builder;
        XtfSurveyResult result;
        EXPECT_FALSE(builder.Build({path.string()}, (dir / "out").string(), "S", &result));
        EXPECT_NE(result.error.find(path.string() + ": "), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.why), std::string::npos) << result.error;
    }
}

// A ping left out among good ones is told, naming the file, the reason and where it lies.
TEST(XtfSamples, PingsLeftOutAreTold)
{
    using namespace xtfbuild;
    struct Case {
        const char* what;
        double time;         // of the fourth ping, from the file's start
        bool channels;
        const char* told;
    };
    const Case cases[] = {
        {"no channel", 3.0, false, ": 1 pings were left out, the first a ping that carries no channel at byte "},
        {"a second back", 1.0, true, ": 1 pings were left out whose times went back by less than 3 s, the first at byte "},
    };
    const File f = TwoSides(2, 3);
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = Header(f);
        for (int i = 0; i < 6; ++i) {
            Ping p;
            p.time = kT0 + (i == 3 ? c.time : i);
            for (int k = 0; (i != 3 || c.channels) && k < 2; ++k) {
                PingChannel ch;
                ch.number = k;
                ch.samples.assign(50, 100.0);
                p.channels.push_back(ch);
            }
            Append(b, PingRecord(f, p));
        }
        const fs::path path = dir / "gap.xtf";
        Save(path.string(), b);
        CXtfSurveyBuilder builder;
        XtfSurveyResult result;
        ASSERT_TRUE(builder.Build({path.string()}, (dir / c.what).string(), "S", &result)) << result.error;
        // Read in place, the file's pings are told as its survey reads them.
        inputformat::TakeNotes();
        int pings = 0;
        xtfread::ForEachPacket(Stream(path), [&](const SDSHeader& h) {
            pings += h.tag == SDS_TAG_SNR2;
            return true;
        });
        EXPECT_EQ(pings, 5);
        const std::vector<std::string> notes = inputformat::TakeNotes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].rfind(path.string() + c.told, 0), 0u) << notes[0];
    }
}
