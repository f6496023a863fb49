// Packet decoding on the reader thread: sensor and status packets update the working sonar
// element, NAV packets the navigation history, sonar packets complete pings. Payload fields
// are read through the payload table only.
#include "recording/ElementDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMaxAge = 10.0;   // s a sensor value stays current at a ping

// Channel flags of the current navigation: PORT 1, STBD 1, PORT 2, STBD 2.
int FlagOfChannel(int channel)
{
    // The numbers index m_currentNav.channelOn. The -1 for another channel is no index, so callers
    // pass just the four channels listed here.
    switch (channel) {
    case CHANNEL_PORT1: return 0;
    case CHANNEL_STBD1: return 1;
    case CHANNEL_PORT2: return 2;
    case CHANNEL_STBD2: return 3;
    default: return -1;
    }
}

// Searches the slot table in order, so the first slot that names the channel wins. DecodeSNR2
// indexes arrays with the result unchecked, so the four channels it asks for must stay in
// SONAR_SLOT_CHANNELS.
int SlotOfChannel(int channel)
{
    for (int s = 0; s < SONAR_SLOT_COUNT; ++s)
        if (SONAR_SLOT_CHANNELS[s] == channel)
            return s;
    return -1;
}

// The entry's payload as the table reads its tag; false when it does not decode to T.
template <class T>
bool Read(const SDSIndexEntry* entry, const BYTE* p, T* out)
{
    // The null test comes first and stops the decode, so the decoders that begin with Read need no
    // null check of their own. The entry's length goes along as the payload's size.
    return p && SDSDecodePayload(entry->tag, p, entry->length, out);
}

} // namespace

// Just the reference is kept, so the events object must outlive the decoder.
CElementDecoder::CElementDecoder(IPingEvents& events) : m_events(events)
{
}

int CElementDecoder::Decode(int index, const SDSIndexEntry* entry, const void* payload)
{
    // Without an entry there is no tag to choose a decoder by. A null payload still goes through
    // the switch: the decoders refuse it themselves.
    if (!entry)
        return 0;
    const auto* p = static_cast<const BYTE*>(payload);
    switch (entry->tag) {
    case SDS_TAG_SNR2: return DecodeSNR2(index, entry, p);
    case SDS_TAG_SNR: return DecodeSNR(index, entry, p);
    case SDS_TAG_ZELL: return DecodeZell(index, entry, p);
    case SDS_TAG_QOLT: return DecodeQOLT(entry, p);
    case SDS_TAG_TEV: return DecodeTEV(entry, p);
    case SDS_TAG_WYR:
    case SDS_TAG_WYQ: return DecodeStatusPacket(entry, p);
    case SDS_TAG_PT: return DecodePressureTemperature(entry, p);
    case SDS_TAG_FAT: return DecodeFAT(entry, p);
    case SDS_TAG_MAG: return DecodeMAG(entry, p);
    case SDS_TAG_ORNT: return DecodeORNT(entry, p);
    case SDS_TAG_COT1: return DecodeCOT1(entry, p);
    case SDS_TAG_NAV: return DecodeNAV(entry, p);
    // These tags are accepted without a look at the payload, so even a null one gives 1 here, and
    // neither list nor the working element changes.
    case SDS_TAG_SYNC:
    case SDS_TAG_NMEA:
    case SDS_TAG_MARK: return 1;
    default: return 0;
    }
}

void CElementDecoder::Ready(platform::Fill fill)
{
    // Short of memory, the first packet tries again and is refused as any other.
    {
        // The two lists are readied one after the other, each under its own lock, so the two locks
        // are not held together here.
        std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
        m_sonarElements.Ready(fill);
    }
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    m_navElements.Ready(fill);
}

// The lists are emptied first, under their locks, because other threads read them. What follows
// the second block belongs to the reader thread and is reset without a lock, which is why decoding
// must not run meanwhile.
void CElementDecoder::Clear()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
        m_sonarElements.RemoveAll();
        m_sonarElementCount = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
        m_navElements.RemoveAll();
        m_navElementCount = 0;
        m_sessionStarts.clear();
        m_fixKept.clear();
        m_smoothed.clear();
        m_leftOut.clear();
        m_judged = 0;
    }
    m_lastSpeedOverGround = NO_VALUE_D;
    m_workElement.Reset();
    // The index pointed into the navigation list just emptied. Left as it was, the next ping would
    // be tied to a fix of the former source.
    m_lastNavIndex = -1;
    m_currentNav.Reset();
    m_lastPort1Frequency = NO_VALUE_D;
    m_lastStbd1Frequency = NO_VALUE_D;
    for (double& f : m_lastSlotFrequency)
        f = NO_VALUE_D;
    m_lastZell = {};
    m_lastQolt = {};
}

// ---------------------------------------------------------------------------------------------
// Sensor and status packets
// ---------------------------------------------------------------------------------------------

int CElementDecoder::DecodeFAT(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSFatPayload fat;
    if (!Read(entry, p, &fat))
        return 0;
    // Kind 1 brings the water depth alone, kind 2 the towfish depth and altitude. What a packet
    // does not bring keeps its earlier value.
    if (fat.kind == 1) {
        m_workElement.sensorValues.waterDepth = fat.first;
    } else if (fat.kind == 2) {
        m_workElement.sensorValues.towfishDepth = fat.first;
        m_workElement.sensorValues.altitude = fat.second;
    }
    // One time stamp serves water depth, towfish depth and altitude together, and a packet of
    // either kind renews it.
    m_workElement.sensorValues.depthSetTime = entry->time;
    return 1;
}

int CElementDecoder::DecodeMAG(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSMagPayload mag;
    if (!Read(entry, p, &mag))
        return 0;
    int present = 0;
    double sum = 0;
    // Pairs each axis of the packet with the member it goes to, so one loop body serves all three.
    // An axis without a value keeps its earlier reading and adds nothing to the sum.
    for (auto [value, field] : {std::pair{mag.x, &CPingSensors::magX}, std::pair{mag.y, &CPingSensors::magY},
                                std::pair{mag.z, &CPingSensors::magZ}}) {
        if (IsValue(value)) {
            m_workElement.sensorValues.*field = value;
            sum += static_cast<double>(value) * value;
            ++present;
        }
    }
    // A packet with no axis is accepted, but the set time stays as it was, so the earlier reading
    // goes on ageing.
    if (present == 0)
        return 1;
    // The length of the field vector over the axes present: 3 and 4 with the third missing give
    // the root of 9 + 16, which is 5.
    double total = std::sqrt(sum);
    // With two or three axes the total passes through the detrender and its value is stored
    // instead. A single axis gives its plain magnitude and leaves the detrender's history
    // untouched.
    if (present >= 2) {
        m_magDetrender.Add(total, entry->time);
        total = m_magDetrender.GetValue();
    }
    m_workElement.sensorValues.magTotal = total;
    m_workElement.sensorValues.magKind = mag.kind;
    m_workElement.sensorValues.magSetTime = entry->time;
    return 1;
}

int CElementDecoder::DecodeORNT(const SDSIndexEntry* entry, const BYTE* p)
{
    // Tested here and not left to Read, because a payload that does not decode still returns 1
    // below; just a null one returns 0.
    if (!p)
        return 0;
    SDSOrntPayload o;
    // Other kinds, and orientation too short to hold its angles, change nothing.
    if (Read(entry, p, &o) && o.kind == 2) {
        m_workElement.sensorValues.roll = o.roll;
        m_workElement.sensorValues.pitch = o.pitch;
        m_workElement.sensorValues.heading = o.heading;
        m_workElement.sensorValues.orientationSetTime = entry->time;
    }
    return 1;
}

int CElementDecoder::DecodePressureTemperature(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSPtPayload pt;
    if (!Read(entry, p, &pt))
        return 0;
    m_workElement.sensorValues.pressure = pt.pressure;
    m_workElement.sensorValues.zeroOffset = pt.zeroOffset;
    m_workElement.sensorValues.waterTemperature = pt.temperature;
    m_workElement.sensorValues.pressureSetTime = entry->time;
    return 1;
}

int CElementDecoder::DecodeCOT1(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSCot1Payload cot;
    if (!Read(entry, p, &cot))
        return 0;
    m_workElement.sensorValues.cableOut = cot.cableOut;
    m_workElement.sensorValues.cableOutSetTime = entry->time;
    return 1;
}

// Serves both the WYR and the WYQ tag, which share one payload layout.
int CElementDecoder::DecodeStatusPacket(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSWyrPayload w;
    if (!Read(entry, p, &w))
        return 0;
    m_workElement.statusValues.sonarTemperature = w.sonarTemperature;
    // Only kind 2 carries accelerations. For another kind they are cleared, since the new status
    // time below would otherwise make an earlier packet's values look fresh.
    if (w.kind == 2) {
        m_workElement.statusValues.accelerationX = w.accelerationX;
        m_workElement.statusValues.accelerationY = w.accelerationY;
        m_workElement.statusValues.accelerationZ = w.accelerationZ;
    } else {
        m_workElement.statusValues.accelerationX = NO_VALUE_D;
        m_workElement.statusValues.accelerationY = NO_VALUE_D;
        m_workElement.statusValues.accelerationZ = NO_VALUE_D;
    }
    m_workElement.statusValues.statusSetTime = entry->time;
    return 1;
}

int CElementDecoder::DecodeTEV(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSTevPayload t;
    if (!Read(entry, p, &t))
        return 0;
    m_workElement.statusValues.sonarTemperature = t.sonarTemperature;
    m_workElement.statusValues.accelerationX = t.accelerationX;
    m_workElement.statusValues.accelerationY = t.accelerationY;
    m_workElement.statusValues.accelerationZ = t.accelerationZ;
    m_workElement.statusValues.waveforms[0] = t.waveform[0];
    m_workElement.statusValues.waveforms[1] = t.waveform[1];
    // Topside values come with kind 2 alone. After another kind the earlier ones stay, while the
    // status time moves on for the whole group.
    if (t.kind == 2) {
        m_workElement.statusValues.topsideVin = t.topsideVin;
        m_workElement.statusValues.topsideVout = t.topsideVout;
        m_workElement.statusValues.topsideCurrent = t.topsideCurrent;
        m_workElement.statusValues.topsideTemperature = t.topsideTemperature;
    }
    m_workElement.statusValues.statusSetTime = entry->time;
    return 1;
}

int CElementDecoder::DecodeQOLT(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSQoltPayload q;
    if (!Read(entry, p, &q))
        return 0;
    // The packet has one temperature and one voltage, so the same temperature stands for sonar and
    // topside, and the same voltage for input and output.
    m_workElement.statusValues.sonarTemperature = q.temperature;
    m_workElement.statusValues.topsideTemperature = q.temperature;
    m_workElement.statusValues.topsideVin = q.voltage;
    m_workElement.statusValues.topsideVout = q.voltage;
    m_workElement.statusValues.topsideCurrent = q.current;
    m_lastQolt = q.channels;
    for (int i = 0; i < 4; ++i) {
        const SDSQoltChannel& d = m_lastQolt[static_cast<std::size_t>(i)];
        // Channel id 0 marks an unused record. Skipping it leaves that channel's earlier status in
        // place instead of blanking it.
        if (d.channelId == 0)
            continue;
        SDSZellChannelRecord& s = m_workElement.statusValues.channelStatus[i];
        s.channelId = d.channelId;
        s.frequency = d.frequency;
        // Copies the bits as they are, with no numeric conversion between the two field types. The
        // size is that of the destination, so the source field must be at least as large.
        std::memcpy(&s.status1, &d.status, sizeof s.status1);
        s.dutyCycle = d.dutyCycle;
        s.temperature = q.temperature;
        s.voltage = q.voltage;
        s.current = q.current;
    }
    m_workElement.statusValues.statusSetTime = entry->time;
    return 1;
}

int CElementDecoder::DecodeZell(int index, const SDSIndexEntry* entry, const BYTE* p)
{
    SDSZellPayload z;
    if (!Read(entry, p, &z))
        return 0;
    m_lastZell = z.channels;
    // The entry's sub key, not the payload, tells the topside's record from those of the sonar's
    // channels.
    if (entry->subKey == 6) {
        // Record 0 carries the topside's values.
        m_workElement.statusValues.topsideTemperature = m_lastZell[0].temperature;
        m_workElement.statusValues.topsideVin = m_lastZell[0].voltage;
        m_workElement.statusValues.topsideVout = m_lastZell[0].voltage;
        m_workElement.statusValues.topsideCurrent = m_lastZell[0].current;
    } else {
        // A disabled record leaves the channel's earlier status alone. The sonar temperature is
        // overwritten by each enabled record, so with records 0 and 2 enabled it is that of record
        // 2.
        for (int i = 0; i < 4; ++i) {
            const SDSZellChannelRecord& r = m_lastZell[static_cast<std::size_t>(i)];
            if (r.enable == 0)
                continue;
            m_workElement.statusValues.sonarTemperature = r.temperature;
            m_workElement.statusValues.channelStatus[i] = r;
        }
    }
    m_workElement.statusValues.statusSetTime = entry->time;
    // The working element reads the same packet itself as well. Whatever result it gives other
    // than 0 becomes 1.
    return m_workElement.FromZellPacket(index, entry, p) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------------------------

int CElementDecoder::DecodeNAV(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSNavPayload nav;
    if (!Read(entry, p, &nav))
        return 0;
    m_currentNav.time = entry->time;
    m_currentNav.kind = nav.kind;
    m_currentNav.FromNavPayload(nav);

    // The reader is the lists' only writer, one thread at a time: it reads them without their
    // locks.
    const double lastNavTime = m_navElements.GetEndTime();
    // The new fix is not in the list yet, so this compares the fix before it with the last ping.
    // With that fix at 105.0 s and the last ping at 103.5 s the difference is 1.5, and the sonar
    // counts as off.
    if (lastNavTime - LastSonarTime() <= 1.0) {
        m_currentNav.sonarOn = true;
    } else {
        m_currentNav.sonarOn = false;
        for (bool& on : m_currentNav.channelOn)
            on = false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
        // Add gives the index at which the fix stands, and the pings that follow are tied to it.
        // The count is stored after the fix is in, so a thread that reads the new count finds the
        // fix there.
        m_lastNavIndex = m_navElements.Add(m_currentNav);
        m_navElementCount = m_navElements.GetCount();
    }
    // A fix without a speed keeps the last known one, which FinishPing goes on using for the
    // along-track spacing.
    if (IsValue(nav.speed))
        m_lastSpeedOverGround = nav.speed;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pings
// ---------------------------------------------------------------------------------------------

double CElementDecoder::LastSonarTime()
{
    return m_sonarElements.GetEndTime();
}

// ---------------------------------------------------------------------------------------------
// Element accessors
// ---------------------------------------------------------------------------------------------

CSonarElement* CElementDecoder::GetSonarElement(int i)
{
    // The lock covers the look-up and is released on return; it does not cover what the caller
    // then does through the pointer.
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    return m_sonarElements.GetAt(i);
}

int CElementDecoder::FindSonarElementIndex(double time)
{
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    return m_sonarElements.FindIndex(time);
}

double CElementDecoder::GetLastSonarElementTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    return m_sonarElements.GetEndTime();
}

CNavElement* CElementDecoder::GetNavElement(int i)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    return m_navElements.GetAt(i);
}

int CElementDecoder::FindNavElementIndex(double time)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    return m_navElements.FindIndex(time);
}

// The steps both sonar decoders share once the spacings are set.
void CElementDecoder::FinishPing()
{
    // Both are read before the ping is appended, so they describe the pings already in the list,
    // and the count is the index this ping will get.
    const int count = m_sonarElements.GetCount();
    const double lastTime = m_sonarElements.GetEndTime();
    CWorkingPing& e = m_workElement;
    const double gap = e.pingTime - lastTime;
    // A gap of 2.5 s is a gap, 1.5 s a short one, and exactly 2.0 s still short. Either replaces a
    // frequency change noted earlier for the ping; at 1.0 s or less the status stays.
    if (gap > 2.0)
        e.pingStatus = PING_STATUS_GAP;
    else if (gap > 1.0)
        e.pingStatus = PING_STATUS_SHORT_GAP;
    // With a known speed the track gives the spacing, 0 for a stopped boat; only a value
    // that is not a number keeps the ping's own.
    if (count > 1 && IsValue(m_lastSpeedOverGround) && std::isfinite(m_lastSpeedOverGround * gap))
        for (double& along : e.alongTrackSpacing)
            along = m_lastSpeedOverGround * gap;
    e.SetNavigation(m_lastNavIndex, m_currentNav);
    // Sensor values live in the working element from ping to ping, so their age is checked anew
    // for each ping, before it is copied into the list.
    e.ExpireDepthAltitude(kMaxAge);
    e.ExpireOrientation(kMaxAge);
    e.ExpireCableOut(kMaxAge);
    e.ExpireMagnetometer(kMaxAge);
    e.ExpireSonarStatus(kMaxAge);
    e.elementIndex = count;
    // Set to none before the call, so a ping to which LinkEvents assigns nothing does not inherit
    // the ids of the ping before it.
    e.markerId = -1;
    e.laybackEventId = -1;
    m_events.LinkEvents(count, &e.markerId, &e.laybackEventId);
}

int CElementDecoder::AppendWorkingElement()
{
    // Just the sonar list is locked, although the navigation list is read too: this thread is that
    // list's only writer.
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    // The list shares the navigation list's copy of the fix while the ping's is the same.
    const int ok = m_sonarElements.Add(m_workElement, m_navElements.GetAt(m_lastNavIndex));
    m_sonarElementCount = m_sonarElements.GetCount();
    return ok ? 1 : 0;
}

// One SNR2 packet is a whole ping of up to four channels.
int CElementDecoder::DecodeSNR2(int index, const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p)
        return 0;
    CWorkingPing& e = m_workElement;
    // An SNR2 packet holds the whole ping, so nothing of the last one may remain when it is read.
    e.ResetPing();
    const int r = e.FromSNR2Packet(index, entry, p);
    if (r == 0)
        return 0;
    long long samples = 0;
    for (int count : e.sampleCounts)
        samples += count;
    // A ping without samples is refused before the navigation state or the list is touched.
    if (samples == 0)
        return 0;

    m_currentNav.sonarOn = true;
    m_currentNav.range = e.GetMaxTotalRangeMetres();
    m_currentNav.rangeDelay = 0;
    for (int channel : {CHANNEL_PORT1, CHANNEL_PORT2, CHANNEL_STBD1, CHANNEL_STBD2}) {
        const int slot = SlotOfChannel(channel);
        const int flag = FlagOfChannel(channel);
        // The slot holds another channel in this ping, so this channel's flag and last frequency
        // stay as they were.
        if (e.GetChannelId(slot) != channel)
            continue;
        if (e.channels[slot].valid) {
            m_currentNav.channelOn[flag] = true;
            const double frequency = e.GetChannelFrequency(slot);
            // The last frequency is kept per slot and starts as no value, so a slot's first valid
            // ping also counts as a change.
            if (frequency != m_lastSlotFrequency[slot])
                e.pingStatus = PING_STATUS_FREQUENCY_CHANGE;
            m_lastSlotFrequency[slot] = frequency;
        } else {
            m_currentNav.channelOn[flag] = false;
        }
    }

    const double maxTotal = e.GetMaxTotalRangeMetres();
    // All slots are divided by the same longest range: 50 m over 1000 samples gives 0.05 m. A slot
    // without samples gets 0 and avoids the division.
    for (int s = 0; s < SONAR_SLOT_COUNT; ++s)
        e.acrossTrackSpacing[s] = e.sampleCounts[s] > 0 ? maxTotal / e.sampleCounts[s] : 0.0;
    const double along = e.acrossTrackSpacing[e.GetLongestRangeSlot()];
    for (double& a : e.alongTrackSpacing)
        a = along;
    FinishPing();
    return AppendWorkingElement();
}

// One SNR packet is one channel; a ping is complete when a packet of the next ping arrives.
int CElementDecoder::DecodeSNR(int index, const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p)
        return 0;
    CWorkingPing& e = m_workElement;
    // The result -1 means the packet belongs to the next ping: the element still holds the
    // finished one and has not taken this packet in.
    const int r = e.FromSNRPacket(index, entry, p);
    int result = r;

    if (e.channels[0].valid || e.channels[1].valid) {
        m_currentNav.sonarOn = true;
        m_currentNav.range = e.GetRangeMetres();
        m_currentNav.rangeDelay = e.GetRangeDelayMetres();
    }

    SDSSnrHead head;
    // Stays 0 when the head cannot be read, which skips the block below and makes the spacing 0.
    std::uint32_t count = 0;
    double range = 0;
    if (Read(entry, p, &head))
        count = head.sampleCount;
    if (count > 0) {
        const double soundSpeed = head.soundSpeed;
        // Milliseconds times sound speed: a range of 40 at 1500 m/s gives 0.04 × 1500 = 60 m.
        range = head.range / 1000.0 * soundSpeed;
        m_currentNav.sonarOn = true;
        m_currentNav.range = range;
        m_currentNav.rangeDelay = head.rangeDelay / 1000.0 * soundSpeed;
        const auto channel = head.channelId;
        const double frequency = head.frequency;
        // The two flags follow the packet just read: a starboard packet sets its own and clears
        // port's, and the other way round. A packet of another channel clears both.
        if (channel == CHANNEL_STBD1) {
            m_currentNav.channelOn[FlagOfChannel(CHANNEL_STBD1)] = true;
            if (frequency != m_lastStbd1Frequency)
                e.pingStatus = PING_STATUS_FREQUENCY_CHANGE;
            m_lastStbd1Frequency = frequency;
        } else {
            m_currentNav.channelOn[FlagOfChannel(CHANNEL_STBD1)] = false;
        }
        if (channel == CHANNEL_PORT1) {
            m_currentNav.channelOn[FlagOfChannel(CHANNEL_PORT1)] = true;
            if (frequency != m_lastPort1Frequency)
                e.pingStatus = PING_STATUS_FREQUENCY_CHANGE;
            m_lastPort1Frequency = frequency;
        } else {
            m_currentNav.channelOn[FlagOfChannel(CHANNEL_PORT1)] = false;
        }
    }

    // The last ping of a stream stays in the working element, outside the list, until a packet of
    // a further ping arrives.
    if (r == -1) {
        // The element holds the previous ping; the packet that just arrived gives its spacing.
        const double spacing = count > 0 ? range / count : 0.0;
        // All slots get the same spacing and sample count, those of the packet just read: 60 m
        // over 1200 samples gives 0.05 m.
        for (int s = 0; s < SONAR_SLOT_COUNT; ++s) {
            e.acrossTrackSpacing[s] = spacing;
            e.alongTrackSpacing[s] = spacing;
            e.sampleCounts[s] = static_cast<std::int32_t>(count);
        }
        FinishPing();
        result = AppendWorkingElement();
        // The order matters: the finished ping is appended first, then the element is emptied, and
        // the packet is read a second time to begin the new ping.
        e.ResetPing();
        // A refusal here makes the result 0, although the finished ping is already in the list.
        if (e.FromSNRPacket(index, entry, p) == 0)
            result = 0;
    }
    return result;
}
