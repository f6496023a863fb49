#include "navigation/NMEAManager.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/kit/Utilities.h"
#include "data/DataAge.h"
#include "data/ReferenceTime.h"
#include "data/SDSCallback.h"
#include "io/NMEA_Serial.h"
#include "io/WorkerThread.h"
#include "navigation/ShortCopy.h"
#include "navigation/SystemClock.h"
#include "platform/Format.h"
#include "recording/DataManager.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

constexpr double kKnotsPerMetrePerSecond = 1.94384449;
constexpr std::size_t kQueueCapacity = 256;

unsigned ByteSum(std::uint32_t v)
{
    return (v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF) + (v >> 24);
}

// A sentence type's three characters as one word.
constexpr std::uint32_t TypeKey(const char* t)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 16;
}

bool IsEmpty(const char* field)
{
    return !field || !*field;
}

bool StartsWith(const char* field, char c)
{
    return field && field[0] == c;
}

bool AllDigits(const char* text, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// A field whose number consumed at least one digit.
bool IsNumber(const char* field)
{
    if (IsEmpty(field))
        return false;
    // A leading digit is always read: the common case needs no conversion.
    if (field[0] >= '0' && field[0] <= '9')
        return true;
    char* end = nullptr;
    platform::ParseDouble(field, &end);
    if (end == field)
        return false;
    for (const char* p = field; p < end; ++p)
        if (*p >= '0' && *p <= '9')
            return true;
    return false;
}

// Bounds of the fields: a number beyond its field's bounds, or not finite (1e999 reads as
// infinity), is no value, like an empty field. Speeds in knots, depths in metres and dilutions
// have no bound of their own; theirs is far beyond any a receiver sends and below NO_VALUE,
// which the packets read as no value.
constexpr double kLargestMeasure = 50000.0;
constexpr double kMaxAngle = 360.0;     // courses; headings may be one turn off either way
constexpr double kMaxOffset = 180.0;    // deviation and variation, either way

// The field's number when it is one within [low, high].
bool ReadNumber(const char* field, double low, double high, double* value)
{
    if (!IsNumber(field))
        return false;
    const double v = CNMEAParser::ToDouble(field);
    if (!(v >= low && v <= high))  // NaN and the infinities fail too
        return false;
    *value = v;
    return true;
}

// A degrees-and-minutes field (dddmm.mmmm) as degrees, when its minutes are below 60 and its
// degrees within maxDegrees; the sign of the field is kept, the hemisphere is the caller's.
bool ReadDegreesMinutes(const char* field, double maxDegrees, double* degrees)
{
    double v = 0.0;
    if (!ReadNumber(field, -100.0 * maxDegrees, 100.0 * maxDegrees, &v))
        return false;
    const double a = std::fabs(v);
    if (a - 100.0 * std::trunc(a / 100.0) >= 60.0)
        return false;
    *degrees = CNMEAParser::DegreesFromDM(v);
    return true;
}

float NormalisedHeading(double degrees)
{
    double h = degrees;
    // Most headings are in range already or one turn off.
    if (h < 0.0 || h >= 360.0) {
        h = std::fmod(h, 360.0);
        if (h < 0.0)
            h += 360.0;
    }
    // A value just below 0 or just below 360 can round up to 360 itself, in double or in float.
    const float f = static_cast<float>(h);
    return f >= 360.0f ? 0.0f : f;
}

int DaysInMonth(int month, int year)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int ModeQuality(char mode, int current)
{
    switch (mode) {
    case 'A': return 2;
    case 'D': return 3;
    case 'E': case 'M': case 'S': return 1;
    case 'N': return 0;
    default: return current;
    }
}

} // namespace

CNMEAManager::CNMEAManager()
{
    ResetPackets();
    const DWORD now = GetStreamTime();
    for (DWORD& t : m_UpdateTimes)
        t = now;
    for (PendingQueue& q : m_Pending)
        q.items.resize(kQueueCapacity);
}

CNMEAManager::~CNMEAManager()
{
    Destroy();
    DestroyHandle();
}

std::unique_lock<std::recursive_mutex> CNMEAManager::LockVisit()
{
    std::unique_lock<std::recursive_mutex> guard(m_VisitLock, std::try_to_lock);
    // The worker may hold the lock while its sink sends to this thread; serve those sends.
    while (!guard.owns_lock()) {
        ServePendingSends();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        guard.try_lock();
    }
    return guard;
}

bool CNMEAManager::Create(CWnd* parent, CSDSCallback* sink)
{
    if (m_bCreated)
        Destroy();
    if (!parent)
        return false;
    if (GetSafeHwnd())
        DestroyHandle();
    m_pParent = parent;
    if (!CreateHandle())
        return false;
    {
        auto guard = LockVisit();
        m_pSink = sink;
        {
            std::lock_guard<std::mutex> ports(m_PortsLock);
            for (auto& port : m_Ports)
                port.reset();
            for (PendingQueue& q : m_Pending)
                q.head = q.count = 0;
        }
        m_nPortNameIndex = 0;
        {
            std::lock_guard<CSpinLock> stats(m_StatsLock);
            m_Stats = TNMEAStatistics{};
            for (LastText& t : m_LastTexts)
                t.length = LastText::kNone;
        }
        ResetPackets();
        ResetFixState(GetStreamTime());
    }
    m_dMagneticVariation.store(0.0);
    m_bAutoMagneticVariation.store(true);
    m_bShuttingDown.store(false);
    StartThread();
    m_bCreated = true;
    parent->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this), 0);
    return true;
}

bool CNMEAManager::Destroy()
{
    SetSink(nullptr);
    m_bShuttingDown.store(true);
    // The worker reads the parent when a ZDA comes in, and the ports go only after the thread
    // that visits them has ended: it is stopped before either.
    StopThread();
    if (m_pParent) {
        CWnd* parent = m_pParent;
        m_pParent = nullptr;
        if (parent->GetSafeHwnd())
            parent->SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(this), 0);
    }
    std::unique_ptr<CNMEA_Serial> ports[kSlotTable];
    {
        auto guard = LockVisit();
        std::lock_guard<std::mutex> lock(m_PortsLock);
        for (int i = 0; i < kSlotTable; ++i)
            ports[i] = std::move(m_Ports[i]);
        for (PendingQueue& q : m_Pending)
            q.head = q.count = 0;
    }
    for (auto& port : ports)
        if (port) {
            port->Close();
            m_nClosedOverlong.fetch_add(port->GetOverlongCount());
        }
    m_bCreated = false;
    return true;
}

void CNMEAManager::StartThread()
{
    if (m_bRun.load())
        return;
    m_bRun.store(true);
    if (!m_Thread.Start([this] { ReadLoop(); }))
        m_bRun.store(false);
    m_bDrain.store(true);
    if (!m_DrainThread.Start([this] { DrainLoop(); }))
        m_bDrain.store(false);
}

void CNMEAManager::StopThread()
{
    {
        std::lock_guard<std::mutex> guard(m_WakeLock);
        m_bRun.store(false);
        m_bDrain.store(false);
    }
    m_Wake.notify_all();
    {
        std::lock_guard<std::mutex> guard(m_DrainWakeLock);
        m_bDrainDue = true;
    }
    m_DrainWake.notify_all();
    StopDeviceThread(m_Thread, m_bRun, 1000, "CNMEAManager::StopThread()");
    StopDeviceThread(m_DrainThread, m_bDrain, 1000, "CNMEAManager::StopThread()");
}

void CNMEAManager::ReadLoop()
{
    int i = 0;
    while (m_bRun.load()) {
        const DWORD now = GetStreamTime();
        if (i > kPortSlots - 1)
            i = 0;
        VisitSlot(i, now);
        std::unique_lock<std::mutex> guard(m_WakeLock);
        m_Wake.wait_for(guard, std::chrono::milliseconds(10), [this] { return !m_bRun.load(); });
        ++i;
    }
}

void CNMEAManager::DrainLoop()
{
    // A ring holds 16 sentences: a fast port fills it in a few tens of milliseconds, less
    // than a busy sink may keep the visiting thread. This thread never calls the sink.
    while (m_bDrain.load()) {
        DrainRings();
        std::unique_lock<std::mutex> guard(m_DrainWakeLock);
        m_DrainWake.wait_for(guard, std::chrono::milliseconds(2), [this] { return m_bDrainDue; });
        m_bDrainDue = false;
    }
}

void CNMEAManager::WakeDrain()
{
    {
        std::lock_guard<std::mutex> guard(m_DrainWakeLock);
        if (m_bDrainDue)
            return;
        m_bDrainDue = true;
    }
    m_DrainWake.notify_one();
}

void CNMEAManager::DrainRing(int slot)
{
    // Under m_PortsLock.
    CNMEA_Serial* port = m_Ports[slot].get();
    if (!port)
        return;
    PendingQueue& q = m_Pending[static_cast<std::size_t>(slot)];
    port->Lock();
    CSentenceRingBuffer& ring = port->GetRing();
    // GetNext itself steps over what the port overwrote and counts it; stepping over it here
    // as well threw away as many good sentences again.
    const std::uint64_t lostBefore = ring.GetLostCount();
    while (q.count < q.items.size()) {
        SentenceSlot* s = ring.GetNext();
        if (!s)
            break;
        Pending& p = q.items[(q.head + q.count) % q.items.size()];
        p.slot = *s;
        p.text.assign(s->text ? s->text : "");
        ++q.count;
    }
    m_nLost.fetch_add(ring.GetLostCount() - lostBefore);
    port->Unlock();
}

void CNMEAManager::DrainRings()
{
    std::lock_guard<std::mutex> ports(m_PortsLock);
    for (int i = 0; i < kPortSlots; ++i)
        DrainRing(i);
}

void CNMEAManager::ResetPackets()
{
    m_Nav = SDSNavPayload{};
    m_Fat = SDSFatPayload{};
    m_NavTime = m_FatTime = 0;
}

void CNMEAManager::Emit(DWORD tag, DWORD time, const SDSPayload& payload, BYTE* buffer, DWORD capacity)
{
    if (SDSBuildPacket(tag, time, payload, false, buffer, capacity) != 0)
        HandToSink(reinterpret_cast<const SDSHeader*>(buffer), buffer + SDS_HEADER_SIZE);
}

void CNMEAManager::HandToSink(const SDSHeader* header, const void* payload)
{
    if (!m_pSink)
        return;
    m_pSink->AddSDSPacket(header, payload);
}

void CNMEAManager::VisitSlot(int slot, DWORD now)
{
    if (slot < 0 || slot >= kPortSlots)
        return;
    std::lock_guard<std::recursive_mutex> visit(m_VisitLock);
    // The fix is published once per visit, not per sentence.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } inVisit(m_nVisitDepth);
    PendingQueue& q = m_Pending[static_cast<std::size_t>(slot)];
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> ports(m_PortsLock);
        CNMEA_Serial* port = m_Ports[slot].get();
        if (!port)
            return;
        port->Poll();
        port->Lock();
        ExpireValues(now);
        DrainRing(slot);
        port->Unlock();
        waiting = q.count;
    }
    // Only what waited at the start of the visit; what arrives meanwhile waits for the next.
    // The drain thread only appends behind these, so they are handled without the lock.
    for (; waiting > 0; --waiting) {
        Pending* p;
        {
            std::lock_guard<std::mutex> ports(m_PortsLock);
            p = &q.items[q.head];
        }
        p->slot.text = p->text.data();
        DispatchAndRecord(&p->slot, p->text.size());
        std::lock_guard<std::mutex> ports(m_PortsLock);
        q.head = (q.head + 1) % q.items.size();
        --q.count;
    }
    PublishFix();
    if (m_bNavChanged && m_pSink) {
        std::get<SDSNavPayload>(m_NavOut) = m_Nav;
        Emit(SDS_TAG_NAV, m_NavTime, m_NavOut, m_NavBytes, sizeof m_NavBytes);
    }
    if (m_bFatChanged && m_pSink) {
        std::get<SDSFatPayload>(m_FatOut) = m_Fat;
        Emit(SDS_TAG_FAT, m_FatTime, m_FatOut, m_FatBytes, sizeof m_FatBytes);
    }
    m_bNavChanged = false;
    m_bFatChanged = false;
}

void CNMEAManager::ResetFixState(DWORD now)
{
    for (DWORD& t : m_UpdateTimes)
        t = now;
    m_bNavChanged = false;
    m_bFatChanged = false;
    m_nFixQuality = 0;
    m_dHDOP = NO_VALUE_D;
    PublishFix();
}

void CNMEAManager::ExpireValues(DWORD now)
{
    const auto timeout = static_cast<unsigned>(m_dataTimeout->Get());
    auto expired = [&](int which) { return !dataage::IsFresh(now, m_UpdateTimes[which], timeout); };
    if (expired(T_LAT))
        m_Nav.latitude = NO_VALUE_D;
    if (expired(T_LON))
        m_Nav.longitude = NO_VALUE_D;
    if (expired(T_SOG))
        m_Nav.speed = NO_VALUE;
    if (expired(T_COG))
        m_Nav.course = NO_VALUE;
    if (expired(T_HDG))
        m_Nav.heading = NO_VALUE;
    if (expired(T_DEPTH))
        m_Fat.first = NO_VALUE;
    if (expired(T_FAT2))
        m_Fat.second = NO_VALUE;
    if (expired(T_QUALITY))
        m_nFixQuality = 0;
    if (expired(T_HDOP))
        m_dHDOP = NO_VALUE_D;
    PublishFix();
}

bool CNMEAManager::MakeFix(TNMEAFix* out)
{
    // Bits, not values: a -0 or a NaN that compares "equal" must still be published.
    auto bits = [](auto v) {
        if constexpr (sizeof v == 8)
            return std::bit_cast<std::uint64_t>(v);
        else
            return std::bit_cast<std::uint32_t>(v);
    };
    const TNMEAFix& p = m_Published;
    if (bits(m_Nav.latitude) == bits(p.latitude) && bits(m_Nav.longitude) == bits(p.longitude) &&
        bits(m_Nav.course) == bits(p.course) && bits(m_Nav.heading) == bits(p.heading) &&
        bits(m_Nav.speed) == bits(p.speed) && bits(m_Fat.first) == bits(p.depth) &&
        m_nFixQuality == p.quality && bits(m_dHDOP) == bits(p.hdop))
        return false;
    TNMEAFix fix;
    fix.latitude = m_Nav.latitude;
    fix.longitude = m_Nav.longitude;
    fix.course = m_Nav.course;
    fix.heading = m_Nav.heading;
    fix.speed = m_Nav.speed;
    fix.depth = m_Fat.first;
    fix.quality = m_nFixQuality;
    fix.hdop = m_dHDOP;
    m_Published = fix;
    *out = fix;
    return true;
}

void CNMEAManager::PublishFix()
{
    TNMEAFix fix;
    if (!MakeFix(&fix))
        return;
    std::lock_guard<CSpinLock> guard(m_StatsLock);
    m_Fix = fix;
}

TNMEAFix CNMEAManager::GetFix() const
{
    std::lock_guard<CSpinLock> guard(m_StatsLock);
    return m_Fix;
}

double CNMEAManager::GetPositionErrorEstimate() const
{
    const TNMEAFix fix = GetFix();
    double base;
    switch (fix.quality) {
    case 0: return NO_VALUE_D;
    case 1: base = 100.0; break;
    case 2: base = 15.0; break;
    case 3: base = 3.0; break;
    case 4: base = 1.0; break;
    default: base = 15.0; break;
    }
    if (fix.hdop > 0.0001 && fix.hdop < NO_VALUE_D)
        base *= fix.hdop;
    return base;
}

void CNMEAManager::SetSink(CSDSCallback* sink)
{
    auto guard = LockVisit();
    m_pSink = sink;
}

CSDSCallback* CNMEAManager::GetSink() const
{
    std::lock_guard<std::recursive_mutex> guard(m_VisitLock);
    return m_pSink;
}

void CNMEAManager::GetStatistics(TNMEAStatistics* out) const
{
    if (!out)
        return;
    std::uint64_t overlong = m_nClosedOverlong.load();
    {
        std::lock_guard<std::mutex> ports(m_PortsLock);
        for (const auto& port : m_Ports)
            if (port)
                overlong += port->GetOverlongCount();
    }
    std::lock_guard<CSpinLock> guard(m_StatsLock);
    *out = m_Stats;
    out->overlongCount = static_cast<int>(std::min<std::uint64_t>(overlong, INT_MAX));
    for (int i = 0; i < NMEA_STAT_ENTRIES; ++i)
        if (m_LastTexts[i].length != LastText::kNone)
            out->entries[i].text.assign(m_LastTexts[i].text.data(), m_LastTexts[i].length);
}

void CNMEAManager::CountBadSentence(const SentenceSlot* slot)
{
    if (m_bShuttingDown.load())
        return;
    std::lock_guard<CSpinLock> guard(m_StatsLock);
    TNMEAStatEntry& bad = m_Stats.entries[NMEA_STAT_BAD];
    ++bad.count;
    if (slot->flagA && slot->flagB)
        ++m_Stats.badChecksumCount;
    else if (slot->flagA)
        ++bad.third;
    bad.text = slot->text ? slot->text : "";
    m_Stats.lastBadSource = slot->source;
}

void CNMEAManager::CountSentence(int entry, const SentenceSlot* slot, std::size_t length, const TNMEAFix* fix)
{
    std::lock_guard<CSpinLock> guard(m_StatsLock);
    if (fix)
        m_Fix = *fix;
    TNMEAStatEntry& e = m_Stats.entries[entry];
    ++e.count;
    e.third = slot->source;
    // Kept as bytes and made a string only when the statistics are read (once a second),
    // not for every sentence.
    LastText& last = m_LastTexts[entry];
    if (last.text.size() < length)
        last.text.resize(length);
    if (length)
        navigation::CopyShort(last.text.data(), slot->text, length);
    last.length = length;
}

// The minimum counts the type. Below it a sentence has none of the fields its handler reads,
// except that RMC, GGA and GLL without a position and ZDA without a date say so themselves.
const CNMEAManager::SentenceRow CNMEAManager::kSentences[] = {
    {TypeKey("RMC"), NMEA_STAT_RMC, 1, &CNMEAManager::HandleRMC},
    {TypeKey("HDG"), NMEA_STAT_HDG, 6, &CNMEAManager::HandleHDG},
    {TypeKey("HDT"), NMEA_STAT_HDT, 2, &CNMEAManager::HandleHDT},
    {TypeKey("GGA"), NMEA_STAT_GGA, 1, &CNMEAManager::HandleGGA},
    {TypeKey("VTG"), NMEA_STAT_VTG, 2, &CNMEAManager::HandleVTG},
    {TypeKey("GLL"), NMEA_STAT_GLL, 1, &CNMEAManager::HandleGLL},
    {TypeKey("ZDA"), NMEA_STAT_ZDA, 1, &CNMEAManager::HandleZDA},
    {TypeKey("DPT"), NMEA_STAT_DPT, 2, &CNMEAManager::HandleDPT},
    {TypeKey("DBT"), NMEA_STAT_DBT, 4, &CNMEAManager::HandleDBT},
};

const CNMEAManager::SentenceRow* CNMEAManager::FindSentence(const char* text, std::size_t length)
{
    // The type is read off the text, one word compared per row rather than a string.
    if (!text || length < 7 || text[0] != '$' || (text[6] != ',' && text[6] != '*'))
        return nullptr;
    const std::uint32_t type = TypeKey(text + 3);
    for (const SentenceRow& row : kSentences)
        if (row.type == type)
            return &row;
    return nullptr;
}

bool CNMEAManager::DispatchSentence(const SentenceSlot* slot)
{
    if (!slot)
        return false;
    const auto visit = LockDispatch();
    return DispatchLocked(slot, slot->text ? std::strlen(slot->text) : 0);
}

void CNMEAManager::DispatchAndRecord(const SentenceSlot* slot)
{
    if (slot)
        DispatchAndRecord(slot, slot->text ? std::strlen(slot->text) : 0);
}

void CNMEAManager::DispatchAndRecord(const SentenceSlot* slot, std::size_t length)
{
    if (!slot)
        return;
    const auto visit = LockDispatch();
    DispatchLocked(slot, length);
    if (slot->text)
        RecordLocked(slot, std::min<std::size_t>(length, kMaxRecordChars));
}

bool CNMEAManager::DispatchLocked(const SentenceSlot* slot, std::size_t length)
{
    if (!slot->IsValid()) {
        CountBadSentence(slot);
        return true;
    }
    // Only a sentence that a row takes is cut into fields.
    const SentenceRow* row = FindSentence(slot->text, length);
    if (!row || !m_Parser.Parse(slot->text, length)) {
        CountSentence(NMEA_STAT_UNKNOWN, slot, length);
        return true;
    }
    if (m_Parser.GetFieldCount() >= row->minFields) {
        m_Parser.GetSentenceType();  // the handlers read their fields from the cursor at 0
        (this->*row->handle)(slot);
    }
    TNMEAFix fix;
    const bool publish = m_nVisitDepth == 0 && MakeFix(&fix);
    CountSentence(row->entry, slot, length, publish ? &fix : nullptr);
    return true;
}

void CNMEAManager::SendNMEARecord(const SentenceSlot* slot)
{
    if (!slot || !slot->text)
        return;
    const auto visit = LockDispatch();
    // strnlen: never further than the packet can carry, whatever the text.
    RecordLocked(slot, strnlen(slot->text, kMaxRecordChars));
}

void CNMEAManager::RecordLocked(const SentenceSlot* slot, std::size_t chars)
{
    if (!m_pSink)
        return;
    // Every sentence passes here: its packet is written in place, not through a decoded
    // payload.
    const WORD kind = 1;
    const WORD textLength = static_cast<WORD>(chars + 1);
    BYTE* payload = m_NmeaBytes + SDS_HEADER_SIZE;
    std::memcpy(payload, &kind, sizeof kind);
    std::memcpy(payload + 2, &textLength, sizeof textLength);
    navigation::CopyShort(payload + 4, slot->text, chars);
    payload[4 + chars] = 0;
    // The header as four words, its sum from their values: a header struct written field by
    // field and then summed as bytes stalls on reading back the narrower stores.
    static_assert(std::endian::native == std::endian::little);
    const std::uint32_t length = 4u + textLength;
    const std::uint32_t header[4] = {
        length, slot->time, SDS_TAG_NMEA,
        (ByteSum(length) + ByteSum(slot->time) + ByteSum(SDS_TAG_NMEA)) << 24};  // misc, no payload sum, header sum
    std::memcpy(m_NmeaBytes, header, sizeof header);
    HandToSink(reinterpret_cast<const SDSHeader*>(m_NmeaBytes), payload);
}

void CNMEAManager::TouchNav(const SentenceSlot* slot)
{
    m_NavTime = slot->time;
    m_Nav.kind = 1;
}

void CNMEAManager::TouchFat(const SentenceSlot* slot)
{
    m_FatTime = slot->time;
    m_Fat.kind = 1;
}

void CNMEAManager::SetQuality(int quality, DWORD time)
{
    m_nFixQuality = quality;
    m_UpdateTimes[T_QUALITY] = time;
}

bool CNMEAManager::ReadPosition(DWORD time)
{
    // An empty or missing coordinate is no value, not 0: the one before stays and ages.
    bool taken = false;
    double lat = 0.0;
    const bool hasLat = ReadDegreesMinutes(m_Parser.GetNextField(), 90.0, &lat);
    const char* northSouth = m_Parser.GetNextField();
    if (hasLat) {
        m_Nav.latitude = StartsWith(northSouth, 'S') ? -lat : lat;
        m_UpdateTimes[T_LAT] = time;
        taken = true;
    }
    double lon = 0.0;
    const bool hasLon = ReadDegreesMinutes(m_Parser.GetNextField(), 180.0, &lon);
    const char* eastWest = m_Parser.GetNextField();
    if (hasLon) {
        m_Nav.longitude = StartsWith(eastWest, 'W') ? -lon : lon;
        m_UpdateTimes[T_LON] = time;
        taken = true;
    }
    return taken;
}

// $GPRMC,hhmmss.ss,A,llll.ll,a,yyyyy.yy,a,x.x,x.x,ddmmyy,x.x,a,m*hh
// $GPRMC,094737,A,5251.0093,N,00518.8170,E,5.6,230.5,200818,1.4,E,A*1F
void CNMEAManager::HandleRMC(const SentenceSlot* slot)
{
    const DWORD t = slot->time;
    m_Parser.GetNextField();  // time
    if (!CNMEAParser::CompareText(m_Parser.GetNextField(), "A")) {
        SetQuality(0, t);
        return;
    }
    // A receiver leaves a field empty when it has no value for it (no course when standing
    // still): that value keeps what it had and ages, it does not become 0.
    bool taken = ReadPosition(t);
    double knots = 0.0, course = 0.0;
    if (ReadNumber(m_Parser.GetNextField(), 0.0, kLargestMeasure, &knots)) {
        m_Nav.speed = static_cast<float>(knots / kKnotsPerMetrePerSecond);
        m_UpdateTimes[T_SOG] = t;
        taken = true;
    }
    if (ReadNumber(m_Parser.GetNextField(), 0.0, kMaxAngle, &course)) {
        m_Nav.course = static_cast<float>(course);
        m_UpdateTimes[T_COG] = t;
        taken = true;
    }
    if (taken)
        TouchNav(slot);
    m_Parser.GetNextField();  // date
    if (m_Parser.PeekNextField()) {
        const char* variation = m_Parser.GetNextField();
        const char* direction = m_Parser.GetNextField();
        // An empty variation is no variation, not a variation of 0.
        double v = 0.0;
        if (ReadNumber(variation, -kMaxOffset, kMaxOffset, &v) && m_bAutoMagneticVariation.load()) {
            if (!StartsWith(direction, 'E'))
                v = -v;
            m_dMagneticVariation.store(v);
        }
    }
    if (m_Parser.GetFieldCount() > 12) {
        const char* mode = m_Parser.GetField(12);
        SetQuality(ModeQuality(mode[0], m_nFixQuality), t);
    } else if (m_nFixQuality != 2 && m_nFixQuality != 3) {
        SetQuality(2, t);
    } else {
        m_UpdateTimes[T_QUALITY] = t;
    }
    if (taken)
        m_bNavChanged = true;
}

// $HCHDG,x.x,x.x,a,x.x,a*hh: sensor heading, deviation and its direction, variation and its
// direction.
// $SDHDG,229.8,,,1.3,E*36
void CNMEAManager::HandleHDG(const SentenceSlot* slot)
{
    // A heading that is not a number is no heading, not north.
    double sensor = 0.0;
    if (!ReadNumber(m_Parser.GetField(1), -kMaxAngle, kMaxAngle, &sensor))
        return;
    const float heading = static_cast<float>(sensor);
    // No deviation, or none that can be one, adds nothing.
    double deviationField = 0.0;
    ReadNumber(m_Parser.GetField(2), -kMaxOffset, kMaxOffset, &deviationField);
    float deviation = static_cast<float>(deviationField);
    if (!StartsWith(m_Parser.GetField(3), 'E'))
        deviation = -deviation;
    // A compass that knows no variation sends the fields empty: the variation from the GPS
    // stays as it was.
    double variation = 0.0;
    const bool hasVariation = ReadNumber(m_Parser.GetField(4), -kMaxOffset, kMaxOffset, &variation);
    if (!StartsWith(m_Parser.GetField(5), 'E'))
        variation = -variation;
    TouchNav(slot);
    m_Nav.heading = NormalisedHeading(heading + deviation + static_cast<float>(variation));
    m_UpdateTimes[T_HDG] = slot->time;
    if (hasVariation && m_bAutoMagneticVariation.load())
        m_dMagneticVariation.store(variation);
    m_bNavChanged = true;
}

// $HEHDT,x.x,T*hh: true heading.
// $HEHDT,4.0,T*2B
void CNMEAManager::HandleHDT(const SentenceSlot* slot)
{
    // A receiver without a heading sends the field empty: that is no heading, not north.
    double heading = 0.0;
    if (!ReadNumber(m_Parser.GetField(1), -kMaxAngle, kMaxAngle, &heading))
        return;
    TouchNav(slot);
    m_Nav.heading = NormalisedHeading(heading);
    m_UpdateTimes[T_HDG] = slot->time;
    m_bNavChanged = true;
}

// $GPGGA,hhmmss.ss,llll.ll,a,yyyyy.yy,a,q,nn,h.h,alt,M,sep,M,age,stn*hh
// $GPGGA,094736,5251.0094,N,00518.8172,E,1,12,0.60,-4,M,46.8,M,,*4B
void CNMEAManager::HandleGGA(const SentenceSlot* slot)
{
    const DWORD t = slot->time;
    m_Parser.GetNextField();  // time
    if (m_Parser.PeekNextLength() == 0) {
        SetQuality(0, t);
        return;
    }
    TouchNav(slot);
    ReadPosition(t);
    // An empty indicator reads 0; one that is not a whole number of the table leaves the
    // quality, as an unknown one does.
    const char* indicatorField = m_Parser.GetNextField();
    double indicator = 0.0;
    if (!IsEmpty(indicatorField) &&
        (!ReadNumber(indicatorField, 0.0, 9.0, &indicator) || indicator != std::trunc(indicator)))
        indicator = -1.0;
    switch (static_cast<int>(indicator)) {
    case 0: m_nFixQuality = 0; break;
    case 1: m_nFixQuality = 2; break;
    case 2: case 3: m_nFixQuality = 3; break;
    case 4: case 5: m_nFixQuality = 4; break;
    case 6: case 7: case 8: m_nFixQuality = 1; break;
    default: break;
    }
    m_UpdateTimes[T_QUALITY] = t;
    m_Parser.GetNextField();  // satellites
    double hdop = 0.0;
    m_dHDOP = ReadNumber(m_Parser.GetNextField(), 0.001, kLargestMeasure, &hdop) ? hdop : NO_VALUE_D;
    m_UpdateTimes[T_HDOP] = t;
    m_bNavChanged = true;
}

// $GPVTG,x.x,T,x.x,M,x.x,N,x.x,K,m*hh: true track, magnetic track, speed in knots and km/h.
// $GPVTG,230.5,T,229.1,M,5.6,N,10.4,K,A*19
void CNMEAManager::HandleVTG(const SentenceSlot* slot)
{
    // A receiver standing still sends its speed with the track empty; neither field stands in
    // for the other, and a missing one is no value, not 0.
    double course = 0.0, knots = 0.0;
    const bool hasCourse = ReadNumber(m_Parser.GetNextField(), 0.0, kMaxAngle, &course);
    m_Parser.GetNextField();
    m_Parser.GetNextField();  // magnetic track: the variation comes from RMC and HDG
    m_Parser.GetNextField();
    const bool hasSpeed = ReadNumber(m_Parser.GetNextField(), 0.0, kLargestMeasure, &knots);
    if (!hasCourse && !hasSpeed)
        return;
    const DWORD t = slot->time;
    TouchNav(slot);
    if (hasCourse) {
        m_Nav.course = static_cast<float>(course);
        m_UpdateTimes[T_COG] = t;
    }
    if (hasSpeed) {
        m_Nav.speed = static_cast<float>(knots / kKnotsPerMetrePerSecond);
        m_UpdateTimes[T_SOG] = t;
    }
    m_bNavChanged = true;
}

// $GPGLL,llll.ll,a,yyyyy.yy,a,hhmmss.ss,A,m*hh
// $ECGLL,5119.881,N,00125.169,E,164326,A,D*52
void CNMEAManager::HandleGLL(const SentenceSlot* slot)
{
    const DWORD t = slot->time;
    if (m_Parser.PeekNextLength() == 0) {
        SetQuality(0, t);
        return;
    }
    TouchNav(slot);
    ReadPosition(t);
    m_Parser.GetNextField();  // time
    if (!StartsWith(m_Parser.GetNextField(), 'A')) {
        SetQuality(0, t);
        return;
    }
    if (const char* mode = m_Parser.GetNextField())
        SetQuality(ModeQuality(mode[0], m_nFixQuality), t);
    m_bNavChanged = true;
}

// $GPZDA,hhmmss.ss,dd,mm,yyyy,zh,zm*hh
// $GPZDA,193913.00,07,09,2018,00,00*63
void CNMEAManager::HandleZDA(const SentenceSlot* slot)
{
    const char* time = m_Parser.GetField(1);
    const char* day = m_Parser.GetField(2);
    const char* month = m_Parser.GetField(3);
    const char* year = m_Parser.GetField(4);
    auto digits = [](const char* f, std::size_t min, std::size_t max) {
        const std::size_t n = f ? std::strlen(f) : 0;
        return n >= min && n <= max && AllDigits(f, n);
    };
    bool valid = time && std::strlen(time) >= 6 && AllDigits(time, 6) && digits(day, 1, 2) &&
                 digits(month, 1, 2) && digits(year, 4, 4);
    SYSTEMTIME st;
    double seconds = 0.0;
    if (valid) {
        const int hour = (time[0] - '0') * 10 + (time[1] - '0');
        const int minute = (time[2] - '0') * 10 + (time[3] - '0');
        seconds = CNMEAParser::ToDouble(time + 4);
        const int d = CNMEAParser::ToInt(day), m = CNMEAParser::ToInt(month), y = CNMEAParser::ToInt(year);
        valid = hour <= 23 && minute <= 59 && seconds >= 0.0 && seconds < 61.0 && m >= 1 && m <= 12 && y >= 1970 &&
                d >= 1 && d <= DaysInMonth(m, y);
        if (valid) {
            st.wYear = static_cast<WORD>(y);
            st.wMonth = static_cast<WORD>(m);
            st.wDay = static_cast<WORD>(d);
            st.wHour = static_cast<WORD>(hour);
            st.wMinute = static_cast<WORD>(minute);
            st.wSecond = static_cast<WORD>(seconds);
            st.wMilliseconds = static_cast<WORD>((seconds - std::floor(seconds)) * 1000.0);
            st.wDayOfWeek = 0;
        }
    }
    const std::int64_t unixTime = valid ? SystemTimeToUnixTime(st) : -1;
    if (unixTime < 0) {
        // Counted as a bad sentence; it neither sets the clock nor moves the survey's time.
        std::lock_guard<CSpinLock> guard(m_StatsLock);
        TNMEAStatEntry& bad = m_Stats.entries[NMEA_STAT_BAD];
        ++bad.count;
        bad.text = slot->text ? slot->text : "";
        m_Stats.lastBadSource = slot->source;
        return;
    }
    if (m_bSyncTimeWithZDA.load())
        navigation::SetSystemClock(unixTime * 1000000 + static_cast<std::int64_t>(st.wMilliseconds) * 1000);
    if (m_pParent)
        m_pParent->PostMessage(WM_VORN_SYNCTIME, MsgW<WM_VORN_SYNCTIME>(static_cast<DWORD>(unixTime)), 0);
}

// $SDDPT,x.x,x.x*hh: depth below the transducer in metres, transducer offset.
// $SDDPT,5.3,0.4,*79
void CNMEAManager::HandleDPT(const SentenceSlot* slot)
{
    // No sounding is no depth, not a depth of 0.
    double depth = 0.0;
    if (!ReadNumber(m_Parser.GetField(1), 0.0, kLargestMeasure, &depth))
        return;
    TouchFat(slot);
    m_Fat.first = static_cast<float>(depth);
    m_UpdateTimes[T_DEPTH] = slot->time;
    m_bFatChanged = true;
}

// $SDDBT,x.x,f,x.x,M,x.x,F*hh: depth in feet, metres and fathoms.
// $SDDBT,7.7,f,2.3,M,1.3,F*05
void CNMEAManager::HandleDBT(const SentenceSlot* slot)
{
    double metres = 0.0;
    if (!ReadNumber(m_Parser.GetField(3), 0.0, kLargestMeasure, &metres))
        return;
    TouchFat(slot);
    m_Fat.first = static_cast<float>(metres);
    m_UpdateTimes[T_DEPTH] = slot->time;
    m_bFatChanged = true;
}

int CNMEAManager::OpenPort(const std::string& name, int baud, int /*unused*/)
{
    m_nLastOpenError = 0;
    int slot = -1;
    for (int i = 0; i < kPortSlots && slot < 0; ++i)
        if (!m_Ports[i])
            slot = i;
    if (slot < 0 || name.empty())
        return -1;
    // Opened outside the visit lock: opening a device may take a while.
    auto port = std::make_unique<CNMEA_Serial>();
    port->SetPushNotify([this] {
        WakeDrain();
        return m_bDrain.load();
    });
    if (!port->Open(name.c_str(), baud)) {
        m_nLastOpenError = errno;
        return -1;
    }
    auto guard = LockVisit();
    std::lock_guard<std::mutex> ports(m_PortsLock);
    PendingQueue& q = m_Pending[static_cast<std::size_t>(slot)];
    q.head = q.count = 0;
    m_Ports[slot] = std::move(port);
    return slot;
}

int CNMEAManager::ClosePort(const std::string& name)
{
    std::unique_ptr<CNMEA_Serial> port;
    int slot = -1;
    {
        auto guard = LockVisit();
        std::lock_guard<std::mutex> ports(m_PortsLock);
        for (int i = 0; i < kSlotTable && slot < 0; ++i) {
            if (m_Ports[i] && m_Ports[i]->GetPortName() == name) {
                slot = i;
                port = std::move(m_Ports[i]);
                if (i < kPortSlots)
                    m_Pending[static_cast<std::size_t>(i)].head = m_Pending[static_cast<std::size_t>(i)].count = 0;
            }
        }
    }
    if (port) {
        port->Close();
        m_nClosedOverlong.fetch_add(port->GetOverlongCount());
    }
    return slot;
}

int CNMEAManager::GetPortBaud(const std::string& name)
{
    for (const auto& port : m_Ports)
        if (port && port->GetPortName() == name)
            return port->GetBaudRate();
    return 0;
}

const char* CNMEAManager::GetFirstPortName()
{
    m_nPortNameIndex = 0;
    return GetNextPortName();
}

const char* CNMEAManager::GetNextPortName()
{
    while (m_nPortNameIndex < kSlotTable) {
        const auto& port = m_Ports[m_nPortNameIndex++];
        if (port) {
            m_strPortName = port->GetPortName();
            return m_strPortName.c_str();
        }
    }
    return nullptr;
}

const char* CNMEAManager::GetPortName(int n)
{
    if (n < 0 || n >= kPortSlots)
        return nullptr;
    int seen = 0;
    for (const auto& port : m_Ports) {
        if (!port)
            continue;
        if (seen++ == n) {
            m_strPortName = port->GetPortName();
            return m_strPortName.c_str();
        }
    }
    return nullptr;
}

LRESULT CNMEAManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        SetSink(MsgW<WM_VORN_SETDATAMANAGER>(wParam));
        break;
    case WM_VORN_CLEARDATAMANAGER: {
        auto guard = LockVisit();
        m_pSink = nullptr;
        ResetFixState(GetStreamTime());
        break;
    }
    case WM_VORN_GETNMEASTATISTICS: {
        std::lock_guard<CSpinLock> guard(m_StatsLock);
        for (int i = 0; i < NMEA_STAT_ENTRIES; ++i)
            if (m_LastTexts[i].length != LastText::kNone)
                m_Stats.entries[i].text.assign(m_LastTexts[i].text.data(), m_LastTexts[i].length);
        return MsgResult<WM_VORN_GETNMEASTATISTICS>(&m_Stats);
    }
    case WM_DESTROY:
        Destroy();
        break;
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
