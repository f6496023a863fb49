// Stored pings share their channel, navigation, sensor and status blocks with the pings
// around them. The sharing must not show: every ping reads back what was current at its time,
// through a Clear and a second pass over the same source.
#include "recording/ElementDecoder.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using namespace sdsbuild;

namespace {

class NoEvents : public IPingEvents {
public:
    void LinkEvents(int, int*, int*) override {}
};

int Decode(CElementDecoder& d, int index, const Bytes& packet, double time)
{
    SDSIndexEntry e{};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = time;
    e.subKey = packet[12];
    return d.Decode(index, &e, packet.data() + 16);
}

// What a ping must read: the last value of each kind sent before it.
struct Expected {
    double towfishDepth, altitude, roll, sonarTemperature, latitude;
    float frequency;
    int record;
    std::uint32_t pingNumber;
};

// Rounds of twelve SNR2 pings, 0.1 s apart. Before some of them a sensor, status or NAV
// packet changes a value; some repeat the value they had (a new set time all the same), a
// roll of -0 follows one of +0, and the channel's frequency changes and changes back.
std::vector<Expected> Play(CElementDecoder& d, int rounds)
{
    std::vector<Expected> out;
    Expected now{NO_VALUE_D, NO_VALUE_D, NO_VALUE_D, NO_VALUE_D, NO_VALUE_D, 0, -1, 0};
    const std::map<int, float> frequencyFrom = {{0, 400000.f}, {5, 500000.f}, {8, 400000.f}};
    float frequency = 0;
    int index = 0;
    for (int n = 0; n < 12 * rounds; ++n) {
        const int i = n % 12;
        const float round = static_cast<float>(n / 12);
        const double t = 1.0 + 0.1 * n;
        if (i == 0 || i == 4 || i == 5) {
            const float depth = (i == 4 ? 7.5f : 6.f) + round;
            EXPECT_EQ(Decode(d, index++, Fat(0, 2, depth, 3.f), t - 0.01), 1);
            now.towfishDepth = depth;
            now.altitude = 3.f;
        }
        if (i == 2 || i == 7) {
            const float roll = i == 2 ? 0.f : -0.f;
            EXPECT_EQ(Decode(d, index++, Ornt(0, roll, 1.f, 2.f), t - 0.01), 1);
            now.roll = roll;
        }
        if (i == 3 || i == 9) {
            const float temperature = (i == 3 ? 11.f : 12.5f) + round;
            EXPECT_EQ(Decode(d, index++, Packet(TAG_WYR, Writer().u8(1).f32(temperature).take()), t - 0.01), 1);
            now.sonarTemperature = temperature;
        }
        if (i == 0 || i == 3 || i == 6) {
            const double latitude = 59.0 + i + 10 * round;
            EXPECT_EQ(Decode(d, index++, Nav(0, latitude, 10.0, 1.f, 2.f, 3.f), t - 0.02), 1);
            now.latitude = latitude;
        }
        if (auto f = frequencyFrom.find(i); f != frequencyFrom.end())
            frequency = f->second;
        std::vector<Snr2Channel> ch(1);
        ch[0].id = 1;
        ch[0].frequency = frequency;
        ch[0].samples.assign(50, 9);
        now.frequency = frequency;
        now.record = index;
        now.pingNumber = 100u + static_cast<std::uint32_t>(n);
        EXPECT_EQ(Decode(d, index++, Snr2(now.pingNumber, 1500.f, ch), t), 1) << n;
        out.push_back(now);
    }
    return out;
}

void ExpectAsPlayed(CElementDecoder& d, const std::vector<Expected>& expected, const char* pass)
{
    ASSERT_EQ(d.GetSonarElementCount(), static_cast<int>(expected.size())) << pass;
    for (int i = 0; i < d.GetSonarElementCount(); ++i) {
        const CSonarElement* e = d.GetSonarElement(i);
        const Expected& x = expected[static_cast<std::size_t>(i)];
        SCOPED_TRACE(testing::Message() << pass << " ping " << i);
        EXPECT_EQ(e->sensors->towfishDepth, x.towfishDepth);
        EXPECT_EQ(e->sensors->altitude, x.altitude);
        EXPECT_EQ(e->sensors->roll, x.roll);
        EXPECT_EQ(std::signbit(e->sensors->roll), std::signbit(x.roll));
        EXPECT_EQ(e->status->sonarTemperature, x.sonarTemperature);
        EXPECT_EQ(e->navigation->latitude, x.latitude);
        EXPECT_EQ(e->GetChannelFrequency(1), x.frequency);
        EXPECT_TRUE(e->channels[1].valid);
        EXPECT_FALSE(e->channels[0].valid);
        EXPECT_EQ(e->GetChannelHeaderIndex(1), x.record);
        EXPECT_EQ(e->channelPingNumber[1], x.pingNumber);
        EXPECT_EQ(e->sampleCounts[1], 50);
        EXPECT_EQ(e->elementIndex, i);
    }
}

} // namespace

TEST(ElementBlocks, EveryPingReadsItsOwnTimeThroughClearAndASecondPass)
{
    NoEvents events;
    CElementDecoder d(events);
    const std::vector<Expected> expected = Play(d, 1);
    ExpectAsPlayed(d, expected, "first");

    // Pings with nothing new between them share blocks; a change gives the next ping its own.
    const auto at = [&](int i) { return d.GetSonarElement(i); };
    EXPECT_EQ(at(10)->sensors, at(11)->sensors);
    EXPECT_EQ(at(10)->status, at(11)->status);
    EXPECT_EQ(at(10)->channels, at(11)->channels);
    EXPECT_EQ(at(10)->navigation, at(11)->navigation);
    EXPECT_NE(at(6)->sensors, at(7)->sensors);
    EXPECT_NE(at(8)->status, at(9)->status);
    EXPECT_NE(at(4)->channels, at(5)->channels);
    EXPECT_NE(at(5)->navigation, at(6)->navigation);
    // Once the fix is steady the ping reads the navigation list's own copy.
    EXPECT_EQ(at(11)->navigation, d.GetNavElement(at(11)->navigationIndex));

    // A longer source from the same start reuses the memory of the first; nothing of the
    // first may show.
    d.Clear();
    ASSERT_EQ(d.GetSonarElementCount(), 0);
    ExpectAsPlayed(d, Play(d, 3), "second");
}
