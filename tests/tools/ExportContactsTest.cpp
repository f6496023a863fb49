// ondrell-export contacts, run as the built program on a recorded line over objects of known
// size: one point per object where it lies, its fields as the command's page lists them, the
// least height asked kept, a snapshot of each in a KMZ, and a wrong height refused.
#include "ExportProgram.h"
#include "platform/Image.h"
#include "contacts/ContactStates.h"
#include "support/ContactScenes.h"
#include "support/ContactSurvey.h"
#include "support/TestSupport.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using contactscene::Box;
using exporttest::ChildRun;
using exporttest::Export;

// A line 160 m long over four objects, two a side, one low and three high.
struct Recorded {
    // Declared first because file is built from it: members initialise in declaration order, so
    // the folder must exist before the path into it is formed.
    testsupport::TempDir dir;
    contactscene::CContactScene scene;
    fs::path file = dir / "line.sds";

    Recorded()
    {
        // Everything set on the scene has to be in place before Build turns it into the bytes of
        // the recording.
        scene.pings = 800;
        scene.snrDb = 15;
        // The second value is the offset across the line, positive to starboard, and the sixth is
        // the height: 1.0, 2.0, 0.7 and 1.6 m, so a limit of 1.3 parts them two and two.
        scene.boxes = {{30, 18, 4, 1.5, 30, 1.0, 3}, {60, -25, 6, 2, 100, 2.0, 2},
                       {95, 12, 3, 1, 0, 0.7, 4},    {125, -15, 2, 2, 45, 1.6, 2.5}};
        const sdsbuild::Bytes bytes = scene.Build();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
};

// Row 0 is the header. The cells are split at every comma, and an empty cell at the very end of a
// line is not returned, which the check on the row's size would show.
std::vector<std::vector<std::string>> ReadCsv(const fs::path& path)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(testsupport::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        // getline drops only the line feed; a carriage return left on would make the last cell
        // "state\r" and fail the comparison with "state".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> cells;
        std::stringstream cellsIn(line);
        std::string cell;
        // No text of these has a comma or a quote of its own: quotes only enclose.
        while (std::getline(cellsIn, cell, ','))
            cells.push_back(cell.size() >= 2 && cell.front() == '"' ? cell.substr(1, cell.size() - 2) : cell);
        rows.push_back(cells);
    }
    return rows;
}

} // namespace

TEST(ExportContacts, WritesOnePointPerObjectWhereItLies)
{
    Recorded r;
    const fs::path out = r.dir / "contacts.csv";
    const ChildRun run = Export({"contacts", r.file.string(), "--out", out.string()});
    // An assertion that ends the test, as the rows read below mean nothing if the export failed.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = ReadCsv(out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"latitude", "longitude", "contact", "time_utc", "file", "ping", "side",
                                                 "sample", "length_m", "width_m", "height_m", "score", "state"}));
    ASSERT_EQ(rows.size(), r.scene.boxes.size() + 1);
    std::string lastTime;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Guards the fixed indices below, which go up to 12.
        ASSERT_EQ(row.size(), 13u);
        double along, across;
        // Turns the position back into metres along and across the line, so that each row is
        // matched to an object by place and the rows may come in another order than the boxes.
        r.scene.FromLatLon(std::stod(row[0]), std::stod(row[1]), &along, &across);
        const Box* nearest = &r.scene.boxes.front();
        for (const Box& b : r.scene.boxes)
            if (b.DistanceTo(along, across) < nearest->DistanceTo(along, across))
                nearest = &b;
        EXPECT_LE(nearest->DistanceTo(along, across), 1.5) << "contact " << row[2];
        EXPECT_EQ(row[2], std::to_string(i));
        // Times are compared as text. The empty start lets the first row pass, and equal times are
        // allowed.
        EXPECT_GE(row[3], lastTime);
        lastTime = row[3];
        EXPECT_EQ(row[4], "line.sds");
        EXPECT_EQ(row[6], nearest->across > 0 ? "starboard" : "port");
        // A quarter of the height, but no less than 0.25 m: the 2.0 m object may be off by 0.5,
        // the 0.7 m one by 0.25 instead of 0.175.
        EXPECT_NEAR(std::stod(row[10]), nearest->height, std::max(0.25, 0.25 * nearest->height));
        EXPECT_EQ(row[12], "proposed");
    }
}

TEST(ExportContacts, KeepsTheHeightAskedAndRefusesAWrongOne)
{
    Recorded r;
    const fs::path out = r.dir / "high.csv";
    const ChildRun run = Export({"contacts", r.file.string(), "--height", "1.3", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadCsv(out).size(), 3u);   // the header, the objects 1.6 and 2 m high

    const ChildRun wrong = Export({"contacts", r.file.string(), "--height", "-1", "--out", (r.dir / "x.csv").string()});
    // Status 2 is a command line that is refused, apart from the 1 of an export that fails while
    // running.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_FALSE(fs::exists(r.dir / "x.csv"));
}

TEST(ExportContacts, KmzHoldsASnapshotOfEachContact)
{
    Recorded r;
    const fs::path out = r.dir / "contacts.kmz";
    const ChildRun run = Export({"contacts", r.file.string(), "--format", "kmz", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The export ran in a process of its own, so GDAL's drivers have to be registered in this one
    // before Open can find any.
    GDALAllRegister();
    // GDAL's /vsizip/ prefix reads a member inside the archive without unpacking it.
    const std::string kml = "/vsizip/" + out.string() + "/doc.kml";
    GDALDataset* ds = GDALDataset::Open(kml.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    OGRLayer* layer = ds->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->GetFeatureCount(), static_cast<GIntBig>(r.scene.boxes.size()));
    int pictures = 0;
    for (auto& feature : *layer) {
        const std::string snapshot = feature->GetFieldAsString("snapshot");
        // rfind from position 0 tests the prefix only. The name is relative to the archive's root,
        // which is how it is opened next.
        ASSERT_EQ(snapshot.rfind("files/contact_", 0), 0u) << snapshot;
        // Opened through GDAL's own file calls, since the standard streams know nothing of
        // /vsizip/ paths.
        VSILFILE* f = VSIFOpenL(("/vsizip/" + out.string() + "/" + snapshot).c_str(), "rb");
        ASSERT_NE(f, nullptr) << snapshot;
        std::vector<BYTE> bytes;
        BYTE chunk[4096];
        for (std::size_t n; (n = VSIFReadL(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        VSIFCloseL(f);
        platform::CImage image;
        ASSERT_TRUE(image.Decode(bytes.data(), bytes.size(), platform::ImageFormat::Jpeg)) << image.GetLastError();
        EXPECT_GT(image.GetWidth(), 100);
        EXPECT_GT(image.GetHeight(), 20);
        ++pictures;
    }
    // The layer belongs to the dataset and is not to be used after this.
    GDALClose(GDALDataset::ToHandle(ds));
    EXPECT_EQ(pictures, static_cast<int>(r.scene.boxes.size()));
}

TEST(ExportContacts, WritesTheStatesTheOperatorLeftAndTheRejectedOnlyWithAll)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "S1";
    fs::create_directories(folder);
    contactscene::CContactScene scene = contactscene::FourObjects();
    // Short pings: every run reads each of them whole.
    scene.samples = 1000;
    ASSERT_TRUE(contactscene::RecordSurvey(scene, folder));
    const std::string document = (folder / "S1.xvy").string();
    const fs::path first = dir / "first.csv";
    // This first run, with no decisions saved yet, tells where the contacts lie, so that the
    // decisions below can be made on them.
    ChildRun run = Export({"contacts", document, "--out", first.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto found = ReadCsv(first);
    ASSERT_EQ(found.size(), 5u);

    // The first accepted and the second rejected in the window, as its file keeps them.
    CContactStates states;
    // Worked out after samples was set to 1000, so it fits the recording. The half added below
    // takes the middle of a sample: at 0.05 m each, sample 400 lies at 20.025 m.
    const double metresPerSample = scene.range / scene.samples;
    for (int i : {1, 2}) {
        // Rebuilt from the ping, side and sample columns alone. The table has no first or last
        // ping, so both take the contact's one ping.
        TFoundContact f;
        f.contact.ping = f.contact.firstPing = f.contact.lastPing = std::stoi(found[i][5]);
        f.contact.starboard = found[i][6] == "starboard";
        f.contact.slantRange = (std::stoi(found[i][7]) + 0.5) * metresPerSample;
        states.Decide(f, i == 1 ? ContactState::Accepted : ContactState::Rejected, i == 1 ? 0 : -1);
    }
    std::string why;
    // Saved into the survey's folder, where the exports that follow pick the decisions up.
    ASSERT_TRUE(states.Save(folder.string(), &why)) << why;

    struct Case {
        std::vector<std::string> extra;
        std::vector<std::string> states;   // of the rows after the header
    };
    const Case cases[] = {
        {{}, {"accepted", "proposed", "proposed"}},
        {{"--all"}, {"accepted", "rejected", "proposed", "proposed"}},
    };
    for (const Case& c : cases) {
        // The number of extra arguments keeps the names apart, states0.csv and states1.csv, so
        // neither run meets a file already there.
        const fs::path out = dir / ("states" + std::to_string(c.extra.size()) + ".csv");
        std::vector<std::string> args = {"contacts", document, "--out", out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run = Export(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto rows = ReadCsv(out);
        std::vector<std::string> shown;
        for (std::size_t r = 1; r < rows.size(); ++r)
            shown.push_back(rows[r][12]);
        // Compares the order too: without --all the second row drops out and the others keep their
        // places.
        EXPECT_EQ(shown, c.states);
    }

    // A file that cannot be read is told, and every contact goes out as proposed.
    testsupport::WriteFile(folder / CContactStates::kFileName, "not xml");
    const fs::path out = dir / "unread.csv";
    run = Export({"contacts", document, "--out", out.string()});
    // Unreadable states give a message but do not fail the export.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("contacts.xml\" could not be read"), std::string::npos) << run.err;
    const auto rows = ReadCsv(out);
    // The header and all four: with the decisions lost, the rejected contact is back without
    // --all.
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(rows[r][12], "proposed");
}
