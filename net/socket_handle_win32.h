// A socket as Winsock names it: a SOCKET handle, kept in a signed integer of its size so that
// INVALID_SOCKET (every bit set) reads -1, the same "none" as a descriptor's. Reached as
// net/socket_handle.h, which the build points at the file for its system; also brings the IPv4
// address records, their text forms and the name service.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace net {

using SocketHandle = std::intptr_t;
// Holds no socket.
inline constexpr SocketHandle kNoSocket = -1;

}  // namespace net
