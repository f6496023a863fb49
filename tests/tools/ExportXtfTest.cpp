// ondrell-export xtf, run as the built program on recorded surveys: it writes what Survey to
// XTF writes, leaves the survey's folder as it found it, replaces nothing without --force,
// leaves nothing under PATH when it fails, and answers bad input with one line and its status.
#include "ExportProgram.h"
#include "platform/Registry.h"
#include "recording/DataFileName.h"
#include "recording/SurveyToXtf.h"
#include "settings/SettingsReg.h"
#include "support/SessionSurvey.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using exporttest::ChildRun;
using exporttest::Export;

// Text after the last newline counts as a line of its own, and empty text has none: "a\n" gives
// one line and "a\nb" two. Blank lines are kept, so a message that should be one line cannot hide
// an extra one.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Every file under a folder with its bytes and time of change: what "left as found" compares.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const fs::path& folder)
{
    // The time of change catches a file rewritten with the same bytes, and a subfolder in which
    // something was made and removed again. The top folder itself is not an entry.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        files[fs::relative(e.path(), folder).string()] = {
            e.is_regular_file() ? testsupport::ReadFile(e.path()) : std::string("<folder>"), e.last_write_time()};
    return files;
}

// Keyed by name alone, so exports in two different folders can be compared directly. It looks at
// the top level only and reads each entry as a file.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = testsupport::ReadFile(e.path());
    return files;
}

// The image adjustment as the program keeps it for the main view.
CImageAdjustmentSettingsReg StoredAdjustment()
{
    // The path selects whose settings are meant, here view 0, and has to be set before Load.
    CImageAdjustmentSettingsReg adjustment;
    adjustment.SetRegistryPath(ImageAdjustmentRegistryPath(0));
    adjustment.Load();
    return adjustment;
}

// The options Survey to XTF starts with: the stored ones, Process TVG from the stored view.
XTFConversionOptions Stored()
{
    const CImageAdjustmentSettingsReg adjustment = StoredAdjustment();
    return CSurveyToXTF::StoredOptions(&adjustment);
}

// What Survey to XTF writes (the core code its dialog runs) for the files of the survey or
// loose data file at path, into folder.
std::map<std::string, std::string> CoreExport(const fs::path& path, const XTFConversionOptions& options,
                                              const std::vector<int>& files, const fs::path& folder)
{
    CDataManager dm;
    // An .xvy document is opened as a survey, anything else as a single data file, as the command
    // itself must do with its SURVEY.
    const bool survey = path.extension() == ".xvy";
    EXPECT_TRUE(survey ? dm.OpenSurvey(path.string(), SurveyUse::Playback) : dm.OpenStreamFile(path.string()));
    // Reading goes on in the background, and an export begun too early would miss pings and make a
    // wrong yardstick.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() > 0 && dm.IsReaderCaughtUp(); }, 20000));
    const std::vector<XTFConversionEntry> all = CSurveyToXTF::FilesOf(dm);
    std::vector<XTFConversionEntry> entries;
    // The files are given by their position in the survey, from 0. A wrong one throws in at()
    // instead of picking something outside the list.
    for (int f : files)
        entries.push_back(all.at(static_cast<std::size_t>(f)));
    // Source and conversion work on the manager above, which therefore stays open until Convert
    // has returned.
    CDataManagerXTFSource source(&dm);
    CSurveyToXTF conversion(source, StoredAdjustment(), options);
    fs::create_directories(folder);
    EXPECT_TRUE(conversion.Convert(folder.string(), entries).AllWritten());
    return Contents(folder);
}

// A survey of two data files (S1.xvy; a day each, with navigation) and a layback event on day
// 2, recorded through a real data manager.
struct RecordedSurvey {
    // Members are made in the order they are declared, and folder and document are each built from
    // the one before, so this order has to stay.
    testsupport::TempDir dir;
    fs::path folder = dir / "survey";
    fs::path document = sessionsurvey::DocumentPath(folder);
    std::vector<std::string> names;

    RecordedSurvey()
    {
        fs::create_directory(folder);
        CDataManager dm;
        // A constructor cannot use ASSERT, which returns from the function. Failures are noted
        // with EXPECT, and the ping is tested for null before it is used.
        EXPECT_TRUE(sessionsurvey::Record(dm, folder, sessionsurvey::DayTwo::ClockRanOn));
        CLaybackEvent event;
        // Elements are counted from 0 through both days, so this is the 41st ping of the second
        // day.
        const CSonarElement* ping = dm.GetSonarElement(sessionsurvey::kPingsPerDay + 40);
        EXPECT_NE(ping, nullptr);
        if (ping) {
            event.Time = ping->pingTime;
            event.SonarElementIndex = sessionsurvey::kPingsPerDay + 40;
        }
        event.XOffset = 5.0;
        event.YOffset = 20.0;
        EXPECT_GE(dm.AddLaybackEvent(&event), 0);
        // The names are collected while the survey is still open.
        for (int i = 0; i < dm.GetFileCount(); ++i)
            names.push_back(dm.GetFileName(static_cast<unsigned>(i)));
        dm.Close();
        EXPECT_EQ(names.size(), 2u);
    }
};

// The child process reads the same stored settings as this one. They are deleted before each test
// so that nothing left from elsewhere steers an export, and afterwards so that nothing stays
// behind.
class ExportXtf : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
    static void ClearSettings()
    {
        platform::Registry::DeleteKey("SurveyToXTF");
        platform::Registry::DeleteKey("Image Adjustment Settings");
    }
};

} // namespace

// Each case runs the command, then does the same export in this process with the options the case
// should lead to, and compares the two byte for byte.
TEST_F(ExportXtf, WritesWhatSurveyToXtfWritesWithTheStoredOrGivenOptions)
{
    RecordedSurvey rec;
    // An empty data file a kill left: opening the survey in the program would clear it away and
    // rewrite the document; an export leaves the folder as it is.
    const fs::path left = rec.folder / datafilename::Next(rec.names.back());
    testsupport::WriteFile(left, "");

    // The operator's settings: the view shows processed data with a narrowed colour scale (a
    // number the program keeps as text, read back whatever the locale), layback processed.
    {
        CImageAdjustmentSettingsReg adjustment;
        adjustment.SetRegistryPath(ImageAdjustmentRegistryPath(0));
        adjustment.ViewRawData = false;
        adjustment.LeftColorScaleMax = 0.5;
        adjustment.RightColorScaleMin = 0.25;
        adjustment.Save();
    }
    // Stored apart from the image adjustment, so both have to reach the command for the first case
    // to match.
    CSurveyToXTF::StoreProcessLayback(true);
    const XTFConversionOptions stored = Stored();
    // Makes sure that the settings took hold. Were they still at their defaults, the case with
    // stored settings could not be told from the one that switches them off.
    ASSERT_TRUE(stored.processTvg && stored.processLayback && !stored.includeCableOut && !stored.splitFiles);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        XTFConversionOptions options;
        std::map<std::string, std::string> env;
    };
    // Left at its defaults, which is what --no-tvg and --no-layback together should come to.
    XTFConversionOptions raw;
    // Starts from the stored options, because switches on the command line add to the settings and
    // do not replace them.
    XTFConversionOptions splitCable = stored;
    splitCable.splitFiles = true;
    splitCable.includeCableOut = true;
    const Case cases[] = {
        {"stored settings", {}, stored, {}},
        {"stored settings in a locale with a decimal comma", {}, stored, {{"LC_ALL", "de_DE.UTF-8"}}},
        {"options given", {"--no-tvg", "--no-layback"}, raw, {}},
        {"split and cable out", {"--split", "--cable-out"}, splitCable, {}},
    };
    std::map<std::string, std::string> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir out;
        std::vector<std::string> args = {"xtf", rec.document.string(), "--out", (out / "XTF").string(), "--verbose"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Taken anew for each case and just before the run, because the comparison export further
        // down opens the survey in the program and changes the folder. The empty data file is thus
        // still there only for the first run.
        const auto asFound = Snapshot(rec.folder);
        const ChildRun run = Export(args, c.env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Snapshot(rec.folder) == asFound) << "the export wrote into the survey's folder";

        const auto written = Contents(out / "XTF");
        // Must come after the folder has been compared, as this opening may itself write into it.
        const auto core = CoreExport(rec.document, c.options, {0, 1}, out / "core");
        // With equal counts, and each name of the one found in the other, the two exports have the
        // same set of files.
        ASSERT_EQ(written.size(), core.size());
        EXPECT_GE(written.size(), 2u);
        for (const auto& [name, bytes] : core) {
            ASSERT_TRUE(written.count(name)) << name;
            EXPECT_TRUE(written.at(name) == bytes) << name << " differs from what Survey to XTF writes";
        }
        // One line per file written, its path.
        std::vector<std::string> said = Lines(run.out);
        std::vector<std::string> expected;
        for (const auto& [name, bytes] : written)
            expected.push_back((out / "XTF" / name).string());
        // The order in which the paths were printed is left open. The expected list is already
        // sorted, since it comes from a map and all its paths share one folder.
        std::sort(said.begin(), said.end());
        EXPECT_EQ(said, expected);
        // The first case's files are kept as a reference. The case that switches processing off
        // must differ from them, or both comparisons could pass with the switches ignored.
        if (first.empty()) {
            first = written;
        } else if (c.args.size() == 2 && c.args[0] == "--no-tvg") {
            EXPECT_TRUE(written != first) << "the options given change nothing";
        }
    }
    // The program's own opening (for the comparison) did clear it away.
    EXPECT_FALSE(fs::exists(left));
}

// Asks first for one of the two files, then for a list in which one name is good and the other
// unknown.
TEST_F(ExportXtf, FilesLimitTheExportToTheNamedDataFiles)
{
    RecordedSurvey rec;
    testsupport::TempDir out;
    const fs::path folder = out / "XTF";

    ChildRun run = Export({"xtf", rec.document.string(), "--files", rec.names[1], "--out", folder.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Without --verbose a successful run prints no paths.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testsupport::FileNames(folder), std::vector<std::string>{CSurveyToXTF::OutputName(rec.names[1], 0)});
    EXPECT_TRUE(Contents(folder) == CoreExport(rec.document, Stored(), {1}, out / "core"));

    // A name the survey does not list: refused before anything is made.
    const fs::path other = out / "other";
    // The good name stands first, so an export that looked names up one at a time would already
    // have made the folder and a file.
    run = Export({"xtf", rec.document.string(), "--files", rec.names[0] + ",NOSUCH.sds", "--out", other.string()});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("\"NOSUCH.sds\""), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(other));
}

// Runs the same export twice over an existing file, without and with --force.
TEST_F(ExportXtf, AFileOfTheSameNameIsReplacedOnlyWithForce)
{
    RecordedSurvey rec;
    testsupport::TempDir out;
    const fs::path folder = out / "XTF";
    fs::create_directory(folder);
    // The file in the way has the name of the second output. A check made only on reaching it
    // would come after the first file had been written, and the listing below would show that.
    const std::string second = CSurveyToXTF::OutputName(rec.names[1], 0);
    testsupport::WriteFile(folder / second, "an earlier export");

    // Refused before the first file is written: the folder holds what it held.
    ChildRun run = Export({"xtf", rec.document.string(), "--out", folder.string()});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(second), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
    EXPECT_EQ(testsupport::FileNames(folder), std::vector<std::string>{second});
    EXPECT_EQ(testsupport::ReadFile(folder / second), "an earlier export");

    run = Export({"xtf", rec.document.string(), "--out", folder.string(), "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The replaced file must hold the whole new export, with nothing of the earlier text left in
    // it.
    EXPECT_TRUE(Contents(folder) == CoreExport(rec.document, Stored(), {0, 1}, out / "core"));
}

// Covers a PATH that cannot be made at all and a write that fails halfway. In both, the listing of
// the parent folder must end as it began.
TEST_F(ExportXtf, AnOutputThatCannotBeWrittenGivesTheSystemsReasonAndLeavesNothing)
{
    RecordedSurvey rec;
    testsupport::TempDir out;
    testsupport::WriteFile(out / "a file", "not a folder");
    struct Case {
        const char* name;
        fs::path path;
        const char* reason;
    };
    // The reasons are the system's own error texts. The last case also shows that only the final
    // folder of PATH is made, not the parents above it.
    const Case cases[] = {
        {"below a file", out / "a file" / "XTF", "Not a directory"},
        {"a file in its place", out / "a file", "File exists"},
        {"its parent missing", out / "missing" / "XTF", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = Export({"xtf", rec.document.string(), "--out", c.path.string()});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(testsupport::FileNames(out.path()), std::vector<std::string>{"a file"});
        EXPECT_EQ(testsupport::ReadFile(out / "a file"), "not a folder");
    }

    // A disk that fills during the second file: the first, whole, goes too, and so does the
    // folder made for them. The parts of a data file split at a gap: 5 pings, then 25.
    const fs::path file = out / "Line7.sds";
    surveybuild::CSyntheticSurvey().Pings(30).Samples(64).GapBefore(5, 5.0).Write(file);
    XTFConversionOptions split;
    split.splitFiles = true;
    // Done first without any limit, to learn how large the two parts become.
    const auto core = CoreExport(file, split, {0}, out / "core");
    // Removed again, so that the listing at the end shows only what the command left.
    fs::remove_all(out / "core");
    ASSERT_EQ(core.size(), 2u);
    // The limit below lies 512 bytes above the first part, so the second must be clearly larger.
    // With parts of 10000 and 40000 bytes it would be 10512: the first fits and the second does
    // not.
    ASSERT_LT(core.at("line7_001.xtf").size() + 1024, core.at("line7_002.xtf").size());
    {
        // The limit has to be in force when the child starts and lasts until the end of the block.
        testsupport::FileSizeLimit full(core.at("line7_001.xtf").size() + 512);
        const ChildRun run = Export({"xtf", file.string(), "--split", "--no-tvg", "--out", (out / "XTF").string()});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("line7_002.xtf\" could not be written: File too large"), std::string::npos) << run.err;
    }
    EXPECT_EQ(testsupport::FileNames(out.path()), (std::vector<std::string>{"Line7.sds", "a file"}));
}

// For each kind of unusable survey the message must be a single line that gives the reason and
// names the file, and the output folder must not have been made.
TEST_F(ExportXtf, ASurveyThatCannotBeOpenedIsRefusedWithItsReason)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "broken.xvy", "<project><files>");
    // Large enough not to count as empty, but without a single packet in it, so the refusal has to
    // come from reading it.
    testsupport::WriteFile(dir / "noise.sds", std::string(4096, 'x'));
    struct Case {
        const char* name;
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        {"no such survey", dir / "missing.xvy", "No such file or directory"},
        {"no such data file", dir / "missing.sds", "No such file or directory"},
        {"a corrupt document", dir / "broken.xvy", "cannot be opened"},
        {"a data file without packets", dir / "noise.sds", "holds no sonar data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = Export({"xtf", c.path.string(), "--out", (dir / "XTF").string()});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.path.filename().string()), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "XTF"));
    }
}

TEST_F(ExportXtf, ALooseDataFileIsSplitAtItsGapsAsSurveyToXtfSplitsIt)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "Line7.sds";
    // Thirty pings with gaps before the 10th and the 22nd, counted from 0, make parts of 10, 12
    // and 8 pings.
    surveybuild::CSyntheticSurvey().Pings(30).Samples(64).GapBefore(10, 5.0).GapBefore(22, 3.0).Write(file);
    XTFConversionOptions split;
    split.splitFiles = true;

    // Only TVG is switched off here. Layback follows the stored setting, which the fixture has
    // cleared, and so agrees with the default options used for the comparison.
    const ChildRun run = Export({"xtf", file.string(), "--split", "--no-tvg", "--out", (dir / "XTF").string(), "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    // With --quiet neither stream carries anything on success.
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(testsupport::FileNames(dir / "XTF"),
              (std::vector<std::string>{"line7_001.xtf", "line7_002.xtf", "line7_003.xtf"}));
    EXPECT_TRUE(Contents(dir / "XTF") == CoreExport(file, split, {0}, dir / "core"));
}

TEST_F(ExportXtf, AUsageErrorExitsTwoWithTheUsage)
{
    testsupport::TempDir dir;
    // The survey is never created. Status 2 instead of 1 therefore shows that the command line is
    // judged before the survey is looked for.
    const std::string survey = (dir / "S1.xvy").string();
    const std::string out = (dir / "XTF").string();
    // Wrong in turn are: no command, an unknown one, a missing output, a missing survey, two
    // surveys, an unknown option, a value for a switch, an option without its value, an empty list
    // of files, and two options that exclude each other.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"tiff", survey, "--out", out},
        {"xtf", survey},
        {"xtf", "--out", out},
        {"xtf", survey, survey, "--out", out},
        {"xtf", survey, "--out", out, "--sideways"},
        {"xtf", survey, "--out", out, "--split=yes"},
        {"xtf", survey, "--out"},
        {"xtf", survey, "--out", out, "--files", ","},
        {"xtf", survey, "--out", out, "--verbose", "--quiet"},
    };
    for (const auto& args : cases) {
        std::string shown;
        // Joins the arguments for the trace, so that a failure names the command line it belongs
        // to.
        for (const std::string& a : args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        const ChildRun run = Export(args);
        EXPECT_EQ(run.status, 2);
        // The usage goes to the error stream, and standard output stays empty for whoever reads
        // the paths from it.
        EXPECT_NE(run.err.find("usage: ondrell-export COMMAND SURVEY [options] --out PATH"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}
