// What one settings change sends to the TEV sonar, worked out before anything is sent: which
// register groups go and with what values, from the settings in force and the request.
#include "sonar/TEVChannelConfig.h"
#include "sonar/TEVSonarManager.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Transducers of part code 1 on both sides (the manager's own before any discovery): 900 kHz
// on index 1, no ping rate limit below the ini's 60.
CSonarSettings InForce()
{
    CSonarSettings s;
    s.Mode = 1;
    s.Power = 1;
    s.Range = 75;
    s.RangeDelay = 0;
    s.PingRate = 5;
    s.LeftTransducerIndex = 1;
    s.RightTransducerIndex = 1;
    s.LinkState = SONAR_CONNECTED;
    return s;
}

CTEVChannelConfig OwnPingRate()
{
    CTEVChannelConfig c;
    c.UseMaxPingRate = false;
    return c;
}

TEST(TevSettingsPlan, GroupsSentFollowWhatChanged)
{
    struct Groups {
        bool periodOnly, queuePeriod, delay, window, flags, waveforms;
        bool operator==(const Groups&) const = default;
    };
    struct Case {
        const char* what;
        std::function<void(CSonarSettings&)> change;
        bool force;
        Groups sent;
    };
    const Case cases[] = {
        {"nothing", [](CSonarSettings&) {}, false, {false, false, false, false, false, false}},
        {"ping rate by 0.3", [](CSonarSettings& r) { r.PingRate += 0.3; }, false, {true, false, false, false, false, false}},
        // Above 0.1 and up to 0.2 the full path: the period is queued, no group changes.
        {"ping rate by 0.15", [](CSonarSettings& r) { r.PingRate += 0.15; }, false, {false, true, false, false, false, false}},
        {"ping rate by 0.05", [](CSonarSettings& r) { r.PingRate += 0.05; }, false, {false, false, false, false, false, false}},
        {"ping rate and link state", [](CSonarSettings& r) { r.PingRate += 0.3; r.LinkState = SONAR_DISCOVERY; }, false,
         {false, true, false, false, false, false}},
        {"range within 0.1", [](CSonarSettings& r) { r.Range += 0.05; }, false, {false, false, false, true, false, true}},
        {"range", [](CSonarSettings& r) { r.Range = 50; }, false, {false, false, false, true, false, true}},
        {"range delay", [](CSonarSettings& r) { r.RangeDelay = 10; }, false, {false, false, true, false, false, false}},
        {"mode", [](CSonarSettings& r) { r.Mode = 0; }, false, {false, false, false, false, true, false}},
        {"power", [](CSonarSettings& r) { r.Power = 0; }, false, {false, false, false, false, true, false}},
        {"port transducer", [](CSonarSettings& r) { r.LeftTransducerIndex = 2; }, false, {false, false, false, false, true, true}},
        {"starboard off", [](CSonarSettings& r) { r.RightTransducerIndex = 0; }, false, {false, false, false, false, true, true}},
        {"forced", [](CSonarSettings&) {}, true, {false, true, true, true, true, true}},
        {"forced ping rate alone", [](CSonarSettings& r) { r.PingRate += 0.3; }, true, {false, true, true, true, true, true}},
    };
    CTEVSonarManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CSonarSettings current = InForce();
        CSonarSettings request = current;
        c.change(request);
        const auto plan = manager.PlanSettings(current, request, c.force, OwnPingRate(), OwnPingRate());
        const Groups sent{plan.periodOnly, plan.queuePeriod, plan.writeDelay, plan.writeWindow, plan.writeFlags,
                          plan.writeWaveforms};
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(plan.Reprograms(), c.sent.delay || c.sent.window || c.sent.flags || c.sent.waveforms);
        EXPECT_EQ(plan.force, c.force);
    }
}

TEST(TevSettingsPlan, ValuesSent)
{
    struct Case {
        const char* what;
        double range, delay, pingRate;
        bool useMaxPingRate;
        double period;
        unsigned window, delayWord, decimation;
        int minSamples;
    };
    const Case cases[] = {
        // 0.1 s of range and 5 ms make the shortest period, longer than 1 / 10.
        {"75 m at 10", 75, 0, 10, false, 0.105, 5000, 0, 400, 990},
        {"slow rate kept", 75, 0, 2, false, 0.5, 5000, 0, 400, 990},
        {"maximum rate", 75, 0, 2, true, 0.105, 5000, 0, 400, 990},
        {"delay cut to the range", 75, 100, 1, false, 1.0, 5000, 5000, 400, 990},
        {"delay", 75, 15, 1, true, 0.125, 5000, 1000, 400, 990},
        // 4 ms of range: the decimation does not go below 30.
        {"short range", 3, 0, 1, true, 1 / 60.0, 200, 0, 30, 523},
    };
    CTEVSonarManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSonarSettings request = InForce();
        request.Range = c.range;
        request.RangeDelay = c.delay;
        request.PingRate = c.pingRate;
        CTEVChannelConfig config;
        config.UseMaxPingRate = c.useMaxPingRate;
        const auto plan = manager.PlanSettings(CSonarSettings{}, request, true, config, config);
        EXPECT_NEAR(plan.period, c.period, 1e-12);
        EXPECT_EQ(plan.windowWord, c.window);
        EXPECT_EQ(plan.delayWord, c.delayWord);
        EXPECT_EQ(plan.decimation, c.decimation);
        EXPECT_EQ(plan.minSamples, c.minSamples);
        EXPECT_DOUBLE_EQ(plan.askedRange, c.range);
    }
}

TEST(TevSettingsPlan, ChannelFlags)
{
    struct Case {
        const char* what;
        int mode, power, left, right;
        bool portTransmit, stbdTransmit;
        unsigned portFlags, stbdFlags;
        bool stopTransmit;
    };
    const Case cases[] = {
        {"manual, powered", 1, 1, 1, 2, true, true, 0x26, 0x46, false},
        {"transmit off on port", 1, 1, 2, 1, false, true, 0x44, 0x26, false},
        {"automatic: no transmit bit", 0, 1, 1, 1, true, true, 0x24, 0x24, false},
        {"manual without power", 1, 0, 1, 1, true, true, 0x22, 0x22, false},
        {"a side off has no flags", 1, 1, 0, 1, true, true, 0, 0x26, false},
        {"neither manual nor power", 0, 0, 1, 2, true, true, 0x20, 0x40, true},
    };
    CTEVSonarManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSonarSettings request = InForce();
        request.Mode = c.mode;
        request.Power = c.power;
        request.LeftTransducerIndex = c.left;
        request.RightTransducerIndex = c.right;
        CTEVChannelConfig port, stbd;
        port.TransmitEnable = c.portTransmit;
        stbd.TransmitEnable = c.stbdTransmit;
        const auto plan = manager.PlanSettings(InForce(), request, false, port, stbd);
        ASSERT_TRUE(plan.writeFlags);
        EXPECT_EQ(plan.portFlags, c.portFlags);
        EXPECT_EQ(plan.stbdFlags, c.stbdFlags);
        EXPECT_EQ(plan.stopTransmit, c.stopTransmit);
        if (plan.writeWaveforms) {
            EXPECT_EQ(plan.portOn, c.left > 0);
            EXPECT_EQ(plan.stbdOn, c.right > 0);
        }
    }
}

} // namespace
