#pragma once
// A serial sonar manager against a fake unit on pseudo-terminals. The window timers are
// driven by hand on the manual tick and the event loop does not run, so each supervision
// pass and each reply read happens exactly when the test says.
#include "SonarTestSupport.h"
#include "app/kit/MessageArgs.h"
#include "sonar/BDUSonarManager.h"
#include "sonar/KRMSonarManager.h"
#include "support/FakeDeckUnit.h"
#include "support/FakeNetworkSonar.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using UnitKind = fakes::CFakeDeckUnit::Kind;

// Discovery queries in the order first sent, each once.
inline std::vector<std::string> Queries(const std::vector<std::string>& commands)
{
    std::vector<std::string> out;
    for (const std::string& c : commands)
        if ((c == "GENERAL,VERSION" || c.rfind("SONAR,LIST,", 0) == 0) &&
            std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    return out;
}

class SerialSonarFixture : public ::testing::Test {
protected:
    ManualClock clock{40'000'000};
    CFrameStub frame;
    CRecordingSink sink;
    std::unique_ptr<fakes::CFakeDeckUnit> unit;
    std::unique_ptr<CSerialSonarManager> manager;
    UnitKind kind = UnitKind::DeckUnit;
    int lost = 0;  // replies the manager could not have taken (sent while its port was shut)
    int refusals = 0;  // commands the unit is to refuse

    void SetUp() override
    {
        SetMainWindow(&frame);
        testsupport::Dialogs().Clear();
        CReferenceTime().SetTime(1'738'566'489);
        frame.master.Mode = 1;
        frame.master.Power = 1;
        frame.master.PingRate = 5;
        frame.master.Range = 50;
        frame.master.RangeDelay = 0;
        frame.master.Samples = 1024;
    }
    void TearDown() override
    {
        if (manager)
            manager->Stop();
        if (unit) {
            unit->Settle(1000);  // what the stop sent is handled (nothing when the unit is gone)
            EXPECT_EQ(unit->Rejected(), refusals);
        }
        manager.reset();
        unit.reset();
        SetMainWindow(nullptr);
    }

    static std::filesystem::path Device(const char* name) { return std::filesystem::current_path() / name; }

    void WriteIni(bool framed, const std::string& extra = {})
    {
        const std::string slip = std::string("[TELEMETRY]\nUSE SLIP ENCODING=") + (framed ? "true" : "FALSE") + "\n";
        if (kind == UnitKind::DeckUnit)
            testsupport::WriteFile(std::filesystem::current_path() / CBDUSonarManager::kIniFile,
                                   "[BASIC DECK UNIT]\nPORT NAME=" + Device("bdu0").string() +
                                       "\nUSE USB INTERFACE=FALSE\n" + extra + slip);
        else
            testsupport::WriteFile(std::filesystem::current_path() / CKRMSonarManager::kIniFile,
                                   "[COMMAND AND CONTROL]\nPORT NAME=" + Device("krm_command").string() +
                                       "\nUSE USB INTERFACE=FALSE\n[HIGH SPEED DATA]\nPORT NAME=" +
                                       Device("krm_data").string() + "\nUSE USB INTERFACE=FALSE\n" + extra + slip);
    }

    // The manager of the kind and its fake, the fake started; the manager is not.
    void Make(UnitKind k, int generation, bool framed, const std::string& extraIni = {}, int syncPeriodMs = 50)
    {
        kind = k;
        WriteIni(framed, extraIni);
        unit = std::make_unique<fakes::CFakeDeckUnit>(k, generation, framed);
        if (k == UnitKind::DeckUnit) {
            manager = std::make_unique<CBDUSonarManager>();
            ASSERT_TRUE(unit->Start(Device("bdu0"), {}, syncPeriodMs));
        } else {
            manager = std::make_unique<CKRMSonarManager>();
            ASSERT_TRUE(unit->Start(Device("krm_data"), Device("krm_command"), syncPeriodMs));
        }
    }
    void Begin(UnitKind k, int generation, bool framed, const std::string& extraIni = {})
    {
        Make(k, generation, framed, extraIni);
        ASSERT_EQ(manager->Start(&frame, &sink), 1);
        lost = unit->RepliesSent();
    }

    void Pass() { manager->SendMessage(WM_TIMER, CSerialSonarManager::kLinkTimer, 0); }
    // Waits for the answers to everything written so far and reads them.
    void Read()
    {
        const int sent = unit->Settle();
        ASSERT_GE(sent, 0);
        ASSERT_TRUE(fakes::PollUntil([&] { return manager->GetRepliesQueued() + lost >= sent; }))
            << manager->GetRepliesQueued() << " + " << lost << " of " << sent;
        manager->SendMessage(WM_TIMER, CSerialSonarManager::kReplyTimer, 0);
    }
    void Exchange()
    {
        Pass();
        Read();
    }
    int State() const { return manager->GetCurrentSettings().LinkState; }
    // Passes until connected with the initial settings acknowledged.
    bool Connect(int maxPasses = 20)
    {
        for (int i = 0; i < maxPasses; ++i) {
            Exchange();
            if (State() == SONAR_CONNECTED && !manager->IsAckAwaited() && !unit->Commands("SONAR,SET,").empty())
                return true;
        }
        return false;
    }
    // Sends packets (no SYNC among them) into the stream and waits until the manager
    // counted them all; the unit's own SYNCs are left out of the count.
    void Stream(const std::vector<sdsbuild::Bytes>& packets)
    {
        auto counted = [&] {
            const auto c = manager->GetCounts();
            return c.sonar + c.nmea + c.nav + c.orient + c.fat + c.unknown;
        };
        const int before = counted();
        for (const auto& p : packets)
            ASSERT_TRUE(unit->Send(p));
        ASSERT_TRUE(fakes::PollUntil([&] { return counted() >= before + static_cast<int>(packets.size()); }));
    }
    CSonarSettings Request() const { return frame.master; }
};
