/*
 * Sets up a datagram socket's receive buffer and drop counting, then reads datagrams along with
 * the running drop total the system attaches to them. PrepareReceiveSocket has to run first, since
 * it turns on SO_RXQ_OVFL. Receive keeps the latest total, and TakeNew hands out its growth since
 * the previous call.
 */
#include "io/ReceiveSocket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace io {

int PrepareReceiveSocket(SOCKET s, int bytes)
{
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
    // Past net.core.rmem_max only with the privilege to; otherwise up to that cap.
    if (bytes > 0 && ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t len = sizeof granted;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0)
        return 0;
    return granted / 2;
}

ssize_t CSocketDrops::Receive(SOCKET s, void* buffer, std::size_t size, int flags, sockaddr_in* from,
                              socklen_t* fromLen)
{
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = fromLen ? *fromLen : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(s, &msg, flags);
    // A failed read has no sender, so the address length is reported as 0.
    if (fromLen)
        *fromLen = r < 0 ? 0 : msg.msg_namelen;
    if (r < 0)
        return r;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
            c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
            // The total is cumulative, so overwriting one not yet taken loses no drops.
            std::memcpy(&m_seen, CMSG_DATA(c), sizeof m_seen);
            m_any = true;
        }
    }
    return r;
}

std::uint64_t CSocketDrops::TakeNew()
{
    if (!m_any)
        return 0;
    // Unsigned subtraction survives the wrap: 4294967290 taken and 4 seen give 10.
    const std::uint32_t n = m_seen - m_taken;
    m_taken = m_seen;
    return n;
}

} // namespace io
