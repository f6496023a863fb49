// Survey to XTF: output names, splitting at gaps, files without pings and honest results.
#include "RecordingFixture.h"
#include "XtfReader.h"

#include "events/LaybackEvent.h"
#include "recording/DataFileName.h"
#include "recording/SurveyToXtf.h"
#include "support/SessionSurvey.h"

#include <algorithm>
#include <cmath>
#include <set>

using namespace rectest;
using namespace sdsbuild;
namespace fs = std::filesystem;

namespace {

// Builds one sonar packet with two channels, ids 1 and 2, of 32 equal samples each. The sample
// value carries the ping number, so ping 3 holds 103 and 203. The stamp is in milliseconds, on the
// same clock as the stamps given to Sync and Nav.
Bytes Ping(std::uint32_t n, std::uint32_t stamp)
{
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(32, 100 + n);
    ch[1].samples.assign(32, 200 + n);
    return Snr2(n, 1500.f, ch, stamp);
}

// A file that fails to parse is reported with its path and reason but does not stop the test. The
// count of the pings read so far is still returned, so the caller's own comparison runs as well.
std::size_t PingsIn(const fs::path& p)
{
    xtfread::File f = xtfread::Parse(testsupport::ReadFile(p));
    EXPECT_TRUE(f.ok) << p << ": " << f.error;
    return f.pings.size();
}

// Pairs each file index with the name the survey holds for it at this moment, in the order given.
// The indexes must lie below GetFileCount(), since a negative one would turn into a huge unsigned
// value.
std::vector<XTFConversionEntry> Entries(CDataManager& dm, std::initializer_list<int> files)
{
    std::vector<XTFConversionEntry> out;
    for (int i : files)
        out.push_back({i, dm.GetFileName(static_cast<unsigned>(i))});
    return out;
}

} // namespace

// Part 0 means an unsplit export and adds no number; other parts add an underscore and at least
// three digits. The whole name comes out in lower case.
TEST(XtfConversion, OutputNamesReplaceTheLastExtensionWhateverItIs)
{
    struct Case { const char* in; int part; const char* want; };
    // The edge cases are the odd dots. Of "survey.sds.bak" just ".bak" goes, the leading dot of
    // ".hidden" belongs to the stem rather than starting an extension, and part 1000 shows that
    // three digits is a minimum width, not a limit.
    const Case cases[] = {
        {"FILE0003.sds", 0, "file0003.xtf"},
        {"FILE0003.sds", 1, "file0003_001.xtf"},
        {"FILE0003.sds", 12, "file0003_012.xtf"},
        {"Line.7.SDS", 2, "line.7_002.xtf"},
        {"survey.sds.bak", 3, "survey.sds_003.xtf"},
        {"raw.dat", 1, "raw_001.xtf"},
        {"raw.dat", 2, "raw_002.xtf"},
        {"noextension", 4, "noextension_004.xtf"},
        {"noextension", 0, "noextension.xtf"},
        {".hidden", 1, ".hidden_001.xtf"},
        {"big.sds", 1000, "big_1000.xtf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSurveyToXTF::OutputName(c.in, c.part), c.want) << c.in << " part " << c.part;
}

// Drives a split conversion and then a whole one over the same ten pings, so the two results
// differ by the option alone.
TEST(XtfConversion, SplitFilesStartANewPartAfterEveryGapLongerThanTwoSeconds)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    // Runs of 3, 4 (a 1.5 s pause inside), 2 and 1 pings, separated by 3 s, 2.5 s and 5 s.
    const std::vector<std::uint32_t> stamps = {1000, 1500, 2000,  5000, 5500, 7000, 7500,
                                               10000, 10500,      15500};
    // This sync and the one at 16000 enclose the ten pings, and both clocks advance by the same 16
    // s between them, so stamp differences equal real time.
    ASSERT_EQ(Add(dm, Sync(0, 1700000000)), 1);
    for (std::size_t i = 0; i < stamps.size(); ++i)
        ASSERT_EQ(Add(dm, Ping(static_cast<std::uint32_t>(i), stamps[i])), 1);
    ASSERT_EQ(Add(dm, Sync(16000, 1700000016)), 1);
    // The element count is polled because the pings need not be counted yet when Add returns.
    // Converting earlier could miss the last ones and change the expected parts.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 10; }, 10000));

    CDataManagerXTFSource source(&dm);
    XTFConversionOptions options;
    options.splitFiles = true;
    CSurveyToXTF conversion(source, CImageAdjustmentSettings(), options);
    std::vector<int> progress;
    const fs::path out = dir / "XTF";
    fs::create_directory(out);
    // The callback gets the current position and the total, here 10 pings, and returning true lets
    // the conversion run to its end.
    XTFConversionResult r = conversion.Convert(out.string(), Entries(dm, {0}),
                                               [&](int pos, int count) {
                                                   progress.push_back(pos);
                                                   EXPECT_EQ(count, 10);
                                                   return true;
                                               });
    EXPECT_TRUE(r.AllWritten());
    EXPECT_EQ(r.Count(), 4);
    // The name without a part number: it must be absent after the split run and is the one output
    // of the whole run further down.
    const std::string base = CSurveyToXTF::OutputName(dm.GetFileName(0), 0);
    ASSERT_EQ(r.outputs.size(), 4u);
    const std::size_t want[] = {3, 4, 2, 1};
    // Parts count from 1 while outputs and want count from 0, hence the part - 1. Part 2 holds the
    // pings at 5000, 5500, 7000 and 7500: the 1500 ms pause stays inside, and the 2500 ms up to
    // 10000 starts part 3.
    for (int part = 1; part <= 4; ++part) {
        const std::string name = CSurveyToXTF::OutputName(dm.GetFileName(0), part);
        EXPECT_EQ(r.outputs[static_cast<std::size_t>(part - 1)], name);
        EXPECT_EQ(PingsIn(out / name), want[part - 1]) << name;
    }
    // Even the first part carries a number, so a split leaves no file under the plain name.
    EXPECT_FALSE(fs::exists(out / base));
    // Asked at every element read; the position moves on through every ping written.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The sorted check allows a position to be reported more than once. The set drops such repeats
    // and shows that none of the ten was skipped.
    EXPECT_EQ(std::set<int>(progress.begin(), progress.end()), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // Without splitting: one file with every ping.
    CSurveyToXTF whole(source, CImageAdjustmentSettings(), XTFConversionOptions());
    // The same folder can be used again, because the plain name differs from the four numbered
    // ones left by the split.
    r = whole.Convert(out.string(), Entries(dm, {0}));
    EXPECT_EQ(r.Count(), 1);
    EXPECT_EQ(PingsIn(out / base), 10u);
}

TEST(XtfConversion, FilesWithoutPingsAreSkippedAndFailuresAreCountedAndNamed)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    // File 0 with pings, file 1 with navigation only, file 2 with pings again.
    ASSERT_EQ(Add(dm, Sync(0, 1700000000)), 1);
    ASSERT_EQ(Add(dm, Ping(0, 100)), 1);
    ASSERT_EQ(Add(dm, Ping(1, 200)), 1);
    // Later packets go to the next data file, and each file gets a sync of its own before its
    // other packets.
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_EQ(Add(dm, Sync(1000, 1700000001)), 1);
    ASSERT_EQ(Add(dm, Nav(1100, 1, 2, 3, 4, 5)), 1);
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_EQ(Add(dm, Sync(2000, 1700000002)), 1);
    ASSERT_EQ(Add(dm, Ping(2, 2100)), 1);
    ASSERT_EQ(Add(dm, Ping(3, 2200)), 1);
    ASSERT_EQ(Add(dm, Ping(4, 2300)), 1);
    ASSERT_EQ(Add(dm, Sync(3000, 1700000003)), 1);
    // Two pings from file 0, none from file 1 and three from file 2.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 5; }, 10000));
    ASSERT_EQ(dm.GetFileCount(), 3);

    CDataManagerXTFSource source(&dm);
    const fs::path out = dir / "XTF";
    fs::create_directory(out);
    CSurveyToXTF conversion(source, CImageAdjustmentSettings(), XTFConversionOptions());
    XTFConversionResult r = conversion.Convert(out.string(), Entries(dm, {0, 1, 2}));
    EXPECT_TRUE(r.AllWritten());
    // The file with navigation only does not count as an attempt, so leaving it out is no failure
    // and AllWritten() still holds.
    EXPECT_EQ(r.attempted, 2);
    EXPECT_EQ(PingsIn(out / CSurveyToXTF::OutputName(dm.GetFileName(0), 0)), 2u);
    EXPECT_EQ(PingsIn(out / CSurveyToXTF::OutputName(dm.GetFileName(2), 0)), 3u);
    EXPECT_FALSE(fs::exists(out / CSurveyToXTF::OutputName(dm.GetFileName(1), 0)));
    unsigned type = 0;
    EXPECT_EQ(CSurveyToXTF::ResultMessage(r, &type),
              "Successfully generated the XTF files.  Do you want to open the XTF folder?");
    EXPECT_EQ(type, platform::MB_YESNO | platform::MB_ICONEXCLAMATION);

    // The output of file 2 cannot be created: none lands, the earlier file of file 0's name
    // stays as it was, and the box names the file and the system's reason.
    const std::string kept = CSurveyToXTF::OutputName(dm.GetFileName(0), 0);
    const std::string blocked = CSurveyToXTF::OutputName(dm.GetFileName(2), 0);
    // The marker text replaces the good export of the first run, so any write to this file in the
    // second run would show.
    testsupport::WriteFile(out / kept, "an earlier export");
    // The regular file has to go first, as create_directory makes nothing where one stands. A
    // directory under the output's name then keeps a file from being put there.
    fs::remove(out / blocked);
    fs::create_directory(out / blocked);
    r = conversion.Convert(out.string(), Entries(dm, {0, 1, 2}));
    EXPECT_FALSE(r.AllWritten());
    // File 0 could have been written by itself, but the outputs of one conversion land together or
    // not at all. That is why the count is 0 rather than 1.
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.attempted, 2);
    // The result holds the bare file name, while the message below shows the full path.
    EXPECT_EQ(r.failed, std::vector<std::string>{blocked});
    EXPECT_EQ(testsupport::ReadFile(out / kept), "an earlier export");
    // The listing also proves that the failed run left no temporary or half-written file behind.
    EXPECT_EQ(testsupport::FileNames(out), (std::vector<std::string>{kept, blocked}));
    EXPECT_EQ(CSurveyToXTF::ResultMessage(r, &type),
              "Failed to generate the XTF files.  Please check the survey files and try again.\n\n\"" +
                  (out / blocked).string() +
                  "\" could not be written: Is a directory.  No XTF file was written; files of the same names are as "
                  "they were.");
    EXPECT_EQ(type, platform::MB_OK | platform::MB_ICONERROR);
}

// Records three data files of 1, 2 and 3 pings, renames them to names, and opens the survey
// for playback in dm.
static void RecordThreeFilesNamed(const fs::path& dir, const std::vector<std::string>& names, CDataManager& dm)
{
    {
        // The recorder lives in a block of its own, so it is closed and destroyed before its files
        // are renamed and the survey is opened again.
        CDataManager recorder;
        ASSERT_TRUE(recorder.NewSurvey(SurveyRecord(dir)));
        // Ping numbers run on across the files: file 0 gets ping 0, file 1 gets pings 1 and 2,
        // file 2 gets pings 3 to 5.
        std::uint32_t n = 0;
        // Each file's export is told by its count.
        for (int file = 0; file < 3; ++file) {
            // The survey already records into its first file, so three files take two switches.
            if (file > 0) {
                ASSERT_TRUE(testsupport::StartNewFileNow(recorder));
            }
            ASSERT_EQ(Add(recorder, Sync(1000 * file, 1700000000 + file)), 1);
            for (int k = 0; k <= file; ++k, ++n)
                ASSERT_EQ(Add(recorder, Ping(n, 1000 * file + 100 * (k + 1))), 1);
        }
        recorder.Close();
    }
    // The document as this program writes one that lists them (a name beyond A to Z is encoded).
    CSurvey renamed;
    renamed.SetFolder(dir.string());
    renamed.SetName("S1");
    for (int file = 0; file < 3; ++file) {
        // The automatic names count from 1 and the list from 0, so names[0] replaces the name
        // numbered 1.
        fs::rename(dir / datafilename::Automatic("FILE", file + 1), dir / names[file]);
        renamed.AddFile(names[file]);
    }
    ASSERT_TRUE(renamed.Save());

    ASSERT_TRUE(dm.OpenSurvey((dir / "S1.xvy").string(), SurveyUse::Playback));
    dm.StartReaderThread();
    // 1 + 2 + 3 pings make 6. The reader thread must have caught up as well, so that the callers
    // convert a survey that no longer grows.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 6 && dm.IsReaderCaughtUp(); }, 10000));
    ASSERT_EQ(dm.GetFileCount(), 3);
    // The callers match outputs to data files by index, so the survey must keep the files in the
    // order they were listed.
    for (int file = 0; file < 3; ++file)
        ASSERT_EQ(dm.GetFileName(static_cast<unsigned>(file)), names[file]);
}

// Data files whose names differ only in case or extension would share one export name: each
// comes out whole under a name of its own, in both ways of writing. A file an earlier run left
// is replaced by its namesake.
TEST(XtfConversion, DataFilesNamedAlikeButForCaseOrExtensionEachComeOutWhole)
{
    testsupport::TempDir dir;
    CDataManager dm;
    // The first two names differ in case alone, so the test needs a file system that tells upper
    // from lower case; elsewhere the second rename would hit the first file.
    RecordThreeFilesNamed(dir.path(), {"Line.sds", "LINE.SDS", "line.dat"}, dm);
    // A failed ASSERT inside the helper returns from the helper only, so the test has to ask for
    // itself whether to go on.
    if (HasFatalFailure())
        return;

    CDataManagerXTFSource source(&dm);
    // The first file keeps the plain stem and the later ones get -2 and -3. The counter belongs to
    // the stem, so in a split it comes before the part number.
    const struct {
        bool split;
        std::vector<std::string> outputs;
    } ways[] = {
        {false, {"line.xtf", "line-2.xtf", "line-3.xtf"}},
        {true, {"line_001.xtf", "line-2_001.xtf", "line-3_001.xtf"}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.split ? "split" : "whole");
        const fs::path out = dir / (way.split ? "XTF2" : "XTF1");
        fs::create_directory(out);
        // The clash is judged among the files being converted, not against the folder: this
        // leftover is overwritten and does not push the first export on to another name.
        testsupport::WriteFile(out / way.outputs[0], "left by an earlier run");
        XTFConversionOptions options;
        options.splitFiles = way.split;
        CSurveyToXTF conversion(source, CImageAdjustmentSettings(), options);
        const XTFConversionResult r = conversion.Convert(out.string(), Entries(dm, {0, 1, 2}));
        EXPECT_TRUE(r.AllWritten());
        EXPECT_EQ(r.outputs, way.outputs);
        std::vector<std::string> sorted = way.outputs;
        // The outputs come in data file order but the folder listing is compared in byte order,
        // where '-' sorts before '.' and '_', so "line-2.xtf" precedes "line.xtf".
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(testsupport::FileNames(out), sorted);
        // File 0 holds one ping, file 1 two and file 2 three, so the count shows which data file
        // ended up under which name.
        for (std::size_t file = 0; file < way.outputs.size(); ++file)
            EXPECT_EQ(PingsIn(out / way.outputs[file]), file + 1) << way.outputs[file];
    }
}

// Data files named as long as a name may be: "_001" of a split would make their exports'
// names too long, so the stems are cut short, each still its own, in both ways of writing.
TEST(XtfConversion, DataFilesWithTheLongestNamesComeOutUnderNamesThatFit)
{
    testsupport::TempDir dir;
    std::string smallA;   // ä, two bytes
    for (int i = 0; i < 124; ++i)
        smallA += "\xC3\xA4";
    CDataManager dm;
    // With the extension these names take 255, 252 and 252 bytes, against the usual limit of 255
    // bytes for a file name.
    RecordThreeFilesNamed(dir.path(), {std::string(251, 'a') + ".sds", std::string(248, 'a') + ".SDS", smallA + ".sds"},
                          dm);
    if (HasFatalFailure())
        return;

    CDataManagerXTFSource source(&dm);
    const std::string cutA = smallA.substr(0, 246);   // 247 bytes would cut an ä in two
    // "_001.xtf" takes 8 bytes and leaves 247 for the stem. The first is cut from 251 to 247. The
    // second, cut alike, would equal it, so it keeps 245 bytes and adds "-2". The third stops at
    // 246, the last whole character. Unsplit, ".xtf" is as long as the old extension, so no stem
    // is cut.
    const struct {
        bool split;
        std::vector<std::string> outputs;
    } ways[] = {
        {false, {std::string(251, 'a') + ".xtf", std::string(248, 'a') + ".xtf", smallA + ".xtf"}},
        {true,
         {std::string(247, 'a') + "_001.xtf", std::string(245, 'a') + "-2_001.xtf", cutA + "_001.xtf"}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.split ? "split" : "whole");
        const fs::path out = dir / (way.split ? "XTF2" : "XTF1");
        fs::create_directory(out);
        XTFConversionOptions options;
        options.splitFiles = way.split;
        CSurveyToXTF conversion(source, CImageAdjustmentSettings(), options);
        const XTFConversionResult r = conversion.Convert(out.string(), Entries(dm, {0, 1, 2}));
        EXPECT_TRUE(r.AllWritten()) << (r.failed.empty() ? std::string() : r.failed[0]);
        EXPECT_EQ(r.outputs, way.outputs);
        for (std::size_t file = 0; file < way.outputs.size(); ++file)
            EXPECT_EQ(PingsIn(out / way.outputs[file]), file + 1) << way.outputs[file];
    }
}

TEST(XtfConversion, AnUnreadableIndexEntryStopsTheConversionAndWritesNothing)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    ASSERT_EQ(Add(dm, Sync(0, 1700000000)), 1);
    // The stamps are 100, 4100, 8100 and 12100. Each 4 s gap exceeds the split limit, so every
    // ping would become a part of its own if the index could be read.
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(Add(dm, Ping(i, 100 + 4000 * i)), 1);
    ASSERT_EQ(Add(dm, Sync(16000, 1700000016)), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 4; }, 10000));

    // The index entries of the last two pings cannot be read.
    class Truncated : public CDataManagerXTFSource {
    public:
        using CDataManagerXTFSource::CDataManagerXTFSource;
        // The first header index that fails. It starts at 0, which refuses every entry until the
        // test sets it below.
        int readable = 0;
        // Beyond the limit the base class is not called and fileIndex stays unwritten, so the
        // caller has just the false result to go by.
        bool GetPacketFileIndex(int headerIndex, int* fileIndex) override
        {
            return headerIndex < readable && CDataManagerXTFSource::GetPacketFileIndex(headerIndex, fileIndex);
        }
    } source(&dm);
    // The third ping's first channel header marks the limit: the headers before it, those of the
    // first two pings, stay readable. The check for more than 0 makes sure the failure comes
    // partway and not at the very first entry.
    source.readable = dm.GetSonarElement(2)->GetChannelHeaderIndex(0);
    ASSERT_GT(source.readable, 0);

    XTFConversionOptions split;
    split.splitFiles = true;
    CSurveyToXTF conversion(source, CImageAdjustmentSettings(), split);
    const fs::path out = dir / "XTF";
    fs::create_directory(out);
    const XTFConversionResult r = conversion.Convert(out.string(), Entries(dm, {0}));
    EXPECT_TRUE(r.aborted);
    // An aborted conversion counts as -1, which sets it apart from a finished one that had nothing
    // to write.
    EXPECT_EQ(r.Count(), -1);
    // Looking past the second ping for the end of its part fails: not even the first lands.
    EXPECT_EQ(r.written, 0);
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_TRUE(testsupport::FileNames(out).empty());
    unsigned type = 0;
    EXPECT_EQ(CSurveyToXTF::ResultMessage(r, &type),
              "Failed to generate the XTF files.  Please check the survey files and try again.\n\nThe survey could not "
              "be read to its end.  No XTF file was written.");
}

TEST(XtfConversion, PingsCarryTheTowfishPositionBehindTheLaybackInForce)
{
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    // Due north at 2 m/s from 52 N 4 E: a fix and a ping every 100 ms.
    constexpr double kMetresPerDegree = 111240.0;
    // Each step is 0.2 m, the way covered at 2 m/s in 100 ms.
    auto lat = [&](int i) { return 52.0 + i * 0.2 / kMetresPerDegree; };
    constexpr int kPings = 12;
    ASSERT_EQ(Add(dm, Sync(0, 1700000000)), 1);
    for (int i = 0; i < kPings; ++i) {
        const auto stamp = static_cast<std::uint32_t>(100 + 100 * i);
        // The fix goes in before the ping of the same stamp, so each ping has a fix at exactly its
        // own time and the ship position can be compared without interpolation error.
        ASSERT_EQ(Add(dm, Nav(stamp, lat(i), 4.0, 0.f, 0.f, 2.f)), 1);
        ASSERT_EQ(Add(dm, Ping(static_cast<std::uint32_t>(i), stamp)), 1);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == kPings; }, 10000));

    // 1 m astern and 5 m to starboard from the first ping on.
    CLaybackEvent event;
    // Time and element index must name the same ping, and the wait above guarantees that element 0
    // exists by now.
    event.Time = dm.GetSonarElement(0)->pingTime;
    event.SonarElementIndex = 0;
    event.XOffset = 5.0;
    event.YOffset = 1.0;
    ASSERT_GE(dm.AddLaybackEvent(&event), 0);

    CDataManagerXTFSource source(&dm);
    const fs::path out = dir / "XTF";
    fs::create_directory(out);
    // Both runs write the same output name, so each file is parsed before the next run replaces
    // it.
    for (bool process : {true, false}) {
        XTFConversionOptions options;
        options.processLayback = process;
        CSurveyToXTF conversion(source, CImageAdjustmentSettings(), options);
        ASSERT_TRUE(conversion.Convert(out.string(), Entries(dm, {0})).AllWritten());
        xtfread::File f = xtfread::Parse(testsupport::ReadFile(out / CSurveyToXTF::OutputName(dm.GetFileName(0), 0)));
        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_EQ(f.pings.size(), static_cast<std::size_t>(kPings));
        // From ping 5 on, 1 m at 2 m/s puts the towfish where the boat was 5 pings earlier.
        for (int i = 5; i < kPings; ++i) {
            const xtfread::Ping& p = f.pings[static_cast<std::size_t>(i)];
            EXPECT_DOUBLE_EQ(p.shipY, lat(i)) << i;
            EXPECT_DOUBLE_EQ(p.shipX, 4.0) << i;
            if (process) {
                const double fishLat = lat(i - 5);
                EXPECT_NEAR(p.sensorY, fishLat, 1e-9) << i;
                // On a northerly course starboard is east, so the 5 m add to the longitude. A
                // degree of longitude shrinks with the cosine of the latitude: at 52 N, 5 / 111240
                // / 0.6157 gives about 0.000073 degrees.
                EXPECT_NEAR(p.sensorX, 4.0 + 5.0 / kMetresPerDegree / std::cos(fishLat * M_PI / 180.0), 1e-9) << i;
                // The sensor position already includes the offset, so a layback other than 0 would
                // state it twice.
                EXPECT_EQ(p.layback, 0.f) << i;
            } else {
                EXPECT_DOUBLE_EQ(p.sensorY, lat(i)) << i;
                EXPECT_DOUBLE_EQ(p.sensorX, 4.0) << i;
                // Without processing the towfish stays at the ship's position and the offset goes
                // out as one straight distance: the root of 5² + 1², about 5.1 m.
                EXPECT_FLOAT_EQ(p.layback, static_cast<float>(std::sqrt(26.0))) << i;
            }
        }
    }
}

// A continued session's pings before its own first fix say their position is unknown, rather
// than carrying the last fix of the session before; the towfish's too.
TEST(XtfConversion, PingsBeforeTheirSessionsFirstFixHaveNoPosition)
{
    using namespace sessionsurvey;
    // The body runs once for each clock variant the helper supplies. A failed ASSERT leaves the
    // lambda alone, so the remaining variants still run.
    ForEachDayTwoClock([&](CDataManager& dm, const std::filesystem::path& folder) {
        CDataManagerXTFSource source(&dm);
        for (const bool layback : {false, true}) {
            XTFConversionOptions options;
            options.processLayback = layback;
            CSurveyToXTF conversion(source, CImageAdjustmentSettings(), options);
            const fs::path out = folder / (layback ? "XTF2" : "XTF1");
            fs::create_directory(out);
            // Both sessions are converted in one go, so the first session's last fix has been
            // passed by the time the second file's pings are written.
            ASSERT_TRUE(conversion.Convert(out.string(), Entries(dm, {0, 1})).AllWritten());
            const xtfread::File day2 = xtfread::Parse(testsupport::ReadFile(out / CSurveyToXTF::OutputName(dm.GetFileName(1), 0)));
            ASSERT_TRUE(day2.ok) << day2.error;
            ASSERT_EQ(day2.pings.size(), static_cast<std::size_t>(kPingsPerDay));
            for (int i = 0; i < kDayTwoPingsBeforeFix; ++i) {
                const xtfread::Ping& p = day2.pings[static_cast<std::size_t>(i)];
                EXPECT_EQ(p.shipY, 0.0) << "ping " << i << (layback ? " (layback)" : "");
                EXPECT_EQ(p.shipX, 0.0) << i;
                EXPECT_EQ(p.shipSpeed, 0.f) << i;
                EXPECT_EQ(p.sensorY, 0.0) << i;
                // The sum covers the four fix time fields at once: a time carried over from the
                // first session would make it differ from 0.
                EXPECT_EQ(p.fixHour + p.fixMinute + p.fixSecond + p.fixHsecond, 0) << i;
            }
            // This is the first ping with a fix of its own session, so the unknown stretch must
            // end exactly here, with and without layback processing.
            EXPECT_DOUBLE_EQ(day2.pings[kDayTwoPingsBeforeFix].shipY, kDayTwoLatitude);
            EXPECT_DOUBLE_EQ(day2.pings[kDayTwoPingsBeforeFix].sensorY, kDayTwoLatitude);
        }
    });
}
