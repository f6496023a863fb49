#pragma once
// The few socket names that differ between the design's Windows Sockets and POSIX.
#include <cstdint>
#include <string>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// The largest UDP payload over IPv4; Linux has no SO_MAX_MSG_SIZE to ask.
constexpr int UDP_MAX_MSG_SIZE = 65507;

namespace io {

// Parses a dotted IPv4 address into network byte order; false for anything else.
bool ParseIPv4(const std::string& text, std::uint32_t* networkOrder);
// Dotted text of a host-order IPv4 address.
std::string FormatIPv4(std::uint32_t hostOrder);
// Closes a socket descriptor unless it is INVALID_SOCKET, and marks it closed.
void CloseSocket(SOCKET& s);
// Sends length bytes on a connected datagram socket in pieces of at most maxMsgSize - 8
// (1492 while the size is unknown); 1 when all went, 0 on bad arguments or a failed send.
int SendInDatagrams(SOCKET s, const char* data, int length, int maxMsgSize);

} // namespace io
