// The reply readers, statistics lines, log file and unsafe NMEA packets of the serial sonar
// managers.
#include "SerialSonarFixture.h"

#include "platform/Paths.h"

#include <sys/stat.h>

namespace {

// The manager is returned without being started: reading replies needs neither a port nor a fake
// unit.
std::unique_ptr<CSerialSonarManager> MakeManager(UnitKind kind)
{
    if (kind == UnitKind::DeckUnit)
        return std::make_unique<CBDUSonarManager>();
    return std::make_unique<CKRMSonarManager>();
}

// Hands the replies to the parser one by one in the order given, which matters where a later reply
// is read by what an earlier one set. The ending "*00" is the same whatever the text, so the cases
// do not depend on a matching checksum.
void Feed(CSerialSonarManager& m, const std::vector<std::string>& replies)
{
    for (const std::string& r : replies)
        m.ParseReply(("$SDKV," + r + "*00").c_str());
}

// Keeps the order of the list, so a comparison also checks which index each transducer has.
std::vector<int> Frequencies(const std::vector<TTransducer>& list)
{
    std::vector<int> out;
    for (const auto& t : list)
        out.push_back(t.Frequency);
    return out;
}

// An NMEA payload as given: kind, declared text length and the bytes that follow.
sdsbuild::Bytes NmeaPacket(std::uint16_t kind, std::uint16_t declared, const std::string& bytes)
{
    // The declared length is written as given and is not made to match the bytes, so a packet can
    // claim more or less text than it carries.
    sdsbuild::Writer w;
    w.u16(kind).u16(declared).text(bytes);
    sdsbuild::HeaderOptions o;
    o.checkPayload = false;
    return sdsbuild::Packet(sdsbuild::TAG_NMEA, w.take(), o);
}

// Hands a built packet straight to the manager, past the port and the link, and returns the
// manager's answer. The packet must hold at least its 16 header bytes.
int Deliver(CSerialSonarManager& m, const sdsbuild::Bytes& packet)
{
    SDSHeader h{};
    std::memcpy(&h, packet.data(), sizeof h);
    // The payload in a buffer of exactly its length, so that a read past it is caught.
    std::vector<std::uint8_t> payload(packet.begin() + 16, packet.end());
    // data() of an empty vector may be null, so an empty payload is passed as the address of an
    // empty string instead.
    return m.AddSDSPacket(&h, payload.empty() ? reinterpret_cast<const std::uint8_t*>("") : payload.data());
}

} // namespace

// The same settings text means different things by generation and kind. In the first generation
// one frequency picks the entry on both sides, and one that matches nothing gives index 0; in the
// second each side has its own index.
TEST(SerialSonarReplies, SettingsAreReadByGenerationAndKind)
{
    struct Case {
        UnitKind kind;
        const char* version;
        const char* list;
        const char* field8;
        int left, right;
    } cases[] = {
        // First generation: the deck unit compares field 8 as kHz, the dual-serial sonar as Hz.
        {UnitKind::DeckUnit, "GENERAL,VERSION,1,0,0", "SONAR,LIST,FREQUENCY,455000,900000", "900", 1, 1},
        {UnitKind::DeckUnit, "GENERAL,VERSION,1,0,0", "SONAR,LIST,FREQUENCY,455000,900000", "900000", 0, 0},
        {UnitKind::Krm, "GENERAL,VERSION,1,0,0", "SONAR,LIST,FREQUENCY,455000,900000", "900000", 1, 1},
        {UnitKind::Krm, "GENERAL,VERSION,1,0,0", "SONAR,LIST,FREQUENCY,455000,900000", "900", 0, 0},
        // Second generation: field 8 unread, the indexes in 11 and 12.
        {UnitKind::DeckUnit, "GENERAL,VERSION,2,0,0", "SONAR,LIST,FREQUENCY,455000,900000", "900,512,7,0,1", 0, 1},
        {UnitKind::Krm, "GENERAL,VERSION,2,0,0", "SONAR,LIST,FREQUENCY,455000,900000", "455000,512,7,1,0", 1, 0},
    };
    for (const Case& c : cases) {
        auto m = MakeManager(c.kind);
        // Counting "$SDKV" as field 0, AUTO is field 3, the rate 5, the range 6, the delay 7, and
        // the row's text begins at field 8.
        std::string settings = std::string("SONAR,SETTINGS,AUTO,ON,4.5,75,2,") + c.field8;
        // First-generation rows hold field 8 alone, so the sample count and parameter are added
        // here. Second-generation rows already carry them, followed by the two indexes: in
        // "900,512,7,0,1" the 0 is field 11 and the 1 is field 12.
        if (std::string(c.version) == "GENERAL,VERSION,1,0,0")
            settings += ",512,7";
        // The version decides how the settings are read and the list is what the frequency is
        // looked up in, so both go ahead of the settings.
        Feed(*m, {c.version, c.list, settings});
        const CSonarSettings& s = m->GetCurrentSettings();
        SCOPED_TRACE(settings);
        EXPECT_EQ(s.Mode, 2);
        EXPECT_EQ(s.Power, 1);
        EXPECT_DOUBLE_EQ(s.PingRate, 4.5);
        EXPECT_DOUBLE_EQ(s.Range, 75);
        EXPECT_DOUBLE_EQ(s.RangeDelay, 2);
        EXPECT_EQ(s.Samples, 512);
        EXPECT_EQ(s.SampleParam, 7);
        EXPECT_EQ(s.LeftTransducerIndex, c.left);
        EXPECT_EQ(s.RightTransducerIndex, c.right);
        // A settings reply alone must not make the link count as connected.
        EXPECT_EQ(s.LinkState, SONAR_NOT_CONNECTED);
    }
}

TEST(SerialSonarReplies, SampleAndTransducerListsOfEachKind)
{
    // The counts of a fresh capability record. A reply that is refused, or is about something
    // else, must leave exactly these.
    const std::vector<int> untouched = CSonarCaps().SampleCounts;
    // The deck unit's sample counts come out largest first, each half of the one before, while the
    // dual-serial sonar keeps the numbers as listed. A transducer entry takes three fields with
    // the frequency second: "0,455,1,1,900,2" holds two entries, whatever count precedes it. The
    // dual-serial sonar names its left side "Port", and a list that says LEFT gives it neither
    // side. Frequency lists are in Hz and stored in kHz for both sides, with zeros left out.
    struct Case {
        UnitKind kind;
        const char* reply;
        std::vector<int> samples;
        std::vector<int> left, right;
    } cases[] = {
        {UnitKind::DeckUnit, "SONAR,LIST,SAMPLES,50,1024", {1024, 512, 256, 128}, {}, {}},
        {UnitKind::DeckUnit, "SONAR,LIST,SAMPLES,100,100", untouched, {}, {}},
        {UnitKind::DeckUnit, "SONAR,LIST,SAMPLES", {1024, 512, 256, 128}, {}, {}},
        {UnitKind::DeckUnit, "SONAR,LIST,SAMPLES,300,-4", untouched, {}, {}},
        {UnitKind::DeckUnit, "SONAR,LIST,SAMPLES,2147483647,2147483647", untouched, {}, {}},
        {UnitKind::Krm, "SONAR,LIST,SAMPLES,256,512,1024", {256, 512, 1024}, {}, {}},
        {UnitKind::Krm, "SONAR,LIST,SAMPLES", untouched, {}, {}},
        // Counts never exceed the entries present.
        {UnitKind::DeckUnit, "SONAR,LIST,TRANSDUCERS,LEFT,9,0,455,1,1,900,2", untouched, {455, 900}, {}},
        {UnitKind::DeckUnit, "SONAR,LIST,TRANSDUCERS,LEFT,1,0,455,1,RIGHT,70000,0,900,2", untouched, {455}, {900}},
        {UnitKind::Krm, "SONAR,LIST,TRANSDUCERS,Port,1,0,455,1,RIGHT,1,0,900,2", untouched, {455}, {900}},
        {UnitKind::Krm, "SONAR,LIST,TRANSDUCERS,LEFT,1,0,455,1,RIGHT,1,0,900,2", untouched, {}, {}},
        // The deck unit, too, turns the frequency list into entries.
        {UnitKind::DeckUnit, "SONAR,LIST,FREQUENCY,455000,0", untouched, {455}, {455}},
        {UnitKind::Krm, "SONAR,LIST,FREQUENCY,0,455000", untouched, {455}, {455}},
        {UnitKind::Krm, "SONAR,LIST,FREQUENCY,0,0", untouched, {}, {}},
    };
    for (const Case& c : cases) {
        // A new manager for each row, since lists taken from an earlier reply would hide whether
        // this one was refused.
        auto m = MakeManager(c.kind);
        Feed(*m, {c.reply});
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(m->GetCaps().SampleCounts, c.samples);
        EXPECT_EQ(Frequencies(m->GetCaps().PortTransducers), c.left);
        EXPECT_EQ(Frequencies(m->GetCaps().StbdTransducers), c.right);
    }
}

// The texts are compared whole, so spacing and decimals are part of the check. Added Packets is 1
// + 2 + 3 + 4 + 5 + 6 = 21; the NAV count is printed but not summed, and its 100 would make any
// change to that plain.
TEST(SerialSonarReplies, StatisticsLines)
{
    SerialLinkCounts c;
    c.sync = 1;
    c.sonar = 2;
    c.nmea = 3;
    c.nav = 100;
    c.orient = 4;
    c.fat = 5;
    c.unknown = 6;
    c.dropped = 7;
    c.syncs = 8;
    c.unsyncs = 9;
    // Quality is the good share in percent: 3 of 4 gives 75.00, and no messages at all gives 0.00
    // instead of a division by zero. A state outside the known ones prints UNKNOWN; that row is
    // cut at 34 characters, just after the closing bracket.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {CSerialSonarManager::UpperLinkStatusText(SONAR_CONNECTED, c, "Unknown"),
         "Upper Link Status: Status(SONAR_CONNECTED) Added Packets(21) Dropped Packets(7) Syncs(8) UnSyncs(9) = "
         "SYNC(1) SONAR(2) NMEA(3) NAV(100) ORIENT(4) FAT(5) Unknown(6)"},
        {CSerialSonarManager::UpperLinkStatusText(SONAR_LINK_ERROR, SerialLinkCounts{}, "Unkown"),
         "Upper Link Status: Status(SONAR_LINK_ERROR) Added Packets(0) Dropped Packets(0) Syncs(0) UnSyncs(0) = "
         "SYNC(0) SONAR(0) NMEA(0) NAV(0) ORIENT(0) FAT(0) Unkown(0)"},
        {CSerialSonarManager::UpperLinkStatusText(7, SerialLinkCounts{}, "Unknown").substr(0, 34),
         "Upper Link Status: Status(UNKNOWN)"},
        {CSerialSonarManager::LowerLinkStatusText(SERIAL_OPEN, 3, 1),
         "Lower Link Status: Driver(OPEN) Good(3) Bad(1) Total(4) Quality(75.00)"},
        {CSerialSonarManager::LowerLinkStatusText(SERIAL_CLOSED, 0, 0),
         "Lower Link Status: Driver(CLOSED) Good(0) Bad(0) Total(0) Quality(0.00)"},
        {CSerialSonarManager::LowerLinkStatusText(9, 0, 2),
         "Lower Link Status: Driver(UNKNOWN) Good(0) Bad(2) Total(2) Quality(0.00)"},
        {CKRMSonarManager::DriverStatesText(SERIAL_ERROR, SERIAL_OPEN),
         "Lower Link Status: DriverSDS(ERROR)  DriverNMEA(OPEN)"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.text, k.expected);
    // The states the lines above do not print must have names of their own as well.
    for (int s : {SONAR_NOT_CONNECTED, SONAR_DISCOVERY, SONAR_ERROR})
        EXPECT_NE(std::string(CSerialSonarManager::LinkStateName(s)), "UNKNOWN");
}

// Zero, a negative number, a word, a number too large for a double and a missing key all fall back
// to 30.
TEST(SerialSonarReplies, TheConfiguredMaximumPingRateMustBePositive)
{
    testsupport::TempDir dir;
    const std::filesystem::path ini = dir / "sonar.ini";
    const struct {
        const char* text;
        double rate;
    } cases[] = {{"45.5", 45.5}, {"0", 30.0}, {"-3", 30.0}, {"fast", 30.0}, {"1e999", 30.0}, {nullptr, 30.0}};
    for (const auto& c : cases) {
        // A null text writes an empty file, which stands for the key not being there.
        testsupport::WriteFile(ini, c.text ? std::string("[SONAR]\nMAX PING RATE=") + c.text + "\n" : "");
        EXPECT_DOUBLE_EQ(CSerialSonarManager::ReadMaxPingRate(ini.string()), c.rate) << (c.text ? c.text : "(none)");
    }
}

// Adds nothing to the fixture but gives the log tests a suite name of their own.
class SerialSonarLog : public SerialSonarFixture {};

TEST_F(SerialSonarLog, StatisticsGoToAnOwnerOnlyFileBesideTheTrace)
{
    const std::filesystem::path path = platform::DataFolder() / "bdu_sonar.log";
    // A log left by an earlier run would upset the count of three lines below.
    std::filesystem::remove(path);
    // The extra line lands in the [BASIC DECK UNIT] section, as WriteIni puts it ahead of
    // [TELEMETRY]. For the dual-serial sonar it would follow [HIGH SPEED DATA], so the next test
    // opens a [SONAR] section itself.
    Begin(UnitKind::DeckUnit, 2, true, "ENABLE LOGFILE=true\n");
    ASSERT_TRUE(manager->IsLogOpen());
    manager->SendMessage(WM_TIMER, CSerialSonarManager::kStatisticsTimer, 0);
    struct stat st{};
    // lstat looks at the path itself, so a link would show its own mode and not that of the file
    // behind it.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "bdu_sonar.log"));
    const std::string text = testsupport::ReadFile(path);
    std::vector<std::string> lines;
    // Splits at the newlines; a last line without one would be left out and fail the count.
    for (std::size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
        lines.push_back(text.substr(at, eol - at));
    ASSERT_EQ(lines.size(), 3u) << text;
    const std::string stamp = CSonarLogFile::LocalTimeText(1'738'566'489);
    // 24 characters of time and the 3 of " - " put the text of each line at column 27.
    ASSERT_EQ(stamp.size(), 24u);
    EXPECT_EQ(lines[0].substr(0, 27), stamp + " - ");
    EXPECT_EQ(lines[0].substr(27, 6), "START ");
    // The comparison ends at the opening bracket, because the number of packets depends on how
    // many SYNCs the unit has sent by then. No link pass has run, hence SONAR_NOT_CONNECTED
    // although the port is open.
    EXPECT_EQ(lines[1].substr(27, 61), "Upper Link Status: Status(SONAR_NOT_CONNECTED) Added Packets(");
    EXPECT_EQ(lines[2].substr(27, 31), "Lower Link Status: Driver(OPEN)");
    manager->Stop();
    EXPECT_FALSE(manager->IsLogOpen());
}

// The log is refused, but the sonar still starts: Begin requires Start to return 1.
TEST_F(SerialSonarLog, APlantedLinkIsNotFollowed)
{
    testsupport::TempDir elsewhere;
    const std::filesystem::path target = elsewhere / "victim";
    testsupport::WriteFile(target, "keep");
    const std::filesystem::path log = platform::DataFolder() / "krm_sonar.log";
    std::filesystem::create_symlink(target, log);
    Begin(UnitKind::Krm, 1, true, "[SONAR]\nENABLE LOGFILE=TRUE\n");
    EXPECT_FALSE(manager->IsLogOpen());
    // A statistics tick without an open log must write nowhere, and above all not through the
    // link.
    manager->SendMessage(WM_TIMER, CSerialSonarManager::kStatisticsTimer, 0);
    EXPECT_EQ(testsupport::ReadFile(target), "keep");
    // Removes the link and not the file it points to.
    std::filesystem::remove(log);
}

// The declared length counts one byte more than the text. The reply here is 30 characters: 31
// declared with one more byte following is taken whole, 32 runs past the payload and is dropped,
// and 1 is an empty text.
TEST_F(SerialSonarLog, NmeaAndSnrPacketsAreReadOnlyWithinTheirPayload)
{
    Begin(UnitKind::Krm, 2, true);
    // The unit is brought to rest first, so that the change in the queue comes from the packet
    // under test alone.
    unit->SetSyncPeriod(0);
    ASSERT_GE(unit->Settle(), 0);
    const std::string reply = "$SDKV,GENERAL,VERSION,3,1,1*00";
    struct Case {
        sdsbuild::Bytes packet;
        int queued;  // entries the packet adds to the reply ring
    } cases[] = {
        {NmeaPacket(2, 0, ""), 0},                                        // no room for kind and length
        {sdsbuild::Packet(sdsbuild::TAG_NMEA, {2, 0, 5}), 0},             // three bytes only
        {NmeaPacket(2, 0, reply), 0},                                     // empty text
        {NmeaPacket(2, static_cast<std::uint16_t>(reply.size() + 2), reply + "x"), 0},  // longer than the payload
        {NmeaPacket(2, 65535, reply), 0},
        {NmeaPacket(1, static_cast<std::uint16_t>(reply.size() + 1), reply + "x"), 0},  // another kind
        {NmeaPacket(2, 1, "x"), 1},                                        // an empty text, taken
        {NmeaPacket(2, 2000, "$SDKV,STATS,CHANAVG," + std::string(1990, '7')), 1},  // cut to the slot
        {NmeaPacket(2, static_cast<std::uint16_t>(reply.size() + 1), reply + "x"), 1},
    };
    for (const Case& c : cases) {
        const int before = manager->GetRepliesQueued();
        // A packet whose text is not taken is still answered with 1; only the queue shows the
        // difference.
        EXPECT_EQ(Deliver(*manager, c.packet), 1);
        EXPECT_EQ(manager->GetRepliesQueued() - before, c.queued) << c.packet.size();
    }
    // The last reply queued is the version 3,1,1 text, so reading major 3 shows that the refused,
    // empty and cut entries before it did no harm to the reading.
    manager->SendMessage(WM_TIMER, CSerialSonarManager::kReplyTimer, 0);
    EXPECT_EQ(manager->GetVersionMajor(), 3);

    // A flood laps the ring: the read takes what it still holds and ends with the newest.
    for (int major = 1; major <= 100; ++major) {
        const std::string text = "$SDKV,GENERAL,VERSION," + std::to_string(major) + ",0,0*00";
        Deliver(*manager, NmeaPacket(2, static_cast<std::uint16_t>(text.size() + 1), text + "x"));
    }
    manager->SendMessage(WM_TIMER, CSerialSonarManager::kReplyTimer, 0);
    EXPECT_EQ(manager->GetVersionMajor(), 100);

    // A single-channel ping too short to name its channel belongs to no side.
    const int sonar = manager->GetCounts().sonar;
    // Both packets raise the sonar count, yet nothing is passed on to the sink.
    EXPECT_EQ(Deliver(*manager, sdsbuild::Packet(sdsbuild::TAG_SNR, {1})), 1);
    EXPECT_EQ(Deliver(*manager, sdsbuild::Packet(sdsbuild::TAG_SNR, {})), 1);
    EXPECT_EQ(manager->GetCounts().sonar, sonar + 2);
    EXPECT_EQ(sink.Count(sdsbuild::TAG_SNR), 0u);
}
