/*
 * Exercises the marker store: numbered slots in memory, an index that leaves waypoints out, an XML
 * file, and a running number for snapshot images. Records go in through add, replace and delete,
 * and come back through index walks, slot lookups, raw file bytes and a second store that reads
 * the same file. The snapshot number draws on both the marker file and the image names in its
 * folder, so pointing the store at another path changes it. The last tests cover files that cannot
 * be read, writes that fail, and longitudes out of range.
 */
#include "data/SDSDefs.h"
#include "events/MarkerDatabase.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Type 0 is an ordinary, indexed marker. Name, description, sizes and position keep the defaults
// of TMarker unless a test sets them.
TMarker Marker(int element, double time = 0, int type = 0)
{
    TMarker m;
    m.SonarElementIndex = element;
    m.Time = time;
    m.Type = type;
    return m;
}

std::vector<int> Walk(const CMarkerDatabase& db)
{
    std::vector<int> ids;
    TMarker m;
    // The record carries the id from one step to the next, so the same one is passed throughout.
    // Waypoints have a slot but do not turn up here.
    for (bool ok = db.GetFirstMarker(&m); ok; ok = db.GetNextMarker(&m))
        ids.push_back(m.id);
    return ids;
}

// A replacement root must open MarkerList, since the closing tag is fixed.
std::string File(const std::string& markers, const std::string& root = "<MarkerList id=\"5\" NextID=\"3\">")
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + root + "\r\n" + markers + "</MarkerList>\r\n";
}

// A failed read is reported but does not stop the calling test. The returned store still points at
// the path, so callers can write straight back to the same file.
CMarkerDatabase ReadBack(const fs::path& path)
{
    CMarkerDatabase db;
    db.SetFileName(path.string());
    EXPECT_TRUE(db.ReadDatabaseFile());
    return db;
}

std::vector<std::string> g_trace;
void Capture(const std::string& line) { g_trace.push_back(line); }

} // namespace

// Covers the order of the index after adding and replacing, the treatment of waypoints, and the
// calls that must be refused.
TEST(MarkerDatabase, IndexByElementOnAddByTimeOnReplace)
{
    TempDir dir;
    CMarkerDatabase db;
    db.SetFileName((dir / "marker.xml").string());
    // Ids 0, 1 and 2 go to elements 10, 5 and 10, so the walk starts with id 1, the only one at
    // element 5.
    const std::pair<int, double> adds[] = {{10, 100}, {5, 50}, {10, 90}};
    for (auto [element, time] : adds) {
        TMarker m = Marker(element, time);
        const int id = db.AddMarker(&m, false);
        EXPECT_EQ(m.id, id);
    }
    EXPECT_EQ(Walk(db), (std::vector<int>{1, 2, 0}));  // the later 10 goes before the earlier one
    EXPECT_EQ(db.AddMarker(nullptr, true), -1);

    // Element 1 would put this marker in front of all the others if it were indexed. It takes slot
    // 3 and raises the count, but the walk stays as it was.
    TMarker waypoint = Marker(1, 1, TMarker::TYPE_WAYPOINT);
    EXPECT_EQ(db.AddMarker(&waypoint, false), 3);
    EXPECT_EQ(db.GetMarkerCount(), 4);
    EXPECT_EQ(Walk(db), (std::vector<int>{1, 2, 0}));  // no index entry for a waypoint
    TMarker first;
    ASSERT_TRUE(db.GetFirstMarker(&first));
    EXPECT_EQ(first.id, 1);

    // Time is the key on replace: marker 0 moves to the front only by its time.
    TMarker moved;
    ASSERT_TRUE(db.GetMarker(0, &moved));
    // Only the time changes. The element is still 10, behind the 5 of marker 1, so a sort by
    // element could not bring marker 0 to the front; times 10, 50 and 90 do.
    moved.Time = 10;
    ASSERT_TRUE(db.ReplaceMarker(0, &moved));
    EXPECT_EQ(Walk(db), (std::vector<int>{0, 1, 2}));
    // A record of another slot (or a default one) is stored under the slot's id.
    TMarker stray = Marker(7, 95);
    ASSERT_TRUE(db.ReplaceMarker(2, &stray));
    TMarker got;
    ASSERT_TRUE(db.GetMarker(2, &got));
    EXPECT_EQ(got.id, 2);
    EXPECT_EQ(Walk(db), (std::vector<int>{0, 1, 2}));
    // A replaced marker that becomes a waypoint leaves the index.
    TMarker nowWaypoint = Marker(1, 1, TMarker::TYPE_WAYPOINT);
    ASSERT_TRUE(db.ReplaceMarker(1, &nowWaypoint));
    EXPECT_EQ(Walk(db), (std::vector<int>{0, 2}));

    // Four slots exist, the waypoints included, so ids 0 to 3 are valid and 4 is the first to be
    // refused.
    EXPECT_FALSE(db.ReplaceMarker(4, &stray));
    EXPECT_FALSE(db.ReplaceMarker(-1, &stray));
    EXPECT_FALSE(db.ReplaceMarker(0, nullptr));
    EXPECT_FALSE(db.GetMarker(4, &got));
    EXPECT_FALSE(db.GetMarker(-1, &got));
    EXPECT_FALSE(db.GetMarker(0, nullptr));
    EXPECT_FALSE(db.GetNextMarker(nullptr));
    TMarker cursor;
    // Marker 1 has left the index, so the successor of 0 is 2.
    EXPECT_TRUE(db.GetNextMarker(&cursor, 0));
    EXPECT_EQ(cursor.id, 2);
    EXPECT_FALSE(db.GetNextMarker(&cursor));     // the last
    EXPECT_FALSE(db.GetNextMarker(&cursor, 3));  // not indexed
}

// A deleted marker leaves a reset slot behind, so the ids of its neighbours do not shift until the
// file is read into another store.
TEST(MarkerDatabase, DeleteKeepsTheSlotAndThePosition)
{
    TempDir dir;
    const fs::path path = dir / "marker.xml";
    CMarkerDatabase db;
    db.SetFileName(path.string());
    // Names M0 to M2 and latitudes 50 to 52 let the checks tell which marker a slot or a file
    // entry came from.
    for (int i = 0; i < 3; ++i) {
        TMarker m = Marker(i, i);
        m.Name = "M" + std::to_string(i);
        m.Location = CLocation(50 + i, 1);
        db.AddMarker(&m, true);
    }
    ASSERT_TRUE(db.DeleteMarker(1));
    EXPECT_EQ(db.GetMarkerCount(), 3);
    TMarker gone;
    ASSERT_TRUE(db.GetMarker(1, &gone));
    // The slot goes back to defaults with id -1, except for the position: latitude 51 is still
    // that of M1. A valid position therefore does not prove that a marker is alive.
    EXPECT_EQ(gone.id, -1);
    EXPECT_EQ(gone.Name, "Default marker name");
    EXPECT_DOUBLE_EQ(gone.Location.GetLatitude(), 51);
    EXPECT_EQ(Walk(db), (std::vector<int>{0, 2}));
    // Deleting an emptied slot again counts as success; only an id outside the slots gives false.
    EXPECT_TRUE(db.DeleteMarker(1));
    EXPECT_FALSE(db.DeleteMarker(3));
    EXPECT_FALSE(db.DeleteMarker(-1));

    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("<Name>M1</Name>"), std::string::npos);
    // The file holds M0 and M2, and reading numbers them 0 and 1. M2 had id 2 in the store that
    // wrote it.
    CMarkerDatabase back = ReadBack(path);
    ASSERT_EQ(back.GetMarkerCount(), 2);
    TMarker m;
    ASSERT_TRUE(back.GetMarker(1, &m));
    EXPECT_EQ(m.id, 1);
    EXPECT_EQ(m.Name, "M2");
    EXPECT_EQ(ReadFile(path), text);  // reading does not rewrite

    TMarker added = Marker(9, 9);
    back.AddMarker(&added, true);
    EXPECT_NE(ReadFile(path), text);

    // Emptying keeps the path, the survey id and the image numbering.
    back.GetNextMarkerID();
    // The call hands out a number and moves on, so it is not a mere query. Emptying the store must
    // not restart the count, or new snapshots would reuse names already given out.
    const int next = back.GetNextMarkerID();
    back.RemoveAllMarkers();
    EXPECT_EQ(back.GetMarkerCount(), 0);
    EXPECT_FALSE(back.GetFirstMarker(&m));
    EXPECT_FALSE(back.GetMarker(0, &m));
    EXPECT_EQ(back.GetNextMarkerID(), next + 1);
    EXPECT_EQ(back.GetFileName(), path.string());
}

// Compares the file byte for byte, then reads it back and writes it again to show that nothing
// drifts.
TEST(MarkerDatabase, WritesTheExactFileAndRoundTrips)
{
    TempDir dir;
    const fs::path path = dir / "marker.xml";
    CMarkerDatabase db;
    db.SetFileName(path.string());
    ASSERT_TRUE(db.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<MarkerList id=\"0\" NextID=\"0\"/>\r\n");

    // The id is above the signed 32-bit range, so it comes back intact only if it is treated as
    // unsigned throughout.
    db.SetSurveyID(4000000000u);
    // Taking one number here is what makes the file say NextID="1" below.
    EXPECT_EQ(db.GetNextMarkerID(), 0);
    TMarker m = Marker(17, 1234.5);
    m.RealTime = 1700000000.25;
    m.Range = 42.125;
    m.SonarChannel = 16;
    m.Name = "MARK0000";
    // An XML parser turns a raw CR LF into LF, so the carriage return is written as the reference
    // &#13; and the line break survives. The quotes need no escape inside element text.
    m.Description = "Wreck <bow> & \"stern\"\r\nline two";
    m.Filename = "MARK0000.gif";
    m.Height = 1.5;
    m.Location = CLocation(57.123456, -3.5);
    m.COG = 271.5;
    m.SOG = 2.1;
    m.Altitude = 8;
    m.SonarDepth = 3;
    m.Type = 1;
    db.AddMarker(&m, true);
    // Depth appears twice, and only the order tells the two apart: sonar depth first, then water
    // depth. The unset water depth and width are written as the no-value number instead of being
    // left out, which keeps the second Depth in its place.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
        "<MarkerList id=\"4000000000\" NextID=\"1\">\r\n"
        "<Marker>\r\n"
        "<Time>1234.500000</Time>\r\n"
        "<RealTime>1700000000.250000</RealTime>\r\n"
        "<SonarElementIndex>17</SonarElementIndex>\r\n"
        "<Range>42.125000</Range>\r\n"
        "<SonarChannel>16</SonarChannel>\r\n"
        "<Name>MARK0000</Name>\r\n"
        "<Description>Wreck &lt;bow&gt; &amp; \"stern\"&#13;\nline two</Description>\r\n"
        "<Filename>MARK0000.gif</Filename>\r\n"
        "<HeightMeters>1.500000</HeightMeters>\r\n"
        "<WidthMeters>99999.992188</WidthMeters>\r\n"
        "<LatitudeDegrees>57.123456</LatitudeDegrees>\r\n"
        "<LongitudeDegrees>-3.500000</LongitudeDegrees>\r\n"
        "<COG>271.500000</COG>\r\n"
        "<SOG>2.100000</SOG>\r\n"
        "<Altitude>8.000000</Altitude>\r\n"
        "<Depth>3.000000</Depth>\r\n"
        "<Depth>99999.992188</Depth>\r\n"
        "<Type>1</Type>\r\n"
        "</Marker>\r\n"
        "</MarkerList>\r\n";
    EXPECT_EQ(ReadFile(path), expected);

    // An empty name is written as an empty element, so it reads back as empty and not as the
    // default name. The description is UTF-8 in memory and a single Latin-1 byte, E9, in the file.
    TMarker empty = Marker(18, 1300);
    empty.Name = "";
    empty.Description = "Caf\xC3\xA9";
    db.AddMarker(&empty, true);
    const std::string twice = ReadFile(path);
    EXPECT_NE(twice.find("<Name/>\r\n<Description>Caf\xE9</Description>"), std::string::npos);

    CMarkerDatabase back = ReadBack(path);
    EXPECT_EQ(back.GetSurveyID(), 4000000000u);
    TMarker r;
    ASSERT_TRUE(back.GetMarker(0, &r));
    EXPECT_EQ(r.id, 0);
    // Exact comparison works because 1234.5 and the .25 below have exact binary forms and fit into
    // six decimals.
    EXPECT_EQ(r.Time, 1234.5);
    EXPECT_EQ(r.RealTime, 1700000000.25);
    EXPECT_EQ(r.SonarElementIndex, 17);
    EXPECT_EQ(r.SonarChannel, 16);
    EXPECT_EQ(r.Description, m.Description);
    EXPECT_EQ(r.Height, 1.5);
    // The no-value number in the file must be recognised again as "not set" after its trip through
    // text.
    EXPECT_FALSE(IsValue(r.Width));
    EXPECT_FALSE(IsValue(r.WaterDepth));
    EXPECT_EQ(r.SonarDepth, 3);
    EXPECT_DOUBLE_EQ(r.Location.GetLatitude(), 57.123456);
    EXPECT_DOUBLE_EQ(r.Location.GetLongitude(), -3.5);
    EXPECT_EQ(r.Type, 1);
    ASSERT_TRUE(back.GetMarker(1, &r));
    EXPECT_EQ(r.Name, "");
    EXPECT_EQ(r.Description, "Caf\xC3\xA9");
    ASSERT_TRUE(back.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(path), twice);
}

// Names, descriptions and size texts in any script come back exactly; the file stays 8-bit
// ISO-8859-1 with character references for what Latin-1 cannot hold.
TEST(MarkerDatabase, TextsBeyondLatin1ComeBackExactly)
{
    TempDir dir;
    const fs::path path = dir / "marker.xml";
    CMarkerDatabase db;
    db.SetFileName(path.string());
    TMarker m = Marker(3, 10);
    // Strings are UTF-8 in memory. The first letter, D0 B1, is code point 1073 and so becomes
    // &#1073; in the file.
    m.Name = "\xD0\xB1\xD0\xBE\xD0\xB9 \xE6\xB8\xAC";                          // Cyrillic, CJK
    m.Description = "caf\xC3\xA9 <\xF0\x9F\x9A\xA2> & \"\xE2\x82\xAC\"";   // Latin-1, emoji, markup
    m.Filename = "\xD1\x81\xD0\xBD.gif";
    m.HeightText = "2 \xD0\xBC";
    db.AddMarker(&m, true);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n", 0), 0u);
    // A character beyond 16 bits must give one reference, &#128674;, and not a pair of surrogates.
    // The é fits Latin-1 and stays a single byte.
    for (const char* line : {"<Name>&#1073;&#1086;&#1081; &#28204;</Name>",
                             "<Description>caf\xE9 &lt;&#128674;&gt; &amp; \"&#8364;\"</Description>",
                             "<Filename>&#1089;&#1085;.gif</Filename>", "<Height>2 &#1084;</Height>"})
        EXPECT_NE(bytes.find(line), std::string::npos) << line << "\n" << bytes;

    // A Latin-1 byte equals its code point, so adding a zero byte gives correct UTF-16LE even for
    // E9. The mark FF FE in front tells the reader which form it has.
    std::string utf16 = "\xFF\xFE";
    for (char c : bytes) {
        utf16 += c;
        utf16 += '\0';
    }
    for (const std::string& form : {bytes, utf16}) {
        WriteFile(path, form);
        CMarkerDatabase back = ReadBack(path);
        TMarker r;
        ASSERT_TRUE(back.GetMarker(0, &r));
        EXPECT_EQ(r.Name, m.Name);
        EXPECT_EQ(r.Description, m.Description);
        EXPECT_EQ(r.Filename, m.Filename);
        EXPECT_EQ(r.HeightText, m.HeightText);
        // Whichever form was read, saving goes back to the 8-bit file, byte for byte the same as
        // the first.
        ASSERT_TRUE(back.WriteDatabaseFile());
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

TEST(MarkerDatabase, ReadsOlderAndVariedFiles)
{
    // The older form has sizes as free text, positions as degrees and minutes with a hemisphere
    // letter, and neither RealTime nor Type. 57 30.000 N is 57 + 30/60 = 57.5, and 3 15.000 W is
    // -(3 + 15/60) = -3.25.
    const std::string old =
        "<Marker><Time>5</Time><SonarElementIndex>3</SonarElementIndex><Name>Old</Name>"
        "<Filename>mark0010.gif</Filename><Height>2 ft</Height><Width>3 ft</Width>"
        "<Latitude>57 30.000 N</Latitude><Longitude>3 15.000 W</Longitude>"
        "<Altitude>99999.992188</Altitude><Depth>4</Depth></Marker>\r\n";
    // Three Depth elements surround one Altitude, to show that the place of a Depth decides its
    // meaning. Type 4 makes this marker a waypoint, so it gets a slot but no index entry.
    const std::string newer = "<Marker><Name>New</Name><Filename>MARK0003.gif</Filename><Depth>6</Depth><Altitude>1</Altitude>"
                              "<Depth>7</Depth><Depth>8</Depth><Type>4</Type></Marker>\r\n";
    const std::string eight = File(old + newer, "<MarkerList id=\"3000000000\">");
    std::string utf16 = "\xFF\xFE";
    for (char c : eight) {
        utf16 += c;
        utf16 += '\0';
    }
    for (const std::string& bytes : {eight, utf16}) {
        TempDir dir;
        WriteFile(dir / "m.xml", bytes);
        CMarkerDatabase db = ReadBack(dir / "m.xml");
        ASSERT_EQ(db.GetMarkerCount(), 2);
        TMarker m;
        ASSERT_TRUE(db.GetMarker(0, &m));
        EXPECT_EQ(m.Name, "Old");
        EXPECT_EQ(m.RealTime, 5);  // RealTime absent: the time
        EXPECT_EQ(m.HeightText, "2 ft");
        EXPECT_EQ(m.WidthText, "3 ft");
        // The text "2 ft" is kept as it stands and not converted, so the numeric height remains
        // unset.
        EXPECT_FALSE(IsValue(m.Height));
        EXPECT_NEAR(m.Location.GetLatitude(), 57.5, 1e-9);
        EXPECT_NEAR(m.Location.GetLongitude(), -3.25, 1e-9);
        EXPECT_FALSE(IsValue(m.Altitude));
        EXPECT_EQ(m.SonarDepth, 4);
        // An absent element leaves the default text, unlike an empty one, which gives an empty
        // string.
        EXPECT_EQ(m.Description, "Default description");
        ASSERT_TRUE(db.GetMarker(1, &m));
        // The Depth before Altitude is passed over; then sonar depth, then water depth.
        EXPECT_EQ(m.Altitude, 1);
        EXPECT_EQ(m.SonarDepth, 7);
        EXPECT_EQ(m.WaterDepth, 8);
        EXPECT_TRUE(m.IsWaypoint());
        EXPECT_EQ(Walk(db), std::vector<int>{0});
        // No NextID: rebuilt from MARK0003 and mark0010 as 11.
        EXPECT_EQ(db.GetNextMarkerID(), 11);
        EXPECT_EQ(db.GetSurveyID(), 3000000000u);
    }

    // An older size text survives a rewrite.
    TempDir dir;
    WriteFile(dir / "m.xml", File(old));
    CMarkerDatabase db = ReadBack(dir / "m.xml");
    ASSERT_TRUE(db.WriteDatabaseFile());
    const std::string rewritten = ReadFile(dir / "m.xml");
    // The numeric size is written as no-value in front of the text it could not hold, so a later
    // read finds both.
    EXPECT_NE(rewritten.find("<HeightMeters>99999.992188</HeightMeters>\r\n<Height>2 ft</Height>\r\n"
                             "<WidthMeters>99999.992188</WidthMeters>\r\n<Width>3 ft</Width>\r\n"),
              std::string::npos);
    TMarker m;
    CMarkerDatabase again = ReadBack(dir / "m.xml");
    ASSERT_TRUE(again.GetMarker(0, &m));
    EXPECT_EQ(m.HeightText, "2 ft");
    EXPECT_EQ(m.WidthText, "3 ft");
    ASSERT_TRUE(again.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(dir / "m.xml"), rewritten);
}

TEST(MarkerDatabase, NextIDFromTheFile)
{
    // The expected next number and survey id are checked for every row; what varies is the root
    // element and the markers inside it.
    struct Case { const char* what; std::string root; std::string markers; int next; std::uint32_t id; };
    const std::string two = "<Marker><Filename>MARK0003.gif</Filename></Marker><Marker><Filename>MARK0010.gif</Filename></Marker>";
    // A NextID of 0 or more is taken as it is, even with MARK0010 in the list. An empty or
    // negative one is rebuilt as the highest image number plus one, 10 + 1 = 11. Without usable
    // image names the marker count serves, 3 for three markers. A number too large for an int
    // stops at 2147483647, and the survey id -2 wraps to 0xFFFFFFFE.
    const Case cases[] = {
        {"attribute kept", "<MarkerList id=\"1\" NextID=\"0\">", two, 0, 1},
        {"attribute empty", "<MarkerList NextID=\"\">", two, 11, 0},
        {"negative rebuilt", "<MarkerList NextID=\"-4\">", two, 11, 0},
        {"no image names", "<MarkerList>", "<Marker/><Marker><Filename>x.gif</Filename></Marker><Marker><Filename>MAR</Filename></Marker>", 3, 0},
        {"none at all", "<MarkerList>", "", 0, 0},
        {"huge number", "<MarkerList>", "<Marker><Filename>MARK99999999999.gif</Filename></Marker>", 2147483647, 0},
        {"signed id", "<MarkerList id=\"-2\">", "", 0, 0xFFFFFFFEu},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / "m.xml", File(c.markers, c.root));
        CMarkerDatabase db = ReadBack(dir / "m.xml");
        EXPECT_EQ(db.GetNextMarkerID(), c.next) << c.what;
        EXPECT_EQ(db.GetSurveyID(), c.id) << c.what;
    }
}

// A failed read must leave the markers already held alone, whatever the kind of failure.
TEST(MarkerDatabase, UnreadableFilesKeepTheStore)
{
    TempDir dir;
    CMarkerDatabase db;
    TMarker m = Marker(1);
    db.AddMarker(&m, false);
    // Moves the numbering on from 0, so the last check can show that a new path starts it afresh.
    db.GetNextMarkerID();
    const std::pair<const char*, std::string> bad[] = {
        {"missing", ""}, {"empty", "\n"}, {"no element", "<?xml version=\"1.0\"?>"},
        {"unparsable", "<MarkerList><Marker>"}, {"other root", "<laybackevent_list/>"},
    };
    for (const auto& [what, text] : bad) {
        // The case name doubles as the file name. The row without text creates no file, which is
        // the missing case.
        const fs::path p = dir / what;
        if (!text.empty())
            WriteFile(p, text);
        db.SetFileName(p.string());
        EXPECT_FALSE(db.ReadDatabaseFile()) << what;
        EXPECT_EQ(db.GetMarkerCount(), 1) << what;
    }
    // The numbers follow the folder of the path, which holds no snapshots.
    EXPECT_EQ(db.GetNextMarkerID(), 0);
}

// The next snapshot number must lie beyond both what the marker file says and what the folder
// holds, or a new image would overwrite an old one.
TEST(MarkerDatabase, SnapshotNumbersGoPastEveryMarkFileOfTheFolderAndTheFile)
{
    const std::string listed = "<Marker><Filename>MARK0000.gif</Filename></Marker>";
    // The larger of the two sources wins. With NextID 1 and MARK0003.jpg in the folder the answer
    // is 4; with NextID 12 and only MARK0000.gif it is 12. Case and extension of an image name do
    // not matter, but digits must follow MARK, so MARKER.txt and MARK.gif are passed over.
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::string markerFile;   // empty: none
        int next;
    } cases[] = {
        {"no marker file", {"MARK0000.gif", "mark0007.GIF", "MARKER.txt", "MARK.gif", "notes.txt"}, "", 8},
        {"older copy of the file", {"MARK0000.gif", "MARK0001.gif", "MARK0003.jpg"},
         File(listed, "<MarkerList NextID=\"1\">"), 4},
        {"file ahead of the folder", {"MARK0000.gif"}, File(listed, "<MarkerList NextID=\"12\">"), 12},
        {"no number in the file", {"MARK0005.gif"}, File(listed, "<MarkerList>"), 6},
        {"huge number", {"MARK99999999999.gif"}, "", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& name : c.files)
            WriteFile(dir / name, "GIF89a");
        if (!c.markerFile.empty())
            WriteFile(dir / "marker.xml", c.markerFile);
        CMarkerDatabase db;
        db.SetFileName((dir / "marker.xml").string());
        // The read fails just where no marker file was written, and the folder alone then supplies
        // the number.
        EXPECT_EQ(c.markerFile.empty(), !db.ReadDatabaseFile());
        EXPECT_EQ(db.GetNextMarkerID(), c.next);
    }

    // Another survey's folder numbers from its own files only; no survey, from 0.
    TempDir first, second;
    WriteFile(first / "MARK0004.gif", "GIF89a");
    WriteFile(second / "MARK0001.gif", "GIF89a");
    CMarkerDatabase db;
    // Setting the path is enough to number from the folder; no read is needed. MARK0004 gives 5,
    // then 6, and the second folder starts over at 2.
    db.SetFileName((first / "marker.xml").string());
    EXPECT_EQ(db.GetNextMarkerID(), 5);
    EXPECT_EQ(db.GetNextMarkerID(), 6);
    db.SetFileName((second / "marker.xml").string());
    EXPECT_EQ(db.GetNextMarkerID(), 2);
    db.SetFileName(std::string());
    EXPECT_EQ(db.GetNextMarkerID(), 0);

    // Snapshots made between pointing the store at its file and reading it count too.
    TempDir later;
    CMarkerDatabase reread;
    // The folder is still empty at this point, so the 10 expected at the end can only come from a
    // fresh look at it during the read: MARK0009 beats the NextID of 1.
    reread.SetFileName((later / "marker.xml").string());
    WriteFile(later / "marker.xml", File(listed, "<MarkerList NextID=\"1\">"));
    WriteFile(later / "MARK0009.gif", "GIF89a");
    ASSERT_TRUE(reread.ReadDatabaseFile());
    EXPECT_EQ(reread.GetNextMarkerID(), 10);
}

TEST(MarkerDatabase, AnUnreadFileGoesAsideUnderANameFreeAtTheWrite)
{
    TempDir dir;
    const fs::path path = dir / "marker.xml";
    // The first name carries no number: 1 gives marker.xml.unread, 2 gives marker.xml.unread2.
    auto aside = [&](int n) { return dir / ("marker.xml.unread" + (n == 1 ? std::string() : std::to_string(n))); };
    WriteFile(path, "<MarkerList><Marker>");
    CMarkerDatabase db;
    db.SetFileName(path.string());
    ASSERT_FALSE(db.ReadDatabaseFile());
    // This only notes the name. The unread file stays where it is until the first save, which
    // moves it aside before writing the new one.
    db.KeepAsideBeforeWrite(aside(1).string());
    // The name told at the open is taken before the first save.
    WriteFile(aside(1), "another file");
    EXPECT_FALSE(db.RefusesWrites());
    TMarker m = Marker(1);
    // With the noted name taken in the meantime, the save picks the next free one, unread2, so
    // neither the unread file nor the stranger's is lost.
    ASSERT_EQ(db.AddMarker(&m, true), 0);
    EXPECT_TRUE(db.IsFileSaved());
    EXPECT_EQ(ReadFile(aside(1)), "another file");
    EXPECT_EQ(ReadFile(aside(2)), "<MarkerList><Marker>");
    EXPECT_EQ(ReadBack(path).GetMarkerCount(), 1);

    // No free name at the open, nor at the first save: nothing is written; one freed later
    // takes the file.
    WriteFile(path, "<MarkerList><Marker>");
    // Names 1 and 2 are in use from the steps above, so filling 3 to 99 leaves none free.
    for (int n = 3; n < 100; ++n)
        WriteFile(aside(n), "older");
    db.SetFileName(path.string());
    // An empty name says that a file must be kept aside but no place for it was found. Until one
    // turns up, writing is refused and the unread file stays untouched.
    db.KeepAsideBeforeWrite(std::string());
    EXPECT_TRUE(db.RefusesWrites());
    EXPECT_FALSE(db.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(path), "<MarkerList><Marker>");
    fs::remove(aside(57));
    // The refusal is worked out anew at the call, so removing one old file is enough to lift it.
    EXPECT_FALSE(db.RefusesWrites());
    EXPECT_TRUE(db.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(aside(57)), "<MarkerList><Marker>");
    // The unread file has been moved and nothing is left to protect, so writes go on although all
    // 99 names are taken again.
    EXPECT_FALSE(db.RefusesWrites());
}

// A save that breaks off must cost neither the old file nor the change in memory.
TEST(MarkerDatabase, FailedRewriteKeepsTheOldFileAndTheChange)
{
    TempDir dir;
    const fs::path path = dir / "marker.xml";
    CMarkerDatabase db;
    db.SetFileName(path.string());
    for (int i = 0; i < 4; ++i) {
        TMarker m = Marker(i, i);
        db.AddMarker(&m, true);
    }
    const std::string before = ReadFile(path);

    g_trace.clear();
    platform::SetTraceSink(&Capture);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Without this, running into the size limit would kill the test process instead of making the
    // write return an error.
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Deleting one of four similar markers shortens the file by about a quarter, so half the old
    // size is still too small for it.
    limit.rlim_cur = before.size() / 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The deletion succeeds in memory and returns true; the failed save shows only in the result
    // of WriteDatabaseFile and in the trace.
    const bool deleted = db.DeleteMarker(0);
    const bool written = db.WriteDatabaseFile();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    platform::SetTraceSink(nullptr);

    EXPECT_TRUE(deleted);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(path), before);
    // The old marker file is the only entry, so nothing half-written was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), "CMarkerDatabase::WriteDatabaseFile() - failed to write the marker file.\n"),
              g_trace.end());
    EXPECT_EQ(Walk(db), (std::vector<int>{1, 2, 3}));
    // Once the limit is back to normal, a plain write brings the file level with the three markers
    // in memory.
    ASSERT_TRUE(db.WriteDatabaseFile());
    EXPECT_EQ(ReadBack(path).GetMarkerCount(), 3);
}

TEST(MarkerDatabase, ALongitudeFarOutOfRangeIsBroughtFullyIntoRangeOnceRead)
{
    // Whole turns are taken off until the value fits: 900 - 720 = 180, -1000 + 1080 = 80, 541 -
    // 720 = -179. The last row is the no-value number and must not be wrapped, as it would turn
    // into a believable longitude near -80.
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"900.000000", 180.0}, {"-1000.000000", 80.0}, {"541.000000", -179.0},
        {"-540.500000", 179.5}, {"12.500000", 12.5}, {"99999.992188", NO_VALUE_D},
    };
    std::string markers;
    for (const auto& c : cases)
        markers += std::string("<Marker><LatitudeDegrees>1.000000</LatitudeDegrees><LongitudeDegrees>") + c.text +
                   "</LongitudeDegrees></Marker>\r\n";
    TempDir dir;
    WriteFile(dir / "m.xml", File(markers));
    CMarkerDatabase db = ReadBack(dir / "m.xml");
    // Saving and reading again moves nothing.
    ASSERT_TRUE(db.WriteDatabaseFile());
    // The first save holds longitudes already brought into range, so a second read and write must
    // give identical bytes.
    const std::string saved = ReadFile(dir / "m.xml");
    CMarkerDatabase again = ReadBack(dir / "m.xml");
    ASSERT_TRUE(again.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(dir / "m.xml"), saved);
    // Markers take their ids in file order, so row i of the table is marker i in both stores.
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].text);
        TMarker m;
        ASSERT_TRUE(db.GetMarker(i, &m));
        if (IsValue(cases[i].expected)) {
            EXPECT_NEAR(m.Location.GetLongitude(), cases[i].expected, 1e-9);
        }
        else
            EXPECT_FALSE(m.Location.IsLongitudeValid());
        ASSERT_TRUE(again.GetMarker(i, &m));
        if (IsValue(cases[i].expected)) {
            EXPECT_NEAR(m.Location.GetLongitude(), cases[i].expected, 1e-9);
        }
    }
}
