// The widget-free logic of the settings pages: what they offer, how a choice changes the
// group, validation and what an apply sends.
#include "app/kit/Messages.h"
#include "app/kit/Utilities.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "settings/ApplicationPageModel.h"
#include "settings/ApplicationSettings.h"
#include "settings/DataOutputPageModel.h"
#include "settings/SonarCaps.h"
#include "settings/SonarResolutionPageModel.h"
#include "settings/SonarResolutionSettings.h"
#include "settings/SurveySettingsPageModel.h"
#include "settings/WaterfallFeatureSettings.h"
#include "settings/WaterfallSettingsPageModel.h"
#include "settings/ZoomPageModel.h"
#include "settings/ZoomSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

// --- sonar resolution ---

TEST(SonarResolutionPageModel, TrackbarPositionsAndTheirValues)
{
    using M = CSonarResolutionPageModel;
    // Position p stands for 64 << p samples: 0 gives 64, 3 gives 512, 4 gives 1024. The last
    // position also turns on the maximum along-track resolution.
    const struct {
        int position;
        int virtualResolution;
        bool useMax;
    } positions[] = {{0, 64, false}, {1, 128, false}, {2, 256, false}, {3, 512, false}, {4, 1024, true},
                     // Outside the trackbar: the middle.
                     {5, 256, false}, {-1, 256, false}};
    for (const auto& p : positions) {
        CSonarResolutionSettings s;
        // An arbitrary value that must survive: the trackbar moves the virtual resolution and
        // leaves the across-track one alone.
        s.AcrossTrackResolution = 777;
        M::ApplyPosition(p.position, &s);
        EXPECT_EQ(s.VirtualAcrossTrackResolution, p.virtualResolution) << p.position;
        EXPECT_EQ(s.UseMaxAlongTrackResolution, p.useMax) << p.position;
        EXPECT_EQ(s.AcrossTrackResolution, 777);
        // The round trip holds for real positions only. 5 and -1 were stored as 256, which reads
        // back as position 2.
        if (p.position >= 0 && p.position <= 4) {
            EXPECT_EQ(M::PositionOf(s), p.position);
        }
    }
    // Settings that no trackbar position produces. The flag outranks the value, so 64 with the
    // flag shows 4; 1024 shows 4 even without it; a value that is no step, such as 300 or 0, shows
    // the middle.
    const struct {
        int virtualResolution;
        bool useMax;
        int position;
    } shown[] = {{300, false, 2}, {0, false, 2}, {64, true, 4}, {512, false, 3}, {1024, false, 4}};
    for (const auto& c : shown) {
        CSonarResolutionSettings s;
        s.VirtualAcrossTrackResolution = c.virtualResolution;
        s.UseMaxAlongTrackResolution = c.useMax;
        EXPECT_EQ(M::PositionOf(s), c.position) << c.virtualResolution << " " << c.useMax;
    }
}

TEST(SonarResolutionPageModel, AcrossTrackMustBeAPositiveWholeNumber)
{
    // Outer blanks and a plus sign are accepted, but the rest must be one whole number, so "12abc"
    // and "1.5" are refused instead of being cut to 12 and 1. 99999999999 does not fit an int and
    // is refused, not clamped.
    const struct {
        const char* text;
        bool taken;
        int value;
    } cases[] = {
        {"2048", true, 2048},  // not among the sonar's counts: allowed
        {" 512 ", true, 512},  {"+64", true, 64},  {"1", true, 1},
        {"0", false, 0},       {"-500", false, 0}, {"", false, 0},    {"   ", false, 0},
        {"abc", false, 0},     {"12abc", false, 0}, {"1.5", false, 0}, {"99999999999", false, 0},
    };
    for (const auto& c : cases) {
        // The -7 shows whether the target was written: a refused text must leave it as it was and
        // give an error, an accepted one must set it and give none.
        int value = -7;
        std::string error;
        EXPECT_EQ(CSonarResolutionPageModel::ParseAcrossTrack(c.text, &value, &error), c.taken) << c.text;
        EXPECT_EQ(value, c.taken ? c.value : -7) << c.text;
        EXPECT_EQ(error.empty(), c.taken) << c.text;
    }
}

TEST(SonarResolutionPageModel, ListsTheSonarsSampleCountsInItsOrder)
{
    CSonarCaps caps;
    // Deliberately unsorted, so that sorting the entries would fail the test.
    caps.SampleCounts = {1000, 500, 2000};
    EXPECT_EQ(CSonarResolutionPageModel::SampleCountEntries(caps), (std::vector<std::string>{"1000", "500", "2000"}));
    caps.SampleCounts.clear();
    EXPECT_TRUE(CSonarResolutionPageModel::SampleCountEntries(caps).empty());
}

// --- zoom ---

TEST(ZoomPageModel, ButtonsShowAndSetTheirValues)
{
    using M = CZoomPageModel;
    // Sizes run in steps of 100 from button 0, so button 3 sends 400. Zooms are tenths in steps of
    // 5 from 15, so button 3 sends 30. A stored value that matches no button, such as 500 or 40,
    // checks none.
    const struct {
        M::Set set;
        int stored;
        int checked;   // -1: no button
        int button;    // clicked
        int sent;
    } cases[] = {
        {M::SHAPE, 0, 0, 1, 1},   {M::SHAPE, 1, 1, 0, 0},
        {M::SIZE, 100, 0, 3, 400}, {M::SIZE, 300, 2, 1, 200},
        {M::SIZE, 500, -1, -1, 500},  // no button: travels back unchanged
        {M::ZOOM, 15, 0, 3, 30},  {M::ZOOM, 25, 2, 1, 20},   {M::ZOOM, 40, -1, -1, 40},
    };
    for (const auto& c : cases) {
        // The conditional below picks the field that belongs to the set and assigns to it, so one
        // table serves the three button groups.
        CZoomSettings s;
        (c.set == M::SHAPE ? s.ZoomShape : c.set == M::SIZE ? s.ZoomSize : s.ZoomMagnification) = c.stored;
        EXPECT_EQ(M::CheckedButton(c.set, s), c.checked) << c.set << " " << c.stored;
        // Kept to show that a button click leaves the smoothing factor, which belongs to the
        // trackbar, unchanged.
        const CZoomSettings before = s;
        M::ApplyButton(c.set, c.button, &s);
        EXPECT_EQ(c.set == M::SHAPE ? s.ZoomShape : c.set == M::SIZE ? s.ZoomSize : s.ZoomMagnification, c.sent);
        EXPECT_EQ(s.SmoothingFactor, before.SmoothingFactor);
    }
    EXPECT_EQ(M::GetSet(M::ZOOM).buttons[0].text, std::string("X1.5"));
}

TEST(ZoomPageModel, SmoothingIsTheTrackbarPosition)
{
    using M = CZoomPageModel;
    // The fraction is cut off, not rounded, so 4.9 shows 4, and the result is held within 0 to 4.
    // NaN needs a case of its own, since it fails ordinary range comparisons and has no defined
    // conversion to int.
    const struct {
        float stored;
        int position;
    } shown[] = {{1.5f, 1}, {0.f, 0}, {-2.f, 0}, {4.9f, 4}, {5.f, 4}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : shown) {
        CZoomSettings s;
        s.SmoothingFactor = c.stored;
        EXPECT_EQ(M::SmoothingPosition(s), c.position) << c.stored;
    }
    CZoomSettings s;
    s.SmoothingFactor = 1.5f;
    // Shown as position 1 and applied untouched: 1.0.
    M::ApplySmoothing(M::SmoothingPosition(s), &s);
    EXPECT_EQ(s.SmoothingFactor, 1.0f);
    M::ApplySmoothing(3, &s);
    EXPECT_EQ(s.SmoothingFactor, 3.0f);
    // The same range holds on the way back: 9 is stored as 4 and -1 as 0.
    M::ApplySmoothing(9, &s);
    EXPECT_EQ(s.SmoothingFactor, 4.0f);
    M::ApplySmoothing(-1, &s);
    EXPECT_EQ(s.SmoothingFactor, 0.0f);
}

TEST(PerViewPageModels, EachViewUsesItsOwnMessages)
{
    // View 0 has its own pair of messages, and the other indexes tried here, up to 5, share the
    // second pair. A mix-up would show or change the settings of the wrong view.
    EXPECT_EQ(CZoomPageModel::GetterOf(0), WM_VORN_GETZOOMSETTINGS);
    EXPECT_EQ(CZoomPageModel::SetterOf(0), WM_VORN_SETZOOMSETTINGS);
    EXPECT_EQ(CZoomPageModel::GetterOf(1), WM_VORN_GETZOOMSETTINGS2);
    EXPECT_EQ(CZoomPageModel::SetterOf(5), WM_VORN_SETZOOMSETTINGS2);
    EXPECT_EQ(CWaterfallSettingsPageModel::GetterOf(0), WM_VORN_GETWATERFALLFEATURESETTINGS);
    EXPECT_EQ(CWaterfallSettingsPageModel::SetterOf(0), WM_VORN_SETWATERFALLFEATURESETTINGS);
    EXPECT_EQ(CWaterfallSettingsPageModel::GetterOf(1), WM_VORN_GETWATERFALLFEATURESETTINGS2);
    EXPECT_EQ(CWaterfallSettingsPageModel::SetterOf(2), WM_VORN_SETWATERFALLFEATURESETTINGS2);
}

// --- waterfall settings ---

TEST(WaterfallSettingsPageModel, EachBoxEditsOnlyItsFlag)
{
    using M = CWaterfallSettingsPageModel;
    // The entries must stand in the order of M::Flag, because one index is used for both. A flag
    // added to the enum without an entry here would leave a null member pointer at the end, which
    // the loops below would then use.
    bool CWaterfallFeatureSettings::*members[M::FLAG_COUNT] = {
        &CWaterfallFeatureSettings::SpeedOverGroundCorrection, &CWaterfallFeatureSettings::DrawPercentLines,
        &CWaterfallFeatureSettings::DrawDataEvents, &CWaterfallFeatureSettings::SyncWithMaster,
        &CWaterfallFeatureSettings::JumpToNewMarkerEvent, &CWaterfallFeatureSettings::DrawBottomLine};
    for (int f = 0; f < M::FLAG_COUNT; ++f) {
        for (bool on : {true, false}) {
            // Each flag starts as the opposite of the value to be set, so both a missing write and
            // a write to a neighbour show up.
            CWaterfallFeatureSettings s;
            s.SlantRangeCorrection = true;
            s.ExtraFlag = true;
            for (auto m : members)
                s.*m = !on;
            M::SetFlag(static_cast<M::Flag>(f), on, &s);
            for (int g = 0; g < M::FLAG_COUNT; ++g) {
                // With f = 2 and on = true, for example, members[2] alone may be true. The next
                // line checks that GetFlag() reads the same member that SetFlag() wrote.
                EXPECT_EQ(s.*members[g], g == f ? on : !on) << f << " " << g;
                EXPECT_EQ(M::GetFlag(static_cast<M::Flag>(g), s), s.*members[g]);
            }
            // Not on the page: they travel back unchanged.
            EXPECT_TRUE(s.SlantRangeCorrection);
            EXPECT_TRUE(s.ExtraFlag);
        }
    }
    // The view-1 page hides the two boxes that only concern view 2.
    for (int f = 0; f < M::FLAG_COUNT; ++f) {
        // This relies on the enum order: the flags before SYNC_WITH_MASTER and the bottom line are
        // shown, which leaves out the two in between. A new flag placed before SYNC_WITH_MASTER is
        // expected on view 1 too.
        EXPECT_EQ(M::ShowsFlag(static_cast<M::Flag>(f), 0), f < M::SYNC_WITH_MASTER || f == M::DRAW_BOTTOM_LINE) << f;
        EXPECT_TRUE(M::ShowsFlag(static_cast<M::Flag>(f), 1));
    }
}

TEST(WaterfallSettingsPageModel, ViewChannelsEntries)
{
    using M = CWaterfallSettingsPageModel;
    const auto entries = M::ChannelEntries();
    // Ends the test on a wrong count, since entries[2] would otherwise be read out of range.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "Automatically Select");
    EXPECT_EQ(entries[2].text, "PORT 2 & STBD 2");
    // The entry index is the stored value itself for 0 to 2; anything else shows entry 0, the
    // automatic choice.
    const struct {
        int stored, entry;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& c : cases) {
        CWaterfallFeatureSettings s;
        s.ViewChannels = c.stored;
        EXPECT_EQ(M::ChannelEntryOf(s), c.entry) << c.stored;
    }
    CWaterfallFeatureSettings s;
    M::ApplyChannelEntry(2, &s);
    EXPECT_EQ(s.ViewChannels, 2);
    // An entry outside the list falls back to automatic as well, so 7 replaces the 2 stored above
    // with 0.
    M::ApplyChannelEntry(7, &s);
    EXPECT_EQ(s.ViewChannels, 0);
}

// --- application ---

TEST(ApplicationPageModel, AdvancedModeClick)
{
    // Five inputs, then three expected results. Mode 1 needs a checked box, an accepted dialog and
    // a valid pass phrase together; other clicks send mode 0 and leave the box cleared. While a
    // mode is being applied nothing is sent and the box stays as it is, so a click cannot start a
    // second change inside the first. Without a main window there is nothing to send to.
    const struct {
        bool checked, accepted, valid, sending, mainWindow;
        bool send;
        WPARAM mode;
        bool keepChecked;
    } cases[] = {
        {true, true, true, false, true, true, 1, true},      // pass phrase accepted
        {true, false, false, false, true, true, 0, false},   // dialog cancelled
        {true, true, false, false, true, true, 0, false},    // pass phrase refused
        {false, false, false, false, true, true, 0, false},  // cleared: no dialog
        {true, true, true, true, true, false, 0, true},      // a click while the mode is being applied
        {false, false, false, false, false, false, 0, false},
    };
    for (const auto& c : cases) {
        const auto r = CApplicationPageModel::OnAdvancedModeClicked(c.checked, c.accepted, c.valid, c.sending, c.mainWindow);
        EXPECT_EQ(r.send, c.send);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.keepChecked, c.keepChecked);
    }
}

TEST(ApplicationPageModel, LargeToolbarIsSentOnlyOnceClicked)
{
    CApplicationSettings s;
    s.LargeToolbarButtons = false;
    // The first argument tells whether the box was clicked. Without a click the wanted value true
    // is ignored, the group stays as it is and the result says not to send.
    EXPECT_FALSE(CApplicationPageModel::ApplyLargeToolbar(false, true, &s));
    EXPECT_FALSE(s.LargeToolbarButtons);
    EXPECT_TRUE(CApplicationPageModel::ApplyLargeToolbar(true, true, &s));
    EXPECT_TRUE(s.LargeToolbarButtons);
    // Clicked twice, back where it was: still sent.
    EXPECT_TRUE(CApplicationPageModel::ApplyLargeToolbar(true, false, &s));
    EXPECT_FALSE(s.LargeToolbarButtons);
}

// A store with scripted answers. Writing and reading back are set apart, so a test can have a
// write that reports success while the flag is not there afterwards. The counters record what the
// model called.
struct FakeStore : IResetDefaultsStore {
    bool writes = true;
    bool holds = true;
    int written = 0;
    int cleared = 0;
    void ClearResetFlag() override { ++cleared; }
    bool WriteResetFlag() override
    {
        ++written;
        return writes;
    }
    bool ReadResetFlag() override { return holds; }
};

TEST(ApplicationPageModel, ResetIsConfirmedOnlyWhenTheStoreHoldsIt)
{
    // Both answers must be true. The third row is the reason for reading back: the write claims
    // success, yet the store does not hold the flag, so the request is not confirmed.
    const struct {
        bool writes, holds, confirmed;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        FakeStore store;
        store.writes = c.writes;
        store.holds = c.holds;
        EXPECT_EQ(CApplicationPageModel::StoreResetRequest(store), c.confirmed) << c.writes << c.holds;
        EXPECT_EQ(store.written, 1);
        // A request that is not confirmed is cleared exactly once, so that no flag is left behind
        // for a reset the user was told did not take; a confirmed one must not be cleared.
        EXPECT_EQ(store.cleared, c.confirmed ? 0 : 1);
    }
}

// --- survey settings ---

struct SurveyRig {
    // A survey put together in memory without a data manager, for tests that only show it. dir is
    // declared first and so is destroyed after the survey that names its folder.
    testsupport::TempDir dir;
    CSurvey survey;
    SurveyRig()
    {
        survey.SetFolder(dir.path().string());
        survey.SetName("Harbour");
        survey.SetFilePrefix("HB");
        survey.SetDescription("first");
        // Added out of order, so the page has to list the files in the survey's own order and not
        // sorted.
        survey.AddFile("FILE0002.sds");
        survey.AddFile("FILE0001.sds");
        survey.SetOpen();
    }
};

// A survey recorded by a data manager, and the copies of it the page is lent.
struct RecordedSurveyRig {
    // dir is declared before dm and is thus destroyed after it. The manager writes documents on a
    // thread of its own and must be gone before the folder object is.
    testsupport::TempDir dir;
    CDataManager dm;
    RecordedSurveyRig()
    {
        CSurvey record;
        record.SetFolder(dir.path().string());
        record.SetName("Harbour");
        record.SetDescription("first");
        // EXPECT and not ASSERT, since the ASSERT macros return from the function and cannot be
        // used in a constructor. A test therefore goes on even when the survey could not be
        // started.
        EXPECT_TRUE(dm.NewSurvey(record));
        // The session's own document, then the keeper's that says its first file is being
        // written: a test that puts something in the document's place must not race with it.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.GetDocumentsWritten() >= 2; }));
    }
    // Each call takes a new snapshot. Tests compare an older copy with a later one to tell what
    // the manager holds now from what the page was shown.
    CSurvey Lent()
    {
        CSurvey copy;
        EXPECT_TRUE(dm.CopySurvey(&copy));
        return copy;
    }
};

TEST(SurveySettingsPageModel, ShowsTheOpenSurveyOrThePlaceholder)
{
    SurveyRig rig;
    CSurveySettingsPageModel model;
    // A start time of 0.0 means not started. The last argument is the manager's close count; there
    // is no manager here, so a plain 1 serves.
    auto shown = model.Show(&rig.survey, true, 0.0, 1);
    EXPECT_TRUE(shown.open);
    EXPECT_EQ(shown.folder, rig.survey.GetFolder());
    EXPECT_EQ(shown.name, "Harbour");
    EXPECT_EQ(shown.prefix, "HB");
    EXPECT_EQ(shown.description, "first");
    EXPECT_EQ(shown.start, "Survey not started.");
    EXPECT_EQ(shown.files, (std::vector<std::string>{"FILE0002.sds", "FILE0001.sds"}));
    EXPECT_EQ(model.Show(&rig.survey, true, 1700000000.25, 1).start, FormatGmtDateTime(1700000000.25));

    RecordedSurveyRig recorded;
    const CSurvey lent = recorded.Lent();
    CSurvey closed;
    // Three ways to have nothing to show: no survey, a survey that is not open, and an open one
    // without a data manager. The model has shown a real survey before, so its old texts must be
    // replaced as well.
    for (auto [survey, dm] : {std::pair<const CSurvey*, bool>{nullptr, true}, {&closed, true}, {&lent, false}}) {
        shown = model.Show(survey, dm, 5.0, recorded.dm.GetCloseCount());
        EXPECT_FALSE(shown.open);
        for (const std::string* t : {&shown.folder, &shown.start, &shown.name, &shown.prefix, &shown.description})
            EXPECT_EQ(*t, "No survey is open.");
        // The list stays empty; the placeholder text is not put in as if it were a file.
        EXPECT_TRUE(shown.files.empty());
        // Nothing shown, nothing written.
        EXPECT_EQ(model.SaveDescription(&lent, &recorded.dm, "x"), CSurveySettingsPageModel::NOTHING_TO_SAVE);
        // Survey and manager were both valid in that call, so the refusal comes from the model
        // having nothing shown. Otherwise the placeholder page could overwrite a real description.
        EXPECT_EQ(recorded.Lent().GetDescription(), "first");
    }
}

TEST(SurveySettingsPageModel, DescriptionIsWrittenEscapedThroughTheRecorderOfTheShownSurveyOnly)
{
    RecordedSurveyRig rig;
    CSurveySettingsPageModel model;
    const CSurvey shown = rig.Lent();
    // Show() notes which survey is on the page and the close count at that moment.
    // SaveDescription() checks both later, so it has to follow a Show().
    model.Show(&shown, true, 0.0, rig.dm.GetCloseCount());
    // Holds each of the special characters and a closing description tag. Written raw, that tag
    // would end the element early and the text read back would be cut short.
    const std::string text = "Pier <3> & \"east\" </description><x>";
    // The copy shown is not what is written: the recorder's survey and document are.
    ASSERT_EQ(model.SaveDescription(&shown, &rig.dm, text), CSurveySettingsPageModel::SAVED);
    EXPECT_EQ(shown.GetDescription(), "first");
    EXPECT_EQ(rig.Lent().GetDescription(), text);
    // A separate survey that gets folder and name only, so the description it finds can come from
    // nowhere but the document on disk.
    CSurvey reread;
    reread.SetFolder(shown.GetFolder());
    reread.SetName("Harbour");
    // Written by the recorder's keeper, off the calling thread.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return reread.Load() && reread.GetDescription() == text; }));
    // The raw document is searched too, because reading it back shows the right text but not the
    // form in which it is stored.
    const std::string doc = testsupport::ReadFile(shown.GetDocumentPath());
    EXPECT_NE(doc.find("Pier &lt;3&gt; &amp;"), std::string::npos) << doc;
    EXPECT_EQ(reread.GetFileCount(), 1);

    // Unchanged text is not written again.
    std::filesystem::remove(shown.GetDocumentPath());
    // The document has just been deleted, so a write would show by bringing the file back.
    const CSurvey written = rig.Lent();
    EXPECT_EQ(model.SaveDescription(&written, &rig.dm, text), CSurveySettingsPageModel::NOTHING_TO_SAVE);
    EXPECT_FALSE(std::filesystem::exists(shown.GetDocumentPath()));

    // Another survey, one not open, no recorder, or the same survey opened since: an edit is
    // refused, nothing written.
    CSurvey renamed = rig.Lent();
    // Differs from the survey shown by its name alone and is still open.
    renamed.SetName("Other");
    CSurvey notOpen;
    // Filled by Assign() with no SetOpen() after it, which makes this the case of a survey with
    // the right data that is not open.
    notOpen.Assign(rig.Lent());
    // A copy that would be accepted, so in the last row the missing manager is the only ground for
    // refusal.
    CSurvey lent = rig.Lent();
    const struct {
        const char* what;
        const CSurvey* survey;
        CDataManager* dm;
    } others[] = {{"another document", &renamed, &rig.dm},
                  {"not open", &notOpen, &rig.dm},
                  {"no survey", nullptr, &rig.dm},
                  {"no recorder", &lent, nullptr}};
    for (const auto& c : others) {
        // The text is compared before the survey is looked at. So "y" is refused as closed, while
        // the text already written gives NOTHING_TO_SAVE even for a null survey, and leaving the
        // page untouched raises no complaint.
        EXPECT_EQ(model.SaveDescription(c.survey, c.dm, "y"), CSurveySettingsPageModel::SURVEY_CLOSED) << c.what;
        // The text last shown or written is no edit.
        EXPECT_EQ(model.SaveDescription(c.survey, c.dm, text), CSurveySettingsPageModel::NOTHING_TO_SAVE) << c.what;
        EXPECT_EQ(rig.Lent().GetDescription(), text) << c.what;
    }
    const std::string document = shown.GetDocumentPath();
    rig.dm.Close();
    ASSERT_TRUE(rig.dm.OpenSurvey(document, SurveyUse::Playback));
    const CSurvey reopened = rig.Lent();
    // Same document and same ID, so neither tells the two sessions apart. The close count does: it
    // moved on with Close() after Show() had noted it, and the edit made for the earlier session
    // is refused.
    ASSERT_EQ(reopened.GetID(), shown.GetID());
    EXPECT_EQ(model.SaveDescription(&reopened, &rig.dm, "y"), CSurveySettingsPageModel::SURVEY_CLOSED);
    // The refused save does not make the model forget what it showed.
    EXPECT_EQ(model.GetShownName(), "Harbour");
    EXPECT_EQ(rig.Lent().GetDescription(), text);
}

// The edit is handed to the recorder, whose keeper writes it: a failure is told with the
// system's reason and the edit is written once the disk takes it again, nothing lost.
TEST(SurveySettingsPageModel, AFailedWriteIsToldWithItsReasonAndWrittenOnceItCanBe)
{
    // Recording, and played back: an edit made in playback is written, and told, alike.
    for (const bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "played back" : "recording");
        // Built anew for each pass, so the second one does not start with the description changed
        // by the first.
        RecordedSurveyRig rig;
        if (playback) {
            const std::string document = rig.Lent().GetDocumentPath();
            // Closed and reopened before Show() below, so the close count noted there belongs to
            // the playback session and the edit is not refused as closed.
            rig.dm.Close();
            ASSERT_TRUE(rig.dm.OpenSurvey(document, SurveyUse::Playback));
        }
        // The dialog record is shared by the tests. Old entries would end the wait below at once
        // and put another text at index 0.
        testsupport::Dialogs().Clear();
        CSurveySettingsPageModel model;
        const CSurvey shown = rig.Lent();
        model.Show(&shown, true, 0.0, rig.dm.GetCloseCount());
        // A folder where the document should be: the document cannot be replaced.
        const std::string kept = testsupport::ReadFile(shown.GetDocumentPath());
        // The kept text is put back further down. A file cannot be moved over a folder, so the
        // write fails with the system's "Is a directory", which the message has to quote.
        std::filesystem::remove(shown.GetDocumentPath());
        std::filesystem::create_directory(shown.GetDocumentPath());
        // The description as the page's box gave it back untouched is no edit: nothing to write,
        // so nothing fails.
        model.NoteLoadedText("first, as the box gives it back");
        EXPECT_EQ(model.SaveDescription(&shown, &rig.dm, "first, as the box gives it back"),
                  CSurveySettingsPageModel::NOTHING_TO_SAVE);
        // SAVED means that the manager has taken the edit, not that it is on disk. The write fails
        // later on another thread, which is why the test waits for the dialog instead of checking
        // the result here.
        EXPECT_EQ(model.SaveDescription(&shown, &rig.dm, "second"), CSurveySettingsPageModel::SAVED);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !testsupport::Dialogs().messages.empty(); }));
        EXPECT_NE(testsupport::Dialogs().messages[0].text.find("could not be saved (Is a directory)"), std::string::npos)
            << testsupport::Dialogs().messages[0].text;
        EXPECT_NE(testsupport::Dialogs().messages[0].text.find(playback ? "It is saved again by itself"
                                                                           : "Recording goes on"),
                  std::string::npos);
        // The edit stays in the manager's survey although the disk refused it, so there is
        // something to write again later.
        EXPECT_EQ(rig.Lent().GetDescription(), "second");

        // The obstacle goes and the old document returns. SaveDescription() is not called again,
        // so "second" can reach the file only through the keeper's own repeated attempt.
        std::filesystem::remove(shown.GetDocumentPath());
        testsupport::WriteFile(shown.GetDocumentPath(), kept);
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return testsupport::ReadFile(shown.GetDocumentPath()).find("<description>second</description>") !=
                   std::string::npos;
        }));
    }
}

// Another tool's document that lists a data file under a name this program's documents would
// carry as another: an edit is refused, naming the file, and the document stays as it is.
TEST(SurveySettingsPageModel, AnEditIsRefusedWithTheFileThatKeepsTheDocumentFromBeingWritten)
{
    testsupport::TempDir dir;
    // The file name holds a character reference to U+0001, which XML 1.0 does not allow even in
    // that form. The reader accepts it here, while the program's own writer has no way to write
    // the name back.
    const std::string document = "<?xml version=\"1.0\"?>\n<project id=\"7\" version=\"1\">\n<description>old</description>\n"
                                 "<run><file><filename>A&#1;.sds</filename><status>complete</status></file></run>\n"
                                 "</project>\n";
    testsupport::WriteFile(dir / "S.xvy", document);
    // The data file exists under the decoded name. The hex escape ends at the dot, so the name is
    // A, the byte 1 and .sds.
    testsupport::WriteFile(dir / "A\x01.sds", "");
    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
    CSurvey shown;
    ASSERT_TRUE(dm.CopySurvey(&shown));
    CSurveySettingsPageModel model;
    model.Show(&shown, true, 0.0, dm.GetCloseCount());
    // Unchanged text is settled first, so a document that cannot be written does no harm as long
    // as nobody edits it.
    EXPECT_EQ(model.SaveDescription(&shown, &dm, "old"), CSurveySettingsPageModel::NOTHING_TO_SAVE);
    // Unlike a disk failure, this is known at once: the call itself reports SAVE_FAILED, and
    // GetSaveFailure() has the reason without any waiting.
    EXPECT_EQ(model.SaveDescription(&shown, &dm, "new"), CSurveySettingsPageModel::SAVE_FAILED);
    EXPECT_EQ(model.GetSaveFailure(),
              "The survey description could not be saved: the data file \"A<U+0001>.sds\" has a name that no survey "
              "document this program writes can carry as it is (it holds the control character U+0001).  The survey "
              "document is left as it is.");
    dm.Close();
    // Compared after Close(), so a write made while closing would show up too.
    EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);
}

} // namespace

TEST(DataOutputPageModel, TypedPortsAndTheChecksOfAnApply)
{
    using M = CDataOutputPageModel;
    // Reads the leading number as far as it goes: "12abc" gives 12 and text without a number gives
    // 0. Results are held within -1 to 65536, so -70000 becomes -1 and 99999999999 becomes 65536.
    // Both ends lie just outside the usable ports, which lets Check() refuse them without a
    // separate overflow case.
    const struct {
        const char* text;
        int port;
    } ports[] = {{"1409", 1409}, {" 6500 ", 6500}, {"", 0},      {"abc", 0},           {"12abc", 12},
                 {"-1", -1},     {"-70000", -1},   {"65535", 65535}, {"99999999999", 65536}};
    for (const auto& c : ports)
        EXPECT_EQ(M::ParsePort(c.text), c.port) << c.text;

    // The address is checked first: an apply with both wrong points at the address.
    const struct {
        // The limits 1 and 65535 are accepted, and 0, 65536 and -1 refused, the values ParsePort()
        // gives for unusable text. The row with "192.168.1." and port 0 is wrong in both ways and
        // must name the address.
        const char* address;
        int port;
        M::Refusal refusal;
    } checks[] = {{"192.168.1.255", 1409, M::ACCEPTED}, {"10.0.0.1", 65535, M::ACCEPTED},
                  {"10.0.0.1", 1, M::ACCEPTED},         {"192.168.1", 1409, M::ADDRESS_REFUSED},
                  {"192.168.1.", 0, M::ADDRESS_REFUSED}, {"", 1409, M::ADDRESS_REFUSED},
                  {"10.0.0.1", 0, M::PORT_REFUSED},     {"10.0.0.1", 65536, M::PORT_REFUSED},
                  {"10.0.0.1", -1, M::PORT_REFUSED}};
    for (const auto& c : checks)
        EXPECT_EQ(M::Check(c.address, c.port), c.refusal) << c.address << " " << c.port;
    EXPECT_STREQ(M::RefusalText(M::PORT_REFUSED), "Please enter a destination port from 1 to 65535.");
    // An accepted apply gives an empty string and not null; EXPECT_STREQ would tell the two apart.
    EXPECT_STREQ(M::RefusalText(M::ACCEPTED), "");
}

TEST(DataOutputPageModel, EachBoxStandsForItsOwnPacketGroup)
{
    using M = CDataOutputPageModel;
    std::set<UINT> ids;
    for (const M::TFlag& flag : M::GetFlags()) {
        // insert() reports false for an id already in the set, so two boxes sharing a control
        // would be caught here.
        EXPECT_TRUE(ids.insert(flag.controlId).second) << flag.label;
        CDataOutputSettings group;
        // One flag is set through its member pointer, then the set flags are counted over the
        // whole table. Two entries pointing at the same member would give 2; a flag that is on by
        // default would raise the count as well.
        group.*flag.member = true;
        int set = 0;
        for (const M::TFlag& other : M::GetFlags())
            set += group.*other.member ? 1 : 0;
        EXPECT_EQ(set, 1) << flag.label;
    }
    CDataOutputSettings navOnly;
    navOnly.IncludeNavData = true;
    // Fixes entry 1 as the navigation flag by both its member and its control id, so swapping
    // either one alone in the table fails.
    EXPECT_TRUE(navOnly.*M::GetFlags()[1].member);
    EXPECT_EQ(M::GetFlags()[1].controlId, IDC_DATA_OUTPUT_NAV);

    // The defaults keep only the enable box as it is.
    const CDataOutputSettings defaults = M::Defaults(true);
    EXPECT_TRUE(defaults.Enable);
    EXPECT_EQ(defaults.DestPort, 1409);
    EXPECT_EQ(defaults.DestIPAddr, "127.255.255.255");
    EXPECT_EQ(M::LocalBroadcastEntry(), "127.255.255.255 - Local Broadcast");
    // The highest byte comes first: C0, A8, 01 and FF are 192, 168, 1 and 255. The second argument
    // is the adapter number and goes into the text as it is.
    EXPECT_EQ(M::AdapterEntry(0xC0A801FFu, 2), "192.168.1.255 - Adapter #2");
}
