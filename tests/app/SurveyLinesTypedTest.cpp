// Survey Lines closed without a block made keeps what was typed for its next opening: the window
// is modal, and the operator may close it only to start the sonar, whose range a block spaced
// from it needs. Another main window begins from the settings again.
#include "app/FrameFixture.h"
#include "app/MainFrame.h"
#include "plan/SurveyLinesDlg.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

namespace {

// Every choice but the allowed error, which the settings keep as soon as it is typed.
auto Typed(const SurveyBlockChoices& c)
{
    return std::make_tuple(c.areaFromFile, c.corners, c.areaFile, c.heading, c.spacingFromRange, c.spacing,
                           c.coverage, c.runIn, c.runOut, c.prefix);
}

struct Frame {
    std::unique_ptr<CMainFrame> frame = std::make_unique<CMainFrame>();
    Frame()
    {
        frametest::ClearFrameRegistry();
        SetMainWindow(frame.get());
        created = frame->Create();
    }
    ~Frame()
    {
        frame.reset();
        SetMainWindow(nullptr);
        frametest::ClearFrameRegistry();
    }
    bool created = false;
};

} // namespace

TEST(SurveyLinesTyped, ClosingWithoutABlockKeepsWhatWasTyped)
{
    testsupport::Dialogs().Clear();
    SurveyBlockChoices fresh;
    {
        Frame f;
        ASSERT_TRUE(f.created);
        fresh = CSurveyLinesDlg(nullptr).Choices();
        for (const bool byCloseButton : {true, false}) {
            SCOPED_TRACE(byCloseButton ? "closed by its Close button" : "closed by the window's close");
            SurveyBlockChoices typed;
            {
                CSurveyLinesDlg d(nullptr);
                d.show();
                d.FileChoice()->setChecked(true);
                // Half typed: the third corner not yet, a run-in that is not a number yet.
                d.CornersBox()->setPlainText("50.0, -4.0\n50.01, -4.0\n50.0");
                d.AreaFileBox()->setText("/nowhere/area.geojson");
                d.HeadingBox()->setText(byCloseButton ? "12.5" : "271");
                d.RangeSpacingChoice()->setChecked(true);
                d.SpacingBox()->setText("35");
                d.CoverageBox()->setCurrentIndex(1);
                d.RunInBox()->setText("4x");
                d.RunOutBox()->setText("20");
                d.PrefixBox()->setText("Q");
                typed = d.Choices();
                ASSERT_NE(Typed(typed), Typed(fresh));
                if (byCloseButton)
                    d.reject();
                else
                    d.close();
            }
            CSurveyLinesDlg again(nullptr);
            EXPECT_EQ(Typed(again.Choices()), Typed(typed));
        }
        testsupport::Dialogs().Clear();
    }
    Frame another;
    ASSERT_TRUE(another.created);
    EXPECT_EQ(Typed(CSurveyLinesDlg(nullptr).Choices()), Typed(fresh));
    testsupport::Dialogs().Clear();
}
