/*
 * Converts IPv4 addresses to and from text, closes sockets and sends a buffer as a run of
 * datagrams. ParseIPv4 yields network byte order but FormatIPv4 takes host order, so a parsed
 * address needs ntohl before formatting.
 */
#include "io/SocketUtil.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace io {

bool ParseIPv4(const std::string& text, std::uint32_t* networkOrder)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *networkOrder = a.s_addr;
    return true;
}

std::string FormatIPv4(std::uint32_t hostOrder)
{
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

void CloseSocket(SOCKET& s)
{
    if (s >= 0)
        ::close(s);
    s = INVALID_SOCKET;
}

int SendInDatagrams(SOCKET s, const char* data, int length, int maxMsgSize)
{
    if (!data || length <= 0)
        return 0;
    // With maxMsgSize 1000, a length of 2500 goes out as 992, 992 and 516 bytes.
    const int chunk = maxMsgSize > 0 ? maxMsgSize - 8 : 1492;
    int sent = 0;
    while (sent < length) {
        int n = length - sent < chunk ? length - sent : chunk;
        ssize_t r = ::send(s, data + sent, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (r < 0)
            return 0;
        sent += static_cast<int>(r);
    }
    return 1;
}

} // namespace io
