// The settings pages in a real sheet on the offscreen platform, talking to a real router:
// what each page shows, and what an apply leaves in the settings file and at a subscriber.
#include "app/kit/MessageArgs.h"
#include "app/RouterFixture.h"
#include "app/kit/Utilities.h"
#include "app/kit/VORNPropSheet.h"
#include "app/kit/AdvancedModeDlg.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "recording/XtfSurvey.h"
#include "settings/AltitudeSourcePage.h"
#include "settings/ApplicationPage.h"
#include "settings/DataOutputSettingsPage.h"
#include "settings/SettingsTestUtil.h"
#include "settings/SonarResolutionPage.h"
#include "settings/SurveySettingsPage.h"
#include "settings/WaterfallSettingsPage.h"
#include "settings/ZoomPage.h"
#include "platform/Format.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using testsupport::Dialogs;

// A sheet with the pages under test and one page that only takes the focus away.
struct PagesRig : RouterRig {
    CSettingsPage other{128, "Units"};
    CVORNPropSheet sheet{"Settings"};

    // The settings file and the recorded dialogs are shared by the whole test program, so both are
    // emptied before each rig. The sheet starts with only the neutral page; the derived rigs add
    // theirs in their own constructors, which run after this one.
    PagesRig()
    {
        settingstest::ClearRegistry();
        Dialogs().Clear();
        SetMainWindow(&frame);
        sheet.AddPage(&other);
        router.SetSettingsSheet(&sheet);
    }
    // Detaches in the body, while sheet and frame are still alive, so that neither the router nor
    // the main window setting is left pointing at a destroyed member.
    ~PagesRig()
    {
        router.SetSettingsSheet(nullptr);
        SetMainWindow(nullptr);
    }

    void Add(CSettingsPage* page) { sheet.AddPage(page); }
    // Brings a page to the front, which also fills it from the router's groups. The window is made
    // on the first call only, so a test can add pages and change the groups before anything is
    // read. A failed assertion returns from this helper, not from the test that called it.
    void Show(CSettingsPage* p)
    {
        if (!sheet.HasWindow())
            sheet.Create();
        ASSERT_TRUE(sheet.SetActivePage(sheet.GetPageIndex(p)));
    }
    // The message numbers the subscriber has received since its last Clear, in order, which lets
    // one comparison check both what was sent and that nothing else was.
    std::vector<UINT> Sent() const { return sub.Numbers(); }
};

// --- sonar resolution ---

struct ResolutionRig : PagesRig {
    CSonarResolutionPage page;
    CRecorderWnd sonar;
    ResolutionRig()
    {
        Add(&page);
        // Three listed counts, with the group and the sonar agreeing on 1000. The along-track
        // value of 300 is chosen because no slider position stands for it.
        router.SonarCaps().SampleCounts = {500, 1000, 2000};
        router.SonarResolutionSettings().AcrossTrackResolution = 1000;
        router.SonarResolutionSettings().VirtualAcrossTrackResolution = 300;
        router.SonarSettings().Samples = 1000;
        router.SetActiveSonarManager(&sonar);
    }
};

TEST(SonarResolutionPage, ShowsTheSonarsCountsAndTheFramesChoice)
{
    ResolutionRig rig;
    // Now the sonar says 2000 while the group still says 1000, so the text in the box shows which
    // of the two the page reads.
    rig.router.SonarSettings().Samples = 2000;
    rig.Show(&rig.page);
    QComboBox* box = rig.page.GetAcrossTrackBox();
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), "500");
    // The sonar's sample count, which is what an untouched apply sends.
    EXPECT_EQ(box->currentText(), "2000");
    EXPECT_EQ(rig.page.GetAlongTrackSlider()->value(), 2);  // 300 has no position
    EXPECT_EQ(rig.sheet.windowTitle(), "Sonar Resolution Settings");
    EXPECT_FALSE(rig.page.IsModified());

    // The maximum along-track flag shows the high resolution end.
    rig.router.SonarResolutionSettings().UseMaxAlongTrackResolution = true;
    // The flag was changed behind a page already on show; leaving it and coming back makes the
    // page read the group again.
    rig.Show(&rig.other);
    rig.Show(&rig.page);
    EXPECT_EQ(rig.page.GetAlongTrackSlider()->value(), 4);
    EXPECT_EQ(rig.page.GetSettings().VirtualAcrossTrackResolution, 1024);
    // In the frame's own group as well, before anything is applied.
    EXPECT_EQ(rig.router.SonarResolutionSettings().VirtualAcrossTrackResolution, 1024);
}

// A count the sonar does not list is allowed: saved, made the sonar's sample count and sent
// to the sonar, and relayed.
TEST(SonarResolutionPage, ApplySavesSendsToTheSonarAndRelays)
{
    ResolutionRig rig;
    rig.Show(&rig.page);
    // 2048 is not among the listed 500, 1000 and 2000, so it has to be typed into the box rather
    // than selected.
    rig.page.GetAcrossTrackBox()->setEditText("2048");
    rig.page.GetAlongTrackSlider()->setValue(0);
    EXPECT_TRUE(rig.page.IsModified());
    // Drops whatever the subscriber received while the page was being shown and edited, so that
    // the count below covers the apply alone.
    rig.sub.Clear();
    ASSERT_TRUE(rig.sheet.Apply());

    // The group's values live at the program's root.
    EXPECT_EQ(RegistryFileValue("", "Across Track Resolution"), "dword:00000800");
    // The file holds numbers in hexadecimal: 0x800 is the typed 2048, and 0x40 is 64, the value of
    // slider position 0. The other end, position 4, is 1024.
    EXPECT_EQ(RegistryFileValue("", "Virtual Across Track Resolution"), "dword:00000040");
    EXPECT_EQ(rig.router.SonarSettings().Samples, 2048);
    EXPECT_EQ(rig.sonar.Count(WM_VORN_SETSONARSETTINGS), 1);
    const auto got = rig.sub.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_VORN_SETSONARRESOLUTIONSETTINGS);
    EXPECT_EQ(MsgW<WM_VORN_SETSONARRESOLUTIONSETTINGS>(got[0].w)->AcrossTrackResolution, 2048);
}

TEST(SonarResolutionPage, RefusesAResolutionThatIsNotAPositiveNumber)
{
    // Zero, a negative number, a word and nothing at all: each is refused the same way.
    for (const char* text : {"0", "-500", "abc", ""}) {
        // A new rig for each text, since its constructor clears the recorded dialogs; the check
        // for exactly one message depends on that.
        ResolutionRig rig;
        rig.Show(&rig.page);
        rig.page.GetAcrossTrackBox()->setEditText(text);
        rig.sub.Clear();
        EXPECT_FALSE(rig.sheet.Apply()) << text;
        ASSERT_EQ(Dialogs().messages.size(), 1u) << text;
        EXPECT_NE(Dialogs().messages[0].text.find("across-track resolution"), std::string::npos);
        // The type also carries the button flags, so the mask leaves only the icon bits to
        // compare.
        EXPECT_EQ(Dialogs().messages[0].type & platform::MB_ICONMASK, platform::MB_ICONEXCLAMATION);
        EXPECT_TRUE(rig.sub.Messages().empty()) << text;
        // Still the 1000 from the rig: the refusal comes before the group is changed, before the
        // subscriber hears of it and before the sonar is sent anything.
        EXPECT_EQ(rig.router.SonarResolutionSettings().AcrossTrackResolution, 1000);
        EXPECT_EQ(rig.sonar.Count(WM_VORN_SETSONARSETTINGS), 0);
    }
}

// --- waterfall settings ---

struct WaterfallRig : PagesRig {
    CWaterfallSettingsPage page1, page2;
    WaterfallRig()
    {
        // The index decides which of the router's two groups a page edits, and with it the page's
        // title and the message it sends.
        page1.SetViewIndex(0);
        page2.SetViewIndex(1);
        Add(&page1);
        Add(&page2);
    }
};

TEST(WaterfallSettingsPage, EachViewsPageShowsItsGroupAndSendsOnlyItsSetter)
{
    WaterfallRig rig;
    EXPECT_EQ(rig.page1.GetTitle(), "Waterfall View 1::Settings");
    EXPECT_EQ(rig.page2.GetTitle(), "Waterfall View 2::Settings");
    using M = CWaterfallSettingsPageModel;
    // Set on a group whose page hides the box for it, so that the last part of the test can show
    // that a hidden value survives an apply.
    rig.router.WaterfallFeatureSettings(0).SyncWithMaster = true;  // hidden on view 1's page
    rig.router.WaterfallFeatureSettings(1).ViewChannels = 1;
    rig.router.WaterfallFeatureSettings(1).SlantRangeCorrection = true;
    // Page 1 is shown as well, although page 2 is the one edited first, because its own apply
    // further down needs it filled from its group.
    rig.Show(&rig.page1);
    rig.Show(&rig.page2);
    EXPECT_TRUE(rig.page1.GetFlagBox(M::SYNC_WITH_MASTER)->isHidden());
    EXPECT_TRUE(rig.page1.GetFlagBox(M::JUMP_TO_NEW_MARKER)->isHidden());
    EXPECT_FALSE(rig.page1.GetFlagBox(M::DRAW_DATA_EVENTS)->isHidden());
    // The second view's page hides none of the flags, where the first view's page hides at least
    // the two checked above.
    for (int f = 0; f < M::FLAG_COUNT; ++f)
        EXPECT_FALSE(rig.page2.GetFlagBox(static_cast<M::Flag>(f))->isHidden()) << f;
    EXPECT_EQ(rig.page2.GetChannelsBox()->currentText(), "PORT 1 & STBD 1");
    EXPECT_FALSE(rig.page2.IsModified());

    rig.page2.GetChannelsBox()->setCurrentIndex(2);
    rig.page2.GetFlagBox(M::DRAW_10_PERCENT_LINES)->click();
    rig.page2.GetFlagBox(M::JUMP_TO_NEW_MARKER)->click();
    EXPECT_TRUE(rig.page2.IsModified());
    rig.sub.Clear();
    // Applied on the page itself and not through the sheet: page 1 has been shown too, and its
    // message would mix with the one expected here.
    ASSERT_TRUE(rig.page2.OnApply());

    EXPECT_EQ(rig.Sent(), (std::vector<UINT>{WM_VORN_SETWATERFALLFEATURESETTINGS2}));
    const CWaterfallFeatureSettings& view2 = rig.router.WaterfallFeatureSettings(1);
    EXPECT_EQ(view2.ViewChannels, 2);
    // Compared with the opposite of a default-constructed group, since one click turns a flag over
    // from its default. The test thus holds whichever way the defaults are set.
    EXPECT_EQ(view2.DrawPercentLines, !CWaterfallFeatureSettings().DrawPercentLines);
    EXPECT_EQ(view2.JumpToNewMarkerEvent, !CWaterfallFeatureSettings().JumpToNewMarkerEvent);
    EXPECT_TRUE(view2.SlantRangeCorrection);  // not on the page: travels back unchanged
    EXPECT_EQ(RegistryFileValue("SlaveView\\Waterfall Feature Settings", "View Channels"), "dword:00000002");
    // View 1's group still has its default channels, so the edit on page 2 did not reach the other
    // view.
    EXPECT_EQ(rig.router.WaterfallFeatureSettings(0).ViewChannels, CWaterfallFeatureSettings().ViewChannels);

    // View 1's page sends its own group, hidden values included as they were.
    rig.sub.Clear();
    ASSERT_TRUE(rig.page1.OnApply());
    EXPECT_EQ(rig.Sent(), (std::vector<UINT>{WM_VORN_SETWATERFALLFEATURESETTINGS}));
    EXPECT_TRUE(rig.router.WaterfallFeatureSettings(0).SyncWithMaster);
    EXPECT_EQ(RegistryFileValue("Waterfall Feature Settings", "Sync With Master"), "dword:00000001");
}

// --- zoom ---

struct ZoomRig : PagesRig {
    CZoomPage page1, page2;
    ZoomRig()
    {
        page1.SetViewIndex(0);
        page2.SetViewIndex(1);
        Add(&page1);
        Add(&page2);
        // View 2 gets a size that has no button and a smoothing factor between two slider
        // positions, the two cases where the page cannot show exactly what the group holds.
        CZoomSettings& z = router.ZoomSettings(1);
        z.ZoomShape = 0;
        z.ZoomSize = 500;
        z.ZoomMagnification = 25;
        z.SmoothingFactor = 1.5f;
    }
};

TEST(ZoomPage, AnUntouchedPageSendsTheGroupAsShown)
{
    ZoomRig rig;
    EXPECT_EQ(rig.page2.GetTitle(), "Waterfall View 2::Zoom Settings");
    rig.Show(&rig.page2);
    using M = CZoomPageModel;
    EXPECT_TRUE(rig.page2.GetButton(M::SHAPE, 0)->isChecked());
    EXPECT_FALSE(rig.page2.GetButton(M::SHAPE, 1)->isChecked());
    for (int b = 0; b < 4; ++b)
        EXPECT_FALSE(rig.page2.GetButton(M::SIZE, b)->isChecked()) << b;  // 500 has no button
    // Button 2 of this set stands for a magnification of 25, and button 3, clicked in the next
    // test, for 30.
    EXPECT_TRUE(rig.page2.GetButton(M::ZOOM, 2)->isChecked());
    EXPECT_EQ(rig.page2.GetSmoothingSlider()->value(), 1);
    EXPECT_EQ(rig.sheet.windowTitle(), "Zoom Options");
    EXPECT_FALSE(rig.page2.IsModified());

    rig.sub.Clear();
    ASSERT_TRUE(rig.sheet.Apply());
    // Once, and only view 2's (view 1's page was never shown).
    EXPECT_EQ(rig.Sent(), (std::vector<UINT>{WM_VORN_SETZOOMSETTINGS2}));
    const CZoomSettings& z = rig.router.ZoomSettings(1);
    // With no size button checked there is no choice to read back, so the group's 500 must come
    // through the apply unchanged.
    EXPECT_EQ(z.ZoomSize, 500);
    // The trackbar shows 1.5 as 1, and 1 is what is applied.
    EXPECT_EQ(z.SmoothingFactor, 1.0f);
    // 0x64 is 100, so a factor of 1.0 is held in the file as 100. The size below is held as it is:
    // 0x1f4 is 500.
    EXPECT_EQ(RegistryFileValue("SlaveView\\Zoom Settings", "Smoothing Factor"), "dword:00000064");
    EXPECT_EQ(RegistryFileValue("SlaveView\\Zoom Settings", "Zoom Size"), "dword:000001f4");
}

TEST(ZoomPage, ClickedButtonsAndAMovedTrackbarAreSent)
{
    ZoomRig rig;
    // Gives view 1 the same starting values as view 2. Assigning through the base reference copies
    // only the CZoomSettings part, so anything the router's object adds to it stays view 1's own.
    static_cast<CZoomSettings&>(rig.router.ZoomSettings(0)) = rig.router.ZoomSettings(1);
    rig.Show(&rig.page1);
    using M = CZoomPageModel;
    // Shape 1, size button 1 (200) and magnification button 3 (30) all differ from the starting 0,
    // 500 and 25, so each checked value below must come from its click.
    rig.page1.GetButton(M::SHAPE, 1)->click();
    EXPECT_FALSE(rig.page1.GetButton(M::SHAPE, 0)->isChecked());  // each set is exclusive
    rig.page1.GetButton(M::SIZE, 1)->click();
    rig.page1.GetButton(M::ZOOM, 3)->click();
    rig.page1.GetSmoothingSlider()->setValue(3);
    EXPECT_TRUE(rig.page1.IsModified());
    rig.sub.Clear();
    ASSERT_TRUE(rig.sheet.Apply());

    EXPECT_EQ(rig.Sent(), (std::vector<UINT>{WM_VORN_SETZOOMSETTINGS}));
    const CZoomSettings& z = rig.router.ZoomSettings(0);
    EXPECT_EQ(z.ZoomShape, 1);
    EXPECT_EQ(z.ZoomSize, 200);
    EXPECT_EQ(z.ZoomMagnification, 30);
    EXPECT_EQ(z.SmoothingFactor, 3.0f);
    EXPECT_EQ(RegistryFileValue("Zoom Settings", "Zoom Size"), "dword:000000c8");
    // View 2 still has its 500, although both groups started out equal.
    EXPECT_EQ(rig.router.ZoomSettings(1).ZoomSize, 500);

    // Coming back shows the group again: a stored 2.5 is applied as the 2 it shows.
    rig.router.ZoomSettings(0).SmoothingFactor = 2.5f;
    // The stored 2.5 was written straight into the group, so the page has to be left and shown
    // again before its slider can reflect it.
    rig.Show(&rig.other);
    rig.Show(&rig.page1);
    EXPECT_EQ(rig.page1.GetSmoothingSlider()->value(), 2);
    ASSERT_TRUE(rig.page1.OnApply());
    EXPECT_EQ(rig.router.ZoomSettings(0).SmoothingFactor, 2.0f);
}

// --- application ---

struct ApplicationRig : PagesRig {
    CApplicationPage page;
    // Counts how often the page asked for the pass phrase, so a test can also prove that it was
    // not asked.
    int prompts = 0;
    bool unlock = false;
    ApplicationRig()
    {
        Add(&page);
        // Stands in for the modal dialog, which would block the click until somebody answered it.
        // The answer is read from unlock at the moment of the call, so a test can set it after the
        // rig is built.
        page.SetPassPhrasePrompt([this] {
            ++prompts;
            return unlock;
        });
    }
};

TEST(ApplicationPage, LargeToolbarIsSentOnlyOnceClickedAndLeavesApplyAlone)
{
    ApplicationRig rig;
    rig.Show(&rig.page);
    EXPECT_FALSE(rig.page.GetLargeToolbarBox()->isChecked());
    rig.sub.Clear();
    // An apply with the box untouched must stay silent. The group is sent only after a click,
    // which the second half shows.
    ASSERT_TRUE(rig.sheet.Apply());
    EXPECT_TRUE(rig.sub.Messages().empty());

    rig.page.GetLargeToolbarBox()->click();
    // The click does not mark the page as modified, and yet the next apply sends the setting. The
    // page must therefore remember the click apart from its modified state.
    EXPECT_FALSE(rig.page.IsModified());
    ASSERT_TRUE(rig.sheet.Apply());
    EXPECT_EQ(rig.Sent(), (std::vector<UINT>{WM_VORN_SETAPPLICATIONSETTINGS}));
    EXPECT_TRUE(rig.host.large);
    EXPECT_EQ(RegistryFileValue("Application Settings", "Large Toolbar Buttons"), "dword:00000001");
}

TEST(ApplicationPage, AdvancedModeGoesThroughThePassPhrase)
{
    // The prompt's answer, and the state that the router and the box must both end up in.
    const struct {
        bool unlock;
        bool on;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        ApplicationRig rig;
        rig.unlock = c.unlock;
        rig.Show(&rig.page);
        // The mode changes on the click itself; no apply follows in this test.
        rig.page.GetAdvancedModeBox()->click();
        EXPECT_EQ(rig.prompts, 1);
        EXPECT_EQ(rig.router.GetAdvancedMode(), c.on);
        EXPECT_EQ(rig.page.GetAdvancedModeBox()->isChecked(), c.on);
        // The host is called in both cases, also when the prompt refused and the mode stayed off.
        EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"ApplyAdvancedMode"}));
    }
    // Clearing the box turns it off without a dialog.
    ApplicationRig rig;
    // Turned on before the page is shown, so the box starts checked and the click below is one
    // that clears it.
    rig.router.SetAdvancedMode(true);
    rig.Show(&rig.page);
    EXPECT_TRUE(rig.page.GetAdvancedModeBox()->isChecked());
    rig.page.GetAdvancedModeBox()->click();
    EXPECT_EQ(rig.prompts, 0);
    EXPECT_FALSE(rig.router.GetAdvancedMode());
}

TEST(ApplicationPage, XtfPortOrderBoxShowsTheStoredOrderAndStoresOnlyWhatIsApplied)
{
    ApplicationRig rig;
    // Stored before the page is shown, since the box takes its state from the stored order at that
    // time.
    StoreXtfPortOrder(XtfPortOrder::NearRangeFirst);
    rig.Show(&rig.page);
    QCheckBox* box = rig.page.GetXtfPortNearFirstBox();
    EXPECT_EQ(box->text().toStdString(), kXtfPortNearFirstSetting);
    EXPECT_TRUE(box->isChecked());

    box->click();
    // The click has changed only the box; the stored order follows at the apply.
    EXPECT_EQ(StoredXtfPortOrder(), XtfPortOrder::NearRangeFirst);
    EXPECT_TRUE(rig.page.IsModified());
    ASSERT_TRUE(rig.sheet.Apply());
    EXPECT_EQ(StoredXtfPortOrder(), XtfPortOrder::FarRangeFirst);
    EXPECT_EQ(RegistryFileValue("XTF Input", "Port Near Range First"), "dword:00000000");

    // A click cancelled is not stored.
    box->click();
    // The box was left clear by the apply, so the click before this checked it again. Had the
    // cancel stored it, the order would be NearRangeFirst.
    rig.sheet.CancelButton()->click();
    EXPECT_EQ(StoredXtfPortOrder(), XtfPortOrder::FarRangeFirst);
}

TEST(ApplicationPage, TheRealPassPhraseDialogUnlocksAdvancedMode)
{
    ApplicationRig rig;
    rig.page.SetPassPhrasePrompt({});
    rig.Show(&rig.page);
    bool typed = false;
    // Queued before the click because the click does not return while the modal dialog is open;
    // the timer fires inside the dialog's own event loop and answers it there. A failed assertion
    // leaves only the lambda, which typed then reveals by staying false.
    QTimer::singleShot(0, [&] {
        auto* dlg = dynamic_cast<CAdvancedModeDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->Edit()->setText("Ondrell Engineering");
        dlg->OnOkButton();
        typed = true;
    });
    rig.page.GetAdvancedModeBox()->click();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(rig.router.GetAdvancedMode());
    EXPECT_TRUE(rig.page.GetAdvancedModeBox()->isChecked());
}

// A store that refuses every write, to reach the page's failure report without touching the
// settings file.
struct FailingStore : IResetDefaultsStore {
    bool WriteResetFlag() override { return false; }
    bool ReadResetFlag() override { return false; }
};

TEST(ApplicationPage, ResetStoresTheRequestThenRestarts)
{
    ApplicationRig rig;
    rig.Show(&rig.page);
    // Declined: nothing stored, nothing restarted.
    Dialogs().answers.push_back(platform::IDNO);
    rig.page.GetLoadDefaultsButton()->click();
    // The restart does not have to happen within the click, so its absence means something only
    // after pending events have had time to run.
    testsupport::PumpEvents(20);
    EXPECT_FALSE(platform::Registry::ValueExists("", "ResetDefaults"));
    EXPECT_FALSE(rig.host.Called("RestartApplication"));

    // Removes the declined question from the record, so that the two messages counted below are
    // the accepted question and the restart notice.
    Dialogs().Clear();
    Dialogs().answers.push_back(platform::IDYES);
    rig.page.GetLoadDefaultsButton()->click();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return rig.host.Called("RestartApplication"); }));
    EXPECT_EQ(RegistryFileValue("", "ResetDefaults"), "dword:00000001");
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_EQ(Dialogs().messages[0].text, "This will reset all of the application settings.  Do you want to proceed?");
    EXPECT_EQ(Dialogs().messages[1].text,
              "The Ondrell Survey application will now restart in order for the new settings to take effect.");
    // Takes the request out again, so that it does not stay in the settings this test leaves
    // behind.
    platform::Registry::DeleteValue("", "ResetDefaults");
}

TEST(ApplicationPage, AResetThatCannotBeStoredIsReportedAndDoesNotRestart)
{
    ApplicationRig rig;
    // The page takes over ownership of the store and uses it in place of its own.
    rig.page.SetResetDefaultsStore(std::make_unique<FailingStore>());
    rig.Show(&rig.page);
    Dialogs().answers.push_back(platform::IDYES);
    rig.page.GetLoadDefaultsButton()->click();
    testsupport::PumpEvents(50);
    EXPECT_FALSE(rig.host.Called("RestartApplication"));
    // The question comes first and the failure report second; the restart notice must not appear
    // at all.
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_NE(Dialogs().messages[1].text.find("could not be stored"), std::string::npos);
    EXPECT_EQ(Dialogs().messages[1].type & platform::MB_ICONMASK, platform::MB_ICONEXCLAMATION);
}

// The settings file cannot be replaced (here a folder stands where it belongs): the request
// is reported as not stored, nothing restarts, and no later write carries it to the next start.
TEST(ApplicationPage, AResetTheSettingsFileRefusesIsWithdrawn)
{
    ApplicationRig rig;
    rig.Show(&rig.page);
    const std::filesystem::path file = platform::Registry::FilePath();
    // A first write makes sure the settings file exists, as the rename below needs something to
    // move aside.
    ASSERT_TRUE(platform::Registry::WriteDword("", "Marker", 1));
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::rename(file, file.string() + ".kept");
    // A file cannot be put in place of a directory, so any attempt to save the settings now fails.
    std::filesystem::create_directory(file);

    Dialogs().answers.push_back(platform::IDYES);
    rig.page.GetLoadDefaultsButton()->click();
    testsupport::PumpEvents(50);
    EXPECT_FALSE(rig.host.Called("RestartApplication"));
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_NE(Dialogs().messages[1].text.find("could not be stored"), std::string::npos);

    std::filesystem::remove(file);
    std::filesystem::rename(file.string() + ".kept", file);
    // This write succeeds and saves the settings again. A reset request still held in memory would
    // reach the file along with the marker, which the last check rules out.
    ASSERT_TRUE(platform::Registry::WriteDword("", "Marker", 2));
    EXPECT_EQ(RegistryFileValue("", "Marker"), "dword:00000002");
    EXPECT_NE(RegistryFileValue("", "ResetDefaults"), "dword:00000001");
}

// --- survey settings ---

// A survey being recorded by a real data manager, which the frame lends to the page.
struct SurveyPageRig : PagesRig {
    CSurveySettingsPage page;
    testsupport::TempDir dir;
    // Declared after dir and so destroyed before it: the recorder is gone by the time its folder
    // is removed.
    CDataManager dm;
    SurveyPageRig()
    {
        Add(&page);
        router.SetSurveyDataManager(&dm);
    }
    // Runs before any member is destroyed, so the router lets go of the data manager while it
    // still exists.
    ~SurveyPageRig() { router.SetSurveyDataManager(nullptr); }

    // Starts a recording named Harbour in the temporary folder and returns whether that worked.
    // The prefix HB gives the data files their names, beginning with HB0001.sds.
    bool Record(const std::string& description = "first")
    {
        CSurvey record;
        record.SetFolder(dir.path().string());
        record.SetName("Harbour");
        record.SetFilePrefix("HB");
        record.SetDescription(description);
        return dm.NewSurvey(record);
    }
    int AddPacket(const sdsbuild::Bytes& packet)
    {
        // A packet is a 16 byte header followed by its payload, so the second argument points just
        // past the header.
        return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(packet.data()), packet.data() + 16);
    }
    // Hands out a copy of the recorder's survey, so a test never holds a reference into data the
    // recorder may be changing. It uses EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    CSurvey Recorded()
    {
        CSurvey s;
        EXPECT_TRUE(dm.CopySurvey(&s));
        return s;
    }
    // Leaves the page and returns to it, which makes it fill itself again.
    void ShowAgain()
    {
        Show(&other);
        Show(&page);
    }
};

TEST(SurveySettingsPage, ShowsTheOpenSurveyAndWritesItsDescription)
{
    SurveyPageRig rig;
    ASSERT_TRUE(rig.Record());
    rig.Show(&rig.page);
    EXPECT_EQ(rig.page.GetNameEdit()->text(), "Harbour");
    EXPECT_EQ(rig.page.GetPrefixEdit()->text(), "HB");
    EXPECT_EQ(rig.page.GetFolderEdit()->text().toStdString(), rig.Recorded().GetFolder());
    // Appending an empty part gives the path a trailing separator, which is how the survey keeps
    // its folder.
    EXPECT_EQ(std::filesystem::path(rig.Recorded().GetFolder()), rig.dir.path() / "");
    EXPECT_EQ(rig.page.GetStartEdit()->text(), "Survey not started.");
    EXPECT_TRUE(rig.page.GetNameEdit()->isReadOnly());
    ASSERT_EQ(rig.page.GetFileList()->count(), 1);
    EXPECT_EQ(rig.page.GetFileList()->item(0)->text(), "HB0001.sds");
    EXPECT_EQ(rig.sheet.windowTitle(), "Survey Settings");
    EXPECT_FALSE(rig.page.IsModified());

    // Recorded from: the start shows. A file started under a typed name is listed after the
    // first and shown ahead of it.
    // (the reader gives out a lone first SYNC once something follows it)
    ASSERT_EQ(rig.AddPacket(sdsbuild::Sync(0, 1700000000)), 1);
    ASSERT_EQ(rig.AddPacket(sdsbuild::Sync(500, 1700000000)), 1);
    // The reference time is not there as soon as the packets are accepted, so it is waited for.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rig.dm.GetFirstRefTime() > 0; }));
    // With automatic naming off, the next file takes the name given here. AA sorts ahead of
    // HB0001.sds although it was started later, which tells the order shown from the order of
    // recording.
    rig.dm.SetAutoFileNaming(false);
    rig.dm.SetNextFileName("AA.sds");
    ASSERT_TRUE(testsupport::StartNewFileNow(rig.dm));
    ASSERT_EQ(rig.AddPacket(sdsbuild::Sync(1000, 1700000001)), 1);
    rig.ShowAgain();
    ASSERT_EQ(rig.page.GetFileList()->count(), 2);
    EXPECT_TRUE(rig.page.GetFileList()->item(0)->text().startsWith("AA"));
    EXPECT_EQ(rig.page.GetFileList()->item(1)->text(), "HB0001.sds");
    EXPECT_EQ(rig.page.GetStartEdit()->text().toStdString(), FormatGmtDateTime(rig.dm.GetFirstRefTime()));

    // The angle brackets and the ampersand have a meaning in XML, so the document must hold them
    // escaped while the survey itself keeps them as typed.
    rig.page.GetDescriptionEdit()->setPlainText("Pier <3> & east");
    EXPECT_TRUE(rig.page.IsModified());
    ASSERT_TRUE(rig.sheet.Apply());
    const CSurvey recorded = rig.Recorded();
    EXPECT_EQ(recorded.GetDescription(), "Pier <3> & east");
    // Written by the recorder's keeper, off the window's thread.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return testsupport::ReadFile(recorded.GetDocumentPath())
                   .find("<description>Pier &lt;3&gt; &amp; east</description>") != std::string::npos;
    }));
    EXPECT_TRUE(Dialogs().messages.empty());
}

// While recording, the writer may add a data file to the survey at any moment: the
// description goes into the document through the recorder, and the files stay listed.
TEST(SurveySettingsPage, ARecordingSurveysDescriptionIsWrittenThroughItsRecorder)
{
    PagesRig rig;
    CSurveySettingsPage page;
    rig.Add(&page);
    testsupport::TempDir dir;
    CDataManager dm;
    CSurvey survey;
    survey.SetName("Rec");
    survey.SetFolder(dir.path().string());
    ASSERT_TRUE(dm.NewSurvey(survey));
    ASSERT_TRUE(dm.IsRecording());
    rig.router.SetSurveyDataManager(&dm);
    rig.Show(&page);
    EXPECT_EQ(page.GetNameEdit()->text(), "Rec");

    page.GetDescriptionEdit()->setPlainText("Line 7 & 8");
    ASSERT_TRUE(rig.sheet.Apply());
    // A second survey object that knows only the folder and the name, so what it loads comes from
    // the document on disk and not from the recorder's memory.
    CSurvey reread;
    reread.SetFolder(dir.path().string());
    reread.SetName("Rec");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return reread.Load() && reread.GetDescription() == "Line 7 & 8"; }));
    // The document still lists as many files as the recorder does, so writing the description did
    // not drop one.
    EXPECT_EQ(reread.GetFileCount(), dm.GetFileCount());
    EXPECT_GE(reread.GetFileCount(), 1);
    dm.Close();
    // The data manager is declared after the rig and is destroyed before it, so the router has to
    // give up its pointer here.
    rig.router.SetSurveyDataManager(nullptr);
}

// Apply hands the edit to the recorder and returns; the recorder tells a write that fails, with
// the system's reason, and keeps trying it.
TEST(SurveySettingsPage, AFailedWriteIsToldByTheRecorderWithItsReason)
{
    SurveyPageRig rig;
    ASSERT_TRUE(rig.Record());
    rig.Show(&rig.page);
    Dialogs().Clear();
    const std::string document = rig.Recorded().GetDocumentPath();
    // The recorder may save the document between the two steps; once the folder stands, no
    // save can take its place.
    std::error_code ec;
    // Takes the document away and puts a folder in its place. A save in between makes
    // create_directory fail, which the error code absorbs, and the next round tries again. The
    // number of tries is bounded so that the test cannot hang.
    for (int tries = 0; tries < 1000 && !std::filesystem::is_directory(document, ec); ++tries) {
        std::filesystem::remove(document, ec);
        std::filesystem::create_directory(document, ec);
    }
    ASSERT_TRUE(std::filesystem::is_directory(document, ec));
    rig.page.GetDescriptionEdit()->setPlainText("second");
    // Succeeds although the document cannot be written: the page only hands the edit over, and the
    // failure arrives later from the recorder.
    EXPECT_TRUE(rig.sheet.Apply());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Dialogs().messages.empty(); }));
    EXPECT_NE(Dialogs().messages[0].text.find("could not be saved (Is a directory)"), std::string::npos)
        << Dialogs().messages[0].text;
    // The recorder's survey has the new text even though the document could not take it.
    EXPECT_EQ(rig.Recorded().GetDescription(), "second");
    rig.dm.Close();
    std::filesystem::remove(document);
}

// The edit box gives back other line ends and characters than the description it was given:
// the text as shown is no edit, and an apply of a survey played back writes nothing.
TEST(SurveySettingsPage, TheDescriptionAsTheBoxGivesItBackIsNoEdit)
{
    // The description as it is stored, and the text the edit box gives back for it. In three of
    // the four cases they differ, so a plain comparison of the two would take an unedited page for
    // an edited one.
    const struct {
        const char* what;
        const char* description;
        const char* shown;
    } cases[] = {
        {"CR LF, as File > New writes", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"LF alone", "one\ntwo", "one\ntwo"},
        {"CR alone", "one\rtwo", "one\ntwo"},
        {"a no-break space and a line separator", "one\xC2\xA0two\xE2\x80\xA8three", "one two\nthree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SurveyPageRig rig;
        ASSERT_TRUE(rig.Record(c.description));
        const std::string document = rig.Recorded().GetDocumentPath();
        rig.dm.Close();
        // Opened for playback, because this is the case where an apply without an edit must leave
        // the document alone.
        ASSERT_TRUE(rig.dm.OpenSurvey(document, SurveyUse::Playback));
        ASSERT_EQ(rig.Recorded().GetDescription(), c.description);
        // Lets pending events finish first, so that the snapshot below is not overtaken by work
        // left over from the recording.
        testsupport::PumpEvents(20);
        const std::string before = testsupport::ReadFile(document);
        rig.Show(&rig.page);
        EXPECT_EQ(rig.page.GetDescriptionEdit()->toPlainText().toStdString(), c.shown);
        EXPECT_TRUE(rig.sheet.Apply());
        EXPECT_TRUE(Dialogs().messages.empty());
        // The whole document is compared, so even a rewrite that merely changed the line ends
        // would show.
        EXPECT_EQ(testsupport::ReadFile(document), before);
        EXPECT_EQ(rig.Recorded().GetDescription(), c.description);
    }
}

TEST(SurveySettingsPage, FollowsTheSurveyClosedAndOpenedUnderItAndRefusesAnEditForTheOneThatClosed)
{
    SurveyPageRig rig;
    ASSERT_TRUE(rig.Record());
    const std::string document = rig.Recorded().GetDocumentPath();
    rig.Show(&rig.page);
    // The page stays in front while the survey closes, so the texts checked next show that it
    // follows the change without being shown again.
    rig.dm.Close();
    for (QLineEdit* e : {rig.page.GetFolderEdit(), rig.page.GetStartEdit(), rig.page.GetNameEdit(), rig.page.GetPrefixEdit()})
        EXPECT_EQ(e->text(), "No survey is open.");
    EXPECT_EQ(rig.page.GetDescriptionEdit()->toPlainText(), "No survey is open.");
    EXPECT_TRUE(rig.page.GetDescriptionEdit()->isReadOnly());
    EXPECT_EQ(rig.page.GetFileList()->count(), 0);

    // Opened again: shown again, the placeholder never written.
    ASSERT_TRUE(rig.dm.OpenSurvey(document, SurveyUse::Playback));
    EXPECT_EQ(rig.page.GetNameEdit()->text(), "Harbour");
    EXPECT_EQ(rig.page.GetDescriptionEdit()->toPlainText(), "first");
    EXPECT_FALSE(rig.page.GetDescriptionEdit()->isReadOnly());
    // Nothing was typed, so this apply must leave the description as first and not store the
    // placeholder shown a moment ago.
    ASSERT_TRUE(rig.sheet.Apply());
    EXPECT_EQ(rig.Recorded().GetDescription(), "first");

    // Typed, then closed and opened again before the apply: the edit belongs to the opening
    // that ended. It is refused with the reason, and the page shows the opening of now.
    rig.page.GetDescriptionEdit()->setPlainText("late");
    rig.dm.Close();
    // The same document under the same name, but a new opening. The page has to tell the two apart
    // by something other than the path or the name.
    ASSERT_TRUE(rig.dm.OpenSurvey(document, SurveyUse::Playback));
    // The typed text stays visible after the reopening; it is replaced only when the apply refuses
    // it.
    EXPECT_EQ(rig.page.GetDescriptionEdit()->toPlainText(), "late");
    EXPECT_TRUE(rig.page.IsModified());
    EXPECT_FALSE(rig.sheet.Apply());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, platform::Format(CSurveySettingsPageModel::kSurveyClosed, "Harbour"));
    EXPECT_EQ(rig.Recorded().GetDescription(), "first");
    EXPECT_EQ(testsupport::ReadFile(document).find("late"), std::string::npos);
    EXPECT_EQ(rig.page.GetDescriptionEdit()->toPlainText(), "first");
    EXPECT_FALSE(rig.page.IsModified());
    // The refusal left the page showing the current opening without an edit, so a further apply
    // has nothing to refuse.
    EXPECT_TRUE(rig.sheet.Apply());
}

// A producer records fast enough for the recorder to start new files while the page is
// filled again and again: the page is lent copies, so it never reads the file list the
// producer's rotation appends to.
TEST(SurveySettingsPage, FillsFromTheFramesCopyWhileRecordingStartsNewFiles)
{
    SurveyPageRig rig;
    constexpr int kFiles = 3;
    // Tells the producer to finish. Each of its loops checks it, so the join below returns even if
    // the recording never gets as far as the last file.
    std::atomic<bool> stop{false};
    // Already streaming when the survey is created, as a sonar is. Each file's last SYNC waits
    // until its successor is made ahead, so that SYNC starts it.
    std::thread producer([&] {
        std::uint32_t stamp = 0;
        auto sync = [&] {
            ++stamp;
            return rig.AddPacket(sdsbuild::Sync(stamp, 1700000000 + stamp));
        };
        // One round for each change of file: with three files the loop runs twice, and the last
        // sync of each round starts the next file.
        for (int file = 1; file < kFiles && !stop.load(); ++file) {
            // Only packets the recorder reports as taken are counted, so those sent before the
            // survey exists do not use up the file. The loop stops one short of a full file and
            // leaves the last sync for after the wait.
            for (unsigned n = 0; n + 1 < CDataManager::SYNCS_PER_FILE && !stop.load();)
                n += sync();
            while (!rig.dm.IsNextFileReady() && !stop.load())
                std::this_thread::yield();
            sync();
        }
    });
    // Kept in a variable and asserted only after the join: a fatal assertion here would return
    // while the thread is still running, and destroying a joinable std::thread ends the program.
    const bool recording = rig.Record();
    QElapsedTimer waited;
    waited.start();
    int fills = 0;
    // Fills the page over and over while files are added, until it lists all three or two minutes
    // have passed.
    while (recording && rig.page.GetFileList()->count() < kFiles && waited.elapsed() < 120000) {
        rig.ShowAgain();
        ++fills;
    }
    stop = true;
    producer.join();
    ASSERT_TRUE(recording);
    ASSERT_EQ(rig.page.GetFileList()->count(), kFiles) << "after " << fills << " fills";
    // The files are listed in name order, from HB0001.sds to HB0003.sds.
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(rig.page.GetFileList()->item(i)->text().toStdString(), platform::Format("HB%04d.sds", i + 1));
}

} // namespace

// --- data output ---

struct DataOutputRig : PagesRig {
    cDataOutputSettingsPage page;
    DataOutputRig()
    {
        Add(&page);
        router.DataOutputSettings().DestPort = 6500;
        router.DataOutputSettings().IncludeMagData = true;
    }
    // Finds a check box by its object name, which is the control's number written in decimal. The
    // result is null if the page has no such box.
    QCheckBox* Box(UINT id) { return page.findChild<QCheckBox*>(QString::number(id)); }
};

TEST(DataOutputPage, ApplySavesAndRelaysAndLeavingKeepsTheEdits)
{
    DataOutputRig rig;
    rig.Show(&rig.page);
    EXPECT_EQ(rig.page.Port()->text(), "6500");
    EXPECT_TRUE(rig.Box(IDC_DATA_OUTPUT_MAG)->isChecked());
    EXPECT_FALSE(rig.page.IsModified());

    // Not applied yet: a visit to another page keeps the edits, and the apply takes them.
    rig.page.Port()->setText("7000");
    rig.Box(IDC_DATA_OUTPUT_CUSTOM)->click();
    EXPECT_TRUE(rig.page.IsModified());
    rig.Show(&rig.other);
    rig.Show(&rig.page);
    EXPECT_EQ(rig.page.Port()->text(), "7000");
    EXPECT_TRUE(rig.Box(IDC_DATA_OUTPUT_CUSTOM)->isChecked());
    EXPECT_TRUE(rig.page.IsModified());
    rig.sub.Clear();
    ASSERT_TRUE(rig.sheet.Apply());
    // 0x1b58 is the typed 7000.
    EXPECT_EQ(RegistryFileValue("DataOutput", "Dest Port"), "dword:00001b58");
    EXPECT_EQ(RegistryFileValue("DataOutput", "Include Custom Data"), "dword:00000001");
    EXPECT_EQ(rig.router.DataOutputSettings().DestPort, 7000);
    const auto got = rig.sub.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_VORN_SETDATAOUTPUTSETTINGS);
    const CDataOutputSettings* sent = MsgW<WM_VORN_SETDATAOUTPUTSETTINGS>(got[0].w);
    EXPECT_EQ(sent->DestPort, 7000);
    EXPECT_TRUE(sent->IncludeCustomData);
    // Set by the rig and never touched on the page, so it must travel along with the two edited
    // values.
    EXPECT_TRUE(sent->IncludeMagData);
}

// --- altitude source ---

struct AltitudeSourceRig : PagesRig {
    CAltitudeSourcePage page;
    AltitudeSourceRig() { Add(&page); }
};

TEST(AltitudeSourcePage, ShowsTheGroupInTheDepthUnitAndSendsWhatTheOperatorChose)
{
    AltitudeSourceRig rig;
    // Set before the page is shown, since the boxes are filled in the unit chosen at that time.
    // The group itself keeps its metres.
    rig.router.UnitSettings().SetDepthDisplayUnit(UNIT_FEET);
    // A reference to the router's own group, so the checks on s after each apply read what the
    // apply left there.
    CAltitudeSourceSettings& s = rig.router.AltitudeSourceSettings();
    s.Source = 2;
    s.Sensitivity = 70;
    s.Blanking = 1.0;
    s.LeastAltitude = 3.048;  // 10 ft
    rig.Show(&rig.page);
    EXPECT_EQ(rig.page.GetTitle(), "Sonar::Altitude Source");
    EXPECT_EQ(rig.page.GetSourceBox()->currentIndex(), 2);
    EXPECT_EQ(rig.page.GetSourceBox()->currentText(), "Sonar altimeter while valid, else bottom track");
    EXPECT_EQ(rig.page.GetSensitivityBox()->value(), 70);
    // One metre is 3.2808 ft, which the box rounds to 3.28; the tolerance allows for that
    // rounding.
    EXPECT_NEAR(rig.page.GetBlankingBox()->value(), 3.28, 0.005);
    EXPECT_NEAR(rig.page.GetLeastAltitudeBox()->value(), 10.0, 0.005);
    EXPECT_FALSE(rig.page.IsModified());

    // Untouched, the values travel back as they were, not as the boxes round them.
    rig.sub.Clear();
    ASSERT_TRUE(rig.sheet.Apply());
    // Converting the rounded 3.28 back would give about 0.9998 instead of 1.0, so exact equality
    // shows that the box was not read back.
    EXPECT_DOUBLE_EQ(s.Blanking, 1.0);
    EXPECT_DOUBLE_EQ(s.LeastAltitude, 3.048);

    rig.page.GetSourceBox()->setCurrentIndex(1);
    rig.page.GetSensitivityBox()->setValue(20);
    rig.page.GetBlankingBox()->setValue(2.0);
    EXPECT_TRUE(rig.page.IsModified());
    rig.sub.Clear();
    ASSERT_TRUE(rig.sheet.Apply());
    EXPECT_EQ(rig.Sent(), (std::vector<UINT>{WM_VORN_SETALTITUDESOURCESETTINGS}));
    EXPECT_EQ(s.GetSource(), AltitudeSource::BottomTrack);
    EXPECT_EQ(s.Sensitivity, 20);
    EXPECT_NEAR(s.Blanking, 2.0 / 3.2808, 1e-9);  // feet as the unit converter counts them
    // Blanking was edited and this was not: the stored value is kept for each box separately, even
    // when the page as a whole is modified.
    EXPECT_DOUBLE_EQ(s.LeastAltitude, 3.048);
    EXPECT_EQ(RegistryFileValue("Altitude Source", "Altitude Source"), "dword:00000001");
    EXPECT_EQ(RegistryFileValue("Altitude Source", "Bottom Track Sensitivity"), "dword:00000014");
    // 2 ft divided by 3.2808 is 0.6096074 m, kept in the file as text with six decimals.
    EXPECT_EQ(RegistryFileValue("Altitude Source", "Bottom Track Blanking"), "sz:0.609607");

    // What the settings file holds comes back as the group; values out of range are brought in.
    CAltitudeSourceSettingsReg loaded;
    loaded.SetRegistryPath(rig.router.AltitudeSourceSettings().GetRegistryPath());
    loaded.Load();
    EXPECT_EQ(loaded.Source, 1);
    EXPECT_EQ(loaded.Sensitivity, 20);
    // A wider tolerance than for the group above, because the text in the file has lost the digits
    // after the sixth.
    EXPECT_NEAR(loaded.Blanking, 2.0 / 3.2808, 1e-6);
    loaded.Source = 9;
    loaded.Sensitivity = 500;
    loaded.Blanking = -3;
    // Each value is brought in differently: the unknown source 9 becomes the altimeter, 500 is cut
    // to the upper limit of 100, and -3 is raised to 0.
    loaded.Validate();
    EXPECT_EQ(loaded.GetSource(), AltitudeSource::Altimeter);
    EXPECT_EQ(loaded.Sensitivity, 100);
    EXPECT_EQ(loaded.Blanking, 0.0);
}
