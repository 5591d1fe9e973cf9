// The client's voice path through the jitter ring: sound is set up as the client sets it up, on
// virtual devices, with the buffers armed but not playing. Each input is a jitter setting (any
// number the settings file can hold) and up to 40 datagrams from a mixer, each sent over loopback
// to an audio socket and taken by ReceiveVoice; after each, up to three playback chunks take
// frames out of the ring into the playback buffer (OnPlaybackChunk), as the playback thread does.
// The ring must keep its indexes and lengths within bounds throughout.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/audio/capture.h"
#include "client/audio/device_setup.h"
#include "client/audio/playback.h"
#include "client/audio/sound_library.h"
#include "client/resources.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"
#include "codec/voice_codec.h"
#include "fuzz/fuzz_support.h"
#include "media/wav_file.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/headless/ui_headless.h"

namespace {

int sender = -1;  // the mixer's socket, on 127.0.0.1
int audio = -1;   // the client's audio socket (an ephemeral port: the routine takes any)
uint16_t audioPort = 0;

void CheckRing() {
  const client::RingView ring = client::ViewRing();
  FUZZ_CHECK(ring.writeIndex >= 0 && ring.writeIndex < client::kRingSlots);
  FUZZ_CHECK(ring.readIndex >= 0 && ring.readIndex < client::kRingSlots);
  for (const int32_t length : ring.lengths) {
    FUZZ_CHECK(length >= 0 && length <= client::kSlotBytes && length % 4 == 0);
  }
}

void Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz_client_voice: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sender = fuzz::BindLoopback(0);
  audio = fuzz::BindLoopback(0);
  audioPort = fuzz::LocalPort(audio);

  static char folder[] = "/tmp/kestrune-fuzz-voice-XXXXXX";
  if (::mkdtemp(folder) == nullptr) Fail("cannot make a temporary folder");
  std::atexit([] { std::filesystem::remove_all(folder); });
  const std::string in = std::string(folder) + "/in.wav";
  std::string error;
  if (!media::WriteVoiceWav(in, std::vector<uint8_t>(4 * 11024, 0x80), error) ||
      !platform::AddVirtualCaptureDevice(in, error) ||
      !platform::AddVirtualPlaybackDevice(std::string(folder) + "/out.wav", error))
    Fail(error);

  static platform::ui::HeadlessLayer layer(client::ClientResources(), std::fopen("/dev/null", "w"),
                                           stderr);
  client::ResetClientForTests();
  client::shell.layer = &layer;
  client::soundLibrary = client::LoadSoundLibrary();
  client::AutoSelect = 1;
  codec::InitVoiceCodec();
  client::captureLock.reset(platform::CreateCriticalSection());
  if (!client::SetUpSound() || !client::ArmBuffers()) Fail("cannot set up the virtual devices");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  client::ResetRing(0, 0);
  client::JitterBufferSize = input.ConsumeIntegral<int32_t>();
  for (int n = 0; n < 40 && input.remaining_bytes() > 0; ++n) {
    const std::string piece = input.ConsumeRandomLengthString(fuzz::kMaxUdpPayload);
    const int chunks = input.ConsumeIntegralInRange(0, 3);
    fuzz::SendLoopback(sender, audioPort, fuzz::Bytes(piece.begin(), piece.end()));
    fuzz::AwaitDatagram(audio);
    client::ReceiveVoice(audio);
    CheckRing();
    for (int c = 0; c < chunks; ++c) {
      client::OnPlaybackChunk(c);
      CheckRing();
    }
  }
  return 0;
}
