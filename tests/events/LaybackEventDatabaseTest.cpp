/*
 * Exercises a store of timed layback events: numbered slots in memory, an index sorted by time,
 * and one XML file that holds the lot. The tests add, replace and delete by slot id, then check
 * the outcome through an index walk, through lookups by time and through the bytes on disk. A file
 * name is set before anything is saved or read, and the files lie in temporary folders. Two tests
 * also route the process-wide trace into g_trace and must set the sink back to null afterwards.
 */
#include "data/SDSDefs.h"
#include "events/LaybackEventDatabase.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Fields other than these two keep the defaults of CLaybackEvent; the exact-file test counts on
// that for the depth it leaves unset.
CLaybackEvent At(double time, int element = -1)
{
    CLaybackEvent e;
    e.Time = time;
    e.SonarElementIndex = element;
    return e;
}

// Ids in index order, by walking it.
std::vector<int> Walk(const CLaybackEventDatabase& db)
{
    std::vector<int> ids;
    CLaybackEvent e;
    // One record serves the entire walk: the call is given no position except the id that the
    // previous step left in it.
    for (bool ok = db.GetFirstEvent(&e); ok; ok = db.GetNextEvent(&e))
        ids.push_back(e.id);
    return ids;
}

// Ids start at 0, so -1 can stand for "no event in force" without clashing with a real one.
int InForce(const CLaybackEventDatabase& db, double t)
{
    CLaybackEvent e;
    return db.GetEventAtTime(t, &e) ? e.id : -1;
}

// Capture is handed over as a plain function and can carry no state, so the lines land in a
// global. Tests clear it before they count or search.
std::vector<std::string> g_trace;
void Capture(const std::string& line) { g_trace.push_back(line); }

// The closing tag is fixed, so a replacement root must still open laybackevent_list. The default
// root carries survey id 9, which the append test expects to find in the store.
std::string File(const std::string& events, const std::string& root = "<laybackevent_list survey_id=\"9\">")
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + root + "\r\n" + events + "</laybackevent_list>\r\n";
}

} // namespace

// Ids follow the order of adding, while the index follows time. Times 10, 5, 10 become ids 0, 1, 2
// and are walked as 1, 2, 0.
TEST(LaybackEventDatabase, IndexOrderTiesAndEventInForce)
{
    TempDir dir;
    CLaybackEventDatabase db;
    db.SetFileName((dir / "layback.xml").string());
    for (double t : {10.0, 5.0, 10.0}) {
        CLaybackEvent e = At(t);
        const int id = db.AddEvent(&e, false);
        EXPECT_EQ(e.id, id);  // the caller's record learns its id
    }
    EXPECT_FALSE(fs::exists(dir / "layback.xml"));  // not saved
    // A null record is refused with -1 and takes no slot, so the count below is still 3.
    EXPECT_EQ(db.AddEvent(nullptr, true), -1);
    EXPECT_EQ(db.GetEventCount(), 3);
    EXPECT_EQ(Walk(db), (std::vector<int>{1, 2, 0}));
    // The position returned lies before entries of equal time: 10 gives 1, just after the 5. A
    // time past the last gives the count, 3, and one before the first gives 0.
    EXPECT_EQ(db.FindInsertPosition(10), 1);
    EXPECT_EQ(db.FindInsertPosition(11), 3);
    EXPECT_EQ(db.FindInsertPosition(1), 0);

    // The event in force is the last in index order whose time is not later than the one asked
    // for. At 10 both id 2 and id 0 qualify and id 0 wins, being behind id 2 in the index. Before
    // 5 there is none, and NaN finds none either.
    const std::pair<double, int> times[] = {{10, 0}, {100, 0}, {7, 1}, {5, 1}, {4.9, -1}, {9.999, 1}, {NAN, -1}};
    for (auto [t, id] : times)
        EXPECT_EQ(InForce(db, t), id) << t;
    EXPECT_EQ(db.FindEventAtTime(4.9), -1);

    // Replacing id 0 with an earlier time re-sorts it.
    CLaybackEvent moved = At(3);
    moved.id = 77;  // the slot decides
    ASSERT_TRUE(db.ReplaceEvent(0, &moved));
    EXPECT_EQ(Walk(db), (std::vector<int>{0, 1, 2}));
    CLaybackEvent back;
    ASSERT_TRUE(db.GetEvent(0, &back));
    EXPECT_EQ(back.id, 0);
    // Id 0 now starts at 3, so it covers time 4, where nothing was in force before the move.
    EXPECT_EQ(InForce(db, 4), 0);

    CLaybackEvent none;
    // An id that is not in the store gives no successor, and a null record is refused rather than
    // filled.
    EXPECT_FALSE(db.GetNextEvent(&none, 99));
    EXPECT_FALSE(db.GetNextEvent(nullptr));
    EXPECT_FALSE(db.GetFirstEvent(nullptr));
    EXPECT_TRUE(db.GetNextEvent(&none, 0));
    EXPECT_EQ(none.id, 1);
    // Three slots make 0 to 2 the valid ids; 3 is the first past the end.
    EXPECT_FALSE(db.ReplaceEvent(3, &moved));
    EXPECT_FALSE(db.ReplaceEvent(-1, &moved));
    EXPECT_FALSE(db.ReplaceEvent(1, nullptr));
    EXPECT_FALSE(db.GetEvent(-1, &none));
    EXPECT_FALSE(db.GetEvent(3, &none));
    EXPECT_FALSE(db.GetEvent(0, nullptr));
}

// Deletion empties a slot but does not close the gap, so the ids of the other events stay valid
// for the life of the store. The file holds only the live events, and a store that reads it
// numbers them afresh.
TEST(LaybackEventDatabase, DeleteKeepsTheSlotAndReadRenumbers)
{
    TempDir dir;
    CLaybackEventDatabase db;
    db.SetFileName((dir / "layback.xml").string());
    for (double t : {1.0, 2.0, 3.0}) {
        // Elements 10, 20 and 30 mark the three events, so they can be told apart in the file and
        // after renumbering.
        CLaybackEvent e = At(t, static_cast<int>(t) * 10);
        db.AddEvent(&e, true);
    }
    ASSERT_TRUE(db.DeleteEvent(1));
    EXPECT_EQ(db.GetEventCount(), 3);
    EXPECT_EQ(db.GetIndexedEventCount(), 2);
    CLaybackEvent deleted;
    // Fetching a deleted slot still succeeds. A caller has to look at the id or IsValid() to learn
    // that the event is gone.
    ASSERT_TRUE(db.GetEvent(1, &deleted));
    EXPECT_EQ(deleted.id, -1);
    EXPECT_FALSE(deleted.IsValid());
    // The event at 2 is out of the index, so 2.5 falls back to the one at 1, which is id 0.
    EXPECT_EQ(InForce(db, 2.5), 0);

    const std::string file = ReadFile(dir / "layback.xml");
    EXPECT_EQ(file.find("<sonarindex>20</sonarindex>"), std::string::npos);
    // Deleting again rewrites the file and still answers true.
    fs::remove(dir / "layback.xml");
    EXPECT_TRUE(db.DeleteEvent(1));
    EXPECT_EQ(ReadFile(dir / "layback.xml"), file);
    EXPECT_FALSE(db.DeleteEvent(3));
    EXPECT_FALSE(db.DeleteEvent(-1));

    // Two events remain in the file, so the one with element 30 is id 1 here although it is id 2
    // in the store that wrote it. An id must not be carried from one store to another.
    CLaybackEventDatabase reader;
    reader.SetFileName((dir / "layback.xml").string());
    ASSERT_TRUE(reader.ReadDatabaseFile());
    EXPECT_EQ(reader.GetEventCount(), 2);
    CLaybackEvent e;
    ASSERT_TRUE(reader.GetEvent(1, &e));
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.SonarElementIndex, 30);

    // Replacing the deleted slot brings the event back under its id.
    CLaybackEvent revived = At(2.5, 25);
    ASSERT_TRUE(db.ReplaceEvent(1, &revived));
    EXPECT_EQ(Walk(db), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(InForce(db, 2.7), 1);

    // Slots and index are emptied together; the file name stays, so the store can go on saving to
    // the same path.
    db.RemoveAllEvents();
    EXPECT_EQ(db.GetEventCount(), 0);
    EXPECT_EQ(db.GetIndexedEventCount(), 0);
    EXPECT_EQ(db.GetFileName(), (dir / "layback.xml").string());
}

// The layout is compared byte for byte: element order, CRLF line ends, six decimals and upper-case
// flags are all part of the format.
TEST(LaybackEventDatabase, WritesTheExactFileAndReadsItBack)
{
    TempDir dir;
    const std::string path = (dir / "layback.xml").string();
    CLaybackEventDatabase db;
    db.SetFileName(path);
    ASSERT_TRUE(db.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<laybackevent_list survey_id=\"0\"/>\r\n");

    // This id lies above 2147483647, so a signed 32-bit conversion on the way out or in would show
    // as a changed number.
    db.SetSurveyID(3000000000u);
    CLaybackEvent e = At(12.1234567, 42);
    // The file has no element for the real time, so the 99 is lost and the reader reports 0.
    e.RealTime = 99;
    e.XOffset = -1.5;
    e.YOffset = 2.25;
    e.ZOffset = 0.5;
    e.CableOut = 120;
    e.AutoCableOut = true;
    e.CatenaryAdjustment = 0.1;
    e.AutoDepth = false;
    db.AddEvent(&e, true);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
        "<laybackevent_list survey_id=\"3000000000\">\r\n"
        "<event>\r\n"
        "<sonarindex>42</sonarindex>\r\n"
        "<timestamp>12.123457</timestamp>\r\n"
        "<x_offset>-1.500000</x_offset>\r\n"
        "<y_offset>2.250000</y_offset>\r\n"
        "<z_offset>0.500000</z_offset>\r\n"
        "<cable_out>120.000000</cable_out>\r\n"
        "<auto_cable_out>TRUE</auto_cable_out>\r\n"
        "<catenary_adjustment>0.100000</catenary_adjustment>\r\n"
        "<depth_below_water>99999.992188</depth_below_water>\r\n"
        "<auto_depth>FALSE</auto_depth>\r\n"
        "</event>\r\n"
        "</laybackevent_list>\r\n";
    EXPECT_EQ(ReadFile(path), expected);

    CLaybackEventDatabase reader;
    reader.SetFileName(path);
    ASSERT_TRUE(reader.ReadDatabaseFile());
    EXPECT_EQ(reader.GetSurveyID(), 3000000000u);
    CLaybackEvent back;
    ASSERT_TRUE(reader.GetEvent(0, &back));
    EXPECT_DOUBLE_EQ(back.Time, 12.123457);  // six decimals
    EXPECT_EQ(back.RealTime, 0);
    EXPECT_EQ(back.SonarElementIndex, 42);
    EXPECT_EQ(back.XOffset, -1.5);
    EXPECT_TRUE(back.AutoCableOut);
    EXPECT_FALSE(back.AutoDepth);
    EXPECT_FALSE(IsValue(back.DepthBelowWater));
    EXPECT_EQ(ReadFile(path), expected);  // reading does not rewrite
    // Rounding to six decimals happened at the first save, so writing what was read gives the same
    // bytes again.
    ASSERT_TRUE(reader.WriteDatabaseFile());
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(LaybackEventDatabase, ReadsTheFileVariations)
{
    // TRUEISH counts as true, while "true" and " TRUE" in the rows below do not: the flag is
    // decided by its first four characters, with case respected and blanks not skipped.
    const std::string full =
        "<event><sonarindex>4</sonarindex><timestamp>8.5</timestamp><x_offset>1</x_offset><y_offset>2</y_offset>"
        "<z_offset>3</z_offset><cable_out>50</cable_out><auto_cable_out>TRUE</auto_cable_out>"
        "<catenary_adjustment>0.2</catenary_adjustment><depth_below_water>7</depth_below_water>"
        "<auto_depth>TRUEISH</auto_depth></event>\r\n";
    // The expected values describe event 0 only; a row with count 0 stops after the count and file
    // checks.
    struct Case {
        const char* what;
        std::string file;
        int count;
        double time, cable, depth, catenary;
        bool autoCable, autoDepth;
    };
    const double N = NO_VALUE_D;
    // A missing element keeps its default, while one present but malformed, not finite or out of
    // range becomes 0. Elements are looked for in file order: a cable_out ahead of the timestamp
    // is passed over, yet the depth after it is still found. The reference &#52; is the digit 4,
    // so "&#52;0" reads as 40.
    const Case cases[] = {
        {"full", File(full), 1, 8.5, 50, 7, 0.2, true, true},
        {"UTF-16LE", "", 1, 8.5, 50, 7, 0.2, true, true},
        {"lower-case flag", File("<event><auto_cable_out>true</auto_cable_out><note/><auto_depth> TRUE</auto_depth></event>"),
         1, 0, N, N, 0.05, false, false},
        {"missing values", File("<event><timestamp>2</timestamp></event>\r\n<event/>\r\n"), 2, 2, N, N, 0.05, false, false},
        {"out of order", File("<event><cable_out>50</cable_out><timestamp>3</timestamp><depth_below_water>9</depth_below_water></event>"),
         1, 3, N, 9, 0.05, false, false},
        {"malformed numbers", File("<event><timestamp>abc</timestamp><cable_out>nan</cable_out><depth_below_water>1e999</depth_below_water></event>"),
         1, 0, 0, 0, 0.05, false, false},
        {"no events", File("", "<laybackevent_list>"), 0, 0, 0, 0, 0, false, false},
        {"CDATA and entities", File("<event><timestamp><![CDATA[6.25]]></timestamp><cable_out>&#52;0</cable_out></event>"),
         1, 6.25, 40, N, 0.05, false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string bytes = c.file;
        if (bytes.empty()) {
            const std::string eight = File(full);
            // The byte order mark FF FE announces UTF-16LE and has to win over the ISO-8859-1
            // still named in the declaration. The text is plain ASCII, so a zero byte after each
            // character is the complete conversion.
            bytes = "\xFF\xFE";
            for (char ch : eight) {
                bytes += ch;
                bytes += '\0';
            }
        }
        WriteFile(dir / "l.xml", bytes);
        CLaybackEventDatabase db;
        db.SetFileName((dir / "l.xml").string());
        ASSERT_TRUE(db.ReadDatabaseFile()) << c.what;
        ASSERT_EQ(db.GetEventCount(), c.count) << c.what;
        EXPECT_EQ(ReadFile(dir / "l.xml"), bytes) << c.what;
        if (c.count == 0)
            continue;
        CLaybackEvent e;
        ASSERT_TRUE(db.GetEvent(0, &e));
        EXPECT_EQ(e.id, 0) << c.what;
        EXPECT_DOUBLE_EQ(e.Time, c.time) << c.what;
        EXPECT_DOUBLE_EQ(e.CableOut, c.cable) << c.what;
        EXPECT_DOUBLE_EQ(e.DepthBelowWater, c.depth) << c.what;
        EXPECT_DOUBLE_EQ(e.CatenaryAdjustment, c.catenary) << c.what;
        EXPECT_EQ(e.AutoCableOut, c.autoCable) << c.what;
        EXPECT_EQ(e.AutoDepth, c.autoDepth) << c.what;
    }
}

// Reading adds to what the store holds instead of replacing it, so a caller wanting only the
// file's events must empty the store first. A failed read adds nothing.
TEST(LaybackEventDatabase, ReadAppendsAndFailuresKeepTheStore)
{
    TempDir dir;
    WriteFile(dir / "l.xml", File("<event><timestamp>1</timestamp></event><event><timestamp>2</timestamp></event>"));
    CLaybackEventDatabase db;
    db.SetFileName((dir / "l.xml").string());
    CLaybackEvent first = At(0.5);
    db.AddEvent(&first, false);
    ASSERT_TRUE(db.ReadDatabaseFile());
    EXPECT_EQ(db.GetEventCount(), 3);  // ids run on from the slots held
    EXPECT_EQ(db.GetSurveyID(), 9u);
    EXPECT_EQ(Walk(db), (std::vector<int>{0, 1, 2}));

    g_trace.clear();
    platform::SetTraceSink(&Capture);
    // Each pair gives the start of the expected trace line and the file text that provokes it: no
    // file, no root element, text that does not parse, and a foreign root.
    const std::pair<const char*, std::string> bad[] = {
        {"LoadFile() failed.\n", ""},  // missing file
        {"CLaybackEventDatabase::ReadDatabaseFile() -> m_xml.IsWellFormed() failed. There is probably no root element in the document.\n",
         "<?xml version=\"1.0\"?>\r\n"},
        {"CLaybackEventDatabase::ReadDatabaseFile - cannot parse", "<laybackevent_list><event>"},
        {"CLaybackEventDatabase::ReadDatabaseFile - failed to find the laybackevent_list element.\n", "<MarkerList/>"},
    };
    for (const auto& [line, text] : bad) {
        g_trace.clear();
        const fs::path p = dir / "bad.xml";
        // The file of the previous round must go, or the missing-file case would depend on its
        // place in the list.
        fs::remove(p);
        if (!text.empty())
            WriteFile(p, text);
        db.SetFileName(p.string());
        EXPECT_FALSE(db.ReadDatabaseFile()) << line;
        ASSERT_EQ(g_trace.size(), 1u) << line;
        // rfind from position 0 is a "starts with" test, needed because the parse failure adds
        // details after the fixed words.
        EXPECT_EQ(g_trace[0].rfind(line, 0), 0u) << g_trace[0];
        EXPECT_EQ(db.GetEventCount(), 3);
    }
    platform::SetTraceSink(nullptr);
}

TEST(LaybackEventDatabase, FailedRewriteKeepsTheOldFileAndTheChange)
{
    TempDir dir;
    const std::string path = (dir / "layback.xml").string();
    CLaybackEventDatabase db;
    db.SetFileName(path);
    for (int i = 0; i < 5; ++i) {
        CLaybackEvent e = At(i);
        db.AddEvent(&e, true);
    }
    const std::string before = ReadFile(path);

    g_trace.clear();
    platform::SetTraceSink(&Capture);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the store can report.
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Half the present size is too little for five events, let alone six. Only the soft limit is
    // lowered, so it can be raised again without privileges.
    limit.rlim_cur = before.size() / 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    CLaybackEvent e = At(9);
    // AddEvent returns the new id even though its save fails; only WriteDatabaseFile tells the
    // caller about the file.
    const int id = db.AddEvent(&e, true);
    const bool written = db.WriteDatabaseFile();
    // Limit, signal handler and sink belong to the whole process, so they are put back before the
    // checks, which may themselves end the test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    platform::SetTraceSink(nullptr);

    EXPECT_EQ(id, 5);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(path), before);
    // One entry in the folder means that the failed attempt left no partial file beside the old
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(),
                        "CLaybackEventDatabase::WriteDatabaseFile() - failed to write the layback event file.\n"),
              g_trace.end());
    EXPECT_EQ(db.GetEventCount(), 6);
    // With the limit lifted, the event kept in memory reaches the disk at the next write.
    ASSERT_TRUE(db.WriteDatabaseFile());
    EXPECT_NE(ReadFile(path).find("<timestamp>9.000000</timestamp>"), std::string::npos);
}
