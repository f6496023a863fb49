#pragma once
// What every UDP receiver does with its socket: a receive buffer for the sender's largest
// burst, and the system's count of datagrams it dropped because that buffer was full.
#include "io/SocketUtil.h"

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/types.h>

namespace io {

// Asks for a receive buffer of bytes (beyond the system's usual cap where the program may;
// 0 keeps the size) and turns on the socket's drop count. Returns the size granted for data: the system
// reports twice that, the rest being its own bookkeeping.
int PrepareReceiveSocket(SOCKET s, int bytes);

// The system's drop count of one socket, read along with each datagram.
class CSocketDrops {
public:
    // recvfrom, with the drop count taken from the datagram's control data.
    ssize_t Receive(SOCKET s, void* buffer, std::size_t size, int flags, sockaddr_in* from, socklen_t* fromLen);
    // Datagrams dropped since the last call (the count the system keeps wraps at 32 bits).
    std::uint64_t TakeNew();
    void Reset() { m_seen = m_taken = 0; m_any = false; }

private:
    std::uint32_t m_seen = 0;   // the system's count as last delivered
    std::uint32_t m_taken = 0;  // the part of it already handed out
    bool m_any = false;
};

} // namespace io
