// What the endpoint code shared by every system (endpoint.cpp) asks of this system's sockets;
// endpoint_posix.cpp or endpoint_win32.cpp gives it. Private to the net library.
#pragma once

#include <cstdint>

#include "net/endpoint.h"

namespace net::system {

// A datagram socket bound to address (network order) and port, or kNoSocket, with the reason
// kept for DescribeBindFailure.
SocketHandle BindTo(uint32_t address, uint16_t port);

// Sends one datagram from socket from: the bytes sent, or -1.
int SendFrom(SocketHandle from, const in_addr& address, uint16_t port, const uint8_t* bytes,
             int length);

// What a receive of up to dataSize bytes that got `got` (negative: failed; more than dataSize:
// the datagram was larger) leaves for its reader: the count, and the part of the area a reader
// can see beyond what arrived cleared.
void SettleReceived(uint8_t* data, int dataSize, int64_t got, int32_t& count);

// Room in a socket buffer for count datagrams of size bytes each, with what the system holds
// beside each: the memory a datagram is given, rounded up as it allocates (Linux counts that
// against a buffer it reports at twice the size asked for; Winsock counts little more than the
// bytes, so there it errs on the generous side).
int64_t GetRoomFor(int count, int size);

}  // namespace net::system
