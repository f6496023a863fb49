// The marker window of a real frame on a recorded survey: the list against the store, edits
// saved by the auto-save, before another marker is shown and before the survey closes, never
// into a deleted marker; deletion, jumps, the snapshot and the type names.
#include "EventWindowFixture.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Utilities.h"
#include "events/EventRows.h"
#include "events/MarkerLabelsPage.h"
#include "events/MarkerTypes.h"
#include "platform/Image.h"
#include "settings/ClipsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTreeView>

#include <functional>

using namespace eventtest;
using testsupport::Dialogs;

namespace {

class MarkerDlgTest : public EventWindowTest {
protected:
    // Markers A (ping 5, medium), B (ping 2, high), one deleted before the file was written
    // and a waypoint: ids 0 to 2 once read.
    void WriteFour()
    {
        TMarker waypoint = MakeMarker("W", 0.0, -1, TMarker::TYPE_WAYPOINT);
        WriteMarkers({MakeMarker("A", times.pings[5], 5, 1), MakeMarker("B", times.pings[2], 2, 0),
                      MakeMarker("C", times.pings[9], 9, 2), waypoint},
                     {2});
    }
    std::string Cell(int row, int column) const { return Marker()->CellText(row, column).toStdString(); }
    void Select(int id) { frame->SendMessage(WM_VORN_MARKERSELECTED, MsgW<WM_VORN_MARKERSELECTED>(id)); }
    void TypeName(const QString& text)
    {
        Marker()->NameEdit()->selectAll();
        QTest::keyClicks(Marker()->NameEdit(), text);
    }
    void FireAutoSave() { Marker()->SendMessage(WM_TIMER, CMarkerDlg::ID_TIMER_AUTOSAVE); }
    std::string NameOnDisk(const std::string& description)
    {
        for (const TMarker& m : MarkersOnDisk(folder / "marker.xml"))
            if (m.Description == description)
                return m.Name;
        return "<gone>";
    }
};

} // namespace

TEST_F(MarkerDlgTest, ListsTheLiveMarkersAndWaypointsOfTheSurvey)
{
    WriteFour();
    Open(3, 0);
    CMarkerDlg* dlg = Marker();
    ASSERT_EQ(dlg->Rows().Count(), 3);
    // Rows in the order of the notices; the marker deleted before is not in the file.
    EXPECT_EQ(Cell(0, 1), "A");
    EXPECT_EQ(Cell(1, 1), "B");
    EXPECT_EQ(Cell(2, 1), "W");
    EXPECT_EQ(Cell(0, 0), FormatDuration(times.pings[5] - times.firstSync));
    EXPECT_EQ(Cell(0, 8), "Medium Priority");
    EXPECT_EQ(Cell(0, 5), "0.0 m");
    EXPECT_EQ(Cell(0, 7), "A.gif");
    EXPECT_EQ(Cell(2, 0), "00:00:00");
    for (int c : {5, 6, 7})
        EXPECT_EQ(Cell(2, c), "") << c;
    EXPECT_EQ(Cell(2, 8), "Waypoint");
    EXPECT_EQ(dlg->ColumnHeading(3).toStdString(), "Latitude:");

    // The newest notice selected its marker: the waypoint, which offers no type.
    EXPECT_EQ(dlg->GetCurrentMarkerId(), 2);
    EXPECT_EQ(dlg->ImageButton()->GetShownText(), "Waypoint");
    EXPECT_FALSE(dlg->TypeCombo()->isEnabled());
    Select(0);
    EXPECT_EQ(dlg->NameEdit()->text(), "A");
    EXPECT_EQ(dlg->TypeCombo()->currentIndex(), 1);
    EXPECT_TRUE(dlg->TypeCombo()->isEnabled());
    EXPECT_EQ(dlg->ImageButton()->GetShownText(), "No Image");  // A.gif is not there
    EXPECT_FALSE(dlg->IsDirty());

    // Sorted by time, and back by id.
    dlg->SortBox()->click();
    EXPECT_EQ(Cell(0, 1), "W");
    EXPECT_EQ(Cell(1, 1), "B");
    EXPECT_EQ(Cell(2, 1), "A");
    EXPECT_EQ(dlg->Rows().At(GetSingleSelectedItem(*dlg->List())).id, 0);  // the selection follows
    dlg->SortBox()->click();
    EXPECT_EQ(Cell(0, 1), "A");
}

TEST_F(MarkerDlgTest, EditsAreSavedByTheAutoSaveOnceAndNeverTwice)
{
    WriteFour();
    Open(3, 0);
    CMarkerDlg* dlg = Marker();
    Select(0);
    TypeName("Anchor");
    EXPECT_TRUE(dlg->IsDirty());
    EXPECT_TRUE(dlg->IsAutoSavePending());
    EXPECT_EQ(NameOnDisk("A description"), "A");  // nothing written before the auto-save

    FireAutoSave();
    EXPECT_FALSE(dlg->IsDirty());
    EXPECT_FALSE(dlg->IsAutoSavePending());
    EXPECT_EQ(NameOnDisk("A description"), "Anchor");
    Settle();
    EXPECT_EQ(Cell(0, 1), "Anchor");
    // The row update that follows puts the saved text back without starting another save.
    EXPECT_FALSE(dlg->IsAutoSavePending());

    // The type is an edit too.
    dlg->TypeCombo()->setCurrentIndex(3);
    EXPECT_TRUE(dlg->IsAutoSavePending());
    FireAutoSave();
    Settle();
    EXPECT_EQ(Cell(0, 8), "Clear");
}

TEST_F(MarkerDlgTest, ShowingAnotherMarkerSavesThePendingEditIntoTheFirst)
{
    WriteFour();
    Open(3, 0);
    CMarkerDlg* dlg = Marker();
    Select(0);
    dlg->DescriptionEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(dlg->DescriptionEdit(), " seen twice");
    Select(1);
    EXPECT_EQ(dlg->NameEdit()->text(), "B");
    EXPECT_FALSE(dlg->IsDirty());
    Settle();
    const auto onDisk = MarkersOnDisk(folder / "marker.xml");
    ASSERT_EQ(onDisk.size(), 3u);
    EXPECT_EQ(onDisk[0].Description, "A description seen twice");
    EXPECT_EQ(onDisk[1].Description, "B description");
}

TEST_F(MarkerDlgTest, NewUnitsSaveTheNameTypedWithinTheAutoSaveWait)
{
    WriteFour();
    Open(3, 0);
    CMarkerDlg* dlg = Marker();
    Select(0);
    TypeName("Anchor");
    ASSERT_TRUE(dlg->IsAutoSavePending());
    CUnitSettings feet;
    feet.SetLengthDisplayUnit(1);
    frame->SendMessage(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(&feet));
    Settle();
    EXPECT_FALSE(dlg->IsAutoSavePending());
    EXPECT_EQ(NameOnDisk("A description"), "Anchor");
    EXPECT_EQ(Cell(0, 1), "Anchor");
}

TEST_F(MarkerDlgTest, DeletingTheMarkerWithAPendingEditSavesNothingIntoIt)
{
    WriteFour();
    Open(3, 0);
    CMarkerDlg* dlg = Marker();
    Select(0);
    TypeName("Ghost");
    ASSERT_TRUE(dlg->IsAutoSavePending());

    // Deleted elsewhere (the plotter, say) while the edit waits.
    ASSERT_EQ(frame->SendMessage(WM_VORN_MARKEREVENT_DELETE, 0), 1);
    Settle();
    EXPECT_EQ(dlg->Rows().Find(0), -1);
    EXPECT_FALSE(dlg->IsDirty());
    EXPECT_FALSE(dlg->IsAutoSavePending());
    EXPECT_EQ(dlg->GetCurrentMarkerId(), -1);
    // A timer event already on its way and the save before a close find nothing to save.
    FireAutoSave();
    dlg->SavePendingEdits();
    dlg->SaveChangedMarkerData();
    Settle();

    TMarker slot;
    ASSERT_EQ(frame->SendMessage(WM_VORN_MARKEREVENT_GET, 0, MsgL<WM_VORN_MARKEREVENT_GET>(&slot)), 1);
    EXPECT_EQ(slot.id, -1);
    EXPECT_EQ(NameOnDisk("A description"), "<gone>");
    for (const TMarker& m : MarkersOnDisk(folder / "marker.xml"))
        EXPECT_NE(m.Name, "Ghost");
    EXPECT_EQ(dlg->Rows().Count(), 2);
}

TEST_F(MarkerDlgTest, DeleteAsksFirstAndTakesTheSnapshotOnlyFromTheSurveyFolder)
{
    TMarker inside = MakeMarker("IN", times.pings[3], 3);
    inside.Filename = "MARK0001.gif";
    TMarker escaping = MakeMarker("OUT", times.pings[4], 4);
    escaping.Filename = "../outside.gif";
    WriteMarkers({inside, escaping});
    testsupport::WriteFile(folder / "MARK0001.gif", "GIF89a");
    testsupport::WriteFile(dir / "outside.gif", "GIF89a");
    Open(2, 0);
    CMarkerDlg* dlg = Marker();

    Select(0);
    Dialogs().answers = {platform::IDNO};
    dlg->OnDelete();
    EXPECT_EQ(LastBox(), "Are you sure you want to delete this marker?");
    Settle();
    EXPECT_EQ(dlg->Rows().Count(), 2);
    EXPECT_TRUE(fs::exists(folder / "MARK0001.gif"));

    Dialogs().answers = {platform::IDYES};
    dlg->OnDelete();
    Settle();
    EXPECT_EQ(dlg->Rows().Find(0), -1);
    EXPECT_FALSE(fs::exists(folder / "MARK0001.gif"));

    Select(1);
    EXPECT_EQ(dlg->ImageButton()->GetShownText(), "No Image");  // the outside file is never read
    Dialogs().answers = {platform::IDYES};
    dlg->OnDelete();
    Settle();
    EXPECT_TRUE(dlg->Rows().Empty());
    EXPECT_TRUE(fs::exists(dir / "outside.gif"));

    // Nothing selected: nothing asked.
    Dialogs().Clear();
    dlg->OnDelete();
    EXPECT_TRUE(Dialogs().messages.empty());
}

// An edit typed within the auto-save's wait reaches the survey that closes: through Close, and
// through the data manager's own close (with which a new or opened survey begins, and which
// Close falls back on when the frame leaves the survey loaded), which tells the window no more
// than that the survey changed.
TEST_F(MarkerDlgTest, PendingEditsAreSavedBeforeTheSurveyCloses)
{
    const struct {
        const char* what;
        std::function<void(CMainFrame&)> close;
    } closes[] = {
        {"close", [](CMainFrame& f) { ASSERT_TRUE(f.SurveyDataManager().CloseSurvey()); }},
        {"data manager", [](CMainFrame& f) { f.SurveyDataManager().Close(); }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.what);
        WriteFour();
        Open(3, 0);
        CMarkerDlg* dlg = Marker();
        Select(1);
        TypeName(QString("Last words: ") + c.what);
        ASSERT_TRUE(dlg->IsAutoSavePending());
        c.close(*frame);
        Settle();
        EXPECT_TRUE(dlg->Rows().Empty());
        EXPECT_EQ(dlg->GetCurrentMarkerId(), -1);
        EXPECT_FALSE(dlg->IsAutoSavePending());
        EXPECT_EQ(NameOnDisk("B description"), std::string("Last words: ") + c.what);
    }
}

// File > New, Open and Close: the marker shown belongs to the survey that went, so the
// window shows none and takes no edit until a marker of the open survey is shown.
TEST_F(MarkerDlgTest, TheWindowEmptiesWhenTheSurveyChangesAndTakesNoEditThen)
{
    RecordSurvey(dir / "S2", 5);
    const fs::path other = dir / "S2" / "S1.xvy";   // a survey of the same name, elsewhere
    const struct {
        const char* what;
        std::function<void(CMainFrame&)> change;
    } changes[] = {
        {"new",
         [&](CMainFrame& f) {
             f.SurveyDataManager().SetNewSurveyDialog([&](NewSurveyAnswers& a) {
                 a.dataRoot = dir.path().string();
                 a.surveyName = "N";
                 return true;
             });
             Dialogs().answers.push_back(platform::IDYES);
             f.FindCommand(ID_FILE_NEW)->trigger();
             EXPECT_TRUE(f.SurveyDataManager().IsRecording());
         }},
        {"open", [&](CMainFrame& f) { EXPECT_TRUE(f.SurveyDataManager().Open(other.string())); }},
        {"close",
         [&](CMainFrame& f) {
             Dialogs().answers.push_back(platform::IDYES);
             f.FindCommand(ID_FILE_CLOSE_SURVEY)->trigger();
             EXPECT_FALSE(f.SurveyDataManager().IsInUse());
         }},
    };
    WriteFour();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        Open(3, 0);
        CMarkerDlg* dlg = Marker();
        Select(0);
        ASSERT_EQ(dlg->NameEdit()->text(), "A");
        ASSERT_EQ(dlg->ImageButton()->GetImagePath(), (folder / "A.gif").string());
        c.change(*frame);
        Settle();

        EXPECT_TRUE(dlg->Rows().Empty());
        EXPECT_EQ(dlg->NameEdit()->text(), "");
        EXPECT_EQ(dlg->DescriptionEdit()->toPlainText(), "");
        EXPECT_FALSE(dlg->ImageButton()->HasImage());
        EXPECT_EQ(dlg->ImageButton()->GetImagePath(), "");
        EXPECT_EQ(dlg->TypeCombo()->currentIndex(), -1);
        EXPECT_EQ(dlg->GetCurrentMarkerId(), -1);
        // Typing finds no field to take it.
        for (QWidget* field : {static_cast<QWidget*>(dlg->NameEdit()), static_cast<QWidget*>(dlg->DescriptionEdit()),
                               static_cast<QWidget*>(dlg->TypeCombo())})
            EXPECT_FALSE(field->isEnabled());
        TypeName("Ghost");
        EXPECT_FALSE(dlg->IsAutoSavePending());
        EXPECT_EQ(NameOnDisk("A description"), "A");

        // A marker of the open survey is editable again.
        if (std::string(c.what) == "new") {
            TMarker added = MakeMarker("Fresh", 0.0, -1);
            ASSERT_GE(frame->SendMessage(WM_VORN_MARKEREVENT_ADD, MsgW<WM_VORN_MARKEREVENT_ADD>(&added)), 0);
            Settle();
            ASSERT_EQ(dlg->Rows().Count(), 1);
            EXPECT_EQ(dlg->NameEdit()->text(), "Fresh");
            EXPECT_TRUE(dlg->NameEdit()->isEnabled());
            EXPECT_TRUE(dlg->DescriptionEdit()->isEnabled());
        }
    }
}

TEST_F(MarkerDlgTest, SnapshotIsDrawnFromTheSurveyFolder)
{
    platform::CImage gif;
    ASSERT_TRUE(gif.Create(20, 10, 24));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            gif.SetPixelColor(x, y, {255, 0, 0});
    ASSERT_TRUE(gif.Save(folder / "A.gif", platform::ImageFormat::Gif));
    WriteFour();
    Open(3, 0);
    CMarkerDlg* dlg = Marker();
    Select(0);
    EXPECT_EQ(dlg->ImageButton()->GetImagePath(), (folder / "A.gif").string());
    EXPECT_EQ(dlg->ImageButton()->GetShownText(), "");
    dlg->ImageButton()->resize(100, 60);
    const QImage shown = dlg->ImageButton()->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(50, 30)), QColor(255, 0, 0));
}

TEST_F(MarkerDlgTest, JumpAnnouncesTheMarkerButNotAWaypoint)
{
    WriteFour();
    Open(3, 0);
    frametest::CProbe probe;
    frame->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(&probe));
    Select(2);
    Marker()->OnJump();
    EXPECT_EQ(probe.Count(WM_VORN_JUMPTOMARKER), 0);
    Select(1);
    Marker()->ImageButton()->click();
    ASSERT_EQ(probe.Count(WM_VORN_JUMPTOMARKER), 1);
    EXPECT_EQ(probe.Last(WM_VORN_JUMPTOMARKER)->wParam, 1u);
    frame->SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(&probe));
}

TEST_F(MarkerDlgTest, SaveClipCutsTheSpanAroundTheMarkerOrSaysItFailed)
{
    WriteFour();
    Open(3, 0);
    // A one-second clip: half a second either side of marker A (ping 5, 0.6 s after the SYNC).
    // The length counts whatever button closes the dialog.
    CClipsPage::SetRunner([](CClipsPage& page) {
        page.Edit(5)->setText("1");
        page.Button(0)->click();
        page.Button(2)->click();
        return CClipsPage::IDCANCEL;
    });
    Select(0);
    const fs::path clip = folder / "clip.SDS";
    Dialogs().Clear();
    Dialogs().fileAnswers.push_back({clip.string()});
    Dialogs().fileAnswers.push_back({(folder / "no" / "clip.SDS").string()});
    Marker()->OnSaveClip();
    EXPECT_TRUE(Dialogs().messages.empty()) << Dialogs().messages[0].text;
    ASSERT_EQ(Dialogs().fileRequests.size(), 1u);
    EXPECT_EQ(Dialogs().fileRequests[0].fileName, "CLIP_A.SDS");
    const std::string bytes = testsupport::ReadFile(clip);
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(8, 4), "CNYS");  // from the SYNC before the start

    Marker()->OnSaveClip();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "Failed to save the clip.");
    EXPECT_FALSE(fs::exists(folder / "no" / "clip.SDS"));
    CClipsPage::SetRunner({});
}

TEST_F(MarkerDlgTest, AChangeNoticeForAMarkerWithoutARowListsIt)
{
    WriteFour();
    Open(3, 0);
    CMarkerDlg* dlg = Marker();
    // The row went (a stale notice) while the marker stayed in the store.
    frame->SendMessage(WM_VORN_MARKEREVENT_CHANGED, 1, 2);
    ASSERT_EQ(dlg->Rows().Find(1), -1);
    frame->SendMessage(WM_VORN_MARKEREVENT_CHANGED, 1, 3);
    EXPECT_GE(dlg->Rows().Find(1), 0);
    EXPECT_EQ(dlg->Rows().Count(), 3);
    // Notices for a deleted slot add nothing.
    ASSERT_EQ(frame->SendMessage(WM_VORN_MARKEREVENT_DELETE, 0), 1);
    Settle();
    frame->SendMessage(WM_VORN_MARKEREVENT_CHANGED, 0, 3);
    frame->SendMessage(WM_VORN_MARKEREVENT_CHANGED, 0, 1);
    EXPECT_EQ(dlg->Rows().Find(0), -1);
    EXPECT_EQ(dlg->Rows().Count(), 2);
}

TEST_F(MarkerDlgTest, RenamedTypesShowInTheTypeListAndTheSurveyDocument)
{
    WriteFour();
    Open(3, 0);
    CMarkerLabelsPage page;
    ASSERT_TRUE(page.OnSetActive());
    EXPECT_EQ(page.Edit(2)->text(), "Low Priority");
    EXPECT_EQ(page.Edit(3)->text(), "Clear");
    page.Edit(2)->setText("Wreck");
    EXPECT_TRUE(page.IsModified());
    page.OnOK();
    EXPECT_FALSE(page.IsModified());
    Settle();
    EXPECT_EQ(Marker()->TypeCombo()->itemText(2), "Wreck");
    // The recorder's keeper writes the document.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(document).find("Wreck") != std::string::npos; }));
    SetMarkerTypeName(2, "Low Priority");
}

TEST(MarkerRows, ClipFileNamesKeepToTheChosenFolder)
{
    const struct {
        const char* name;
        const char* file;
    } cases[] = {{"MARK0001", "CLIP_MARK0001.SDS"},  {"../../etc/x", "CLIP_etcx.SDS"},
                 {"a/b\\c:d", "CLIP_abcd.SDS"},      {"....//", "CLIP_.SDS"},
                 {"wreck 2.5 m", "CLIP_wreck 2.5 m.SDS"}};
    for (const auto& c : cases)
        EXPECT_EQ(eventrows::ClipFileName(c.name), c.file) << c.name;
}

TEST_F(MarkerDlgTest, AFailedRewriteOfTheMarkerFileIsToldOnceAndTheEditKept)
{
    WriteFour();
    Open(3, 0);
    // The file can no longer be replaced: a folder stands in its place.
    fs::remove(folder / "marker.xml");
    fs::create_directories(folder / "marker.xml" / "x");
    Select(0);
    Dialogs().Clear();
    TypeName("Unsaved");
    FireAutoSave();
    Settle();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find("could not be saved"), std::string::npos);
    TMarker kept;
    ASSERT_EQ(frame->SendMessage(WM_VORN_MARKEREVENT_GET, 0, MsgL<WM_VORN_MARKEREVENT_GET>(&kept)), 1);
    EXPECT_EQ(kept.Name, "Unsaved");
    EXPECT_EQ(Cell(0, 1), "Unsaved");

    TypeName("Still unsaved");
    FireAutoSave();
    Settle();
    EXPECT_EQ(Dialogs().messages.size(), 1u);  // told once, not at every change

    // Writable again: the next change writes everything the store holds.
    fs::remove_all(folder / "marker.xml");
    TypeName("Saved");
    FireAutoSave();
    Settle();
    EXPECT_EQ(NameOnDisk("A description"), "Saved");
    EXPECT_EQ(Dialogs().messages.size(), 1u);
}

TEST_F(MarkerDlgTest, RecordSonarInfoAppendsTheChannelNoteInAdvancedMode)
{
    TMarker m = MakeMarker("S", times.pings[7], 7);
    m.SonarChannel = 16;
    WriteMarkers({m});
    Open(1, 0);
    CMarkerDlg* dlg = Marker();
    EXPECT_FALSE(dlg->RecordSonarInfoButton()->isVisibleTo(dlg));
    frame->SendMessage(WM_VORN_SETADVANCEDMODE, 1);
    EXPECT_TRUE(dlg->RecordSonarInfoButton()->isVisibleTo(dlg));
    Select(0);
    dlg->RecordSonarInfoButton()->click();
    Settle();
    const std::string description = MarkersOnDisk(folder / "marker.xml")[0].Description;
    EXPECT_EQ(description.rfind("S description  Range_high(", 0), 0u) << description;
    EXPECT_NE(description.find("Chan(PORT 2) Mode(Disabled)"), std::string::npos) << description;
    EXPECT_EQ(dlg->DescriptionEdit()->toPlainText().toStdString(), description);
    EXPECT_FALSE(dlg->IsAutoSavePending());  // the update that shows the note saves nothing more
    frame->SendMessage(WM_VORN_SETADVANCEDMODE, 0);
}
