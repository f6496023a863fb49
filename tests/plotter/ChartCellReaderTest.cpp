// The cell reader on its own, against the test cells and copies of their update with its data
// set record rewritten: the name, edition and number an update gives itself.
#include "plotter/charts/ChartCellReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

fs::path ChartFolder() { return testsupport::TestData("s57"); }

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

// The test cell with the description of its 2-D coordinate field garbled: the reader still
// opens it, and says it read it only in part.
std::string DamagedCell()
{
    std::string bytes = testsupport::ReadFile(ChartFolder() / "AA400008.000");
    // The first record describes the fields: after its 24-byte leader, a directory of entries
    // (tag, length, position) up to a field terminator, then the descriptions.
    if (bytes.size() < 24)
        return {};
    const std::size_t lengthSize = bytes[20] - '0', positionSize = bytes[21] - '0', tagSize = bytes[23] - '0';
    const std::size_t base = std::stoul(bytes.substr(12, 5));
    for (std::size_t at = 24; at + tagSize + lengthSize + positionSize < base && bytes[at] != '\x1e';
         at += tagSize + lengthSize + positionSize)
        if (bytes.compare(at, tagSize, "SG2D") == 0) {
            const std::size_t field = base + std::stoul(bytes.substr(at + tagSize + lengthSize, positionSize));
            bytes.replace(field, 4, "\xff\xff\xff\x7f");
            return bytes;
        }
    return {};
}

struct ReadResult {
    std::unique_ptr<CChartLayer::Cell> cell;
    std::map<std::string, std::string> said;   // file -> its line
};

// The base cell AA400008.000 (or other bytes under its name) with the given update files
// beside it, read.
ReadResult ReadWith(const std::map<int, std::string>& updates, const std::string& base = {})
{
    TempDir tmp;
    testsupport::WriteFile(tmp / "AA400008.000",
                           base.empty() ? testsupport::ReadFile(ChartFolder() / "AA400008.000") : base);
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

// An update says which cell, edition and update it is. One that does not follow in this cell's
// sequence is not applied, nothing of it is kept, and its line says what it is instead.
TEST(ChartCellReader, AnUpdateThatDoesNotFollowIsNotAppliedAndSaysWhy)
{
    const std::string damaged = DamagedCell();
    ASSERT_FALSE(damaged.empty());
    struct Case {
        const char* what;
        std::map<int, std::string> updates;
        int reached;
        std::map<std::string, std::string> said;   // file -> what its line says
        std::string base = {};                      // the test cell when empty
    };
    const Case cases[] = {
        {"an update of another cell", {{1, UpdateAs("AA400009", '1', 1)}}, 0,
         {{"AA400008.001", "not applied: it is an update of AA400009, not of AA400008"}}},
        {"an update of another edition", {{1, UpdateAs("AA400008", '2', 1)}}, 0,
         {{"AA400008.001", "not applied: it is an update of edition 2 of AA400008, which is edition 1"}}},
        {"the first update again as the second", {{1, Update(1)}, {2, Update(1)}}, 1,
         {{"AA400008.002", "not applied: it says it is update 1, not update 2"}}},
        {"another cell's update between two good ones",
         {{1, Update(1)}, {2, UpdateAs("AA400009", '1', 2)}, {3, Update(3)}}, 1,
         {{"AA400008.002", "not applied: it is an update of AA400009, not of AA400008"},
          {"AA400008.003", "not applied: update 2 before it could not be applied"}}},
        // An edition of 0 cancels the cell: it follows whatever the cell's edition.
        {"a cancellation", {{1, UpdateAs("AA400008", '0', 1)}}, 1, {}},
        // A cell read only in part is read without what does not follow all the same.
        {"a damaged cell, and another cell's update", {{1, Update(1)}, {2, UpdateAs("AA400009", '1', 2)}}, 1,
         {{"AA400008.000", "read in part"},
          {"AA400008.002", "not applied: it is an update of AA400009, not of AA400008"}},
         damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = ReadWith(c.updates, c.base);
        ASSERT_NE(r.cell, nullptr);
        EXPECT_EQ(r.cell->info.updateNumber, c.reached);
        EXPECT_EQ(r.cell->info.featureCounts.at("SBDARE"), 11 + c.reached);
        std::vector<int> notApplied;
        for (const auto& [n, bytes] : c.updates)
            if (n > c.reached)
                notApplied.push_back(n);
        EXPECT_EQ(r.cell->info.updatesNotApplied, notApplied);
        EXPECT_EQ(r.said.size(), c.said.size());
        for (const auto& [file, text] : c.said) {
            const std::string line = r.said.count(file) ? r.said.at(file) : "(nothing said)";
            EXPECT_NE(line.find(text), std::string::npos) << line;
            EXPECT_EQ(line.find("S-57 cell"), std::string::npos) << line;
        }
    }
}
