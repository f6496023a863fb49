#include "SerialSonarFixture.h"

#include "platform/Paths.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class BduTest : public SerialSonarFixture {};

// The parameter goes to Make as its last argument and selects a byte-stuffed stream (true) or a
// raw one (false); the whole sequence has to work the same with both.
class BduFraming : public SerialSonarFixture, public ::testing::WithParamInterface<bool> {};

sdsbuild::Bytes SnrPing(std::uint16_t channel, std::uint32_t timeStamp)
{
    sdsbuild::SnrFields f;
    f.channel = channel;
    f.samples = {1, 2, 3, 4, 5, 6, 7, 8};
    return sdsbuild::Snr(f, timeStamp);
}

} // namespace

TEST_P(BduFraming, DiscoversSetsTheClockSendsTheSettingsAndRecords)
{
    Make(UnitKind::DeckUnit, 2, GetParam());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(manager->Start(&frame, &sink), 1);
    // A start that never finds the sync takes 1900 ms or longer, as the failing start below shows;
    // a good one must not wait that long for nothing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    ASSERT_TRUE(Connect());

    const auto commands = unit->Commands();
    // The order matters: the version is asked first, then the lists. The SYNC and SET commands
    // checked further down are in the same log, but Queries leaves them out.
    EXPECT_EQ(Queries(commands),
              (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,TRANSDUCERS", "SONAR,LIST,PINGRATE",
                                        "SONAR,LIST,RANGE", "SONAR,LIST,RANGEDELAY", "SONAR,LIST,SAMPLES"}));
    EXPECT_EQ(unit->Commands("GENERAL,SYNC,").front(), "GENERAL,SYNC,07089.00,03,02,2025");
    ASSERT_EQ(frame.caps.size(), 1u);
    EXPECT_DOUBLE_EQ(frame.caps[0].MaxPingRate, 30.0);  // the sonar offers 60
    EXPECT_EQ(frame.caps[0].SampleCounts, (std::vector<int>{1024, 512, 256, 128}));
    EXPECT_DOUBLE_EQ(frame.caps[0].MaxRange, 200.0);
    ASSERT_EQ(frame.caps[0].PortTransducers.size(), 2u);
    // The range goes out a hundredth above the one asked for, 50 as 50.01, and the last two fields
    // are the left and right transducer indexes.
    EXPECT_EQ(unit->Commands("SONAR,SET,"), std::vector<std::string>{"SONAR,SET,MANUAL,ON,5.00,50.01,0.00,900,1024,12,1,1"});
    const auto states = frame.LinkStates();
    ASSERT_GE(states.size(), 2u);
    // Discovery has to be the first state reported; CONNECTED may come at any later place in the
    // list, so it is only searched for.
    EXPECT_EQ(states[0], SONAR_DISCOVERY);
    EXPECT_EQ(std::count(states.begin(), states.end(), SONAR_CONNECTED) > 0, true);

    // Every known tag is counted and recorded; a foreign one only counted.
    unit->SetSyncPeriod(0);
    // The stamps 7001 to 7007 identify the packets in the recording. The Mag packet, 7006, is the
    // foreign one: it raises the unknown count and is missing from the recorded list.
    const std::vector<sdsbuild::Bytes> packets = {
        sdsbuild::Nav(7001, 50.0, -4.0, 90.f, 90.f, 1.5f),
        sdsbuild::Ornt(7002, 1.f, 2.f, 3.f),
        sdsbuild::Fat(7003, 1, 1.f, 2.f),
        SnrPing(1, 7004),
        sdsbuild::Snr2(9, 1500.f, {sdsbuild::Snr2Channel{}}, 7005),
        sdsbuild::Mag(7006, 1.f, 2.f, 3.f),
        sdsbuild::Nmea(7007, "$GPZDA,120000.00,03,02,2025,00,00*6B", 1),
    };
    // Discovery has already moved the counters, so only differences are compared.
    const auto before = manager->GetCounts();
    Stream(packets);
    const auto after = manager->GetCounts();
    EXPECT_EQ(after.nav - before.nav, 1);
    EXPECT_EQ(after.orient - before.orient, 1);
    EXPECT_EQ(after.fat - before.fat, 1);
    // Both sonar layouts, Snr and Snr2, go into this one counter.
    EXPECT_EQ(after.sonar - before.sonar, 2);
    EXPECT_EQ(after.unknown - before.unknown, 1);
    EXPECT_EQ(after.nmea - before.nmea, 1);
    std::vector<std::uint32_t> recorded;
    for (const auto& p : sink.Packets())
        if (p.header.timeStamp > 7000 && p.header.tag != sdsbuild::TAG_SYNC)
            recorded.push_back(p.header.timeStamp);
    EXPECT_EQ(recorded, (std::vector<std::uint32_t>{7001, 7002, 7003, 7004, 7005, 7007}));

    // A stop resets the sonar and switches nothing off first.
    unit->ClearCommands();
    ASSERT_EQ(manager->Stop(), 1);
    // Waits until the unit has worked through what was sent; read earlier, the log could still
    // lack the reset.
    ASSERT_GE(unit->Settle(), 0);
    EXPECT_EQ(unit->Commands(), std::vector<std::string>{"GENERAL,RESET"});
    EXPECT_EQ(frame.LinkStates().back(), SONAR_NOT_CONNECTED);
    EXPECT_FALSE(manager->IsStarted());
    EXPECT_EQ(unit->Rejected(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stream, BduFraming, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ByteStuffed" : "Raw"; });

TEST_F(BduTest, StartFailsWithTheMessagesAndLeavesThePortClosed)
{
    Make(UnitKind::DeckUnit, 2, true);
    // With the device gone the port cannot be opened, so this start fails before any question of
    // synchronising.
    unit->Vanish();
    EXPECT_EQ(manager->Start(&frame, &sink), 0);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Basic Deck Box Sonar Interface:  Failed to connect.");
    // Read whole: a device path is longer than the 32 characters the other texts get.
    ASSERT_GT(Device("bdu0").string().size(), 32u);
    EXPECT_EQ(static_cast<CBDUSonarManager&>(*manager).GetPortName(), Device("bdu0").string());

    // The device is there but its stream never synchronises.
    testsupport::Dialogs().Clear();
    unit->SetSyncPeriod(0);
    ASSERT_TRUE(unit->Return());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->Start(&frame, &sink), 0);
    // The lower bound shows that Start really waited for a sync before giving up, unlike the
    // failed open above.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text,
              "Basic Deck Box Sonar Interface:  Failed to synchronize the data stream.");
    EXPECT_FALSE(manager->IsStarted());
    // The port was opened this time, so the failing start has to close it again itself.
    EXPECT_FALSE(static_cast<CBDUSonarManager&>(*manager).GetLink().IsOpen());
}

TEST_F(BduTest, WithoutPoloOnlyMarcoVersionAndSyncGoOut)
{
    Begin(UnitKind::DeckUnit, 2, true);
    // Without the answer to MARCO the manager never gets as far as the lists: each pass repeats
    // the same three commands, and the frame receives no capabilities.
    unit->SetAnswerPolo(false);
    for (int pass = 0; pass < 4; ++pass) {
        unit->ClearCommands();
        Exchange();
        EXPECT_EQ(unit->Commands(),
                  (std::vector<std::string>{"GENERAL,MARCO", "GENERAL,VERSION", "GENERAL,SYNC,07089.00,03,02,2025"}))
            << "pass " << pass;
        EXPECT_EQ(State(), SONAR_NOT_CONNECTED);
        platform::ManualTick::Advance(100);
    }
    EXPECT_TRUE(frame.caps.empty());
}

TEST_F(BduTest, SettingsGoOutOnlyWhenChangedAndAnUnansweredSetIsAnErrorForOnePass)
{
    Begin(UnitKind::DeckUnit, 2, true);
    // Makes the two lists tell apart: index 1 goes out as 900, as in the discovery test, while the
    // right list's index 0 goes out as 455.
    frame.master.RightTransducerIndex = 0;
    ASSERT_TRUE(Connect());
    const std::size_t sets = unit->Commands("SONAR,SET,").size();

    // The settings in force again: nothing is sent.
    CSonarSettings same = frame.master;
    // The return value of 1 means the message was handled, not that a SET went out.
    EXPECT_EQ(manager->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&same), 0), 1);
    Read();
    EXPECT_EQ(unit->Commands("SONAR,SET,").size(), sets);

    // A left transducer beyond its list is no entry: the right list's frequency goes out. The
    // sonar has no such transducer, refuses the SET and reports the settings it keeps.
    CSonarSettings request = frame.master;
    request.Range = 100;
    request.LeftTransducerIndex = 7;
    EXPECT_EQ(manager->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&request), 0), 1);
    Read();
    ASSERT_EQ(unit->Commands("SONAR,SET,").size(), sets + 1);
    EXPECT_EQ(unit->Commands("SONAR,SET,").back(), "SONAR,SET,MANUAL,ON,5.00,100.01,0.00,455,1024,12,7,0");
    refusals = 1;
    EXPECT_EQ(unit->Rejected(), 1);
    // The manager takes over what the sonar reports, not what was asked: the range stays 50.01
    // although 100 was requested.
    EXPECT_DOUBLE_EQ(manager->GetCurrentSettings().Range, 50.01);

    // The limit is exclusive. At exactly 2000 ms nothing is reported yet, and one more millisecond
    // brings SONAR_ERROR.
    platform::ManualTick::Advance(2000);
    frame.reported.clear();
    Read();
    EXPECT_TRUE(frame.reported.empty());
    platform::ManualTick::Advance(1);
    Read();
    EXPECT_EQ(frame.LinkStates(), std::vector<int>{SONAR_ERROR});
    // The error lasts for one report: the next exchange leads back to CONNECTED without the
    // refused SET being sent again.
    Exchange();
    ASSERT_FALSE(frame.LinkStates().empty());
    EXPECT_EQ(frame.LinkStates().back(), SONAR_CONNECTED);
    EXPECT_EQ(unit->Commands("SONAR,SET,").size(), sets + 1);  // not repeated
}

TEST_F(BduTest, AVanishedDeviceIsReopenedUntilItIsBack)
{
    Begin(UnitKind::DeckUnit, 2, true);
    ASSERT_TRUE(Connect());
    // The manager keeps the same link object through closing and reopening, so this reference
    // stays good for the whole test.
    const auto& link = static_cast<CBDUSonarManager&>(*manager).GetLink();

    unit->Vanish();
    // The link notices the loss in real time, which the manual tick cannot hurry, so its state is
    // polled.
    ASSERT_TRUE(fakes::PollUntil([&] { return link.GetState() == SERIAL_ERROR; }));
    platform::ManualTick::Advance(5001);
    frame.reported.clear();
    for (int pass = 0; pass < 2; ++pass) {
        const auto started = std::chrono::steady_clock::now();
        Pass();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
        EXPECT_FALSE(link.IsOpen());  // closed, and the reopen found no device
    }
    // Two states for each of the two passes: NOT_CONNECTED, then LINK_ERROR when the reopen fails.
    EXPECT_EQ(frame.LinkStates(),
              (std::vector<int>{SONAR_NOT_CONNECTED, SONAR_LINK_ERROR, SONAR_NOT_CONNECTED, SONAR_LINK_ERROR}));

    // The closed link's thread has ended: what it did not take is lost for good.
    lost = unit->RepliesSent() - manager->GetRepliesQueued();
    ASSERT_TRUE(unit->Return());
    Pass();
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.GetState(), SERIAL_OPEN);
    Read();
    ASSERT_TRUE(Connect());
    // The log was not cleared in between, so two means one SET for each connection.
    EXPECT_EQ(unit->Commands("SONAR,SET,").size(), 2u);  // the initial settings once more

    const std::size_t recorded = sink.Count(sdsbuild::TAG_FAT);
    Stream({sdsbuild::Fat(unit->NextTimeStamp(), 1, 1.f, 2.f)});
    EXPECT_EQ(sink.Count(sdsbuild::TAG_FAT), recorded + 1);
}

TEST_F(BduTest, DamagedFramesAreCountedAndDropped)
{
    Begin(UnitKind::DeckUnit, 2, true);
    ASSERT_TRUE(Connect());
    // One at a time: a damaged frame purges what waits behind it.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(unit->SendDamaged());
        // Waiting for the exact count makes sure this frame is dealt with before the next is sent.
        ASSERT_TRUE(fakes::PollUntil([&] { return manager->GetCounts().dropped == i; }));
    }
    const std::size_t fats = sink.Count(sdsbuild::TAG_FAT);
    // An intact packet after the damaged ones must still be recorded, which shows that reading
    // found its way back into the stream.
    Stream({sdsbuild::Fat(unit->NextTimeStamp(), 1, 1.f, 2.f)});
    EXPECT_EQ(sink.Count(sdsbuild::TAG_FAT), fats + 1);
    EXPECT_EQ(sink.errors.load(), 3);
}

// Stopped and started again, a serial sonar is connected only once a unit that answers has
// been through the whole sequence again.
class SerialRestart : public SerialSonarFixture, public ::testing::WithParamInterface<UnitKind> {};

TEST_P(SerialRestart, StopAndStartAgainstASilentUnitWaitsForTheWholeSequence)
{
    if (GetParam() == UnitKind::Krm) {
        // Its one SET layout carries no transducer indexes: ask for those the sonar keeps.
        frame.master.LeftTransducerIndex = 0;
        frame.master.RightTransducerIndex = 0;
    }
    Begin(GetParam(), 2, true);
    ASSERT_TRUE(Connect());
    ASSERT_EQ(manager->Stop(), 1);

    unit->SetSilent(true);
    unit->ClearCommands();
    frame.reported.clear();
    frame.caps.clear();
    // The start still succeeds because a silent unit only stops answering; what Start waits for is
    // the sync in the stream.
    ASSERT_EQ(manager->Start(&frame, &sink), 1);
    lost = unit->RepliesSent();
    for (int i = 0; i < 10; ++i) {
        Pass();
        ASSERT_GE(unit->Settle(), 0);
        // The reply timer's message is sent by hand, so each pass also covers reply handling
        // without waiting for a real timer.
        manager->SendMessage(WM_TIMER, CSerialSonarManager::kReplyTimer, 0);
    }
    EXPECT_NE(State(), SONAR_CONNECTED);
    // Checks the whole history, since a CONNECTED that came and went would not show in the final
    // state.
    for (int state : frame.LinkStates())
        EXPECT_NE(state, SONAR_CONNECTED);
    EXPECT_TRUE(frame.caps.empty());
    EXPECT_TRUE(unit->Commands("SONAR,SET,").empty());

    unit->SetSilent(false);
    unit->ClearCommands();
    ASSERT_TRUE(Connect());
    // Nothing learnt before the stop may be reused: the complete sequence is asked again.
    EXPECT_EQ(Queries(unit->Commands()),
              (std::vector<std::string>{"GENERAL,VERSION", "SONAR,LIST,TRANSDUCERS", "SONAR,LIST,PINGRATE",
                                        "SONAR,LIST,RANGE", "SONAR,LIST,RANGEDELAY", "SONAR,LIST,SAMPLES"}));
    EXPECT_EQ(unit->Rejected(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SerialRestart, ::testing::Values(UnitKind::DeckUnit, UnitKind::Krm),
                         [](const auto& info) { return info.param == UnitKind::Krm ? "KRM" : "BDU"; });

// The sonar behind a serial unit refuses what it does not have, cannot take or does not
// offer: each refusal counted, no answer, except a SET it does not follow, answered with the
// settings it keeps.
TEST(FakeDeckUnit, RefusesWhatTheSonarDoesNotHaveOrOffer)
{
    testsupport::TempDir tmp;
    // Each row gives one command's own effect on the two totals. A SET with a rate of 999.00 is
    // refused but answered (true, 1), while one that breaks off after the samples is refused
    // without an answer (true, 0).
    const struct {
        UnitKind kind;
        const char* command;
        bool refused;
        int answers;
    } cases[] = {
        {UnitKind::DeckUnit, "GENERAL,SYNC,07089.00,03,02,2025", false, 1},
        {UnitKind::DeckUnit, "GENERAL,SYNC,7:08:09", true, 0},
        {UnitKind::DeckUnit, "GENERAL,SYNC,07089.00,32,02,2025", true, 0},
        {UnitKind::DeckUnit, "GENERAL,REBOOT", true, 0},
        {UnitKind::DeckUnit, "SONAR,LIST,FREQUENCY", true, 0},
        {UnitKind::DeckUnit, "SONAR,SET,MANUAL,ON,999.00,50.01,0.00,900,1024,12,1,1", true, 1},
        {UnitKind::DeckUnit, "SONAR,SET,MANUAL,ON,5.00,5000.01,0.00,900,1024,12,1,1", true, 1},
        {UnitKind::DeckUnit, "SONAR,SET,MANUAL,ON,5.00,50.01,0.00,900,2048,12,1,1", true, 1},
        {UnitKind::DeckUnit, "SONAR,SET,MANUAL,ON,5.00,50.01,0.00,900,1024,12,1,2", true, 1},
        {UnitKind::DeckUnit, "SONAR,SET,MANUAL,ON,5.00,50.01,0.00,900,777", true, 0},  // not its layout
        {UnitKind::DeckUnit, "SONAR,SET,MAX,ON,60.00,300.01,60.00,900,777,12,1,1", false, 1},
        {UnitKind::DeckUnit, "GENERAL,RESET", false, 0},
        {UnitKind::Krm, "SONAR,SET,MANUAL,ON,5.00,50.01,0.00,455000,777,12", true, 1},
        {UnitKind::Krm, "SONAR,SET,MANUAL,ON,5.00,50.01,0.00,455,1024,12", true, 1},  // kHz, not Hz
        {UnitKind::Krm, "SONAR,SET,MANUAL,ON,5.00,50.01,0.00,900000,512,12", false, 1},
    };
    // Each kind gets a fresh unit and runs its own rows in table order, so the last SET accepted
    // decides the state checked at the end.
    for (const UnitKind kind : {UnitKind::DeckUnit, UnitKind::Krm}) {
        fakes::CFakeDeckUnit unit(kind, 2, true);
        // A deck unit uses one device for both directions; the KRM has a data device of its own
        // beside the command device opened here.
        const std::filesystem::path in = tmp.path() / (kind == UnitKind::Krm ? "krm_command" : "bdu");
        if (kind == UnitKind::Krm)
            ASSERT_TRUE(unit.Start(tmp.path() / "krm_data", in, 0));
        else
            ASSERT_TRUE(unit.Start(in, {}, 0));
        // O_NOCTTY keeps the opened terminal device from becoming the controlling terminal of the
        // test process.
        const int fd = ::open(in.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        int refused = 0, answers = 0;
        for (const auto& c : cases) {
            if (c.kind != kind)
                continue;
            SCOPED_TRACE(c.command);
            const std::string line = fakes::sentences::Frame(std::string("PKVL,") + c.command);
            ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            // Settle and Rejected return totals since the unit started, so the expected numbers
            // add up over the rows instead of starting again.
            refused += c.refused ? 1 : 0;
            answers += c.answers;
            EXPECT_EQ(unit.Settle(), answers);
            EXPECT_EQ(unit.Rejected(), refused);
        }
        ::close(fd);
        // Only the SET it took is in force.
        const auto state = unit.State();
        if (kind == UnitKind::DeckUnit) {
            // RESET comes after this SET in the table, so the check also shows that a reset leaves
            // the settings as they are.
            EXPECT_EQ(state.mode, "MAX");
            EXPECT_EQ(state.samples, 777);
            EXPECT_DOUBLE_EQ(state.pingRate, 60.0);
        } else {
            // The command carried 900000 Hz, which the unit keeps as 900 kHz.
            EXPECT_EQ(state.frequencyKHz, 900);
            EXPECT_EQ(state.samples, 512);
        }
    }
}
