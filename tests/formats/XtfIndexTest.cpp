// An XTF file is indexed from its records' headers, its samples decoded when a ping is read:
// every packet read through the index is the packet decoding the whole file gives, and neither
// the index nor the first picture decodes the file's samples through.
#include "data/SDSDefs.h"
#include "data/SDSPayloads.h"
#include "formats/InputFormat.h"
#include "formats/XtfPackets.h"
#include "recording/DataManager.h"
#include "recording/XtfSurvey.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kT0 = 1765900800.0;
constexpr double kFull = 65535.0;

struct Kind {
    int bytes, format;
};

// The amplitudes of ping i, on a 16-bit logger's scale: the first ping ten times quieter, the
// last third of the file four times louder than the rest.
std::vector<double> Amplitudes(int i, int pings, std::size_t samples)
{
    std::vector<double> a = xtfbuild::Seabed(samples, kFull / 5.0, 0.15, static_cast<unsigned>(i + 1));
    const double gain = i == 0 ? 0.1 : i >= 2 * pings / 3 ? 4.0 : 1.0;
    for (double& v : a)
        v *= gain;
    return a;
}

// A towed line as most loggers write one: the latest fix repeated on every ping with its fix
// time, navigation and attitude records between the pings (heading from them where a ping has
// none), a note, a record of another kind, and the logger's clock set back once.
fs::path WriteLine(const fs::path& dir, Kind kind, int pings, std::size_t samples)
{
    using namespace xtfbuild;
    const File f = TwoSides(kind.bytes, kind.format);
    Bytes b = Header(f);
    Append(b, NotesRecord(kT0, "line start"));
    double fixTime = kT0;
    for (int i = 0; i < pings; ++i) {
        const double t = kT0 + 0.1 * i - (i >= pings / 2 ? 200.0 : 0.0);
        if (i % 10 == 0) {
            fixTime = t - 0.05;
            Append(b, NavigationRecord(fixTime, 50.0 + 1e-5 * i, -4.0));
        }
        if (i % 7 == 0)
            Append(b, AttitudeRecord(t, 1.f, -2.f, 80.f + static_cast<float>(i % 5)));
        if (i % 97 == 0)
            Append(b, OtherRecord(128));
        Ping p;
        p.time = t;
        p.number = static_cast<std::uint32_t>(i);
        p.sensorLat = 50.0 + 1e-5 * (i / 10 * 10);
        p.sensorLon = -4.0;
        p.fixTime = fixTime;
        p.heading = i % 3 == 0 ? 0.f : 90.f;
        p.altitude = 12.f;
        for (int k = 0; k < 2; ++k) {
            PingChannel c;
            c.number = k;
            c.samples = Amplitudes(i, pings, samples);
            for (double& v : c.samples)
                v = kind.format == 5 ? v / kFull : kind.bytes == 1 ? std::round(v * 255.0 / kFull) : std::round(v);
            p.channels.push_back(std::move(c));
        }
        Append(b, PingRecord(f, p));
    }
    const fs::path path = dir / ("line" + std::to_string(kind.bytes) + "_" + std::to_string(kind.format) + ".xtf");
    Save(path.string(), b);
    return path;
}

// The stream as decoding every record of the file in order gives it, samples and all.
std::string DecodedWhole(const fs::path& path)
{
    CXtfReader reader;
    EXPECT_TRUE(reader.Open(path.string())) << reader.Error();
    auto scale = std::make_shared<XtfSampleScale>();
    std::atomic<bool> stop{false};
    std::string why;
    EXPECT_TRUE(XtfFileScale(path.string(), XtfPortOrder::FarRangeFirst, stop, scale.get(), &why)) << why;
    CXtfPingMapper mapper(reader.Header(), scale);
    CXtfStreamClock clock;
    XtfPingPackets scratch;
    std::vector<BYTE> out;
    for (CXtfReader::Record k; (k = reader.Next()) != CXtfReader::Record::None;)
        XtfRecordPackets(reader, k, mapper, clock, scratch, &out);
    return std::string(out.begin(), out.end());
}

struct Packet {
    std::size_t at;
    SDSHeader head;
};

std::vector<Packet> Packets(const std::string& stream)
{
    std::vector<Packet> packets;
    for (std::size_t at = 0; at + SDS_HEADER_SIZE <= stream.size();) {
        Packet p{at, {}};
        std::memcpy(&p.head, stream.data() + at, sizeof p.head);
        packets.push_back(p);
        at += SDS_HEADER_SIZE + p.head.length;
    }
    return packets;
}

// This process's reads so far, as /proc/self/io counts them: "rchar:" the bytes read through
// read calls, "syscr:" the calls.
std::uint64_t ReadSoFar(const std::string& what)
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == what)
            return value;
    }
    ADD_FAILURE() << "no " << what << " in /proc/self/io";
    return 0;
}

std::uint64_t BytesRead()
{
    return ReadSoFar("rchar:");
}

// The starboard samples of a ping packet.
std::vector<double> Starboard(const std::string& packet)
{
    SDSHeader h;
    std::memcpy(&h, packet.data(), sizeof h);
    const auto* payload = reinterpret_cast<const BYTE*>(packet.data()) + SDS_HEADER_SIZE;
    SDSSnr2Channel ch;
    std::vector<double> s;
    if (h.tag != SDS_TAG_SNR2 || !SDSFindSnr2Channel(payload, h.length, CHANNEL_STBD1, &ch))
        return s;
    for (std::size_t j = 0; j < ch.descriptor.sampleCount; ++j) {
        std::uint16_t v;
        std::memcpy(&v, payload + ch.dataOffset + 2 * j, 2);
        s.push_back(v);
    }
    return s;
}

} // namespace

// Records of a few kilobytes are walked in reads of many at a time, each byte read once; of
// long records only the heads are read.
TEST(XtfIndex, PacketsReadThroughTheIndexAreThoseOfTheWholeFileDecodedAndTheIndexReadsLongRecordsHeadsOnly)
{
    struct Case {
        Kind kind;
        int pings;
        std::size_t samples;
        bool headsOnly;
    };
    const Case cases[] = {{{1, 8}, 1200, 2000, false},
                          {{2, 3}, 1200, 2000, false},
                          {{4, 2}, 1200, 2000, false},
                          {{4, 5}, 1200, 2000, false},
                          {{2, 3}, 700, 17000, true}};
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        const Kind kind = c.kind;
        SCOPED_TRACE(testing::Message() << kind.bytes << " bytes, format " << kind.format << ", " << c.samples << " samples");
        const fs::path path = WriteLine(dir.path(), kind, c.pings, c.samples);
        const std::string whole = DecodedWhole(path);
        const std::vector<Packet> packets = Packets(whole);
        ASSERT_GT(packets.size(), static_cast<std::size_t>(c.pings) * 5 / 2);

        const std::unique_ptr<IPacketSource> source = inputformat::Open(path.string());
        ASSERT_NE(source, nullptr);
        const std::uint64_t before = BytesRead(), callsBefore = ReadSoFar("syscr:");
        std::string index;
        char buffer[1 << 16];
        for (ssize_t n; (n = source->IndexAt(index.size(), buffer, sizeof buffer)) > 0;)
            index.append(buffer, static_cast<std::size_t>(n));
        const std::uint64_t read = BytesRead() - before, calls = ReadSoFar("syscr:") - callsBefore;
        if (c.headsOnly) {
            // The headers, and the first pings whole, which the port order is judged from.
            EXPECT_LT(read, fs::file_size(path) * 2 / 5) << read;
        } else {
            EXPECT_LT(read, fs::file_size(path) * 11 / 10) << read;
            EXPECT_LT(calls, static_cast<std::uint64_t>(c.pings) / 2) << calls;
        }
        ASSERT_EQ(index.size(), whole.size());
        int pings = 0;
        for (const Packet& p : packets) {
            // The index has every packet where it lies, whole but for a ping's samples.
            ASSERT_EQ(std::memcmp(index.data() + p.at, whole.data() + p.at,
                                  p.head.tag == SDS_TAG_SNR2 ? sizeof(SDSHeader) : SDS_HEADER_SIZE + p.head.length),
                      0)
                << "packet at " << p.at;
            pings += p.head.tag == SDS_TAG_SNR2;
        }
        EXPECT_EQ(pings, c.pings);
        // Read by place, last first, each packet is the whole file's.
        for (auto p = packets.rbegin(); p != packets.rend(); ++p) {
            const std::size_t size = SDS_HEADER_SIZE + p->head.length;
            std::string got(size, '\0');
            ASSERT_EQ(source->ReadAt(p->at, got.data(), size), static_cast<ssize_t>(size));
            ASSERT_EQ(got, whole.substr(p->at, size)) << "packet at " << p->at;
        }
    }
}

// The recorder's reader indexes the file; the views read its pings through that index.
TEST(XtfIndex, TheDataManagersPingsAreThoseOfTheWholeFileDecoded)
{
    testsupport::TempDir dir;
    const fs::path path = WriteLine(dir.path(), {4, 5}, 400, 1500);
    const std::string whole = DecodedWhole(path);
    CXtfSurveyBuilder builder;
    XtfSurveyResult result;
    ASSERT_TRUE(builder.Build({path.string()}, (dir.path() / "survey").string(), "S", &result)) << result.error;
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey(result.documentPath, SurveyUse::Export));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }, 20000));
    ASSERT_EQ(dm.GetSonarElementCount(), 400);
    for (int e = 0; e < 400; ++e) {
        const CSonarElement* element = dm.GetSonarElement(e);
        ASSERT_NE(element, nullptr);
        SDSIndexEntry entry{};
        ASSERT_TRUE(dm.CopyHeaderIndexEntry(element->pingRecordIndex, &entry));
        SDSHeader h;
        ASSERT_TRUE(dm.GetSDSHeader(element->pingRecordIndex, &h));
        std::string got(SDS_HEADER_SIZE + h.length, '\0');
        std::memcpy(got.data(), &h, sizeof h);
        ASSERT_TRUE(dm.GetSDSData(element->pingRecordIndex, got.data() + SDS_HEADER_SIZE, static_cast<int>(h.length),
                                  h.length));
        ASSERT_EQ(got, whole.substr(static_cast<std::size_t>(entry.offset), got.size())) << "ping " << e;
    }
    dm.Close();
}

// A file whose samples are read by their level gets one scale from pings spread over all of it:
// its first picture comes before its samples are read through, its quiet first ping sets
// nothing, and its loud last third is not clipped.
TEST(XtfIndex, FloatAnd32BitFilesAreScaledFromPingsSpreadOverTheWholeFile)
{
    constexpr int kPings = 1200;
    constexpr std::size_t kSamples = 2000;
    const Kind kinds[] = {{4, 2}, {4, 5}};
    testsupport::TempDir dir;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(testing::Message() << "format " << kind.format);
        const fs::path path = WriteLine(dir.path(), kind, kPings, kSamples);
        const std::unique_ptr<IPacketSource> source = inputformat::Open(path.string());
        ASSERT_NE(source, nullptr);
        // The first picture: the index up to the first ping, and that ping read.
        const std::uint64_t before = BytesRead();
        std::string index;
        char buffer[4096];
        // The first ping's packet, once the index holds it whole.
        auto firstPing = [&]() -> std::optional<Packet> {
            for (const Packet& p : Packets(index))
                if (p.head.tag == SDS_TAG_SNR2 && p.at + SDS_HEADER_SIZE + p.head.length <= index.size())
                    return p;
            return std::nullopt;
        };
        while (!firstPing()) {
            const ssize_t n = source->IndexAt(index.size(), buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            index.append(buffer, static_cast<std::size_t>(n));
        }
        const Packet first = *firstPing();
        std::string packet(SDS_HEADER_SIZE + first.head.length, '\0');
        ASSERT_EQ(source->ReadAt(first.at, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
        EXPECT_LT(BytesRead() - before, fs::file_size(path) / 2);

        for (ssize_t n; (n = source->IndexAt(index.size(), buffer, sizeof buffer)) > 0;)
            index.append(buffer, static_cast<std::size_t>(n));
        std::vector<std::string> pings;
        for (const Packet& p : Packets(index))
            if (p.head.tag == SDS_TAG_SNR2) {
                pings.emplace_back(SDS_HEADER_SIZE + p.head.length, '\0');
                ASSERT_EQ(source->ReadAt(p.at, pings.back().data(), pings.back().size()),
                          static_cast<ssize_t>(pings.back().size()));
            }
        ASSERT_EQ(pings.size(), static_cast<std::size_t>(kPings));
        EXPECT_TRUE(pings[0] == packet) << "the first ping's packet differs when read again";
        // One gain for the quiet first ping, the rest and the loud stretch.
        double gain = 0.0, worst = 0.0;
        int clipped = 0;
        for (const int i : {0, 1, kPings / 2, kPings - 1}) {
            const std::vector<double> a = Amplitudes(i, kPings, kSamples);
            const std::vector<double> got = Starboard(pings[static_cast<std::size_t>(i)]);
            ASSERT_EQ(got.size(), kSamples);
            const double top = *std::max_element(a.begin(), a.end());
            for (std::size_t j = 0; j < kSamples; ++j) {
                clipped += got[j] >= 65535.0;
                if (a[j] < 0.2 * top)
                    continue;
                if (gain == 0.0)
                    gain = got[j] / a[j];
                worst = std::max(worst, std::fabs(got[j] / (gain * a[j]) - 1.0));
            }
        }
        EXPECT_LE(worst, 0.02);
        EXPECT_EQ(clipped, 0);
        // The loud stretch's level sets the scale: its samples use the upper half of the 16 bits.
        const std::vector<double> loud = Starboard(pings.back());
        EXPECT_GT(*std::max_element(loud.begin(), loud.end()), 32767.0 * 0.8);
    }
}

// The indexing reader is given the packets themselves, a ping's without its samples: every
// packet of the whole file's stream at its place, its header and everything before the samples
// as decoding the whole file gives them, in a small share of the stream's bytes; the same
// whether the reads walk the file or its walk runs ahead of them on a thread of its own.
TEST(XtfIndex, TheIndexIsGivenEveryPacketWithoutItsSamples)
{
    testsupport::TempDir dir;
    const fs::path path = WriteLine(dir.path(), {2, 3}, 600, 4000);
    const std::string whole = DecodedWhole(path);
    const std::vector<Packet> packets = Packets(whole);
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "walked ahead" : "walked by the reads");
        const int stream = inputformat::OpenStream(path.string());
        ASSERT_GE(stream, 0);
        ASSERT_TRUE(inputformat::StreamGivesPackets(stream));
        if (ahead)
            inputformat::WalkStreamAhead(stream);
        // A small buffer: packets are given whole, never split, from where the last call ended.
        std::vector<BYTE> buffer(700);
        std::vector<inputformat::IndexedPacket> given;
        std::uint64_t offset = 0, bytesGiven = 0;
        std::size_t k = 0;
        for (ssize_t n; (n = inputformat::IndexStreamPackets(stream, offset, buffer.data(), buffer.size(), &given)) > 0;) {
            for (const inputformat::IndexedPacket& g : given) {
                ASSERT_LT(k, packets.size());
                const Packet& p = packets[k++];
                ASSERT_EQ(g.offset, p.at);
                const std::size_t kept = p.head.tag == SDS_TAG_SNR2
                                             ? SDS_HEADER_SIZE + SDS_SNR2_HEAD_SIZE + sizeof(SDSChannelDescriptor) * 2
                                             : SDS_HEADER_SIZE + p.head.length;
                ASSERT_EQ(g.bytes, kept) << "packet at " << p.at;
                ASSERT_EQ(std::memcmp(buffer.data() + g.at, whole.data() + p.at, kept), 0) << "packet at " << p.at;
                bytesGiven += g.bytes;
            }
            offset += static_cast<std::uint64_t>(n);
            given.clear();
        }
        EXPECT_EQ(k, packets.size());
        EXPECT_EQ(offset, whole.size());
        EXPECT_LT(bytesGiven, whole.size() / 50);
        // Asked where no packet begins, it says so rather than give another's bytes.
        errno = 0;
        EXPECT_EQ(inputformat::IndexStreamPackets(stream, packets[1].at + 3, buffer.data(), buffer.size(), &given), -1);
        EXPECT_EQ(errno, EINVAL);
        // A packet read by its place after the walk gave it is the whole file's.
        const Packet& last = packets.back();
        std::string got(SDS_HEADER_SIZE + last.head.length, '\0');
        ASSERT_EQ(inputformat::ReadStream(stream, last.at, got.data(), got.size()), static_cast<ssize_t>(got.size()));
        EXPECT_TRUE(got == whole.substr(last.at, got.size()));
        inputformat::CloseStream(stream);
    }
}

// A file let go while its walk runs ahead, unread or read in part, stops the walk: closing it
// waits for no more than the walk's step in hand, and its index read again from the start is
// whole.
TEST(XtfIndex, AWalkAheadEndsWithItsFileLetGo)
{
    testsupport::TempDir dir;
    const fs::path path = WriteLine(dir.path(), {2, 3}, 3000, 4000);
    const std::size_t packets = Packets(DecodedWhole(path)).size();
    for (const int taken : {0, 1, 40}) {
        SCOPED_TRACE(testing::Message() << taken << " reads before it is let go");
        const int stream = inputformat::OpenStream(path.string());
        ASSERT_GE(stream, 0);
        inputformat::WalkStreamAhead(stream);
        std::vector<BYTE> buffer(4096);
        std::vector<inputformat::IndexedPacket> given;
        std::uint64_t offset = 0;
        for (int r = 0; r < taken; ++r) {
            const ssize_t n = inputformat::IndexStreamPackets(stream, offset, buffer.data(), buffer.size(), &given);
            ASSERT_GT(n, 0);
            offset += static_cast<std::uint64_t>(n);
        }
        const auto t0 = std::chrono::steady_clock::now();
        inputformat::CloseStream(stream);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
    const int stream = inputformat::OpenStream(path.string());
    ASSERT_GE(stream, 0);
    inputformat::WalkStreamAhead(stream);
    std::vector<BYTE> buffer(1 << 16);
    std::vector<inputformat::IndexedPacket> given;
    std::uint64_t offset = 0;
    std::size_t count = 0;
    for (ssize_t n; (n = inputformat::IndexStreamPackets(stream, offset, buffer.data(), buffer.size(), &given)) > 0;) {
        offset += static_cast<std::uint64_t>(n);
        count += given.size();
        given.clear();
    }
    EXPECT_EQ(count, packets);
    inputformat::CloseStream(stream);
}
