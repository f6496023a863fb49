/*
 * Exercises the settings window from building its page tree to bringing a page up by message. The
 * tests, but for one that uses a page alone, build a SheetRig, whose createSettingsWindow hook
 * makes the sheet, adds the pages and hands the sheet to the router. A zoom page fetches its copy
 * from the main window when it is activated and sends it back on apply, so a test sees the effect
 * both in the router's settings and in the messages kept by rig.sub. The main window is shared by
 * the whole program, so whoever sets it must clear it again before the window goes.
 */
#include "RouterFixture.h"
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "app/kit/VORNPropSheet.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A page over one group in the pattern of the real pages: it refreshes its copy from the
// frame at every activation, fills its controls under the filling flag and sends the copy
// on apply.
class CZoomTestPage : public CSettingsPage {
public:
    CZoomTestPage(UINT id, const std::string& caption, UINT getter) : CSettingsPage(id, caption)
    {
        // Both views use the same settings type, so the getter chosen at run time decides the
        // view: a page built with WM_VORN_GETZOOMSETTINGS2 also sends WM_VORN_SETZOOMSETTINGS2.
        settings.UseOneOf<WM_VORN_GETZOOMSETTINGS, WM_VORN_GETZOOMSETTINGS2>(getter);
        size = new QLineEdit(this);
        round = new QCheckBox("Round", this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(size);
        layout->addWidget(round);
        // Qt emits these signals for changes made by code as well as by the user, which is why
        // OnChange has to look at the filling flag.
        connect(size, &QLineEdit::textChanged, this, [this] { OnChange(); });
        connect(round, &QCheckBox::toggled, this, [this] { OnChange(); });
    }

    bool OnInitDialog() override
    {
        ++inits;
        return true;
    }
    bool OnSetActive() override
    {
        ++activations;
        // The result is not looked at: when nobody answers, the copy keeps its values and the
        // controls are filled from those.
        settings.Fetch();
        {
            // The block ends the flag's scope right after the two controls are set; edits made
            // later must count as changes again.
            CFillingFlag::Scope filling(fill);
            size->setText(QString::number(settings.Get().ZoomSize));
            round->setChecked(settings.Get().ZoomShape == 1);
        }
        SetModified(false);
        SetSheetCaption("Zoom Options");
        return true;
    }
    bool OnApply() override
    {
        // Refusing before the base class runs means nothing is sent, and the sheet stays open with
        // this page in front.
        if (refuse)
            return false;
        return CSettingsPage::OnApply();
    }
    void OnOK() override
    {
        // Text that is not an integer is stored as 0, which is what toInt returns on failure.
        settings.Get().ZoomSize = size->text().toInt();
        settings.Get().ZoomShape = round->isChecked() ? 1 : 0;
        settings.Send();
    }

    CPageSettings<WM_VORN_GETZOOMSETTINGS> settings;
    CFillingFlag fill;
    QLineEdit* size;
    QCheckBox* round;
    // Counts how often the page was created, as opposed to shown; it stays at 1 however often the
    // user comes back.
    int inits = 0;
    int activations = 0;
    // Counts edits made outside the filling flag, so it stays 0 after a mere activation.
    int changes = 0;
    bool refuse = false;

private:
    void OnChange()
    {
        if (fill.IsSet())
            return;
        ++changes;
        SetModified(true);
    }
};

// The pages are members, not heap objects, and the sheet is declared after them; it is also reset
// in the destructor body, so it goes while the pages it was given still exist.
struct SheetRig : RouterRig {
    // Both zoom pages carry the same id and differ in their getter; the router tells them apart by
    // the view index that comes with the id.
    CZoomTestPage zoom1{23348, "Zoom", WM_VORN_GETZOOMSETTINGS};
    CZoomTestPage zoom2{23348, "Zoom", WM_VORN_GETZOOMSETTINGS2};
    CSettingsPage interfacePage{127, "Sonar::Interface"};
    CSettingsPage resolutionPage{23354, "Sonar::Resolution"};
    CSettingsPage dataOutputPage{212, "Data Output"};
    std::unique_ptr<CVORNPropSheet> sheet;

    SheetRig()
    {
        // The part before "::" names the tree's category and the part after it the entry below, so
        // the two zoom pages land under different views.
        zoom1.SetTitle("Waterfall View 1::Zoom Settings");
        zoom2.SetTitle("Waterfall View 2::Zoom Settings");
        SetMainWindow(&frame);
        host.createSettingsWindow = [this] {
            // The hook may run again for a sheet that exists: the pages are added once, and later
            // calls go straight to Create.
            if (!sheet) {
                sheet = std::make_unique<CVORNPropSheet>("Settings", nullptr, 0);
                sheet->SetEmptyPageText("Please select a sub-category for this topic.");
                // The first page added is page 0, the one created along with the window, so the
                // order here matters to the tests.
                for (CSettingsPage* p : std::initializer_list<CSettingsPage*>{&dataOutputPage, &zoom1, &zoom2,
                                                                              &interfacePage, &resolutionPage})
                    sheet->AddPage(p);
                router.SetSettingsSheet(sheet.get());
            }
            return sheet->Create() ? 0 : -1;
        };
        router.SetSettingsPage(23348, &zoom1, &zoom2);
        // A single page given for an id serves both views.
        router.SetSettingsPage(127, &interfacePage);
        router.SetSettingsPage(212, &dataOutputPage);
    }
    ~SheetRig()
    {
        // Cleared first, so that no page or sheet finds the frame while it is being destroyed, and
        // the next test starts with no main window.
        SetMainWindow(nullptr);
        sheet.reset();
    }
};

// Finds a top-level item by its text, or the named child below it; null when there is no match. An
// empty child name asks for the top-level item itself.
QTreeWidgetItem* Child(QTreeWidget* tree, const QString& top, const QString& child = QString())
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* t = tree->topLevelItem(i);
        if (t->text(0) != top)
            continue;
        if (child.isEmpty())
            return t;
        for (int j = 0; j < t->childCount(); ++j)
            if (t->child(j)->text(0) == child)
                return t->child(j);
    }
    return nullptr;
}

TEST(SettingsSheet, PagesArePlacedInATreeByTheirTitles)
{
    SheetRig rig;
    rig.host.createSettingsWindow();
    QTreeWidget* tree = rig.sheet->Tree();
    EXPECT_EQ(tree->topLevelItemCount(), 4);  // Data Output, two views, Sonar
    ASSERT_NE(Child(tree, "Sonar", "Interface"), nullptr);
    ASSERT_NE(Child(tree, "Sonar", "Resolution"), nullptr);
    EXPECT_EQ(Child(tree, "Sonar")->childCount(), 2);
    ASSERT_NE(Child(tree, "Waterfall View 1", "Zoom Settings"), nullptr);
    ASSERT_NE(Child(tree, "Waterfall View 2", "Zoom Settings"), nullptr);
    EXPECT_NE(Child(tree, "Data Output"), nullptr);
    EXPECT_EQ(rig.sheet->windowTitle(), "Settings");

    // A category without a page of its own shows the empty-page text.
    tree->setCurrentItem(Child(tree, "Sonar"));
    // The cast gives null if the stack shows a settings page instead of the text label.
    auto* shown = qobject_cast<QLabel*>(rig.sheet->findChild<QStackedWidget*>()->currentWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "Please select a sub-category for this topic.");
    tree->setCurrentItem(Child(tree, "Sonar", "Resolution"));
    EXPECT_EQ(rig.sheet->GetActivePage(), &rig.resolutionPage);
}

TEST(SettingsSheet, ApplySendsOnlyForPagesThatWereShown)
{
    SheetRig rig;
    rig.host.createSettingsWindow();
    // Creating the window creates the selected page (page 0) only.
    EXPECT_TRUE(rig.dataOutputPage.IsCreated());
    EXPECT_FALSE(rig.zoom1.IsCreated());
    EXPECT_FALSE(rig.sheet->ApplyButton()->isEnabled());

    rig.sheet->SetActivePage(rig.sheet->GetPageIndex(&rig.zoom2));
    EXPECT_EQ(rig.zoom2.inits, 1);
    EXPECT_EQ(rig.zoom2.activations, 1);
    EXPECT_EQ(rig.zoom2.changes, 0);  // its own filling is not a change
    EXPECT_EQ(rig.sheet->windowTitle(), "Zoom Options");
    rig.zoom2.size->setText("250");
    EXPECT_TRUE(rig.sheet->ApplyButton()->isEnabled());

    // Drops what creating and showing the pages sent, so that the counts below belong to the apply
    // alone.
    rig.sub.Clear();
    rig.sheet->ApplyButton()->click();
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETZOOMSETTINGS2), 1);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETZOOMSETTINGS), 0);  // view 1's page never shown
    EXPECT_EQ(rig.router.ZoomSettings(1).ZoomSize, 250);
    EXPECT_NE(rig.router.ZoomSettings(0).ZoomSize, 250);
    EXPECT_FALSE(rig.sheet->ApplyButton()->isEnabled());
    // The apply also reaches the registry: 250 is 0xfa, written as eight hex digits.
    EXPECT_EQ(RegistryFileValue("SlaveView\\Zoom Settings", "Zoom Size"), "dword:000000fa");
}

TEST(SettingsSheet, TheTitleFollowsThePageShown)
{
    // A page that names the window at its first display only.
    struct CCaptionOnceTestPage : CSettingsPage {
        CCaptionOnceTestPage() : CSettingsPage(212, "Data Output") {}
        bool OnInitDialog() override
        {
            SetSheetCaption("Data Output Settings");
            return true;
        }
    };
    SheetRig rig;
    CCaptionOnceTestPage once;
    rig.host.createSettingsWindow();
    rig.sheet->AddPage(&once);
    auto show = [&](CSettingsPage& page) {
        rig.sheet->SetActivePage(rig.sheet->GetPageIndex(&page));
        return rig.sheet->windowTitle().toStdString();
    };
    EXPECT_EQ(show(rig.zoom1), "Zoom Options");
    // This page sets no caption of its own, so the sheet's own title has to come back instead of
    // the previous page's.
    EXPECT_EQ(show(rig.resolutionPage), "Settings");
    EXPECT_EQ(show(once), "Data Output Settings");
    EXPECT_EQ(show(rig.zoom2), "Zoom Options");
    // OnInitDialog does not run a second time, so the sheet must have kept the caption that
    // belongs to this page.
    EXPECT_EQ(show(once), "Data Output Settings");
    EXPECT_EQ(show(rig.interfacePage), "Settings");
    rig.sheet->Tree()->setCurrentItem(Child(rig.sheet->Tree(), "Sonar"));
    EXPECT_EQ(rig.sheet->windowTitle(), "Settings");
    // The page "once" is declared after the rig and so is destroyed before it; the sheet, which
    // was given that page, has to go first.
    rig.sheet.reset();
}

TEST(SettingsSheet, ComingBackToAPageShowsTheFramesValues)
{
    SheetRig rig;
    // Set before the page is first shown, so that its first fetch already brings 320.
    rig.router.ZoomSettings(0).ZoomSize = 320;
    rig.host.createSettingsWindow();
    rig.sheet->SetActivePage(rig.sheet->GetPageIndex(&rig.zoom1));
    EXPECT_EQ(rig.zoom1.size->text(), "320");
    rig.zoom1.size->setText("480");  // not applied
    rig.sheet->SetActivePage(rig.sheet->GetPageIndex(&rig.interfacePage));
    rig.sheet->SetActivePage(rig.sheet->GetPageIndex(&rig.zoom1));
    // The second activation fetched again and overwrote the 480 that was typed but not applied.
    EXPECT_EQ(rig.zoom1.size->text(), "320");
    EXPECT_EQ(rig.zoom1.inits, 1);  // shown twice, created once
    EXPECT_EQ(rig.zoom1.activations, 2);

    rig.sub.Clear();
    // The page was created, so it takes part in the apply even though nothing on it is modified;
    // it sends the refreshed 320, not the 480.
    rig.sheet->Apply();
    ASSERT_EQ(rig.sub.Count(WM_VORN_SETZOOMSETTINGS), 1);
    EXPECT_EQ(rig.router.ZoomSettings(0).ZoomSize, 320);
}

TEST(SettingsSheet, OkCancelAndCloseHideTheSheet)
{
    SheetRig rig;
    rig.host.createSettingsWindow();
    rig.sheet->SetActivePage(rig.sheet->GetPageIndex(&rig.zoom1));
    rig.sheet->ShowCentered();
    ASSERT_TRUE(rig.sheet->isVisible());

    rig.sheet->close();
    EXPECT_FALSE(rig.sheet->isVisible());
    // Closing hides the sheet but keeps its window, so it can be shown again without being
    // rebuilt.
    EXPECT_TRUE(rig.sheet->HasWindow());

    rig.sheet->ShowCentered();
    rig.sub.Clear();
    rig.sheet->CancelButton()->click();
    EXPECT_FALSE(rig.sheet->isVisible());
    EXPECT_TRUE(rig.sub.Messages().empty());  // closing or hiding sends nothing

    // A page that refuses keeps the sheet open on that page.
    rig.sheet->ShowCentered();
    rig.sheet->SetActivePage(rig.sheet->GetPageIndex(&rig.interfacePage));
    // The refusing page is not the one in front: OK has to ask the other created pages too and
    // switch to the one that refuses.
    rig.zoom1.refuse = true;
    rig.sheet->OkButton()->click();
    EXPECT_TRUE(rig.sheet->isVisible());
    EXPECT_EQ(rig.sheet->GetActivePage(), &rig.zoom1);
    rig.zoom1.refuse = false;
    rig.sheet->OkButton()->click();
    EXPECT_FALSE(rig.sheet->isVisible());
    // Counted since the Clear above: the refused OK sent nothing and the accepted one sent once.
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETZOOMSETTINGS), 1);
}

TEST(SettingsSheet, PagesWithoutAMainWindowKeepTheirCopy)
{
    CZoomTestPage page(23348, "Zoom", WM_VORN_GETZOOMSETTINGS);
    ASSERT_EQ(GetMainWindow(), nullptr);
    page.settings.Get().ZoomSize = 123;
    EXPECT_FALSE(page.settings.Fetch());
    EXPECT_EQ(page.settings.Get().ZoomSize, 123);
    EXPECT_FALSE(page.settings.Send());

    // A getter that answers 0 leaves the copy as it was.
    CRecorderWnd silent;
    SetMainWindow(&silent);
    EXPECT_FALSE(page.settings.Fetch());
    EXPECT_EQ(page.settings.Get().ZoomSize, 123);
    // Send reports that there was a window to send to, not what it answered, so it succeeds where
    // Fetch fails.
    EXPECT_TRUE(page.settings.Send());
    // The window is a local of this test, so the global pointer must be cleared before it goes out
    // of scope.
    SetMainWindow(nullptr);
    EXPECT_EQ(silent.Count(WM_VORN_SETZOOMSETTINGS), 1);
}

TEST(SettingsSheet, ShowSettingsPageThroughTheRouter)
{
    SheetRig rig;
    // Without a settings window the answer is 1 at once.
    rig.host.createSettingsWindow = [] { return -1; };
    EXPECT_EQ(rig.Send(WM_VORN_SHOWSETTINGSPAGE, 212), 1);
    EXPECT_TRUE(rig.host.Called("CreateSettingsWindow"));

    // Here the interface page comes first, so page 212 is not the one selected by default and the
    // request really has to switch to it.
    rig.host.createSettingsWindow = [&] {
        if (!rig.sheet) {
            rig.sheet = std::make_unique<CVORNPropSheet>("Settings");
            for (CSettingsPage* p : std::initializer_list<CSettingsPage*>{&rig.interfacePage, &rig.zoom1, &rig.zoom2,
                                                                          &rig.dataOutputPage})
                rig.sheet->AddPage(p);
            rig.router.SetSettingsSheet(rig.sheet.get());
        }
        return rig.sheet->Create() ? 0 : -1;
    };
    EXPECT_EQ(rig.Send(WM_VORN_SHOWSETTINGSPAGE, 212), 1);
    EXPECT_EQ(rig.sheet->GetActivePage(), &rig.dataOutputPage);
    EXPECT_TRUE(rig.sheet->isVisible());

    // Moves away from page 212, so that the next request cannot pass just because that page is
    // already in front.
    rig.Send(WM_VORN_SHOWSETTINGSPAGE, 127);
    EXPECT_EQ(rig.Send(WM_VORN_SHOWSETTINGSPAGE, 212, 1), 1);  // one page for both views
    EXPECT_EQ(rig.sheet->GetActivePage(), &rig.dataOutputPage);
    EXPECT_EQ(rig.Send(WM_VORN_SHOWSETTINGSPAGE, 23348, 1), 1);
    EXPECT_EQ(rig.sheet->GetActivePage(), &rig.zoom2);
    EXPECT_EQ(rig.Send(WM_VORN_SHOWSETTINGSPAGE, 23348, 0), 1);
    EXPECT_EQ(rig.sheet->GetActivePage(), &rig.zoom1);

    // Ids without a page in the sheet: shown anyway, answered 0.
    rig.sheet->hide();
    // An id the router's table does not know is refused, and the interface page stays registered
    // under 127.
    EXPECT_FALSE(rig.router.SetSettingsPage(141, &rig.interfacePage));  // the application page has no entry
    EXPECT_EQ(rig.Send(WM_VORN_SHOWSETTINGSPAGE, 141), 0);
    EXPECT_TRUE(rig.sheet->isVisible());
    EXPECT_EQ(rig.Send(WM_VORN_SHOWSETTINGSPAGE, 104), 0);  // in the table, not in this sheet
    EXPECT_EQ(rig.sheet->GetActivePage(), &rig.zoom1);
    // The router handles the request itself and does not pass it on to the subscribers.
    EXPECT_EQ(rig.sub.Count(WM_VORN_SHOWSETTINGSPAGE), 0);
}

} // namespace
