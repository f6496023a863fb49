// The input formats: a file is known by what it holds, not by its name, and an XTF file read in
// place gives the same packet again wherever and whenever it is asked for by its place.
#include "data/SDSDefs.h"
#include "formats/InputFormat.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kT0 = 1765900800.0;   // 2025-12-16 16:00:00 UTC

// Pings along a parallel with float samples (the file's scale taken from its pings), a ship's
// fix between pings that carry no position of their own, kinds the program passes over, and
// the logger's clock set back ten minutes halfway.
xtfbuild::Bytes MixedXtf()
{
    using namespace xtfbuild;
    File f = TwoSides(4, 5);
    Bytes b = Header(f);
    for (int i = 0; i < 40; ++i) {
        const double time = kT0 + 0.2 * i - (i >= 20 ? 600.0 : 0.0);
        Ping p;
        p.time = time;
        p.number = static_cast<std::uint32_t>(i);
        if (i % 4 != 1) {
            p.sensorLat = 50.0;
            p.sensorLon = -4.0 + 2e-5 * i;
        }
        p.heading = 90.f;
        p.altitude = 10.f;
        for (int k = 0; k < 2; ++k) {
            PingChannel c;
            c.number = k;
            c.samples = Seabed(300 + 10 * (i % 3), 1000.0, 0.2, static_cast<unsigned>(i));
            p.channels.push_back(c);
        }
        Append(b, PingRecord(f, p));
        if (i % 4 == 1)
            Append(b, NavigationRecord(time + 0.1, 50.0001, -4.0 + 2e-5 * i));
        if (i % 7 == 3) {
            Append(b, NotesRecord(time, "note"));
            Append(b, AttitudeRecord(time, 1.f, 2.f, 91.f));
            Append(b, OtherRecord(100));
        }
    }
    return b;
}

// Where each packet of a stream begins.
std::vector<std::size_t> PacketPlaces(const std::vector<std::uint8_t>& stream)
{
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at + sizeof(SDSHeader) <= stream.size();) {
        SDSHeader h;
        std::memcpy(&h, stream.data() + at, sizeof h);
        places.push_back(at);
        at += sizeof h + h.length;
    }
    return places;
}

} // namespace

TEST(InputFormat, AFileIsKnownByWhatItHoldsNotByItsName)
{
    testsupport::TempDir dir;
    const sdsbuild::Bytes sds = sdsbuild::Join({sdsbuild::Sync(0, 1765900800), sdsbuild::Fat(10, 2, 3.f, 9.f)});
    xtfbuild::Bytes xtf = xtfbuild::Header(xtfbuild::TwoSides(2, 3));
    xtfbuild::Ping p;
    p.time = kT0;
    xtfbuild::Append(xtf, xtfbuild::PingRecord(xtfbuild::TwoSides(2, 3), p));
    // An XTF header whose first record lacks the record mark is not taken for XTF.
    xtfbuild::Bytes unmarked = xtf;
    unmarked[1024] = 0;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* format;   // empty: none
    };
    const Case cases[] = {
        {"own.xtf", sds, "SDS"},
        {"theirs.sds", xtf, "XTF"},
        {"unmarked.xtf", unmarked, ""},
        {"notes.xtf", {'{', 'h', 'i', '}'}, ""},
        {"empty.sds", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        xtfbuild::Save(path.string(), c.bytes);
        const IInputFormat* format = inputformat::Of(path.string());
        EXPECT_EQ(format ? std::string(format->Name()) : std::string(), c.format);
        // A file no format knows is read as the program's own: one being recorded holds nothing yet.
        const auto source = inputformat::Open(path.string());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(std::string(source->Format().Name()), *c.format ? c.format : "SDS");
    }
    EXPECT_EQ(inputformat::Of((dir / "missing.xtf").string()), nullptr);
    EXPECT_EQ(inputformat::Open(dir.path().string()), nullptr);
}

TEST(InputFormat, AnXtfPacketReadAgainByItsPlaceIsTheOneItsWalkGave)
{
    testsupport::TempDir dir;
    const fs::path path = dir / "line.xtf";
    xtfbuild::Save(path.string(), MixedXtf());
    const auto before = fs::last_write_time(path);
    const auto source = inputformat::Open(path.string());
    ASSERT_NE(source, nullptr);
    ASSERT_STREQ(source->Format().Name(), "XTF");

    // Walked in order in reads of an odd size, as the recorder's reader walks a file.
    std::vector<std::uint8_t> stream;
    for (std::uint8_t buffer[4093];;) {
        const ssize_t got = source->ReadAt(stream.size(), buffer, sizeof buffer);
        ASSERT_GE(got, 0);
        if (got == 0)
            break;
        stream.insert(stream.end(), buffer, buffer + got);
    }
    const std::vector<std::size_t> places = PacketPlaces(stream);
    int pings = 0, navs = 0;
    for (std::size_t at : places) {
        SDSHeader h;
        std::memcpy(&h, stream.data() + at, sizeof h);
        pings += h.tag == SDS_TAG_SNR2;
        navs += h.tag == SDS_TAG_NAV;
    }
    EXPECT_EQ(pings, 40);
    EXPECT_GT(navs, 30);

    // Each packet asked for again, last first and with others between, as views and exports
    // ask: header and payload are the walk's, byte for byte.
    for (std::size_t k = places.size(); k-- > 0;) {
        const std::size_t at = places[k];
        SDSHeader h;
        ASSERT_EQ(source->ReadAt(at, &h, sizeof h), static_cast<ssize_t>(sizeof h)) << at;
        ASSERT_EQ(std::memcmp(&h, stream.data() + at, sizeof h), 0) << at;
        std::vector<std::uint8_t> payload(h.length);
        ASSERT_EQ(source->ReadAt(at + sizeof h, payload.data(), payload.size()), static_cast<ssize_t>(h.length));
        ASSERT_EQ(std::memcmp(payload.data(), stream.data() + at + sizeof h, h.length), 0) << at;
        if (k % 5 == 0) {
            std::uint8_t first[sizeof(SDSHeader)];
            ASSERT_EQ(source->ReadAt(0, first, sizeof first), static_cast<ssize_t>(sizeof first));
        }
    }
    // A read across many packets, after the source gave its descriptors back.
    source->Rest();
    EXPECT_FALSE(source->Holds());
    const std::size_t from = places[places.size() / 3] + 5, to = places[2 * places.size() / 3] + 7;
    std::vector<std::uint8_t> span(to - from);
    ASSERT_EQ(source->ReadAt(from, span.data(), span.size()), static_cast<ssize_t>(span.size()));
    EXPECT_TRUE(std::equal(span.begin(), span.end(), stream.begin() + static_cast<std::ptrdiff_t>(from)));
    EXPECT_EQ(source->ReadAt(stream.size(), span.data(), 1), 0);
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
