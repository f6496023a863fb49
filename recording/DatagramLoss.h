#pragma once
// Datagrams lost on their way in, counted for every UDP receiver of the program: dropped by
// the system because the socket's queue overflowed, dropped because the packet ring was
// full, or packets given up because a piece of them never came. The recorder watches them
// while it records: the operator is told once per recording, when the first loss comes (the
// trace and the status bar's message pane), and the trace gets the counts when the
// recording ends.
#include <cstdint>
#include <string>

namespace recording {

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

// A receiver asked the system for a receive buffer: the trace says what it granted.
void LogReceiveBuffer(const char* link, int requested, int granted);

} // namespace recording
