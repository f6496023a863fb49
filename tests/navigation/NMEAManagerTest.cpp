// The NMEA input manager: sentence handlers, packets per visit, expiry, ZDA, ports and the
// stop while the sink is busy.
#include "NavTestSupport.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/ReferenceTime.h"
#include "navigation/NMEAManager.h"
#include "navigation/SystemClock.h"
#include "recording/DataManager.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <sys/ioctl.h>
#include <thread>

using navtest::Sentence;
using navtest::Wire;
using testsupport::WaitUntil;

namespace {

constexpr double N = NO_VALUE_D;
const double X = std::nan("");  // not checked

struct Expect {
    double lat = X, lon = X, course = X, heading = X, speed = X, depth = X;
    int quality = -1;
    double hdop = X, variation = X;
};

void Check(const CNMEAManager& m, const Expect& e)
{
    const TNMEAFix f = m.GetFix();
    auto near = [](const char* what, double got, double want, double tol) {
        if (!std::isnan(want)) {
            EXPECT_NEAR(got, want, want >= N ? 0.0 : tol) << what;
        }
    };
    near("latitude", f.latitude, e.lat, 1e-7);
    near("longitude", f.longitude, e.lon, 1e-7);
    near("course", f.course, e.course, 1e-4);
    near("heading", f.heading, e.heading, 1e-4);
    near("speed", f.speed, e.speed, 1e-5);
    near("depth", f.depth, e.depth, 1e-5);
    near("hdop", f.hdop, e.hdop, 1e-9);
    near("variation", m.GetMagneticVariation(), e.variation, 1e-9);
    if (e.quality >= 0) {
        EXPECT_EQ(f.quality, e.quality);
    }
}

Expect Make(std::initializer_list<std::pair<const char*, double>> values)
{
    Expect e;
    for (const auto& [k, v] : values) {
        const std::string key = k;
        if (key == "lat") e.lat = v;
        else if (key == "lon") e.lon = v;
        else if (key == "course") e.course = v;
        else if (key == "heading") e.heading = v;
        else if (key == "speed") e.speed = v;
        else if (key == "depth") e.depth = v;
        else if (key == "quality") e.quality = static_cast<int>(v);
        else if (key == "hdop") e.hdop = v;
        else if (key == "variation") e.variation = v;
    }
    return e;
}

} // namespace

TEST(NMEAManager, SentenceHandlers)
{
    struct Case {
        const char* name;
        std::vector<std::string> sentences;
        Expect expect;
    };
    const double kn = 1.94384449;
    const Case cases[] = {
        {"RMC with mode and variation",
         {"$GPRMC,094737,A,5251.0093,N,00518.8170,E,5.6,230.5,200818,1.4,E,A"},
         Make({{"lat", 52 + 51.0093 / 60}, {"lon", 5 + 18.8170 / 60}, {"speed", 5.6 / kn}, {"course", 230.5},
               {"quality", 2}, {"variation", 1.4}})},
        {"RMC status V", {"$GPRMC,094737,V,5251.0093,N,00518.8170,E,5.6,230.5,200818,1.4,E,A"},
         Make({{"lat", N}, {"course", N}, {"quality", 0}, {"variation", 0.0}})},
        {"RMC south-west without mode turns RTK into GPS",
         {"$GPGGA,1,0000.0,N,00000.0,E,4,09,1.0,0,M,0,M,,", "$GPRMC,1,A,3723.4567,S,12200.0,W,0,0,010101"},
         Make({{"lat", -37.390945}, {"lon", -122.0}, {"quality", 2}})},
        {"RMC without mode keeps differential",
         {"$GPGGA,1,0000.0,N,00000.0,E,2,09,1.0,0,M,0,M,,", "$GPRMC,1,A,0000.0,N,00000.0,E,0,0,010101"},
         Make({{"quality", 3}})},
        {"RMC variation west", {"$GPRMC,1,A,0000.0,N,00000.0,E,0,0,010101,3.5,W"}, Make({{"variation", -3.5}})},
        // An empty variation is no variation: the one HDG gave stays.
        {"RMC empty variation keeps the last one",
         {"$HCHDG,100.0,2.0,W,10.0,E", "$GPRMC,1,A,0000.0,N,00000.0,E,0,0,010101,,,A"},
         Make({{"variation", 10.0}, {"quality", 2}})},
        {"HDG with deviation and variation", {"$HCHDG,100.0,2.0,W,10.0,E"},
         Make({{"heading", 108.0}, {"variation", 10.0}})},
        {"HDG past north is normalised", {"$HCHDG,355.0,0.0,E,10.0,E"}, Make({{"heading", 5.0}})},
        {"HDG below north is normalised", {"$HCHDG,5.0,0.0,E,10.0,W"}, Make({{"heading", 355.0}, {"variation", -10.0}})},
        {"HDG without direction fields changes nothing", {"$HCHDG,100.0"}, Make({{"heading", N}, {"variation", 0.0}})},
        // A compass without variation between GPS sentences: the GPS's variation stays.
        {"HDG empty variation keeps the variation",
         {"$GPRMC,1,A,0000.0,N,00000.0,E,0,0,010101,3.5,W", "$HCHDG,100.0,2.0,W,,", "$HCHDG,101.0,,,,"},
         Make({{"heading", 101.0}, {"variation", -3.5}})},
        {"HDT", {"$GPHDT,274.5,T"}, Make({{"heading", 274.5}})},
        {"HDT of 360 is north", {"$GPHDT,360.0,T"}, Make({{"heading", 0.0}})},
        {"HDT just below 360 is north", {"$GPHDT,359.99999999,T"}, Make({{"heading", 0.0}})},
        {"HDT negative", {"$GPHDT,-10.0,T"}, Make({{"heading", 350.0}})},
        {"HDG just below 360 is north", {"$HCHDG,359.99999999,0.0,E,0.0,E"}, Make({{"heading", 0.0}})},
        // Standing still a receiver sends no course: that is no course, not north.
        {"RMC empty course and speed are no value",
         {"$GPRMC,094737,A,5251.0093,N,00518.8170,E,,,200818,,,A"},
         Make({{"lat", 52 + 51.0093 / 60}, {"course", N}, {"speed", N}, {"quality", 2}})},
        {"RMC empty course keeps the last one",
         {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", "$GPRMC,1,A,0000.0,N,00000.0,E,1.0,,010101"},
         Make({{"course", 54.7}, {"speed", 1.0 / kn}})},
        {"RMC empty position keeps the last one",
         {"$GPGLL,5119.881,N,00125.169,E,164326,A,D", "$GPRMC,1,A,,,,,2.0,90.0,010101"},
         Make({{"lat", 51.331350}, {"lon", 1.41948333}, {"course", 90.0}, {"speed", 2.0 / kn}})},
        {"HDT without a heading is no heading", {"$GPHDT,274.5,T", "$GPHDT,,T"}, Make({{"heading", 274.5}})},
        // A heading that is not a number is no heading, not north.
        {"HDG heading not a number", {"$HCHDG,A12.0,0.0,E,0.0,E"}, Make({{"heading", N}})},
        {"HDG heading not a number keeps the last one", {"$HCHDG,100.0,0.0,E,0.0,E", "$HCHDG,-,0.0,E,0.0,E"},
         Make({{"heading", 100.0}})},
        {"HDT heading not a number keeps the last one", {"$GPHDT,274.5,T", "$GPHDT,.,T"}, Make({{"heading", 274.5}})},
        {"GGA quality 5 is RTK", {"$GPGGA,1,4134.49821229,N,09345.03351845,W,5,09,1.2,0,M,0,M,,"},
         Make({{"lat", 41.574970205}, {"lon", -93.750558641}, {"quality", 4}, {"hdop", 1.2}})},
        {"GGA quality 9 leaves the quality",
         {"$GPGGA,1,0000.0,N,00000.0,E,2,09,1.0,0,M,0,M,,", "$GPGGA,1,0000.0,N,00000.0,E,9,09,0.0,0,M,0,M,,"},
         Make({{"quality", 3}, {"hdop", N}})},
        {"GGA empty HDOP", {"$GPGGA,1,0000.0,N,00000.0,E,1,09,,0,M,0,M,,"}, Make({{"quality", 2}, {"hdop", N}})},
        {"GGA without a position", {"$GPGGA,1,0000.0,N,00000.0,E,1,09,1,0,M,0,M,,", "$GPGGA,,,,,,0,,,,M,,M,,"},
         Make({{"lat", 0.0}, {"quality", 0}})},
        // A coordinate field empty or missing is no coordinate, in every position sentence.
        {"GGA empty longitude keeps the last one",
         {"$GPGGA,1,4134.0,N,09345.0,W,1,09,1.0,0,M,0,M,,", "$GPGGA,2,4135.0,N,,,1,09,1.0,0,M,0,M,,"},
         Make({{"lat", 41 + 35.0 / 60}, {"lon", -(93 + 45.0 / 60)}, {"quality", 2}})},
        {"GLL cut after its latitude keeps the longitude",
         {"$GPGLL,5119.881,N,00125.169,E,164326,A,D", "$GPGLL,5120.0,N"},
         Make({{"lat", 51 + 20.0 / 60}, {"lon", 1.41948333}, {"quality", 0}})},
        {"GLL status V keeps the position but no fix", {"$GPGLL,5119.881,N,00125.169,E,164326,V,N"},
         Make({{"lat", 51.331350}, {"lon", 1.41948333}, {"quality", 0}})},
        {"GLL differential", {"$ECGLL,5119.881,N,00125.169,E,164326,A,D"}, Make({{"lat", 51.331350}, {"quality", 3}})},
        {"VTG", {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"}, Make({{"course", 54.7}, {"speed", 5.5 / kn}})},
        {"VTG without a track", {"$GPVTG,,T,,M,,N,,K,N"}, Make({{"course", N}, {"speed", N}})},
        {"VTG without a speed", {"$GPVTG,054.7,T,034.4,M,,N,,K,A"}, Make({{"course", 54.7}, {"speed", N}})},
        // A receiver standing still sends its speed without a track.
        {"VTG speed without a track", {"$GPVTG,,T,,M,0.0,N,0.0,K,A"}, Make({{"course", N}, {"speed", 0.0}})},
        {"VTG speed without a track keeps the last track",
         {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", "$GPVTG,,T,,M,0.2,N,0.4,K,A"},
         Make({{"course", 54.7}, {"speed", 0.2 / kn}})},
        {"VTG empty speed keeps the last one",
         {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", "$GPVTG,060.0,T,,M,,N,,K,A"},
         Make({{"course", 60.0}, {"speed", 5.5 / kn}})},
        {"DPT", {"$SDDPT,5.3,0.4,"}, Make({{"depth", 5.3}})},
        {"DBT takes metres", {"$SDDBT,32.8,f,10.0,M,5.5,F"}, Make({{"depth", 10.0}})},
        {"empty DPT is no depth", {"$SDDPT,5.3,0.4,", "$SDDPT,,,"}, Make({{"depth", 5.3}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNMEAManager m;
        for (const std::string& s : c.sentences) {
            Sentence sentence(s);
            EXPECT_TRUE(m.DispatchSentence(sentence.get()));
        }
        Check(m, c.expect);
    }

    CNMEAManager off;
    off.SetAutoMagneticVariation(false);
    off.SetMagneticVariation(-4.0);
    Sentence hdg("$HCHDG,100.0,2.0,W,10.0,E");
    off.DispatchSentence(hdg.get());
    EXPECT_DOUBLE_EQ(off.GetMagneticVariation(), -4.0);
}

// Every number the handlers read, given one that is not finite (or is not once it is a
// float), or one beyond what its field can mean: that is no value, so what the field gave
// before stays. Only the HDOP, which every GGA sets, becomes no value.
TEST(NMEAManager, NumbersNotFiniteOrOutOfRangeAreNoValue)
{
    struct Field {
        const char* sentence;  // '#' stands for the field
        const char* good;
        Expect afterGood;
        std::vector<const char*> outOfRange;
        std::optional<Expect> afterBad = std::nullopt;  // none: afterGood's values stay
    };
    const double kn = 1.94384449;
    const Field fields[] = {
        {"$GPRMC,1,A,#,N,00518.8170,E,5.6,230.5,200818,1.4,E,A", "5251.0093", Make({{"lat", 52 + 51.0093 / 60}}),
         {"9000.1", "-9100.0", "4560.0"}},
        {"$GPRMC,1,A,5251.0093,N,#,E,5.6,230.5,200818,1.4,E,A", "00518.8170", Make({{"lon", 5 + 18.8170 / 60}}),
         {"18000.5", "00560.0"}},
        {"$GPRMC,1,A,5251.0093,N,00518.8170,E,#,230.5,200818,1.4,E,A", "5.6", Make({{"speed", 5.6 / kn}}), {"-0.1"}},
        {"$GPRMC,1,A,5251.0093,N,00518.8170,E,5.6,#,200818,1.4,E,A", "230.5", Make({{"course", 230.5}}),
         {"360.5", "-0.1"}},
        {"$GPRMC,1,A,5251.0093,N,00518.8170,E,5.6,230.5,200818,#,E,A", "1.4", Make({{"variation", 1.4}}), {"180.5"}},
        {"$HCHDG,#,0.0,E,0.0,E", "100.0", Make({{"heading", 100.0}}), {"360.5", "-360.5"}},
        {"$HCHDG,100.0,#,E,0.0,E", "2.0", Make({{"heading", 102.0}}), {"180.5"}, Make({{"heading", 100.0}})},
        {"$HCHDG,100.0,0.0,E,#,E", "10.0", Make({{"heading", 110.0}, {"variation", 10.0}}), {"180.5"},
         Make({{"heading", 100.0}, {"variation", 10.0}})},
        {"$GPHDT,#,T", "274.5", Make({{"heading", 274.5}}), {"360.5"}},
        {"$GPGGA,1,#,N,09345.0,W,1,09,1.2,0,M,0,M,,", "4134.0", Make({{"lat", 41 + 34.0 / 60}}), {"9000.1"}},
        {"$GPGGA,1,4134.0,N,#,W,1,09,1.2,0,M,0,M,,", "09345.0", Make({{"lon", -(93 + 45.0 / 60)}}), {"18000.1"}},
        {"$GPGGA,1,4134.0,N,09345.0,W,#,09,1.2,0,M,0,M,,", "5", Make({{"quality", 4}}), {"1.5", "-1"}},
        {"$GPGGA,1,4134.0,N,09345.0,W,1,09,#,0,M,0,M,,", "1.2", Make({{"hdop", 1.2}}), {"0.0005"},
         Make({{"hdop", N}})},
        {"$GPVTG,#,T,034.4,M,005.5,N,010.2,K,A", "054.7", Make({{"course", 54.7}}), {"360.5", "-1"}},
        {"$GPVTG,054.7,T,034.4,M,#,N,010.2,K,A", "005.5", Make({{"speed", 5.5 / kn}}), {"-1"}},
        {"$GPGLL,#,N,00125.169,E,164326,A,D", "5119.881", Make({{"lat", 51.331350}}), {"9000.1"}},
        {"$GPGLL,5119.881,N,#,E,164326,A,D", "00125.169", Make({{"lon", 1.41948333}}), {"18000.1"}},
        {"$SDDPT,#,0.4,", "5.3", Make({{"depth", 5.3}}), {"-0.1"}},
        {"$SDDBT,32.8,f,#,M,5.5,F", "10.0", Make({{"depth", 10.0}}), {"-0.1"}},
    };
    // 1e39 is finite only until it is stored as a float; 0x1p9999 is a hexadecimal infinity.
    const char* notFinite[] = {"1e999", "-1e999", "1e39", "0x1p9999"};
    auto with = [](std::string sentence, const char* value) {
        return sentence.replace(sentence.find('#'), 1, value);
    };
    for (const Field& f : fields) {
        std::vector<const char*> bad(std::begin(notFinite), std::end(notFinite));
        bad.insert(bad.end(), f.outOfRange.begin(), f.outOfRange.end());
        for (const char* value : bad) {
            const std::string text = with(f.sentence, value);
            SCOPED_TRACE(text);
            CNMEAManager m;
            Sentence good(with(f.sentence, f.good)), wrong(text);
            m.DispatchSentence(good.get());
            Check(m, f.afterGood);
            m.DispatchSentence(wrong.get());
            Check(m, f.afterBad.value_or(f.afterGood));
        }
    }
}

TEST(NMEAManager, StatisticsCountEverySentence)
{
    CNMEAManager m;
    Sentence rmc("$GPRMC,1,V,,,,,,,010101", 0), hdg("$HCHDG,100.0", 0), unknown("$GPGSV,1,1,00", 0);
    Sentence bad("$GPHDT,12.0,T", 0, true);
    for (const Sentence* s : {&rmc, &rmc, &hdg, &unknown, &bad})
        m.DispatchSentence(s->get());
    EXPECT_FALSE(m.DispatchSentence(nullptr));

    TNMEAStatistics st;
    m.GetStatistics(&st);
    EXPECT_EQ(st.entries[NMEA_STAT_RMC].count, 2);
    EXPECT_EQ(st.entries[NMEA_STAT_RMC].text, rmc.text);
    EXPECT_EQ(st.entries[NMEA_STAT_RMC].third, SENTENCE_SOURCE_SERIAL);
    EXPECT_EQ(st.entries[NMEA_STAT_HDG].count, 1);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].count, 1);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].text, unknown.text);
    EXPECT_EQ(st.entries[NMEA_STAT_HDT].count, 0);
    EXPECT_EQ(st.entries[NMEA_STAT_HDT].text, "None");
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].count, 1);
    EXPECT_EQ(st.badChecksumCount, 1);
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].text, bad.text);
    EXPECT_EQ(st.lastBadSource, SENTENCE_SOURCE_SERIAL);
    // A bad sentence never reaches the fix.
    EXPECT_EQ(m.GetFix().heading, NO_VALUE);
    m.GetStatistics(nullptr);
}

// Each entry shows its last text whole, however long the one before it, through both ways
// of reading the statistics; a new Create starts them again.
TEST(NMEAManager, StatisticsShowTheLastTextOfEachEntry)
{
    navtest::ParentWnd parent;
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, nullptr));
    Sentence longGsv("$GPGSV," + std::string(900, '7'), 0), gsv("$GPGSV,1,1,00", 0), hdt("$GPHDT,12.5,T", 0);
    for (const Sentence* s : {&longGsv, &hdt, &gsv})
        m.DispatchSentence(s->get());
    TNMEAStatistics st;
    m.GetStatistics(&st);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].count, 2);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].text, gsv.text);
    EXPECT_EQ(st.entries[NMEA_STAT_HDT].text, hdt.text);
    const TNMEAStatistics* live = MsgResult<WM_VORN_GETNMEASTATISTICS>(m.SendMessage(WM_VORN_GETNMEASTATISTICS));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->entries[NMEA_STAT_UNKNOWN].text, gsv.text);
    EXPECT_EQ(live->entries[NMEA_STAT_RMC].text, "None");

    ASSERT_TRUE(m.Create(&parent, nullptr));
    m.GetStatistics(&st);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].count, 0);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].text, "None");
    m.Destroy();
}

TEST(NMEAManager, SettingsAndPositionError)
{
    CNMEAManager m;
    for (auto [in, out] : {std::pair{0, 1000}, {-5, 1000}, {120000, 60000}, {90000, 60000}, {2500, 2500}}) {
        m.SetDataTimeout(in);
        EXPECT_EQ(m.GetDataTimeout(), out) << in;
    }
    struct Case {
        const char* gga;
        double error;
    };
    const Case cases[] = {
        {"$GPGGA,1,0000.0,N,00000.0,E,1,09,1.2,0,M,0,M,,", 18.0},
        {"$GPGGA,1,0000.0,N,00000.0,E,2,09,0.5,0,M,0,M,,", 1.5},
        {"$GPGGA,1,0000.0,N,00000.0,E,4,09,,0,M,0,M,,", 1.0},
        {"$GPGGA,1,0000.0,N,00000.0,E,6,09,2,0,M,0,M,,", 200.0},
        {"$GPGGA,1,0000.0,N,00000.0,E,0,09,1.2,0,M,0,M,,", N},
    };
    for (const Case& c : cases) {
        CNMEAManager fresh;
        Sentence s(c.gga);
        fresh.DispatchSentence(s.get());
        EXPECT_DOUBLE_EQ(fresh.GetPositionErrorEstimate(), c.error) << c.gga;
    }
}

TEST(NMEAManager, LongSentenceIsRecordedCut)
{
    // Alone, and dispatched and recorded in one step as a visit does.
    for (bool dispatched : {false, true}) {
        CNMEAManager m;
        iotest::RecordingSink sink;
        m.SetSink(&sink);
        Sentence s("$GPTXT," + std::string(1500, 'x'), 1234);
        if (dispatched)
            m.DispatchAndRecord(s.get());
        else
            m.SendNMEARecord(s.get());
        const auto packets = navtest::PacketsOf<SDSNmeaPacket>(sink, SDS_TAG_NMEA);
        ASSERT_EQ(packets.size(), 1u);
        const SDSNmeaPacket& p = packets[0];
        EXPECT_EQ(p.header.length, 1028u);
        EXPECT_EQ(p.header.timeStamp, 1234u);
        EXPECT_EQ(p.header.headerChecksum, SDSHeaderChecksum(p.header));
        EXPECT_EQ(p.kind, 1);
        EXPECT_EQ(p.textLength, 1024);
        EXPECT_EQ(std::string(p.text), s.text.substr(0, 1023));
    }
}

// Types that only look like a handled one are counted as unknown and change no fix.
TEST(NMEAManager, NearMissTypesAreUnknown)
{
    CNMEAManager m;
    iotest::RecordingSink sink;
    m.SetSink(&sink);
    const char* texts[] = {"$GPRMCX,1,A,5251.0,N,00518.8,E,5.6,230.5,200818", "$GPRM,1,A", "$GPrmc,1,A,5251.0,N",
                           "$PRMC,1,A,5251.0,N", "$GPHD,100.0", "$GPHDTT,100.0,T"};
    for (const char* t : texts) {
        Sentence s(t);
        m.DispatchAndRecord(s.get());
    }
    // A type needs a ',' or '*' after it; with '*' it is a sentence of no fields.
    Sentence bare("$GPHDT"), starred("$GPHDT*");
    bare.text.pop_back();  // no '*' at all
    bare.slot.text = bare.text.data();
    m.DispatchAndRecord(bare.get());
    m.DispatchAndRecord(starred.get());
    TNMEAStatistics st;
    m.GetStatistics(&st);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].count, static_cast<int>(std::size(texts)) + 1);
    EXPECT_EQ(st.entries[NMEA_STAT_UNKNOWN].text, bare.text);
    EXPECT_EQ(st.entries[NMEA_STAT_HDT].count, 1);
    EXPECT_EQ(st.entries[NMEA_STAT_RMC].count, 0);
    EXPECT_EQ(m.GetFix().latitude, NO_VALUE_D);
    EXPECT_EQ(m.GetFix().heading, NO_VALUE);
    EXPECT_EQ(navtest::PacketsOf<SDSNmeaPacket>(sink, SDS_TAG_NMEA).size(), std::size(texts) + 2);
}

namespace {

// A manager with a pseudo-terminal in slot 0, visited by the test on a driven clock.
class PortRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ManualTick::Set(5000000);
        platform::SetTickSource(&platform::ManualTick::Read);
        SetStreamClock(1600000000, 100000);
        ASSERT_TRUE(pty.ok());
        m.SetSink(&sink);
        ASSERT_EQ(m.OpenPort(pty.name(), 4800), 0);
    }
    void TearDown() override
    {
        m.Destroy();
        platform::SetTickSource(nullptr);
    }
    DWORD Now() const { return GetStreamTime(); }
    // Writes the lines and visits slot 0 until their NMEA packets are out.
    void Feed(const std::vector<std::string>& bodies, bool wire = true)
    {
        const std::size_t want = navtest::NmeaTexts(sink).size() + bodies.size();
        std::string bytes;
        for (const std::string& b : bodies)
            bytes += wire ? Wire(b) : b;
        ASSERT_TRUE(pty.Write(bytes));
        ASSERT_TRUE(WaitUntil([&] {
            m.VisitSlot(0, Now());
            return navtest::NmeaTexts(sink).size() >= want;
        }));
    }
    std::vector<SDSNavPacket> Navs() const { return navtest::PacketsOf<SDSNavPacket>(sink, SDS_TAG_NAV); }

    iotest::Pty pty;
    CNMEAManager m;
    iotest::RecordingSink sink;
};

} // namespace

TEST_F(PortRig, NavAndFatPacketsFollowTheVisits)
{
    const DWORD t0 = Now();
    Feed({"$GPRMC,1,V,5251.0093,N,00518.8170,E,5.6,230.5,200818,,", "$GPGLL,5119.881,N,00125.169,E,164326,V,N"});
    EXPECT_TRUE(Navs().empty());
    EXPECT_EQ(m.GetFix().quality, 0);

    platform::ManualTick::Advance(250);
    Feed({"$HEHDT,4.0,T"});
    auto navs = Navs();
    ASSERT_EQ(navs.size(), 1u);
    // Fields copied out of the packed packets before they are compared.
    const SDSHeader header = navs.back().header;
    const std::uint16_t kind = navs.back().kind;
    const double latitude = navs.back().latitude;
    const float heading = navs.back().heading, speed = navs.back().speed;
    EXPECT_EQ(header.length, 30u);
    EXPECT_EQ(header.timeStamp, t0 + 250);
    EXPECT_EQ(header.headerChecksum, SDSHeaderChecksum(header));
    EXPECT_EQ(kind, 1);
    EXPECT_NEAR(latitude, 51.331350, 1e-6);  // the GLL's position, stored without a fix
    EXPECT_FLOAT_EQ(heading, 4.0f);
    EXPECT_EQ(speed, NO_VALUE);

    Feed({"$SDDBT,32.8,f,10.0,M,5.5,F"});
    const auto fats = navtest::PacketsOf<SDSFatPacket>(sink, SDS_TAG_FAT);
    ASSERT_EQ(fats.size(), 1u);
    const std::uint32_t fatLength = fats[0].header.length;
    const float depth = fats[0].depth, second = fats[0].second;
    EXPECT_EQ(fatLength, 10u);
    EXPECT_FLOAT_EQ(depth, 10.0f);
    EXPECT_EQ(second, NO_VALUE);
    EXPECT_EQ(Navs().size(), 1u);

    // Every sentence is recorded, in order, with its reception time.
    const auto texts = navtest::NmeaTexts(sink);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "$HEHDT,4.0,T*");
}

// Sentences whose numbers are infinities are recorded as text; no packet carries one.
TEST_F(PortRig, NumbersThatAreNotFiniteReachNoPacket)
{
    Feed({"$HCHDG,1e999,0.0,E,0.0,E", "$GPHDT,1e999,T", "$GPVTG,1e999,T,,M,1e999,N,,K,A",
          "$GPRMC,1,A,1e999,N,1e999,E,1e999,1e999,200818,1e999,E,A", "$SDDPT,1e999,0.4,", "$SDDBT,1,f,1e999,M,,F"});
    EXPECT_EQ(navtest::NmeaTexts(sink).size(), 6u);
    EXPECT_TRUE(Navs().empty());
    EXPECT_TRUE(navtest::PacketsOf<SDSFatPacket>(sink, SDS_TAG_FAT).empty());
    // A GGA changes the fix whatever its numbers: its packet has no value in their places.
    Feed({"$GPGGA,1,1e999,N,1e999,E,1,09,1e999,0,M,0,M,,"});
    ASSERT_EQ(Navs().size(), 1u);
    const SDSNavPacket nav = Navs()[0];
    const double latitude = nav.latitude, longitude = nav.longitude;
    const float course = nav.course, heading = nav.heading, speed = nav.speed;
    EXPECT_EQ(latitude, NO_VALUE_D);
    EXPECT_EQ(longitude, NO_VALUE_D);
    EXPECT_EQ(course, NO_VALUE);
    EXPECT_EQ(heading, NO_VALUE);
    EXPECT_EQ(speed, NO_VALUE);
    EXPECT_EQ(m.GetFix().hdop, NO_VALUE_D);
}

TEST_F(PortRig, BadChecksumIsRecordedAndCountedButNotUsed)
{
    std::string line = Wire("$HEHDT,4.0,T");
    line[line.size() - 3] = line[line.size() - 3] == '0' ? '1' : '0';
    Feed({line}, false);
    EXPECT_TRUE(Navs().empty());
    EXPECT_EQ(m.GetFix().heading, NO_VALUE);
    TNMEAStatistics st;
    m.GetStatistics(&st);
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].count, 1);
    EXPECT_EQ(st.badChecksumCount, 1);
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].text, "$HEHDT,4.0,T*");
    EXPECT_EQ(navtest::NmeaTexts(sink).size(), 1u);
}

// A depth sentence that lost its checksum, then a good GGA: the GGA's fix arrives, and the
// other is recorded and counted as an incomplete bad sentence, never used.
TEST_F(PortRig, ASentenceWithoutItsChecksumCostsOnlyItself)
{
    Feed({"$SDDBT,32.8,f,10.0,M,5.5,F\r\n", Wire("$GPGGA,1,5119.881,N,00125.169,E,1,09,1.0,0,M,0,M,,")}, false);
    EXPECT_EQ(navtest::NmeaTexts(sink),
              (std::vector<std::string>{"$SDDBT,32.8,f,10.0,M,5.5,F", "$GPGGA,1,5119.881,N,00125.169,E,1,09,1.0,0,M,0,M,,*"}));
    EXPECT_NEAR(m.GetFix().latitude, 51.331350, 1e-6);
    EXPECT_EQ(m.GetFix().quality, 2);
    EXPECT_EQ(m.GetFix().depth, NO_VALUE);
    EXPECT_TRUE(navtest::PacketsOf<SDSFatPacket>(sink, SDS_TAG_FAT).empty());
    TNMEAStatistics st;
    m.GetStatistics(&st);
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].count, 1);
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].third, 1);
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].text, "$SDDBT,32.8,f,10.0,M,5.5,F");
    EXPECT_EQ(st.badChecksumCount, 0);
    EXPECT_EQ(st.entries[NMEA_STAT_DBT].count, 0);
    EXPECT_EQ(st.entries[NMEA_STAT_GGA].count, 1);
}

TEST_F(PortRig, ValuesExpireAfterTheTimeout)
{
    Feed({"$HEHDT,4.0,T", "$SDDPT,5.3,0.4,"});
    const DWORD t = Now();
    m.VisitSlot(0, t + 10000);
    EXPECT_FLOAT_EQ(m.GetFix().heading, 4.0f);  // an age of exactly the time-out does not expire
    m.VisitSlot(0, t + 10001);
    EXPECT_EQ(m.GetFix().heading, NO_VALUE);
    EXPECT_EQ(m.GetFix().depth, NO_VALUE);
    // Expiry alone sends nothing; the next packet carries the missing values.
    const std::size_t navs = Navs().size();
    EXPECT_EQ(navs, 1u);
    platform::ManualTick::Advance(10001);
    Feed({"$GPGGA,1,0000.0,N,00000.0,E,1,09,1.0,0,M,0,M,,"});
    ASSERT_EQ(Navs().size(), 2u);
    const float heading = Navs().back().heading;
    const double latitude = Navs().back().latitude;
    EXPECT_EQ(heading, NO_VALUE);
    EXPECT_DOUBLE_EQ(latitude, 0.0);

    m.SetDataTimeout(1000);
    m.VisitSlot(0, Now() + 1001);
    EXPECT_EQ(m.GetFix().latitude, N);
    EXPECT_EQ(m.GetFix().quality, 0);
    EXPECT_EQ(m.GetPositionErrorEstimate(), N);
}

// A sonar's SYNC sets the stream clock back a little: the values of the last moments stay in
// the next NAV packet. One from before a step back longer than the time-out is stale.
TEST_F(PortRig, AClockSteppedBackKeepsRecentValues)
{
    Feed({"$HEHDT,4.0,T", "$SDDPT,5.3,0.4,"});
    const DWORD t = Now();
    for (DWORD back : {5u, 50u}) {
        SCOPED_TRACE(back);
        SetStreamClock(1600000000, t - back);
        Feed({"$GPGGA,1,0000.0,N,00000.0,E,1,09,1.0,0,M,0,M,,"});
        const float heading = Navs().back().heading;
        const DWORD stamp = Navs().back().header.timeStamp;
        EXPECT_FLOAT_EQ(heading, 4.0f);
        EXPECT_EQ(stamp, t - back);
        EXPECT_FLOAT_EQ(m.GetFix().depth, 5.3f);
    }
    SetStreamClock(1600000000, t - 10051);
    Feed({"$GPGGA,1,0000.0,N,00000.0,E,1,09,1.0,0,M,0,M,,"});
    const float heading = Navs().back().heading;
    const double latitude = Navs().back().latitude;
    EXPECT_EQ(heading, NO_VALUE);
    EXPECT_EQ(m.GetFix().depth, NO_VALUE);
    EXPECT_DOUBLE_EQ(latitude, 0.0);  // the sentence just read
}

// A burst that laps the port's ring before a visit: what is gone is counted, and everything
// the ring still held reaches the sink, in order.
TEST_F(PortRig, LappedRingLosesOnlyWhatWasOverwritten)
{
    constexpr int kSent = 20;  // more than the ring's 16
    std::string bytes;
    for (int i = 0; i < kSent; ++i)
        bytes += Wire("$HEHDT," + std::to_string(i) + ",T");
    ASSERT_TRUE(pty.Write(bytes));
    ASSERT_TRUE(WaitUntil([&] {
        int queued = 0;
        return ::ioctl(pty.slave(), FIONREAD, &queued) == 0 && queued == 0;
    }));
    ASSERT_TRUE(WaitUntil([&] {
        m.VisitSlot(0, Now());
        return navtest::NmeaTexts(sink).size() + m.GetLostSentenceCount() >= kSent;
    }));
    const auto texts = navtest::NmeaTexts(sink);
    EXPECT_EQ(texts.size() + m.GetLostSentenceCount(), static_cast<std::size_t>(kSent));
    ASSERT_FALSE(texts.empty());
    // The port may hand its bytes over in several reads, so which ones were overwritten
    // depends on when the visits fell; what arrives is in order, once each, and ends with the
    // last one sent.
    int previous = -1;
    for (const std::string& text : texts) {
        ASSERT_EQ(text.rfind("$HEHDT,", 0), 0u) << text;
        const int n = std::stoi(text.substr(7));
        EXPECT_GT(n, previous) << text;
        previous = n;
    }
    EXPECT_EQ(previous, kSent - 1);
}

TEST_F(PortRig, PortTableAndNames)
{
    iotest::Pty more[4];
    EXPECT_EQ(m.OpenPort(more[0].name(), 9600), 1);
    EXPECT_EQ(m.OpenPort(more[1].name(), 4800), 2);
    EXPECT_EQ(m.OpenPort("/dev/does-not-exist", 4800), -1);
    EXPECT_EQ(m.OpenPort(more[2].name(), 4800), 3);
    EXPECT_EQ(m.OpenPort(more[3].name(), 4800), -1);  // a fifth port

    std::vector<std::string> names;
    for (const char* n = m.GetFirstPortName(); n; n = m.GetNextPortName())
        names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{pty.name(), more[0].name(), more[1].name(), more[2].name()}));
    EXPECT_EQ(m.GetPortBaud(more[0].name()), 9600);
    EXPECT_EQ(m.GetPortBaud("nothing"), 0);

    EXPECT_EQ(m.ClosePort(more[0].name()), 1);
    EXPECT_EQ(m.ClosePort(more[0].name()), -1);
    EXPECT_STREQ(m.GetPortName(1), more[1].name().c_str());
    EXPECT_EQ(m.GetPortName(3), nullptr);
    EXPECT_EQ(m.GetPortName(-1), nullptr);
    EXPECT_EQ(m.OpenPort(more[3].name(), 4800), 1);  // the freed slot
}

namespace {

struct ZdaCase {
    const char* fields;
    std::int64_t usec;  // -1: refused
};

} // namespace

TEST(NMEAManagerZda, ValidatedBeforeTheClockOrTheSurveyTimeMoves)
{
    const ZdaCase cases[] = {
        {"123456.78,05,06,2019,00,00", 1559738096780000},
        {"235960,31,12,2016,,", 1483228800000000},  // a leap second
        {"000000,29,02,2020,00,00", 1582934400000000},
        {"130711,01,06,2011,01,00", 1306933631000000},
        {"000000,29,02,2019,00,00", -1},
        {"240000,01,01,2020,00,00", -1},
        {"126000,01,01,2020,00,00", -1},
        {"120061,01,01,2020,00,00", -1},
        {"1200,01,01,2020,00,00", -1},
        {"12a000,01,01,2020,00,00", -1},
        {"120000,00,01,2020,00,00", -1},
        {"120000,31,04,2020,00,00", -1},
        {"120000,01,13,2020,00,00", -1},
        {"120000,01,01,1969,00,00", -1},
        {"120000,01,01,19,00,00", -1},
        {"120000,01,01,2107,00,00", -1},  // past the 32-bit count
        {",,,,,", -1},
        {"120000", -1},
    };
    std::vector<std::int64_t> set;
    bool accept = true;
    navigation::SetClockSetter([&](std::int64_t usec) {
        set.push_back(usec);
        return accept;
    });
    navtest::ParentWnd parent;
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, nullptr));
    int refused = 0;
    for (const ZdaCase& c : cases) {
        SCOPED_TRACE(c.fields);
        set.clear();
        const std::size_t posted = parent.Messages(WM_VORN_SYNCTIME).size();
        Sentence zda(std::string("$GPZDA,") + c.fields);
        m.DispatchSentence(zda.get());
        testsupport::PumpEvents(5);
        const auto syncs = parent.Messages(WM_VORN_SYNCTIME);
        if (c.usec < 0) {
            ++refused;
            EXPECT_TRUE(set.empty());
            EXPECT_EQ(syncs.size(), posted);
        } else {
            EXPECT_EQ(set, std::vector<std::int64_t>{c.usec});
            ASSERT_TRUE(WaitUntil([&] { return parent.Messages(WM_VORN_SYNCTIME).size() == posted + 1; }));
            EXPECT_EQ(MsgW<WM_VORN_SYNCTIME>(parent.Messages(WM_VORN_SYNCTIME).back().wParam),
                      static_cast<DWORD>(c.usec / 1000000));
        }
    }
    TNMEAStatistics st;
    m.GetStatistics(&st);
    EXPECT_EQ(st.entries[NMEA_STAT_ZDA].count, static_cast<int>(std::size(cases)));
    EXPECT_EQ(st.entries[NMEA_STAT_BAD].count, refused);
    EXPECT_EQ(st.badChecksumCount, 0);

    // A refused clock set still moves the survey time; with the option off nothing is set.
    for (bool sync : {true, false}) {
        accept = false;
        set.clear();
        m.SetSyncTimeWithZDA(sync);
        const std::size_t posted = parent.Messages(WM_VORN_SYNCTIME).size();
        Sentence zda("$GPZDA,123456.78,05,06,2019,00,00");
        m.DispatchSentence(zda.get());
        EXPECT_EQ(set.size(), sync ? 1u : 0u);
        ASSERT_TRUE(WaitUntil([&] { return parent.Messages(WM_VORN_SYNCTIME).size() == posted + 1; }));
    }
    m.Destroy();
    navigation::SetClockSetter({});
}

TEST(NMEAManagerZda, RefusedSystemClockIsTracedOnce)
{
    // A system bus that is not there refuses like a time service that says no, and never
    // touches this machine's clock, even for root.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ondrell-test-bus", 1);
    navigation::SetClockSetter({});
    navtest::TraceLines trace;
    EXPECT_FALSE(navigation::SetSystemClock(1559738096780000));
    EXPECT_FALSE(navigation::SetSystemClock(1559738096780000));
    EXPECT_EQ(trace.Count("Setting the PC clock from ZDA was refused"), 1);
}

TEST(NMEAManagerLife, CreateSubscribesAndDestroyUnsubscribes)
{
    navtest::ParentWnd parent;
    CNMEAManager m;
    EXPECT_FALSE(m.Create(nullptr, nullptr));
    ASSERT_TRUE(m.Create(&parent, nullptr));
    EXPECT_TRUE(m.IsCreated());
    ASSERT_EQ(parent.Messages(WM_VORN_SUBSCRIBE).size(), 1u);
    EXPECT_EQ(parent.Messages(WM_VORN_SUBSCRIBE)[0].wParam, reinterpret_cast<WPARAM>(static_cast<CWnd*>(&m)));
    CDataManager dm;
    m.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm));
    EXPECT_EQ(m.GetSink(), static_cast<CSDSCallback*>(&dm));
    m.SendMessage(WM_VORN_CLEARDATAMANAGER);
    EXPECT_EQ(m.GetSink(), nullptr);
    EXPECT_NE(m.SendMessage(WM_VORN_GETNMEASTATISTICS), 0);
    EXPECT_TRUE(m.Destroy());
    EXPECT_FALSE(m.IsCreated());
    EXPECT_EQ(parent.Messages(WM_VORN_UNSUBSCRIBE).size(), 1u);
    EXPECT_TRUE(m.Destroy());  // nothing left to do
    EXPECT_EQ(parent.Messages(WM_VORN_UNSUBSCRIBE).size(), 1u);
}

// The data manager's NAV handling sends to the frame on the user-interface thread; stopping
// the manager, or replacing its sink, while the worker waits there must neither deadlock nor
// free what the worker uses.
TEST(NMEAManagerLife, StopAndSinkChangeWhileTheSinkWaitsForTheInterfaceThread)
{
    navtest::ParentWnd parent;
    navtest::ParentWnd ui;  // stands for the frame the sink sends to
    iotest::Pty pty;
    ASSERT_TRUE(pty.ok());
    iotest::RecordingSink sink;
    std::atomic<int> inSink{0};
    std::atomic<bool> afterChange{false};
    std::atomic<int> callsAfterChange{0};
    sink.SetHook([&] {
        if (afterChange.load())
            ++callsAfterChange;
        ++inSink;
        ui.SendMessage(WM_USER + 1);  // waits for the test thread
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, &sink));
    ASSERT_GE(m.OpenPort(pty.name(), 115200), 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pty.Write(Wire("$HEHDT," + std::to_string(i) + ".0,T")));
    ASSERT_TRUE(WaitUntil([&] { return inSink.load() > 0; }));
    m.SetSink(nullptr);
    afterChange = true;
    testsupport::PumpEvents(100);
    EXPECT_EQ(callsAfterChange.load(), 0);

    m.SetSink(&sink);
    afterChange = false;
    ASSERT_TRUE(pty.Write(Wire("$HEHDT,99.0,T")));
    const int before = inSink.load();
    ASSERT_TRUE(WaitUntil([&] { return inSink.load() > before; }));
    // Stopped while the worker is inside the sink, waiting for this thread.
    EXPECT_TRUE(m.Destroy());
    EXPECT_FALSE(m.IsCreated());
    EXPECT_EQ(m.GetPortName(0), nullptr);
}

// Every ZDA makes the worker read its parent and post to it. Stopped while ZDA sentences keep
// coming, the manager has ended its worker before it tells the parent it leaves and forgets it:
// while the parent handles that message (given time for another sentence here), no ZDA is
// handled any more.
TEST(NMEAManagerLife, StopWhileZdaSentencesArrive)
{
    std::atomic<int> handled{0};
    navigation::SetClockSetter([&](std::int64_t) {
        ++handled;
        return true;
    });
    class SlowParent : public navtest::ParentWnd {
    public:
        explicit SlowParent(const std::atomic<int>& zdas) : m_zdas(zdas) {}
        int handledWhileLeaving = -1;

    protected:
        LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
        {
            if (msg == WM_VORN_UNSUBSCRIBE) {
                const int before = m_zdas.load();
                for (int i = 0; i < 60 && m_zdas.load() == before; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                handledWhileLeaving = m_zdas.load() - before;
            }
            return ParentWnd::WindowProc(msg, wParam, lParam);
        }

    private:
        const std::atomic<int>& m_zdas;
    } parent(handled);
    iotest::Pty pty;
    ASSERT_TRUE(pty.ok());
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, nullptr));
    ASSERT_GE(m.OpenPort(pty.name(), 115200), 0);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const std::string zda = Wire("$GPZDA,123456.78,05,06,2019,00,00");
        while (writing.load())
            pty.Write(zda.data(), zda.size(), 20);
    });
    const bool posted = WaitUntil([&] { return parent.Messages(WM_VORN_SYNCTIME).size() >= 3; });
    EXPECT_TRUE(m.Destroy());
    writing = false;
    writer.join();
    navigation::SetClockSetter({});
    ASSERT_TRUE(posted);
    EXPECT_FALSE(m.IsCreated());
    EXPECT_EQ(parent.Messages(WM_VORN_UNSUBSCRIBE).size(), 1u);
    EXPECT_EQ(parent.handledWhileLeaving, 0);
}
