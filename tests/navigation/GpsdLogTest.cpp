// gpsd's regression logs from real receivers, decoded by the NMEA manager and compared with
// gpsd's own decode (.chk); then the same logs through a pseudo-terminal, byte by byte and
// in bursts, into the port and the manager's thread; then garbage, which must give nothing.
#include "NavTestSupport.h"

#include "data/ReferenceTime.h"
#include "navigation/NMEAManager.h"
#include "navigation/SystemClock.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using navtest::Sentence;
using testsupport::WaitUntil;

namespace {

struct Values {
    std::vector<std::pair<double, double>> positions;
    std::vector<double> courses, speeds, headings, depths, times;  // times in ms since 1970
};

// The sentences of a log ('$' to '*', with their received checksum).
std::vector<std::string> LogSentences(const std::string& log)
{
    std::vector<std::string> out;
    for (const std::string& line : navtest::ReadLines(navtest::NmeaLog(log)))
        if (!line.empty() && line[0] == '$' && line.find('*') != std::string::npos)
            out.push_back(line);
    return out;
}

// Each sentence through the manager's dispatch; what each one set is collected.
Values OurDecode(const std::vector<std::string>& sentences, TNMEAFix* last)
{
    Values v;
    std::vector<std::int64_t> clock;
    navigation::SetClockSetter([&](std::int64_t usec) {
        clock.push_back(usec);
        return true;
    });
    CNMEAManager m;
    for (const std::string& line : sentences) {
        const std::string body = line.substr(0, line.find('*'));
        Sentence s(body);
        s.slot.received = static_cast<BYTE>(std::stoi(line.substr(line.find('*') + 1, 2), nullptr, 16));
        EXPECT_EQ(s.slot.received, s.slot.computed) << line;
        const std::size_t clocks = clock.size();
        m.DispatchSentence(s.get());
        const TNMEAFix f = m.GetFix();
        const std::string type = body.size() >= 6 ? body.substr(3, 3) : "";
        if ((type == "GGA" || type == "RMC" || type == "GLL") && f.quality > 0 && IsValue(f.latitude))
            v.positions.emplace_back(f.latitude, f.longitude);
        if ((type == "RMC" && f.quality > 0) || (type == "VTG" && body.find(",,") != 6)) {
            if (IsValue(f.course))
                v.courses.push_back(f.course);
            if (IsValue(f.speed))
                v.speeds.push_back(f.speed);
        }
        if (type == "HDT" && body.find(",,") != 6 && IsValue(f.heading))
            v.headings.push_back(f.heading);
        if ((type == "DBT" || type == "DPT") && IsValue(f.depth))
            v.depths.push_back(f.depth);
        if (clock.size() > clocks)
            v.times.push_back(static_cast<double>(clock.back() / 1000));
    }
    navigation::SetClockSetter({});
    if (last)
        *last = m.GetFix();
    return v;
}

struct LogCase {
    const char* log;
    // What gpsd reports right after a sentence we decode: positions, courses and speeds
    // (RMC, VTG), headings (HDT), depths (DBT), times (ZDA).
    bool pos, course, speed, heading, depth, time;
};

const LogCase kLogs[] = {
    {"gpsd_bundg_zeus_9.log", true, true, true, false, true, true},
    {"gpsd_hemi.log", true, true, true, true, false, true},
    {"gpsd_saab-r4.log", true, true, true, true, false, false},
    {"gpsd_skytraq-PX1172RH_DS.log", true, true, true, true, false, false},
    {"gpsd_rst39.log", true, true, true, true, false, false},
    {"gpsd_sounder.log", true, false, false, false, false, false},
    {"gpsd_nmea-fuzzy-cases.log", true, true, true, false, false, false},
};

struct Tally {
    int compared = 0;
    int differ = 0;
    std::string first;
    void Add(bool same, const std::string& where)
    {
        ++compared;
        if (!same && differ++ == 0)
            first = where;
    }
};

} // namespace

// gpsd reports its fix after some sentences; at each report our fix after the same sentence
// must hold the same values.
TEST(GpsdLogs, OurFixMatchesGpsdAtEveryReport)
{
    for (const LogCase& c : kLogs) {
        SCOPED_TRACE(c.log);
        std::vector<std::int64_t> clock;
        navigation::SetClockSetter([&](std::int64_t usec) {
            clock.push_back(usec);
            return true;
        });
        CNMEAManager m;
        Tally pos, course, speed, heading, depth, time;
        std::string sentence, type;
        double zdaTime = 0.0;
        for (const std::string& line : navtest::ReadLines(navtest::NmeaLog(std::string(c.log) + ".chk"))) {
            if (!line.empty() && line[0] == '$' && line.find('*') != std::string::npos) {
                sentence = line;
                const std::string body = line.substr(0, line.find('*'));
                Sentence s(body);
                const std::size_t clocks = clock.size();
                m.DispatchSentence(s.get());
                type = body.size() >= 6 ? body.substr(3, 3) : "";
                if (clock.size() > clocks)
                    zdaTime = static_cast<double>(clock.back() / 1000);
                continue;
            }
            if (line.empty() || line[0] != '{')
                continue;
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            const TNMEAFix f = m.GetFix();
            const QString cls = o.value("class").toString();
            if (cls == "TPV") {
                if (o.contains("lat") && o.contains("lon"))
                    pos.Add(std::fabs(f.latitude - o.value("lat").toDouble()) <= 1e-8 &&
                                std::fabs(f.longitude - o.value("lon").toDouble()) <= 1e-8,
                            sentence);
                // gpsd derives track and speed from positions where a cycle has neither.
                if (o.contains("track") && (type == "RMC" || type == "VTG"))
                    course.Add(std::fabs(f.course - o.value("track").toDouble()) <= 1e-3, sentence);
                if (o.contains("speed") && (type == "RMC" || type == "VTG"))
                    speed.Add(std::fabs(f.speed - o.value("speed").toDouble()) <= 6e-4, sentence);
                // gpsd takes the feet of DBT: the metres field is rounded to 0.1 m.
                if (o.contains("depth") && type == "DBT")
                    depth.Add(std::fabs(f.depth - o.value("depth").toDouble()) <= 0.05, sentence);
                if (o.contains("time") && type == "ZDA")
                    time.Add(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch() ==
                                 static_cast<qint64>(zdaTime),
                             sentence);
            } else if (cls == "ATT" && o.contains("heading") && type == "HDT") {
                heading.Add(std::fabs(f.heading - o.value("heading").toDouble()) <= 1e-3, sentence);
            }
        }
        navigation::SetClockSetter({});
        struct Row {
            const char* what;
            bool expected;
            const Tally& tally;
        };
        for (const Row& r : {Row{"positions", c.pos, pos}, Row{"courses", c.course, course},
                             Row{"speeds", c.speed, speed}, Row{"headings", c.heading, heading},
                             Row{"depths", c.depth, depth}, Row{"times", c.time, time}}) {
            EXPECT_EQ(r.tally.compared > 0, r.expected) << r.what << ": " << r.tally.compared;
            EXPECT_EQ(r.tally.differ, 0) << r.what << " of " << r.tally.compared << " differ, first after "
                                         << r.tally.first;
        }
    }
}

namespace {

struct PortCase {
    const char* log;
    int burst;        // bytes per write at most (fewer than a ring of 16 sentences); 1 = byte by byte
    std::size_t cut;  // bytes of the log fed, at a line's end (the long log in part)
};

class GpsdThroughPort : public ::testing::TestWithParam<PortCase> {};

// The log's first bytes up to the end of the line that holds byte `cut`.
std::string LogHead(const std::string& log, std::size_t cut)
{
    const std::string bytes = testsupport::ReadFile(navtest::NmeaLog(log));
    const std::size_t end = bytes.find('\n', std::min(cut, bytes.size()));
    return end == std::string::npos ? bytes : bytes.substr(0, end + 1);
}

std::vector<std::string> SentencesOf(const std::string& bytes)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '$' && line.find('*') != std::string::npos)
            out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Writes the bytes in random bursts of 1 to maxBurst at a line's pace (38400 baud), not all at
// once: the port's ring holds 16 sentences, which a loaded machine may not empty in time at
// much higher rates.
void FeedAtLinePace(iotest::Pty& pty, const std::string& bytes, std::size_t maxBurst, unsigned seed)
{
    std::mt19937 rng(seed);
    for (std::size_t off = 0; off < bytes.size();) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, maxBurst)(rng);
        ASSERT_TRUE(pty.Write(bytes.data() + off, std::min(n, bytes.size() - off)));
        off += n;
        std::this_thread::sleep_for(std::chrono::microseconds(n * 260));
    }
}

// The last NAV and FAT packets hold the fix the direct decode ends with.
void ExpectFix(const iotest::RecordingSink& sink, const TNMEAFix& expected)
{
    const auto navs = navtest::PacketsOf<SDSNavPacket>(sink, SDS_TAG_NAV);
    ASSERT_FALSE(navs.empty());
    // Fields copied out of the packed packet before they are compared.
    const SDSNavPacket& nav = navs.back();
    const SDSHeader header = nav.header;
    const double lat = nav.latitude, lon = nav.longitude;
    const float course = nav.course, speed = nav.speed, heading = nav.heading;
    EXPECT_EQ(header.headerChecksum, SDSHeaderChecksum(header));
    EXPECT_DOUBLE_EQ(lat, expected.latitude);
    EXPECT_DOUBLE_EQ(lon, expected.longitude);
    EXPECT_EQ(course, expected.course);
    EXPECT_EQ(speed, expected.speed);
    EXPECT_EQ(heading, expected.heading);
    const auto fats = navtest::PacketsOf<SDSFatPacket>(sink, SDS_TAG_FAT);
    if (IsValue(expected.depth)) {
        ASSERT_FALSE(fats.empty());
        const float depth = fats.back().depth;
        EXPECT_EQ(depth, expected.depth);
    } else {
        EXPECT_TRUE(fats.empty());
    }
}

} // namespace

// The whole path: bytes on a pseudo-terminal, the port's receive thread, its ring, the
// manager's thread and the sink. Every sentence arrives once, in order, and the last NAV and
// FAT packets hold the fix the direct decode ends with.
TEST_P(GpsdThroughPort, EverySentenceRecordedAndTheFixMatches)
{
    const PortCase c = GetParam();
    const std::string bytes = LogHead(c.log, c.cut);
    const std::vector<std::string> sentences = SentencesOf(bytes);
    TNMEAFix expected;
    OurDecode(sentences, &expected);

    iotest::Pty pty;
    ASSERT_TRUE(pty.ok());
    navtest::ParentWnd parent;
    iotest::RecordingSink sink;
    navigation::SetClockSetter([](std::int64_t) { return true; });
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, &sink));
    m.SetDataTimeout(60000);
    ASSERT_EQ(m.OpenPort(pty.name(), 115200), 0);

    ASSERT_NO_FATAL_FAILURE(FeedAtLinePace(pty, bytes, static_cast<std::size_t>(c.burst), 7));
    ASSERT_TRUE(WaitUntil([&] { return navtest::NmeaTexts(sink).size() >= sentences.size(); }, 30000))
        << navtest::NmeaTexts(sink).size() << " of " << sentences.size() << ", lost " << m.GetLostSentenceCount();
    testsupport::PumpEvents(100);
    m.Destroy();
    navigation::SetClockSetter({});

    const std::vector<std::string> texts = navtest::NmeaTexts(sink);
    ASSERT_EQ(texts.size(), sentences.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(texts[i], sentences[i].substr(0, sentences[i].find('*') + 1)) << i;
    EXPECT_EQ(m.GetLostSentenceCount(), 0u);
    ExpectFix(sink, expected);
}

INSTANTIATE_TEST_SUITE_P(Logs, GpsdThroughPort,
                         ::testing::Values(PortCase{"gpsd_sounder.log", 1, SIZE_MAX},
                                           PortCase{"gpsd_saab-r4.log", 1, SIZE_MAX},
                                           PortCase{"gpsd_bundg_zeus_9.log", 200, 30000},
                                           PortCase{"gpsd_hemi.log", 64, SIZE_MAX},
                                           PortCase{"gpsd_nmea-fuzzy-cases.log", 300, SIZE_MAX}));

// A copy of a real log, written to a temporary folder, in which every third sentence lost its
// checksum on the way (no '*', a bare '*', one digit): each of those costs only itself. It is
// recorded and counted as an incomplete bad sentence, every other sentence arrives whole, and
// the fix is the one the intact sentences give.
TEST(GpsdLogs, SentencesWithoutTheirChecksumCostOnlyThemselves)
{
    for (const char* log : {"gpsd_nmea-fuzzy-cases.log", "gpsd_sounder.log"}) {
        SCOPED_TRACE(log);
        const std::vector<std::string> sentences = LogSentences(log);
        ASSERT_GT(sentences.size(), 20u);
        // The log's comment lines go into the copy as they stand; they hold no '$' or '!'.
        std::string copy;
        std::vector<std::string> intact, expectedTexts;
        int mangled = 0;
        std::size_t i = 0;
        for (const std::string& line : navtest::ReadLines(navtest::NmeaLog(log))) {
            const std::size_t star = line.find('*');
            if (line.empty() || line[0] != '$' || star == std::string::npos) {
                copy += line + "\r\n";
                continue;
            }
            const std::size_t index = i++;
            if (index % 3 != 1 || index + 1 == sentences.size()) {
                intact.push_back(line);
                expectedTexts.push_back(line.substr(0, star + 1));
                copy += line + "\r\n";
                continue;
            }
            const std::size_t keep = mangled % 3 == 0 ? star : mangled % 3 == 1 ? star + 1 : star + 2;
            expectedTexts.push_back(line.substr(0, std::min(keep, star + 1)));
            copy += line.substr(0, keep) + "\r\n";
            ++mangled;
        }
        ASSERT_EQ(i, sentences.size());
        testsupport::TempDir dir;
        testsupport::WriteFile(dir / log, copy);
        const std::string bytes = testsupport::ReadFile(dir / log);
        TNMEAFix expected;
        OurDecode(intact, &expected);

        iotest::Pty pty;
        ASSERT_TRUE(pty.ok());
        navtest::ParentWnd parent;
        iotest::RecordingSink sink;
        navigation::SetClockSetter([](std::int64_t) { return true; });
        CNMEAManager m;
        ASSERT_TRUE(m.Create(&parent, &sink));
        m.SetDataTimeout(60000);
        ASSERT_EQ(m.OpenPort(pty.name(), 115200), 0);
        ASSERT_NO_FATAL_FAILURE(FeedAtLinePace(pty, bytes, 300, 5));
        ASSERT_TRUE(WaitUntil([&] { return navtest::NmeaTexts(sink).size() >= expectedTexts.size(); }, 30000))
            << navtest::NmeaTexts(sink).size() << " of " << expectedTexts.size();
        testsupport::PumpEvents(50);
        m.Destroy();
        navigation::SetClockSetter({});

        EXPECT_EQ(navtest::NmeaTexts(sink), expectedTexts);
        TNMEAStatistics st;
        m.GetStatistics(&st);
        EXPECT_EQ(st.entries[NMEA_STAT_BAD].count, mangled);
        EXPECT_EQ(st.entries[NMEA_STAT_BAD].third, mangled);  // incomplete
        EXPECT_EQ(st.badChecksumCount, 0);
        ExpectFix(sink, expected);
    }
}

// Garbage made from the fuzzy-case sentences: cut, shuffled, bytes flipped, checksums wrong,
// random bytes. Nothing of it may become a fix or a packet other than NMEA, and nothing may
// crash; what has a '$' and a checksum is counted bad.
TEST(GpsdLogs, GarbageGivesNoFix)
{
    const std::vector<std::string> sentences = LogSentences("gpsd_nmea-fuzzy-cases.log");
    std::mt19937 rng(11);
    std::string garbage;
    for (int round = 0; round < 40; ++round) {
        for (const std::string& s : sentences) {
            std::string line = s;
            switch (rng() % 4) {
            case 0: {  // a byte changed to another letter or digit: the checksum no longer matches
                static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
                char& ch = line[1 + rng() % (line.find('*') - 1)];
                const char was = ch;
                while (ch == was)
                    ch = kAlnum[rng() % 36];
                break;
            }
            case 1:  // the checksum digits wrong
                line[line.size() - 1] = line[line.size() - 1] == '0' ? '1' : '0';
                break;
            case 2:  // cut before its '*': the next '$' ends it
                line = line.substr(0, rng() % line.find('*'));
                break;
            default:  // random bytes without '$' or '*'
                for (char& ch : line)
                    ch = static_cast<char>(rng() % 256);
                std::replace(line.begin(), line.end(), '$', '#');
                std::replace(line.begin(), line.end(), '*', '#');
                break;
            }
            garbage += line + "\r\n";
        }
    }

    iotest::Pty pty;
    ASSERT_TRUE(pty.ok());
    navtest::ParentWnd parent;
    iotest::RecordingSink sink;
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, &sink));
    ASSERT_EQ(m.OpenPort(pty.name(), 115200), 0);
    ASSERT_TRUE(pty.Write(garbage));
    // A last good sentence marks the end of the garbage.
    ASSERT_TRUE(pty.Write(navtest::Wire("$GPTXT,01,01,02,end")));
    ASSERT_TRUE(WaitUntil([&] {
        const auto texts = navtest::NmeaTexts(sink);
        return !texts.empty() && texts.back() == "$GPTXT,01,01,02,end*";
    }, 20000));
    m.Destroy();

    for (const auto& packet : sink.packets()) {
        SDSHeader h;
        std::memcpy(&h, packet.data(), sizeof h);
        EXPECT_EQ(h.tag, SDS_TAG_NMEA);
    }
    const TNMEAFix fix = m.GetFix();
    EXPECT_EQ(fix.quality, 0);
    EXPECT_EQ(fix.latitude, NO_VALUE_D);
    EXPECT_EQ(fix.course, NO_VALUE);
    TNMEAStatistics st;
    m.GetStatistics(&st);
    EXPECT_GT(st.badChecksumCount, 0);
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].count + st.entries[NMEA_STAT_UNKNOWN].count,
              static_cast<int>(navtest::NmeaTexts(sink).size()));
}
