// The range and bearing picture probed at known pixels, and its messages.
#include "PlotterFixture.h"

#include "data/SonarElement.h"
#include "plotter/RangeBearingCtrl.h"
#include "recording/DataManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using plottertest::CMainStub;

namespace {

CNavRecord Nav(double lat, double lon, float heading)
{
    CNavRecord r;
    r.SetLatitude(lat);
    r.SetLongitude(lon);
    r.SetHeading(heading);
    r.SetSpeed(1.f);
    return r;
}

} // namespace

TEST(RangeBearingCtrl, DialSwathArrowAndTargetFollowing)
{
    CDataManager dm;
    TMarker target;
    target.Name = "East";
    target.Location = CLocation(52.0, 4.0 + 300.0 / 111120.0 / std::cos(52.0 * M_PI / 180));
    ASSERT_EQ(dm.AddMarker(&target), 0);

    CRangeBearingCtrl ctrl;
    ctrl.resize(400, 200);
    ASSERT_TRUE(ctrl.Create());
    ctrl.show();
    testsupport::WaitUntil([&] { return ctrl.Picture().width() == 400; }, 2000);
    // No selection: the ring and no swath panel.
    EXPECT_EQ(ctrl.Picture().pixel(200, 5), qRgb(255, 255, 255));    // ring, top
    EXPECT_EQ(ctrl.Picture().pixel(370, 87), qRgb(0, 0, 0));

    ctrl.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    ctrl.SendMessage(WM_VORN_MARKERSELECTED, 0, 0);
    EXPECT_TRUE(ctrl.Model().IsMarkerValid());
    CNavRecord nav = Nav(52.0, 4.0, 0.f);
    ctrl.SendMessage(WM_VORN_NAVRECORD, reinterpret_cast<WPARAM>(&nav), 0);
    EXPECT_NEAR(ctrl.Model().GetRange(), 300.0, 0.5);
    EXPECT_NEAR(ctrl.Model().GetRelativeBearing(), 90.0, 0.01);
    // A ping without a range gives no swath width: the target counts as outside it, and a
    // green arrow head points at the right edge (nothing divided by zero).
    CSonarElement ping;
    ctrl.SendMessage(WM_VORN_PLAYBACKPOSITION, 0, reinterpret_cast<LPARAM>(&ping));
    ctrl.Refresh(true);
    EXPECT_EQ(ctrl.Picture().pixel(370, 87), qRgb(0, 255, 0));   // the head's back, above the texts
    // The target's mark on the ring, on the right (relative bearing 90).
    const int r = 200 / 2 - 5;
    EXPECT_EQ(ctrl.Picture().pixel(200 + r, 100), qRgb(255, 0, 0));

    // Moved elsewhere: read again; deleted elsewhere: dropped.
    target.Location.SetLongitude(4.0 - 300.0 / 111120.0 / std::cos(52.0 * M_PI / 180));
    ASSERT_TRUE(dm.SetMarker(0, &target));
    ctrl.SendMessage(WM_VORN_MARKEREVENT_CHANGED, 0, 3);
    EXPECT_NEAR(ctrl.Model().GetRelativeBearing(), 270.0, 0.01);
    ASSERT_TRUE(dm.DeleteMarker(0));
    ctrl.SendMessage(WM_VORN_MARKEREVENT_CHANGED, 0, 2);
    EXPECT_FALSE(ctrl.Model().IsMarkerValid());
    ctrl.Refresh(true);
    EXPECT_EQ(ctrl.Picture().pixel(370, 87), qRgb(0, 0, 0));   // no arrow any more

    ctrl.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    EXPECT_DOUBLE_EQ(ctrl.Model().GetRelativeBearing(), 90.0);
}
