/*
 * Turns each datagram on the control socket into a change of the mixer link, the talk flag and the
 * status window's fields. A record must start with the marker and, when a trusted mixer is set,
 * come from that address; anything else is dropped.
 */
#include "client/shell/control.h"

#include <string>

#include "client/shell/link.h"
#include "client/shell/window.h"

namespace client {

std::optional<in_addr> TrustedMixerAddress;

namespace {

void SetField(platform::ui::Dialog* window, int field, const std::string& text) {
  if (window != nullptr) window->SetText(field, text);
}

}  // namespace

void HandleControlDatagram(int controlSocket, platform::ui::Dialog* window) {
  net::ClientDatagram record;
  net::ReceiveDatagram(controlSocket, record);
  HandleControlMessage(record, window);
}

void HandleControlMessage(const net::ClientDatagram& record, platform::ui::Dialog* window) {
  if (record.count < 2 || record.data[0] != net::kMarker) return;
  // Both sides hold the raw network-order address, so they compare without conversion.
  if (TrustedMixerAddress && record.sender.sin_addr.s_addr != TrustedMixerAddress->s_addr) return;
  switch (record.data[1]) {
    case net::type::kWelcome: {
      ShowStatus(window, "Ready.");
      // The mixer's address is the sender's own; only the audio port travels in the message, as
      // four little-endian bytes after the two-byte head.
      const std::string address = net::FormatDottedAddress(record.sender.sin_addr);
      const int32_t port = net::ReadInt32LE(record.data, 2);
      SetMixerLink(address, port);
      SetField(window, kAddressField, address);
      SetField(window, kPortField, std::to_string(port));
      break;
    }
    case net::type::kTalkOn:
      Talking = 1;
      ShowStatus(window, "Recording.");
      break;
    case net::type::kTalkOff:
      Talking = 0;
      ShowStatus(window, "Ready.");
      break;
    // Puts back the template's starting texts and stops talking, so a later welcome is needed
    // before voice goes out again.
    case net::type::kRemoved:
      ShowStatus(window, "Quit.");
      SetMixerLink("0.0.0.0", 0);
      Talking = 0;
      SetField(window, kAddressField, "0.0.0.0");
      SetField(window, kPortField, "0");
      break;
    default:
      break;
  }
}

}  // namespace client
