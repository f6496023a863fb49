// The Contacts window in the program's frame on a survey recorded over objects of known size:
// its search runs behind the playback on a worker of its own, so the interface thread serves
// on while it is held; Accept makes a marker whose snapshot is the marker tool's own at the same
// point; Reject hides a contact; both are shown again when the survey is opened again; and a
// file of decisions that cannot be read is told without losing the survey's markers.
#include "RunningFrame.h"
#include "contacts/ContactStates.h"
#include "contacts/ContactsWindow.h"
#include "support/ContactSurvey.h"
#include "support/TestSupport.h"
#include "waterfall/WaterfallView.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>

namespace fs = std::filesystem;
using testsupport::Dialogs;

namespace {

constexpr int kPings = 800;

class ContactsWindowTest : public frametest::CRunningFrame {
protected:
    void SetUp() override
    {
        fs::create_directories(folder);
        scene = contactscene::FourObjects();
        // Short pings: the waterfall and the search read each of them whole.
        scene.samples = 1000;
        ASSERT_EQ(scene.pings, kPings);
        ASSERT_TRUE(contactscene::RecordSurvey(scene, folder));
        CRunningFrame::SetUp();
        window = frame->GetContactsWindow();
        ASSERT_NE(window, nullptr);
    }
    bool Open() { return CRunningFrame::Open(sessionsurvey::DocumentPath(folder), kPings); }
    // Plays to the last ping and waits for the search to have looked at every one.
    bool SearchAll()
    {
        frame->OnCommand(ID_PLAYBACK_HOME);
        return testsupport::WaitUntil(
            [&] { return window->Live().Searched() >= kPings && window->Live().Closed(); }, 120000);
    }
    int Visible() { return window->Filter().rowCount(); }

    fs::path folder = tmp / "S1";
    contactscene::CContactScene scene;
    CContactsWindow* window = nullptr;
};

} // namespace

TEST_F(ContactsWindowTest, PlaybackFindsTheObjectsWhileTheInterfaceThreadServes)
{
    // The search is held at a ping until the test lets it go.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> held{false};
    window->Live().SetBeforePing([&, go](int element) {
        if (element == 400) {
            held = true;
            go.wait_for(std::chrono::seconds(20));
        }
    });
    ASSERT_TRUE(Open());
    frame->OnCommand(ID_PLAYBACK_HOME);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return held.load(); }, 120000));

    // Held there, the search delays nothing of the interface thread: playback moves, timers fire.
    ASSERT_TRUE(frame->SetPlaybackPosition(120));
    EXPECT_EQ(frame->Router().GetPlaybackPosition(0), 120);
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired; }, 5000));
    EXPECT_EQ(window->Live().Searched(), 0);
    EXPECT_EQ(window->Model().rowCount(), 0);
    release.set_value();

    ASSERT_TRUE(SearchAll());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window->Model().rowCount() == 4; }, 5000))
        << window->Model().rowCount();
    // One contact on each object, where it lies.
    for (const TContactEntry& e : window->Model().Entries()) {
        EXPECT_EQ(e.state, ContactState::Proposed);
        ASSERT_TRUE(e.found.placed);
        double along = 0, across = 0;
        scene.FromLatLon(e.found.latitude, e.found.longitude, &along, &across);
        double nearest = 1e9;
        for (const contactscene::Box& b : scene.boxes)
            nearest = std::min(nearest, b.DistanceTo(along, across));
        EXPECT_LE(nearest, 1.5) << along << " " << across;
    }
}

TEST_F(ContactsWindowTest, AcceptRejectAndReopen)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(SearchAll());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window->Model().rowCount() == 4; }, 5000));
    CDataManager& dm = frame->SurveyDataManager();
    window->Filter().sort(CContactListModel::Time, Qt::AscendingOrder);
    const double acceptedTime = window->Filter().data(window->Filter().index(0, 0), CContactListModel::kSortRole).toDouble();
    const double rejectedTime = window->Filter().data(window->Filter().index(1, 0), CContactListModel::kSortRole).toDouble();

    // Accept: a marker with its snapshot, the very picture the marker tool takes at that point.
    ASSERT_TRUE(window->AcceptRow(0));
    ASSERT_EQ(dm.GetMarkerCount(), 1);
    const TContactMark mark = window->LastMark();
    ASSERT_GE(mark.markerId, 0);
    CWaterfallView* view = frame->GetWaterfallView();
    ASSERT_GE(view->CreateMarker(mark.x, mark.y), 0);
    ASSERT_EQ(dm.GetMarkerCount(), 2);
    TMarker accepted, operators;
    ASSERT_TRUE(dm.GetMarker(0, &accepted));
    ASSERT_TRUE(dm.GetMarker(1, &operators));
    const std::string survey = dm.GetSurveyFolder();
    ASSERT_TRUE(fs::is_regular_file(accepted.GetImagePath(survey)));
    const std::string picture = testsupport::ReadFile(accepted.GetImagePath(survey));
    EXPECT_EQ(picture.substr(0, 3), "GIF");
    EXPECT_EQ(picture, testsupport::ReadFile(operators.GetImagePath(survey)));
    EXPECT_NE(accepted.GetImagePath(survey), operators.GetImagePath(survey));
    EXPECT_EQ(accepted.Location.GetLatitude(), operators.Location.GetLatitude());
    ASSERT_TRUE(dm.DeleteMarker(1));

    // Reject: hidden at once and kept.
    ASSERT_TRUE(window->RejectRow(1));
    EXPECT_EQ(Visible(), 3);
    EXPECT_TRUE(fs::is_regular_file(folder / CContactStates::kFileName));

    // Closed and opened again: both shown before the search finds them again, and after it
    // each once, the rejected still hidden.
    ASSERT_TRUE(Command(ID_FILE_CLOSE_SURVEY));
    EXPECT_EQ(window->Model().rowCount(), 0);
    window->Live().SetBeforePing([](int) {});
    ASSERT_TRUE(Open());
    auto stateAt = [&](double time) {
        for (const TContactEntry& e : window->Model().Entries())
            if (e.found.time == time)
                return std::optional<ContactState>(e.state);
        return std::optional<ContactState>();
    };
    EXPECT_EQ(stateAt(acceptedTime), ContactState::Accepted);
    EXPECT_EQ(stateAt(rejectedTime), ContactState::Rejected);
    ASSERT_TRUE(SearchAll());
    testsupport::PumpEvents(50);
    EXPECT_EQ(window->Model().rowCount(), 4);
    EXPECT_EQ(Visible(), 3);
    EXPECT_EQ(stateAt(acceptedTime), ContactState::Accepted);
    EXPECT_EQ(stateAt(rejectedTime), ContactState::Rejected);
    EXPECT_EQ(dm.GetMarkerCount(), 1);
}

TEST_F(ContactsWindowTest, ADecisionsFileThatCannotBeReadIsToldAndTheMarkersStay)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(SearchAll());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window->Model().rowCount() == 4; }, 5000));
    ASSERT_TRUE(window->AcceptRow(0));
    CDataManager& dm = frame->SurveyDataManager();
    ASSERT_EQ(dm.GetMarkerCount(), 1);
    ASSERT_TRUE(Command(ID_FILE_CLOSE_SURVEY));

    const fs::path file = folder / CContactStates::kFileName;
    testsupport::WriteFile(file, "<?xml version=\"1.0\"?>\r\n<Plan/>\r\n");
    Dialogs().Clear();
    ASSERT_TRUE(Open());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text,
              "The contacts accepted and rejected could not be read from \"" + file.string() +
                  "\": it is not a file of contacts. The file is kept as it is and moved to \"" + file.string() +
                  ".unread\" when a contact is next accepted or rejected.");
    EXPECT_EQ(dm.GetMarkerCount(), 1);
    EXPECT_EQ(window->Model().rowCount(), 0);
    // The next decision moves it aside and writes its own.
    ASSERT_TRUE(SearchAll());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window->Model().rowCount() == 4; }, 5000));
    ASSERT_TRUE(window->RejectRow(3));
    EXPECT_EQ(testsupport::ReadFile(file.string() + ".unread"), "<?xml version=\"1.0\"?>\r\n<Plan/>\r\n");
    CContactStates states;
    std::string why;
    ASSERT_TRUE(states.Load(folder.string(), &why)) << why;
    EXPECT_EQ(states.Entries().size(), 1u);
}
