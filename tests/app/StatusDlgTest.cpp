// The status window: readouts of the element at the playback position, alarm colours from
// the alarms page's limits (metres), durations, and the NMEA manager asked at every tick.
#include "app/kit/Messages.h"
#include "app/StatusDlg.h"
#include "data/SonarElement.h"
#include "navigation/NMEAManager.h"
#include "recording/DataManager.h"
#include "res/Resource.h"
#include "settings/AlarmsPage.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

class FrameStub : public CWnd {
public:
    FrameStub() { CreateHandle(); }
    ~FrameStub() override { DestroyHandle(); }
    CDataManager* dm = nullptr;
    CSonarElement* element = nullptr;
    CAlarmsPage* alarms = nullptr;
    CNMEAManager* nmea = nullptr;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case WM_VORN_GETDATAMANAGER: return reinterpret_cast<LRESULT>(dm);
        case WM_VORN_GETPLAYBACKELEMENT: return reinterpret_cast<LRESULT>(element);
        case WM_VORN_GETALARMSPAGE: return reinterpret_cast<LRESULT>(alarms);
        case WM_VORN_GETNMEAMANAGER: return reinterpret_cast<LRESULT>(nmea);
        default: return CWnd::WindowProc(msg, wParam, lParam);
        }
    }
};

class StatusDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame.dm = &dm;
        frame.element = &element;
        frame.alarms = &alarms;
        SetMainWindow(&frame);
        ASSERT_TRUE(dlg.Create(IDD_STATUS_DLG, nullptr));
        dlg.show();
        CUnitSettings metres;
        metres.SetDepthDisplayUnit(UNIT_METERS);
        dlg.SendMessage(WM_VORN_SETUNITSETTINGS, reinterpret_cast<WPARAM>(&metres));
    }
    void TearDown() override { SetMainWindow(nullptr); }
    void Tick() { dlg.SendMessage(WM_TIMER, CStatusDlg::ID_TIMER_READOUTS); }
    QString Text(int id) const { return dlg.Label(id)->text(); }

    FrameStub frame;
    CDataManager dm;
    CWorkingPing element;
    CAlarmsPage alarms;  // "Bare Towfish": depth 200 / 250 m, altitude 6 / 3 m, roll 20, pitch 18.5
    CStatusDlg dlg;
};

} // namespace

TEST_F(StatusDlgTest, ReadoutsAndAngles)
{
    const QString deg = QString(QChar(0xBA));
    EXPECT_EQ(Text(1187), "00::00:00");
    element.sensorValues.roll = -3.5;
    element.sensorValues.pitch = 0.0;
    element.sensorValues.heading = 355.0;
    element.pingTime = 25 * 3600.0;
    element.navigationValues.course = 12.345;
    element.navigationValues.heading = 7.0;
    Tick();
    EXPECT_EQ(Text(1162), "-3.50" + deg + " Left");
    EXPECT_EQ(Text(1165), "0.00" + deg + " Up");
    EXPECT_EQ(Text(1169), "355.00" + deg);  // no NMEA manager: no variation
    EXPECT_EQ(Text(1148), "12.35" + deg);
    EXPECT_EQ(Text(1156), "7.00");
    EXPECT_EQ(Text(1181), "25:00:00");  // a duration, not a time of day
    EXPECT_EQ(Text(1142), "No Data");
    EXPECT_EQ(Text(1173), "No Data");   // no layback event in force
    EXPECT_EQ(Text(1184), "No Data");
    EXPECT_EQ(Text(1429), "Error retrieving file name.");

    // The manager is asked at every tick: its variation counts while it is there, and a
    // manager gone since the last tick is never used.
    {
        CNMEAManager nmea;
        nmea.SetMagneticVariation(10.0);
        frame.nmea = &nmea;
        Tick();
        EXPECT_EQ(Text(1169), "5.00" + deg);
        frame.nmea = nullptr;
    }
    Tick();
    EXPECT_EQ(Text(1169), "355.00" + deg);

    dlg.SendMessage(WM_VORN_CLEARDATAMANAGER);
    EXPECT_EQ(Text(1187), "00::00:00");
    EXPECT_EQ(Text(1181), "00:00:00");
    EXPECT_EQ(Text(1162), "No Data");

    // Hidden: nothing is read.
    dlg.hide();
    Tick();
    EXPECT_EQ(Text(1162), "No Data");
}

TEST_F(StatusDlgTest, AlarmColoursCompareMetresWithMetres)
{
    struct Case {
        double depth, altitude, roll, pitch;
        QColor depthColour, altitudeColour, rollColour, pitchColour;
    };
    const QColor none, red(0xFF, 0, 0), yellow(0xFF, 0xFF, 0);
    const Case cases[] = {
        {150, 7, 5, 5, none, none, none, none},
        {230, 5, -25, 18, yellow, yellow, red, none},
        {260, 2, 20, -19, red, red, none, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        element.sensorValues.towfishDepth = c.depth;
        element.sensorValues.altitude = c.altitude;
        element.sensorValues.roll = c.roll;
        element.sensorValues.pitch = c.pitch;
        Tick();
        EXPECT_EQ(dlg.LabelColour(1151), c.depthColour);
        EXPECT_EQ(dlg.LabelColour(1150), c.altitudeColour);
        EXPECT_EQ(dlg.LabelColour(1162), c.rollColour);
        EXPECT_EQ(dlg.LabelColour(1165), c.pitchColour);
    }
    EXPECT_EQ(Text(1151), "260.00 m");

    // A value that goes missing keeps its colour.
    element.sensorValues.towfishDepth = NO_VALUE_D;
    Tick();
    EXPECT_EQ(Text(1151), "No Data");
    EXPECT_EQ(dlg.LabelColour(1151), red);

    // With the alarms off nothing is coloured.
    alarms.PresetCombo()->setCurrentIndex(CAlarmsPage::ALARMS_OFF);
    alarms.SelectPreset(CAlarmsPage::ALARMS_OFF);
    ASSERT_TRUE(alarms.ValidateAndStore());
    element.sensorValues.towfishDepth = 900;
    Tick();
    EXPECT_EQ(dlg.LabelColour(1151), none);
    EXPECT_EQ(dlg.LabelColour(1150), none);
    EXPECT_EQ(dlg.LabelColour(1162), none);
}
