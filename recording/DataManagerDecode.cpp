// Packet decoding on the reader thread: sensor and status packets update the working sonar
// element, NAV packets the navigation history, sonar packets complete pings.
#include "recording/DataManager.h"

#include <cmath>
#include <cstring>

namespace {

// Copying with memcpy lets a field start at an odd or unaligned offset, such as 21 in an SNR
// packet, where reading through a cast pointer would be undefined. There is no length check here:
// the caller must first have tested that the payload reaches offset + sizeof(T).
template <typename T>
T Field(const BYTE* p, std::size_t offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

constexpr double kMaxAge = 10.0;   // s a sensor value stays current at a ping

// Channel flags of the current navigation: PORT 1, STBD 1, PORT 2, STBD 2.
int FlagOfChannel(int channel)
{
    switch (channel) {
    case CHANNEL_PORT1: return 0;
    case CHANNEL_STBD1: return 1;
    case CHANNEL_PORT2: return 2;
    case CHANNEL_STBD2: return 3;
    // The result is used directly as an index into channelOn, so callers pass only the four
    // channels named above.
    default: return -1;
    }
}

// Slots follow the order of SONAR_SLOT_CHANNELS, flags the order in FlagOfChannel; the two numbers
// are not interchangeable. DecodeSNR2 indexes arrays with the result unchecked, so the table must
// hold all four of its channels.
int SlotOfChannel(int channel)
{
    for (int s = 0; s < SONAR_SLOT_COUNT; ++s)
        if (SONAR_SLOT_CHANNELS[s] == channel)
            return s;
    return -1;
}

} // namespace

// Picks the decoder by the entry's tag and hands back its result; an unknown tag or an index
// without an entry gives 0. The payload is passed on untested, so each decoder checks it for null
// and for its own minimum length.
int CDataManager::DecodePacket(int index, const SDSIndexEntry* entry, const void* payload)
{
    SDSIndexEntry copy;
    if (!entry) {
        // The lock is held only while the entry is copied. Decoding then works from the copy on
        // this stack frame, so it neither blocks users of the index nor depends on a pointer into
        // the list.
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        const SDSIndexEntry* e = m_headerIndex.GetAt(index);
        if (!e)
            return 0;
        copy = *e;
        entry = &copy;
    }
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
    // These tags change no element here but count as handled, unlike an unknown tag.
    case SDS_TAG_SYNC:
    case SDS_TAG_NMEA:
    case SDS_TAG_MARK: return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Sensor and status packets
// ---------------------------------------------------------------------------------------------

int CDataManager::DecodeFAT(const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p || entry->length < 2)
        return 0;
    const auto kind = Field<std::uint16_t>(p, 0);
    // The length needed depends on the kind: one float at offset 2 ends at byte 6, a second at
    // offset 6 ends at byte 10.
    if (kind == 1 && entry->length >= 6) {
        m_workElement.waterDepth = Field<float>(p, 2);
    } else if (kind == 2 && entry->length >= 10) {
        m_workElement.towfishDepth = Field<float>(p, 2);
        m_workElement.altitude = Field<float>(p, 6);
    } else if (kind == 1 || kind == 2) {
        // A known kind that is too short leaves before the time stamp, so the depths already held
        // keep their true age.
        return 0;
    }
    m_workElement.depthSetTime = entry->time;
    return 1;
}

int CDataManager::DecodeMAG(const SDSIndexEntry* entry, const BYTE* p)
{
    // Two bytes of kind and three 4-byte floats make 14.
    if (!p || entry->length < 14)
        return 0;
    const float x = Field<float>(p, 2);
    const float y = Field<float>(p, 6);
    const float z = Field<float>(p, 10);
    int present = 0;
    double sum = 0;
    // Each reading is paired with the member it belongs to. An axis without a value keeps its
    // earlier reading in the element and adds nothing to the sum.
    for (auto [value, field] : {std::pair{x, &CSonarElement::magX}, std::pair{y, &CSonarElement::magY},
                                std::pair{z, &CSonarElement::magZ}}) {
        if (IsValue(value)) {
            m_workElement.*field = value;
            sum += static_cast<double>(value) * value;
            ++present;
        }
    }
    // The packet is accepted, but without a stamp: the earlier total keeps its own time and goes
    // on ageing.
    if (present == 0)
        return 1;
    // The total is the length of the field vector: readings of 3, 4 and 12 give the square root of
    // 169, which is 13.
    double total = std::sqrt(sum);
    // A single axis is no usable vector length, so it bypasses the detrender and leaves its state
    // alone; the plain magnitude is stored instead.
    if (present >= 2) {
        m_magDetrender.Add(total, entry->time);
        total = m_magDetrender.GetValue();
    }
    m_workElement.magTotal = total;
    m_workElement.magKind = Field<std::uint16_t>(p, 0);
    m_workElement.magSetTime = entry->time;
    return 1;
}

int CDataManager::DecodeORNT(const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p || entry->length < 2)
        return 0;
    // Heading, the last field, ends at 22 + 4 = 26 bytes. Other kinds, and a short packet of this
    // kind, are accepted without touching the orientation or its time.
    if (Field<std::uint16_t>(p, 0) == 2 && entry->length >= 26) {
        m_workElement.roll = Field<float>(p, 14);
        m_workElement.pitch = Field<float>(p, 18);
        m_workElement.heading = Field<float>(p, 22);
        m_workElement.orientationSetTime = entry->time;
    }
    return 1;
}

int CDataManager::DecodePressureTemperature(const SDSIndexEntry* entry, const BYTE* p)
{
    // Three floats starting at offset 2 end at byte 14; the first two bytes are not used.
    if (!p || entry->length < 14)
        return 0;
    m_workElement.pressure = Field<float>(p, 2);
    m_workElement.zeroOffset = Field<float>(p, 6);
    m_workElement.waterTemperature = Field<float>(p, 10);
    m_workElement.pressureSetTime = entry->time;
    return 1;
}

int CDataManager::DecodeCOT1(const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p || entry->length < 8)
        return 0;
    m_workElement.cableOut = Field<double>(p, 0);
    m_workElement.cableOutSetTime = entry->time;
    return 1;
}

int CDataManager::DecodeStatusPacket(const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p || entry->length < 1)
        return 0;
    const BYTE kind = p[0];
    if (kind == 1 && entry->length >= 5) {
        m_workElement.sonarTemperature = Field<float>(p, 1);
        // This kind carries a temperature only. Clearing the accelerations keeps readings of an
        // earlier packet from passing as current under the new status time.
        m_workElement.accelerationX = NO_VALUE_D;
        m_workElement.accelerationY = NO_VALUE_D;
        m_workElement.accelerationZ = NO_VALUE_D;
    } else if (kind == 2 && entry->length >= 17) {
        m_workElement.sonarTemperature = Field<float>(p, 1);
        m_workElement.accelerationX = Field<float>(p, 5);
        m_workElement.accelerationY = Field<float>(p, 9);
        m_workElement.accelerationZ = Field<float>(p, 13);
    } else {
        return 0;
    }
    m_workElement.statusSetTime = entry->time;
    return 1;
}

int CDataManager::DecodeTEV(const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p || entry->length < 1)
        return 0;
    const BYTE kind = p[0];
    // The waveform descriptors start at 17 and 31, so the second ends at 45 as long as the
    // structure is 14 bytes. Kind 2 adds four floats, 45 + 16 = 61. Changing the structure's size
    // would break both the copies and these limits.
    if ((kind != 1 && kind != 2) || entry->length < 45 || (kind == 2 && entry->length < 61))
        return 0;
    m_workElement.sonarTemperature = Field<float>(p, 1);
    m_workElement.accelerationX = Field<float>(p, 5);
    m_workElement.accelerationY = Field<float>(p, 9);
    m_workElement.accelerationZ = Field<float>(p, 13);
    std::memcpy(&m_workElement.waveforms[0], p + 17, sizeof(SDSWaveformDescriptor));
    std::memcpy(&m_workElement.waveforms[1], p + 31, sizeof(SDSWaveformDescriptor));
    // Kind 1 has no topside readings, so those from earlier packets stay in the element.
    if (kind == 2) {
        m_workElement.topsideVin = Field<float>(p, 45);
        m_workElement.topsideVout = Field<float>(p, 49);
        m_workElement.topsideCurrent = Field<float>(p, 53);
        m_workElement.topsideTemperature = Field<float>(p, 57);
    }
    m_workElement.statusSetTime = entry->time;
    return 1;
}

int CDataManager::DecodeQOLT(const SDSIndexEntry* entry, const BYTE* p)
{
    // A 13-byte head and four 22-byte channel records make 101 bytes. The copy below takes its
    // size from m_lastQolt, which must therefore stay within the 88 bytes of records.
    if (!p || entry->length < 1 || p[0] != 1 || entry->length < 13 + 4 * 22)
        return 0;
    const float temperature = Field<float>(p, 1);
    const float voltage = Field<float>(p, 5);
    const float current = Field<float>(p, 9);
    // The packet has one temperature and one voltage, so each fills both of the element's fields
    // for it.
    m_workElement.sonarTemperature = temperature;
    m_workElement.topsideTemperature = temperature;
    m_workElement.topsideVin = voltage;
    m_workElement.topsideVout = voltage;
    m_workElement.topsideCurrent = current;
    std::memcpy(m_lastQolt, p + 13, sizeof(m_lastQolt));
    for (int i = 0; i < 4; ++i) {
        const BYTE* d = m_lastQolt[i];
        const auto channel = Field<std::uint16_t>(d, 0);
        // A zero channel marks an unused record; the status held in that position is left as it
        // was.
        if (channel == 0)
            continue;
        SDSZellChannelRecord& s = m_workElement.channelStatus[i];
        s.channelId = channel;
        s.frequency = Field<float>(d, 2);
        // The four bytes run on from status1 into the members after it, so this depends on their
        // order and packing in the record.
        std::memcpy(&s.status1, d + 6, 4);
        s.dutyCycle = Field<float>(d, 14);
        s.temperature = temperature;
        s.voltage = voltage;
        s.current = current;
    }
    m_workElement.statusSetTime = entry->time;
    return 1;
}

int CDataManager::DecodeZell(int index, const SDSIndexEntry* entry, const BYTE* p)
{
    // Two leading bytes and four 38-byte records: 154 bytes at least.
    if (!p || entry->length < 2 + 4 * 38)
        return 0;
    std::memcpy(m_lastZell, p + 2, sizeof(m_lastZell));
    // With this sub key the first record holds topside readings, and the channel status is left
    // alone.
    if (entry->subKey == 6) {
        m_workElement.topsideTemperature = Field<float>(m_lastZell[0], 24);
        m_workElement.topsideVin = Field<float>(m_lastZell[0], 28);
        m_workElement.topsideVout = Field<float>(m_lastZell[0], 28);
        m_workElement.topsideCurrent = Field<float>(m_lastZell[0], 32);
    } else {
        for (int i = 0; i < 4; ++i) {
            if (Field<std::uint16_t>(m_lastZell[i], 2) == 0)
                continue;
            // Every used record overwrites the temperature, so the last one in the packet decides
            // it.
            m_workElement.sonarTemperature = Field<float>(m_lastZell[i], 24);
            std::memcpy(&m_workElement.channelStatus[i], m_lastZell[i], 38);
        }
    }
    m_workElement.statusSetTime = entry->time;
    // The status fields and their time are already updated here and stay so even when the element
    // refuses the packet and 0 is returned.
    return m_workElement.FromZellPacket(index, entry, p) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------------------------

int CDataManager::DecodeNAV(const SDSIndexEntry* entry, const BYTE* p)
{
    // The speed read at offset 26 further down relies on this check too, so kNavPayloadSize must
    // not fall below 30.
    if (!p || entry->length < CNavElement::kNavPayloadSize)
        return 0;
    m_currentNav.time = entry->time;
    m_currentNav.kind = Field<std::uint16_t>(p, 0);
    m_currentNav.FromNavPayload(p, entry->length);

    // The reader thread is the lists' only writer: it reads them without their locks.
    const double lastNavTime = m_navElements.GetEndTime();
    // The new fix is not in the list yet, so this compares the previous fix with the last ping. A
    // fix at 100.4 and a ping at 99.8 differ by 0.6 s and leave the sonar on; a ping at 99.0 gives
    // 1.4 s and turns it off. A ping later than the fix gives a negative difference and also
    // counts as on.
    if (lastNavTime - LastSonarTime() <= 1.0) {
        m_currentNav.sonarOn = true;
    } else {
        m_currentNav.sonarOn = false;
        for (bool& on : m_currentNav.channelOn)
            on = false;
    }
    {
        // Other threads read this list, so adding to it takes the lock, and the published count
        // changes under the same lock. The index is kept for FinishPing, which ties the next ping
        // to this fix.
        std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
        m_lastNavIndex = m_navElements.Add(m_currentNav);
        m_navElementCount = m_navElements.GetCount();
    }
    const float speed = Field<float>(p, 26);
    // A fix without a speed keeps the last known one, from which FinishPing works out the
    // along-track spacing.
    if (IsValue(speed))
        m_lastSpeedOverGround = speed;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pings
// ---------------------------------------------------------------------------------------------

double CDataManager::LastSonarTime()
{
    // This is the last ping appended, not the one still being built in m_workElement.
    return m_sonarElements.GetEndTime();
}

// The steps both sonar decoders share once the spacings are set.
void CDataManager::FinishPing()
{
    // Taken before the ping is appended, so the count is also the index the ping will get.
    const int count = m_sonarElements.GetCount();
    const double lastTime = m_sonarElements.GetEndTime();
    CSonarElement& e = m_workElement;
    // A ping at 105.5 after one at 103.0 has a gap of 2.5 s and is marked as a gap, replacing a
    // frequency change noted by the decoder; up to 1 s the decoder's status stands. The same gap
    // gives the spacing: 2.0 m/s over 0.5 s is 1.0 m in every slot, once two pings are stored.
    const double gap = e.pingTime - lastTime;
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
    // Each sensor group has its own set time, so they age separately: a stale orientation can go
    // while a recent magnetometer reading stays.
    e.ExpireDepthAltitude(kMaxAge);
    e.ExpireOrientation(kMaxAge);
    e.ExpireCableOut(kMaxAge);
    e.ExpireMagnetometer(kMaxAge);
    e.ExpireSonarStatus(kMaxAge);
    e.elementIndex = count;
    // LinkEvents writes an id only on a match, so both are cleared first; otherwise the working
    // element could carry an event over from the ping before.
    e.markerId = -1;
    e.laybackEventId = -1;
    LinkEvents(count);
}

// Markers and layback events carry the index of the ping they were made on; each is linked
// when that ping is built again. One that can never be met (no ping, or a ping already
// passed) is stepped over so that it does not hold back those after it.
void CDataManager::LinkEvents(int elementIndex)
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    if (m_markersEnabled.load()) {
        // With nothing pending the walk starts at the first marker; with an empty store the record
        // is reset, and its invalid state skips the steps below.
        if (!m_pendingMarker.IsValid() && !m_markerDb.GetFirstMarker(&m_pendingMarker))
            m_pendingMarker.SetDefaults();
        while (m_pendingMarker.IsValid() && m_pendingMarker.SonarElementIndex < elementIndex) {
            // The search runs on a copy, so a failed call leaves the pending marker intact. With a
            // marker of ping 12 pending and ping 15 being built, it moves on until the index is 15
            // or more. If none follows, the passed marker stays pending and the next ping searches
            // from it again.
            TMarker next = m_pendingMarker;
            if (!m_markerDb.GetNextMarker(&next))
                break;
            m_pendingMarker = next;
        }
        if (m_pendingMarker.IsValid() && m_pendingMarker.SonarElementIndex == elementIndex) {
            m_workElement.markerId = m_pendingMarker.id;
            // Only one marker is linked per ping. A second one on the same ping becomes pending
            // here and is stepped over when the next ping is built.
            TMarker next = m_pendingMarker;
            if (m_markerDb.GetNextMarker(&next))
                m_pendingMarker = next;
        }
    }

    // Layback events follow the same walk, but m_markersEnabled does not switch them off.
    if (!m_pendingLayback.IsValid() && !m_laybackDb.GetFirstEvent(&m_pendingLayback))
        m_pendingLayback.SetDefaults();
    while (m_pendingLayback.IsValid() && m_pendingLayback.SonarElementIndex < elementIndex) {
        CLaybackEvent next = m_pendingLayback;
        if (!m_laybackDb.GetNextEvent(&next))
            break;
        m_pendingLayback = next;
    }
    if (m_pendingLayback.IsValid() && m_pendingLayback.SonarElementIndex == elementIndex) {
        m_workElement.laybackEventId = m_pendingLayback.id;
        CLaybackEvent next = m_pendingLayback;
        if (m_laybackDb.GetNextEvent(&next))
            m_pendingLayback = next;
    }
}

int CDataManager::AppendWorkingElement()
{
    // The list and its published count change under one lock, so a reader holding it finds them in
    // agreement.
    std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
    const int ok = m_sonarElements.Add(m_workElement);
    m_sonarElementCount = m_sonarElements.GetCount();
    return ok ? 1 : 0;
}

// One SNR2 packet is a whole ping of up to four channels.
int CDataManager::DecodeSNR2(int index, const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p)
        return 0;
    CSonarElement& e = m_workElement;
    // The packet brings the whole ping, so what the previous one left is cleared before it is
    // read.
    e.ResetPing();
    const int r = e.FromSNR2Packet(index, entry, p);
    if (r == 0)
        return 0;
    long long samples = 0;
    for (int count : e.sampleCounts)
        samples += count;
    // A ping without samples is dropped before the current navigation is touched, so it does not
    // turn the sonar on there.
    if (samples == 0)
        return 0;

    m_currentNav.sonarOn = true;
    m_currentNav.range = e.GetMaxTotalRangeMetres();
    m_currentNav.rangeDelay = 0;
    for (int channel : {CHANNEL_PORT1, CHANNEL_PORT2, CHANNEL_STBD1, CHANNEL_STBD2}) {
        const int slot = SlotOfChannel(channel);
        const int flag = FlagOfChannel(channel);
        // The slot holds another channel in this packet, so this channel's flag is left as it was.
        if (e.GetChannelId(slot) != channel)
            continue;
        if (e.channels[slot].valid) {
            m_currentNav.channelOn[flag] = true;
            const double frequency = e.GetChannelFrequency(slot);
            // The frequency is remembered per slot, so only the first ping after a change is
            // marked, and slots working at different frequencies do not disturb one another.
            if (frequency != m_lastSlotFrequency[slot])
                e.pingStatus = PING_STATUS_FREQUENCY_CHANGE;
            m_lastSlotFrequency[slot] = frequency;
        } else {
            m_currentNav.channelOn[flag] = false;
        }
    }

    const double maxTotal = e.GetMaxTotalRangeMetres();
    // All slots divide the longest total range: 100 m over 2000 samples gives 0.05 m. A slot
    // without samples gets 0 rather than a division by zero.
    for (int s = 0; s < SONAR_SLOT_COUNT; ++s)
        e.acrossTrackSpacing[s] = e.sampleCounts[s] > 0 ? maxTotal / e.sampleCounts[s] : 0.0;
    // This is the fallback spacing; FinishPing replaces it when the speed is known.
    const double along = e.acrossTrackSpacing[e.GetLongestRangeSlot()];
    for (double& a : e.alongTrackSpacing)
        a = along;
    // The element must be finished before it is appended, since spacing, navigation and event ids
    // belong to the stored ping.
    FinishPing();
    return AppendWorkingElement();
}

// One SNR packet is one channel; a ping is complete when a packet of the next ping arrives.
int CDataManager::DecodeSNR(int index, const SDSIndexEntry* entry, const BYTE* p)
{
    if (!p)
        return 0;
    CSonarElement& e = m_workElement;
    // A result of -1 means the packet belongs to the next ping and the element still holds the
    // previous one, which is completed below.
    const int r = e.FromSNRPacket(index, entry, p);
    int result = r;

    if (e.channels[0].valid || e.channels[1].valid) {
        m_currentNav.sonarOn = true;
        m_currentNav.range = e.GetRangeMetres();
        m_currentNav.rangeDelay = e.GetRangeDelayMetres();
    }

    std::uint32_t count = 0;
    double range = 0;
    double soundSpeed = 0;
    // The sample count ends at byte 25, beyond every other field read here, so this one test
    // covers them all. For a shorter packet the count stays 0 and the block below is skipped.
    if (entry && entry->length >= 25)
        count = Field<std::uint32_t>(p, 21);
    if (count > 0) {
        soundSpeed = Field<float>(p, 6);
        // Milliseconds become seconds and then metres: 100 ms at 1500 m/s gives 150 m.
        range = Field<float>(p, 14) / 1000.0 * soundSpeed;
        m_currentNav.sonarOn = true;
        m_currentNav.range = range;
        m_currentNav.rangeDelay = Field<float>(p, 10) / 1000.0 * soundSpeed;
        const auto channel = Field<std::uint16_t>(p, 0);
        const double frequency = Field<float>(p, 2);
        if (channel == CHANNEL_STBD1) {
            m_currentNav.channelOn[FlagOfChannel(CHANNEL_STBD1)] = true;
            // Port and starboard keep separate last frequencies, so a pair running at two
            // different ones is not taken for a change.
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

    if (r == -1) {
        // The element holds the previous ping; the packet that just arrived gives its spacing.
        const double spacing = count > 0 ? range / count : 0.0;
        for (int s = 0; s < SONAR_SLOT_COUNT; ++s) {
            e.acrossTrackSpacing[s] = spacing;
            e.alongTrackSpacing[s] = spacing;
            e.sampleCounts[s] = static_cast<std::int32_t>(count);
        }
        FinishPing();
        result = AppendWorkingElement();
        // The arriving packet opened the new ping but has not been stored in it. Once the finished
        // ping is appended, the element is cleared and the same packet decoded again as the first
        // of its ping; without this its channel would be lost.
        e.ResetPing();
        if (e.FromSNRPacket(index, entry, p) == 0)
            result = 0;
    }
    // For a completed ping this tells whether it was appended, and 0 if the second decoding failed
    // even though the ping was stored.
    return result;
}
