// The game-server stand-in's commands: parsing them and the datagrams they send to the mixer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct GameServerCommand {
  enum class Kind { kSend, kWait };
  Kind kind = Kind::kSend;
  std::vector<uint8_t> datagram;  // kSend: the unmarked control datagram for port 40050
  int waitMs = 0;                 // kWait
  std::string text;               // the command as written, for the log
};

// Parses a run of words into commands:
//   announce | join SLOT NAME | leave SLOT | talk SLOT on|off | wait MS | raw HEX
// SLOT is any 32-bit integer (the mixer itself refuses slots outside 0 to 99), NAME any word,
// MS 0 to 600000, HEX an even number of hex digits (at least two). Returns false with error
// naming the first bad word.
bool ParseGameServerCommands(const std::vector<std::string>& words,
                             std::vector<GameServerCommand>& commands, std::string& error);

// A readable line for a datagram the mixer sent to port 40030.
std::string DescribeMixerDatagram(const uint8_t* bytes, int count);

}  // namespace tools
