// Reading XTF files of other makers: the header's channels and formats, pings with their
// navigation and attitude, the port channel's order, and every kind of damage.
#include "formats/XtfFileReader.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

using namespace xtfbuild;
using testsupport::TempDir;

namespace {

// Builds small XTF files in a temporary directory, reads them back through CXtfReader and compares
// the result with the values that went in. MakePing derives ping i's values from i, MakeFile puts
// such pings behind a header, and Read drains the reader into a ReadBack for the test to inspect.
// MakePing gives equal pings for equal arguments, so a test calls it again for the expected values
// instead of keeping them. Damage is made by overwriting bytes of a good file at fixed offsets,
// which hold only while the header and record layout stay as they are.
constexpr double kT0 = 1765900800.0;   // 2025-12-16 16:00:00 UTC

// Copies of all that one pass of the reader gave, so they can be checked after the reader is gone.
// With opened true, a non-empty error means that reading stopped at damage; what was read before
// it is still here.
struct ReadBack {
    bool opened = false;
    std::string error;
    std::vector<XtfPing> pings;
    std::vector<XtfNavigation> navs;
    std::vector<XtfAttitude> attitudes;
    std::vector<XtfNote> notes;
    std::vector<std::string> told;
    std::uint64_t skipped = 0;
    XtfFileHeader header;
};

ReadBack Read(const std::string& path, XtfPortOrder order = XtfPortOrder::FarRangeFirst)
{
    ReadBack b;
    CXtfReader r;
    b.opened = r.Open(path, order);
    if (b.opened) {
        b.header = r.Header();
        // Next gives None both at the end of the file and at damage that stops the reading; only
        // Error, taken after the loop, tells the two apart.
        for (CXtfReader::Record k; (k = r.Next()) != CXtfReader::Record::None;) {
            if (k == CXtfReader::Record::Ping)
                b.pings.push_back(r.Ping());
            else if (k == CXtfReader::Record::Navigation)
                b.navs.push_back(r.Navigation());
            else if (k == CXtfReader::Record::Attitude)
                b.attitudes.push_back(r.Attitude());
            else
                b.notes.push_back(r.Note());
        }
        // Taken after the loop because the notes can hold totals, such as how many pings were left
        // out, that are known only once the file has been read.
        b.told = r.Notes();
        b.skipped = r.SkippedRecords();
    }
    // Outside the branch, since a refused Open leaves its reason in Error too.
    b.error = r.Error();
    return b;
}

// Pings are 0.25 s apart and numbered from 100, so a missing or swapped ping shows by its number.
// Samples are given near range first for both sides, whatever order the file is to store port in.
Ping MakePing(const File& f, int i, std::size_t samples = 400)
{
    Ping p;
    p.time = kT0 + 0.25 * i;
    p.number = static_cast<std::uint32_t>(100 + i);
    p.sensorLat = 50.5 + 1e-5 * i;
    p.sensorLon = -4.25 + 2e-5 * i;
    // The ship lies 0.001 degree north of the sensor, so a reader that took the wrong one of the
    // two positions would fail the latitude check.
    p.shipLat = p.sensorLat + 0.001;
    p.shipLon = p.sensorLon;
    p.sensorSpeed = 4.5f;
    p.altitude = 12.5f + 0.1f * static_cast<float>(i);
    p.depth = 30.f;
    p.pitch = 1.5f;
    p.roll = -2.f;
    p.heading = 181.f + static_cast<float>(i);
    for (std::size_t k = 0; k < f.channels.size(); ++k) {
        const Channel& c = f.channels[k];
        PingChannel pc;
        pc.number = static_cast<int>(k);
        pc.slantRange = 75.f;
        pc.timeDelay = 0.002f;
        // The top of the sample range: 1000 for floats, the largest value for one and two bytes,
        // and 4e9 for four, just under the 32-bit limit of 4294967295.
        const double full = c.sampleFormat == 5 ? 1000.0 : c.bytesPerSample == 1 ? 255.0 : c.bytesPerSample == 2 ? 65535.0 : 4e9;
        // Sub-bottom channels (type 0) get half the samples, 200 against 400, so channels of one
        // ping differ in length and the reader must step by each channel's own count. The last
        // argument, i * 7 + k, differs for each ping and channel, as k stays below 7.
        pc.samples = Seabed(c.type == 0 ? samples / 2 : samples, full, 0.2, static_cast<unsigned>(i * 7 + k));
        // Dividing by 7 brings in fractions, which a reader that took floats for integers or
        // rounded them would lose.
        if (c.sampleFormat == 5)
            for (double& v : pc.samples)
                v = v / 7.0;
        p.channels.push_back(pc);
    }
    return p;
}

// The records follow the header without a gap, so ping n begins at the header's size plus n times
// the size of one ping record; the damage tests count on this.
Bytes MakeFile(const File& f, int pings, std::size_t samples = 400)
{
    Bytes b = Header(f);
    for (int i = 0; i < pings; ++i)
        Append(b, PingRecord(f, MakePing(f, i, samples)));
    return b;
}

} // namespace

TEST(XtfFileReader, ReadsEverySampleFormatInBothPortOrders)
{
    // full is the maxValue the reader must report, not the range of the samples made: 2^32 - 1 for
    // four-byte integers, and 0 for floats, which have no fixed top.
    struct Case {
        int bytes, format;
        double full;
        bool farFirst;
    };
    // Format 0 leaves the sample type to the bytes per sample: two bytes must give 65535 and one
    // byte 255. These two cases also store port near range first.
    const Case cases[] = {{1, 8, 255.0, true},   {2, 3, 65535.0, true},      {4, 2, 4294967295.0, true},
                          {4, 5, 0.0, true},     {2, 0, 65535.0, false},     {1, 0, 255.0, false}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, format " << c.format << (c.farFirst ? " far first" : " near first"));
        File f = TwoSides(c.bytes, c.format);
        f.portFarFirst = c.farFirst;
        const std::string path = (dir / "f.xtf").string();
        Save(path, MakeFile(f, 5));
        const ReadBack b = Read(path, c.farFirst ? XtfPortOrder::FarRangeFirst : XtfPortOrder::NearRangeFirst);
        ASSERT_TRUE(b.opened) << b.error;
        EXPECT_EQ(b.error, "");
        EXPECT_EQ(b.header.programName, "OTHERSYS");
        EXPECT_EQ(b.header.sonarName, "FISH900");
        ASSERT_EQ(b.header.channels.size(), 2u);
        EXPECT_EQ(b.header.channels[0].type, XtfChannelType::Port);
        EXPECT_EQ(b.header.channels[1].type, XtfChannelType::Starboard);
        EXPECT_EQ(b.header.channels[0].maxValue, c.full);
        EXPECT_EQ(b.header.channels[0].isFloat, c.format == 5);
        ASSERT_EQ(b.pings.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            const Ping want = MakePing(f, i);
            const XtfPing& got = b.pings[static_cast<std::size_t>(i)];
            // XTF keeps a ping's time to a hundredth of a second, so half of that is allowed.
            EXPECT_NEAR(got.time, want.time, 0.005);
            EXPECT_EQ(got.pingNumber, want.number);
            EXPECT_TRUE(got.hasPosition);
            // Sensor and ship positions are both present here, and the sensor's must win.
            EXPECT_FALSE(got.positionFromShip);
            EXPECT_DOUBLE_EQ(got.latitude, want.sensorLat);
            EXPECT_DOUBLE_EQ(got.longitude, want.sensorLon);
            EXPECT_FLOAT_EQ(got.heading, want.heading);
            EXPECT_FLOAT_EQ(got.altitude, want.altitude);
            EXPECT_FLOAT_EQ(got.depth, 30.f);
            EXPECT_FLOAT_EQ(got.pitch, 1.5f);
            EXPECT_FLOAT_EQ(got.roll, -2.f);
            EXPECT_FLOAT_EQ(got.speedKnots, 4.5f);
            EXPECT_FLOAT_EQ(got.soundVelocity, 1500.f);
            ASSERT_EQ(got.channels.size(), 2u);
            for (int k = 0; k < 2; ++k) {
                const XtfPingChannel& ch = got.channels[static_cast<std::size_t>(k)];
                EXPECT_FLOAT_EQ(ch.slantRange, 75.f);
                EXPECT_FLOAT_EQ(ch.timeDelay, 0.002f);
                EXPECT_EQ(ch.frequencyKHz, 400);
                // The reader gives floats, and near 4e9 neighbouring floats are 256 apart, so the
                // expected doubles are cast to float before they are compared.
                const std::vector<double>& s = want.channels[static_cast<std::size_t>(k)].samples;
                ASSERT_EQ(ch.samples.size(), s.size());
                // Near range first on both sides, whichever way the file stores port.
                for (std::size_t j = 0; j < s.size(); ++j)
                    ASSERT_FLOAT_EQ(ch.samples[j], static_cast<float>(s[j])) << "channel " << k << " sample " << j;
            }
        }
        // No note in either order: the warning about the port order must not come up when the file
        // is read the way it was stored.
        EXPECT_TRUE(b.told.empty()) << b.told.front();
    }
}

TEST(XtfFileReader, PlaysFourSideScanChannelsAndLeavesSubBottomOutSayingSoOnce)
{
    File f;
    // Type 1 is port, 2 starboard, 0 sub-bottom and 3 bathymetry. The unwanted channels sit
    // between and after the side-scan ones, so leaving them out must not shift the samples of
    // those that follow.
    f.channels = {{1, 2, 3, "PORT LF", 100.f}, {2, 2, 3, "STBD LF", 100.f}, {0, 2, 3, "SUB", 4.f},
                  {1, 2, 3, "PORT HF", 400.f}, {2, 2, 3, "STBD HF", 400.f}, {3, 2, 3, "BATHY", 400.f},
                  {0, 2, 3, "SUB2", 8.f}};
    TempDir dir;
    const std::string path = (dir / "four.xtf").string();
    Save(path, MakeFile(f, 3));
    const ReadBack b = Read(path);
    ASSERT_TRUE(b.opened) << b.error;
    EXPECT_EQ(b.error, "");
    ASSERT_EQ(b.header.channels.size(), 7u);   // the seventh in the header's continuation block
    ASSERT_EQ(b.pings.size(), 3u);
    ASSERT_EQ(b.pings[0].channels.size(), 4u);
    // Channels keep their number in the file and are not renumbered: with 2, 5 and 6 left out, 0,
    // 1, 3 and 4 remain.
    EXPECT_EQ(b.pings[0].channels[0].channel, 0);
    EXPECT_EQ(b.pings[0].channels[1].channel, 1);
    EXPECT_EQ(b.pings[0].channels[2].channel, 3);
    EXPECT_EQ(b.pings[0].channels[3].channel, 4);
    EXPECT_EQ(b.pings[0].channels[2].type, XtfChannelType::Port);
    // Three pings with three channels left out of each still give a single note, which names each
    // kind once.
    ASSERT_EQ(b.told.size(), 1u);
    EXPECT_NE(b.told[0].find("sub-bottom, bathymetry channels are not side-scan and are left out"), std::string::npos) << b.told[0];
    EXPECT_NE(b.told[0].find(path), std::string::npos);
}

TEST(XtfFileReader, PortStoredNearFirstIsToldWhenReadFarFirst)
{
    File f = TwoSides(2, 3);
    f.portFarFirst = false;
    TempDir dir;
    const std::string path = (dir / "near.xtf").string();
    Save(path, MakeFile(f, 20));
    const ReadBack wrong = Read(path, XtfPortOrder::FarRangeFirst);
    // The wrong order is only told, not refused: all 20 pings are still delivered, with port the
    // wrong way round.
    ASSERT_EQ(wrong.pings.size(), 20u);
    ASSERT_EQ(wrong.told.size(), 1u);
    EXPECT_NE(wrong.told[0].find("the water column lies at the far end of the port samples"), std::string::npos);
    const ReadBack right = Read(path, XtfPortOrder::NearRangeFirst);
    EXPECT_TRUE(right.told.empty());
    // Sample 399 is the last of 400, the far end of the range; a port channel turned round by
    // mistake would show sample 0 there.
    EXPECT_FLOAT_EQ(right.pings[3].channels[0].samples[399], static_cast<float>(MakePing(f, 3).channels[0].samples[399]));
}

// A position counts as missing when latitude and longitude are both zero. The records lie in time
// order between a ping at kT0 and one at kT0 + 0.5.
TEST(XtfFileReader, NavigationFromPingsShipWithLaybackNavigationRecordsAndNoneAtZero)
{
    File f = TwoSides(2, 3);
    Bytes b = Header(f);
    Ping first = MakePing(f, 0);
    first.sensorLat = first.sensorLon = first.shipLat = first.shipLon = 0.0;   // no fix yet
    Append(b, PingRecord(f, first));
    Append(b, NavigationRecord(kT0 + 0.3, 50.6, -4.3));
    Append(b, AttitudeRecord(kT0 + 0.31, 2.5f, -1.25f, 90.5f));
    // A record of a kind the reader does not decode: it must be stepped over by its size and
    // counted, without disturbing the notes record after it.
    Append(b, OtherRecord(128));
    Append(b, NotesRecord(kT0 + 0.32, "Line 7"));
    Ping ship = MakePing(f, 2);
    // With no sensor position the reader must fall back on the ship's and move it back by the
    // layback against the course.
    ship.sensorLat = ship.sensorLon = 0.0;
    ship.shipLat = 50.0;
    // A longitude of zero alone is a real place, on the Greenwich meridian; with latitude 50 it
    // must not be taken for a missing fix.
    ship.shipLon = 0.0;
    ship.shipCourse = 90.f;   // heading east: the towfish lies west of the ship
    ship.layback = 111.2f;
    Append(b, PingRecord(f, ship));
    TempDir dir;
    const std::string path = (dir / "nav.xtf").string();
    Save(path, b);
    const ReadBack r = Read(path);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.pings.size(), 2u);
    // The navigation record that follows does not fill this ping in; the reader hands both over as
    // they are, and joining them is left to the caller.
    EXPECT_FALSE(r.pings[0].hasPosition);
    EXPECT_TRUE(r.pings[1].hasPosition);
    EXPECT_TRUE(r.pings[1].positionFromShip);
    // Course 90 moves the fish along the parallel only. One degree of longitude at 50 north is
    // about 71475 m, so 111.2 m gives about -0.001556 degrees, and the latitude stays.
    EXPECT_NEAR(r.pings[1].latitude, 50.0, 1e-6);
    // 111.2 m of a parallel at 50 degrees north.
    EXPECT_NEAR(r.pings[1].longitude, -111.2 / (6371008.8 * std::cos(50.0 * M_PI / 180.0) * M_PI / 180.0), 1e-6);
    ASSERT_EQ(r.navs.size(), 1u);
    EXPECT_DOUBLE_EQ(r.navs[0].latitude, 50.6);
    EXPECT_DOUBLE_EQ(r.navs[0].longitude, -4.3);
    // A double this large has steps of about 2.4e-7 s, so a microsecond is close to the finest
    // tolerance that can hold.
    EXPECT_NEAR(r.navs[0].time, kT0 + 0.3, 1e-6);
    ASSERT_EQ(r.attitudes.size(), 1u);
    EXPECT_FLOAT_EQ(r.attitudes[0].heading, 90.5f);
    EXPECT_FLOAT_EQ(r.attitudes[0].roll, -1.25f);
    EXPECT_NEAR(r.attitudes[0].time, kT0 + 0.31, 1e-6);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].text, "Line 7");
    EXPECT_EQ(r.skipped, 1u);
}

// Units of 0 mean metres. The refusal comes from Open itself, before a ping is read, so
// coordinates in metres are never handed out as degrees.
TEST(XtfFileReader, RefusesProjectedMetresWithTheReason)
{
    TempDir dir;
    for (const std::string projection : {"", "UTM30N"}) {
        File f = TwoSides(2, 3);
        f.navUnits = 0;
        f.projection = projection;
        const std::string path = (dir / "m.xtf").string();
        Save(path, MakeFile(f, 2));
        const ReadBack b = Read(path);
        EXPECT_FALSE(b.opened);
        EXPECT_NE(b.error.find("projected metres"), std::string::npos) << b.error;
        EXPECT_NE(b.error.find(path), std::string::npos);
        if (!projection.empty())
            EXPECT_NE(b.error.find(projection), std::string::npos) << b.error;
    }
}

// Damage that loses the place of the next record stops the reading with an error; damage inside a
// record whose size still holds costs that ping alone and is told in a note.
TEST(XtfFileReader, DamageIsNamedWithItsPlaceAndThePingsBeforeItStand)
{
    const File f = TwoSides(2, 3);
    const Bytes good = MakeFile(f, 6);
    // All six pings have the same channels and sample counts, so the first one's size serves for
    // each of them.
    const std::size_t ping = PingRecord(f, MakePing(f, 0)).size();
    const std::size_t third = 1024 + 2 * ping;   // where the third ping begins
    // The bytes are taken by value, so each call damages its own copy and good stays whole for the
    // next case. The record's size is stored 10 bytes into it.
    auto setSize = [&](Bytes b, std::uint32_t size) {
        Put<std::uint32_t>(b, third + 10, size);
        return b;
    };
    // The first channel's header follows the 256 bytes of the ping header, and its sample count
    // lies 42 bytes into that.
    auto setCount = [&](Bytes b, std::uint32_t n) {
        Put<std::uint32_t>(b, third + 256 + 42, n);
        return b;
    };
    Bytes lyingChannel = good;
    // Channel numbers are stored from 0 but told from 1, so 5 here is channel 6 in the message.
    Put<std::uint16_t>(lyingChannel, third + 256, 5);
    Bytes farAhead = good;
    Put<std::uint16_t>(farAhead, third + 14, 2150);
    Bytes noMagic = good;
    noMagic[third] = 0;
    Bytes notXtf = good;
    notXtf[0] = 'P';
    Bytes noChannels = good;
    Put<std::uint16_t>(noChannels, 166, 0);
    Bytes badSampleSize = good;
    // Channel descriptions begin at byte 256 and the bytes per sample lie 6 into the first, hence
    // the 262 expected in the message.
    Put<std::uint16_t>(badSampleSize, 256 + 6, 3);

    struct Case {
        const char* what;
        Bytes bytes;
        bool opens;
        // Of the six pings, 2 means that reading stopped at the damaged third one, and 5 that only
        // that one was dropped.
        std::size_t pings;     // read before the damage (or without the bad ping)
        std::string says;
        std::string at;        // the byte named; empty: not stopped
    };
    // The size is tried against separate limits: 100 is less than a ping needs, 0x7FFFFFFF is more
    // than any record may have, and the file's own length is rejected only because the record
    // starts well after byte 0.
    const Case cases[] = {
        {"not XTF", notXtf, false, 0, "is not an XTF file", "at byte 0"},
        {"short of a header", Bytes(good.begin(), good.begin() + 500), false, 0, "shorter (500 bytes)", "at byte 0"},
        {"no channels declared", noChannels, false, 0, "declares no channel", "at byte 166"},
        {"bytes per sample against format", badSampleSize, false, 0, "3 bytes per sample", "at byte 262"},
        {"ping of an undeclared channel", lyingChannel, true, 5, "carrying channel 6 where the file declares 2 side-scan channels", ""},
        {"time far ahead of its neighbours", farAhead, true, 5, "far ahead of the pings either side", ""},
        {"size too small", setSize(good, 100), true, 2, "too small", "at byte " + std::to_string(third + 10)},
        {"size too large", setSize(good, 0x7FFFFFFF), true, 2, "too large", "at byte " + std::to_string(third + 10)},
        {"size past the end", setSize(good, static_cast<std::uint32_t>(good.size())), true, 2, "past the end",
         "at byte " + std::to_string(third + 10)},
        {"cut mid-packet", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(third + 300)), true, 2,
         "past the end", "at byte " + std::to_string(third + 10)},
        {"cut inside the record head", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(third + 6)), true, 2,
         "cut short", "at byte " + std::to_string(third)},
        {"no record where one ended", noMagic, true, 2, "no record begins", "at byte " + std::to_string(third)},
        {"no samples", setCount(good, 0), true, 5, "no samples on channel 1", ""},
        {"more samples than the record", setCount(good, 100000), true, 5, "more samples (100000) than its record", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir / "bad.xtf").string();
        Save(path, c.bytes);
        const ReadBack b = Read(path);
        EXPECT_EQ(b.opened, c.opens);
        EXPECT_EQ(b.pings.size(), c.pings);
        if (c.at.empty()) {
            EXPECT_EQ(b.error, "");
            ASSERT_EQ(b.told.size(), 1u);
            EXPECT_NE(b.told[0].find(c.says), std::string::npos) << b.told[0];
            EXPECT_NE(b.told[0].find("1 pings were left out"), std::string::npos) << b.told[0];
            EXPECT_NE(b.told[0].find("at byte " + std::to_string(third)), std::string::npos) << b.told[0];
            EXPECT_NE(b.told[0].find(path), std::string::npos);
        } else {
            EXPECT_NE(b.error.find(c.says), std::string::npos) << b.error;
            EXPECT_NE(b.error.find(c.at), std::string::npos) << b.error;
            EXPECT_NE(b.error.find(path), std::string::npos) << b.error;
        }
        // Where the third ping was dropped, the numbers run 100, 101, 103, 104, 105, hence the
        // extra 1 from index 2 on; where reading stopped, they are just 100 and 101.
        for (std::size_t i = 0; i < b.pings.size(); ++i)
            EXPECT_EQ(b.pings[i].pingNumber, 100 + i + (i >= 2 && c.pings == 5 ? 1 : 0));
    }
}

// One time far from its neighbours is damage, but a jump that the following pings keep to is a
// real pause. The reader therefore has to look at the next ping before it judges one.
TEST(XtfFileReader, ATimeFarOffIsDamageUnlessTheNextPingFollowsIt)
{
    const File f = TwoSides(2, 3);
    TempDir dir;
    const std::string path = (dir / "times.xtf").string();

    // The first ping's year damaged: the pings after it stand.
    Bytes first = MakeFile(f, 4);
    // The year lies 14 bytes into the ping, here the first one. It has no ping before it to
    // compare with, so only those after it can show it wrong.
    Put<std::uint16_t>(first, 1024 + 14, 2150);
    Save(path, first);
    ReadBack b = Read(path);
    ASSERT_EQ(b.pings.size(), 3u);
    EXPECT_EQ(b.pings[0].pingNumber, 101u);

    // A recording resumed two hours on: the next pings follow it, so it is a pause.
    Bytes resumed = Header(f);
    for (int i = 0; i < 6; ++i) {
        Ping p = MakePing(f, i);
        // Pings 3 to 5 all move by the same two hours and stay 0.25 s apart, so the only jump is
        // between pings 2 and 3.
        if (i >= 3)
            p.time += 7200;
        Append(resumed, PingRecord(f, p));
    }
    Save(path, resumed);
    b = Read(path);
    EXPECT_EQ(b.pings.size(), 6u);
    EXPECT_TRUE(b.told.empty());

    // Navigation a century off between pings is no position; the one beside them is.
    Bytes nav = Header(f);
    Append(nav, PingRecord(f, MakePing(f, 0)));
    Append(nav, NavigationRecord(kT0 + 0.1 + 100.0 * 365 * 86400, 50.5, -4.25));
    Append(nav, NavigationRecord(kT0 + 0.1, 50.5, -4.25));
    Append(nav, PingRecord(f, MakePing(f, 1)));
    Save(path, nav);
    b = Read(path);
    ASSERT_EQ(b.navs.size(), 2u);
    // Unlike a ping, a navigation record with a bad time is still handed over, in its place but
    // with time 0, so whoever uses the records must pass over those without a time.
    EXPECT_EQ(b.navs[0].time, 0.0);
    EXPECT_NEAR(b.navs[1].time, kT0 + 0.1, 1e-3);
    EXPECT_EQ(b.pings.size(), 2u);
}

TEST(XtfFileReader, AFifoIsRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    const std::string path = (dir / "pipe.xtf").string();
    // Asserted because Open would also fail on a path that does not exist, and the test would then
    // say nothing about FIFOs.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    CXtfReader r;
    // No writer ever opens the pipe, and a plain blocking open for reading would wait for one, so
    // the reader has to refuse it by its kind of file.
    EXPECT_FALSE(r.Open(path));
    EXPECT_NE(r.Error().find("is not a file"), std::string::npos) << r.Error();
}
