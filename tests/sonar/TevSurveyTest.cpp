// "TEV Rovant" chosen in the program against the fake unit: the stream is recorded into an
// open survey with a SYNC every second, and the data files read back.
#include "app/MainFrame.h"
#include "app/kit/Messages.h"
#include "app/SonarInterfaceTable.h"
#include "app/kit/VORNPropSheet.h"
#include "platform/Registry.h"
#include "recording/NewSurveyDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "sonar/MultimediaTimers.h"
#include "sonar/SonarInterfacePage.h"
#include "sonar/TEVSonarManager.h"
#include "support/FakeNetworkSonar.h"
#include "support/FakeTevUnit.h"
#include "support/TestSupport.h"
#include "SonarTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

void Pause(unsigned ms)
{
    CMultimediaTimers::AdvanceManual(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(2u, ms / 10)));
}

std::vector<SDSHeader> StoredHeaders(const fs::path& root)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".sds")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<SDSHeader> out;
    for (const fs::path& f : files) {
        const std::string bytes = testsupport::ReadFile(f);
        std::size_t at = 0;
        while (at + 16 <= bytes.size()) {
            SDSHeader h;
            std::memcpy(&h, bytes.data() + at, 16);
            if (at + 16 + h.length > bytes.size())
                break;
            out.push_back(h);
            at += 16 + h.length;
        }
    }
    return out;
}

} // namespace

TEST(TevSurvey, StartedFromTheProgramRecordsPacketsAndSyncs)
{
    ManualClock clock;
    CSonarCommander::SetPauseHook(&Pause);
    testsupport::TempDir tmp;
    testsupport::Dialogs().Clear();
    const testsupport::FreshDocumentsFolder documents(tmp.path());
    platform::Registry::DeleteKey("Sonar Managers");
    platform::Registry::WriteDword("Sonar Managers", "TEVRovant", 1);

    fakes::CFakeTevRegisterModel unit;
    unit.SetEeprom(0, fakes::MakeTevEeprom(1, 501));
    unit.SetEeprom(1, fakes::MakeTevEeprom(1, 502));
    ASSERT_TRUE(unit.Start());

    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))->setText("TEV");
        dlg->findChild<QPushButton*>("1")->click();
    });
    frame->FindCommand(ID_FILE_NEW)->trigger();
    CSurveyDataManager& dm = frame->SurveyDataManager();
    ASSERT_TRUE(dm.IsRecording());

    auto* manager = dynamic_cast<CTEVSonarManager*>(frame->SonarInterfaces().Table().Managers[0]);
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(manager->GetName(), "TEV Rovant");
    // The manager listens where the system lets it; the peers read its ports back. They go
    // before the frame that owns it.
    manager->SetPorts(0, unit.Port(), 0);
    manager->SetReplyWaitMs(3000);
    manager->SetFragmentWaitMs(3000);
    manager->SetIniFolder(tmp.path().string());
    fakes::CFakeTevAnnouncer announcer;
    ASSERT_TRUE(announcer.Open([manager] { return manager->GetAnnouncePort(); }));
    announcer.Start(0x7F000001, "TCU-9", 20);
    {
        CSonarInterfacePage page;
        CVORNPropSheet sheet("Settings");
        sheet.AddPage(&page);
        ASSERT_TRUE(sheet.Create());
        ASSERT_EQ(page.InterfaceList()->count(), 1);
        EXPECT_EQ(page.InterfaceList()->item(0)->text().toStdString(), "TEV Rovant");
        page.InterfaceList()->setCurrentRow(0);
        page.StartButton()->click();
    }
    ASSERT_TRUE(manager->IsStarted());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return manager->GetState() == TEV_STATE_RUN; }, 20000));

    fakes::CFakeTevFragmentSender sender("127.0.0.1", &unit);
    ASSERT_TRUE(sender.Open(manager->GetDataPort()));
    const std::uint64_t base = platform::ManualTick::Read();
    // As many samples as the range programmed makes the sonar send.
    const int samples = manager->GetMinSamplesGiven() + 10;
    const auto words = fakes::tevwords::Samples(samples, samples);
    const std::uint64_t before = dm.GetPacketCounts().total.load();
    for (int i = 0; i < 200 && manager->GetReceiver().GetMessageCount() < 20; ++i) {
        sender.SendMessage(fakes::MakeTevFragments(words, {static_cast<std::uint32_t>(platform::ManualTick::Read() - base), 357}));
        testsupport::WaitUntil([] { return false; }, 10);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetPacketCounts().total.load() >= before + 20; }, 5000));
    // SYNC comes once a second of the test clock, which so far only the commander's pauses
    // moved, by as much as the replies made them wait: two more seconds make two more.
    const std::uint32_t syncsBefore = dm.GetPacketCounts().sync.load();
    CMultimediaTimers::AdvanceManual(2000);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetPacketCounts().sync.load() >= syncsBefore + 2; }, 5000));

    announcer.StopAnnouncing();
    frame->SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 0);
    EXPECT_FALSE(manager->IsStarted());
    EXPECT_FALSE(unit.PowerEnabled());
    EXPECT_EQ(unit.BadFrames(), 0) << ::testing::PrintToString(unit.BadFrameReasons());
    frame->OnCommand(ID_FILE_CLOSE_SURVEY);
    const auto stored = StoredHeaders(tmp.path());
    std::vector<std::uint32_t> syncTimes;
    std::size_t pings = 0;
    for (const SDSHeader& h : stored) {
        if (h.tag == SDS_TAG_SYNC)
            syncTimes.push_back(h.timeStamp);
        pings += h.tag == SDS_TAG_SNR2;
    }
    EXPECT_GE(pings, 10u);
    ASSERT_GE(syncTimes.size(), 2u);
    for (std::size_t i = 1; i < syncTimes.size(); ++i)
        EXPECT_EQ(syncTimes[i] - syncTimes[i - 1], 1000u);
    for (const auto& m : testsupport::Dialogs().messages)
        EXPECT_EQ(m.caption.find("TEV"), std::string::npos) << m.text;

    frame.reset();
    SetMainWindow(nullptr);
    platform::Registry::DeleteKey("Sonar Managers");
    CSonarCommander::SetPauseHook(nullptr);
}
