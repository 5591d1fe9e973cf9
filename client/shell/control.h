// The mixer's control messages on port 40040: welcome, talk on, talk off, removed. Main thread.
#pragma once

#include <optional>

#include "client/resources.h"
#include "net/endpoint.h"
#include "platform/ui/ui.h"

namespace client {

// The only address welcome, talk on, talk off and removed are taken from (--mixer, or the
// TrustedMixer setting), resolved once at start; empty (the default) takes them from any sender,
// which is how the client learns its mixer.
extern std::optional<in_addr> TrustedMixerAddress;

// Reads one datagram from the control socket and acts on it. Call only when the socket was
// found readable.
void HandleControlDatagram(int controlSocket, platform::ui::Dialog* window);

// Acts on one received control datagram: updates the link state and the status fields of
// window (which may be null), and the tray tip where it carries the status. Anything but a
// marked welcome, talk on, talk off or removed changes nothing, and while TrustedMixerAddress is
// set, so does anything from another sender.
void HandleControlMessage(const net::ClientDatagram& record, platform::ui::Dialog* window);

}  // namespace client
