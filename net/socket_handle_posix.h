// A socket as this system names it: a file descriptor. Reached as net/socket_handle.h, which the
// build points at the file for its system; also brings the IPv4 address records, their text
// forms and the name service.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace net {

using SocketHandle = int;
// Holds no socket.
inline constexpr SocketHandle kNoSocket = -1;

}  // namespace net
