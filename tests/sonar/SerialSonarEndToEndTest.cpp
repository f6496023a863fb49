// The serial kinds as an operator runs them: the program's frame, a survey opened with
// File > New, the kind started from the Sonar Interface page against a fake unit on
// pseudo-terminals, and the survey's data files read back.
#include "app/MainFrame.h"
#include "app/kit/Messages.h"
#include "app/SonarInterfaceTable.h"
#include "app/kit/VORNPropSheet.h"
#include "platform/Registry.h"
#include "recording/NewSurveyDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "sonar/SonarInterfacePage.h"
#include "sonar/ControlDlg.h"
#include "sonar/SerialSonarManager.h"
#include "sonar/SonarManager.h"
#include "support/FakeDeckUnit.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

namespace {

// Reads the four-byte tag at offset 8 of the packet header. The copy avoids an unaligned read, and
// p must hold at least 12 bytes.
std::uint32_t TagOf(const sdsbuild::Bytes& p)
{
    std::uint32_t tag = 0;
    std::memcpy(&tag, p.data() + 8, 4);
    return tag;
}

// One row of the test: flag is the registry value that enables the kind and also begins the test's
// name, name is the text the Sonar Interface page must list, and framed sets SLIP encoding in both
// the ini file and the fake unit.
struct Kind {
    const char* flag;
    const char* name;
    fakes::CFakeDeckUnit::Kind unit;
    bool framed;
};

// GoogleTest finds this by argument-dependent lookup and prints the row as words instead of raw
// bytes.
void PrintTo(const Kind& kind, std::ostream* os)
{
    *os << kind.flag << (kind.framed ? " byte-stuffed" : " raw");
}

class SerialSonarEndToEnd : public ::testing::TestWithParam<Kind> {};

// Builds a sonar packet holding one channel. The channel and time stamp are repeated among the
// samples, so two halves that were swapped or mixed up also differ in their payload.
sdsbuild::Bytes Half(std::uint16_t channel, std::uint32_t timeStamp)
{
    sdsbuild::SnrFields f;
    f.channel = channel;
    f.samples = {channel, timeStamp, 3, 4, 5, 6};
    return sdsbuild::Snr(f, timeStamp);
}

} // namespace

// Two lists are kept while sending: sent, in the order written to the unit, and expected, in the
// order the files must hold. They differ where the dual-serial sonar's starboard half goes out
// first.
TEST_P(SerialSonarEndToEnd, EveryPacketOfTheConnectedSonarIsInTheDataFilesInOrder)
{
    const Kind kind = GetParam();
    const bool krm = kind.unit == fakes::CFakeDeckUnit::Kind::Krm;
    testsupport::TempDir tmp;
    testsupport::Dialogs().Clear();
    const testsupport::FreshDocumentsFolder documents(tmp.path());
    // The key is cleared before one flag is written, so the page lists this kind alone and it
    // takes index 0 of the manager table.
    platform::Registry::DeleteKey("Sonar Managers");
    platform::Registry::WriteDword("Sonar Managers", kind.flag, 1);

    const fs::path work = fs::current_path();
    // Must agree with the framing given to the fake unit below, or the two ends would read each
    // other's bytes differently.
    const std::string slip = std::string("[TELEMETRY]\nUSE SLIP ENCODING=") + (kind.framed ? "TRUE" : "FALSE") + "\n";
    const fs::path ini = work / (krm ? "krm_sonar.ini" : "bdu_sonar.ini");
    fakes::CFakeDeckUnit unit(kind.unit, 2, kind.framed);
    if (krm) {
        testsupport::WriteFile(ini, "[COMMAND AND CONTROL]\nPORT NAME=" + (work / "krm_b").string() +
                                        "\nUSE USB INTERFACE=FALSE\n[HIGH SPEED DATA]\nPORT NAME=" +
                                        (work / "krm_a").string() + "\nUSE USB INTERFACE=FALSE\n" + slip);
        // The data port comes first and the command port second, the reverse of their order in the
        // ini file. The deck unit has one port for both.
        ASSERT_TRUE(unit.Start(work / "krm_a", work / "krm_b"));
    } else {
        testsupport::WriteFile(ini, "[BASIC DECK UNIT]\nPORT NAME=" + (work / "bdu_e2e").string() +
                                        "\nUSE USB INTERFACE=FALSE\n" + slip);
        ASSERT_TRUE(unit.Start(work / "bdu_e2e"));
    }

    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    // Queued before the command is triggered, because the modal dialog runs its own event loop
    // inside trigger() and the call returns only once the dialog closes. Controls are found by
    // their ID written as the object name.
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))->setText("SERIAL");
        dlg->findChild<QPushButton*>("1")->click();
    });
    frame->FindCommand(ID_FILE_NEW)->trigger();
    CSurveyDataManager& dm = frame->SurveyDataManager();
    ASSERT_TRUE(dm.IsRecording());

    {
        // Declared before the sheet, so it is destroyed after the sheet that holds its address.
        CSonarInterfacePage page;
        CVORNPropSheet sheet("Settings");
        sheet.AddPage(&page);
        ASSERT_TRUE(sheet.Create());
        ASSERT_EQ(page.InterfaceList()->count(), 1);
        EXPECT_EQ(page.InterfaceList()->item(0)->text().toStdString(), kind.name);
        page.InterfaceList()->setCurrentRow(0);
        page.StartButton()->click();
        // The streamed text is evaluated only when the assertion fails, so messages[0] is not read
        // from an empty list.
        ASSERT_TRUE(testsupport::Dialogs().messages.empty()) << testsupport::Dialogs().messages[0].text;
    }
    CSonarManager* manager = frame->SonarInterfaces().Table().Managers[0];
    ASSERT_TRUE(manager && manager->IsStarted());

    // The window timers run while the test waits: discovery, clock and the settings.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !unit.Commands("SONAR,SET,").empty(); }, 15000));
    // The operator's next range in the control window goes out to the sonar.
    auto* control = dynamic_cast<CControlDlg*>(frame->SonarInterfaces().GetControlWindow());
    ASSERT_NE(control, nullptr);
    // Kept from before the range change, to compare with the latest command afterwards.
    const std::string first = unit.Commands("SONAR,SET,").front();
    control->OnRangeUp();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return unit.Commands("SONAR,SET,").size() >= 2; }, 5000));
    EXPECT_NE(unit.Commands("SONAR,SET,").back(), first);

    std::vector<sdsbuild::Bytes> sent;
    std::vector<sdsbuild::Bytes> expected;
    for (std::uint32_t n = 0; n < 10; ++n) {
        // Rounds are 10 ms apart and position and attitude follow at +1 and +2: 500000, 500001,
        // 500002, then 500010. The two halves of a ping share one stamp.
        const std::uint32_t t = 500'000 + n * 10;
        if (krm) {
            sent.push_back(Half(2, t));  // starboard first: still recorded port first
            sent.push_back(Half(1, t));
            // Here sent ends with channel 2 and then channel 1, so the last entry is expected
            // first and the one before it second.
            expected.push_back(sent[sent.size() - 1]);
            expected.push_back(sent[sent.size() - 2]);
        } else {
            sent.push_back(Half(1, t));
            expected.push_back(sent.back());
        }
        sent.push_back(sdsbuild::Nav(t + 1, 50.0 + n * 1e-5, -4.0, 90.f, 90.f, 1.5f));
        sent.push_back(sdsbuild::Fat(t + 2, 1, 1.f, 2.f));
        expected.push_back(sent[sent.size() - 2]);
        expected.push_back(sent.back());
    }
    auto* serial = dynamic_cast<CSerialSonarManager*>(manager);
    ASSERT_NE(serial, nullptr);
    // The attitude packet closes each round, so once this count has risen by ten the packets sent
    // ahead of the tenth have been through the link too.
    const int fats = serial->GetCounts().fat;
    for (const auto& p : sent)
        ASSERT_TRUE(unit.Send(p));
    // The last one counted; the stop below joins the link's thread, which hands it on first.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return serial->GetCounts().fat == fats + 10; }, 10000));

    // Zero arguments deselect the running kind. This comes before the survey is closed, so packets
    // still held by the link reach a survey that is recording.
    frame->SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 0);
    EXPECT_FALSE(manager->IsStarted());
    frame->OnCommand(ID_FILE_CLOSE_SURVEY);
    // Besides the unit's SYNCs and the sonar's replies (recorded too), exactly what was sent.
    std::vector<sdsbuild::Bytes> stored;
    for (const auto& p : testsupport::ReadDataFiles(tmp.path()))
        if (TagOf(p) != sdsbuild::TAG_SYNC && TagOf(p) != sdsbuild::TAG_NMEA)
            stored.push_back(p);
    // Stops the test on a difference in number, so the loop below cannot index past the end of
    // expected.
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_TRUE(stored[i] == expected[i]) << "packet " << i;
    // The unit understood the commands it was sent, the range change among them.
    EXPECT_EQ(unit.Rejected(), 0);
    frame.reset();
    SetMainWindow(nullptr);
    platform::Registry::DeleteKey("Sonar Managers");
    // The ini file lies in the working directory, outside the temporary folder, and has to be
    // removed by hand.
    fs::remove(ini);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SerialSonarEndToEnd,
                         ::testing::Values(Kind{"BDU", "Basic Deck Unit", fakes::CFakeDeckUnit::Kind::DeckUnit, true},
                                           Kind{"BDU", "Basic Deck Unit", fakes::CFakeDeckUnit::Kind::DeckUnit, false},
                                           Kind{"KRM", "KRM Sonar", fakes::CFakeDeckUnit::Kind::Krm, true}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs distinct names, so PrintTo's text will not do. The rows
                             // become BDUByteStuffed, BDURaw and KRMByteStuffed.
                             return std::string(info.param.flag) + (info.param.framed ? "ByteStuffed" : "Raw");
                         });
