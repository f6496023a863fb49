// The bottom tracker in the waterfall: the line drawn where the seabed begins, and the
// slant-range correction with the altitude the tracker found, on pings of a known seabed
// read back by a real data manager.
#include "waterfall/WaterfallRaster.h"
#include "waterfall/WaterfallView.h"

#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "support/SeabedScenes.h"
#include "support/TestSupport.h"
#include "ViewFixture.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using viewtest::CFrameStub;
using viewtest::CMainStub;

namespace {

// Both tests lean on these sizes: the fixture waits for kPings elements, the second test makes its
// picture exactly kPings rows high, and Column scales by kSamples.
constexpr int kPings = 12;
constexpr int kSamples = 1000;

// Each test gets a data manager that has read the generated pings back from a stream file, while
// the vector of pings keeps the true seabed samples. A line's elementIndex is used directly as an
// index into that vector, so the file must hold the pings in the order they were generated.
class BottomLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainWindow(&main);
        seabed::Scene scene{.name = "flat", .pings = kPings, .samples = kSamples, .rangeMetres = 40, .altitude = 8};
        seabed::Generator gen(scene);
        sdsbuild::Bytes all = sdsbuild::Sync(0, 1700000000);
        for (int i = 0; i < kPings; ++i) {
            pings.push_back(gen.Next());
            all.insert(all.end(), pings.back().packet.begin(), pings.back().packet.end());
        }
        const auto file = tmp / "seabed.sds";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the data manager opens the file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                    static_cast<std::streamsize>(all.size()));
        ASSERT_TRUE(dm.OpenStreamFile(file.string()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The count alone is not enough: the reader must also have caught up. Pending sends are
        // served while waiting, and the deadline turns a stalled reader into a failure instead of
        // a hang.
        while (!(dm.GetSonarElementCount() >= kPings && dm.IsReaderCaughtUp())) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The main window stub is a member, destroyed only after TearDown, so the global pointer is
    // cleared while the stub still exists.
    void TearDown() override { SetMainWindow(nullptr); }

    // The picture column of a side's sample with both sides shown across width pixels.
    static int Column(int sample, bool port, int width)
    {
        // Port is mirrored about the middle. With a width of 400, sample 200 gives p = 200 * 200 /
        // 1000 = 40, so column 159 to port and 240 to starboard.
        const int half = width / 2;
        const int p = sample * half / kSamples;
        return port ? half - 1 - p : half + p;
    }

    // Members are destroyed in reverse order, so the data manager goes before the directory that
    // holds its file.
    testsupport::TempDir tmp;
    CMainStub main;
    CDataManager dm;
    std::vector<seabed::Ping> pings;
};

} // namespace

TEST_F(BottomLineTest, TheLineIsDrawnAtEachPicksRowAndColumnAndOnlyWhenAskedFor)
{
    main.features[0].DrawPercentLines = false;
    main.features[0].DrawDataEvents = false;
    constexpr int width = 400, height = 40;
    CFrameStub frame;
    // The splitter takes ownership through addWidget, so the view is not deleted here.
    auto* view = new CWaterfallView;
    frame.splitter->addWidget(view);
    frame.resize(width, height);
    frame.splitter->setGeometry(0, 0, width, height);
    frame.show();
    QApplication::processEvents();
    view->OnInitialUpdate();
    view->SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    view->SendMessage(WM_VORN_PLAYBACKPOSITION, kPings - 1, 0);
    // The timer message is dispatched by hand, so the test does not depend on a real timer firing.
    DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
    // QImage::pixel returns the alpha in the top byte, so the colour must be made opaque before
    // the two can compare equal.
    const QRgb line = 0xFF000000u | kBottomLineRgb;
    auto lineIn = [&](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == line;
        return n;
    };
    // Off by default: the picture is as it always was.
    EXPECT_EQ(lineIn(view->grab().toImage()), 0);

    main.features[0].DrawBottomLine = true;
    view->SendMessage(WM_VORN_SETWATERFALLFEATURESETTINGS, MsgW<WM_VORN_SETWATERFALLFEATURESETTINGS>(&main.features[0]));
    DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
    const QImage image = view->grab().toImage();
    const CWaterfallRaster& raster = view->Raster();
    int rows = 0;
    for (int y = 0; y < height; ++y) {
        // Row numbers fall going down the picture. The view is higher than the pings need, so rows
        // without a ping are skipped.
        const CWaterfallLine* l = raster.LineAt(raster.GetTopRow() - y);
        if (!l || l->blank || l->elementIndex < 0)
            continue;
        const seabed::Ping& ping = pings[static_cast<std::size_t>(l->elementIndex)];
        for (const bool port : {true, false}) {
            const int x = raster.BottomColumn(*l, port);
            // Where the seabed truly begins, within the pick's tolerance of a column.
            EXPECT_NEAR(x, Column(ping.truth[port ? 0 : 1], port, width), 1) << "row " << y;
            // This has to stop the test, since a negative column must not reach the pixel lookup.
            ASSERT_GE(x, 0);
            EXPECT_EQ(image.pixel(x, y), line) << "row " << y << " column " << x;
        }
        ++rows;
    }
    // Without this count the loop would pass even if it had skipped every row.
    EXPECT_EQ(rows, kPings);
    // Two columns a row, nothing else in the line's colour.
    EXPECT_EQ(lineIn(image), 2 * kPings);
}

TEST_F(BottomLineTest, APingCorrectedWithTheTrackedAltitudeEqualsItCorrectedAtThatAltitudeByHand)
{
    constexpr int width = 200;
    CWaterfallRaster raster;
    CImageAdjustmentSettings adjust;
    // The rows painted by hand below get no image adjustment, so the raster must not apply one
    // either.
    adjust.ViewRawData = true;
    raster.SetImageAdjustment(adjust);
    CWaterfallFeatureSettings features;
    features.SpeedOverGroundCorrection = false;
    features.SlantRangeCorrection = true;
    raster.SetFeatures(features);
    CAltitudeSourceSettings source;
    source.Source = static_cast<int>(AltitudeSource::BottomTrack);
    raster.SetAltitudeSource(source);
    raster.SetDataManager(&dm);
    raster.Resize(width, kPings);
    raster.Redraw(kPings - 1);

    for (int y = 0; y < kPings; ++y) {
        const CWaterfallLine* l = raster.LineAt(raster.GetTopRow() - y);
        ASSERT_TRUE(l && l->ping && l->ping->picked) << y;
        const CBottomPick& pick = l->ping->pick;
        ASSERT_EQ(pick.quality, BottomQuality::Tracked);
        // The pings carry no altimeter: the correction took the tracker's altitude.
        EXPECT_EQ(l->ping->correctedAltitude, pick.altitude);
        // A sample spans 40 / 1000 = 0.04 m, so the tolerance is two samples.
        EXPECT_NEAR(pick.altitude, 8.0, 0.08);
        const seabed::Ping& ping = pings[static_cast<std::size_t>(l->elementIndex)];
        for (const bool port : {true, false}) {
            // The correction changes the record in place, so each side of each ping is decoded
            // afresh.
            CSonarRecord byHand;
            ASSERT_EQ(byHand.FromPacket(reinterpret_cast<const SDSHeader*>(ping.packet.data()), port ? 1 : 2), 1);
            byHand.ApplySlantRangeCorrection(pick.altitude);
            std::vector<std::uint8_t> row(width / 2);
            CWaterfallRaster::PaintRow(byHand.GetProcessedData(), byHand.GetSampleCount(), row.data(), width / 2, port,
                                       0);
            // A picture row holds one byte a pixel, port in the first 100 and starboard in the
            // rest.
            const std::uint8_t* shown = raster.PictureRow(y) + (port ? 0 : width / 2);
            EXPECT_EQ(std::vector<std::uint8_t>(shown, shown + width / 2), row) << "row " << y << (port ? " port" : " stbd");
        }
    }

    // Without the tracker's altitude nothing is corrected: the same pings show as they came.
    source.Source = static_cast<int>(AltitudeSource::Altimeter);
    raster.SetAltitudeSource(source);
    // The lines are fetched again after this redraw, since those read above were made with the
    // earlier altitude source.
    raster.Redraw(kPings - 1);
    const CWaterfallLine* top = raster.LineAt(raster.GetTopRow());
    ASSERT_TRUE(top && top->ping);
    EXPECT_EQ(top->ping->correctedAltitude, 0.0);
}
