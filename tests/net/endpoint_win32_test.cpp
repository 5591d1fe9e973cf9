// The endpoint primitives on Winsock over real loopback sockets: the socket layer's start and
// stop, SOCKET handles, and the datagram mends as Winsock shows them. Binds fixed ports, so it
// runs under the Windows tests' port lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "net/endpoint.h"
#include "net/socket_wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool WaitReadable(net::SocketHandle socket, int ms = 2000) {
  const net::SocketHandle one[] = {socket};
  return net::WaitForReadable(one, ms);
}

bool AllZero(const uint8_t* begin, const uint8_t* end) {
  return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = net::Socket(net::BindUdpPort(net::kMixerControlPort));
    ASSERT_TRUE(receiver_.IsOpen());
  }
  void TearDown() override { net::SetBindAddress(""); }

  std::unique_ptr<net::MixerDatagram> Receive() {
    auto record = std::make_unique<net::MixerDatagram>();
    std::memset(record.get(), 0xA5, sizeof *record);
    net::ReceiveDatagram(receiver_.Get(), *record);
    return record;
  }

  net::Socket receiver_;
};

// The layer is started by the first socket; a stop ends every socket it made, and the next
// socket starts it again.
TEST(SocketLayer, StopEndsItsSocketsAndTheNextSocketStartsItAgain) {
  ASSERT_TRUE(net::StartSocketLayer());
  net::Socket before(net::BindUdpPort(net::kMixerControlPort));
  ASSERT_TRUE(before.IsOpen());
  net::StopSocketLayer();
  // WSACleanup closed it: the port is free again, and the handle is no socket any more.
  net::Socket after(net::BindUdpPort(net::kMixerControlPort));
  ASSERT_TRUE(after.IsOpen()) << "the stop left the port bound";
  EXPECT_FALSE(net::IsReadable(before.Get()));
  before.Release();
  const uint8_t byte = 1;
  EXPECT_EQ(net::SendDatagram("127.0.0.1", net::kMixerControlPort, &byte, 1), 1);
  EXPECT_TRUE(WaitReadable(after.Get()));
}

TEST_F(Winsock, SendAndReceiveFillTheRecordFromAFreshPort) {
  const Bytes leave{1, 3, 0, 0, 0};
  ASSERT_EQ(net::SendDatagram("127.0.0.1", net::kMixerControlPort, leave.data(), 5), 5);
  ASSERT_TRUE(WaitReadable(receiver_.Get()));
  EXPECT_TRUE(net::IsReadable(receiver_.Get()));
  auto r = Receive();
  EXPECT_EQ(r->count, 5);
  EXPECT_EQ(Bytes(r->data, r->data + 5), leave);
  EXPECT_TRUE(AllZero(r->data + 5, r->data + net::kFieldSpan));
  EXPECT_EQ(net::FormatDottedAddress(r->sender.sin_addr), "127.0.0.1");
  EXPECT_NE(ntohs(r->sender.sin_port), net::kMixerControlPort);
  EXPECT_NE(ntohs(r->sender.sin_port), 0);
  EXPECT_FALSE(net::IsReadable(receiver_.Get()));

  net::SendDatagram("127.0.0.1", net::kMixerControlPort, leave.data(), 0);
  ASSERT_TRUE(WaitReadable(receiver_.Get()));
  EXPECT_EQ(Receive()->count, 0) << "an empty datagram is a datagram";
}

TEST_F(Winsock, RefusalsAreFailuresNotCrashes) {
  const Bytes b{153};
  for (const char* host : {"999.1.1.1", ""}) {
    EXPECT_EQ(net::SendDatagram(host, net::kMixerControlPort, b.data(), 1), -1) << host;
  }
  EXPECT_EQ(net::BindUdpPort(net::kMixerControlPort), net::kNoSocket) << "bound twice";
  auto record = std::make_unique<net::ClientDatagram>();
  std::memset(record.get(), 0xA5, sizeof *record);
  net::ReceiveDatagram(net::kNoSocket, *record);
  EXPECT_EQ(record->count, -1);
  EXPECT_TRUE(AllZero(record->data, record->data + net::kFieldSpan));
  EXPECT_FALSE(net::IsReadable(net::kNoSocket));
  EXPECT_EQ(net::GetDroppedCount(receiver_.Get()), -1) << "Winsock does not tell";
  EXPECT_EQ(net::RaiseReceiveBuffer(net::kNoSocket, 1, 1), -1);
}

// Winsock fails a datagram larger than the area with WSAEMSGSIZE: a failed receive that consumes
// it, never a full area of voice. The client's send limit and the system's own hold too.
TEST_F(Winsock, OversizedDatagramsAreRefusedBothWays) {
  net::Socket client(net::BindUdpPort(net::kClientAudioPort));
  ASSERT_TRUE(client.IsOpen());
  const Bytes big(net::kClientDataSize + 1, 0x33);
  ASSERT_EQ(net::SendDatagram("127.0.0.1", net::kClientAudioPort, big.data(),
                              static_cast<int>(big.size())),
            static_cast<int>(big.size()));
  ASSERT_TRUE(WaitReadable(client.Get()));
  auto record = std::make_unique<net::ClientDatagram>();
  net::ReceiveDatagram(client.Get(), *record);
  EXPECT_EQ(record->count, -1);
  EXPECT_EQ(record->data[0], 0);
  EXPECT_FALSE(net::IsReadable(client.Get())) << "the oversized datagram stayed";

  EXPECT_EQ(net::SendClientDatagram("127.0.0.1", net::kMixerControlPort, big.data(),
                                    net::kClientSendLimit + 1),
            -1);
  EXPECT_FALSE(WaitReadable(receiver_.Get(), 100));
  EXPECT_EQ(net::SendClientDatagram("127.0.0.1", net::kMixerControlPort, big.data(),
                                    net::kClientSendLimit),
            net::kClientSendLimit);
  ASSERT_TRUE(WaitReadable(receiver_.Get()));
  EXPECT_EQ(Receive()->count, net::kClientSendLimit);

  const Bytes tooLong(70000, 0x44);  // more than a UDP datagram holds
  in_addr loopback{};
  ASSERT_TRUE(net::ResolveHost("127.0.0.1", loopback));
  EXPECT_EQ(net::SendDatagramTo(loopback, net::kMixerControlPort, tooLong.data(),
                                static_cast<int>(tooLong.size())),
            -1);
}

// A batch goes out in order from one fresh port; a datagram the system refuses is lost alone.
TEST_F(Winsock, BatchSendsInOrderAndLosesARefusedDatagramAlone) {
  in_addr loopback{};
  ASSERT_TRUE(net::ResolveHost("127.0.0.1", loopback));
  std::vector<Bytes> bodies;
  std::vector<net::OutgoingDatagram> batch;
  for (int n = 0; n < 12; ++n) bodies.push_back(Bytes(static_cast<size_t>(n * 100), uint8_t(n)));
  const Bytes tooLong(70000, 0x44);
  for (int n = 0; n < 12; ++n) {
    batch.push_back({loopback, net::kMixerControlPort, bodies[static_cast<size_t>(n)].data(),
                     static_cast<int>(bodies[static_cast<size_t>(n)].size())});
  }
  batch[3] = {loopback, net::kMixerControlPort, tooLong.data(), static_cast<int>(tooLong.size())};
  batch[7].length = -1;
  net::RaiseReceiveBuffer(receiver_.Get(), 12, 1200);
  EXPECT_EQ(net::SendDatagramsTo(batch), 10);
  uint16_t port = 0;
  for (int n = 0; n < 12; ++n) {
    if (n == 3 || n == 7) continue;
    ASSERT_TRUE(WaitReadable(receiver_.Get())) << n;
    auto r = Receive();
    ASSERT_EQ(r->count, n * 100) << n;
    EXPECT_TRUE(std::all_of(r->data, r->data + r->count, [n](uint8_t b) { return b == n; }));
    if (port == 0) port = ntohs(r->sender.sin_port);
    EXPECT_EQ(ntohs(r->sender.sin_port), port) << "one source port for the batch";
  }
  EXPECT_FALSE(WaitReadable(receiver_.Get(), 100));
  EXPECT_EQ(net::SendDatagramsTo({}), 0);
}

TEST_F(Winsock, ReceiveBufferIsRaisedNeverLowered) {
  const int raised = net::RaiseReceiveBuffer(receiver_.Get(), 60, 1000);
  EXPECT_GE(raised, 60 * 1000);
  EXPECT_EQ(net::RaiseReceiveBuffer(receiver_.Get(), 1, 1000), raised);
}

TEST(SocketHandle, HoldsASocketHandleAndClosesItOnce) {
  const auto portFree = [] {
    const net::Socket probe(net::BindUdpPort(net::kClientControlPort));
    return probe.IsOpen();
  };
  {
    net::Socket held(net::BindUdpPort(net::kClientControlPort));
    ASSERT_TRUE(held.IsOpen());
    net::Socket moved(std::move(held));
    EXPECT_FALSE(portFree());
  }
  EXPECT_TRUE(portFree());
  net::SocketHandle released = net::kNoSocket;
  {
    net::Socket handle(net::BindUdpPort(net::kClientControlPort));
    released = handle.Release();
  }
  EXPECT_FALSE(portFree()) << "a released socket was closed";
  net::CloseSocket(released);
  EXPECT_TRUE(portFree());
}

// A bind address is taken as given; Wine binds every address whatever it is told, so only the
// parsing and a working socket on it are looked at here.
TEST(BindAddress, TakesDottedAddressesOnly) {
  EXPECT_TRUE(net::SetBindAddress("127.0.0.1"));
  net::Socket bound(net::BindUdpPort(net::kClientControlPort));
  EXPECT_TRUE(bound.IsOpen());
  EXPECT_FALSE(net::SetBindAddress("not-an-address"));
  EXPECT_TRUE(net::SetBindAddress(""));
}

}  // namespace
