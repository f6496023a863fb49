// A whole session with the fake TEV unit on loopback: the unit is found by its
// announcements, its cable is powered up and down, the sonar link comes up, both EEPROMs are
// read, a deferred batch goes out, and the data stream becomes packets.
#include "platform/Clock.h"
#include "sonar/Announce.h"
#include "sonar/TEVChannelConfig.h"
#include "sonar/TEVSonarReceiver.h"
#include "sonar/Topside.h"
#include "sonar/TransmitWaveform.h"
#include "support/FakeNetworkSonar.h"
#include "support/FakeTevUnit.h"
#include "SonarTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>

namespace {

// Replaces the commander's real waiting: a pause of ms moves the manual tick on by that much and
// returns at once, so time limits counted on the tick pass without delay.
void AdvancePause(unsigned ms)
{
    platform::ManualTick::Advance(ms);
}

// Runs the session on a manual tick that starts at 5,000,000. The tick source and the pause hook
// are static, so TearDown has to take both out again or they would reach into later tests.
class TevSession : public ::testing::TestWithParam<bool> {  // old firmware?
protected:
    void SetUp() override
    {
        platform::ManualTick::Set(5'000'000);
        platform::SetTickSource(&platform::ManualTick::Read);
        CSonarCommander::SetPauseHook(&AdvancePause);
    }
    void TearDown() override
    {
        CSonarCommander::SetPauseHook(nullptr);
        platform::SetTickSource(nullptr);
    }
};

TEST_P(TevSession, FindPowerLinkReadAndStream)
{
    const bool oldFirmware = GetParam();
    fakes::CFakeTevRegisterModel unit;
    if (oldFirmware)
        unit.SetFirmware(1, 16, 0);
    unit.SetEeprom(0, fakes::MakeTevEeprom(1, 501));
    unit.SetEeprom(1, fakes::MakeTevEeprom(2, 502));
    ASSERT_TRUE(unit.Start());

    // Found by its announcement.
    CAnnounce announce;
    // Port 0 lets the system choose a free port. It is known once Listen has bound it, so the
    // announcer can be opened only afterwards.
    announce.SetListenPort(0);
    ASSERT_TRUE(announce.Listen());
    fakes::CFakeTevAnnouncer announcer;
    ASSERT_TRUE(announcer.Open(announce.GetLocalPort()));
    announcer.Start(0x7F000001, "TCU-1", 20);
    ASSERT_TRUE(fakes::PollUntil([&] { return announce.HasNewBox(); }));
    announcer.StopAnnouncing();
    announce.StopListening();
    std::string address, name;
    ASSERT_TRUE(announce.GetAddressText(0, address));
    ASSERT_TRUE(announce.GetName(0, name));
    EXPECT_EQ(name, "TCU-1");
    // The announcer repeats itself every 20 ms, yet a box heard several times is listed once.
    EXPECT_EQ(announce.GetCount(), 1);

    // Connected, powered, linked.
    CTopside topside;
    topside.SetCommandPort(unit.Port());
    topside.SetReplyWaitMs(3000);  // a loaded machine's loopback peer
    ASSERT_TRUE(topside.Connect(address.c_str()));
    EXPECT_EQ(topside.IsOldFirmware(), oldFirmware);
    ASSERT_TRUE(topside.PowerOn()) << CTopside::GetFaultName(topside.GetFault());
    EXPECT_TRUE(unit.PowerEnabled());
    if (oldFirmware) {
        EXPECT_EQ(unit.VoltageStep(), 54);
    }
    ASSERT_TRUE(topside.SonarConnect());

    BYTE port[64], stbd[64];
    ASSERT_TRUE(topside.ReadEeprom(0, port));
    ASSERT_TRUE(topside.ReadEeprom(1, stbd));
    CTEVTransducerInfo portInfo, stbdInfo;
    std::memcpy(portInfo.Image, port, 64);
    std::memcpy(stbdInfo.Image, stbd, 64);
    EXPECT_EQ(portInfo.GetSerial(), 501);
    EXPECT_EQ(stbdInfo.GetPartCode(), 2);

    // A waveform upload as deferred batches, each answered once.
    CTransmitWaveform pulse;
    pulse.SetChirp(900, 50, 128, true);
    // Forgets the commands of the connection phase, so that the request count below covers the
    // upload alone.
    unit.ClearRequests();
    for (int batch = 0; batch < 2; ++batch) {
        const unsigned base = batch == 0 ? tevreg::PORT_BASE : tevreg::STBD_BASE;
        // The load control goes to 1 before the half periods and back to 0 after them. The half
        // periods all go to one register, so their order in the queue is what gives them their
        // places.
        ASSERT_TRUE(topside.WriteSonarRegEx(base | tevreg::CH_LOAD_CONTROL, 1, true));
        for (int v : pulse.GetHalfPeriods())
            ASSERT_TRUE(topside.WriteSonarRegEx(base | tevreg::CH_HALF_PERIODS, static_cast<unsigned>(v), true));
        ASSERT_TRUE(topside.WriteSonarRegEx(base | tevreg::CH_LOAD_CONTROL, 0, true));
        ASSERT_TRUE(topside.SetTransmitDuty(batch, 100, 1, pulse.GetShortestHalfPeriod(), true));
        ASSERT_TRUE(topside.FlushQueue());
    }
    EXPECT_EQ(unit.Batches(), 2);
    // For each side 514 register writes: one to open the load, 512 half periods and one to close
    // it. The duty command has a code of its own and is not counted here.
    EXPECT_EQ(unit.Requests(17).size(), 2u * 514u);

    // The data stream, from the unit only, once its run is enabled.
    CRecordingSink sink;
    CTEVSonarReceiver rx;
    rx.SetCallback(&sink);
    std::uint32_t unitAddress = 0;
    ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &unitAddress), 1);
    // inet_pton leaves the address in network byte order; the filter is given it in host order.
    rx.SetSourceFilter(ntohl(unitAddress));
    rx.SetListenPort(0);
    rx.SetFragmentWaitMs(3000);
    ASSERT_TRUE(rx.Listen());
    // The sender is given the unit so that it can hold fragments back while the unit would not be
    // sending.
    fakes::CFakeTevFragmentSender sender("127.0.0.1", &unit);
    ASSERT_TRUE(sender.Open(rx.GetLocalPort()));
    const auto message = fakes::MakeTevFragments(fakes::tevwords::Samples(1000, 1000), {0, 357});
    // The run is disabled first to prove the gate: nothing of this message leaves, and its
    // fragments are counted as held back.
    ASSERT_TRUE(topside.SetRunEnable(false));
    EXPECT_EQ(sender.SendMessage(message), 0);
    ASSERT_TRUE(topside.SetRunEnable(true));
    for (std::uint32_t i = 0; i < 3; ++i)
        sender.SendMessage(fakes::MakeTevFragments(fakes::tevwords::Samples(1000, 1000), {100 * i, 357}));
    ASSERT_TRUE(fakes::PollUntil([&] { return sink.Count(SDS_TAG_SNR2) == 3; }));
    rx.StopListening();
    // The count equals the fragments of the first message alone, so none of the three later
    // messages was held back.
    EXPECT_EQ(sender.HeldBack(), static_cast<int>(message.size()));
    EXPECT_EQ(sink.Count(SDS_TAG_TEV), 3u);

    // Taken down in the reverse order of the way up. The command connection goes last, because the
    // power-off still has to travel over it.
    ASSERT_TRUE(topside.SonarDisconnect());
    ASSERT_TRUE(topside.PowerOff()) << CTopside::GetFaultName(topside.GetFault());
    EXPECT_FALSE(unit.PowerEnabled());
    EXPECT_TRUE(topside.Disconnect());
    EXPECT_EQ(unit.BadFrames(), 0) << ::testing::PrintToString(unit.BadFrameReasons());
}

INSTANTIATE_TEST_SUITE_P(Firmware, TevSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Old") : std::string("New"); });

} // namespace
