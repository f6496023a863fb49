#pragma once
// Datagrams lost on their way in, counted for every UDP receiver of the program: dropped by
// the system because the socket's queue overflowed, dropped because the packet ring was
// full, or packets given up because a piece of them never came. The recorder watches them
// while it records: the operator is told once per recording, when the first loss comes (the
// trace and the status bar's message pane), the pane then follows the running totals by
// cause, and the trace gets the counts when the recording ends.
#include <cstdint>
#include <string>

namespace io {

enum class DatagramLoss { SocketOverflow, RingFull, BrokenPacket };

struct DatagramLossCounts {
    std::uint64_t socketOverflow = 0;
    std::uint64_t ringFull = 0;
    std::uint64_t brokenPackets = 0;
    std::uint64_t Total() const { return socketOverflow + ringFull + brokenPackets; }
};

// Any thread; link names the receiver ("SDS over UDP", "TEV data").
void CountDatagramLoss(const char* link, DatagramLoss kind, std::uint64_t n);

// The recorder, on the user-interface thread: a recording begins (counts start at 0, the
// operator will be told of the first loss) or ends (the counts go to the trace).
void BeginDatagramLossWatch();
DatagramLossCounts EndDatagramLossWatch();
// Counts since the recording began.
DatagramLossCounts GetDatagramLossCounts();

// The text the operator sees at the first loss of a recording.
std::string DatagramLossNotice(const char* link, DatagramLoss kind);
// The running totals by cause, told while the recording goes on.
std::string DatagramLossTotals(const DatagramLossCounts& counts);

// Polled by the user-interface thread (the status bar's timer): the recording's totals when
// they changed since last told, at most once a second; empty otherwise. The first loss is
// told by its notice, its totals a second later.
class CDatagramLossTicker {
public:
    std::string Poll(std::uint64_t nowMs);

private:
    unsigned m_watch = 0;
    bool m_seen = false;
    std::uint64_t m_toldAt = 0;
    DatagramLossCounts m_told;
};

// A receiver asked the system for a receive buffer: the trace says what it granted.
void LogReceiveBuffer(const char* link, int requested, int granted);

} // namespace io
