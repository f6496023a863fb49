// The extended status window filled from crafted sonar elements, on the offscreen platform.
#include "SonarTestSupport.h"

#include "app/kit/Messages.h"
#include "data/SonarElement.h"
#include "res/Resource.h"
#include "sonar/ExtStatusDlg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// An element whose status block holds the given channel entries; every slot is invalid
// unless the case makes it valid.
CWorkingPing Element()
{
    CWorkingPing e;
    for (auto& s : e.statusValues.channelStatus)
        s = SDSZellChannelRecord{};
    for (auto& c : e.channelValues)
        c.valid = false;
    return e;
}

// Marks slot i as present and fills its record. The matching channelValues[i].valid flag is left
// alone, so after Element() an entry can show its name and frequency while the power readouts
// still say "NA". The index is not range checked. The fixed duty cycle of 0.5 is what reads back
// as "50.0 %".
void Entry(CWorkingPing& e, int i, WORD id, float kHz, float volts, float amps, float degrees)
{
    SDSZellChannelRecord& s = e.statusValues.channelStatus[i];
    s.channelId = id;
    s.enable = 1;
    s.frequency = kHz;
    s.voltage = volts;
    s.current = amps;
    s.temperature = degrees;
    s.dutyCycle = 0.5f;
}

TEST(ExtStatusDlg, ValidityAndUnavailableValues)
{
    CExtStatusDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_EXT_STATUS_DLG, nullptr));
    EXPECT_EQ(dlg.Readout(1722), "Not Available");
    EXPECT_EQ(dlg.Readout(1758), "30.000 Bar") << "kept until a valid pressure";

    CWorkingPing e = Element();
    e.statusValues.accelerationX = 0.25;
    // The no-value constant must come out as text, while X beside it prints its number.
    e.statusValues.accelerationZ = NO_VALUE_D;
    e.statusValues.topsideVin = 24.5f;
    e.statusValues.topsideCurrent = 0.2f;
    // The last field is a fraction shown as a percentage, 0.29 giving "29.0 %". Type 2 has a name
    // in the window; type 7, in the next descriptor, has none and reads "Unknown".
    e.statusValues.waveforms[0] = SDSWaveformDescriptor{2, 900.0f, 100.0f, 0.29f};
    e.statusValues.waveforms[1] = SDSWaveformDescriptor{7, 0, 0, 0};
    dlg.UpdateReadouts(&e);
    EXPECT_EQ(dlg.Readout(1189), "0.25 G");
    EXPECT_EQ(dlg.Readout(1192), "Not Available");
    EXPECT_EQ(dlg.Readout(1722), "24.50 VDC");
    EXPECT_EQ(dlg.Readout(1726), "0.200 A");
    EXPECT_EQ(dlg.Readout(1711), "Chirp UP");
    EXPECT_EQ(dlg.Readout(1713), "900.0 kHz");
    EXPECT_EQ(dlg.Readout(1717), "29.0 %");
    EXPECT_EQ(dlg.Readout(1718), "Unknown");
    EXPECT_EQ(dlg.Readout(1758), "30.000 Bar");
    // No valid slot: every power readout is "NA".
    for (int id : {1739, 1743, 1740, 1744, 1746})
        EXPECT_EQ(dlg.Readout(id), "NA") << id;
    // A null element changes nothing: the readout keeps the 0.25 G of the update before.
    dlg.UpdateReadouts(nullptr);
    EXPECT_EQ(dlg.Readout(1189), "0.25 G");
}

TEST(ExtStatusDlg, ChannelEntriesAndPower)
{
    CExtStatusDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_EXT_STATUS_DLG, nullptr));
    CWorkingPing e = Element();
    // The voltages are picked for the search further down. Slot 0 is below 0 and slot 1, at 60, is
    // above 50, so slot 2 with 24.5 is the first that qualifies.
    Entry(e, 0, 1, 900.0f, -1111.111f, 1.5f, 41.0f);
    Entry(e, 1, 2, 900.0f, 60.0f, 0.7f, 40.0f);
    Entry(e, 2, 16, 1800.0f, 24.5f, 0.5f, 39.0f);
    Entry(e, 3, 32, 1800.0f, 24.0f, 0.4f, 38.0f);
    dlg.UpdateReadouts(&e);
    // Names, frequencies and duty cycles come from the entries alone, as no slot is valid yet.
    EXPECT_EQ(dlg.Readout(1712), "PORT 1");
    EXPECT_EQ(dlg.Readout(1745), "1800.0 kHz");
    EXPECT_EQ(dlg.Readout(1738), "50.0 %");
    for (auto& c : e.channelValues)
        c.valid = true;
    dlg.UpdateReadouts(&e);
    EXPECT_EQ(dlg.Readout(1739), "24.50 VDC") << "the first voltage strictly between 0 and 50";

    // Slots 0 and 2 valid: (c0 + c2) x v0.
    e.channelValues[1].valid = e.channelValues[3].valid = false;
    // Slot 0 now has a voltage within the range, so it is taken before slot 2. The sum is (1.5 +
    // 0.5) x 24.0 = 48.000 W; the 0.7 A and 0.4 A of the invalid slots 1 and 3 must not enter it,
    // or the result would be 74.400 W.
    e.statusValues.channelStatus[0].voltage = 24.0f;
    dlg.UpdateReadouts(&e);
    EXPECT_EQ(dlg.Readout(1744), "48.000 W");
    EXPECT_EQ(dlg.Readout(1743), "1.50 A");
    EXPECT_EQ(dlg.Readout(1740), "0.50 A");
    // The temperature of slot 0, which is also the higher of the two valid ones.
    EXPECT_EQ(dlg.Readout(1746), "41.0 C");

    // Entry 0 without a frequency is off; entry 2 present without one keeps its name.
    e.statusValues.channelStatus[0].frequency = 0;
    e.statusValues.channelStatus[2].frequency = 0;
    dlg.UpdateReadouts(&e);
    EXPECT_EQ(dlg.Readout(1712), "OFF");
    EXPECT_EQ(dlg.Readout(1714), "NA");
    EXPECT_EQ(dlg.Readout(1716), "NA");
    EXPECT_EQ(dlg.Readout(1730), "PORT 2");
    EXPECT_EQ(dlg.Readout(1745), "NA");
    EXPECT_EQ(dlg.Readout(1733), "NA");
    // Entry 3 no longer present.
    e.statusValues.channelStatus[3].enable = 0;
    // Entry 3 still has its frequency of 1800, so the cleared enable alone turns it off.
    dlg.UpdateReadouts(&e);
    EXPECT_EQ(dlg.Readout(1736), "OFF");
}

// The main window answers the data manager and the displayed element; the window shows it
// on its own timer and forgets it when the data manager goes.
class ElementFrame : public CWnd {
public:
    CWorkingPing element = Element();
    CRecordingDataManager dataManager;
    bool haveDataManager = false;
    int subscribed = 0;
    // The window needs its handle before a test makes it the main window and messages reach it.
    ElementFrame() { CreateHandle(); }

protected:
    // The element is answered even while the data manager is withheld, so a readout that stays
    // empty shows that the dialog waits for the manager and not for the element. The subscription
    // count goes up and down, so 0 at the end means each subscribe was matched.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        switch (msg) {
        case WM_VORN_GETDATAMANAGER: return haveDataManager ? reinterpret_cast<LRESULT>(&dataManager) : 0;
        case WM_VORN_GETPLAYBACKELEMENT: return reinterpret_cast<LRESULT>(&element);
        case WM_VORN_SUBSCRIBE: ++subscribed; return 1;
        case WM_VORN_UNSUBSCRIBE: --subscribed; return 1;
        default: return CWnd::WindowProc(msg, w, l);
        }
    }
};

TEST(ExtStatusDlg, TimerShowsTheDisplayedElementOnlyWithADataManager)
{
    // Declared outside the inner block, so that the frame outlives the dialog that sends it
    // messages.
    ElementFrame frame;
    SetMainWindow(&frame);
    frame.element.statusValues.topsideVout = 33.0f;
    {
        CExtStatusDlg dlg;
        ASSERT_TRUE(dlg.Create(IDD_EXT_STATUS_DLG, nullptr));
        EXPECT_EQ(frame.subscribed, 1);
        // The condition is never met, so this lets the full time pass and gives the dialog's timer
        // its chance to fire without a data manager.
        testsupport::WaitUntil([] { return false; }, 600);
        EXPECT_EQ(dlg.Readout(1723), "Not Available");
        frame.haveDataManager = true;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return dlg.Readout(1723) == "33.00 VDC"; }));
        // The frame would still answer with its data manager, so the readout is checked straight
        // after the message, with no wait in which the timer could fill it again.
        dlg.SendMessage(WM_VORN_CLEARDATAMANAGER);
        EXPECT_EQ(dlg.Readout(1723), "Not Available");
        // Closing must unsubscribe and hide the window while the dialog object still exists;
        // otherwise the destructor could hide a missing unsubscribe.
        dlg.SendMessage(WM_CLOSE);
        EXPECT_EQ(frame.subscribed, 0);
        EXPECT_FALSE(dlg.isVisible());
    }
    SetMainWindow(nullptr);
}

} // namespace
