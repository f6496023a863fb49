/*
 * Runs the manager of a serial sonar with separate command and data lines against a fake unit. The
 * fixture makes the unit and the manager, and after the connection each case looks at what came
 * out on three sides: commands at the unit, packets in the sink, and capabilities or link states
 * at the frame. Sonar data comes in halves, one packet per channel, and reaches the sink only as
 * matched pairs. Cases that look at later commands clear the unit's command list first, since it
 * also holds those of the connection.
 */
#include "app/kit/MessageArgs.h"
#include "SerialSonarFixture.h"

namespace {

class KrmTest : public SerialSonarFixture {
protected:
    void SetUp() override
    {
        SerialSonarFixture::SetUp();
        // Index 0 selects the first listed transducer on either side. The unit's first port entry
        // is 455, which the SET command carries as 455000.
        frame.master.LeftTransducerIndex = 0;
        frame.master.RightTransducerIndex = 0;
    }
};

// The parameter goes to Begin() as its last argument: true runs the case byte-stuffed, false raw.
class KrmFraming : public KrmTest, public ::testing::WithParamInterface<bool> {};

// Builds one side of a ping with four rising samples, 1 to 4 by default. Equal arguments give
// equal bytes, so a test can build a half again to compare it with a recorded packet.
sdsbuild::Bytes Half(std::uint16_t channel, std::uint32_t timeStamp, long long first = 1)
{
    sdsbuild::SnrFields f;
    f.channel = channel;
    f.samples = {first, first + 1, first + 2, first + 3};
    return sdsbuild::Snr(f, timeStamp);
}

// Lists the sonar packets in the order the sink got them. The channel is the first 16-bit field of
// the payload and the time stamp comes from the packet header.
std::vector<std::pair<std::uint16_t, std::uint32_t>> RecordedPings(const CRecordingSink& sink)
{
    std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
    for (const auto& p : sink.Packets(sdsbuild::TAG_SNR))
        out.emplace_back(p.At<std::uint16_t>(0), p.header.timeStamp);
    return out;
}

} // namespace

TEST_P(KrmFraming, CommandsOnOneLineDataOnTheOtherAndPingsRecordedInPairs)
{
    Begin(UnitKind::Krm, 1, GetParam());
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Queries(unit->Commands()), (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,FREQUENCY"}));
    ASSERT_EQ(frame.caps.size(), 1u);
    EXPECT_EQ(frame.caps[0].SampleCounts, (std::vector<int>{256, 512, 768, 1024}));
    ASSERT_EQ(frame.caps[0].PortTransducers.size(), 1u);
    EXPECT_EQ(frame.caps[0].PortTransducers[0].Frequency, 455);
    EXPECT_EQ(frame.caps[0].StbdTransducers.size(), 1u);
    // The first-generation layout with the frequency in hertz.
    EXPECT_EQ(unit->Commands("SONAR,SET,"), std::vector<std::string>{"SONAR,SET,MANUAL,ON,5.00,50.01,0.00,455000,1024,12"});

    // Port first, once per pair; halves that do not meet are not recorded.
    unit->SetSyncPeriod(0);
    // The first half meets an empty buffer whose zeroed time stamp matches its own.
    Stream({Half(2, 0), Half(1, 100), Half(2, 100), Half(2, 100), Half(1, 200), Half(2, 300), Half(1, 300), Half(3, 300),
            sdsbuild::Fat(400, 1, 1.f, 2.f)});
    // Channels 1 and 2 at 100 make a pair, and the repeated 2 at 100 finds it already used. The 1
    // at 200 never gets its partner. At 300 channel 2 arrives first, yet channel 1 is written
    // first. Channel 3 belongs to no pair, although its time stamp fits.
    EXPECT_EQ(RecordedPings(sink), (std::vector<std::pair<std::uint16_t, std::uint32_t>>{
                                       {1, 100}, {2, 100}, {1, 300}, {2, 300}}));
    const auto packets = sink.Packets(sdsbuild::TAG_SNR);
    EXPECT_EQ(packets[0].bytes, Half(1, 100));
    EXPECT_EQ(sink.Count(sdsbuild::TAG_FAT), 1u);
    EXPECT_EQ(manager->GetCounts().fat, 1);
    // All eight halves are counted on arrival, also those that were not recorded.
    EXPECT_EQ(manager->GetCounts().sonar, 8);

    // Leaves only what Stop() itself sends, which must be the single reset.
    unit->ClearCommands();
    ASSERT_EQ(manager->Stop(), 1);
    ASSERT_GE(unit->Settle(), 0);
    EXPECT_EQ(unit->Commands(), std::vector<std::string>{"GENERAL,RESET"});
    EXPECT_EQ(unit->Rejected(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stream, KrmFraming, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ByteStuffed" : "Raw"; });

TEST_F(KrmTest, SecondGenerationReadsThePortBlockAndItsSampleList)
{
    Begin(UnitKind::Krm, 2, true);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Queries(unit->Commands()),
              (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,TRANSDUCERS", "SONAR,LIST,PINGRATE",
                                        "SONAR,LIST,RANGE", "SONAR,LIST,RANGEDELAY", "SONAR,LIST,SAMPLES"}));
    ASSERT_EQ(frame.caps.size(), 1u);
    // This list is the unit's own answer to the SAMPLES query; it lacks the 768 that the first
    // generation offers.
    EXPECT_EQ(frame.caps[0].SampleCounts, (std::vector<int>{256, 512, 1024}));
    EXPECT_DOUBLE_EQ(frame.caps[0].MaxPingRate, 30.0);
    ASSERT_EQ(frame.caps[0].PortTransducers.size(), 2u);
    EXPECT_EQ(frame.caps[0].PortTransducers[1].Serial, 1235);
    // Still the first-generation SET.
    EXPECT_EQ(unit->Commands("SONAR,SET,"), std::vector<std::string>{"SONAR,SET,MANUAL,ON,5.00,50.01,0.00,455000,1024,12"});
}

TEST_F(KrmTest, ATimeMessageNearTheLastSyncSendsNoSyncToAFirstGenerationSonar)
{
    Begin(UnitKind::Krm, 1, true);
    ASSERT_TRUE(Connect());
    unit->SetSyncPeriod(0);
    ASSERT_GE(unit->Settle(), 0);  // a SYNC of the unit's own is on the line before ours
    const std::uint32_t reference = 1'800'000'000;
    const int syncs = manager->GetCounts().sync;
    ASSERT_TRUE(unit->Send(sdsbuild::Sync(unit->NextTimeStamp(), reference)));
    // The counter can also rise from another SYNC, so the next wait goes on until the newest
    // recorded one carries our reference.
    ASSERT_TRUE(fakes::PollUntil([&] { return manager->GetCounts().sync > syncs; }));
    ASSERT_TRUE(fakes::PollUntil([&] {
        const auto p = sink.Packets(sdsbuild::TAG_SYNC);
        return !p.empty() && p.back().At<std::uint32_t>(0) == reference;
    }));
    // One second either way still counts as in step: 1799999999 to 1800000001 send nothing. The
    // offset is signed 64-bit so that -1 is subtracted before the cast to DWORD.
    for (const std::int64_t offset : {-1, 0, 1}) {
        unit->ClearCommands();
        manager->SendMessage(WM_VORN_SYNCTIME, MsgW<WM_VORN_SYNCTIME>(static_cast<DWORD>(reference + offset)), 0);
        ASSERT_GE(unit->Settle(), 0);
        EXPECT_TRUE(unit->Commands().empty()) << offset;
    }
    // Two seconds off is the first difference that brings a SYNC command, and exactly one.
    manager->SendMessage(WM_VORN_SYNCTIME, MsgW<WM_VORN_SYNCTIME>(reference + 2), 0);
    ASSERT_GE(unit->Settle(), 0);
    EXPECT_EQ(unit->Commands("GENERAL,SYNC,").size(), 1u);
}

TEST_F(KrmTest, EitherLineThatCannotOpenFailsTheStartWithoutAMessage)
{
    // Make() is used without Begin(), because here the case calls Start() itself and checks its
    // result.
    Make(UnitKind::Krm, 1, true);
    std::filesystem::remove(Device("krm_command"));
    EXPECT_EQ(manager->Start(&frame, &sink), 0);
    ASSERT_TRUE(unit->Return());
    std::filesystem::remove(Device("krm_data"));
    EXPECT_EQ(manager->Start(&frame, &sink), 0);
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    EXPECT_FALSE(static_cast<CKRMSonarManager&>(*manager).GetDataLink().IsOpen());
    ASSERT_TRUE(unit->Return());
    // Neither failed start may leave anything behind that stops a later one, once both devices are
    // back.
    EXPECT_EQ(manager->Start(&frame, &sink), 1);
}

TEST_F(KrmTest, AVanishedUnitHasBothLinesReopened)
{
    Begin(UnitKind::Krm, 1, true);
    ASSERT_TRUE(Connect());
    // The references are taken once and used before and after the reopening, so the manager has to
    // reopen these same link objects and not replace them.
    const auto& data = static_cast<CKRMSonarManager&>(*manager).GetDataLink();
    const auto& command = static_cast<CKRMSonarManager&>(*manager).GetCommandLink();
    unit->Vanish();
    // Both links must have noticed the loss before the clock moves, or the pass below could still
    // meet an open one.
    ASSERT_TRUE(fakes::PollUntil(
        [&] { return data.GetState() == SERIAL_ERROR && command.GetState() == SERIAL_ERROR; }));
    platform::ManualTick::Advance(5001);
    // Drops the reports of the connection, so that the list below holds those of one pass only:
    // the loss first, then two link errors.
    frame.reported.clear();
    Pass();
    EXPECT_EQ(frame.LinkStates(), (std::vector<int>{SONAR_NOT_CONNECTED, SONAR_LINK_ERROR, SONAR_LINK_ERROR}));
    // The closed link's thread has ended: what it did not take is lost for good.
    lost = unit->RepliesSent() - manager->GetRepliesQueued();
    ASSERT_TRUE(unit->Return());
    // A single pass is enough to open both lines again; the commands of the connection are then
    // exchanged anew.
    Pass();
    EXPECT_EQ(data.GetState(), SERIAL_OPEN);
    EXPECT_EQ(command.GetState(), SERIAL_OPEN);
    Read();
    EXPECT_TRUE(Connect());
}
