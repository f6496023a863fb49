// The survey's line events beside its document: written whole at each event, read back as the
// survey opens again, and a file that cannot be read left as it is.
#include "events/LineEventLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

CLineEvent Event(CLineEvent::Kind kind, bool completed, const std::string& line, double time, int ping)
{
    CLineEvent e;
    e.kind = kind;
    e.completed = completed;
    e.LineName = line;
    e.LineNumber = 3;
    e.Time = time;
    e.SonarElementIndex = ping;
    e.Latitude = 52.123456789;
    e.Longitude = -4.987654321;
    return e;
}

} // namespace

TEST(LineEventLog, EventsAreKeptBesideTheSurveyAndComeBackWhenItOpensAgain)
{
    TempDir dir;
    const std::string document = (dir / "S1.xvy").string();
    CLineEventLog log;
    ASSERT_TRUE(log.Open(document, nullptr));
    EXPECT_EQ(log.FilePath(), (dir / "S1.lines.xml").string());
    std::string why;
    ASSERT_TRUE(log.Add(Event(CLineEvent::Kind::Start, false, "N<1> & \xC3\xBC", 12.5, 7), &why)) << why;
    ASSERT_TRUE(log.Add(Event(CLineEvent::Kind::End, true, "N<1> & \xC3\xBC", 80.25, 90), &why)) << why;

    CLineEventLog again;
    ASSERT_TRUE(again.Open(document, nullptr));
    ASSERT_EQ(again.Events().size(), 2u);
    const CLineEvent& start = again.Events()[0];
    EXPECT_EQ(start.KindText(), "Start");
    EXPECT_EQ(start.LineName, "N<1> & \xC3\xBC");
    EXPECT_EQ(start.LineNumber, 3);
    EXPECT_EQ(start.Time, 12.5);
    EXPECT_EQ(start.SonarElementIndex, 7);
    EXPECT_NEAR(start.Latitude, 52.123456789, 1e-9);
    EXPECT_NEAR(start.Longitude, -4.987654321, 1e-9);
    EXPECT_EQ(again.Events()[1].KindText(), "End");
    // A session continued adds after them; a line left before its end says so.
    ASSERT_TRUE(again.Add(Event(CLineEvent::Kind::End, false, "N2", 95, 101), &why)) << why;
    CLineEventLog third;
    ASSERT_TRUE(third.Open(document, nullptr));
    ASSERT_EQ(third.Events().size(), 3u);
    EXPECT_EQ(third.Events()[2].KindText(), "Left");
    EXPECT_EQ(third.Events()[2].id, 2);
}

TEST(LineEventLog, AFileThatCannotBeReadIsToldAndMovedAsideBeforeTheFirstEvent)
{
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", "<?xml version=\"1.0\"?>\r\n<LineEvents>\r\n<LineEvent>\r\n<Kind>Start"},
        {"another document", "<?xml version=\"1.0\"?>\r\n<Markers/>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string document = (dir / "S1.xvy").string();
        WriteFile(dir / "S1.lines.xml", c.bytes);
        CLineEventLog log;
        std::string why;
        EXPECT_FALSE(log.Open(document, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(log.AsidePath(), (dir / "S1.lines.xml.unread").string());
        // Nothing is moved until there is an event to write.
        EXPECT_EQ(ReadFile(dir / "S1.lines.xml"), c.bytes);
        why.clear();
        EXPECT_TRUE(log.Add(Event(CLineEvent::Kind::Start, false, "N1", 1, 0), &why)) << why;
        // The unread bytes are kept as they were; the new file holds the event.
        EXPECT_EQ(ReadFile(dir / "S1.lines.xml.unread"), c.bytes);
        CLineEventLog again;
        ASSERT_TRUE(again.Open(document, nullptr));
        ASSERT_EQ(again.Events().size(), 1u);
        EXPECT_EQ(again.Events()[0].LineName, "N1");
    }
}
