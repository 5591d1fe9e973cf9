// The endpoint primitives over real loopback sockets. Binds fixed ports, so it runs in a
// network namespace of its own (or under a CTest resource lock where namespaces are not
// available).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/endpoint.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool AllZero(const uint8_t* begin, const uint8_t* end) {
  return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

bool WaitReadable(int socket, int ms = 2000) {
  pollfd p{socket, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = net::BindUdpPort(net::kMixerControlPort);
    ASSERT_GE(receiver_, 0);
  }
  void TearDown() override {
    net::CloseSocket(receiver_);
    net::SetBindAddress("");
  }

  // A mixer-sized record pre-filled with garbage, so what a receive clears is seen.
  std::unique_ptr<net::MixerDatagram> Receive() {
    auto record = std::make_unique<net::MixerDatagram>();
    std::memset(record.get(), 0xA5, sizeof *record);
    net::ReceiveDatagram(receiver_, *record);
    return record;
  }

  void Send(const Bytes& bytes) {
    ASSERT_EQ(net::SendDatagram("127.0.0.1", net::kMixerControlPort, bytes.data(),
                                static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    ASSERT_TRUE(WaitReadable(receiver_));
  }

  int receiver_ = -1;
};

TEST_F(Loopback, SendAndReceiveFillTheRecord) {
  const Bytes leave{1, 3, 0, 0, 0};
  ASSERT_EQ(net::SendDatagram("127.0.0.1", net::kMixerControlPort, leave.data(), 5), 5);
  ASSERT_TRUE(WaitReadable(receiver_));
  EXPECT_TRUE(net::IsReadable(receiver_));
  auto r = Receive();
  EXPECT_EQ(r->count, 5);
  EXPECT_EQ(Bytes(r->data, r->data + 5), leave);
  EXPECT_TRUE(AllZero(r->data + 5, r->data + net::kFieldSpan));
  EXPECT_EQ(r->sender.sin_family, AF_INET);
  EXPECT_EQ(net::FormatDottedAddress(r->sender.sin_addr), "127.0.0.1");
  // Each send leaves from a fresh ephemeral port, never from a fixed one.
  EXPECT_NE(ntohs(r->sender.sin_port), net::kMixerControlPort);
  EXPECT_NE(ntohs(r->sender.sin_port), 0);
  EXPECT_FALSE(net::IsReadable(receiver_));
}

TEST_F(Loopback, TwoByteAndEmptyDatagramsArrive) {
  const Bytes ack{1, 153};
  net::SendDatagram("127.0.0.1", net::kMixerControlPort, ack.data(), 2);
  ASSERT_TRUE(WaitReadable(receiver_));
  auto r = Receive();
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(Bytes(r->data, r->data + 3), Bytes({1, 153, 0}));

  net::SendDatagram("127.0.0.1", net::kMixerControlPort, ack.data(), 0);
  ASSERT_TRUE(WaitReadable(receiver_));
  EXPECT_EQ(Receive()->count, 0);
}

TEST_F(Loopback, UnresolvableNamesSendNothing) {
  const Bytes b{153};
  for (const char* host : {"999.1.1.1", ""}) {
    EXPECT_EQ(net::SendDatagram(host, net::kMixerControlPort, b.data(), 1), -1) << host;
  }
  EXPECT_FALSE(WaitReadable(receiver_, 100));
}

TEST_F(Loopback, PortAlreadyBoundCannotBeBoundAgain) {
  EXPECT_EQ(net::BindUdpPort(net::kMixerControlPort), -1);
}

// One record takes a long datagram, then a short one: the short one's missing fields read zero,
// not the long one's bytes, up to the furthest field any message has.
TEST_F(Loopback, ShortDatagramAfterALongOneReadsZerosPastItsCount) {
  struct Row {
    const char* what;
    Bytes datagram;
  };
  const std::vector<Row> rows = {
      {"empty", {}},
      {"head only", {1, 5}},
      {"leave cut after one slot byte", {1, 7}},
      {"longest name, no slot",
       [] {
         Bytes join(1 + net::kMaxNameLength + 1, 'h');
         join[0] = 0;
         join.back() = 0;
         return join;
       }()},
  };
  auto record = std::make_unique<net::MixerDatagram>();
  for (const auto& row : rows) {
    Send(Bytes(3000, 0x5A));
    net::ReceiveDatagram(receiver_, *record);
    ASSERT_EQ(record->count, 3000) << row.what;
    Send(row.datagram);
    net::ReceiveDatagram(receiver_, *record);
    const auto count = static_cast<int>(row.datagram.size());
    ASSERT_EQ(record->count, count) << row.what;
    EXPECT_EQ(Bytes(record->data, record->data + count), row.datagram) << row.what;
    EXPECT_TRUE(AllZero(record->data + count, record->data + net::kFieldSpan)) << row.what;
  }
  // So the last row's slot, the field furthest out, reads as slot 0.
  EXPECT_EQ(net::ReadInt32LE(record->data, net::kMaxNameLength + 2), 0);
}

TEST_F(Loopback, FailedReceiveGivesMinusOneAndClearsTheFields) {
  auto record = std::make_unique<net::ClientDatagram>();
  std::memset(record.get(), 0xA5, sizeof *record);
  net::ReceiveDatagram(-1, *record);
  EXPECT_EQ(record->count, -1);
  EXPECT_TRUE(AllZero(record->data, record->data + net::kFieldSpan));
}

// A datagram larger than the data area is not taken as a full area of voice: it is a failed
// receive, and it is consumed.
TEST_F(Loopback, OversizedDatagramIsAFailedReceive) {
  const int client = net::BindUdpPort(net::kClientAudioPort);
  ASSERT_GE(client, 0);
  const Bytes big(net::kClientDataSize + 1, 0x33);
  ASSERT_EQ(net::SendDatagram("127.0.0.1", net::kClientAudioPort, big.data(),
                              static_cast<int>(big.size())),
            static_cast<int>(big.size()));
  ASSERT_TRUE(WaitReadable(client));
  auto record = std::make_unique<net::ClientDatagram>();
  net::ReceiveDatagram(client, *record);
  EXPECT_EQ(record->count, -1);
  EXPECT_EQ(record->data[0], 0);
  EXPECT_FALSE(net::IsReadable(client));
  net::CloseSocket(client);
}

TEST_F(Loopback, ClientSendsAtMostItsLimit) {
  const Bytes big(net::kClientSendLimit + 1, 1);
  EXPECT_EQ(net::SendClientDatagram("127.0.0.1", net::kMixerControlPort, big.data(),
                                    net::kClientSendLimit + 1),
            -1);
  EXPECT_FALSE(WaitReadable(receiver_, 100));
  EXPECT_EQ(net::SendClientDatagram("127.0.0.1", net::kMixerControlPort, big.data(),
                                    net::kClientSendLimit),
            net::kClientSendLimit);
  ASSERT_TRUE(WaitReadable(receiver_));
  EXPECT_EQ(Receive()->count, net::kClientSendLimit);
}

// One datagram as a receiver bound to every address saw it: the address it was sent to, the port
// it left from, and its bytes.
struct Arrival {
  std::string to;
  uint16_t fromPort;
  Bytes bytes;
  bool operator==(const Arrival&) const = default;
};

// Batches to 127.0.0.x, all taken on one socket bound to every address, so the order in which
// they left and where each was sent can be seen together.
class BatchSend : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = net::BindUdpPort(net::kClientAudioPort);
    ASSERT_GE(receiver_, 0);
    const int on = 1;
    ASSERT_EQ(::setsockopt(receiver_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on), 0);
  }
  void TearDown() override { net::CloseSocket(receiver_); }

  // Everything that arrives until count have come, and then whatever more comes within 100 ms.
  std::vector<Arrival> TakeAll(size_t count) {
    std::vector<Arrival> arrivals;
    while (WaitReadable(receiver_, arrivals.size() < count ? 2000 : 100)) {
      Bytes bytes(70000);
      iovec piece{bytes.data(), bytes.size()};
      sockaddr_in from{};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &piece;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t got = ::recvmsg(receiver_, &message, 0);
      if (got < 0) break;
      bytes.resize(static_cast<size_t>(got));
      std::string to;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          to = net::FormatDottedAddress(info.ipi_addr);
        }
      }
      arrivals.push_back({to, ntohs(from.sin_port), std::move(bytes)});
    }
    return arrivals;
  }

  int receiver_ = -1;
};

in_addr Address(const std::string& dotted) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted.c_str(), &a);
  return a;
}

// A batch of count datagrams to 127.0.0.2 and on, from empty to the largest a mix can be, a
// third of the first hundred as long as a usual mix and sharing one buffer, as a turn's do.
// Small enough all told for a receive buffer of this system's usual ceiling.
struct Batch {
  std::vector<Bytes> bodies;
  std::vector<net::OutgoingDatagram> datagrams;
  std::vector<Arrival> expected;

  explicit Batch(int count) {
    for (const size_t length : {0, 1, 2, 5, 1724, 7816}) {
      bodies.emplace_back(length);
      for (size_t j = 0; j < length; ++j) bodies.back()[j] = static_cast<uint8_t>(j * 7 + length);
    }
    for (int n = 0; n < count; ++n) {
      const size_t body = n == 4 ? 5 : n % 3 == 2 && n < net::kSlotCount ? 4 : n % 4;
      const Bytes& bytes = bodies[body];
      const std::string to = "127.0.0." + std::to_string(2 + n % 200);
      datagrams.push_back(
          {Address(to), net::kClientAudioPort, bytes.data(), static_cast<int>(bytes.size())});
      expected.push_back({to, 0, bytes});
    }
  }
};

// Source ports aside, which the batch shares and single sends do not.
std::vector<Arrival> WithoutPorts(std::vector<Arrival> arrivals) {
  for (auto& a : arrivals) a.fromPort = 0;
  return arrivals;
}

// The batch puts on the wire exactly what sending each datagram alone does, in the same order to
// the same places; batches longer than one system call's worth are sent whole.
TEST_F(BatchSend, SameDatagramsOrderAndDestinationsAsSingleSends) {
  for (const int count : {1, 7, net::kSlotCount, 2 * net::kDatagramsPerBatchCall + 5}) {
    const Batch batch(count);
    net::RaiseReceiveBuffer(receiver_, count, 1724);
    for (const auto& d : batch.datagrams) {
      ASSERT_EQ(net::SendDatagramTo(d.address, d.port, d.bytes, d.length), d.length);
    }
    const std::vector<Arrival> single = TakeAll(batch.datagrams.size());
    EXPECT_EQ(WithoutPorts(single), batch.expected) << count;

    ASSERT_EQ(net::SendDatagramsTo(batch.datagrams), count);
    const std::vector<Arrival> batched = TakeAll(batch.datagrams.size());
    EXPECT_EQ(WithoutPorts(batched), WithoutPorts(single)) << count;
    ASSERT_FALSE(batched.empty());
    // One fresh ephemeral port for the whole batch.
    const uint16_t port = batched.front().fromPort;
    EXPECT_NE(port, 0);
    EXPECT_NE(port, net::kClientAudioPort);
    EXPECT_TRUE(std::all_of(batched.begin(), batched.end(),
                            [port](const Arrival& a) { return a.fromPort == port; }));
    EXPECT_EQ(net::GetDroppedCount(receiver_), 0);
  }
  EXPECT_EQ(net::SendDatagramsTo({}), 0);
}

// A datagram the system refuses costs that datagram only: the call that stopped short of it is
// taken up again after it, and everything else still goes, in order.
TEST_F(BatchSend, RefusedDatagramIsLostAlone) {
  Batch batch(12);
  const Bytes tooLong(70000, 0x44);  // more than a UDP datagram holds
  batch.datagrams[3] = {Address("127.0.0.9"), net::kClientAudioPort, tooLong.data(),
                        static_cast<int>(tooLong.size())};
  batch.datagrams[7].length = -1;
  batch.datagrams[11] = batch.datagrams[3];  // the last one too
  for (const size_t lost : {11, 7, 3})
    batch.expected.erase(batch.expected.begin() + static_cast<std::ptrdiff_t>(lost));
  EXPECT_EQ(net::SendDatagramsTo(batch.datagrams), 9);
  EXPECT_EQ(WithoutPorts(TakeAll(batch.expected.size())), batch.expected);
}

// What a receiver drops is counted, and a buffer raised to room for n datagrams takes n of them.
TEST_F(BatchSend, BufferRoomAndDropsAreWhatTheSystemDoes) {
  const Bytes body(1000, 0x21);
  const std::vector<net::OutgoingDatagram> burst(
      60, {Address("127.0.0.2"), net::kClientAudioPort, body.data(), 1000});

  const int small = 4096;
  ASSERT_EQ(::setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(net::SendDatagramsTo(burst), 60);
  const size_t kept = TakeAll(1).size();
  EXPECT_LT(kept, 60u);
  EXPECT_EQ(net::GetDroppedCount(receiver_), static_cast<int64_t>(60 - kept));

  const int raised = net::RaiseReceiveBuffer(receiver_, 60, 1000);
  EXPECT_GE(raised, 2 * 60 * 1000);
  EXPECT_EQ(net::RaiseReceiveBuffer(receiver_, 1, 1000), raised) << "never made smaller";
  ASSERT_EQ(net::SendDatagramsTo(burst), 60);
  EXPECT_EQ(TakeAll(60).size(), 60u);
  EXPECT_EQ(net::GetDroppedCount(receiver_), static_cast<int64_t>(60 - kept)) << "new drops";

  EXPECT_EQ(net::GetDroppedCount(-1), -1);
  EXPECT_EQ(net::RaiseReceiveBuffer(-1, 1, 1), -1);
}

// The handle closes the socket it holds once: when its last owner goes or closes it early, never
// when it has handed the socket on.
TEST(SocketHandle, ClosesWhatItHoldsOnce) {
  const auto portFree = [] {
    const net::Socket probe(net::BindUdpPort(net::kClientControlPort));
    return probe.IsOpen();
  };
  {
    net::Socket held(net::BindUdpPort(net::kClientControlPort));
    ASSERT_TRUE(held.IsOpen());
    net::Socket moved(std::move(held));
    EXPECT_FALSE(held.IsOpen());
    net::Socket assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(portFree()) << "handing the socket on closed it";
  }
  EXPECT_TRUE(portFree()) << "the last owner left it open";

  net::Socket early(net::BindUdpPort(net::kClientControlPort));
  early.Close();
  EXPECT_FALSE(early.IsOpen());
  EXPECT_TRUE(portFree());

  int released = -1;
  {
    net::Socket handle(net::BindUdpPort(net::kClientControlPort));
    released = handle.Release();
  }
  EXPECT_FALSE(portFree()) << "a released socket was closed";
  net::CloseSocket(released);
  EXPECT_TRUE(portFree());
}

// With a bind address set, ports are bound on that address only, so two endpoints on the same
// port can live side by side on 127.0.0.2 and 127.0.0.3.
TEST_F(Loopback, BindAddressSeparatesEndpointsOnOnePort) {
  ASSERT_TRUE(net::SetBindAddress("127.0.0.2"));
  const int a = net::BindUdpPort(net::kClientControlPort);
  ASSERT_TRUE(net::SetBindAddress("127.0.0.3"));
  const int b = net::BindUdpPort(net::kClientControlPort);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const Bytes talk{1, 2};
  net::SendDatagram("127.0.0.3", net::kClientControlPort, talk.data(), 2);
  ASSERT_TRUE(WaitReadable(b));
  EXPECT_FALSE(net::IsReadable(a));
  net::CloseSocket(a);
  net::CloseSocket(b);
  EXPECT_FALSE(net::SetBindAddress("not-an-address"));
}

}  // namespace
