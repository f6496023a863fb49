// The network kinds as an operator runs them: the program's frame, a survey opened with
// File > New, the kind started from the Sonar Interface page against the fake sonar, and the
// survey's data files read back.
#include "app/MainFrame.h"
#include "app/kit/Messages.h"
#include "app/SonarInterfaceTable.h"
#include "sonar/SonarManager.h"
#include "app/kit/VORNPropSheet.h"
#include "platform/Registry.h"
#include "recording/NewSurveyDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "sonar/EthernetSonarManager.h"
#include "sonar/ReceiveOnlyEthernetSonarManager.h"
#include "sonar/SonarInterfacePage.h"
#include "sonar/TopsideSonarManager.h"
#include "support/FakeNetworkSonar.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sys/socket.h>

namespace fs = std::filesystem;

namespace {

// One row per network kind. The flag is both the registry value that enables the kind and the
// suffix of the test's name, while name is the text expected in the interface list.
struct Kind {
    const char* flag;
    const char* name;
    // True if the kind talks to the sentence server; the case then waits for its SET command
    // before it sends the packets it counts.
    bool server;
    const char* ini;
    const char* address;  // "0.0.0.0": learnt from the data stream
    int generation;       // of the sonar behind the sentence server
};

// Found by GoogleTest through the argument's type; without it a failing case would print the raw
// bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* os)
{
    *os << kind.flag;
}

class NetworkSonarEndToEnd : public ::testing::TestWithParam<Kind> {};

// The port the kind's data link listens on: the system's choice, as the INI file names 0.
int DataPortOf(CSonarManager* manager)
{
    // The port is read through each concrete class in turn. A null manager or another class falls
    // through to 0, which the case rejects before it opens the stream.
    if (auto* m = dynamic_cast<CReceiveOnlyEthernetSonarManager*>(manager))
        return m->GetDataPort();
    if (auto* m = dynamic_cast<CEthernetSonarManager*>(manager))
        return m->GetDataPort();
    if (auto* m = dynamic_cast<CTopsideSonarManager*>(manager))
        return m->GetDataPort();
    return 0;
}

} // namespace

TEST_P(NetworkSonarEndToEnd, EveryPacketAfterSyncIsInTheDataFilesInOrder)
{
    const Kind kind = GetParam();
    testsupport::TempDir tmp;
    testsupport::Dialogs().Clear();
    // Points the documents folder at the temporary directory, so that the files read back at the
    // end are those of this survey.
    const testsupport::FreshDocumentsFolder documents(tmp.path());
    // Whatever was enabled before is removed first, so the page lists just the one kind set on the
    // next line.
    platform::Registry::DeleteKey("Sonar Managers");
    platform::Registry::WriteDword("Sonar Managers", kind.flag, 1);

    fakes::CFakeSentenceServer sentences(kind.generation);
    // The server has to run before the INI file is written, because the file names its port.
    ASSERT_TRUE(sentences.Start());
    const fs::path ini = fs::current_path() / kind.ini;
    testsupport::WriteFile(ini, std::string("[NMEA OVER TCP]\nSERVER IP ADDRESS=") + kind.address + "\nSERVER PORT=" +
                                    std::to_string(sentences.Port()) + "\n[SDS OVER UDP]\nSERVER PORT=0\n[MODE]\nSIMPLE MODE=1\n");

    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    // Triggering File > New opens a modal dialog and does not return until it closes, so the
    // answer is queued beforehand and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))->setText("NET");
        dlg->findChild<QPushButton*>("1")->click();
    });
    frame->FindCommand(ID_FILE_NEW)->trigger();
    CSurveyDataManager& dm = frame->SurveyDataManager();
    ASSERT_TRUE(dm.IsRecording());

    {
        CSonarInterfacePage page;
        // Declared after the page, so that the sheet is destroyed first and never holds a page
        // that is gone.
        CVORNPropSheet sheet("Settings");
        sheet.AddPage(&page);
        ASSERT_TRUE(sheet.Create());
        ASSERT_EQ(page.InterfaceList()->count(), 1);
        EXPECT_EQ(page.InterfaceList()->item(0)->text().toStdString(), kind.name);
        page.InterfaceList()->setCurrentRow(0);
        page.StartButton()->click();
        // The message text is evaluated only when the check fails, so an empty list is not
        // indexed.
        ASSERT_TRUE(testsupport::Dialogs().messages.empty()) << testsupport::Dialogs().messages[0].text;
    }
    // The page and its sheet are closed by now; the manager they started must keep running in the
    // table.
    CSonarManager* manager = frame->SonarInterfaces().Table().Managers[0];
    ASSERT_TRUE(manager && manager->IsStarted());

    // The fake streams; the network kind synchronises with the sentence server first (the
    // window timers run while the test waits).
    const int dataPort = DataPortOf(manager);
    ASSERT_NE(dataPort, 0);
    fakes::CFakeSdsStreamer stream;
    ASSERT_TRUE(stream.Open(dataPort));
    std::vector<sdsbuild::Bytes> sent;
    std::uint32_t n = 0;
    // Sends one SYNC and five navigation packets and keeps a copy of each. The counter n carries
    // on between calls: the first batch has SYNC 10000 and packets 0 to 4, the second SYNC 10005
    // and packets 5 to 9, twelve in all, each different.
    auto sendSynced = [&] {
        sent.push_back(sdsbuild::Sync(10'000 + n, 1'738'566'489 + n));
        EXPECT_TRUE(stream.Send(sent.back()));
        for (int i = 0; i < 5; ++i, ++n) {
            sent.push_back(sdsbuild::Nav(n, 50.0 + n * 1e-5, -4.0, 90.0f, 90.0f, 1.5f));
            EXPECT_TRUE(stream.Send(sent.back()));
        }
    };
    if (kind.server) {
        ASSERT_TRUE(stream.Send(sdsbuild::Nav(999999, 0, 0, 0, 0, 0)));  // teaches the address
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !sentences.Commands("SONAR,SET,").empty(); }, 15000));
    }
    // For this kind the SET command is not taken as enough; the manager itself must also report
    // the connection.
    if (auto* topside = dynamic_cast<CTopsideSonarManager*>(manager)) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return topside->IsConnected(); }, 15000));
    }
    // Taken after the connection, as packets may have been counted by then. The wait below asks
    // for twelve more than this.
    const std::uint64_t before = dm.GetPacketCounts().total.load();
    sendSynced();
    sendSynced();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetPacketCounts().total.load() >= before + sent.size(); }, 5000));

    frame->SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 0);
    EXPECT_FALSE(manager->IsStarted());
    // The survey is closed before its files are read back.
    frame->OnCommand(ID_FILE_CLOSE_SURVEY);
    const auto stored = testsupport::ReadDataFiles(tmp.path());
    // The needle is just the first SYNC sent. Anything stored ahead of it is skipped, and the
    // comparison starts there.
    auto first = std::search(stored.begin(), stored.end(), sent.begin(), sent.begin() + 1);
    ASSERT_NE(first, stored.end());
    std::vector<sdsbuild::Bytes> after(first, stored.end());
    // Cuts off what was stored after the sent packets. The minimum keeps a short result short,
    // where a plain resize would pad it with empty packets.
    after.resize(std::min(after.size(), sent.size()));
    EXPECT_EQ(after, sent);
    EXPECT_EQ(sentences.Rejected(), 0);
    // The frame is destroyed while it is still the main window, and the pointer is cleared
    // directly afterwards.
    frame.reset();
    SetMainWindow(nullptr);
    platform::Registry::DeleteKey("Sonar Managers");
    fs::remove(ini);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetworkSonarEndToEnd,
                         ::testing::Values(Kind{"RXEthernet", "Velkin System", false, "ethernet_sonar.ini", "0.0.0.0", 2},
                                           Kind{"Ethernet", "WYN Embedded - Network", true, "ethernet_sonar.ini",
                                                "0.0.0.0", 2},
                                           // The topside asks for the frequency list: a first-generation sonar.
                                           Kind{"KEP", "Topside", true, "topside_sonar.ini", "127.0.0.1", 1}),
                         [](const auto& info) { return std::string(info.param.flag); });
