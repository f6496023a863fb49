// The survey report of a recorded survey opened in a real main frame: the markers, the
// captures and the snapshots come through the frame's messages, not a stand-in store.
#include "app/kit/MessageArgs.h"
#include "EventWindowFixture.h"

#include "platform/Format.h"
#include "recording/SurveyReport.h"

#include <QImage>

#include <map>

using namespace eventtest;

namespace {

class MarkerReport : public EventWindowTest {};

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(MarkerReport, BlocksCapturesAndSnapshotsOfTheLiveMarkersComeFromTheFrame)
{
    TMarker wreck = MakeMarker("wreck", times.pings[30], 30);
    wreck.SonarChannel = 2;
    wreck.Range = 50.0;
    wreck.Altitude = 3.25;
    TMarker gone = MakeMarker("gone", times.pings[10], 10);
    TMarker buoy = MakeMarker("buoy", times.pings[20], 20, TMarker::TYPE_WAYPOINT);
    TMarker escape = MakeMarker("escape", times.pings[5], 5);
    escape.Filename = "../outside.gif";
    WriteMarkers({wreck, gone, buoy, escape}, {1});
    testsupport::WriteFile(folder / "wreck.gif", "snapshot of the wreck");
    testsupport::WriteFile(dir / "outside.gif", "not the survey's");
    Open(3, 0);

    CDataManager& dm = frame->SurveyDataManager();
    CDataManagerReportSource source(&dm);
    CSurveyReport report(source);
    ASSERT_TRUE(report.Write());
    const fs::path out = folder / "report";
    const std::string html = testsupport::ReadFile(out / "report.html");

    // One block per live marker, none for the deleted slot.
    EXPECT_EQ(Occurrences(html, "<!--- Marker Details !--->"), 3u);
    EXPECT_EQ(html.find("gone"), std::string::npos);
    for (const char* name : {"wreck", "buoy", "escape"})
        EXPECT_NE(html.find(std::string("<a name=\"") + name + "\">"), std::string::npos) << name;

    // The frame captured itself at each marker that is not a waypoint, under its slot.
    std::map<std::string, int> slotOf;
    for (int i = 0; i < frame->SendMessage(WM_VORN_MARKEREVENT_COUNT); ++i) {
        TMarker m;
        if (frame->SendMessage(WM_VORN_MARKEREVENT_GET, MsgW<WM_VORN_MARKEREVENT_GET>(i), MsgL<WM_VORN_MARKEREVENT_GET>(&m)) == 1 &&
            m.IsValid())
            slotOf[m.Name] = i;
    }
    ASSERT_EQ(slotOf.size(), 3u);
    for (int slot : {slotOf["wreck"], slotOf["escape"]}) {
        const std::string capture = platform::Format("WF%04i.jpg", slot);
        EXPECT_FALSE(QImage(QString::fromStdString((out / capture).string())).isNull()) << capture;
        EXPECT_NE(html.find("<a href=\"" + capture + "\"><img src=\"" + capture + "\""), std::string::npos) << capture;
    }
    EXPECT_FALSE(fs::exists(out / platform::Format("WF%04i.jpg", slotOf["buoy"])));
    const std::size_t buoyBlock = html.find("<a name=\"buoy\">");
    ASSERT_NE(buoyBlock, std::string::npos);
    EXPECT_EQ(html.substr(buoyBlock, html.find("<!--- Marker Details", buoyBlock) - buoyBlock).find("Screen Capture"),
              std::string::npos);

    // The snapshot is copied beside the page; a name reaching out of the survey is not.
    EXPECT_EQ(testsupport::ReadFile(out / "wreck.gif"), "snapshot of the wreck");
    EXPECT_FALSE(fs::exists(out / "outside.gif"));
    EXPECT_FALSE(fs::exists(folder / "outside.gif"));
    EXPECT_EQ(html.find("outside.gif"), std::string::npos);

    // Ping 30 was recorded 3.1 s after the first SYNC.
    const std::size_t wreckBlock = html.find("<a name=\"wreck\">");
    ASSERT_NE(wreckBlock, std::string::npos);
    const std::string block = html.substr(wreckBlock, html.find("<!--- Marker Details", wreckBlock) - wreckBlock);
    EXPECT_NE(block.find("<tr><td>Elapsed Time:</td><td>00:00:03</td></tr>"), std::string::npos);
    EXPECT_NE(block.find("<tr><td>Channel:</td><td>Starboard 1</td></tr>"), std::string::npos);
    EXPECT_NE(block.find("<img src=\"wreck.gif\" border=\"0\" width=\"500\" height=\"500\"/>"), std::string::npos);
    EXPECT_NE(block.find("<tr><td>Water Depth:</td><td>Not Available</td></tr>"), std::string::npos);
}
