// The towed towfish as an operator runs it: the program's frame, a survey opened with
// File > New, "Rovant Zell" started from the Sonar Interface page against the fake towfish,
// and the survey's data files read back.
#include "app/MainFrame.h"
#include "app/kit/Messages.h"
#include "app/SonarInterfaceTable.h"
#include "app/kit/VORNPropSheet.h"
#include "platform/Registry.h"
#include "recording/NewSurveyDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "sonar/SonarInterfacePage.h"
#include "sonar/ZellControlDlg.h"
#include "sonar/ZellRovantConfigDlg.h"
#include "sonar/ZellTowfishSonarManager.h"
#include "support/FakeZellTowfish.h"
#include "support/TestSupport.h"

#include <QAction>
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

namespace fs = std::filesystem;

namespace {

// The towfish's control window among the frame's widgets (the class has no meta-object of
// its own, so Qt's typed search cannot tell it apart).
CZellControlDlg* TowfishWindow(const QWidget& frame)
{
    for (QWidget* w : frame.findChildren<QWidget*>())
        if (auto* found = dynamic_cast<CZellControlDlg*>(w))
            return found;
    return nullptr;
}

template <class T>
T Field(const sdsbuild::Bytes& packet, std::size_t payloadOffset)
{
    T v{};
    std::memcpy(&v, packet.data() + 16 + payloadOffset, sizeof v);
    return v;
}

} // namespace

TEST(ZellEndToEnd, RecordsFathometerPacketsCarryingTheTowfishDepth)
{
    testsupport::TempDir tmp;
    testsupport::Dialogs().Clear();
    const testsupport::FreshDocumentsFolder documents(tmp.path());
    platform::Registry::DeleteKey("Sonar Managers");
    platform::Registry::WriteDword("Sonar Managers", "RovantZell", 1);

    fakes::CFakeTowfishCommands commands;
    ASSERT_TRUE(commands.Start());
    // Port 0: the towfish's data port is the one the system gives the manager.
    const fs::path ini = fs::current_path() / "ethernet_sonar.ini";
    testsupport::WriteFile(ini, "[SDS OVER UDP]\nSERVER PORT=0\n");
    fs::remove(fs::current_path() / "Zell_Towed.ini");

    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))->setText("ZELL");
        dlg->findChild<QPushButton*>("1")->click();
    });
    frame->FindCommand(ID_FILE_NEW)->trigger();
    CSurveyDataManager& dm = frame->SurveyDataManager();
    ASSERT_TRUE(dm.IsRecording());

    auto* manager = dynamic_cast<CZellTowfishSonarManager*>(frame->SonarInterfaces().Table().Managers[0]);
    ASSERT_NE(manager, nullptr);
    manager->SetCommandPort(commands.Port());
    // Streams from before the start, which learns the towfish's address from the stream; it
    // goes before the frame and its manager.
    fakes::CFakeTowfishTopside topside("127.0.0.1", commands);
    ASSERT_TRUE(topside.Open([manager] { return manager->GetDataPort(); }));
    topside.Start(50);
    {
        CSonarInterfacePage page;
        CVORNPropSheet sheet("Settings");
        sheet.AddPage(&page);
        ASSERT_TRUE(sheet.Create());
        ASSERT_EQ(page.InterfaceList()->count(), 1);
        EXPECT_EQ(page.InterfaceList()->item(0)->text().toStdString(), "Rovant Zell");
        page.InterfaceList()->setCurrentRow(0);
        page.StartButton()->click();
        ASSERT_TRUE(testsupport::Dialogs().messages.empty()) << testsupport::Dialogs().messages[0].text;
    }
    ASSERT_TRUE(manager->IsStarted());
    // The towfish's own control window stands in the bar in place of the common one.
    auto* control = TowfishWindow(*frame);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(frame->GetSonarControlWindow(), nullptr);

    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return manager->GetCurrentSettings().LinkState == SONAR_CONNECTED; }, 15000));
    EXPECT_TRUE(control->isEnabled());
    ASSERT_TRUE(fakes::PollUntil([&] { return commands.Count("time,") == 1; }));

    // "Advanced Settings" shows the versions the towfish reports.
    frame->SendMessage(WM_VORN_SHOWSONARADVANCEDSETTINGS);
    auto* status = dynamic_cast<ZellRovantConfigDlg*>(manager->GetStatusDialog());
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return status->ValueText(1926) == "1.2.3"; }, 5000));
    EXPECT_EQ(status->ValueText(1943), "2.1.0");
    EXPECT_EQ(status->ValueText(1944), "1.4.2");

    const std::uint64_t before = dm.GetPacketCounts().total.load();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetPacketCounts().total.load() >= before + 40; }, 10000));

    frame->SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 0);
    EXPECT_FALSE(manager->IsStarted());
    EXPECT_EQ(TowfishWindow(*frame), nullptr);
    EXPECT_NE(frame->GetSonarControlWindow(), nullptr);
    ASSERT_TRUE(fakes::PollUntil([&] { return commands.Count("towfishpwroff") == 1; }));
    EXPECT_EQ(commands.Commands().front(), "towfishpwron");
    EXPECT_EQ(commands.Rejected(), 0) << (commands.Refused().empty() ? "" : commands.Refused()[0]);
    topside.Stop();
    frame->OnCommand(ID_FILE_CLOSE_SURVEY);

    const float depth = (3.0f - 1.01325f) * 10.0f;
    int built = 0, carried = 0;
    const auto stored = testsupport::ReadDataFiles(tmp.path());
    auto tagOf = [](const sdsbuild::Bytes& p) {
        std::uint32_t tag = 0;
        std::memcpy(&tag, p.data() + 8, 4);
        return tag;
    };
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto& p = stored[i];
        if (tagOf(p) == SDS_TAG_PT) {
            EXPECT_FLOAT_EQ(Field<float>(p, 6), 1.01325f);
        }
        if (tagOf(p) != SDS_TAG_FAT)
            continue;
        EXPECT_EQ(Field<float>(p, 2), depth);
        // The packet built from a pressure reading goes just before it. The towfish powers
        // up (and the recording starts) at the start, so a pressure reading may come before
        // its first fathometer packet: no altitude is known then.
        const bool fromPressure = i + 1 < stored.size() && tagOf(stored[i + 1]) == SDS_TAG_PT;
        if (fromPressure && carried == 0 && Field<float>(p, 6) == NO_VALUE)
            continue;
        EXPECT_EQ(Field<float>(p, 6), 8.5f);
        if (fromPressure)
            ++built;
        else
            ++carried;
    }
    EXPECT_GT(built, 0);
    EXPECT_GT(carried, 0);
    frame.reset();
    SetMainWindow(nullptr);
    platform::Registry::DeleteKey("Sonar Managers");
    fs::remove(ini);
}
