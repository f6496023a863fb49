// The clip settings: the span computed around the ping on display, the range checks, and the
// dialog that only accepts a span it can cut.
#include "app/kit/MessageArgs.h"
#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "settings/ClipCalculation.h"
#include "settings/ClipsPage.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(ClipCalculation, SpanAroundThePingOnDisplay)
{
    // Pings and SYNCs are given in absolute seconds, while the computed start and end count from
    // the first SYNC.
    const double first = 1700000000.0;
    // For a length of 30 the half is 15. A ping at 100 gives 85 to 115; one at 5 would start at
    // -10 and is held at 0; with the last SYNC at 105 the end is held at 104. In the last row the
    // end, 0.5 - 1 = -0.5, falls before the start.
    const struct {
        const char* what;
        double ping, last, lengthSeconds, start, end;
    } cases[] = {
        {"centred", first + 100, first + 1000, 30, 85, 115},
        {"start clamped at the first SYNC", first + 5, first + 1000, 30, 0, 20},
        {"end a second before the last SYNC", first + 100, first + 105, 30, 85, 104},
        {"under a second of data", first + 0.5, first + 0.5, 10, 0, -0.5},
    };
    for (const auto& c : cases) {
        CClipCalculation calc;
        // The nine numbers are three groups of hours, minutes and seconds. The middle group is the
        // clip length, and its seconds sit at index 5.
        ASSERT_TRUE(calc.ValidateAndAccept({0, 0, 0, 0, 0, c.lengthSeconds, 0, 0, 0}, nullptr));
        EXPECT_DOUBLE_EQ(calc.CalculateStart(c.ping, first), c.start) << c.what;
        EXPECT_DOUBLE_EQ(calc.CalculateEnd(c.ping, first, c.last), c.end) << c.what;
    }
    // Without a SYNC the first and last SYNC times are 0: no span.
    CClipCalculation calc;
    // The end is clamped to a second before a last SYNC of 0, far below the start, and a span
    // whose end precedes its start is no clip.
    EXPECT_FALSE(CClipCalculation::IsClip(calc.CalculateStart(first, 0), calc.CalculateEnd(first, 0, 0)));
    EXPECT_DOUBLE_EQ(calc.GetHalfClipLength(), 5.0);
}

TEST(ClipCalculation, RangeChecksListEachFaultOnceAndKeepTheAcceptedLength)
{
    CClipCalculation calc;
    std::string errors;
    // Two faults in different groups, minutes of the length and seconds of the last group, show
    // that checking goes on after the first one.
    EXPECT_FALSE(calc.ValidateAndAccept({0, 0, 0, 0, 75, 0, 0, 0, -1}, &errors));
    EXPECT_EQ(errors,
              "Out of range:  Minutes = 75.00min  min = 0.00min  max= 59.90min \r\n"
              "Minutes > 59.9, reduce setting \r\n"
              "Out of range:  Seconds = -1.00s  min = 0.00s  max= 59.90s \r\n");
    // A refused set is dropped as a whole, and the defaults stay accepted.
    EXPECT_EQ(calc.GetAccepted(), CClipCalculation::kDefaults);

    // The string still holds the earlier messages; a successful check has to clear it.
    EXPECT_TRUE(calc.ValidateAndAccept({0, 0, 0, 1, 2, 3, 0, 0, 0}, &errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_DOUBLE_EQ(calc.GetHalfClipLength(), (3600 + 120 + 3) / 2.0);
    // Reading stops at the first character that does not fit, and text without a leading number
    // counts as 0, so it raises no error here.
    EXPECT_DOUBLE_EQ(CClipCalculation::ReadNumber("12abc"), 12.0);
    EXPECT_DOUBLE_EQ(CClipCalculation::ReadNumber("abc"), 0.0);
}

// A main window that answers the data manager and the element on display.
class PlaybackFrame : public CWnd {
public:
    PlaybackFrame() { CreateHandle(); }
    ~PlaybackFrame() override { DestroyHandle(); }
    // Both pointers are borrowed from the fixture or set by a test. Null makes the frame answer as
    // if there were no data manager or no element.
    CDataManager* dm = nullptr;
    CSonarElement* element = nullptr;
    int clipSettingsReceived = 0;
    double receivedStart = -1, receivedEnd = -1;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case WM_VORN_GETDATAMANAGER: return reinterpret_cast<LRESULT>(dm);
        case WM_VORN_GETPLAYBACKELEMENT: return reinterpret_cast<LRESULT>(element);
        case WM_VORN_SETCLIPSETTINGS: {
            // The two values are copied out during the message, so nothing depends on how long the
            // sender keeps its settings alive.
            const CClipSettings* s = MsgW<WM_VORN_SETCLIPSETTINGS>(wParam);
            ++clipSettingsReceived;
            receivedStart = s->CalculatedStart;
            receivedEnd = s->CalculatedEnd;
            return 1;
        }
        default: return CWnd::WindowProc(msg, wParam, lParam);
        }
    }
};

class ClipsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::Dialogs().Clear();
        // A SYNC every second for 200 s, a ping half a second after each.
        sdsbuild::Bytes all;
        for (std::uint32_t k = 0; k < 200; ++k) {
            const sdsbuild::Bytes sync = sdsbuild::Sync(k * 1000, 1700000000 + k);
            sdsbuild::Snr2Channel port;
            port.samples.assign(16, 100);
            const sdsbuild::Bytes ping = sdsbuild::Snr2(k + 1, 1500.f, {port}, k * 1000 + 500);
            all.insert(all.end(), sync.begin(), sync.end());
            all.insert(all.end(), ping.begin(), ping.end());
        }
        testsupport::WriteFile(dir / "s.sds", std::string(all.begin(), all.end()));
        ASSERT_TRUE(dm.OpenStreamFile((dir / "s.sds").string()));
        // The element count alone is not enough: the last SYNC time limits the end of a span, so
        // the reader must have finished as well.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 200 && dm.IsReaderCaughtUp(); }));
        frame.dm = &dm;
        // The element at index 100 comes from k = 100, stamped 100500 ms.
        frame.element = dm.GetSonarElement(100);   // 100.5 s after the first SYNC
        SetMainWindow(&frame);
    }
    void TearDown() override { SetMainWindow(nullptr); }

    void TypeLength(const char* h, const char* m, const char* s)
    {
        page.Edit(3)->setText(h);
        page.Edit(4)->setText(m);
        page.Edit(5)->setText(s);
    }
    QString Label(int i) const { return page.ResultLabel(i)->text(); }

    // Destruction runs in reverse: page, frame, data manager, then the folder that holds the open
    // stream file.
    testsupport::TempDir dir;
    CDataManager dm;
    PlaybackFrame frame;
    CClipsPage page;
};

TEST_F(ClipsPageTest, CalculateShowsTheSpanAndOkAcceptsIt)
{
    EXPECT_EQ(page.Edit(5)->text(), "10");
    EXPECT_EQ(page.Edit(0)->text(), " 0");
    EXPECT_FALSE(page.Edit(0)->isEnabled());
    EXPECT_TRUE(page.Edit(4)->isEnabled());

    TypeLength("0", "0", "30");
    // Half of 30 s either side of 100.5 gives 85.5 and 115.5. The labels drop the half second,
    // showing 1:25 and 1:55, but the values handed over further down keep it.
    page.Button(0)->click();
    EXPECT_EQ(Label(0), "00:01:25");
    EXPECT_EQ(Label(1), "00:00:30");
    EXPECT_EQ(Label(2), "00:01:55");

    page.Button(1)->click();
    EXPECT_EQ(page.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(page.m_calculatedStart, 85.5);
    EXPECT_DOUBLE_EQ(page.m_calculatedEnd, 115.5);
    EXPECT_EQ(frame.clipSettingsReceived, 1);
    EXPECT_DOUBLE_EQ(frame.receivedEnd, 115.5);
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
}

TEST_F(ClipsPageTest, OkWithoutCalculateUsesTheAcceptedTenSeconds)
{
    // Typing alone changes nothing: the length becomes the accepted one through the Calculate
    // button, which this test does not press.
    TypeLength("0", "0", "40");
    page.Button(1)->click();
    EXPECT_EQ(page.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(page.m_calculatedEnd - page.m_calculatedStart, 10.0);
}

TEST_F(ClipsPageTest, ABadLengthIsReportedAndTheEarlierOneKept)
{
    TypeLength("0", "75", "0");
    page.Button(0)->click();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text.rfind("Errors: \r\nOut of range:  Minutes", 0), 0u);
    // The span is still worked out with the accepted 10 s after the error box.
    EXPECT_EQ(Label(1), "00:00:10");
}

TEST_F(ClipsPageTest, OkWithoutASpanKeepsTheDialogOpen)
{
    // Under a second of data before the last SYNC: the end falls before the start.
    frame.element = dm.GetSonarElement(199);
    // Element 199 is at 199.5 s and the last SYNC at 199 s, so the end is held at 198. Even a
    // length of 0 leaves the start at 199.5, after the end.
    TypeLength("0", "0", "0");
    page.Button(0)->click();
    page.Button(1)->click();
    EXPECT_NE(page.result(), QDialog::Accepted);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Please enter a clip length value");

    // Without a data manager the earlier results stay, and they make no span either.
    frame.dm = nullptr;
    // OK computes again when it can. Here it cannot, and the stale results are checked once more,
    // which brings the second message.
    page.Button(1)->click();
    EXPECT_NE(page.result(), QDialog::Accepted);
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 2u);
}

} // namespace
