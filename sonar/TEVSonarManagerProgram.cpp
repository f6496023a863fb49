// How operator settings and channel configurations become the sonar's registers.
#include "sonar/TEVSonarManager.h"

#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Turns operator settings and channel configurations into register writes, and reads from the
// devices what that needs. ApplySettings runs the main path: PlanSettings works out timing and
// register words without touching the device, SendSettings sends them, normally as one queued
// batch, and CommitOrRollback either records the new settings and updates the receiver or restores
// what was in force. ProgramWaveforms builds the pulse and filter of each side for that batch.
// DiscoverTransducers has to run first, because frequencies and limits come from the part codes it
// reads. The aux methods exchange text with the unit on the aux port.
double CTEVSonarManager::PortFrequency(int index) const
{
    return index <= 0 ? 0.0 : CTEVTransducer(m_PortInfo.GetPartCode()).GetFrequency(index - 1);
}

double CTEVSonarManager::StbdFrequency(int index) const
{
    return index <= 0 ? 0.0 : CTEVTransducer(m_StbdInfo.GetPartCode()).GetFrequency(index - 1);
}

// A side that is off (index 0) looks up -1, which the table reads as its second entry.
double CTEVSonarManager::PortMaxPingRate(int index) const
{
    return CTEVTransducer(m_PortInfo.GetPartCode()).GetMaxPingRate(index - 1);
}

double CTEVSonarManager::StbdMaxPingRate(int index) const
{
    return CTEVTransducer(m_StbdInfo.GetPartCode()).GetMaxPingRate(index - 1);
}

double CTEVSonarManager::PortMaxRange(int index) const
{
    return index <= 0 ? 0.0 : CTEVTransducer(m_PortInfo.GetPartCode()).GetMaxRange(index - 1);
}

double CTEVSonarManager::StbdMaxRange(int index) const
{
    return index <= 0 ? 0.0 : CTEVTransducer(m_StbdInfo.GetPartCode()).GetMaxRange(index - 1);
}

double CTEVSonarManager::MaxPingRate(const CSonarSettings& r) const
{
    return std::min({PortMaxPingRate(r.LeftTransducerIndex), StbdMaxPingRate(r.RightTransducerIndex), m_dMaxPingRate});
}

bool CTEVSonarManager::OnlyPingRateChanged(const CSonarSettings& r) const
{
    return OnlyPingRateChanged(r, GetCurrentSettings());
}

// True when sending the period alone is enough. Small differences in range and delay are ignored.
// A rate change from 10.0 to 10.15 is under 0.2 and gives false; PlanSettings then takes its full
// path, where a limit of 0.1 decides whether the period is queued.
bool CTEVSonarManager::OnlyPingRateChanged(const CSonarSettings& r, const CSonarSettings& c)
{
    return r.LinkState == c.LinkState && r.LeftTransducerIndex == c.LeftTransducerIndex &&
           r.RightTransducerIndex == c.RightTransducerIndex && r.Mode == c.Mode && r.Power == c.Power &&
           r.Samples == c.Samples && r.SampleParam == c.SampleParam && std::fabs(r.Range - c.Range) <= 0.1 &&
           std::fabs(r.RangeDelay - c.RangeDelay) <= 0.1 && std::fabs(r.PingRate - c.PingRate) > 0.2;
}

// Compares the request r with the settings in force c and notes which register groups must be
// written and with what values. It is const and sends nothing, so the plan is complete before the
// run is disturbed. With force, every group is planned whatever the comparison says.
CTEVSonarManager::SettingsPlan CTEVSonarManager::PlanSettings(const CSonarSettings& c, const CSonarSettings& r,
                                                              bool force, const CTEVChannelConfig& portConfig,
                                                              const CTEVChannelConfig& stbdConfig) const
{
    SettingsPlan p;
    p.force = force;
    p.manual = r.Mode == 1;
    p.power = r.Power == 1;
    p.portKHz = PortFrequency(r.LeftTransducerIndex) / 1000.0;
    p.stbdKHz = StbdFrequency(r.RightTransducerIndex) / 1000.0;
    // Sound goes out and back at 1500 m/s: a range of 75 m gives T = 0.1 s. The delay is capped at
    // T. With no delay the shortest period is 0.105 s, about 9.5 pings a second, unless
    // MaxPingRate demands a longer one. A request for 20 pings (0.05 s) is stretched to 0.105 s;
    // one for 5 pings keeps its 0.2 s.
    const double T = r.Range / 1500.0 * 2.0;
    const double D = std::min(r.RangeDelay / 1500.0 * 2.0, T);
    const double P = std::max(T + D + 0.005, 1.0 / MaxPingRate(r));
    double Q = r.PingRate > 0 ? std::max(1.0 / r.PingRate, P) : P;
    if (portConfig.UseMaxPingRate)
        Q = P;
    p.askedRange = r.Range;
    p.rangeTime = T;
    p.delayTime = D;
    p.period = Q;
    p.stopTransmit = !p.manual && !p.power;
    if (!force && OnlyPingRateChanged(r, c)) {
        p.periodOnly = true;
        return p;
    }
    p.queuePeriod = std::fabs(c.PingRate - 1.0 / Q) > 0.1 || force;
    if (r.RangeDelay != c.RangeDelay || force) {
        p.writeDelay = true;
        // The word counts steps of 20 microseconds, rounded to the nearest: a delay of 15 m is
        // 0.02 s and gives 1000.
        p.delayWord = static_cast<unsigned>(D * 1000000.0 / 20.0 + 0.5);
    }
    if (r.Range != c.Range || force) {
        p.writeWindow = true;
        p.windowWord = static_cast<unsigned>(T * 1000000.0 / 20.0 + 0.5);
        // N counts four samples per microsecond of window. For 75 m N is 400000; with
        // m_nMaxSamples at 2000 the decimation is 200 and the minimum 400000 / 200 - 10 = 1990.
        // For 5 m N is 26664, which would give 13, so the floor of 30 applies and the minimum is
        // 878.
        const long long N = static_cast<long long>(T * 1000000.0) * 4;
        const long long decimation = std::max<long long>(N / m_nMaxSamples, 30);
        p.decimation = static_cast<unsigned>(decimation);
        // The receiver holds 3999 samples a side: a higher minimum would drop every ping.
        p.minSamples =
            static_cast<int>(std::min<long long>(N / decimation - 10, CTEVSonarReceiver::MAX_SAMPLES_PER_SIDE));
    }
    if (r.Power != c.Power || r.Mode != c.Mode || r.LeftTransducerIndex != c.LeftTransducerIndex ||
        r.RightTransducerIndex != c.RightTransducerIndex || force) {
        auto flags = [&](const CTEVChannelConfig& config, int index) {
            unsigned f = 0;
            if (p.manual && config.TransmitEnable)
                f |= tevreg::ENABLE_TRANSMIT;
            if (p.power)
                f |= tevreg::ENABLE_POWER;
            if (index == 1)
                f |= tevreg::ENABLE_TRANSDUCER1;
            else if (index == 2)
                f |= tevreg::ENABLE_TRANSDUCER2;
            // A side that is off gets 0 whatever the mode, so neither transmit nor power stays
            // enabled on it.
            return index < 1 ? 0u : f;
        };
        p.writeFlags = true;
        p.portFlags = flags(portConfig, r.LeftTransducerIndex);
        p.stbdFlags = flags(stbdConfig, r.RightTransducerIndex);
    }
    // Range belongs in this test because SendSettings hands it to the range models, which supply
    // bandwidth and duty for adaptive chirps.
    if (r.LeftTransducerIndex != c.LeftTransducerIndex || r.RightTransducerIndex != c.RightTransducerIndex ||
        r.Range != c.Range || force) {
        p.writeWaveforms = true;
        p.portOn = r.LeftTransducerIndex > 0;
        p.stbdOn = r.RightTransducerIndex > 0;
        p.portMaxRange = PortMaxRange(r.LeftTransducerIndex);
        p.stbdMaxRange = StbdMaxRange(r.RightTransducerIndex);
    }
    return p;
}

// Plans, sends and settles one request. On success r is changed to the values really in use, which
// can differ from those asked for. Without a start or a sonar connection it returns false before
// anything is sent.
bool CTEVSonarManager::ApplySettings(CSonarSettings& r, bool force)
{
    if (!IsStarted() || !m_Topside.IsSonarConnected())
        return false;
    const CSonarSettings current = GetCurrentSettings();
    CTEVChannelConfig portConfig, stbdConfig;
    GetChannelConfigs(portConfig, stbdConfig);
    const SettingsPlan plan = PlanSettings(current, r, force || m_bForceNextApply, portConfig, stbdConfig);
    // Taken before SendSettings, which overwrites the frequencies and can change the models and
    // the pinging flag.
    const ProgrammeInForce before{m_dPortFrequency, m_dStbdFrequency, m_PortModel, m_StbdModel, m_bPinging.load()};
    // Receiver changes wait for the sonar to take the batch.
    std::vector<std::function<void()>> receiver;
    const bool taken = SendSettings(plan, receiver);
    return CommitOrRollback(plan, taken, before, current, receiver, r);
}

// Sends the planned groups in a fixed order and returns whether the sonar took them. Changes for
// the receiver are only collected in the vector; CommitOrRollback runs them after success and
// drops them after a refusal.
bool CTEVSonarManager::SendSettings(const SettingsPlan& plan, std::vector<std::function<void()>>& receiver)
{
    CTopside& t = m_Topside;
    t.SetRunEnable(false);
    // ProgramWaveforms reads these members, so they must hold the new frequencies before it is
    // called.
    m_dPortFrequency = plan.portKHz;
    m_dStbdFrequency = plan.stbdKHz;
    if (plan.stopTransmit) {
        m_bPinging.store(false);
        t.SendFlagCommand(15, false);
    }
    if (plan.periodOnly) {
        const bool taken = t.SetPingPeriod(plan.PeriodMicroseconds());
        // The run was stopped above; it starts again with the period the sonar has.
        t.SetRunEnable(true);
        return taken;
    }
    if (plan.queuePeriod)
        t.SetPingPeriod(plan.PeriodMicroseconds(), true);
    if (plan.writeDelay) {
        t.SendPlainCommand(18, true);
        t.WriteSonarRegEx(tevreg::RANGE_DELAY, plan.delayWord, true);
    }
    if (plan.writeWindow) {
        t.SendPlainCommand(18, true);
        t.WriteSonarRegEx(tevreg::RANGE_WINDOW, plan.windowWord, true);
        t.WriteSonarRegEx(tevreg::PORT_BASE | tevreg::CH_DECIMATION, plan.decimation, true);
        t.WriteSonarRegEx(tevreg::STBD_BASE | tevreg::CH_DECIMATION, plan.decimation, true);
        receiver.push_back([this, minimum = plan.minSamples] {
            m_Receiver.SetMinSamples(minimum);
            m_nMinSamplesGiven.store(minimum);
        });
    }
    if (plan.writeFlags) {
        t.SendPlainCommand(18, true);
        t.WriteSonarRegEx(tevreg::STBD_BASE, plan.stbdFlags, true);
        t.WriteSonarRegEx(tevreg::PORT_BASE, plan.portFlags, true);
    }
    if (plan.writeWaveforms) {
        auto setup = [&](CTEVRangeModel& model, double frequencyKHz, double maxRange) {
            model.SetBandwidthLimits(50.0, frequencyKHz == 300.0 ? 75.0 : 200.0);
            model.SetDutyLimits(0.1, 1.0);
            model.SetRangeLimits(5.0, maxRange);
            model.SetRange(plan.rangeTime * 1500.0 / 2.0);
        };
        setup(m_PortModel, plan.portKHz, plan.portMaxRange);
        setup(m_StbdModel, plan.stbdKHz, plan.stbdMaxRange);
        ProgramWaveforms(plan.portOn, plan.stbdOn, true, &receiver);
    }
    if (plan.Reprograms()) {
        // The altimeter range and the system registers join the same queue, so one FlushQueue
        // carries the whole change and its result decides between commit and rollback.
        SetAltimeterRange(plan.askedRange, true);
        WriteSystemRegisters(true);
        t.WriteSonarRegEx(tevreg::SYSTEM, 0, true);
        t.WriteSonarRegEx(tevreg::SYSTEM, 8, true);
        if (!m_bPinging.load())
            t.ForceTransmit();
        t.SendPlainCommand(18);
        const bool taken = t.FlushQueue();
        t.SendPlainCommand(19);
        if (!m_bPinging.load())
            t.AutoTransmit();
        return taken;
    }
    // A period waiting in the queue would otherwise be reported in force but never sent.
    return plan.queuePeriod ? t.FlushQueue() : true;
}

// Settles the outcome of SendSettings: a period-only change, a refused batch or an accepted one.
// Both accepted cases end in the shared block that stores r as current. A refusal returns early,
// so m_Current still holds the old settings and the next comparison starts from them.
bool CTEVSonarManager::CommitOrRollback(const SettingsPlan& plan, bool taken, const ProgrammeInForce& before,
                                        const CSonarSettings& current,
                                        const std::vector<std::function<void()>>& receiver, CSonarSettings& r)
{
    CTopside& t = m_Topside;
    if (plan.periodOnly) {
        if (!taken) {
            Log("Failed to Set the Settings: the sonar did not take the ping period.");
            return false;
        }
        r.PingRate = 1.0 / plan.period;
    } else if (!taken) {
        // The sonar runs what it ran before: so do the receiver and the report, and the
        // same request tried again is sent again.
        Log("Failed to Set the Settings: the sonar did not take the batch.");
        m_dPortFrequency = before.portKHz;
        m_dStbdFrequency = before.stbdKHz;
        m_PortModel = before.portModel;
        m_StbdModel = before.stbdModel;
        // SendSettings may already have stopped transmission directly, outside the queue, so the
        // switch is set again from the settings in force.
        t.SendFlagCommand(15, current.Mode == 1 || current.Power == 1);
        m_bPinging.store(before.pinging);
        m_Receiver.ResetDataTime();
        t.SetRunEnable(true);
        // plan.force already includes an earlier pending force, so the need for a full batch
        // survives repeated refusals.
        m_bForceNextApply = plan.force;
        return false;
    } else {
        m_bForceNextApply = false;
        for (const auto& apply : receiver)
            apply();
        t.SendFlagCommand(15, plan.manual || plan.power);
        m_bPinging.store(plan.power);
        // The no-stream check in MachineRun measures from this time, so the pause for
        // reprogramming is not counted as silence.
        m_Receiver.ResetDataTime();
        t.SetRunEnable(true);
        r.Range = plan.rangeTime * 1500.0 / 2.0;
        // The delay is reported as capped in the plan: 100 m asked for at a range of 75 m comes
        // back as 75.
        r.RangeDelay = plan.delayTime * 1500.0 / 2.0;
        r.PingRate = 1.0 / plan.period;
        m_Receiver.SetRangeDelay(r.RangeDelay);
        m_Receiver.SetRange(r.Range);
    }
    {
        std::lock_guard<std::mutex> g(m_CurrentLock);
        // The link state may have changed since the request was made, so the live value is kept.
        r.LinkState = m_Current.LinkState;
        m_Current = r;
    }
    PushReport();
    ++m_nApplies;
    return true;
}

// Builds pulse and filter for each side from its configuration and the frequency set by
// SendSettings. With a receiver vector the receiver's changes are stored there; without one they
// take effect at once. With write false the pulse and filter lists are not written, but the duty
// still goes to WriteTransmitDuty.
void CTEVSonarManager::ProgramWaveforms(bool portOn, bool stbdOn, bool write,
                                        std::vector<std::function<void()>>* receiver)
{
    CTEVChannelConfig configs[2];
    GetChannelConfigs(configs[0], configs[1]);
    CTransmitWaveform pulses[2];
    bool on[2] = {portOn, stbdOn};
    for (int side = 0; side < 2; ++side) {
        const CTEVChannelConfig& config = configs[side];
        const CTEVRangeModel& model = side == 0 ? m_PortModel : m_StbdModel;
        const double f = config.FrequencyAdjust + (side == 0 ? m_dPortFrequency : m_dStbdFrequency);
        const unsigned base = side == 0 ? tevreg::PORT_BASE : tevreg::STBD_BASE;
        const int serial = (side == 0 ? m_PortInfo : m_StbdInfo).GetSerial();
        auto toReceiver = [&](std::function<void()> change) {
            if (receiver)
                receiver->push_back(std::move(change));
            else
                change();
        };
        auto setPulse = [&, side](WORD type, float centre, float bandwidth, float duty) {
            // Everything is captured by value: a stored change runs after this method has
            // returned, when references to its locals would dangle.
            toReceiver([this, side, type, centre, bandwidth, duty] {
                if (side == 0)
                    m_Receiver.SetPortPulse(type, centre, bandwidth, duty);
                else
                    m_Receiver.SetStbdPulse(type, centre, bandwidth, duty);
            });
        };
        auto setFrequency = [&, side](double hz) {
            toReceiver([this, side, hz, serial] {
                if (side == 0)
                    m_Receiver.SetPortFrequency(hz, serial);
                else
                    m_Receiver.SetStbdFrequency(hz, serial);
            });
        };
        // A side without a frequency cannot have a waveform (its period would be infinite).
        if (!(f > 0))
            on[side] = false;
        if (!on[side]) {
            setPulse(0, static_cast<float>(f), 0, 0);
            setFrequency(0);
            continue;
        }
        CTransmitWaveform& pulse = pulses[side];
        CMatchedFilter filter;
        if (config.Mode == 0) {
            double bandwidth, duty = config.DutyCycle / 100.0;
            // Above 300 kHz the configured bandwidth applies; at 300 and below it is fixed at 50,
            // and AdaptiveChirp changes only the duty.
            if (f > 300.0) {
                bandwidth = config.Bandwidth;
                if (config.AdaptiveChirp) {
                    bandwidth = model.BandwidthForRange();
                    duty = model.DutyForRange();
                }
            } else {
                bandwidth = 50.0;
                if (config.AdaptiveChirp)
                    duty = model.DutyForRange();
            }
            // Applied last so that it overrides the adaptive choice: a bandwidth of 50 becomes
            // 62.5, and the duty is 0.2 whatever was set.
            if (config.SecurityMode) {
                bandwidth *= 1.25;
                duty = 0.2;
            }
            setPulse(config.ChirpUp ? 2 : 3, static_cast<float>(f), static_cast<float>(bandwidth),
                     static_cast<float>(duty));
            setFrequency(f * 1000.0);
            pulse.SetDutyCycle(duty);
            pulse.SetChirp(f, bandwidth, 128.0, config.ChirpUp);
            if (config.UseFilter)
                filter.SetChirp(f, bandwidth, 128.0, config.ChirpUp);
            else
                filter.SetImpulse();
        } else {
            // Zero or negative cycles count as one, which keeps the division below finite.
            const double cycles = config.Cycles > 0 ? config.Cycles : 1;
            const double L = 1.0 / cycles * 1.0 / (f * 1000.0) * 1000.0;
            const double duty = config.DutyCycle / 100.0;
            setPulse(1, static_cast<float>(f), static_cast<float>(L), static_cast<float>(duty));
            setFrequency(f * 1000.0);
            pulse.SetDutyCycle(duty);
            pulse.SetMonoPulse(f, cycles);
            if (config.UseFilter)
                filter.SetMonoPulse(f, cycles);
            else
                filter.SetImpulse();
        }
        if (write)
            WriteWaveform(base, pulse, filter);
    }
    WriteTransmitDuty(on[0], on[1], pulses[0], pulses[1]);
}

// Queues one side's waveform in a strict order, with each list enclosed by its own load control
// value, 1 for the half periods and 2 for the coefficients, and a closing 0. The first write that
// fails ends the sequence, and level tells in the log which stage it was. The failure also sets
// the error code, which MachineRun checks after ApplySettings, since ProgramWaveforms does not
// look at the return value.
bool CTEVSonarManager::WriteWaveform(unsigned base, const CTransmitWaveform& pulse, const CMatchedFilter& filter)
{
    CTopside& t = m_Topside;
    int level = 1;
    bool ok = t.WriteSonarRegEx(base | tevreg::CH_FILTER_RATE_CODE, filter.GetRateCode(), true) &&
              t.WriteSonarRegEx(base | tevreg::CH_LOAD_CONTROL, 1, true);
    if (ok) {
        level = 2;
        // The list is written at full length, with zeros after the last value, so nothing of a
        // longer earlier waveform remains.
        for (int i = 0; i < CTransmitWaveform::LIST_SIZE && ok; ++i) {
            const auto& h = pulse.GetHalfPeriods();
            ok = t.WriteSonarRegEx(base | tevreg::CH_HALF_PERIODS,
                                   static_cast<unsigned>(i < static_cast<int>(h.size()) ? h[i] : 0) & 0xFFFF, true);
        }
    }
    if (ok) {
        level = 3;
        ok = t.WriteSonarRegEx(base | tevreg::CH_LOAD_CONTROL, 0, true);
    }
    if (ok) {
        level = 4;
        ok = t.WriteSonarRegEx(base | tevreg::CH_LOAD_CONTROL, 2, true);
    }
    if (ok) {
        level = 5;
        const auto& c = filter.GetCoefficients();
        for (int i = 0; i < CMatchedFilter::LIST_SIZE && ok; ++i)
            ok = t.WriteSonarRegEx(base | tevreg::CH_COEFFICIENTS,
                                   static_cast<unsigned>(i < static_cast<int>(c.size()) ? c[i] : 0) & 0xFFFF, true);
    }
    if (ok) {
        level = 6;
        ok = t.WriteSonarRegEx(base | tevreg::CH_LOAD_CONTROL, 0, true);
    }
    if (ok) {
        level = 7;
        ok = t.WriteSonarRegEx(base | tevreg::CH_FILTER_BIT_WIDTH, filter.GetBitWidth(), true);
    }
    if (!ok) {
        Log("Start Failed! Level(%d)", level);
        SetError(TEV_ERROR_COMMAND_TIMEOUT);
        return false;
    }
    return true;
}

// The level is what remains of the half period after the duty: 200 at 25 percent gives 150, and at
// 100 percent 0. Percent is held between 1 and 100, so a request of 0 gives 198, not 200.
int CTEVSonarManager::DutyLevel(int halfPeriod, int percent)
{
    const int p = std::clamp(percent, 1, 100);
    return static_cast<int>(halfPeriod - p / 100.0 * halfPeriod);
}

bool CTEVSonarManager::WriteDutyLevel(unsigned base, int percent, int halfPeriod, bool deferred)
{
    if (!IsStarted())
        return false;
    return m_Topside.WriteSonarRegEx(base | tevreg::CH_DUTY_LEVEL,
                                     static_cast<unsigned>(DutyLevel(halfPeriod, percent)), deferred);
}

void CTEVSonarManager::WriteTransmitDuty(bool portOn, bool stbdOn, const CTransmitWaveform& port,
                                         const CTransmitWaveform& stbd)
{
    const int major = GetIdentity().tcuMajor;
    for (int side = 0; side < 2; ++side) {
        if (!(side == 0 ? portOn : stbdOn))
            continue;
        const CTransmitWaveform& pulse = side == 0 ? port : stbd;
        // The integer part; the epsilon keeps 0.29 x 100 (28.999... in binary) at 29.
        const int percent = static_cast<int>(pulse.GetDutyCycle() * 100.0 + 1e-6);
        // Finds the shortest half period, skipping zeros; if the list has no usable value, h stays
        // at 0xFFFF.
        int h = 0xFFFF;
        for (int v : pulse.GetHalfPeriods())
            if (v > 0 && v < 0xFFFF && v < h)
                h = v;
        WriteDutyLevel(side == 0 ? tevreg::PORT_BASE : tevreg::STBD_BASE, percent, h, true);
        if (major >= 2)
            m_Topside.SetTransmitDuty(side == 0 ? 1 : 0, percent, 1, h, true);
    }
}

bool CTEVSonarManager::WriteSystemRegisters(bool deferred)
{
    CTopside& t = m_Topside;
    if (!deferred)
        t.ForceTransmit();
    bool ok = t.WriteSonarRegEx(tevreg::MAGIC, 204, deferred);
    // The call stands before "&& ok", so each write is attempted even after one has failed. The
    // value is 0x115 with the aux port enabled and 0x15 without.
    ok = t.WriteSonarRegEx(tevreg::ACCESS, 0x15 + (m_bAuxEnabled ? 0x100 : 0), deferred) && ok;
    if (GetIdentity().tcuMajor >= 2)
        ok = t.SendFlagCommand(33, true, deferred) && ok;
    if (!deferred)
        t.AutoTransmit();
    return ok;
}

void CTEVSonarManager::DiscoverTransducers()
{
    CSonarCaps caps;
    caps.Reset();
    caps.MaxPingRate = m_dMaxPingRate;
    caps.MinPingRate = 1.0;
    caps.SoundSpeedLimit1 = 1600.0;
    caps.SoundSpeedLimit2 = 1400.0;
    caps.MaxRange = 200.0;
    caps.MinRange = 2.0 / 3.0;
    caps.MaxRangeDelay = 0;
    caps.MinRangeDelay = 0;
    caps.SampleCounts = {500, 1000, 1500, 2000};

    CTEVTransducerInfo port = m_PortInfo, stbd = m_StbdInfo;
    // The copies may still hold an earlier start's data. Presetting the part code bytes to 0xFF
    // lets a side whose EEPROM gives nothing show as 0xFFFF and not as the old transducer.
    port.Image[16] = port.Image[17] = 0xFF;
    stbd.Image[16] = stbd.Image[17] = 0xFF;
    m_Topside.ReadEeprom(1, port.Image);
    m_Topside.ReadEeprom(0, stbd.Image);
    auto text = [](const CTEVTransducerInfo& info) {
        std::string s = platform::Format("%s-%04hu", CTEVTransducer(info.GetPartCode()).PartName(),
                                         static_cast<unsigned short>(info.GetSerial()));
        if (s.size() > 31)
            s.resize(31);
        return s;
    };
    {
        std::lock_guard<std::mutex> g(m_IdentityLock);
        m_Identity.portTransducer = text(port);
        m_Identity.stbdTransducer = text(stbd);
    }
    // Only when neither side gave a code do both fall back to 0; a single side at 0xFFFF stays as
    // it is.
    if (port.GetPartCode() == 0xFFFF && stbd.GetPartCode() == 0xFFFF) {
        port.Image[16] = port.Image[17] = 0;
        stbd.Image[16] = stbd.Image[17] = 0;
    }
    m_PortInfo = port;
    m_StbdInfo = stbd;
    {
        std::lock_guard<std::mutex> g(m_CapsLock);
        m_Caps = caps;
    }
    // Called after the lock above is released, as FillTransducerCaps takes m_CapsLock itself and
    // one thread must not lock a std::mutex twice.
    FillTransducerCaps(port, stbd);
}

void CTEVSonarManager::FillTransducerCaps(const CTEVTransducerInfo& port, const CTEVTransducerInfo& stbd)
{
    auto list = [](const CTEVTransducerInfo& info) {
        std::vector<TTransducer> out;
        const CTEVTransducer model(info.GetPartCode());
        const int serial = info.GetSerial();
        // The first entry stands for off, so it sits at the operator's index 0 and the transducers
        // follow from 1.
        out.push_back({-1, 0, 0});
        if (model.GetFrequency(0) > 0)
            out.push_back({0, static_cast<int>(model.GetFrequency(0) / 1000), serial});
        if (model.GetFrequency(1) > 0)
            out.push_back({static_cast<int>(out.size()) - 1, static_cast<int>(model.GetFrequency(1) / 1000), serial});
        return out;
    };
    std::lock_guard<std::mutex> g(m_CapsLock);
    m_Caps.PortTransducers = list(port);
    m_Caps.StbdTransducers = list(stbd);
}

void CTEVSonarManager::SetupAuxPort()
{
    CTopside& t = m_Topside;
    t.AutoTransmit();
    const Identity id = GetIdentity();
    // Sonar firmware 1.12 switches the aux port off, 1.13 keeps it. The flag also decides the
    // ACCESS value in WriteSystemRegisters and the block address MachineRun reads. The version
    // must already be in m_Identity.
    if (id.sonarMajor == 1 && id.sonarMinor < 13)
        m_bAuxEnabled = false;
    if (m_bAuxEnabled) {
        t.WriteSonarReg(tevreg::ACCESS, 0x100);
        t.WriteSonarReg(tevreg::AUX_BAUD_DIVISOR, TevAuxBaudDivisor(m_nAuxBaudRate));
        t.WriteSonarReg(tevreg::AUX_STROBE, 8);
        QueryAuxSentence("$VRALT,INFO*");
        // The reply was parsed into the receiver; it must reach m_Identity before the version test
        // below and before SetAltimeterRange, which makes the same test.
        CopyAuxInfo();
        if (GetIdentity().auxMajor >= 2) {
            QueryAuxSentence("$VRALT,TRIGGER,4*");
            if (m_bImagingEnabled)
                QueryAuxSentence("$VRALT,IMAGE,1*");
            SetAltimeterRange(GetCurrentSettings().Range, false);
        } else {
            SendAuxBytes("m", 1, false);
            for (int i = 0; i < 3; ++i)
                QueryAuxRaw("i");
        }
    }
    t.AutoTransmit();
}

// Appends the checksum and line end. The checksum is the XOR of the characters between $ and *, as
// two hex digits: for $AB* it is 0x41 ^ 0x42 = 03, so $AB*03 is sent. The text must end at the
// star, because the digits go after its last character. Null, or text without a $ and a later *,
// is refused.
bool CTEVSonarManager::SendAuxSentence(const char* text, bool deferred)
{
    if (!text)
        return false;
    const char* dollar = std::strchr(text, '$');
    const char* star = dollar ? std::strchr(dollar, '*') : nullptr;
    if (!star)
        return false;
    unsigned sum = 0;
    for (const char* p = dollar + 1; p < star; ++p)
        sum ^= static_cast<unsigned char>(*p);
    const std::string line = std::string(text) + platform::Format("%.2X\r\n", sum);
    return SendAuxBytes(line.data(), static_cast<int>(line.size()), deferred);
}

bool CTEVSonarManager::SendAuxBytes(const char* data, int length, bool deferred)
{
    if (!deferred)
        m_Topside.ForceTransmit();
    bool ok = true;
    for (int i = 0; i < length && ok; ++i)
        ok = SendAuxByte(data[i], deferred);
    if (!deferred)
        m_Topside.AutoTransmit();
    return ok;
}

bool CTEVSonarManager::SendAuxByte(char byte, bool deferred)
{
    const unsigned value = static_cast<unsigned>(static_cast<int>(static_cast<signed char>(byte)));
    const bool ok = deferred ? m_Topside.WriteSonarRegEx(tevreg::AUX_OUTPUT, value, true)
                             : m_Topside.WriteSonarReg(tevreg::AUX_OUTPUT, value);
    // Extra strobe writes follow each byte, m_nAuxPacing of them; their results do not affect the
    // return value.
    for (int i = 0; i < m_nAuxPacing; ++i) {
        if (deferred)
            m_Topside.WriteSonarRegEx(tevreg::AUX_STROBE, 8, true);
        else
            m_Topside.WriteSonarReg(tevreg::AUX_STROBE, 8);
    }
    return ok;
}

// Sends a sentence and gives the reply to the receiver to parse; callers pick up the answer from
// there, for example through CopyAuxInfo. The return value is only that of AutoTransmit. ACCESS is
// left at 0x100, so MachineDiscover calls WriteSystemRegisters after these queries.
bool CTEVSonarManager::QueryAuxSentence(const char* text)
{
    m_Topside.WriteSonarReg(tevreg::ACCESS, 0x100);
    SendAuxSentence(text, true);
    m_Topside.FlushQueue();
    DWORD words[256] = {};
    if (m_Topside.ReadBlock(3, 256, words, 256)) {
        m_Receiver.DecodeAuxWords(words, 256);
        m_Receiver.ProcessAuxMessage();
    }
    return m_Topside.AutoTransmit();
}

bool CTEVSonarManager::QueryAuxRaw(const char* text)
{
    m_Topside.WriteSonarReg(tevreg::ACCESS, 0x100);
    SendAuxBytes(text, static_cast<int>(strnlen(text, 4)), true);
    m_Topside.FlushQueue();
    DWORD words[256] = {};
    if (m_Topside.ReadBlock(3, 256, words, 256)) {
        m_Receiver.DecodeAuxWords(words, 256);
        m_Receiver.ProcessAuxMessage();
    }
    return m_Topside.AutoTransmit();
}

// Does nothing until an aux unit of major version 2 or later is in m_Identity. A factor of 0.5 at
// 75 m sends $VRALT,RANGE,37.5* plus the checksum.
void CTEVSonarManager::SetAltimeterRange(double range, bool deferred)
{
    if (!IsStarted() || !m_Topside.IsSonarConnected() || GetIdentity().auxMajor < 2)
        return;
    SendAuxSentence(platform::Format("$VRALT,RANGE,%0.1f*", m_dAltimeterRangeFactor.load() * range).c_str(), deferred);
}

void CTEVSonarManager::CopyAuxInfo()
{
    // The receiver is read before the identity lock is taken, so the two are not tied together,
    // and strnlen bounds the serial in case it fills all 32 bytes.
    char serial[32] = {};
    m_Receiver.GetAuxSerial(serial, sizeof serial);
    int major = 0, minor = 0, revision = 0;
    m_Receiver.GetAuxVersion(major, minor, revision);
    bool pressure = false, altimeter = false;
    m_Receiver.GetAuxConfig(pressure, altimeter);
    std::lock_guard<std::mutex> g(m_IdentityLock);
    m_Identity.auxSerial.assign(serial, strnlen(serial, sizeof serial));
    m_Identity.auxMajor = major;
    m_Identity.auxMinor = minor;
    m_Identity.auxRevision = revision;
    m_Identity.pressurePresent = pressure;
    m_Identity.altimeterPresent = altimeter;
}
