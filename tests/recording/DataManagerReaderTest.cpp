// The reader thread: stream files, survey files in order, the header-index clock, packet
// reads and the recovery paths.
#include "RecordingFixture.h"

#include "data/SDS.h"
#include "events/LaybackEventDatabase.h"
#include "events/MarkerDatabase.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Trace.h"

#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rectest;
namespace fs = std::filesystem;
using namespace sdsbuild;

namespace {

void WriteStream(const fs::path& p, const std::vector<Bytes>& packets, const Bytes& tail = {})
{
    Bytes all = Join(packets);
    all.insert(all.end(), tail.begin(), tail.end());
    testsupport::WriteFile(p, std::string(all.begin(), all.end()));
}

// A survey document written by hand, as another installation may have left it.
void WriteSurveyDocument(const fs::path& folder, const std::string& name, int version,
                         const std::vector<std::string>& files)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
    doc += "<project id=\"7\" temporary=\"false\" version=\"" + std::to_string(version) + "\">\r\n";
    doc += "<fileprefix>FILE</fileprefix>\r\n<run>\r\n";
    for (size_t i = 0; i < files.size(); ++i) {
        doc += "<file>\r\n<filename>" + files[i] + "</filename>\r\n<status>";
        doc += i + 1 == files.size() ? "current" : "complete";
        doc += "</status>\r\n</file>\r\n";
    }
    doc += "</run>\r\n</project>\r\n";
    testsupport::WriteFile(folder / (name + ".xvy"), doc);
}

} // namespace

TEST(DataManagerReader, StreamFileEndingMidPacketIndexesEveryWholePacketThenPolls)
{
    testsupport::TempDir dir;
    const std::vector<Bytes> packets = {Nmea(0, "$ahead of the first sync*00"), Sync(1000, 5000),
                                        Fat(1100, 1, 30.f, 0.f), Nav(1200, 1, 2, 3, 4, 5)};
    const Bytes cut = Sync(2000, 5001);
    WriteStream(dir / "line.sds", packets, Bytes(cut.begin(), cut.begin() + 10));
    CDataManager dm;
    ASSERT_TRUE(dm.OpenStreamFile((dir / "line.sds").string()));
    EXPECT_EQ(dm.GetSourceType(), SourceType::StreamFile);
    EXPECT_EQ(dm.GetSourceName(), (dir / "line.sds").string());
    EXPECT_EQ(dm.GetFileName(0), "line.sds");
    EXPECT_FALSE(dm.IsRecording());
    ASSERT_TRUE(WaitIndexed(dm, 4));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    EXPECT_EQ(dm.GetHeaderIndexCount(), 4);
    EXPECT_EQ(ReadBack(dm), packets);
    EXPECT_EQ(dm.GetHeaderIndexEntry(1)->offset, static_cast<std::int64_t>(packets[0].size()));
    EXPECT_DOUBLE_EQ(dm.GetFirstSyncTime(), 5000.0);

    // The rest of the packet arrives: the polling reader picks it up once woken.
    {
        Bytes all = Join(packets);
        all.insert(all.end(), cut.begin(), cut.end());
        testsupport::WriteFile(dir / "line.sds", std::string(all.begin(), all.end()));
    }
    dm.StartReaderThread();
    ASSERT_TRUE(WaitIndexed(dm, 5));
    EXPECT_DOUBLE_EQ(dm.GetLastSyncTime(), 5001.0);
    EXPECT_DOUBLE_EQ(dm.GetSyncDuration(), 1.0);
}

// A finished data file plays every whole packet it holds, wherever it lies in the survey and
// alone as a stream file: from its first byte when a header starts there, and to its last.
TEST(DataManagerReader, EveryWholePacketOfAFinishedFilePlaysOnceInOrder)
{
    const Bytes junk = {1, 2, 3, 0xAA, 0xAA, 0xAA, 9};
    const Bytes nav = Nav(30300, 1, 2, 3, 4, 5);
    const struct {
        const char* what;
        std::vector<Bytes> plays;
        Bytes tail;   // after them, playing nothing
        Bytes lead;   // ahead of them, playing nothing
    } cases[] = {
        {"a SYNC alone", {Sync(30000, 7030)}, {}, {}},
        {"one NMEA packet", {Nmea(30000, "$GPZDA")}, {}, {}},
        {"packets before the first SYNC", {Nmea(30000, "$GPZDA"), Fat(30100, 1, 5.f, 0.f), Sync(31000, 7031)}, {}, {}},
        {"a SYNC as the last bytes", {Fat(30000, 1, 5.f, 0.f), Sync(31000, 7031)}, {}, junk},
        {"a SYNC as the last bytes after noise", {Sync(31000, 7031)}, {}, junk},
        {"a file cut mid-packet", {Sync(30000, 7030), Fat(30100, 1, 5.f, 0.f)}, Bytes(nav.begin(), nav.begin() + 20), {}},
    };
    const std::vector<Bytes> before = {Sync(10000, 7010), Fat(10100, 1, 1.f, 0.f)};
    const std::vector<Bytes> after = {Sync(50000, 7050), Fat(50100, 1, 2.f, 0.f)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        Bytes file = Join(c.plays);
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        if (!c.lead.empty()) {
            // Noise between the first packet and the rest, or ahead of them all.
            const std::size_t at = c.plays.size() > 1 ? c.plays[0].size() : 0;
            file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), c.lead.begin(), c.lead.end());
        }
        testsupport::WriteFile(dir / "CASE.sds", std::string(file.begin(), file.end()));
        WriteStream(dir / "BEFORE.sds", before);
        WriteStream(dir / "AFTER.sds", after);

        const struct {
            const char* where;
            std::vector<std::string> files;
        } places[] = {
            {"first", {"CASE.sds", "AFTER.sds"}},
            {"between two", {"BEFORE.sds", "CASE.sds", "AFTER.sds"}},
            {"last", {"BEFORE.sds", "CASE.sds"}},
        };
        for (const auto& place : places) {
            SCOPED_TRACE(place.where);
            WriteSurveyDocument(dir.path(), "S", 1, place.files);
            std::vector<Bytes> expected;
            std::vector<int> fileIndexes;
            for (std::size_t f = 0; f < place.files.size(); ++f) {
                const std::vector<Bytes>& in = place.files[f] == "CASE.sds" ? c.plays
                                               : place.files[f] == "BEFORE.sds" ? before
                                                                                : after;
                expected.insert(expected.end(), in.begin(), in.end());
                fileIndexes.insert(fileIndexes.end(), in.size(), static_cast<int>(f));
            }
            CDataManager dm;
            ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
            ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(expected.size())));
            ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
            EXPECT_EQ(ReadBack(dm), expected);
            for (int i = 0; i < dm.GetHeaderIndexCount(); ++i)
                EXPECT_EQ(dm.GetHeaderIndexEntry(i)->fileIndex, fileIndexes[static_cast<std::size_t>(i)]) << i;
            dm.Close();
        }

        EXPECT_TRUE(CDataManager::OpensAsDataFile((dir / "CASE.sds").string()));
        CDataManager dm;
        ASSERT_TRUE(dm.OpenStreamFile((dir / "CASE.sds").string()));
        ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(c.plays.size())));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
        EXPECT_EQ(ReadBack(dm), c.plays);
    }
}

TEST(DataManagerReader, PacketReadsCheckEntryHandleSizeAndCapacity)
{
    testsupport::TempDir dir;
    const std::vector<Bytes> packets = {Sync(0, 5000), Nav(100, 1, 2, 3, 4, 5)};
    WriteStream(dir / "a.sds", packets);
    CDataManager dm;
    ASSERT_TRUE(dm.OpenStreamFile((dir / "a.sds").string()));
    ASSERT_TRUE(WaitIndexed(dm, 2));

    BYTE buf[64];
    EXPECT_TRUE(dm.GetSDSData(1, buf, 30, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, packets[1].data() + 16, 30));
    EXPECT_FALSE(dm.GetSDSData(1, nullptr, 30, 64));
    EXPECT_FALSE(dm.GetSDSData(1, buf, -1, sizeof(buf)));
    EXPECT_FALSE(dm.GetSDSData(1, buf, 31, 30)) << "a length beyond the buffer is refused";
    EXPECT_FALSE(dm.GetSDSData(1, buf, 40, sizeof(buf))) << "more than the rest of the file";
    EXPECT_FALSE(dm.GetSDSData(2, buf, 4, sizeof(buf)));
    EXPECT_FALSE(dm.GetSDSData(-1, buf, 4, sizeof(buf)));
    SDSHeader h;
    EXPECT_FALSE(dm.GetSDSHeader(2, &h));
    EXPECT_EQ(h.length, 0u) << "a failed read leaves the header zeroed";
    EXPECT_TRUE(dm.GetSDSHeader(0, &h));
    EXPECT_EQ(h.tag, SDS_TAG_SYNC);
    EXPECT_EQ(dm.GetHeaderIndexEntry(2), nullptr);
    EXPECT_EQ(dm.GetHeaderIndexEntry(-1), nullptr);

    // Reads from another thread while the first one reads too.
    std::thread other([&] {
        BYTE b[64];
        for (int i = 0; i < 500; ++i)
            if (!dm.GetSDSData(0, b, 6, sizeof(b)))
                ADD_FAILURE();
    });
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(dm.GetSDSData(1, buf, 30, sizeof(buf)));
    other.join();
}

TEST(DataManagerReader, SurveyFilesAreReadInOrderAndMissingOnesSkipped)
{
    testsupport::TempDir dir;
    const std::vector<Bytes> a = {Sync(0, 1000), Fat(10, 1, 5.f, 0.f)};
    const std::vector<Bytes> c = {Sync(3000, 1003), Fat(3010, 1, 6.f, 0.f)};
    // The first file is missing and the second is not a bare name: both are skipped.
    WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds", "../FILE0002.sds", "FILE0003.sds", "FILE0004.sds"});
    WriteStream(dir / "FILE0003.sds", a);
    WriteStream(dir / "FILE0004.sds", c);
    WriteStream(dir.path().parent_path() / "FILE0002.sds", a);
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    EXPECT_EQ(dm.GetSourceName(), (dir / "S.xvy").string());
    EXPECT_EQ(dm.GetFileCount(), 4);
    ASSERT_TRUE(WaitIndexed(dm, 4));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    EXPECT_EQ(dm.GetHeaderIndexCount(), 4);
    EXPECT_EQ(dm.GetHeaderIndexEntry(0)->fileIndex, 2);
    EXPECT_EQ(dm.GetHeaderIndexEntry(2)->fileIndex, 3);
    EXPECT_EQ(dm.GetHeaderIndexEntry(2)->offset, 0);
    std::vector<Bytes> all = a;
    all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(ReadBack(dm), all);
    EXPECT_EQ(dm.GetCurrentReadFile(), 3);
    fs::remove(dir.path().parent_path() / "FILE0002.sds");
}

TEST(DataManagerReader, VersionZeroClockRebasesWhenTheStampStepsBack)
{
    testsupport::TempDir dir;
    WriteSurveyDocument(dir.path(), "S", 0, {"FILE0001.sds"});
    WriteStream(dir / "FILE0001.sds",
                {Sync(0, 1000), Sync(1000, 1001), Fat(1500, 1, 1.f, 0.f), Sync(2000, 1002),
                 Sync(500, 1003), Fat(700, 1, 2.f, 0.f),
                 // A jump of more than two intervals rebases as well.
                 Sync(1500, 1010), Fat(1750, 1, 3.f, 0.f)});
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    ASSERT_TRUE(WaitIndexed(dm, 8));
    const double expect[] = {1000.0, 1001.0, 1001.5, 1002.0, 1003.0, 1003.2, 1010.0, 1010.25};
    for (int i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(dm.GetHeaderIndexEntry(i)->time, expect[i]) << i;
        EXPECT_DOUBLE_EQ(dm.GetHeaderIndexEntry(i)->referenceTime, expect[i]) << i;
    }
    EXPECT_EQ(dm.GetHeaderIndexEntry(0)->subKey, 1000u);
}

TEST(DataManagerReader, NewerClockClosesABackwardStepWithOneInterval)
{
    testsupport::TempDir dir;
    WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds"});
    WriteStream(dir / "FILE0001.sds",
                {Sync(10000, 2000), Fat(10400, 1, 1.f, 0.f), Sync(11000, 2001),
                 // The sender's clock restarted.
                 Sync(200, 2002), Fat(450, 1, 2.f, 0.f), Sync(1200, 2003)});
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    ASSERT_TRUE(WaitIndexed(dm, 6));
    const double times[] = {10.0, 10.4, 11.0, 12.0, 12.25, 13.0};
    const double refs[] = {2000.0, 2000.4, 2001.0, 2002.0, 2002.25, 2003.0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(dm.GetHeaderIndexEntry(i)->time, times[i]) << i;
        EXPECT_DOUBLE_EQ(dm.GetHeaderIndexEntry(i)->referenceTime, refs[i]) << i;
    }
}

TEST(DataManagerReader, SubKeysByTag)
{
    testsupport::TempDir dir;
    SnrFields snr;
    snr.channel = 2;
    snr.samples.assign(4, 1);
    std::vector<Snr2Channel> ch(3);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[2].id = 16;
    HeaderOptions o;
    o.misc0 = 6;
    WriteStream(dir / "k.sds", {Sync(0, 1, 250), Snr(snr, 10), Snr2(1, 1500.f, ch, 20),
                                Packet(SDS_TAG_MARK, Bytes{1, 2}, o)});
    CDataManager dm;
    ASSERT_TRUE(dm.OpenStreamFile((dir / "k.sds").string()));
    ASSERT_TRUE(WaitIndexed(dm, 4));
    EXPECT_EQ(dm.GetHeaderIndexEntry(0)->subKey, 250u);
    EXPECT_EQ(dm.GetHeaderIndexEntry(1)->subKey, 2u);
    EXPECT_EQ(dm.GetHeaderIndexEntry(2)->subKey, 3u);
    EXPECT_EQ(dm.GetHeaderIndexEntry(3)->subKey, 6u);
    const auto& counts = dm.GetPacketCounts();
    EXPECT_EQ(counts.sonar.load(), 2u);
    EXPECT_EQ(counts.other.load(), 1u);
    EXPECT_EQ(counts.sync.load(), 1u);
}

TEST(DataManagerReader, GarbageAndOversizedHeadersDoNotStallTheReader)
{
    testsupport::TempDir dir;
    // A header that declares a packet larger than the parser can hold, then a buffer's worth
    // of bytes without any SYNC, then good packets.
    HeaderOptions huge;
    huge.lengthOverride = 10'000'000;
    huge.checkPayload = false;
    Bytes bad = Packet(SDS_TAG_NMEA, Bytes{}, huge);
    Bytes noise(600000, 0x55);
    const std::vector<Bytes> good = {Sync(5000, 100), Fat(5100, 1, 1.f, 0.f)};
    Bytes all = Join({Sync(0, 95), bad, noise});
    Bytes tail = Join(good);
    all.insert(all.end(), tail.begin(), tail.end());
    testsupport::WriteFile(dir / "g.sds", std::string(all.begin(), all.end()));
    CDataManager dm;
    ASSERT_TRUE(dm.OpenStreamFile((dir / "g.sds").string()));
    ASSERT_TRUE(WaitIndexed(dm, 3));
    EXPECT_EQ(dm.GetHeaderIndexEntry(1)->offset, static_cast<std::int64_t>(all.size() - tail.size()));
    EXPECT_EQ(ReadBack(dm), (std::vector<Bytes>{Sync(0, 95), good[0], good[1]}));
}

// Reads cut packets anywhere, a packet can be as large as the parser holds, and a file can
// grow by pieces of any size while it is read: every whole, sound packet is indexed once at
// its offset, and one whose payload sum is wrong is passed over.
TEST(DataManagerReader, PacketsCutByReadsAndWritesAreIndexedWholeAtTheirOffsets)
{
    testsupport::TempDir dir;
    std::vector<Bytes> sound;
    std::vector<std::int64_t> offsets;
    Bytes all;
    auto add = [&](const Bytes& p, bool good) {
        if (good) {
            sound.push_back(p);
            offsets.push_back(static_cast<std::int64_t>(all.size()));
        }
        all.insert(all.end(), p.begin(), p.end());
    };
    add(Sync(0, 1000), true);
    std::mt19937 rng(7);
    int bad = 0;
    for (std::uint32_t i = 0; i < 400; ++i) {
        const std::size_t n = i % 97 == 3 ? CSDS::BUFFER_SIZE - 16
                                          : std::uniform_int_distribution<std::size_t>(0, 40000)(rng);
        Bytes p = Packet(0x12345678, Bytes(n, static_cast<std::uint8_t>(i + 1)), 10 + i);
        // A zero sum is not checked, so only packets with a sum can be spoilt.
        const bool spoil = i % 50 == 7 && n > 0 && p[14] != 0;
        if (spoil) {
            p[16 + n / 2] ^= 0x55;
            ++bad;
        }
        add(p, !spoil);
    }
    ASSERT_GT(bad, 3);

    // Most of the file is there at the start; the rest comes in pieces while it is read.
    const std::size_t first = all.size() * 3 / 5;
    testsupport::WriteFile(dir / "cut.sds", std::string(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(first)));
    CDataManager dm;
    ASSERT_TRUE(dm.OpenStreamFile((dir / "cut.sds").string()));
    {
        std::ofstream out(dir / "cut.sds", std::ios::binary | std::ios::app);
        for (std::size_t at = first; at < all.size();) {
            const std::size_t n = std::min(all.size() - at, std::uniform_int_distribution<std::size_t>(1, 100000)(rng));
            out.write(reinterpret_cast<const char*>(all.data() + at), static_cast<std::streamsize>(n));
            out.flush();
            at += n;
            dm.StartReaderThread();
        }
    }
    ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(sound.size())));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    ASSERT_EQ(dm.GetHeaderIndexCount(), static_cast<int>(sound.size()));
    for (std::size_t i = 0; i < sound.size(); ++i)
        ASSERT_EQ(dm.GetHeaderIndexEntry(static_cast<int>(i))->offset, offsets[i]) << "packet " << i;
    EXPECT_EQ(ReadBack(dm), sound);
}

TEST(DataManagerReader, GetReadFilePausesTheReaderUntilTheNextWrite)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    // The parser gives out a lone first SYNC only once a byte follows it.
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_EQ(Add(dm, Fat(10, 1, 1.f, 0.f)), 1);
    ASSERT_TRUE(WaitIndexed(dm, 2));
    EXPECT_NE(dm.GetReadFile(0), nullptr);
    EXPECT_EQ(dm.GetReadFile(1), nullptr);
    EXPECT_EQ(dm.GetReadFile(5000), nullptr);
    EXPECT_TRUE(dm.IsReaderCaughtUp());
    testsupport::PumpEvents(50);
    ASSERT_EQ(Add(dm, Sync(1000, 1001)), 1);
    ASSERT_TRUE(WaitIndexed(dm, 3));
}

// Writes that each find the reader asleep still come faster than it wakes once more than a few
// land within a millisecond, as producers taking turns at the write lock write: it naps then
// rather than be woken by each. On a tick that stands still, the fifth write read alone makes
// it nap; on one that moves on by more than a nap between writes, none does.
TEST(DataManagerReader, AFewWritesWithinAMillisecondEachReadAloneMakeTheReaderNap)
{
    ManualTickScope tick(1'000'000);
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    // Each write read before the next is made, and the rule's answer given, nap or sleep.
    const auto readAlone = [&](std::uint32_t n) {
        return testsupport::WaitUntil(
            [&] { return dm.GetPacketCounts().total.load() >= n && dm.IsReaderCaughtUp(); });
    };
    // The parser gives out a lone first SYNC only once a byte follows it.
    ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
    ASSERT_EQ(Add(dm, Fat(10, 1, 1.f, 0.f)), 1);
    ASSERT_TRUE(readAlone(2));
    std::uint32_t n = 2;
    for (; n < 4; ++n) {
        ASSERT_EQ(Add(dm, Fat(10 * (n + 1), 1, 1.f, 0.f)), 1);
        ASSERT_TRUE(readAlone(n + 1));
    }
    EXPECT_EQ(dm.GetReaderNapCount(), 0u) << "four writes within a millisecond";
    ASSERT_EQ(Add(dm, Fat(50, 1, 1.f, 0.f)), 1);
    ASSERT_TRUE(readAlone(++n));
    EXPECT_EQ(dm.GetReaderNapCount(), 1u) << "the fifth";

    for (int i = 0; i < 8; ++i) {
        platform::ManualTick::Advance(2);
        ASSERT_EQ(Add(dm, Fat(60 + 10 * n, 1, 1.f, 0.f)), 1);
        ASSERT_TRUE(readAlone(++n));
    }
    EXPECT_EQ(dm.GetReaderNapCount(), 1u) << "writes 2 ms apart";
    EXPECT_EQ(dm.GetHeaderIndexCount(), static_cast<int>(n));
}

TEST(DataManagerReader, CloseWhileReadingALargeFileJoinsTheReader)
{
    testsupport::TempDir dir;
    std::vector<Bytes> packets = {Sync(0, 1000)};
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(2000, 3);
    ch[1].samples.assign(2000, 4);
    for (std::uint32_t i = 0; i < 3000; ++i)
        packets.push_back(Snr2(i, 1500.f, ch, 10 + i * 33));
    WriteStream(dir / "big.sds", packets);
    CDataManager dm;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(dm.OpenStreamFile((dir / "big.sds").string()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        dm.Close();
        EXPECT_EQ(dm.GetHeaderIndexCount(), 0);
        EXPECT_EQ(dm.GetSonarElementCount(), 0);
    }
}

TEST(DataManagerReader, SurveysOfMoreThan1024DataFilesAreReadToTheEnd)
{
    testsupport::TempDir dir;
    constexpr int kFiles = 1100;
    CSurvey survey = SurveyRecord(dir.path(), "S");
    for (int i = 0; i < kFiles; ++i) {
        const auto t = static_cast<std::uint32_t>(i);
        const std::string name = survey.GetNextDataFileName();
        WriteStream(dir / name, {Sync(t * 1000, 1000 + t), Fat(t * 1000 + 10, 1, static_cast<float>(i), 0.f)});
        survey.AddFile(name);
    }
    ASSERT_TRUE(survey.Save());
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    ASSERT_TRUE(WaitIndexed(dm, 2 * kFiles, 30000));
    EXPECT_EQ(dm.GetHeaderIndexEntry(2 * kFiles - 1)->fileIndex, kFiles - 1);
    // Packets of every file stay readable, far more files than handles are kept open.
    for (int i : {0, 1, 700, kFiles - 1, 3, kFiles - 2, 0}) {
        SDSHeader h;
        ASSERT_TRUE(dm.GetSDSHeader(2 * i + 1, &h)) << i;
        float depth = 0;
        BYTE payload[16];
        ASSERT_TRUE(dm.GetSDSData(2 * i + 1, payload, static_cast<int>(h.length), sizeof payload)) << i;
        std::memcpy(&depth, payload + 2, 4);
        EXPECT_EQ(depth, static_cast<float>(i));
    }
    EXPECT_NE(dm.GetReadFile(kFiles - 1), nullptr);
}

namespace {

// A document as another program may have written it: the run ahead of the description, an
// unknown status text and a name that is not a bare file name.
const char* const kForeignDocument =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    "<project id=\"7\" temporary=\"false\" version=\"1\">\r\n"
    "<fileprefix>FILE</fileprefix>\r\n"
    "<run>\r\n<file>\r\n<filename>FILE0001.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n</run>\r\n"
    "<description>moved</description>\r\n"
    "</project>\r\n";
const char* const kOddEntries =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    "<project id=\"7\" temporary=\"false\" version=\"1\">\r\n"
    "<run>\r\n"
    "<file>\r\n<filename>FILE0001.sds</filename>\r\n<status>Complete</status>\r\n</file>\r\n"
    "<file>\r\n<filename>sub/FILE0002.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n"
    "<file>\r\n<filename>FILE0003.sds</filename>\r\n<status>current</status>\r\n</file>\r\n"
    "</run>\r\n</project>\r\n";

} // namespace

TEST(DataManagerReader, PlaybackNeverRewritesTheSurveyDocument)
{
    struct Case {
        const char* what;
        const char* document;
        int readable;   // packets indexed
    };
    const Case cases[] = {
        {"elements out of the expected order", kForeignDocument, 0},
        // The first file is read whatever its status; the unusable second one is skipped.
        {"odd entries", kOddEntries, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::WriteFile(dir / "S.xvy", c.document);
        WriteStream(dir / "FILE0001.sds", {Sync(0, 1000), Fat(10, 1, 1.f, 0.f)});
        WriteStream(dir / "FILE0003.sds", {Sync(3000, 1003), Fat(3010, 1, 3.f, 0.f)});
        CDataManager dm;
        ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
        if (c.readable > 0) {
            ASSERT_TRUE(WaitIndexed(dm, c.readable));
            EXPECT_EQ(dm.GetHeaderIndexEntry(c.readable - 1)->fileIndex, 2);
        }
        // The frame's save request after opening and the final close write nothing.
        EXPECT_TRUE(dm.SaveSurveyDocument());
        dm.Close();
        EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), c.document);
    }

    // A change to the document is still not written with fewer data files than it listed,
    // and appending to it is refused.
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "S.xvy", kForeignDocument);
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    EXPECT_FALSE(dm.SetSurveyDescription("changed"));
    EXPECT_TRUE(dm.SaveSurveyDocument());
    dm.Close();
    EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), kForeignDocument);
    EXPECT_FALSE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
    EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), kForeignDocument);
    EXPECT_FALSE(fs::exists(dir / "FILE0001.sds"));
}

// A FIFO or a device where a data file should be: never opened for reading, so nothing hangs
// and the reader does not spin.
TEST(DataManagerReader, DataFilesThatAreNotRegularFilesAreNeverRead)
{
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.sds").c_str(), 0600), 0);
    EXPECT_FALSE(CDataManager::OpensAsDataFile((dir / "fifo.sds").string()));
    CDataManager dm;
    EXPECT_FALSE(dm.OpenStreamFile((dir / "fifo.sds").string()));

    const std::vector<Bytes> a = {Sync(0, 1000), Fat(10, 1, 5.f, 0.f)};
    const std::vector<Bytes> c = {Sync(3000, 1003), Fat(3010, 1, 6.f, 0.f)};
    WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds", "FILE0002.sds", "FILE0003.sds"});
    WriteStream(dir / "FILE0001.sds", a);
    fs::create_symlink("/dev/zero", dir / "FILE0002.sds");
    WriteStream(dir / "FILE0003.sds", c);
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    ASSERT_TRUE(WaitIndexed(dm, 4));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    EXPECT_EQ(dm.GetHeaderIndexEntry(2)->fileIndex, 2);
    dm.Close();

    // A FIFO as the first file of a survey: the reader gives up at once and Close returns.
    WriteSurveyDocument(dir.path(), "F", 1, {"fifo.sds"});
    ASSERT_TRUE(dm.OpenSurvey((dir / "F.xvy").string(), SurveyUse::Playback));
    testsupport::PumpEvents(20);
    dm.Close();
    EXPECT_EQ(dm.GetHeaderIndexCount(), 0);
}

TEST(DataManagerReader, OnlyFilesWithAPacketHeaderInTheirFirstMegabyteOpenAsDataFiles)
{
    testsupport::TempDir dir;
    const Bytes good = Join({Sync(0, 1000), Fat(10, 1, 5.f, 0.f)});
    Bytes random(2 << 20);
    std::uint32_t x = 12345;
    for (BYTE& b : random) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    auto after = [&](std::size_t junk) {
        Bytes b(random.begin(), random.begin() + static_cast<long>(junk));
        b.insert(b.end(), good.begin(), good.end());
        return b;
    };
    const std::string text = "Nothing but a few lines of text.\r\nAnd another.\r\n";
    const struct {
        const char* what;
        Bytes bytes;
        bool opens;
    } cases[] = {
        {"a recording", good, true},
        {"a recording after 600 kB of noise", after(600000), true},
        {"a recording only after the first megabyte", after(1100000), false},
        {"random bytes", random, false},
        {"text", Bytes(text.begin(), text.end()), false},
        {"a lone SYNC", Sync(0, 1000), true},
        {"a header whose packet the file does not hold", Bytes(good.begin() + 22, good.end() - 1), false},
        {"empty", Bytes{}, false},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / "f.sds", std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(CDataManager::OpensAsDataFile((dir / "f.sds").string()), c.opens) << c.what;
    }
    EXPECT_FALSE(CDataManager::OpensAsDataFile((dir / "missing.sds").string()));
}

// Files the open skips are named, each with the reason, in one message; recording on into
// such a survey is refused and leaves it as it was.
TEST(DataManagerReader, SkippedFilesAreToldAtOpenAndRefuseAnAppend)
{
    testsupport::TempDir dir;
    WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds", "FILE0002.sds", "FILE0003.sds", "FILE0004.sds"});
    WriteStream(dir / "FILE0001.sds", {Sync(0, 1000), Fat(10, 1, 5.f, 0.f)});
    ASSERT_EQ(::mkfifo((dir / "FILE0002.sds").c_str(), 0600), 0);
    fs::create_directory(dir / "FILE0003.sds");
    fs::create_symlink("/dev/urandom", dir / "FILE0004.sds");
    const std::string document = testsupport::ReadFile(dir / "S.xvy");

    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    } cases[] = {
        {"marker file over the size limit",
         [&] {
             testsupport::WriteFile(dir / "marker.xml", "<MarkerList/>");
             fs::resize_file(dir / "marker.xml", (64u << 20) + 1);  // sparse
         },
         "marker.xml: larger than 64 MB; no markers were loaded"},
        {"marker file a FIFO",
         [&] {
             fs::remove(dir / "marker.xml");
             ASSERT_EQ(::mkfifo((dir / "marker.xml").c_str(), 0600), 0);
         },
         "marker.xml: a pipe, not a regular file; no markers were loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        testsupport::Dialogs().Clear();
        CDataManager dm;
        ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
        const std::string text = testsupport::Dialogs().messages[0].text;
        for (const char* line : {"FILE0002.sds: a pipe, not a regular file", "FILE0003.sds: a folder, not a file",
                                 "FILE0004.sds: a device, not a regular file", c.reason})
            EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
        EXPECT_EQ(text.find("FILE0001.sds"), std::string::npos);
        EXPECT_EQ(dm.GetMarkerCount(), 0);
        ASSERT_TRUE(WaitIndexed(dm, 2));  // the readable file still plays
        dm.Close();

        testsupport::Dialogs().Clear();
        EXPECT_FALSE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
        EXPECT_NE(testsupport::Dialogs().messages[0].text.find("Recording cannot continue"), std::string::npos);
        EXPECT_FALSE(dm.IsRecording());
        EXPECT_FALSE(fs::exists(dir / "FILE0005.sds"));
        EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);
    }

    // All files readable: no message, and appending works.
    fs::remove(dir / "marker.xml");
    fs::remove(dir / "FILE0002.sds");
    fs::remove(dir / "FILE0003.sds");
    fs::remove(dir / "FILE0004.sds");
    for (const char* name : {"FILE0002.sds", "FILE0003.sds", "FILE0004.sds"})
        WriteStream(dir / name, {Sync(0, 1000)});
    testsupport::Dialogs().Clear();
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_EQ(dm.GetFileName(4), "FILE0005.sds");
}

namespace {

// The text of a store's file with two records, cut inside the second one.
std::string CutInsideSecondRecord(bool markers)
{
    testsupport::TempDir tmp;
    const fs::path file = tmp / "events.xml";
    std::string item;
    if (markers) {
        CMarkerDatabase db;
        db.SetFileName(file.string());
        TMarker a, b;
        a.Name = "wreck";
        b.Name = "anchor";
        db.AddMarker(&a, true);
        db.AddMarker(&b, true);
        item = "<Marker>";
    } else {
        CLaybackEventDatabase db;
        db.SetFileName(file.string());
        CLaybackEvent a, b;
        a.Time = 1;
        b.Time = 2;
        db.AddEvent(&a, true);
        db.AddEvent(&b, true);
        item = "<event>";
    }
    const std::string text = testsupport::ReadFile(file);
    const std::size_t second = text.find(item, text.find(item) + 1);
    EXPECT_NE(second, std::string::npos);
    return text.substr(0, second + item.size() + 20);
}

} // namespace

// An events file that is there but was not read is named in the open's message and is never
// written over: the first save moves it aside under the name the message gives.
TEST(DataManagerReader, EventsFilesNotReadAreKeptAsideBeforeTheFirstSave)
{
    const std::string cutMarkers = CutInsideSecondRecord(true);
    const std::string cutLayback = CutInsideSecondRecord(false);
    auto addMarker = [](CDataManager& dm) {
        TMarker m;
        m.Name = "new";
        return dm.AddMarker(&m);
    };
    auto addLayback = [](CDataManager& dm) {
        CLaybackEvent e;
        e.Time = 5;
        return dm.AddLaybackEvent(&e);
    };
    enum class Kind { Text, Fifo, Large };
    const struct {
        const char* what;
        const char* file;
        Kind kind;
        std::string text;
        bool olderAside;  // a file of the first aside name is there already
        const char* reason;
        const char* aside;
    } cases[] = {
        {"marker file cut in its second marker", "marker.xml", Kind::Text, cutMarkers, false,
         "marker.xml: not well-formed XML", "marker.xml.unread"},
        {"marker file cut, an older aside copy there", "marker.xml", Kind::Text, cutMarkers, true,
         "marker.xml: not well-formed XML", "marker.xml.unread2"},
        {"marker file without a marker list", "marker.xml", Kind::Text, "<Other/>", false,
         "marker.xml: no MarkerList element", "marker.xml.unread"},
        {"marker file over the size limit", "marker.xml", Kind::Large, "", false,
         "marker.xml: larger than 64 MB", "marker.xml.unread"},
        {"marker file a FIFO", "marker.xml", Kind::Fifo, "", false,
         "marker.xml: a pipe, not a regular file", "marker.xml.unread"},
        {"layback file cut in its second event", "layback.xml", Kind::Text, cutLayback, false,
         "layback.xml: not well-formed XML", "layback.xml.unread"},
        {"layback file a FIFO", "layback.xml", Kind::Fifo, "", false,
         "layback.xml: a pipe, not a regular file", "layback.xml.unread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds"});
        WriteStream(dir / "FILE0001.sds", {Sync(0, 1000)});
        const fs::path path = dir / c.file;
        switch (c.kind) {
        case Kind::Text: testsupport::WriteFile(path, c.text); break;
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::Large:
            testsupport::WriteFile(path, "<MarkerList/>");
            fs::resize_file(path, (64u << 20) + 1);  // sparse
            break;
        }
        if (c.olderAside)
            testsupport::WriteFile(dir / (std::string(c.file) + ".unread"), "older");
        // The snapshots of the markers that were not read.
        testsupport::WriteFile(dir / "MARK0000.gif", "GIF89a");
        testsupport::WriteFile(dir / "mark0007.gif", "GIF89a");
        const bool markers = std::string(c.file) == "marker.xml";

        testsupport::Dialogs().Clear();
        CDataManager dm;
        ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
        const std::string text = testsupport::Dialogs().messages[0].text;
        const std::string renamed = std::string("it will be renamed ") + c.aside + " before the first " +
                                    (markers ? "marker" : "layback event") + " is saved";
        for (const std::string& line : {std::string(c.reason), renamed})
            EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
        EXPECT_EQ(text.find("Recording cannot continue"), std::string::npos);
        EXPECT_TRUE(dm.IsRecording());
        // Opening alone moves nothing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.aside)));
        // New snapshots are numbered past those already there.
        if (markers) {
            EXPECT_EQ(dm.GetNextMarkerID(), 8);
        }

        ASSERT_EQ(markers ? addMarker(dm) : addLayback(dm), 0);
        ASSERT_EQ(markers ? addMarker(dm) : addLayback(dm), 1);
        struct stat kept {};
        ASSERT_EQ(::lstat((dir / c.aside).c_str(), &kept), 0);
        switch (c.kind) {
        case Kind::Text: EXPECT_EQ(testsupport::ReadFile(dir / c.aside), c.text); break;
        case Kind::Fifo: EXPECT_TRUE(S_ISFIFO(kept.st_mode)); break;
        case Kind::Large: EXPECT_EQ(kept.st_size, (64 << 20) + 1); break;
        }
        if (c.olderAside) {
            EXPECT_EQ(testsupport::ReadFile(dir / (std::string(c.file) + ".unread")), "older");
        }
        EXPECT_FALSE(fs::exists(dir / (std::string(c.aside) + "2")));
        // The survey's file now holds just the two new records.
        if (markers) {
            CMarkerDatabase reread;
            reread.SetFileName(path.string());
            ASSERT_TRUE(reread.ReadDatabaseFile());
            EXPECT_EQ(reread.GetMarkerCount(), 2);
        } else {
            CLaybackEventDatabase reread;
            reread.SetFileName(path.string());
            ASSERT_TRUE(reread.ReadDatabaseFile());
            EXPECT_EQ(reread.GetEventCount(), 2);
        }
        dm.Close();
    }

    // No free name to keep it under: nothing is added to that survey, and it says so.
    testsupport::TempDir dir;
    WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds"});
    WriteStream(dir / "FILE0001.sds", {Sync(0, 1000)});
    testsupport::WriteFile(dir / "marker.xml", cutMarkers);
    testsupport::WriteFile(dir / "marker.xml.unread", "older");
    for (int n = 2; n < 100; ++n)
        testsupport::WriteFile(dir / ("marker.xml.unread" + std::to_string(n)), "older");
    testsupport::Dialogs().Clear();
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_NE(testsupport::Dialogs().messages[0].text.find(
                  "no markers were loaded, and no marker can be saved in this survey while it is there"),
              std::string::npos)
        << testsupport::Dialogs().messages[0].text;
    EXPECT_EQ(addMarker(dm), -1);
    EXPECT_EQ(dm.GetMarkerCount(), 0);
    EXPECT_EQ(testsupport::ReadFile(dir / "marker.xml"), cutMarkers);
    EXPECT_EQ(addLayback(dm), 0);
}

// A kill between making a data file and listing it leaves an empty file: the next open
// removes such files of the survey's own naming, and nothing else.
TEST(DataManagerReader, EmptyUnlistedDataFilesOfTheRecordersNamingAreRemovedAtOpen)
{
    testsupport::TempDir dir;
    WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds"});
    WriteStream(dir / "FILE0001.sds", {Sync(0, 1000)});
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {"FILE0002.sds", true},       // the litter of a kill
        {"FILE0007.sds", true},
        {"LINE_0001.sds", true},      // started by hand under a typed name
        {"TURN_12345.sds", true},
        {"FILE0003.sds", false},      // has a byte
        {"FILE02.sds", false},        // not the survey's naming
        {"file0004.sds", false},
        {"FILE0004.SDS", false},
        {"OTHER0001.sds", false},
        {"LINE_01.sds", false},
        {"_0001.sds", true},          // typed "_"
        {".HIDDEN_0001.sds", true},   // typed ".hidden"
        {"LINE.7_0002.sds", true},
        {"line_0002.sds", false},     // typed names are written in capitals
        {"ЛИНИЯ_0001.sds", true},     // ... of every alphabet
        {"линия_0001.sds", false},
        {"STRAßE_0001.sds", false},   // "straße" is typed as "STRASSE"
        {"LINE_0002", false},         // no listed file gave it that extension
        {"NOTES_0001.txt", false},
        {"FILE0000.sds", false},
        {"FILE0005.sds", false},      // a link to an empty file
        {"FILE0006.sds", false},      // another recorder holds it
    };
    for (const auto& f : files)
        if (std::string(f.name) != "FILE0005.sds")
            testsupport::WriteFile(dir / f.name, std::string(f.name) == "FILE0003.sds" ? "x" : "");
    testsupport::WriteFile(dir / "empty.bin", "");
    fs::create_symlink(dir / "empty.bin", dir / "FILE0005.sds");
    const int held = ::open((dir / "FILE0006.sds").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / f.name)), !f.removed) << f.name;
    EXPECT_TRUE(fs::exists(dir / "empty.bin"));
    ::close(held);
    dm.Close();

    // The next file is numbered past every file of its series the folder still holds (case
    // ignored); the recorder holds the lock on the file it writes, so that another opening
    // never takes it for litter.
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
    EXPECT_EQ(dm.GetFileName(1), "FILE0006.sds");
    const int probe = ::open((dir / "FILE0006.sds").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    dm.Close();
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);

    // Another survey's document in the folder may list such a file: nothing is removed.
    WriteSurveyDocument(dir.path(), "Other", 1, {"FILE0009.sds"});
    testsupport::WriteFile(dir / "FILE0009.sds", "");
    testsupport::WriteFile(dir / "FILE0008.sds", "");
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    EXPECT_TRUE(fs::exists(dir / "FILE0008.sds"));
    EXPECT_TRUE(fs::exists(dir / "FILE0009.sds"));
}

// A typed name takes the extension of the listed file it numbers on from: such a file, empty
// and unlisted, is removed like one ending in ".sds"; other names are kept.
TEST(DataManagerReader, EmptyUnlistedTypedNamesOfAListedFilesExtensionAreRemovedAtOpen)
{
    testsupport::TempDir dir;
    const std::vector<std::string> listed = {"FILE0001.sds", "line_0003.xtf", "TURN_0001", "тропа_0002.sds"};
    WriteSurveyDocument(dir.path(), "S", 1, listed);
    // Another tool's document in UTF-8.
    std::string document = testsupport::ReadFile(dir / "S.xvy");
    document.replace(document.find("ISO-8859-1"), 10, "UTF-8");
    testsupport::WriteFile(dir / "S.xvy", document);
    for (const auto& name : listed)
        WriteStream(dir / name, {Sync(0, 1000)});
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {"LINE_0004.xtf", true},
        {"TURN_0002", true},
        {"LINE_0004.XTF", false},
        {"LINE_0004.dat", false},
        {"LINEUP_0001.xtf", false},
        {"FILE_0002", false},
        {"ТРОПА_0002.sds", false},   // listed, in small letters
    };
    for (const auto& f : files)
        testsupport::WriteFile(dir / f.name, "");

    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(dir / f.name), !f.removed) << f.name;
    EXPECT_EQ(dm.GetFileCount(), 4);
}

// A survey being recorded (new or recorded on) keeps its lists on small pages; a survey or a
// file opened only to be read fills them with huge pages. One data manager goes from one to
// the other, so memory kept from the kind before is let go each time.
TEST(DataManagerReader, RecordedSurveysKeepSmallPagesAndSurveysOpenedToReadTakeHugeOnes)
{
    testsupport::TempDir dir;
    std::vector<Snr2Channel> ch(1);
    ch[0].id = 1;
    ch[0].samples.assign(100, 7);
    const std::vector<Bytes> packets = {Sync(0, 1000), Snr2(1, 1500.f, ch, 10), Snr2(2, 1500.f, ch, 43)};
    WriteStream(dir / "stream.sds", packets);

    fs::create_directories(dir / "rec");
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir / "rec")));
    const std::string document = dm.GetSurveyDocumentPath();
    for (const Bytes& p : packets)
        ASSERT_EQ(Add(dm, p), 1);

    const struct {
        const char* what;
        std::function<bool()> open;
        bool huge;
    } cases[] = {
        {"a new survey", [] { return true; }, false},
        {"a survey opened to be read", [&] { return dm.OpenSurvey(document, SurveyUse::Playback); }, true},
        {"a survey opened to record on", [&] { return dm.OpenSurvey(document, SurveyUse::Continue); }, false},
        {"a stream file", [&] { return dm.OpenStreamFile((dir / "stream.sds").string()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(WaitIndexed(dm, 3));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= 1; }));
#ifndef STABLE_ARRAY_HEAP_BLOCKS
        EXPECT_EQ(testsupport::AdvisedHugePages(dm.GetHeaderIndexEntry(0)), c.huge);
        EXPECT_EQ(testsupport::AdvisedHugePages(dm.GetSonarElement(0)), c.huge);
#endif
    }
    dm.Close();
}

namespace {

// One SYNC and one ping of file n of a survey, a second apart from the file before.
std::vector<Bytes> FilePackets(int n)
{
    const auto stamp = static_cast<std::uint32_t>(n * 1000);
    return {Sync(stamp, 1000 + static_cast<std::uint32_t>(n)), Fat(stamp + 10, 1, static_cast<float>(n), 0.f)};
}

std::string SurveyDocument(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<project id=\"7\" temporary=\"false\" version=\"1\">\r\n"
           "<fileprefix>FILE</fileprefix>\r\n<description>d</description>\r\n" +
           children + "</project>\r\n";
}

std::string Entry(const std::string& name, const std::string& status)
{
    return "<file>\r\n<filename>" + name + "</filename>\r\n<status>" + status + "</status>\r\n</file>\r\n";
}

// The trace, from whichever thread writes it, while a test points the sink here.
std::mutex g_traceLock;
std::string g_trace;
void CaptureTrace(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_trace += line;
}

void WriteNumberedFiles(const fs::path& dir, int count)
{
    for (int n = 1; n <= count; ++n)
        WriteStream(dir / platform::Format("FILE%04d.sds", n), FilePackets(n));
}

// Opens the survey for playback: the one message the open showed.
std::string OpenToRead(CDataManager& dm, const fs::path& document)
{
    testsupport::Dialogs().Clear();
    EXPECT_TRUE(dm.OpenSurvey(document.string(), SurveyUse::Playback));
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 1u);
    return testsupport::Dialogs().messages.empty() ? std::string() : testsupport::Dialogs().messages[0].text;
}

} // namespace

// A file without a status, with a word for it of another program's, or with the status ahead
// of its name is read like any other, and so is the session recorded on after them.
TEST(DataManagerReader, EveryListedFileIsReadWhateverItsStatusAndSoIsAContinuedSession)
{
    testsupport::TempDir dir;
    const std::string document = SurveyDocument(
        "<run>\r\n" + Entry("FILE0001.sds", "complete") + "<file>\r\n<filename>FILE0002.sds</filename>\r\n</file>\r\n" +
        Entry("FILE0003.sds", "Complete") +
        "<file>\r\n<status>complete</status>\r\n<filename>FILE0004.sds</filename>\r\n</file>\r\n" +
        Entry("FILE0005.sds", "none") + "</run>\r\n");
    testsupport::WriteFile(dir / "S.xvy", document);
    WriteNumberedFiles(dir.path(), 5);

    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    ASSERT_TRUE(WaitIndexed(dm, 10)) << dm.GetHeaderIndexCount() << " packets read";
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(dm.GetHeaderIndexEntry(2 * n)->fileIndex, n);
    dm.Close();
    EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);

    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
    ASSERT_EQ(dm.GetFileName(5), "FILE0006.sds");
    for (const Bytes& p : FilePackets(6))
        ASSERT_EQ(Add(dm, p), 1);
    ASSERT_TRUE(WaitIndexed(dm, 12)) << dm.GetHeaderIndexCount() << " packets read";
    EXPECT_EQ(dm.GetHeaderIndexEntry(10)->fileIndex, 5);
    dm.Close();

    // Every file before the new session complete but for another program's word, the new one
    // complete once closed.
    const std::string after = testsupport::ReadFile(dir / "S.xvy");
    for (const auto& [name, status] : std::vector<std::pair<const char*, const char*>>{
             {"FILE0002.sds", "complete"}, {"FILE0003.sds", "Complete"}, {"FILE0004.sds", "complete"},
             {"FILE0005.sds", "complete"}, {"FILE0006.sds", "complete"}})
        EXPECT_NE(after.find(Entry(name, status)), std::string::npos) << name << " in:\n" << after;
}

// Data files in a run inside another or outside any run: playback reads the others and names
// them; the document is never rewritten, and recording on into it is refused with the reason.
TEST(DataManagerReader, FilesTheListCannotPlaceAreNamedAndKeepTheDocumentAsItIs)
{
    testsupport::TempDir dir;
    const std::string document = SurveyDocument("<run>\r\n" + Entry("FILE0001.sds", "complete") + "<run>\r\n" +
                                                Entry("FILE0002.sds", "complete") + "</run>\r\n</run>\r\n" +
                                                Entry("FILE0003.sds", "complete") + "<run>\r\n" +
                                                Entry("FILE0004.sds", "current") + "</run>\r\n");
    testsupport::WriteFile(dir / "S.xvy", document);
    WriteNumberedFiles(dir.path(), 4);
    CDataManager dm;
    const std::string text = OpenToRead(dm, dir / "S.xvy");
    for (const char* name : {"FILE0002.sds", "FILE0003.sds"})
        EXPECT_NE(text.find(std::string(name) + ": listed where its place among the survey's files cannot be told"),
                  std::string::npos)
            << text;
    ASSERT_TRUE(WaitIndexed(dm, 4));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    EXPECT_EQ(dm.GetHeaderIndexCount(), 4);
    EXPECT_EQ(dm.GetHeaderIndexEntry(2)->fileIndex, 1);
    // Neither the frame's save request after opening, nor a change, nor the close writes it.
    EXPECT_TRUE(dm.SaveSurveyDocument());
    EXPECT_FALSE(dm.SetSurveyDescription("changed"));
    EXPECT_TRUE(dm.SaveSurveyDocument());
    dm.Close();
    EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);

    testsupport::Dialogs().Clear();
    EXPECT_FALSE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue));
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text,
              "The survey \"S\" cannot be continued: its document lists data files where their place among the "
              "others cannot be told (FILE0002.sds, FILE0003.sds), and adding a file would rewrite it without them."
              "\n\nIt can still be opened for playback (File > Open).");
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_FALSE(fs::exists(dir / "FILE0005.sds"));
    EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);
}

// A file listed twice plays once, where it is first listed; numbered files out of order play
// as listed. Both are told at open, naming the files.
TEST(DataManagerReader, FilesListedTwiceOrOutOfOrderAreTold)
{
    testsupport::TempDir dir;
    WriteSurveyDocument(dir.path(), "S", 1, {"FILE0001.sds", "FILE0003.sds", "FILE0002.sds", "FILE0003.sds"});
    WriteNumberedFiles(dir.path(), 3);
    CDataManager dm;
    EXPECT_EQ(OpenToRead(dm, dir / "S.xvy"),
              "The survey \"S\" lists some of its data files oddly:\n"
              "\nListed more than once, and played once where first listed:\n\nFILE0003.sds\n"
              "\nListed out of order, and played as listed:\n\nFILE0002.sds after FILE0003.sds\n");
    ASSERT_TRUE(WaitIndexed(dm, 6));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    EXPECT_EQ(dm.GetHeaderIndexCount(), 6);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dm.GetHeaderIndexEntry(2 * i)->fileIndex, i);
    EXPECT_EQ(ReadBack(dm)[3], FilePackets(3)[1]);
    EXPECT_EQ(ReadBack(dm)[5], FilePackets(2)[1]);
}

// Thousands of files that cannot be read: the message names the first few and counts the
// rest; the trace has them all.
TEST(DataManagerReader, ALongListOfUnreadableFilesIsCutInTheMessageAndWholeInTheTrace)
{
    testsupport::TempDir dir;
    std::vector<std::string> names;
    for (int n = 1; n <= 3001; ++n)
        names.push_back(platform::Format("FILE%04d.sds", n));
    WriteSurveyDocument(dir.path(), "S", 1, names);
    WriteNumberedFiles(dir.path(), 1);
    g_trace.clear();
    platform::SetTraceSink(&CaptureTrace);
    CDataManager dm;
    const std::string text = OpenToRead(dm, dir / "S.xvy");
    platform::SetTraceSink(nullptr);
    EXPECT_LT(text.size(), 1000u) << text;
    EXPECT_NE(text.find("FILE0002.sds: No such file or directory\n"), std::string::npos) << text;
    EXPECT_NE(text.find("... and 2990 more\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("FILE0012.sds"), std::string::npos) << text;
    EXPECT_TRUE(WaitIndexed(dm, 2));
    dm.Close();
    std::lock_guard<std::mutex> guard(g_traceLock);
    for (const char* name : {"FILE0012.sds", "FILE1500.sds", "FILE3001.sds"})
        EXPECT_NE(g_trace.find(std::string(name) + ": No such file or directory\n"), std::string::npos) << name;
}
