/*
 * Checks the toolkit's widgets and dialog helpers without a main window, by calling them directly
 * and reading back state, palette colours or rendered pixels. Painting is tested by grabbing a
 * widget into an image and sampling pixels whose colour follows from the layout arithmetic.
 * Flashing is driven mostly by timer messages sent by hand, so the ticks can be counted; one test
 * lets the real timer run. The folder chooser is answered from a scripted queue shared through the
 * test support, which has to be cleared around its use. Within a test the steps often build on the
 * state left by the step before, so their order matters.
 */
#include "app/kit/BDialog.h"
#include "app/kit/ColorButton.h"
#include "app/kit/DialogHelpers.h"
#include "app/kit/FolderDialog.h"
#include "app/kit/VORNButton.h"
#include "app/kit/VORNMenuBar.h"
#include "app/kit/VORNToolBar.h"
#include "app/OndrellDigitalApp.h"
#include "settings/UnitSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Compares rendered pixels rather than palette entries, so it also catches a style that ignores
// the palette's disabled colours.
TEST(KitPalette, ADisabledTextBoxIsDrawnUnlikeAnEnabledOne)
{
    QStyle* style = KitStyle();
    ASSERT_NE(style, nullptr);
    QWidget window;
    window.setStyle(style);
    // The kit palette is built from the style's own standard palette and set on the parent, from
    // which both edits inherit it.
    window.setPalette(COndrellDigitalApp::KitPalette(style->standardPalette()));
    auto* enabled = new QLineEdit(&window);
    auto* disabled = new QLineEdit(&window);
    enabled->setStyle(style);
    disabled->setStyle(style);
    disabled->setEnabled(false);
    enabled->setGeometry(0, 0, 120, 24);
    disabled->setGeometry(0, 30, 120, 24);
    // The middle of an empty box is its background.
    const auto middle = [](QLineEdit* edit) {
        // grab() renders the widget although the window is never shown. With no text in the box,
        // the centre pixel cannot fall on a glyph.
        const QImage image = edit->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    EXPECT_EQ(middle(enabled), QColor(Qt::white));
    EXPECT_NE(middle(disabled), middle(enabled));
}

// Follows the state through ticks sent by hand: state 1 shows the flash colours and state 0 the
// normal ones, with a text colour of 0.
TEST(VORNButton, FlashingStateMachine)
{
    CVORNButton button("Remind");
    const COLORREF normal = button.GetBkColor();
    EXPECT_EQ(normal, CLR_DEFAULT);
    EXPECT_FALSE(button.IsFlashing());

    button.StopFlashing();  // not flashing: nothing changes
    EXPECT_EQ(button.GetBkColor(), normal);

    // The 1200 ms period is long enough that the real timer should not add a tick between those
    // the test sends.
    button.StartFlashing(1200, 0xFFFFFF, 0x6868FF);
    EXPECT_TRUE(button.IsFlashing());
    EXPECT_EQ(button.GetBkColor(), normal);  // the first tick shows the flash colours

    struct Step { int state; COLORREF bk; COLORREF text; };
    // An odd number of ticks, so the sequence ends in state 1 with the flash colours showing,
    // which the palette check and the second start below rely on.
    const Step ticks[] = {
        {1, 0x6868FF, 0xFFFFFF},
        {0, normal, 0},
        {1, 0x6868FF, 0xFFFFFF},
    };
    for (const auto& t : ticks) {
        button.SendMessage(WM_TIMER, CVORNButton::kFlashTimer);
        EXPECT_EQ(button.GetFlashState(), t.state);
        EXPECT_EQ(button.GetBkColor(), t.bk);
        EXPECT_EQ(button.GetTextColor(), t.text);
    }
    // A COLORREF holds red in its lowest byte: 0x6868FF is red 0xFF, green 0x68, blue 0x68.
    EXPECT_EQ(button.palette().color(QPalette::Button), QColor(0xFF, 0x68, 0x68));

    // Starting again while flashing changes neither colours nor period.
    button.StartFlashing(10, 0x00FF00, 0x0000FF);
    // Two ticks go from state 1 to 0 and back to 1, so the flash background shows again. Had the
    // second start replaced the colours, it would now be 0x0000FF.
    button.SendMessage(WM_TIMER, CVORNButton::kFlashTimer);
    button.SendMessage(WM_TIMER, CVORNButton::kFlashTimer);
    EXPECT_EQ(button.GetBkColor(), 0x6868FFu);
    testsupport::PumpEvents(60);  // a 10 ms timer would have ticked by now
    EXPECT_EQ(button.GetBkColor(), 0x6868FFu);
    EXPECT_EQ(button.GetFlashState(), 1);

    // Stopped in state 1, so the stop itself has to bring back the normal colours and state 0.
    button.StopFlashing();
    EXPECT_FALSE(button.IsFlashing());
    EXPECT_EQ(button.GetFlashState(), 0);
    EXPECT_EQ(button.GetBkColor(), normal);
    EXPECT_EQ(button.GetTextColor(), 0u);
    button.SendMessage(WM_TIMER, CVORNButton::kFlashTimer);  // a late tick does nothing
    EXPECT_EQ(button.GetBkColor(), normal);
}

// No messages are sent by hand here: the colour can change only if the button runs a timer of its
// own and the event loop delivers it.
TEST(VORNButton, FlashesOnItsOwnTimer)
{
    CVORNButton button;
    button.StartFlashing(20, 0xFFFFFF, 0x123456);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return button.GetBkColor() == 0x123456u; }, 2000));
    // Waiting for the default colour after the flash colour proves at least two ticks, one for
    // each direction.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return button.GetBkColor() == CLR_DEFAULT; }, 2000));
    button.StopFlashing();
    // Three periods of 20 ms pass after the stop; a timer still running would have changed the
    // colour again.
    testsupport::PumpEvents(60);
    EXPECT_EQ(button.GetBkColor(), CLR_DEFAULT);
}

// A flash background of 0 selects another way of flashing: the ticks disable and enable the
// button, and the background colour stays at its default.
TEST(VORNButton, ZeroBackgroundTogglesTheEnabledState)
{
    CVORNButton button;
    button.StartFlashing(500, 0xFFFFFF, 0);
    button.SendMessage(WM_TIMER, CVORNButton::kFlashTimer);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.GetBkColor(), CLR_DEFAULT);
    button.SendMessage(WM_TIMER, CVORNButton::kFlashTimer);
    EXPECT_TRUE(button.isEnabled());
    // The third tick leaves the button disabled, so the check after the stop shows that stopping
    // enables it again.
    button.SendMessage(WM_TIMER, CVORNButton::kFlashTimer);
    button.StopFlashing();
    EXPECT_TRUE(button.isEnabled());
}

// The first constructor colour belongs to the true state and the second to the false one. As
// COLORREFs, 0x00FF00 is green and 0x0000FF is red. Disabling a button that is on makes it read as
// off and show the off colour.
TEST(ColorButton, StateColoursAndDisabling)
{
    CColorButton button(0x00FF00, 0x0000FF);
    button.SetState(true);
    EXPECT_TRUE(button.GetState());
    EXPECT_EQ(button.palette().color(QPalette::Button), QColor(0, 255, 0));
    button.setEnabled(false);
    EXPECT_FALSE(button.GetState());
    EXPECT_EQ(button.palette().color(QPalette::Button), QColor(255, 0, 0));
}

// A new QPixmap has undefined contents, so the fill is needed before the pixels can be compared.
QPixmap Solid(int w, int h, QColor c)
{
    QPixmap p(w, h);
    p.fill(c);
    return p;
}

// The expected pixels all follow from the 100 x 80 size set here; changing it means working out
// the coordinates again. SetBitmap returns 0 on success and 1 when the resource is not found.
TEST(BDialog, BackgroundModes)
{
    CBDialog dialog(200);
    dialog.resize(100, 80);
    EXPECT_EQ(dialog.SetBitmap(99999u), 1);  // no such resource: plain background

    // Tile: a 30 x 30 bitmap with a red top-left pixel repeats every 30 pixels.
    QPixmap tile = Solid(30, 30, Qt::blue);
    {
        QPainter p(&tile);
        p.fillRect(0, 0, 1, 1, Qt::red);
    }
    ASSERT_EQ(dialog.SetBitmap(tile), 0);
    QImage img = dialog.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::red));
    // 90 and 60 are multiples of 30, so this is the top-left pixel of a repeated tile. (95, 75)
    // below falls on (5, 15) within its tile, which is blue.
    EXPECT_EQ(QColor(img.pixel(90, 60)), QColor(Qt::red));
    EXPECT_EQ(QColor(img.pixel(95, 75)), QColor(Qt::blue));

    // Centre: a smaller bitmap sits in the middle.
    dialog.SetBitmapMode(1);
    dialog.SetBitmap(Solid(20, 20, Qt::green));
    img = dialog.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(50, 40)), QColor(Qt::green));
    EXPECT_NE(QColor(img.pixel(2, 2)), QColor(Qt::green));
    // The offsets are (100 - 20) / 2 = 40 and (80 - 20) / 2 = 30, so (40, 30) is the bitmap's
    // first pixel and (39, 29) lies just outside it.
    EXPECT_EQ(QColor(img.pixel(40, 30)), QColor(Qt::green));
    EXPECT_NE(QColor(img.pixel(39, 29)), QColor(Qt::green));

    // Centre with a bitmap wider than the client area: drawn from the left edge.
    QPixmap wide = Solid(300, 20, Qt::green);
    {
        QPainter p(&wide);
        p.fillRect(0, 0, 1, 20, Qt::red);
    }
    dialog.SetBitmap(wide);
    img = dialog.grab().toImage();
    // Plain centring would give x = (100 - 300) / 2 = -100 and put the red column out of sight.
    // Red at x = 0 shows that the offset is held at 0. Row 40 lies within the bitmap's rows 30 to
    // 49.
    EXPECT_EQ(QColor(img.pixel(0, 40)), QColor(Qt::red));

    // Stretch covers the whole client area; an unknown mode keeps stretch.
    dialog.SetBitmapMode(2);
    dialog.SetBitmapMode(7);
    EXPECT_EQ(dialog.GetBitmapMode(), 2);
    dialog.SetBitmap(Solid(5, 5, Qt::yellow));
    img = dialog.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::yellow));
    EXPECT_EQ(QColor(img.pixel(99, 79)), QColor(Qt::yellow));
}

// The kit style goes to direct children of certain control types that have no style of their own.
// The nested check box is left out because its parent is the group box; the tool button, slider
// and list because of their type.
TEST(DialogHelpers, SubclassOnlyPlainDirectChildren)
{
    QWidget dialog;
    auto* label = new QLabel("Range", &dialog);
    auto* edit = new QLineEdit(&dialog);
    auto* combo = new QComboBox(&dialog);
    auto* push = new QPushButton("OK", &dialog);
    auto* check = new QCheckBox("On", &dialog);
    auto* radio = new QRadioButton("A", &dialog);
    auto* group = new QGroupBox("Group", &dialog);
    auto* inGroup = new QCheckBox("Nested", group);
    auto* tool = new QToolButton(&dialog);
    auto* slider = new QSlider(&dialog);
    auto* list = new QListWidget(&dialog);
    // A member the dialog styled itself keeps its own look.
    std::unique_ptr<QStyle> own(QStyleFactory::create("Windows"));
    auto* member = new QCheckBox("Member", &dialog);
    member->setStyle(own.get());

    // A null dialog is accepted and does nothing.
    SubclassAllControlsDynamically(nullptr);
    SubclassAllControlsDynamically(&dialog);
    QStyle* kit = KitStyle();
    ASSERT_NE(kit, nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{label, edit, combo, push, check, radio, group}) {
        // WA_SetStyle is set only by an explicit setStyle. Comparing style() alone would not tell
        // a control given the style from one that merely reports the application's.
        EXPECT_TRUE(w->testAttribute(Qt::WA_SetStyle)) << w->metaObject()->className();
        EXPECT_EQ(w->style(), kit) << w->metaObject()->className();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{inGroup, tool, slider, list})
        EXPECT_FALSE(w->testAttribute(Qt::WA_SetStyle)) << w->metaObject()->className();
    EXPECT_EQ(member->style(), own.get());

    SubclassAllControlsDynamically(&dialog);  // a second call changes nothing
    EXPECT_EQ(check->style(), kit);
    EXPECT_EQ(member->style(), own.get());
    // The style object is declared after the dialog and so is destroyed first; setStyle does not
    // take ownership. The member has to let go of it while it still exists.
    member->setStyle(nullptr);
}

// With the flag false the exchange goes from variable to control, with true from control to
// variable.
TEST(DialogHelpers, CheckBoolAndTextDoubleExchange)
{
    QCheckBox box;
    CDataExchange load{false}, save{true};
    bool flag = true;
    DDX_CheckBool(&load, &box, flag);
    EXPECT_EQ(box.checkState(), Qt::Checked);
    box.setTristate(true);
    box.setCheckState(Qt::PartiallyChecked);  // indeterminate reads as false
    DDX_CheckBool(&save, &box, flag);
    EXPECT_FALSE(flag);
    box.setCheckState(Qt::Checked);
    DDX_CheckBool(&save, &box, flag);
    EXPECT_TRUE(flag);

    QLineEdit edit;
    double value = 12.345;
    DDX_TextDouble(&load, &edit, value, "%0.2f", "%lf");
    EXPECT_EQ(edit.text(), "12.35");
    struct Case { const char* text; double expect; };
    // The rows share one variable, so their order counts: "abc" and the empty text hold no number
    // and leave the -7.25 of the row before. Text after the number, such as the "m", is ignored.
    const Case cases[] = {{"3.5", 3.5}, {"  -7.25m", -7.25}, {"abc", -7.25}, {"", -7.25}, {"1e3", 1000.0}};
    for (const auto& c : cases) {
        edit.setText(c.text);
        DDX_TextDouble(&save, &edit, value, "%0.2f", "%lf");
        EXPECT_DOUBLE_EQ(value, c.expect) << c.text;
    }
}

// Selection and focus are tracked apart. Both are given as row numbers, with -1 for none, and more
// than one selected row also reads as -1.
TEST(DialogHelpers, ListSelectionAndFocus)
{
    QTreeWidget list;
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int i = 0; i < 50; ++i)
        new QTreeWidgetItem(&list, QStringList{QString::number(i)});
    // Far too low for 50 rows, so row 45 can be in view later only if the list was scrolled to it.
    list.resize(200, 120);
    list.show();

    EXPECT_EQ(GetSingleSelectedItem(list), -1);
    EXPECT_EQ(GetFocusedListItem(list), -1);

    SelectListItem(list, 3, false);
    EXPECT_EQ(GetSingleSelectedItem(list), 3);
    EXPECT_EQ(GetFocusedListItem(list), 3);

    list.topLevelItem(7)->setSelected(true);  // two rows selected
    EXPECT_EQ(GetSingleSelectedItem(list), -1);
    SelectListItem(list, 3, false);  // the same row again: only it stays selected
    EXPECT_EQ(GetSingleSelectedItem(list), 3);
    EXPECT_EQ(GetFocusedListItem(list), 3);

    SelectListItem(list, 45, true);
    EXPECT_EQ(GetSingleSelectedItem(list), 45);
    QRect visible = list.viewport()->rect();
    EXPECT_TRUE(visible.contains(list.visualItemRect(list.topLevelItem(45))));

    FocusListItem(list, 10, false);  // focus moves, the selection stays
    EXPECT_EQ(GetFocusedListItem(list), 10);
    EXPECT_EQ(GetSingleSelectedItem(list), 45);
    // A row of -1 takes the focus away without touching the selection; the same value given to
    // SelectListItem clears the selection.
    FocusListItem(list, -1, false);
    EXPECT_EQ(GetFocusedListItem(list), -1);
    EXPECT_EQ(GetSingleSelectedItem(list), 45);

    SelectListItem(list, -1, false);
    EXPECT_EQ(GetSingleSelectedItem(list), -1);
    SelectListItem(list, 500, false);  // out of range: nothing
    EXPECT_EQ(GetSingleSelectedItem(list), -1);
}

// The range is passed in metres, turned into the display unit, cut to a whole number, limited to
// the list and rounded to the nearest step. The result is written back to the caller in metres.
TEST(DialogHelpers, RangeComboBoxInTheLengthDisplayUnit)
{
    struct Case {
        int unit;
        double range;
        int count;
        const char* selected;
        double shownAfter;  // the range afterwards, in the display unit
        double minimum, maximum, step;
    };
    // The counts follow from the limits: 10 to 2950 in steps of 10 gives 295 entries, 5 to 900 in
    // steps of 5 gives 180. For 100 m in yards, 109.36 is cut to 109, and 109 / 5 = 21.8 rounds to
    // 22 steps, or 110.
    const Case cases[] = {
        {UNIT_FEET, 100.0, 295, "330 ft", 330, 10, 2950, 10},    // 328.08 ft rounds to 330
        {UNIT_METERS, 1000.0, 180, "900 m", 900.0, 5, 900, 5},            // clamped to the maximum
        {UNIT_METERS, 2.5, 180, "5 m", 5.0, 5, 900, 5},                   // clamped to the minimum
        {UNIT_METERS, 7.6, 180, "5 m", 5.0, 5, 900, 5},                   // 7 to the nearest multiple
        {UNIT_METERS, 7.9, 180, "5 m", 5.0, 5, 900, 5},                   // cut to 7 first
        {UNIT_METERS, 8.0, 180, "10 m", 10.0, 5, 900, 5},
        {UNIT_METERS, 150.0, 180, "150 m", 150.0, 5, 900, 5},             // listed: unchanged
        {UNIT_METERS, 900.7, 180, "900 m", 900.7, 5, 900, 5},             // cut to 900: unchanged
        {UNIT_YARDS, 100.0, 180, "110 yd", 110, 5, 900, 5},      // 109.36 yd
        {UNIT_FEET, 1.0, 295, "10 ft", 10, 10, 2950, 10},
    };
    QComboBox combo;
    // One combo box serves all rows, so the count also shows that a new fill replaces the entries
    // of the last one.
    for (const auto& c : cases) {
        CUnitSettings units;
        units.SetLengthDisplayUnit(c.unit);
        double range = c.range, minimum = 0, maximum = 0, step = 0;
        FillRangeComboBox(&combo, &range, &minimum, &maximum, &step, &units);
        EXPECT_EQ(combo.count(), c.count) << c.range;
        EXPECT_EQ(combo.currentText().toStdString(), c.selected) << c.range;
        // Read back through the unit conversion, since the range itself stays in metres. In the
        // 900.7 row it must keep its fraction although the entry selected is 900 m.
        EXPECT_NEAR(units.LengthToDisplay(range), c.shownAfter, 1e-9) << c.range;
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(step, c.step);
    }
    CUnitSettings feet;
    feet.SetLengthDisplayUnit(UNIT_FEET);
    // 25.5 is cut to 25, which is 2.5 steps of 10; the tie goes up to 3 steps, or 30 ft.
    double range = feet.LengthFromDisplay(25.5);  // 25 ft: a tie goes away from zero
    FillRangeComboBox(&combo, &range, nullptr, nullptr, nullptr, &feet);
    EXPECT_EQ(combo.currentText().toStdString(), "30 ft");
    // NaN cannot be ordered or rounded, and ends on the lowest entry.
    range = std::nan("");
    FillRangeComboBox(&combo, &range, nullptr, nullptr, nullptr, &feet);
    EXPECT_EQ(combo.currentText().toStdString(), "10 ft");
    range = 30;
    FillRangeComboBox(&combo, &range, nullptr, nullptr, nullptr, &feet);
    EXPECT_EQ(combo.itemText(0).toStdString(), "10 ft");
    EXPECT_EQ(combo.itemText(294).toStdString(), "2950 ft");
}

// A command id of 0 makes a separator, which uses up no image from the strip but does count as a
// button position.
TEST(VORNToolBar, ButtonsFromAStripWithATransparentColour)
{
    QPixmap strip = Solid(48, 16, QColor(192, 192, 192));
    {
        QPainter p(&strip);
        p.fillRect(4, 4, 8, 8, Qt::red);
        p.fillRect(20, 4, 8, 8, Qt::green);
        p.fillRect(36, 4, 8, 8, Qt::blue);
    }
    CVORNToolBar bar("Waterfall Toolbar");
    EXPECT_FALSE(bar.LoadToolBar(strip, {1, 2, 3, 4}, RGB(192, 192, 192)));  // four buttons, three images
    // Four entries but only three images are needed. Command 32801 at index 2 therefore gets the
    // second image, the green one.
    ASSERT_TRUE(bar.LoadToolBar(strip, {32800, 0, 32801, 32802}, RGB(192, 192, 192)));
    EXPECT_EQ(bar.GetButtonsCount(), 4);
    EXPECT_EQ(bar.CommandToIndex(32801), 2);
    EXPECT_EQ(bar.CommandToIndex(12345), -1);
    EXPECT_EQ(bar.GetButtonID(3), 32802u);
    EXPECT_TRUE(bar.GetButton(1)->isSeparator());
    EXPECT_EQ(bar.GetButton(9), nullptr);

    QImage icon = bar.GetButton(2)->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);  // the transparent colour is masked
    // The green square starts at x = 20 in the strip, which is 4 within the second 16-pixel image,
    // so (8, 8) lies inside it and (0, 0) on the grey.
    EXPECT_EQ(QColor(icon.pixel(8, 8)).rgb(), QColor(Qt::green).rgb());

    auto* combo = new QComboBox;
    // The control takes the place of the button at that index and keeps its command id, so the
    // count and the lookup stay as they were.
    ASSERT_TRUE(bar.SetButtonCtrl(2, combo));
    EXPECT_EQ(bar.GetButtonsCount(), 4);
    EXPECT_EQ(bar.GetButtonCtrl(2), combo);
    EXPECT_EQ(bar.CommandToIndex(32801), 2);
    EXPECT_EQ(bar.GetButtonCtrl(3), nullptr);
}

TEST(VORNMenuBar, CannotBeClosed)
{
    QWidget frame;
    auto* bar = new CVORNMenuBar(&frame);
    bar->addMenu("&File");
    // The frame has to be shown first: a child of a hidden window is not visible either, and the
    // last check would fail for that reason.
    frame.show();
    EXPECT_FALSE(bar->close());
    EXPECT_TRUE(bar->isVisible());
}

// Each scripted answer is used up by one DoModal, and the request made is recorded for checking.
// The outcome is IDOK, IDCANCEL, or -1 when the answer is not a folder.
TEST(FolderDialog, ResultsOfTheFolderChooser)
{
    testsupport::TempDir dir;
    auto& d = testsupport::Dialogs();
    d.Clear();

    CFolderDialog browse("Find the Folder to Save Surveys.", dir.path().c_str(), nullptr,
                         BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
    // BIF_RETURNONLYFSDIRS is 0x01 and BIF_NEWDIALOGSTYLE is 0x40, together 0x41.
    EXPECT_EQ(browse.GetFlags(), 0x41u);
    d.fileAnswers.push_back({dir.path().string()});
    EXPECT_EQ(browse.DoModal(), platform::IDOK);
    EXPECT_EQ(browse.GetFolderPath(), dir.path().string());
    ASSERT_EQ(d.fileRequests.size(), 1u);
    EXPECT_EQ(d.fileRequests[0].kind, platform::FileDialogRequest::Folder);
    EXPECT_EQ(d.fileRequests[0].title, "Find the Folder to Save Surveys.");
    EXPECT_EQ(d.fileRequests[0].directory, dir.path().string());

    d.fileAnswers.push_back({});  // cancelled
    EXPECT_EQ(browse.DoModal(), platform::IDCANCEL);
    // The path from the earlier success must not survive a cancelled run of the same object.
    EXPECT_EQ(browse.GetFolderPath(), "");

    testsupport::WriteFile(dir / "file.txt", "x");
    d.fileAnswers.push_back({(dir / "file.txt").string()});  // not a folder
    EXPECT_EQ(browse.DoModal(), -1);

    CFolderDialog noInitial("Pick", nullptr);
    EXPECT_EQ(noInitial.GetInitialFolder(), "");
    // Run only for the request it records: a null initial folder has to arrive there as an empty
    // directory.
    noInitial.DoModal();
    EXPECT_EQ(d.fileRequests.back().directory, "");
    d.Clear();
}

} // namespace
