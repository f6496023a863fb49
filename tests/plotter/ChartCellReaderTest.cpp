// The cell reader on its own, against the test cells and copies of their update with its data
// set record rewritten: the name, edition and number an update gives itself.
#include "plotter/charts/ChartCellReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

fs::path ChartFolder() { return testsupport::TestDataDir() / "s57"; }

// The test cell's one update with the data set record saying it is update `number` of edition
// `edition` of `cell`. Every field keeps its length, so the file stays well formed.
std::string UpdateAs(const std::string& cell, char edition, int number)
{
    std::string bytes = testsupport::ReadFile(ChartFolder() / "AA400008.001");
    const std::string dsid = std::string("AA400008.001\x1f" "1\x1f" "1\x1f");
    const std::size_t at = bytes.find(dsid);
    const std::string n = std::to_string(number);
    if (at == std::string::npos || cell.size() != 8 || number < 1 || number > 9)
        return {};
    bytes.replace(at, dsid.size(), cell + ".00" + n + '\x1f' + edition + '\x1f' + n + '\x1f');
    return bytes;
}

std::string Update(int number) { return UpdateAs("AA400008", '1', number); }

struct ReadResult {
    std::unique_ptr<CChartLayer::Cell> cell;
    std::map<std::string, std::string> said;   // file -> its line
};

// The base cell AA400008.000 with the given update files beside it, read.
ReadResult ReadWith(const std::map<int, std::string>& updates)
{
    TempDir tmp;
    testsupport::WriteFile(tmp / "AA400008.000", testsupport::ReadFile(ChartFolder() / "AA400008.000"));
    std::vector<int> numbers;
    for (const auto& [n, bytes] : updates) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".%03d", n);
        testsupport::WriteFile(tmp / ("AA400008" + std::string(ext)), bytes);
        numbers.push_back(n);
    }
    std::vector<std::string> problems;
    ReadResult out;
    out.cell = CChartCellReader(tmp / "AA400008.000", numbers, problems).Read();
    for (const std::string& line : problems)
        out.said[line.substr(0, line.find(':'))] = line;
    EXPECT_EQ(out.said.size(), problems.size()) << "one line per file";
    return out;
}

} // namespace

// What the layer relies on when it draws: features in drawing order, an extent around all of
// them, the contour depths sorted and distinct for the safety contour's look-up.
TEST(ChartCellReader, ACellIsReadInDrawingOrderWithItsExtentAndContours)
{
    for (const char* name : {"AA400002.000", "AA400008.000", "AA500001.000"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> problems;
        auto cell = CChartCellReader(ChartFolder() / name, {}, problems).Read();
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(cell->info.name, name);
        EXPECT_GE(cell->info.usageBand, 1);
        EXPECT_LE(cell->info.usageBand, 6);
        ASSERT_FALSE(cell->features.empty());
        std::vector<float> contours;
        for (std::size_t i = 0; i < cell->features.size(); ++i) {
            const CChartLayer::Feature& f = cell->features[i];
            if (i > 0) {
                EXPECT_LE(cell->features[i - 1].category, f.category);
            }
            EXPECT_LE(f.box.north, cell->info.extent.north);
            EXPECT_GE(f.box.south, cell->info.extent.south);
            EXPECT_LE(f.box.east, cell->info.extent.east);
            EXPECT_GE(f.box.west, cell->info.extent.west);
            ASSERT_LE(f.firstPart + f.partCount, cell->parts.size());
            if (f.category == charts::CAT_CONTOUR)
                contours.push_back(f.value);
        }
        std::sort(contours.begin(), contours.end());
        contours.erase(std::unique(contours.begin(), contours.end()), contours.end());
        EXPECT_EQ(cell->contourValues, contours);
    }
}

// Updates apply in sequence: with one damaged anywhere in a chain of five, those before it stay
// applied, it is said damaged and each after it is said to wait for it.
TEST(ChartCellReader, AChainOfUpdatesIsAppliedUpToItsFirstDamagedOne)
{
    for (int damaged = 0; damaged <= 5; ++damaged) {
        SCOPED_TRACE(damaged);
        std::map<int, std::string> updates;
        for (int n = 1; n <= 5; ++n) {
            updates[n] = Update(n);
            ASSERT_FALSE(updates[n].empty());
        }
        if (damaged > 0)
            updates[damaged] = updates[damaged].substr(0, 2000);
        const ReadResult r = ReadWith(updates);
        ASSERT_NE(r.cell, nullptr);
        const int reached = damaged > 0 ? damaged - 1 : 5;
        EXPECT_EQ(r.cell->info.updateNumber, reached);
        // each update inserts the same seabed area once more
        EXPECT_EQ(r.cell->info.featureCounts.at("SBDARE"), 11 + reached);
        std::vector<int> notApplied;
        for (int n = reached + 1; n <= 5; ++n)
            notApplied.push_back(n);
        EXPECT_EQ(r.cell->info.updatesNotApplied, notApplied);
        EXPECT_EQ(r.said.size(), notApplied.size());
        for (int n : notApplied) {
            const std::string file = "AA400008.00" + std::to_string(n);
            const std::string line = r.said.count(file) ? r.said.at(file) : "(nothing said)";
            EXPECT_NE(line.find(n == damaged ? "the file is damaged"
                                              : "update " + std::to_string(damaged) + " before it could not be applied"),
                      std::string::npos)
                << line;
        }
    }
}
