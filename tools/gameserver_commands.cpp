#include "tools/gameserver_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "net/endpoint.h"

namespace tools {
namespace {

// Accepts a base-10 word only if strtoll used every character, did not overflow and gave a value
// within min to max; value is written even when false is returned.
bool ParseInt(const std::string& word, long long min, long long max, long long& value) {
  if (word.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno only on overflow, so it is cleared first so that a stale error is not
  // mistaken for a fresh ERANGE.
  errno = 0;
  value = std::strtoll(word.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// Reads two hex digits at a time, so "0105" gives bytes 01 and 05; an odd length such as "105" is
// refused before any parsing, and bytes may hold partial output after a false return.
bool ParseHex(const std::string& word, std::vector<uint8_t>& bytes) {
  if (word.empty() || word.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < word.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = word.substr(i, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    // strtol would accept a sign, so "-1" or "+f" would otherwise pass as one byte; end must reach
    // the pair's end so that both characters are digits.
    if (*end != '\0' || pair[0] == '-' || pair[0] == '+') return false;
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// A zero-filled message of net::kSlotMessageSize bytes with the type in the first byte and the
// slot stored by StoreInt32LE.
std::vector<uint8_t> BuildSlotMessage(uint8_t type, int32_t slot) {
  std::vector<uint8_t> b(net::kSlotMessageSize, 0);
  b[0] = type;
  net::StoreInt32LE(b.data(), 0, slot);
  return b;
}

}  // namespace

bool ParseGameServerCommands(const std::vector<std::string>& words,
                             std::vector<GameServerCommand>& commands, std::string& error) {
  // i is shared with next, so each argument it reads advances the same cursor the command loop
  // uses.
  size_t i = 0;
  // The word after the command, or an error saying what was expected.
  auto next = [&](const std::string& command, const char* what, std::string& word) {
    if (i >= words.size()) {
      error = command + ": missing " + what;
      return false;
    }
    word = words[i++];
    return true;
  };
  while (i < words.size()) {
    const std::string command = words[i++];
    GameServerCommand c;
    c.text = command;
    std::string a, b;
    long long n = 0;
    if (command == "announce") {
      c.datagram = {net::control::kAnnounce};
    } else if (command == "join") {
      if (!next(command, "SLOT", a) || !next(command, "NAME", b)) return false;
      if (!ParseInt(a, INT32_MIN, INT32_MAX, n)) {
        error = "join: SLOT must be a whole number, not '" + a + "'";
        return false;
      }
      c.datagram = {net::control::kJoin};
      c.datagram.insert(c.datagram.end(), b.begin(), b.end());
      c.datagram.resize(c.datagram.size() + 1 + 4, 0);
      net::StoreInt32LE(c.datagram.data(), static_cast<int>(b.size()) + 1, static_cast<int32_t>(n));
      c.text += " " + a + " " + b;
    } else if (command == "leave" || command == "talk") {
      if (!next(command, "SLOT", a)) return false;
      if (!ParseInt(a, INT32_MIN, INT32_MAX, n)) {
        error = command + ": SLOT must be a whole number, not '" + a + "'";
        return false;
      }
      // leave and talk share the slot check, and talk replaces the leave type with the on or off
      // type.
      uint8_t type = net::control::kLeave;
      c.text += " " + a;
      if (command == "talk") {
        if (!next(command, "on or off", b)) return false;
        if (b != "on" && b != "off") {
          error = "talk: expected on or off, not '" + b + "'";
          return false;
        }
        type = b == "on" ? net::control::kTalkOn : net::control::kTalkOff;
        c.text += " " + b;
      }
      c.datagram = BuildSlotMessage(type, static_cast<int32_t>(n));
    } else if (command == "wait") {
      if (!next(command, "MS", a)) return false;
      if (!ParseInt(a, 0, 600000, n)) {
        error = "wait: MS must be a whole number of milliseconds from 0 to 600000, not '" + a + "'";
        return false;
      }
      // A wait carries no datagram; only waitMs matters to whoever runs it.
      c.kind = GameServerCommand::Kind::kWait;
      c.waitMs = static_cast<int>(n);
      c.text += " " + a;
    } else if (command == "raw") {
      if (!next(command, "HEX", a)) return false;
      // raw sends exactly the bytes given, with no type byte added.
      if (!ParseHex(a, c.datagram)) {
        error = "raw: HEX must be pairs of hex digits such as 0105, not '" + a + "'";
        return false;
      }
      c.text += " " + a;
    } else {
      error =
          "unknown command '" + command + "' (announce, join, leave, talk, wait, raw; see --help)";
      return false;
    }
    commands.push_back(std::move(c));
  }
  return true;
}

// Shows at most the first 16 bytes as space-separated hex pairs, adding " ..." when more follow,
// so 20 bytes give 16 pairs then " ..."; a count of zero or less gives empty brackets.
std::string DescribeMixerDatagram(const uint8_t* bytes, int count) {
  std::string hex;
  for (int i = 0; i < count && i < 16; ++i) {
    static const char digits[] = "0123456789abcdef";
    if (i > 0) hex += ' ';
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  if (count > 16) hex += " ...";
  // Only a two-byte datagram starting with net::kMarker is named, by its second byte; anything
  // else, including a marked pair with an unknown second byte, falls through to the unexpected
  // line.
  if (count == 2 && bytes[0] == net::kMarker) {
    switch (bytes[1]) {
      case net::control::kJoin:
        return "ack join [" + hex + "]";
      case net::control::kLeave:
        return "ack leave [" + hex + "]";
      case net::control::kTalkOn:
        return "ack talk on [" + hex + "]";
      case net::control::kTalkOff:
        return "ack talk off [" + hex + "]";
      case net::control::kAnnounce:
        return "ack announce [" + hex + "]";
      case net::type::kShutdown:
        return "mixer shutting down [" + hex + "]";
      default:
        break;
    }
  }
  return "unexpected datagram of " + std::to_string(count) + " bytes [" + hex + "]";
}

}  // namespace tools
