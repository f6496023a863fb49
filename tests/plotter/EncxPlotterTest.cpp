// The two chart plot surfaces over the S-57 test cells: geometry, range, zoom, options, the
// chart slot, and drawing without charts.
#include "plotter/charts/EncxPlotter.h"

#include "data/Location.h"
#include "data/SDSDefs.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Runs the premium and the standard chart surface over the same S-57 cells and compares display
// scales, painted images and render counts. A range is turned into a whole display scale, and the
// range read back follows from that scale. Paint gives each image the same size and a black
// ground, so two images can be compared directly. Trace lines are gathered in one shared list, and
// the last case fills and empties the global chart slot.
std::string Charts() { return testsupport::TestData("s57").string(); }

const QRect kClient(0, 0, 800, 600);
constexpr double kLat = -32.375, kLon = 60.955;   // the approach cell

QImage Paint(CEncxPlotter& p, bool* ok = nullptr)
{
    QImage image(kClient.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const bool drawn = p.Draw(&painter, kClient);
    if (ok)
        *ok = drawn;
    return image;
}

// A range whose scale works out to the current one (the scale is truncated).
double SameScaleRange(const CEncxPlotter& p)
{
    // Aims at the middle of the truncation step: at scale 5000 the range grows by 5000.5 / 5000,
    // which truncates back to 5000. The unchanged range could fall just below 5000 through
    // rounding and give 4999.
    return p.GetRange() * (p.GetDisplayScale() + 0.5) / p.GetDisplayScale();
}

std::vector<std::string>& Traced()
{
    static std::vector<std::string> lines;
    return lines;
}

// Collects trace lines for its lifetime and removes the sink at the end, also when an ASSERT
// leaves the test early. Create it before the plotter, since opening the chart folder already
// traces.
struct TraceCapture {
    TraceCapture()
    {
        Traced().clear();
        platform::SetTraceSink([](const std::string& line) { Traced().push_back(line); });
    }
    ~TraceCapture() { platform::SetTraceSink(nullptr); }
};

} // namespace

TEST(EncxPlotter, FreshPlotterShowsTheMiddleOfItsChartsAtOneToFiveThousand)
{
    CEncxPremiumPlotter p(kClient, nullptr, Charts());
    EXPECT_EQ(p.GetDisplayScale(), 5000);
    CGeoRect charts;
    ASSERT_TRUE(p.GetLayer().ChartExtent(charts));
    // With no centre set, the plotter takes the middle of the chart extent, which must land on the
    // middle of the 800 x 600 client.
    EXPECT_EQ(p.GeoToPixel((charts.north + charts.south) / 2, (charts.east + charts.west) / 2), QPoint(400, 300));
    EXPECT_GT(p.GetNorth(), p.GetSouth());
    EXPECT_GT(p.GetEast(), p.GetWest());
    // 600 rows of 1.905 m
    EXPECT_NEAR(p.GetRange(), 600 * 5000 * 0.000381, 10.0);

    double lat = 0, lon = 0;
    p.PixelToGeo(0, 0, &lat, &lon);
    EXPECT_DOUBLE_EQ(lat, p.GetNorth());
    EXPECT_DOUBLE_EQ(lon, p.GetWest());
    EXPECT_EQ(p.GeoToPixel(NO_VALUE_D, kLon), QPoint(-1, -1));
}

TEST(EncxPlotter, RangeSetsTheScaleAndNothingMeaninglessReachesIt)
{
    CEncxUdePlotter p(kClient, nullptr, Charts());
    p.SetCenter(kClient, kLat, kLon);
    p.SetRange(2000.0);
    // The range is not kept exactly: 2000 m over 600 rows of 0.381 mm is a scale of about 8748.9,
    // cut to a whole number, so the range read back is slightly smaller.
    EXPECT_NEAR(p.GetRange(), 2000.0, 2000.0 * 0.01);
    const long scale = p.GetDisplayScale();
    for (double bad : {0.0, -100.0, std::nan(""), double(INFINITY)}) {
        p.SetRange(bad);
        EXPECT_EQ(p.GetDisplayScale(), scale) << bad;
    }
    // a view without height measures no distance to scale by
    CEncxUdePlotter flat(QRect(0, 0, 800, 0), nullptr, Charts());
    const long before = flat.GetDisplayScale();
    flat.SetRange(2000.0);
    EXPECT_EQ(flat.GetDisplayScale(), before);
    EXPECT_GT(flat.GetDisplayScale(), 0);
}

TEST(EncxPlotter, ZoomStepsThroughTheScalesAndStopsAtTheEnds)
{
    CEncxPremiumPlotter p(kClient, nullptr, Charts());
    // The steps follow a fixed list, here 500, 3000, 5000 and 8000 among others. One step in and
    // two out therefore end one step above the start.
    p.ZoomIn();
    EXPECT_EQ(p.GetDisplayScale(), 3000);
    p.ZoomOut();
    p.ZoomOut();
    EXPECT_EQ(p.GetDisplayScale(), 8000);
    // More steps than the list has below 8000, so the last ones must stay at 500.
    for (int i = 0; i < 10; ++i)
        p.ZoomIn();
    EXPECT_EQ(p.GetDisplayScale(), 500);
}

TEST(EncxPlotter, OptionsReachTheChartWhenTheDisplaySettingsAreApplied)
{
    CEncxPremiumPlotter premium(kClient, nullptr, Charts());
    premium.SetCenter(kClient, kLat, kLon);
    premium.SetRange(4000.0);
    const QImage before = Paint(premium);
    EXPECT_EQ(Paint(premium), before);
    // Two paints, one render: the second paint reuses the stored frame.
    EXPECT_EQ(premium.GetChartRenders(), 1) << "an unchanged view paints its last frame";

    premium.SetShowSoundings(false);
    premium.SetShowText(false, false);
    premium.SetRange(SameScaleRange(premium));   // same scale: the premium chart applies nothing
    EXPECT_EQ(Paint(premium), before);
    EXPECT_EQ(premium.GetChartRenders(), 1);
    // The same centre again moves nothing, yet on the premium chart this call applies the options
    // set above, and the next paint has to render anew.
    premium.SetCenter(kClient, kLat, kLon);
    const QImage without = Paint(premium);
    EXPECT_NE(without, before);
    EXPECT_EQ(premium.GetChartRenders(), 2);

    // the standard chart applies them again at every range
    CEncxUdePlotter standard(kClient, nullptr, Charts());
    standard.SetCenter(kClient, kLat, kLon);
    standard.SetRange(4000.0);
    // Both kinds draw the same picture from equal options, so the premium image also serves as the
    // reference here.
    EXPECT_EQ(Paint(standard), before);
    standard.SetShowSoundings(false);
    standard.SetShowText(false, false);
    // Here SetRange alone is enough, though the scale stays the same; this is where the two kinds
    // differ.
    standard.SetRange(SameScaleRange(standard));
    EXPECT_EQ(standard.GetDisplayScale(), premium.GetDisplayScale());
    EXPECT_NE(Paint(standard), before);
    EXPECT_EQ(standard.GetChartRenders(), 2);
}

TEST(EncxPlotter, WithoutChartsTheDrawFailsWhiteAndIsTracedOnce)
{
    testsupport::TempDir empty;
    TraceCapture capture;
    CEncxPremiumPlotter p(kClient, nullptr, empty.path());
    ASSERT_EQ(p.GetChartProblems().size(), 1u);
    EXPECT_EQ(Traced().size(), 1u) << "the folder's problem is said once";
    bool ok = true;
    const QImage image = Paint(p, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(image.pixelColor(400, 300), QColor(Qt::white));
    Paint(p, &ok);
    EXPECT_FALSE(ok);
    // The folder's line plus one for the draws: the second failed draw adds nothing, so repainting
    // does not flood the trace.
    EXPECT_EQ(Traced().size(), 2u) << "one line for the failed draws";
    EXPECT_NE(Traced().back().find("CEncxPlotter::Draw()"), std::string::npos);
    EXPECT_FALSE(p.Draw(nullptr, kClient));

    // the view keeps working without charts, and draws once they are there
    p.SetCenter(kClient, kLat, kLon);
    // Positions still convert with no chart open, because the geometry needs just the centre, the
    // scale and the client size.
    EXPECT_EQ(p.GeoToPixel(kLat, kLon), QPoint(400, 300));
    // A new folder on a live plotter is enough for drawing to succeed; it need not be built again.
    p.SetChartFolder(Charts());
    Paint(p, &ok);
    EXPECT_TRUE(ok);
}

TEST(EncxPlotter, TheChartSlotMakesBothChartKinds)
{
    // The folder is passed as a function rather than a string, and the slot then serves 1 as
    // premium and 2 as standard.
    InstallChartPlotters([] { return Charts(); });
    std::unique_ptr<CNavigationPlotter> premium(CreateChartPlotter(1, kClient, nullptr));
    std::unique_ptr<CNavigationPlotter> standard(CreateChartPlotter(2, kClient, nullptr));
    ASSERT_TRUE(dynamic_cast<CEncxPremiumPlotter*>(premium.get()));
    ASSERT_TRUE(dynamic_cast<CEncxUdePlotter*>(standard.get()));
    EXPECT_TRUE(static_cast<CEncxPlotter*>(premium.get())->GetLayer().IsOpen());
    EXPECT_EQ(CreateChartPlotter(0, kClient, nullptr), nullptr);
    // The slot is global, so it is emptied for tests that expect no factory.
    SetChartPlotterFactory(nullptr);
}
