// The datagram helpers without sockets: field codecs, the name copy and name resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/endpoint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Store's position is the byte before the field and Read's is the field's first byte: storing at 2
// fills bytes 3 to 6, which Read at 3 gives back, while bytes 2 and 7 keep their 0xAA fill. The
// values include both ends of the int32 range.
TEST(Int32Fields, StoreThenReadRoundTripsLittleEndian) {
  for (int32_t value : {0, 1, 40051, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000)}) {
    Bytes b(8, 0xAA);
    net::StoreInt32LE(b.data(), 2, value);
    EXPECT_EQ(net::ReadInt32LE(b.data(), 3), value);
    EXPECT_EQ(b[2], 0xAA);  // stored one past the position
    EXPECT_EQ(b[7], 0xAA);
  }
}

TEST(Int32Fields, WelcomeLayoutAndNegativePosition) {
  Bytes welcome(net::kWelcomeSize, 0);
  welcome[0] = net::kMarker;
  welcome[1] = net::type::kWelcome;
  // Storing at position 1 writes the port into bytes 2 to 5. The expected 0x73 0x9C 0x00 0x00 is
  // 0x9C73 = 40051, low byte first. The marker and type bytes stay at 1 and the trailing byte
  // stays 0.
  net::StoreInt32LE(welcome.data(), 1, net::GetPlayerPort(0));
  EXPECT_EQ(welcome, Bytes({1, 1, 0x73, 0x9C, 0x00, 0x00, 0}));

  Bytes b(5, 0);
  // Position -5 is clamped to 0, so the value lands one past it, in bytes 1 to 4, low byte first,
  // and byte 0 keeps its 0.
  net::StoreInt32LE(b.data(), -5, 0x04030201);  // a negative position counts as 0
  EXPECT_EQ(b, Bytes({0, 1, 2, 3, 4}));
}

struct NameCase {
  std::string name;
  Bytes data;
  int count;
  int start;
  // count is how many bytes were received and start is the offset of the name's first byte.
  int expectedLength;  // -1: refused
  std::string expected;
};

class CopyName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CopyName, StopsAtNulOrEndOfReceivedBytes) {
  const auto& c = GetParam();
  net::Name name;
  // The 'x' fill shows that the copy writes its own NUL, even on refusal, and that the last
  // element ends up NUL.
  name.fill('x');
  EXPECT_EQ(net::CopyNameFrom(c.data.data(), c.count, c.start, name), c.expectedLength);
  EXPECT_EQ(std::string(name.data()), c.expected);
  EXPECT_EQ(name.back(), '\0');
}

Bytes JoinBytes(const std::string& name, bool terminated = true) {
  std::string text(1, '\0');
  text += name;
  if (terminated) text += std::string("\0\5\0\0\0", 5);
  return Bytes(text.begin(), text.end());
}

INSTANTIATE_TEST_SUITE_P(
    Names, CopyName,
    ::testing::Values(
        NameCase{"Dotted", JoinBytes("1.2.3.4"), 13, 1, 7, "1.2.3.4"},
        NameCase{"Empty", JoinBytes(""), 6, 1, 0, ""},
        NameCase{"Longest", JoinBytes(std::string(49, 'h')), 55, 1, 49, std::string(49, 'h')},
        NameCase{"TooLongIsRefused", JoinBytes(std::string(50, 'h')), 56, 1, -1, ""},
        // No NUL before the end of what was received: the name ends there, and the bytes past
        // count (here "junk") are never read.
        NameCase{"UnterminatedEndsAtCount", JoinBytes("host1junk", false), 6, 1, 5, "host1"},
        NameCase{"StartPastCount", JoinBytes("a"), 3, 4, -1, ""}),
    [](const auto& info) { return info.param.name; });

TEST(JoinLayout, NameThenSlotAfterItsNul) {
  const Bytes join = JoinBytes("1.2.3.4");
  ASSERT_EQ(join.size(), 13u);
  net::Name name;
  const int length = net::CopyNameFrom(join.data(), 13, 1, name);
  // The NUL of a 7-character name sits at byte 8, so the slot starts at length + 2 = 9 and reads
  // bytes 9 to 12 as 5.
  EXPECT_EQ(net::ReadInt32LE(join.data(), length + 2), 5);
}

struct HostCase {
  const char* host;
  bool resolves;
  const char* address;
};

class Resolve : public ::testing::TestWithParam<HostCase> {};

TEST_P(Resolve, ParsesDottedAndLooksUpNamesWithLetters) {
  const auto& c = GetParam();
  in_addr address{};
  // The message prints "(null)" for the null case, since a null char pointer cannot be streamed as
  // text.
  ASSERT_EQ(net::ResolveHost(c.host, address), c.resolves) << (c.host ? c.host : "(null)");
  if (c.resolves) {
    EXPECT_EQ(net::FormatDottedAddress(address), c.address);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Resolve,
                         ::testing::Values(HostCase{"10.0.0.5", true, "10.0.0.5"},
                                           HostCase{"127.0.0.2", true, "127.0.0.2"},
                                           HostCase{"localhost", true, "127.0.0.1"},
                                           HostCase{"999.1.1.1", false, ""},
                                           HostCase{"1.2.3.4.5", false, ""},
                                           HostCase{"", false, ""}, HostCase{nullptr, false, ""}));

}  // namespace
