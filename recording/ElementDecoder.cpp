// Packet decoding on the reader thread: sensor and status packets update the working sonar
// element, NAV packets the navigation history, sonar packets complete pings. Payload fields
// are read through the payload table only.
#include "recording/ElementDecoder.h"

#include "data/DataAge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMaxAge = 10.0;   // s a sensor value stays current at a ping

// Channel flags of the current navigation: PORT 1, STBD 1, PORT 2, STBD 2.
int FlagOfChannel(int channel)
{
    switch (channel) {
    case CHANNEL_PORT1: return 0;
    case CHANNEL_STBD1: return 1;
    case CHANNEL_PORT2: return 2;
    case CHANNEL_STBD2: return 3;
    default: return -1;
    }
}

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
    return p && SDSDecodePayload(entry->tag, p, entry->length, out);
}

} // namespace

CElementDecoder::CElementDecoder(IPingEvents& events) : m_events(events)
{
}

int CElementDecoder::Decode(int index, const SDSIndexEntry* entry, const void* payload)
{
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
        std::lock_guard<std::recursive_mutex> guard(m_csSonarElements);
        m_sonarElements.Ready(fill);
    }
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    m_navElements.Ready(fill);
}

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
    if (fat.kind == 1) {
        m_workElement.sensorValues.waterDepth = fat.first;
    } else if (fat.kind == 2) {
        m_workElement.sensorValues.towfishDepth = fat.first;
        m_workElement.sensorValues.altitude = fat.second;
    }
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
    for (auto [value, field] : {std::pair{mag.x, &CPingSensors::magX}, std::pair{mag.y, &CPingSensors::magY},
                                std::pair{mag.z, &CPingSensors::magZ}}) {
        if (IsValue(value)) {
            m_workElement.sensorValues.*field = value;
            sum += static_cast<double>(value) * value;
            ++present;
        }
    }
    if (present == 0)
        return 1;
    double total = std::sqrt(sum);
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

int CElementDecoder::DecodeStatusPacket(const SDSIndexEntry* entry, const BYTE* p)
{
    SDSWyrPayload w;
    if (!Read(entry, p, &w))
        return 0;
    m_workElement.statusValues.sonarTemperature = w.sonarTemperature;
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
    m_workElement.statusValues.sonarTemperature = q.temperature;
    m_workElement.statusValues.topsideTemperature = q.temperature;
    m_workElement.statusValues.topsideVin = q.voltage;
    m_workElement.statusValues.topsideVout = q.voltage;
    m_workElement.statusValues.topsideCurrent = q.current;
    m_lastQolt = q.channels;
    for (int i = 0; i < 4; ++i) {
        const SDSQoltChannel& d = m_lastQolt[static_cast<std::size_t>(i)];
        if (d.channelId == 0)
            continue;
        SDSZellChannelRecord& s = m_workElement.statusValues.channelStatus[i];
        s.channelId = d.channelId;
        s.frequency = d.frequency;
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
    if (entry->subKey == 6) {
        // Record 0 carries the topside's values.
        m_workElement.statusValues.topsideTemperature = m_lastZell[0].temperature;
        m_workElement.statusValues.topsideVin = m_lastZell[0].voltage;
        m_workElement.statusValues.topsideVout = m_lastZell[0].voltage;
        m_workElement.statusValues.topsideCurrent = m_lastZell[0].current;
    } else {
        for (int i = 0; i < 4; ++i) {
            const SDSZellChannelRecord& r = m_lastZell[static_cast<std::size_t>(i)];
            if (r.enable == 0)
                continue;
            m_workElement.statusValues.sonarTemperature = r.temperature;
            m_workElement.statusValues.channelStatus[i] = r;
        }
    }
    m_workElement.statusValues.statusSetTime = entry->time;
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
    if (lastNavTime - LastSonarTime() <= 1.0) {
        m_currentNav.sonarOn = true;
    } else {
        m_currentNav.sonarOn = false;
        for (bool& on : m_currentNav.channelOn)
            on = false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
        m_lastNavIndex = m_navElements.Add(m_currentNav);
        m_navElementCount = m_navElements.GetCount();
    }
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

void CElementDecoder::Smoothed(int i, CNavElement* fix) const
{
    if (i < 0 || i >= static_cast<int>(m_smoothed.size()))
        return;
    const SmoothedFix& s = m_smoothed[static_cast<std::size_t>(i)];
    if (!std::isfinite(s.latitude) || !std::isfinite(s.longitude))
        return;
    fix->latitude = s.latitude;
    fix->longitude = s.longitude;
    if (std::isfinite(s.east) && std::isfinite(s.north)) {
        fix->speed = std::hypot(s.east, s.north);
        double course = std::atan2(s.east, s.north) * 180.0 / 3.14159265358979323846;
        fix->course = course < 0 ? course + 360.0 : course;
    }
}

bool CElementDecoder::GetNavBracket(double time, double minSpacing, double maxAge, int* index, CNavElement* base,
                                    CNavElement* neighbour, bool* hasNeighbour, int near, double sessionTime,
                                    bool* smoothed)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    double start = 0, end = 0;
    GetSessionSpan(sessionTime, &start, &end);
    const auto inSession = [&](const CNavElement& e) { return e.time >= start && e.time < end; };
    // A time of another session is no time of this one, however near its last fix.
    if (!(time >= start && time < end))
        return false;
    int i = *index;
    if (i < 0) {
        i = near >= 0 ? m_navElements.FindIndexNear(time, near) : m_navElements.FindIndex(time);
        // While recording, the newest pings are nearly always after the last fix: a fix still
        // fresh answers for them. Before the first fix there is no answer.
        const int count = m_navElements.GetCount();
        if (i < 0 && count > 0 && time >= m_navElements.GetEndTime() &&
            dataage::IsAgeFresh(time - m_navElements.GetEndTime(), maxAge))
            i = count - 1;
        // A time on a fix is that fix's: the search may answer with the pair ending there,
        // whose first fix may be the previous session's.
        if (const CNavElement* next = m_navElements.GetAt(i + 1); i >= 0 && next && next->time <= time)
            ++i;
        while (i >= 0 && !Kept(i))
            --i;
    }
    // A repeat is the fix it repeats, made when that was: a stall lies between two fixes.
    const int held = i;
    if (Origin(i) >= 0)
        i = Origin(i);
    *index = i;
    const CNavElement* b = Kept(i) ? m_navElements.GetAt(i) : nullptr;
    // A time before its session's first fix has none: the fix before it is another session's.
    if (!b || !inSession(*b))
        return false;
    *base = *b;
    *hasNeighbour = false;
    const int step = time >= b->time ? 1 : -1;
    int found = -1;
    bool repeated = false;
    for (int k = i + step;; k += step) {
        const CNavElement* e = m_navElements.GetAt(k);
        // Past the repeats of a fix the next fix is sought in its run only: after a pause the
        // fix repeated up to it is stale, not half way to the next.
        if (!e || !inSession(*e) ||
            (repeated && !SameRun(*m_navElements.GetAt(step > 0 ? k - 1 : k), *m_navElements.GetAt(step > 0 ? k : k + 1), maxAge)))
            break;
        const bool repeat = Origin(k) >= 0 && Origin(k) != k;
        repeated = repeated || repeat;
        if (!Kept(k) || repeat)
            continue;
        if (std::fabs(e->time - b->time) >= minSpacing) {
            *neighbour = *e;
            *hasNeighbour = true;
            found = k;
            break;
        }
    }
    if (smoothed) {
        const auto on = [&](int k) {
            return k >= 0 && k < static_cast<int>(m_smoothed.size()) &&
                   std::isfinite(m_smoothed[static_cast<std::size_t>(k)].latitude);
        };
        // Both ends on the line, or neither: a smoothed fix beside a raw one draws a step.
        *smoothed = on(i) && (found < 0 || on(found));
        if (*smoothed) {
            Smoothed(i, base);
            if (found >= 0)
                Smoothed(found, neighbour);
        }
    }
    // No newer fix came: the receiver repeats this one, fresh as its latest repeat. A repeat
    // is no news that the vessel went on: the time goes on from the fix no further than the
    // receiver's own interval, and a fix repeated for longer is stale and holds it there.
    const CNavElement* repeat = held > i ? m_navElements.GetAt(held) : nullptr;
    if (!*hasNeighbour && repeat && time >= b->time && dataage::IsAgeFresh(time - repeat->time, maxAge)) {
        const int before = Origin(i - 1);
        const CNavElement* previous = before >= 0 && Kept(before) ? m_navElements.GetAt(before) : nullptr;
        const double interval = previous && inSession(*previous) ? b->time - previous->time : 0;
        CNavElement moved;
        if (std::min(time - b->time, interval) > 0 &&
            CNavElement::DeadReckon(&moved, b->time + std::min(time - b->time, interval), *base))
            *base = moved;
        // Nothing left to reckon on; a stale fix stands still.
        if (time - b->time > interval)
            base->speed = 0;
        base->time = time;
    }
    return true;
}

void CElementDecoder::StartSession(double time)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
        if (m_sessionStarts.empty() || time > m_sessionStarts.back())
            m_sessionStarts.push_back(time);
    }
    // What the sonar reported stays until its next ping; the fix and the speed go.
    CNavElement fresh;
    fresh.sonarOn = m_currentNav.sonarOn;
    fresh.range = m_currentNav.range;
    fresh.rangeDelay = m_currentNav.rangeDelay;
    for (int c = 0; c < 4; ++c)
        fresh.channelOn[c] = m_currentNav.channelOn[c];
    m_currentNav = fresh;
    m_lastNavIndex = -1;
    m_lastSpeedOverGround = NO_VALUE_D;
}

void CElementDecoder::GetSessionSpan(double time, double* start, double* end)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    const auto after = std::upper_bound(m_sessionStarts.begin(), m_sessionStarts.end(), time);
    *start = after == m_sessionStarts.begin() ? -HUGE_VAL : *(after - 1);
    *end = after == m_sessionStarts.end() ? HUGE_VAL : *after;
}

bool CElementDecoder::SameRun(const CNavElement& a, const CNavElement& b, double maxAge) const
{
    // Fixes that pause (the receiver or the recording stopped) may begin again anywhere the
    // vessel went meanwhile: what follows a pause is not judged by what came before it.
    constexpr double kPause = 5.0;
    if (!(b.time - a.time <= std::min(maxAge, kPause)))
        return false;
    const auto next = std::upper_bound(m_sessionStarts.begin(), m_sessionStarts.end(), a.time);
    return next == m_sessionStarts.end() || *next > b.time;
}

namespace {

// Seconds at the start of the fixes judged again that are only their context.
constexpr double kJudgedContext = 40.0;

template <class Stretch>
void PopFrom(std::vector<Stretch>* list, double time)
{
    while (!list->empty() && list->back().start >= time)
        list->pop_back();
}

template <class Stretch>
void AppendFrom(std::vector<Stretch>* list, const std::vector<Stretch>& more, double time)
{
    for (const Stretch& s : more)
        if (s.start >= time)
            list->push_back(s);
}

} // namespace

void CElementDecoder::JudgeFixes(double maxAge)
{
    const int count = m_navElements.GetCount();
    if (count == m_judged && maxAge == m_judgedAge)
        return;
    // The run of the last fix judged is judged again with the fixes that came after it, but
    // only its newest fixes: what lies further back is decided, or a long run recorded live
    // would cost ever more at each look-up. The window begins at a fix kept, the track's end,
    // so that the fixes after it are judged against the track.
    int from = 0;
    const auto joined = [&](int i) {
        return i > 0 && SameRun(*m_navElements.GetAt(i - 1), *m_navElements.GetAt(i), maxAge);
    };
    if (maxAge == m_judgedAge && m_judged > 0) {
        from = m_judged - 1;
        const int decided = m_judged - kJudgedAgain;
        while (from > decided && joined(from))
            --from;
        if (from == decided && joined(from)) {
            int k = from;
            while (k > decided - kJudgedAgain && joined(k) && !Kept(k))
                --k;
            if (Kept(k))
                from = k;
        }
        // A repeat begins no window: its fix, made before it, is what the next fix is judged by.
        while (from > 0 && Origin(from) >= 0 && Origin(from) < from && joined(from))
            from = Origin(from);
        // Nor does a run's last stretch before a step that stays: judged alone it would be too
        // short to be a run of its own.
        for (const PositionStep& step : m_steps) {
            const double least = step.time - CPlausibleFixes::kLeastRun - 1;
            if (step.time > m_navElements.GetAt(from)->time)
                while (from > 0 && joined(from) && m_navElements.GetAt(from)->time > least)
                    --from;
        }
    }
    m_fixKept.resize(static_cast<std::size_t>(count), 1);
    m_origin.resize(static_cast<std::size_t>(count), -1);
    // The window's first seconds are judged again as the context of those after them but stay
    // as decided: a stretch off is told from the run only with fixes before it.
    int decided = from;
    if (from > 0)
        while (decided + 1 < count && joined(decided + 1) &&
               m_navElements.GetAt(decided + 1)->time - m_navElements.GetAt(from)->time < kJudgedContext)
            ++decided;
    const double fromTime = decided < count ? m_navElements.GetAt(decided)->time : HUGE_VAL;
    PopFrom(&m_leftOut, fromTime);
    PopFrom(&m_stalls, fromTime);
    std::erase_if(m_steps, [&](const PositionStep& s) { return s.time >= fromTime; });
    std::vector<PlausibleFix> run;
    std::vector<int> index;
    for (int i = from; i < count;) {
        int j = i + 1;
        while (j < count && joined(j))
            ++j;
        run.clear();
        index.clear();
        for (int k = i; k < j; ++k) {
            const CNavElement& e = *m_navElements.GetAt(k);
            // A record without a position says nothing of one.
            if (k >= decided) {
                m_fixKept[static_cast<std::size_t>(k)] = 1;
                m_origin[static_cast<std::size_t>(k)] = -1;
            }
            if (e.IsPositionValid()) {
                run.push_back({e.time, e.latitude, e.longitude});
                index.push_back(k);
            }
        }
        const FixJudgement judged = CPlausibleFixes::JudgeRun(run);
        const std::vector<long> origins = CPlausibleFixes::Origins(run);
        m_fixesJudged += static_cast<long long>(run.size());
        for (std::size_t k = 0; k < judged.kept.size(); ++k) {
            if (index[k] < decided)
                continue;
            m_fixKept[static_cast<std::size_t>(index[k])] = judged.kept[k] ? 1 : 0;
            m_origin[static_cast<std::size_t>(index[k])] = origins[k] >= 0 ? index[static_cast<std::size_t>(origins[k])] : -1;
        }
        AppendFrom(&m_leftOut, judged.leftOut, fromTime);
        AppendFrom(&m_stalls, judged.stalls, fromTime);
        for (const PositionStep& step : judged.steps)
            if (step.time >= fromTime)
                m_steps.push_back(step);
        SmoothFixes(i, j, maxAge);
        i = j;
    }
    m_judged = count;
    m_judgedAge = maxAge;
}

int CElementDecoder::Origin(int i) const
{
    return i >= 0 && i < static_cast<int>(m_origin.size()) ? m_origin[static_cast<std::size_t>(i)] : -1;
}

void CElementDecoder::SmoothFixes(int from, int to, double maxAge)
{
    m_smoothed.resize(m_fixKept.size());
    // A run judged again from a fix within it is smoothed with the fixes a window before that
    // fix, which the newest ones move too; those further back keep what they had.
    int context = from;
    const double fromTime = m_navElements.GetAt(from)->time;
    while (context > 0 && SameRun(*m_navElements.GetAt(context - 1), *m_navElements.GetAt(context), maxAge) &&
           fromTime - m_navElements.GetAt(context - 1)->time <= CPlausibleFixes::kLongestWindow)
        --context;
    const bool runStart =
        context == 0 || !SameRun(*m_navElements.GetAt(context - 1), *m_navElements.GetAt(context), maxAge);
    const double settled = m_navElements.GetAt(context)->time + CPlausibleFixes::kLongestWindow / 2;
    std::vector<PlausibleFix> run;
    std::vector<bool> used;
    std::vector<int> index;
    for (int k = context; k < to; ++k) {
        const CNavElement& e = *m_navElements.GetAt(k);
        if (!e.IsPositionValid())
            continue;
        run.push_back({e.time, e.latitude, e.longitude});
        used.push_back(Kept(k));
        index.push_back(k);
    }
    if (run.empty())
        return;
    // Fixes that step and stay are a run of their own: no track is fitted across the step.
    std::vector<double> edges{-HUGE_VAL};
    for (const PositionStep& step : m_steps)
        if (step.time > run.front().time && step.time <= run.back().time)
            edges.push_back(step.time);
    edges.push_back(HUGE_VAL);
    std::vector<SmoothedFix> smoothed, part;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        std::vector<bool> mine(used.size(), false);
        for (std::size_t k = 0; k < run.size(); ++k)
            mine[k] = used[k] && run[k].time >= edges[e] && run[k].time < edges[e + 1];
        if (!CPlausibleFixes::Smooth(run, mine, &part))
            part.assign(run.size(), SmoothedFix());
        smoothed.resize(run.size());
        for (std::size_t k = 0; k < run.size(); ++k)
            if (run[k].time >= edges[e] && run[k].time < edges[e + 1])
                smoothed[k] = part[k];
    }
    for (std::size_t k = 0; k < run.size(); ++k)
        if (runStart || run[k].time >= settled)
            m_smoothed[static_cast<std::size_t>(index[k])] = smoothed[k];
}

namespace {

// The last of a list in time order that begins at or before the time.
template <class Stretch>
const Stretch* LastFrom(const std::vector<Stretch>& list, double time)
{
    auto after = std::upper_bound(list.begin(), list.end(), time, [](double t, const Stretch& s) { return t < s.start; });
    return after == list.begin() ? nullptr : &*(after - 1);
}

} // namespace

bool CElementDecoder::GetLeftOutAt(double time, double sessionTime, double maxAge, LeftOutStretch* stretch)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    double start = 0, end = 0;
    GetSessionSpan(sessionTime, &start, &end);
    const LeftOutStretch* s = LastFrom(m_leftOut, time);
    if (!(s && time < s->end && s->start >= start && s->start < end))
        return false;
    if (stretch) {
        *stretch = *s;
        stretch->ping = time;
    }
    return true;
}

bool CElementDecoder::GetStallAt(double time, double sessionTime, double maxAge, FixStall* stall)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    double start = 0, end = 0;
    GetSessionSpan(sessionTime, &start, &end);
    const FixStall* s = LastFrom(m_stalls, time);
    // A stale fix holds the pings as long as its last repeat is fresh.
    if (!(s && time < (s->Stale() ? s->end + maxAge : s->end) && s->start >= start && s->start < end))
        return false;
    if (stall) {
        *stall = *s;
        stall->ping = time;
    }
    return true;
}

std::vector<PositionStep> CElementDecoder::GetSteps(double maxAge)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    return m_steps;
}

double CElementDecoder::GetLastNavTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    return m_navElements.GetEndTime();
}

// The steps both sonar decoders share once the spacings are set.
void CElementDecoder::FinishPing()
{
    const int count = m_sonarElements.GetCount();
    const double lastTime = m_sonarElements.GetEndTime();
    CWorkingPing& e = m_workElement;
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
    e.ExpireDepthAltitude(kMaxAge);
    e.ExpireOrientation(kMaxAge);
    e.ExpireCableOut(kMaxAge);
    e.ExpireMagnetometer(kMaxAge);
    e.ExpireSonarStatus(kMaxAge);
    e.elementIndex = count;
    e.markerId = -1;
    e.laybackEventId = -1;
    m_events.LinkEvents(count, &e.markerId, &e.laybackEventId);
}

int CElementDecoder::AppendWorkingElement()
{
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
    e.ResetPing();
    const int r = e.FromSNR2Packet(index, entry, p);
    if (r == 0)
        return 0;
    long long samples = 0;
    for (int count : e.sampleCounts)
        samples += count;
    if (samples == 0)
        return 0;

    m_currentNav.sonarOn = true;
    m_currentNav.range = e.GetMaxTotalRangeMetres();
    m_currentNav.rangeDelay = 0;
    for (int channel : {CHANNEL_PORT1, CHANNEL_PORT2, CHANNEL_STBD1, CHANNEL_STBD2}) {
        const int slot = SlotOfChannel(channel);
        const int flag = FlagOfChannel(channel);
        if (e.GetChannelId(slot) != channel)
            continue;
        if (e.channels[slot].valid) {
            m_currentNav.channelOn[flag] = true;
            const double frequency = e.GetChannelFrequency(slot);
            if (frequency != m_lastSlotFrequency[slot])
                e.pingStatus = PING_STATUS_FREQUENCY_CHANGE;
            m_lastSlotFrequency[slot] = frequency;
        } else {
            m_currentNav.channelOn[flag] = false;
        }
    }

    const double maxTotal = e.GetMaxTotalRangeMetres();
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
    const int r = e.FromSNRPacket(index, entry, p);
    int result = r;

    if (e.channels[0].valid || e.channels[1].valid) {
        m_currentNav.sonarOn = true;
        m_currentNav.range = e.GetRangeMetres();
        m_currentNav.rangeDelay = e.GetRangeDelayMetres();
    }

    SDSSnrHead head;
    std::uint32_t count = 0;
    double range = 0;
    if (Read(entry, p, &head))
        count = head.sampleCount;
    if (count > 0) {
        const double soundSpeed = head.soundSpeed;
        range = head.range / 1000.0 * soundSpeed;
        m_currentNav.sonarOn = true;
        m_currentNav.range = range;
        m_currentNav.rangeDelay = head.rangeDelay / 1000.0 * soundSpeed;
        const auto channel = head.channelId;
        const double frequency = head.frequency;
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
        e.ResetPing();
        if (e.FromSNRPacket(index, entry, p) == 0)
            result = 0;
    }
    return result;
}
