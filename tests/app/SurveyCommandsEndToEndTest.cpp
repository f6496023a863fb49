// The survey workflow as an operator runs it: the program's frame, File > New through the
// real dialog, the simulator transmitting into the survey, close, reopen read-only, continue,
// and quitting with the recording question. Every packet the simulator produced after the
// survey opened must be in the data files, in order. A continued survey opens at its newest ping.
#include "FrameFixture.h"

#include "app/MainFrame.h"
#include "app/MessageRouter.h"
#include "app/kit/MessageArgs.h"
#include "app/RecentFileList.h"
#include "app/SurveyCommands.h"
#include "platform/Registry.h"
#include "recording/NewSurveyDlg.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "sonar/SimSonarManager.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Dialogs;

namespace {

// Sits between the simulator and the data manager: keeps every packet in the order it was
// handed on, and whether the data manager took it.
class CTap : public CSDSCallback {
public:
    explicit CTap(CDataManager& dm) : dm_(dm) {}

    int AddSDSPacket(const SDSHeader* header, const void* payload) override
    {
        // Producers pass one at a time, so the order kept is the order written. The list has
        // a lock of its own: the data manager may wait for the user-interface thread (a NAV
        // packet's notice) while that thread reads the list.
        std::lock_guard<std::mutex> order(order_);
        std::string packet(reinterpret_cast<const char*>(header), sizeof(SDSHeader));
        packet.append(static_cast<const char*>(payload), header->length);
        {
            std::lock_guard<std::mutex> guard(lock_);
            packets_.push_back({header->tag, std::move(packet)});
        }
        const int taken = dm_.AddSDSPacket(header, payload);
        std::lock_guard<std::mutex> guard(lock_);
        refused_ += taken != 1;
        return taken;
    }
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}

    struct Packet {
        std::uint32_t tag;
        std::string bytes;
    };
    std::vector<Packet> Packets() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return packets_;
    }
    int Count(std::uint32_t tag) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const auto& p : packets_)
            n += p.tag == tag;
        return n;
    }
    int Refused() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return refused_;
    }

private:
    CDataManager& dm_;
    std::mutex order_;
    mutable std::mutex lock_;
    std::vector<Packet> packets_;
    int refused_ = 0;
};

// Fills in the new-survey dialog once it is up and presses OK.
void AnswerNewSurveyDialog(const std::string& name)
{
    QTimer::singleShot(0, [name] {
        auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))->setText(QString::fromStdString(name));
        dlg->findChild<QPushButton*>("1")->click();
    });
}

std::string Concat(const std::vector<CTap::Packet>& packets, std::size_t from = 0)
{
    std::string s;
    for (std::size_t i = from; i < packets.size(); ++i)
        s += packets[i].bytes;
    return s;
}

// The survey's data files read in document order.
std::string DataFilesOf(const fs::path& folder, const std::string& name, int* count)
{
    CSurvey doc;
    doc.SetFolder(folder.string());
    doc.SetName(name);
    if (!doc.Load())
        return {};
    *count = doc.GetFileCount();
    std::string all;
    for (int i = 0; i < doc.GetFileCount(); ++i)
        all += testsupport::ReadFile(folder / doc.GetFile(i).GetFileName());
    return all;
}

} // namespace

TEST(SurveyEndToEnd, SimulatedPingsRecordedIntoANewSurveyReadBackInOrder)
{
    testsupport::TempDir tmp;
    Dialogs().Clear();
    const testsupport::FreshDocumentsFolder documents(tmp.path());

    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));

    CSurveyDataManager& dm = frame->SurveyDataManager();
    // The operator's way in: the frame's own menu commands.
    auto command = [&](UINT id) {
        QAction* action = frame->FindCommand(id);
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        return true;
    };

    // File > New with the dialog's proposals but the name: the default data root under the
    // documents folder is made on the way.
    AnswerNewSurveyDialog("E2E");
    ASSERT_TRUE(command(ID_FILE_NEW));
    const fs::path folder = tmp / "Documents" / "My Sonar Data" / "E2E";
    const std::string doc = (folder / "E2E.xvy").string();
    EXPECT_EQ(frame->windowTitle().toStdString(), "Ondrell Survey - created \"E2E.xvy\"");
    ASSERT_EQ(frame->Router().GetDataManager(), static_cast<CDataManager*>(&dm));
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_TRUE(fs::is_regular_file(folder / "marker.xml"));

    // The simulator transmitting: range 30 m at ten pings a second.
    CSonarSettings& master = frame->Router().SonarSettings();
    master.Mode = 1;
    master.Power = 1;
    master.Range = 30;
    master.RangeDelay = 0;
    master.PingRate = 10;
    CTap tap(dm);
    {
        CSimSonarManager sim;
        ASSERT_EQ(sim.Start(frame.get(), &tap), 1);
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return tap.Count(SDS_TAG_SYNC) >= 3 && tap.Count(SDS_TAG_SNR2) >= 20 && tap.Count(SDS_TAG_NAV) >= 2; },
            10000));
        sim.Stop();
    }
    const std::vector<CTap::Packet> produced = tap.Packets();
    EXPECT_EQ(tap.Refused(), 0);

    // File > Close, confirmed.
    Dialogs().answers.push_back(platform::IDYES);
    command(ID_FILE_CLOSE_SURVEY);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_EQ(frame->Router().GetDataManager(), nullptr);

    int files = 0;
    const std::string recorded = DataFilesOf(folder, "E2E", &files);
    EXPECT_EQ(files, 1);
    // What came before the simulator's first SYNC follows a SYNC of the recorder's own, so that
    // it reads back too.
    const std::size_t lead = !produced.empty() && produced[0].tag != SDS_TAG_SYNC ? 22 : 0;
    EXPECT_TRUE(recorded.size() >= lead && recorded.substr(lead) == Concat(produced))
        << recorded.size() << " bytes recorded of " << Concat(produced).size();

    // Reopened read-only: everything is indexed and reads back.
    Dialogs().fileAnswers.push_back({doc});
    command(ID_FILE_OPEN);
    EXPECT_EQ(frame->windowTitle().toStdString(), "Ondrell Survey - opened \"E2E.xvy\"");
    EXPECT_FALSE(dm.IsRecording());
    const int expected = static_cast<int>(produced.size()) + (lead ? 1 : 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetHeaderIndexCount() >= expected; }, 10000));
    EXPECT_EQ(dm.GetHeaderIndexCount(), expected);
    std::string readBack;
    for (int i = 0; i < dm.GetHeaderIndexCount(); ++i) {
        std::string packet(16, '\0');
        ASSERT_TRUE(dm.GetSDSHeader(i, packet.data()));
        std::uint32_t length = 0;
        std::memcpy(&length, packet.data(), 4);
        packet.resize(16 + length);
        ASSERT_TRUE(dm.GetSDSData(i, packet.data() + 16, static_cast<int>(length), length));
        readBack += packet;
    }
    EXPECT_TRUE(readBack == recorded);

    // Continue (append): one question for the open survey, then a second data file.
    Dialogs().answers.push_back(platform::IDYES);
    Dialogs().fileAnswers.push_back({doc});
    command(ID_FILE_CONTINUE_SURVEY);
    EXPECT_EQ(frame->windowTitle().toStdString(), "Ondrell Survey - continuing \"E2E.xvy\"");
    EXPECT_TRUE(dm.IsRecording());
    EXPECT_EQ(dm.GetFileCount(), 2);

    // The survey is offered at the next start.
    CRecentFileList recent;
    recent.ReadList();
    ASSERT_GE(recent.GetCount(), 1);
    EXPECT_EQ(recent.Get(0), doc);

    // Quitting while recording asks first; declined, the program goes on recording.
    const std::size_t shown = Dialogs().messages.size();
    Dialogs().answers.push_back(platform::IDNO);
    frame->SendMessage(WM_CLOSE);
    ASSERT_EQ(Dialogs().messages.size(), shown + 1);
    EXPECT_EQ(Dialogs().messages.back().text, "The application is recording data.  Do you really want to quit?");
    EXPECT_FALSE(frame->IsWindowDestroyed());
    EXPECT_TRUE(dm.IsRecording());
    Dialogs().answers.push_back(platform::IDYES);
    frame->SendMessage(WM_CLOSE);
    EXPECT_TRUE(frame->IsWindowDestroyed());
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_TRUE(fs::is_regular_file(doc));

    frame.reset();
    SetMainWindow(nullptr);
    Dialogs().Clear();
}

// Continue Survey on five minutes of pings: the view shows nothing older than the newest ping
// as it opens, lands on the newest ping once the index has caught up and follows what is
// recorded after it. A Home while the index is behind holds the view and says so.
TEST(SurveyEndToEnd, ContinuedSurveyOpensAtItsNewestPing)
{
    testsupport::TempDir tmp;
    Dialogs().Clear();
    const testsupport::FreshDocumentsFolder documents(tmp.path());
    constexpr int kPings = 3000;   // ten a second
    const fs::path folder = tmp / "Long";
    fs::create_directories(folder);
    surveybuild::CSyntheticSurvey().Pings(kPings).Samples(64).IntervalMs(100).Write(folder / "LINE0001.sds");
    CSurvey written;
    written.SetFolder(folder.string());
    written.SetName("Long");
    written.SetFilePrefix("LINE");
    written.AddFile("LINE0001.sds");
    ASSERT_TRUE(written.Save());

    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    CSurveyDataManager& dm = frame->SurveyDataManager();
    CMessageRouter& router = frame->Router();
    frametest::CProbe probe;
    router.Subscribers().Subscribe(&probe);
    auto shown = [&] {
        std::vector<int> positions;
        for (const auto& r : probe.received)
            if (r.msg == WM_VORN_PLAYBACKPOSITION)
                positions.push_back(MsgW<WM_VORN_PLAYBACKPOSITION>(r.wParam));
        return positions;
    };
    auto status = [&] { return frame->GetPaneText(0).toStdString(); };
    const std::string reading = "Reading the survey up to its newest ping";

    Dialogs().fileAnswers.push_back({(folder / "Long.xvy").string()});
    frame->FindCommand(ID_FILE_CONTINUE_SURVEY)->trigger();
    ASSERT_TRUE(dm.IsRecording());
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return dm.IsReaderCaughtUp() && router.GetPlaybackPosition(0) == kPings - 1; }, 5000))
        << "at " << router.GetPlaybackPosition(0) << " of " << dm.GetSonarElementCount();
    EXPECT_EQ(shown(), std::vector<int>(shown().size(), kPings - 1));
    EXPECT_EQ(status().find(reading), std::string::npos) << status();

    // A ping recorded now is followed.
    sdsbuild::Snr2Channel port;
    port.samples = std::vector<long long>(64, 7);
    sdsbuild::Snr2Channel stbd = port;
    stbd.id = 2;
    auto record = [&](int number) {
        const sdsbuild::Bytes ping = sdsbuild::Snr2(number, 1500.f, {port, stbd}, 100 * number);
        return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(ping.data()), ping.data() + sizeof(SDSHeader));
    };
    ASSERT_EQ(record(kPings + 1), 1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return router.GetPlaybackPosition(0) == kPings; }, 5000))
        << "at " << router.GetPlaybackPosition(0) << " of " << dm.GetSonarElementCount();

    // A ping recorded that the index has not taken yet (its reader is stopped): Home shows no
    // ping and says why, and the view clock does not step onto old pings; a jump ends the wait.
    dm.StopReaderThread();
    ASSERT_EQ(record(kPings + 2), 1);
    ASSERT_FALSE(dm.IsReaderCaughtUp());
    probe.received.clear();
    frame->OnCommand(ID_PLAYBACK_HOME);
    EXPECT_EQ(router.GetPlaybackPosition(0), -1);
    EXPECT_NE(status().find(reading), std::string::npos) << status();
    testsupport::PumpEvents(400);   // four ticks of the view clock
    EXPECT_EQ(router.GetPlaybackPosition(0), -1);
    EXPECT_TRUE(shown().empty());
    ASSERT_TRUE(frame->SetPlaybackPosition(10));
    EXPECT_EQ(status().find(reading), std::string::npos) << status();

    router.Subscribers().Unsubscribe(&probe);
    Dialogs().answers.push_back(platform::IDYES);
    frame->SendMessage(WM_CLOSE);
    frame.reset();
    SetMainWindow(nullptr);
    Dialogs().Clear();
}
