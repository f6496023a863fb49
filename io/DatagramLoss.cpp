/*
 * Counts lost datagrams in lock-free global counters that receiving threads add to and the
 * recorder reads. The first loss counted during a watch produces the notice, posted to the main
 * window; later losses only raise the counts, which the ticker's polls turn into totals for the
 * status bar. Beginning a watch zeroes the counters and ending one reports them, while counting
 * itself goes on whether or not a watch is running.
 */
#include "io/DatagramLoss.h"

#include "app/kit/MessageArgs.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "platform/Wnd.h"

#include <atomic>
#include <memory>

namespace io {

namespace {

std::atomic<bool> g_watching{false};
std::atomic<bool> g_told{false};  // the operator heard of this recording's loss
std::atomic<unsigned> g_watch{0};  // which recording the counts belong to
// Indexed by the DatagramLoss value: a new kind needs a larger array, a KindText case and a field
// in DatagramLossCounts.
std::atomic<std::uint64_t> g_counts[3];

const char* KindText(DatagramLoss kind)
{
    switch (kind) {
    case DatagramLoss::SocketOverflow: return "the system's receive queue overflowed";
    case DatagramLoss::RingFull: return "the packet ring was full";
    case DatagramLoss::BrokenPacket: return "a packet lost a piece";
    }
    return "";
}

} // namespace

std::string DatagramLossNotice(const char* link, DatagramLoss kind)
{
    return platform::Format("Sonar data lost: %s dropped datagrams (%s).", link, KindText(kind));
}

void CountDatagramLoss(const char* link, DatagramLoss kind, std::uint64_t n)
{
    if (n == 0)
        return;
    // Relaxed order is enough, as nothing else is published through a counter.
    g_counts[static_cast<int>(kind)].fetch_add(n, std::memory_order_relaxed);
    // The exchange lets one thread win when several lose datagrams at once. It is not reached
    // without a watch, so a loss between recordings leaves the notice unspent.
    if (!g_watching.load() || g_told.exchange(true))
        return;
    const std::string notice = DatagramLossNotice(link, kind);
    TRACE("%s\n", notice.c_str());
    // Posted: the receiving thread must not wait for the user-interface thread.
    if (CWnd* main = GetMainWindow()) {
        auto text = std::make_shared<const std::string>(notice);
        // The shared string goes along with its raw pointer, because this function returns before
        // the posted message is handled.
        main->PostMessageKeeping(WM_SETMESSAGESTRING, 0, MsgL<WM_SETMESSAGESTRING>(text->c_str()), text);
    }
}

std::string DatagramLossTotals(const DatagramLossCounts& counts)
{
    // Short words: the message pane is what the status panes leave of a window's width, and the
    // first loss's notice has said its cause in full (receive queue, packet ring, broken packets).
    return platform::Format("Sonar data lost: %llu (queue %llu, ring %llu, broken %llu).",
                            static_cast<unsigned long long>(counts.Total()),
                            static_cast<unsigned long long>(counts.socketOverflow),
                            static_cast<unsigned long long>(counts.ringFull),
                            static_cast<unsigned long long>(counts.brokenPackets));
}

std::string CDatagramLossTicker::Poll(std::uint64_t nowMs)
{
    if (!g_watching.load())
        return {};
    // A new watch number makes the ticker forget what it told of the recording before, even if no
    // poll came between the two.
    if (const unsigned watch = g_watch.load(); watch != m_watch) {
        m_watch = watch;
        m_seen = false;
        m_told = {};
    }
    const DatagramLossCounts counts = GetDatagramLossCounts();
    if (counts.Total() == 0)
        return {};
    if (!m_seen) {
        // The notice of the first loss is on its way: it stays a second.
        m_seen = true;
        m_toldAt = nowMs;
        return {};
    }
    const bool changed = counts.socketOverflow != m_told.socketOverflow || counts.ringFull != m_told.ringFull ||
                         counts.brokenPackets != m_told.brokenPackets;
    // With the first loss seen at 5000 ms, the totals come at the first poll from 6000 on, without
    // a further loss, since m_told is still zero. If told at 6000, a loss at 6200 waits until
    // 7000.
    if (!changed || nowMs - m_toldAt < 1000)
        return {};
    m_told = counts;
    m_toldAt = nowMs;
    return DatagramLossTotals(counts);
}

void BeginDatagramLossWatch()
{
    for (auto& c : g_counts)
        c.store(0);
    g_told.store(false);
    g_watch.fetch_add(1);
    // Set last, so that a first loss counted from here on finds the counters and the told flag
    // already reset.
    g_watching.store(true);
}

DatagramLossCounts GetDatagramLossCounts()
{
    // Three separate loads, not one snapshot: a loss may land between them, but Total() always
    // agrees with the parts of this copy.
    DatagramLossCounts counts;
    counts.socketOverflow = g_counts[static_cast<int>(DatagramLoss::SocketOverflow)].load();
    counts.ringFull = g_counts[static_cast<int>(DatagramLoss::RingFull)].load();
    counts.brokenPackets = g_counts[static_cast<int>(DatagramLoss::BrokenPacket)].load();
    return counts;
}

DatagramLossCounts EndDatagramLossWatch()
{
    // A second call, or one without a begin, returns zeros and traces nothing.
    if (!g_watching.exchange(false))
        return {};
    const DatagramLossCounts counts = GetDatagramLossCounts();
    {
        const std::string line = platform::Format(
            "Recording ended: %llu datagrams lost (receive queue overflow %llu, packet ring full %llu, "
            "broken packets %llu)\n",
            static_cast<unsigned long long>(counts.Total()), static_cast<unsigned long long>(counts.socketOverflow),
            static_cast<unsigned long long>(counts.ringFull), static_cast<unsigned long long>(counts.brokenPackets));
        TRACE("%s", line.c_str());
    }
    return counts;
}

void LogReceiveBuffer(const char* link, int requested, int granted)
{
    const std::string line =
        platform::Format("%s: receive buffer of %d bytes asked, %d granted%s\n", link, requested, granted,
                         granted < requested ? " (the system's limit is net.core.rmem_max)" : "");
    TRACE("%s", line.c_str());
}

} // namespace io
