/*
 * Checks the base manager on its own: the start and stop cycle, the forwarding of packets and sync
 * events to a sink, the name buffer and the messages to the parent window. Start needs a parent
 * with a window and sets the sink; until then, and again after Stop, packets are answered with 0
 * and events go nowhere.
 */
#include "SonarTestSupport.h"

#include "app/kit/MessageArgs.h"
#include "sonar/SonarManager.h"
#include <memory>
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A two-byte packet with a checked payload.
struct SmallPacket {
    SDSHeader header{};
    BYTE payload[2] = {7, 9};
    SmallPacket()
    {
        header.length = 2;
        header.tag = SDS_TAG_NAV;
        // The checksums come last, when length, tag and payload already hold their final values.
        SDSSetChecksums(&header, payload, true);
    }
};

} // namespace

TEST(SonarManager, StartNeedsAParentWindowAndCreatesItsWindowOnce)
{
    CSonarManager manager;
    CRecordingSink first, second;
    EXPECT_EQ(manager.Start(nullptr, &first), 0);
    CWnd noHandle;
    // A CWnd object without a created window is refused just like a null parent, and the refused
    // start leaves neither a window nor a sink behind.
    EXPECT_EQ(manager.Start(&noHandle, &first), 0);
    EXPECT_EQ(manager.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(manager.IsStarted());
    EXPECT_EQ(manager.GetSink(), nullptr);

    CFrameStub frame;
    ASSERT_EQ(manager.Start(&frame, &first), 1);
    HWND window = manager.GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(manager.IsStarted());
    EXPECT_EQ(manager.GetSink(), &first);

    // Starting again without a stop is allowed: it replaces the sink and keeps the window.
    ASSERT_EQ(manager.Start(&frame, &second), 1);
    EXPECT_EQ(manager.GetSafeHwnd(), window);
    EXPECT_EQ(manager.GetSink(), &second);

    EXPECT_EQ(manager.Stop(), 1);
    EXPECT_FALSE(manager.IsStarted());
    // Stop lets go of the sink but not of the window, so a sink may be destroyed once Stop has
    // returned.
    EXPECT_EQ(manager.GetSink(), nullptr);
    // Started again on the window it kept.
    ASSERT_EQ(manager.Start(&frame, nullptr), 1);
    EXPECT_EQ(manager.GetSafeHwnd(), window);
}

TEST(SonarManager, ForwardsWholePacketsOnlyWhileASinkIsSet)
{
    CSonarManager manager;
    CRecordingSink sink;
    SmallPacket packet;
    CFrameStub frame;

    // Before any start: no sink.
    EXPECT_EQ(manager.AddSDSPacket(&packet.header, packet.payload), 0);
    manager.OnSDSSynced();

    ASSERT_EQ(manager.Start(&frame, &sink), 1);
    // The sink's own answer comes back through AddSDSPacket, so 5 shows that the manager passes it
    // on unchanged.
    sink.answer = 5;
    EXPECT_EQ(manager.AddSDSPacket(&packet.header, packet.payload), 5);
    EXPECT_EQ(manager.AddSDSPacket(nullptr, packet.payload), 0);
    EXPECT_EQ(manager.AddSDSPacket(&packet.header, nullptr), 0);
    manager.OnSDSSynced();
    manager.OnSDSSyncLost();
    manager.OnSDSError();
    manager.OnSDSError();

    auto got = sink.Packets();
    // Three packets were offered after the start, but those with a null header or payload never
    // reached the sink.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.tag, SDS_TAG_NAV);
    EXPECT_EQ(got[0].At<BYTE>(1), 9);
    EXPECT_EQ(sink.synced.load(), 1);
    EXPECT_EQ(sink.lost.load(), 1);
    EXPECT_EQ(sink.errors.load(), 2);

    manager.Stop();
    EXPECT_EQ(manager.AddSDSPacket(&packet.header, packet.payload), 0);
    manager.OnSDSSynced();
    EXPECT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sink.synced.load(), 1);
}

// The data manager a message carries becomes the sink by a checked conversion, and packets
// given to the manager reach that data manager.
TEST(SonarManager, DataManagerMessagePointerIsTheSink)
{
    CRecordingDataManager dataManager;
    // Converting to the base class may shift the address, so the expected pointer is formed by the
    // compiler and not from the raw message value.
    CSDSCallback* asSink = &dataManager;
    EXPECT_EQ(CSonarManager::SinkFromMessage(MsgW<WM_VORN_SETDATAMANAGER>(&dataManager)), asSink);
    EXPECT_EQ(CSonarManager::SinkFromMessage(0), nullptr);
}

TEST(SonarManager, NameDefaultsAndIsCutToItsBuffer)
{
    CSonarManager manager;
    EXPECT_STREQ(manager.GetName(), "Generic Sonar");
    manager.SetName(nullptr);
    EXPECT_STREQ(manager.GetName(), "Generic Sonar");
    manager.SetName("Simulator");
    EXPECT_STREQ(manager.GetName(), "Simulator");
    // Of 3000 characters 1023 remain, which with the closing zero makes 1024.
    manager.SetName(std::string(3000, 'x').c_str());
    EXPECT_EQ(std::string(manager.GetName()), std::string(1023, 'x'));
}

TEST(SonarManager, TalksToItsParentOnlyWhileTheParentExists)
{
    CSonarManager manager;
    EXPECT_EQ(manager.SendToParent(WM_VORN_GETSONARSETTINGS), 0);
    // Held by pointer so that the test can destroy the parent while the manager lives on.
    auto frame = std::make_unique<CFrameStub>();
    ASSERT_EQ(manager.Start(frame.get(), nullptr), 1);

    EXPECT_EQ(manager.SendToParent(WM_VORN_GETSONARSETTINGS), reinterpret_cast<LRESULT>(&frame->master));
    manager.PostToParent(WM_VORN_SELECTSONARINTERFACE, 99, 0);
    // A posted message arrives only when the queue is handled, hence the wait. The two messages
    // are the settings request sent before and this one.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return frame->messages.size() == 2; }, 2000));
    EXPECT_EQ(frame->messages.back(), WM_VORN_SELECTSONARINTERFACE);

    frame.reset();
    EXPECT_EQ(manager.SendToParent(WM_VORN_GETSONARSETTINGS), 0);
    manager.PostToParent(WM_VORN_SELECTSONARINTERFACE, 99, 0);
    // Handles the queue for a moment, so that a message wrongly posted to the destroyed parent
    // would show up within this test.
    testsupport::PumpEvents(20);
}
