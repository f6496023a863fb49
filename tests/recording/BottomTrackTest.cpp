// The altitude used for each ping of a recording: the altimeter, the bottom track, or the
// altimeter while it is valid and the track else, on a recording whose altimeter reads, then
// drops out (its last reading growing stale), then reads nothing; and the XTF export writing
// the altitude used when asked.
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "recording/PingsExport.h"
#include "recording/SurveyToXtf.h"
#include "support/SeabedScenes.h"
#include "support/TestSupport.h"
#include "XtfReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Builds one small recording on disk for each test and checks which altitude its pings get when
// asked directly, written to XTF and written as CSV rows. The fixture writes the file, opens it
// and waits until the reader has every ping, so the tests can index pings 0 to 39 straight away.
// The seabed lies at 10 m and the altimeter reads 7.25 m, far enough apart that a value shows its
// source. With the altimeter preferred, the source changes between pings 19 and 20.
constexpr int kPings = 40;
// 7.25 is exact in binary floating point, so the tests may compare it with EXPECT_EQ and expect
// the text 7.250.
constexpr float kAltimeter = 7.25f;   // what the altimeter reads; the seabed is at 10 m

class BottomTrackTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so no test works on a half loaded
    // recording.
    void SetUp() override
    {
        // A ping a second; the altimeter reads at pings 0..9, says nothing at 10..29 (its last
        // reading stays current for 10 s, then goes stale) and reads no value at 30..39.
        seabed::Scene scene{.name = "flat", .pings = kPings};
        seabed::Generator gen(scene);
        // The SYNC ties stamp 0 to 1700000000 s, so a stamp in milliseconds is the offset from
        // that time: ping 0 lies at 1 s, ping 39 at 40 s.
        sdsbuild::Bytes all = sdsbuild::Sync(0, 1700000000);
        for (int i = 0; i < kPings; ++i) {
            const std::uint32_t stamp = 1000u * static_cast<std::uint32_t>(i + 1);
            // The altimeter packet goes in ahead of the ping with the same stamp. The last reading
            // has stamp 10000 (ping 9); ping 19 at 20000 is exactly 10 s later and still has it,
            // ping 20 at 21000 does not.
            if (i < 10 || i >= 30) {
                const sdsbuild::Bytes fat = sdsbuild::Fat(stamp, 2, 20.f, i < 10 ? kAltimeter : NO_VALUE);
                all.insert(all.end(), fat.begin(), fat.end());
            }
            seabed::Ping ping = gen.Next();
            // Bytes 4 to 7 hold the stamp. It is replaced so that pings and altimeter packets run
            // on one clock, on which the 10 s are measured.
            std::memcpy(ping.packet.data() + 4, &stamp, 4);
            sdsbuild::Restamp(ping.packet);
            all.insert(all.end(), ping.packet.begin(), ping.packet.end());
        }
        file = tmp / "seabed.sds";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the data manager opens the file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                    static_cast<std::streamsize>(all.size()));
        ASSERT_TRUE(dm.OpenStreamFile(file.string()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The file is read while this thread polls. Enough pings and a reader that has caught up
        // are both required, and the deadline turns a hang into a failure.
        while (!(dm.GetSonarElementCount() >= kPings && dm.IsReaderCaughtUp())) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Members are destroyed in reverse order, so the data manager goes before the directory its
    // file lies in.
    testsupport::TempDir tmp;
    std::filesystem::path file;
    CDataManager dm;
};

} // namespace

TEST_F(BottomTrackTest, EachSourceGivesItsAltitudeWhileTheAltimeterReadsDropsOutAndIsGone)
{
    CBottomTrack& track = dm.GetBottomTrack();
    const CBottomTrackParams params;
    int altimeterPings = 0;
    for (int e = 0; e < kPings; ++e) {
        SCOPED_TRACE(e);
        const CSonarElement* element = dm.GetSonarElement(e);
        ASSERT_NE(element, nullptr);
        const bool altimeter = element->IsAltitudeValid();
        // Adds 0 or 1; the total of 20 checked after the loop stands for pings 0 to 19.
        altimeterPings += altimeter;
        // Valid from its first reading until 10 s after the last, never after.
        EXPECT_EQ(altimeter, e <= 19) << "the recording is not what the test needs";

        const CAltitudeUsed fromAltimeter = track.Altitude(e, AltitudeSource::Altimeter, params);
        EXPECT_EQ(fromAltimeter.valid, altimeter);
        if (altimeter) {
            EXPECT_EQ(fromAltimeter.metres, kAltimeter);
            EXPECT_STREQ(fromAltimeter.source, "altimeter");
        }

        const CAltitudeUsed fromTrack = track.Altitude(e, AltitudeSource::BottomTrack, params);
        ASSERT_TRUE(fromTrack.valid);
        EXPECT_NEAR(fromTrack.metres, 10.0, 0.1);
        EXPECT_STREQ(fromTrack.source, "bottom track");
        const CBottomPick pick = track.Pick(e, params);
        EXPECT_EQ(pick.quality, BottomQuality::Tracked);
        // The altitude handed out is the pick's own, so the two are compared exactly and not
        // within a tolerance.
        EXPECT_EQ(pick.altitude, fromTrack.metres);

        const CAltitudeUsed either = track.Altitude(e, AltitudeSource::AltimeterElseTrack, params);
        ASSERT_TRUE(either.valid);
        // Ping 19 gives 7.25 and ping 20 the value near 10 m. Exact equality shows that the
        // fallback is the same altitude the track gives on its own.
        EXPECT_EQ(either.metres, altimeter ? kAltimeter : fromTrack.metres);
        EXPECT_STREQ(either.source, altimeter ? "altimeter" : "bottom track");
    }
    EXPECT_EQ(altimeterPings, 20);
}

TEST_F(BottomTrackTest, APingAskedOutOfTheBlueIsAnsweredAsInItsStream)
{
    // One data manager asked in order, another asked backwards from the end.
    CDataManager other;
    ASSERT_TRUE(other.OpenStreamFile(file.string()));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(other.GetSonarElementCount() >= kPings && other.IsReaderCaughtUp())) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        ServePendingSends();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const CBottomTrackParams params;
    std::vector<CBottomPick> forward;
    for (int e = 0; e < kPings; ++e)
        forward.push_back(dm.GetBottomTrack().Pick(e, params));
    // Asks for pings 39, 32, 25, 18, 11 and 4. Nothing was asked of this manager before ping 39,
    // so a pick that depended on the order of the requests would differ from the forward list.
    for (int e = kPings - 1; e >= 0; e -= 7)
        EXPECT_EQ(other.GetBottomTrack().Pick(e, params), forward[static_cast<std::size_t>(e)]) << e;
    // Nothing for a ping the recording does not have.
    EXPECT_EQ(dm.GetBottomTrack().Pick(kPings, params).quality, BottomQuality::Lost);
    EXPECT_EQ(dm.GetBottomTrack().Pick(-1, params).quality, BottomQuality::Lost);
}

TEST_F(BottomTrackTest, XtfWritesTheAltitudeUsedOnlyWhenAsked)
{
    CDataManagerXTFSource source(&dm);
    // Both runs name the same altitude source and differ only in the flag, so a difference between
    // the files comes from the flag. Each run has its own folder because both write seabed.xtf.
    auto convert = [&](bool used, const char* folder) {
        XTFConversionOptions options;
        options.altitudeUsed = used;
        options.altitudeSource = AltitudeSource::AltimeterElseTrack;
        CSurveyToXTF conversion(source, CImageAdjustmentSettings(), options);
        const auto out = tmp / folder;
        std::filesystem::create_directories(out);
        const XTFConversionResult result = conversion.Convert(out.string(), {{0, "seabed.sds"}});
        // Not an ASSERT: those return without a value, which a lambda returning the parsed file
        // cannot do.
        EXPECT_TRUE(result.AllWritten());
        std::ifstream in(out / "seabed.xtf", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return xtfread::Parse(bytes.str());
    };
    const xtfread::File plain = convert(false, "plain");
    const xtfread::File used = convert(true, "used");
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_TRUE(used.ok) << used.error;
    ASSERT_EQ(plain.pings.size(), static_cast<std::size_t>(kPings));
    ASSERT_EQ(used.pings.size(), static_cast<std::size_t>(kPings));
    for (int e = 0; e < kPings; ++e) {
        SCOPED_TRACE(e);
        const float altimeter = plain.pings[static_cast<std::size_t>(e)].sensorAltitude;
        const float written = used.pings[static_cast<std::size_t>(e)].sensorAltitude;
        // As the format has it: the altimeter's reading, 0 without one.
        EXPECT_EQ(altimeter, e <= 19 ? kAltimeter : 0.f);
        if (e <= 19) {
            EXPECT_EQ(written, kAltimeter);
        } else {
            // Ping 25, for example, has 0 in the plain file and about 10 in this one.
            EXPECT_NEAR(written, 10.0, 0.1);
        }
    }
}

TEST_F(BottomTrackTest, PingsRowsCarryThePicksAndTheAltitudeUsed)
{
    PingsExportOptions options;
    options.source = AltitudeSource::AltimeterElseTrack;
    std::ostringstream csv;
    PingsExportResult result;
    ASSERT_TRUE(CPingsExport::Write(dm, options, csv, &result));
    EXPECT_EQ(result.rows, kPings);
    EXPECT_EQ(result.withoutPosition, kPings);   // the recording has no navigation

    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(csv.str());
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(line.empty());
        // Rows end in CR LF. getline takes the LF away, and the CR must go too or it would stick
        // to the last cell.
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream split(line);
        while (std::getline(split, cell, ','))
            cells.push_back(cell);
        // getline yields no cell after a final comma: "a,b," splits into two. The empty third is
        // added here, so the count of 12 holds for rows that end in an empty cell.
        if (!line.empty() && line.back() == ',')
            cells.emplace_back();
        ASSERT_EQ(cells.size(), 12u) << line;
        rows.push_back(cells);
    }
    // One row more than there are pings, for the header; ping e is therefore in row e + 1.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kPings) + 1);
    EXPECT_EQ(rows[0][0], "time_utc");
    EXPECT_EQ(rows[0][11], "altitude_source");
    for (int e = 0; e < kPings; ++e) {
        SCOPED_TRACE(e);
        const auto& r = rows[static_cast<std::size_t>(e) + 1];
        // SYNC at 1700000000 s, ping e stamped (e + 1) s after it.
        EXPECT_EQ(r[0], CPingsExport::UtcTime(1700000000.0 + e + 1));
        EXPECT_EQ(r[1], "seabed.sds");
        EXPECT_EQ(r[2], std::to_string(e));
        EXPECT_EQ(r[3], "");   // no position: empty, never a number standing for none
        EXPECT_EQ(r[4], "");
        EXPECT_EQ(r[5], "");
        EXPECT_EQ(r[6], e <= 19 ? "7.250" : "");
        // stod throws on an empty cell, so a missing pick fails here as well.
        EXPECT_NEAR(std::stod(r[7]), 10.0, 0.1);
        EXPECT_NEAR(std::stod(r[8]), 10.0, 0.1);
        EXPECT_EQ(r[9], "tracked");
        if (e <= 19) {
            EXPECT_EQ(r[10], "7.250");
        } else {
            // The track's own altitude, which for sides that agree lies between their picks.
            const double port = std::stod(r[7]), starboard = std::stod(r[8]), used = std::stod(r[10]);
            EXPECT_EQ(r[10], platform::Format("%.3f", dm.GetBottomTrack().Pick(e, options.track).altitude));
            // The cells carry three decimals; 0.0005 is half of the last one.
            EXPECT_GE(used, std::min(port, starboard) - 0.0005);
            EXPECT_LE(used, std::max(port, starboard) + 0.0005);
        }
        EXPECT_EQ(r[11], e <= 19 ? "altimeter" : "bottom track");
    }
    // The fraction .2496 is rounded to .250, not cut to .249.
    EXPECT_EQ(CPingsExport::UtcTime(1797414067.2496), "2026-12-16T09:41:07.250Z");
    EXPECT_EQ(CPingsExport::Field("a,\"b\""), "\"a,\"\"b\"\"\"");
    EXPECT_EQ(CPingsExport::UtcTime(std::nan("")), "");
}
