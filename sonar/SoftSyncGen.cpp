/*
 * Turns a self-rearming timer into one SYNC packet per reference second. Start arms the timer for
 * the next second boundary; each tick compares the reference second with the last one sent, calls
 * EmitSync when it has changed, and arms the next wait. The sink is an atomic pointer, so it can
 * be exchanged or cleared while the timer runs.
 */
#include "sonar/SoftSyncGen.h"

#include "data/SDSPayloads.h"
#include "platform/Clock.h"

namespace {
constexpr UINT kSyncTimer = 1;
}

CSoftSyncGen::CSoftSyncGen() = default;

CSoftSyncGen::~CSoftSyncGen()
{
    m_sink.store(nullptr);
    Stop();
}

void CSoftSyncGen::SetCallback(CSDSCallback* sink)
{
    m_sink.store(sink, std::memory_order_release);
}

UINT_PTR CSoftSyncGen::Start()
{
    m_lastSecond = 0;
    if (!m_timers.Start([this](UINT) { OnTimer(); }))
        return 0;
    m_timers.Arm(kSyncTimer, DelayToNextSecond());
    return kSyncTimer;
}

void CSoftSyncGen::Stop()
{
    m_timers.Stop();
}

unsigned CSoftSyncGen::DelayToNextSecond() const
{
    // With a second that began at tick 5000 and the clock at 5300 the wait is 700 ms; from 6000 on
    // it is 1, never 0.
    std::uint64_t secondStart = 0;
    m_referenceTime.GetTime(&secondStart);
    const std::uint64_t now = platform::GetTickCount64();
    const std::uint64_t next = secondStart + 1000;
    return next > now ? static_cast<unsigned>(next - now) : 1;
}

void CSoftSyncGen::OnTimer()
{
    // One packet per reference second, even if the timer wakes a little early.
    const std::uint64_t second = m_referenceTime.GetTime();
    if (second != m_lastSecond) {
        m_lastSecond = second;
        EmitSync();
    }
    m_timers.Arm(kSyncTimer, DelayToNextSecond());
}

void CSoftSyncGen::EmitSync()
{
    CSDSCallback* sink = m_sink.load(std::memory_order_acquire);
    if (!sink)
        return;
    std::uint64_t secondStart = 0;
    const DWORD reference = static_cast<DWORD>(m_referenceTime.GetTime(&secondStart));
    const DWORD stamp = static_cast<DWORD>(secondStart);
    SDSMakeSyncPacket(m_packet, stamp, reference, kInterval);
    SetStreamClock(reference, stamp);
    sink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(m_packet), m_packet + SDS_HEADER_SIZE);
}
