// The survey lines on the plotter: drawn in the projection of the chartless sheet and of both
// chart plotters, the active line, the lines run and those still to run told apart, names
// beside the lines, and the lines in force followed as the frame relays them.
#include "PlotterViewFixture.h"

#include "mosaic/MosaicLayer.h"
#include "plotter/PlanLinesLayer.h"
#include "support/SceneGenerator.h"

#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double DEEP_LAT = -32.43816, DEEP_LON = 61.07378;   // open water of the test chart cells

// Three north-south lines a quarter of a 3000 m high, 400 x 300 view apart, reaching past its
// top and bottom: the first run (southbound), the second active (northbound, as a block turns
// every other line), the third still to run (southbound).
TSurveyLines ThreeLines(double lat, double lon)
{
    const double dLon = 1000.0 / (111240.0 * std::cos(lat * M_PI / 180.0));
    std::vector<PlanLine> lines;
    for (int i = 0; i < 3; ++i) {
        const double x = lon + (i - 1) * dLon;
        PlanLine line;
        line.name = std::string(1, static_cast<char>('A' + i)) + "-" + std::to_string(i + 1);
        line.points = {{lat + 0.03, x}, {lat - 0.03, x}};
        if (i == 1)
            std::swap(line.points[0], line.points[1]);
        lines.push_back(line);
    }
    TSurveyLines out;
    out.plan.SetLines(lines);
    out.run = {true, false, false};
    out.activeLine = 1;
    return out;
}

// A 400 x 300 view on a surface (0 the chartless sheet, 1 and 2 the charts of the test cells),
// made while the main window holds the given lines in force.
struct PlanView : plottertest::PlotterOn {
    explicit PlanView(int chart = 0, double lat = 52.0, double lon = 4.0, double range = 3000.0,
                      const TSurveyLines& inForce = {})
        : PlotterOn(chart, testsupport::TestData("s57"), lat, lon, range, 400, 300, inForce)
    {
    }

    // As the frame relays the lines in force to the plotter's bar, which hands them on.
    void Relay(TSurveyLines lines)
    {
        view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
        testsupport::PumpEvents(20);
    }
    QPoint Pixel(double lat, double lon) const
    {
        QPoint p;
        view.Model().LocationToPixel(&p, lat, lon);
        return p;
    }
    // The column of a north-south line of the plan.
    int Column(const TSurveyLines& lines, int i) const
    {
        const PlanPoint& p = lines.plan.Lines()[static_cast<std::size_t>(i)].points[0];
        return Pixel(main.plotter.GetCenter().GetLatitude(), p.lon).x();
    }
};

// Whether the colour is at (x, y) or a pixel either side of it across a north-south line.
bool Across(const QImage& img, int x, int y, QRgb colour)
{
    for (int dx = -1; dx <= 1; ++dx)
        if (img.pixel(x + dx, y) == colour)
            return true;
    return false;
}

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget)
    {
        testsupport::PumpEvents(20);
        widget.installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

TEST(PlanLines, DrawnInEachPlottersProjectionTheActiveRunAndToRunToldApart)
{
    const struct {
        int chart;
        double lat, lon;
    } cases[] = {{0, 52.0, 4.0}, {1, DEEP_LAT, DEEP_LON}, {2, DEEP_LAT, DEEP_LON}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chart);
        PlanView f(c.chart, c.lat, c.lon);
        if (c.chart != 0) {
            ASSERT_NE(dynamic_cast<CEncxPlotter*>(f.view.Model().GetSurface()), nullptr);
        }
        const QImage bare = f.view.Compose().copy();
        const TSurveyLines lines = ThreeLines(c.lat, c.lon);
        f.Relay(lines);
        const QImage& img = f.view.Compose();
        const int run = f.Column(lines, 0), active = f.Column(lines, 1), toRun = f.Column(lines, 2);
        EXPECT_NEAR(active, 200, 2);
        EXPECT_NEAR(toRun - active, active - run, 2);

        int dashes = 0, gaps = 0;
        for (int y = 20; y < 280; ++y) {   // clear of the names at the top and bottom
            ASSERT_TRUE(Across(img, run, y, CPlanLinesLayer::kRunColour)) << y;
            ASSERT_TRUE(Across(img, active, y, CPlanLinesLayer::kActiveColour)) << y;
            ++(Across(img, toRun, y, CPlanLinesLayer::kToRunColour) ? dashes : gaps);
        }
        EXPECT_GT(dashes, 100) << "dashed";
        EXPECT_GT(gaps, 50) << "dashed";
        auto width = [&](int x, QRgb colour) {
            int n = 0;
            for (int dx = -4; dx <= 4; ++dx)
                n += img.pixel(x + dx, 150) == colour;
            return n;
        };
        EXPECT_GT(width(active, CPlanLinesLayer::kActiveColour), width(run, CPlanLinesLayer::kRunColour));
        // Between the lines the surface shows as it did.
        for (int x : {run + 20, active + 30, toRun + 40})
            EXPECT_EQ(img.pixel(x, 150), bare.pixel(x, 150)) << x;
    }
}

TEST(PlanLines, EachLineIsNamedBesideItWhereItComesIntoView)
{
    PlanView f;
    const TSurveyLines named = ThreeLines(52.0, 4.0);
    TSurveyLines unnamed = named;
    std::vector<PlanLine> lines = named.plan.Lines();
    for (PlanLine& line : lines)
        line.name.clear();
    unnamed.plan.SetLines(lines);
    f.Relay(unnamed);
    const QImage plain = f.view.Compose().copy();
    f.Relay(named);
    const QImage& img = f.view.Compose();

    // The southbound lines come in at the top, the northbound one at the bottom; the name is
    // to the right of the line, in its colour, and nothing else differs.
    const struct {
        int line;
        QRgb colour;
        int top;
    } where[] = {{0, CPlanLinesLayer::kRunColour, 0},
                 {1, CPlanLinesLayer::kActiveColour, 280},
                 {2, CPlanLinesLayer::kToRunColour, 0}};
    std::vector<QRect> boxes;
    for (const auto& w : where) {
        const QRect box(f.Column(named, w.line) + 2, w.top, 50, 20);
        boxes.push_back(box);
        int inked = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                inked += img.pixel(x, y) != plain.pixel(x, y) && img.pixel(x, y) == w.colour;
        EXPECT_GT(inked, 10) << w.line;
    }
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != plain.pixel(x, y)) {
                ASSERT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const QRect& b) { return b.contains(x, y); }))
                    << x << "," << y;
            }

    // Lines a pixel apart: their names would overlap, and the active line's is the one written.
    TSurveyLines crowded = named;
    lines = named.plan.Lines();
    lines[1].points = lines[2].points;
    lines[2].points[0].lon = lines[2].points[1].lon = lines[1].points[0].lon + 1e-4;
    crowded.plan.SetLines(lines);
    crowded.activeLine = 1;
    f.Relay(crowded);
    const QImage& names = f.view.Compose();
    const int column = f.Column(crowded, 2);
    int active = 0, toRun = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = column + 4; x < column + 60; ++x) {
            active += names.pixel(x, y) == CPlanLinesLayer::kActiveColour;
            toRun += names.pixel(x, y) == CPlanLinesLayer::kToRunColour;
        }
    EXPECT_GT(active, 10);
    EXPECT_EQ(toRun, 0);
}

TEST(PlanLines, ALineReachingFarBeyondAViewZoomedFarInKeepsItsDirection)
{
    // 20 m high: the line's far end, a degree away, lies millions of pixels off.
    PlanView f(0, 52.0, 4.0, 20.0);
    TSurveyLines lines;
    PlanLine line;
    line.name = "Far";
    line.points = {{52.0, 4.0}, {53.0, 5.0}};
    lines.plan.SetLines({line});
    lines.run = {false};
    lines.activeLine = 0;
    f.Relay(lines);
    const QImage& img = f.view.Compose();
    for (double t : {2e-5, 5e-5, 8e-5}) {
        const QPoint p = f.Pixel(52.0 + t, 4.0 + t);
        ASSERT_TRUE(img.rect().contains(p)) << t;
        EXPECT_TRUE(Across(img, p.x(), p.y(), CPlanLinesLayer::kActiveColour)) << t << " at " << p.x() << "," << p.y();
    }
}

TEST(PlanLines, TheLinesShowOverTheMosaicAsItGrows)
{
    // A towfish 40 m north along the active line, its swath 40 m a side; 1 m a pixel.
    scene::CScene survey;
    survey.range = 40;
    survey.samples = 400;
    survey.lines.push_back({52.0, 4.0, 0, 2.0, 20});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(survey.Open(dm, dir.path() / "LINE.sds"));
    TSurveyLines lines;
    PlanLine line;
    line.name = "Along";
    line.points = {{52.0 - 0.001, 4.0}, {52.0 + 0.002, 4.0}};
    lines.plan.SetLines({line});
    lines.run = {false};
    lines.activeLine = 0;

    PlanView f(0, 52.0, 4.0, 300.0, lines);
    f.view.StopTimersForBench();
    f.view.Model().Settings().DrawMosaic = true;
    f.view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    const double metres = 1.0 / scene::MetresPerDegreeLat(52.0);
    // The mosaic first drawn whole, then grown where the new pings fell.
    for (const auto& [index, north] : {std::pair{99, 10.0}, std::pair{199, 30.0}}) {
        plottertest::PlayTo(f.view, dm, index);
        const QImage& img = f.view.Compose();
        const QPoint on = f.Pixel(52.0 + north * metres, 4.0);
        EXPECT_NE(img.pixel(on.x() + 10, on.y()), 0xFFFFFFFFu) << index << ": the mosaic beside the line";
        EXPECT_TRUE(Across(img, on.x(), on.y(), CPlanLinesLayer::kActiveColour)) << index;
    }
}

TEST(PlanLines, TheLinesInForceAreAskedAtCreationAndARelayedChangeRedrawsThem)
{
    const TSurveyLines lines = ThreeLines(52.0, 4.0);
    PlanView f(0, 52.0, 4.0, 3000.0, lines);
    const int active = f.Column(lines, 1), next = f.Column(lines, 2);
    EXPECT_TRUE(Across(f.view.Compose(), active, 150, CPlanLinesLayer::kActiveColour));
    const int renders = f.view.PlanLines().Renders();
    f.view.Compose();
    EXPECT_EQ(f.view.PlanLines().Renders(), renders) << "the same lines in the same view are not projected again";

    // The active line run, the next one taken up.
    PaintCounter counter(f.view);
    TSurveyLines changed = lines;
    changed.run[1] = true;
    changed.activeLine = 2;
    f.Relay(changed);
    EXPECT_GT(counter.paints, 0);
    const QImage& img = f.view.Compose();
    for (int y = 20; y < 280; ++y) {
        ASSERT_TRUE(Across(img, active, y, CPlanLinesLayer::kRunColour)) << y;
        ASSERT_TRUE(Across(img, next, y, CPlanLinesLayer::kActiveColour)) << y;
    }
}

TEST(PlanLines, NoPlanDrawsNothingAndTheLinesGoWithTheSurvey)
{
    PlanView f;
    const QImage bare = f.view.Compose().copy();
    PaintCounter counter(f.view);
    f.Relay(TSurveyLines{});
    EXPECT_EQ(counter.paints, 0) << "no lines before, none now: nothing to draw again";
    EXPECT_EQ(f.view.Compose(), bare);

    f.Relay(ThreeLines(52.0, 4.0));
    EXPECT_NE(f.view.Compose(), bare);
    // The survey closed: the frame relays no lines.
    counter.paints = 0;
    f.Relay(TSurveyLines{});
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(f.view.Compose(), bare);
}
