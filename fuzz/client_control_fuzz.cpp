// The client's control channel: each input is a run of up to 16 datagrams from a mixer, sent over
// loopback to a control socket and taken by HandleControlDatagram, as the main loop takes them,
// with a headless status window. Every input starts from a client that was never welcomed.
//
// After every datagram the link and the window must agree: the address a dotted IPv4 text, the
// window's address and port fields showing the link, and the talk flag 0 or 1.
#include <arpa/inet.h>

#include <string>

#include "client/resources.h"
#include "client/shell/control.h"
#include "client/shell/link.h"
#include "client/shell/shell.h"
#include "fuzz/fuzz_support.h"
#include "net/wire.h"
#include "platform/ui/headless/ui_headless.h"

namespace {

int sender = -1;   // the mixer's socket, on 127.0.0.1
int control = -1;  // the client's control socket (an ephemeral port: the routine takes any)
platform::ui::HeadlessDialog* window = nullptr;

void CheckLinkAndWindow() {
  const client::MixerLink link = client::GetMixerLink();
  const std::string address(link.address.data(), ::strnlen(link.address.data(), 16));
  FUZZ_CHECK(address.size() < link.address.size());
  in_addr parsed{};
  FUZZ_CHECK(::inet_pton(AF_INET, address.c_str(), &parsed) == 1);
  FUZZ_CHECK(client::Talking.load() <= 1);
  if (window->Text(client::kAddressField).empty()) return;  // never welcomed nor removed
  FUZZ_CHECK(window->Text(client::kAddressField) == address);
  FUZZ_CHECK(window->Text(client::kPortField) == std::to_string(link.audioPort));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sender = fuzz::BindLoopback(0);
  control = fuzz::BindLoopback(0);
  const auto& resources = client::ClientResources();
  window = new platform::ui::HeadlessDialog(
      client::kMainDialog,
      [](platform::ui::Dialog&, const platform::ui::Message&) { return false; },
      std::fopen("/dev/null", "w"), resources.Dialog(client::kMainDialog));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  client::Talking = 0;
  client::SetMixerLink("0.0.0.0", 0);
  window->SetText(client::kAddressField, "");
  window->SetText(client::kPortField, "");
  FuzzedDataProvider input(data, size);
  for (const fuzz::Bytes& datagram : fuzz::SplitDatagrams(input, 16, fuzz::kMaxUdpPayload)) {
    fuzz::SendLoopback(sender, fuzz::LocalPort(control), datagram);
    fuzz::AwaitDatagram(control);
    client::HandleControlDatagram(control, window);
    CheckLinkAndWindow();
  }
  return 0;
}
