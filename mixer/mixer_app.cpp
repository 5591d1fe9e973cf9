#include "mixer/mixer_app.h"

#include <thread>

#include "codec/voice_codec.h"
#include "kestrune/version.h"
#include "mixer/control.h"
#include "mixer/log.h"
#include "mixer/mixing_loop.h"
#include "mixer/player_table.h"

namespace mixer {
namespace {

// A process here starts at the priority it was given and inherits no priority class, so there
// is nothing to put back to normal; the calls keep their place in the start-up and shutdown.
void SetNormalPriority() {}

// Tells, when there is anything to tell, what the system dropped on the mixer's sockets over the
// run: datagrams that found a socket's buffer full, and voice it refused to send.
void ReportDrops() {
  const int64_t arriving = CountPlayerDrops() + CountControlDrops();
  const int64_t leaving = refusedMixes.load();
  if (arriving == 0 && leaving == 0) return;
  Log("Datagrams dropped by the system: %lld arriving, %lld leaving.\n",
      static_cast<long long>(arriving), static_cast<long long>(leaving));
}

}  // namespace

int RunMixer(WindowHost& window) {
  if (StartControl() < 0) {
    Complain("cannot bind UDP %s:%d: %s\n", net::GetBindAddress().c_str(), net::kMixerControlPort,
             net::DescribeBindFailure().c_str());
    return -1;
  }
  Log("Mixer %s started on %s:%d.\n", kestrune::kVersion, net::GetBindAddress().c_str(),
      net::kMixerControlPort);
  codec::InitVoiceCodec();
  SetNormalPriority();
  mainWindow = &window;
  if (!window.CreateMainWindow()) {
    mainWindow = nullptr;
    controlSocket.Close();
    Log("Mixer stopped.\n");
    return 0;
  }

  stopMixing = 0;
  refusedMixes = 0;
  std::thread mixing(MixingThread);
  // At most one control datagram per wake: a burst drains one message at a time.
  while (window.WaitMessage(controlSocket.Get())) {
    if (net::IsReadable(controlSocket.Get())) HandleControl();
  }

  // The mixing thread must be gone before the sockets it polls are closed.
  stopMixing = 1;
  WakeMixingThread();
  mixing.join();
  ClosePlayerSockets();
  ReportDrops();
  StopControl();
  SetNormalPriority();
  mainWindow = nullptr;
  Log("Mixer stopped.\n");
  return 0;
}

}  // namespace mixer
