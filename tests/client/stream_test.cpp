// The capture and playback paths over virtual devices: chunks captured and sent while talking,
// frames written at the write cursor, silence, and a lost buffer.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <vector>

#include "client/audio/capture.h"
#include "client/audio/device_setup.h"
#include "client/audio/playback.h"
#include "client/shell/link.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"
#include "codec/voice_codec.h"
#include "media/wav_file.h"
#include "net/endpoint.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/headless/ui_headless.h"

namespace {

using Bytes = std::vector<uint8_t>;
const auto kTemp = std::filesystem::path(::testing::TempDir());

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
    // Fast enough for a short test, slow enough that a busy machine never lets the capture
    // lap the capture thread (16 chunks, 2 s at this speed).
    platform::SetVirtualClockSpeed(2);
    // Every chunk of the microphone's input is told apart by its first bytes.
    input_.resize(40 * 11024);
    for (size_t i = 0; i < input_.size(); ++i)
      input_[i] = static_cast<uint8_t>((i / 11024) * 5 + (i % 97));
    std::string error;
    const std::string in = (kTemp / "kestrune_stream_in.wav").string();
    ASSERT_TRUE(media::WriteVoiceWav(in, input_, error)) << error;
    ASSERT_TRUE(platform::AddVirtualCaptureDevice(in, error)) << error;
    ASSERT_TRUE(
        platform::AddVirtualPlaybackDevice((kTemp / "kestrune_stream_out.wav").string(), error));

    client::shell.layer = &layer_;
    client::soundLibrary = client::LoadSoundLibrary();
    client::AutoSelect = 1;
    codec::InitVoiceCodec();
    client::captureLock.reset(platform::CreateCriticalSection());
    ASSERT_TRUE(client::SetUpSound());
    ASSERT_NE(client::captureBuffer, nullptr);
    ASSERT_TRUE(client::ArmBuffers());
  }

  void TearDown() override {
    client::StopCaptureAndPlayback();
    client::ClientCleanup();
    client::soundLibrary = nullptr;
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
    platform::SetVirtualClockSpeed(1);
  }

  // The playback buffer's bytes.
  Bytes PlaybackBytes() {
    void *r1, *r2;
    uint32_t s1, s2;
    EXPECT_EQ(client::playbackBuffer->Lock(0, client::playbackBufferDesc.bufferBytes, &r1, &s1, &r2,
                                           &s2, 0),
              platform::DS_OK);
    Bytes bytes(static_cast<uint8_t*>(r1), static_cast<uint8_t*>(r1) + s1);
    client::playbackBuffer->Unlock(r1, s1, r2, s2);
    return bytes;
  }

  platform::ui::HeadlessLayer layer_{client::ClientResources(), nullptr, nullptr};
  Bytes input_;
};

TEST_F(Streams, ChunksAreSentEncodedOnlyWhileTalking) {
  const int mixer = net::BindUdpPort(net::GetPlayerPort(0));
  ASSERT_GE(mixer, 0);
  client::SetMixerLink("127.0.0.1", net::GetPlayerPort(0));
  client::StartCaptureAndPlayback();

  pollfd p{mixer, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 500), 0) << "sent while not talking";  // 4 chunks at 2x speed

  client::Talking = 1;
  std::vector<int> chunks;
  net::MixerDatagram record;
  while (chunks.size() < 6 && ::poll(&p, 1, 3000) > 0) {
    net::ReceiveDatagram(mixer, record);
    ASSERT_EQ(record.count, 1724);
    ASSERT_EQ(record.data[0], 1);
    ASSERT_EQ(record.data[1], 5);
    // The payload is exactly one whole chunk of the input, encoded.
    bool found = false;
    for (int c = 0; c < 40 && !found; ++c) {
      Bytes stream(static_cast<size_t>(codec::EncodedBufferSize(11024)));
      int32_t length = 0;
      codec::EncodeVoice(input_.data() + c * 11024, 11024, stream.data(), length);
      if (std::equal(stream.begin(), stream.begin() + length, record.data + 2)) {
        found = true;
        chunks.push_back(c);
      }
    }
    ASSERT_TRUE(found) << "a datagram that is not one whole chunk of the input";
  }
  ASSERT_EQ(chunks.size(), 6u);
  for (size_t i = 1; i < chunks.size(); ++i) EXPECT_EQ(chunks[i], chunks[i - 1] + 1);

  // Stopping the capture buffer ends the capture thread.
  client::StopCaptureAndPlayback();
  EXPECT_TRUE(platform::WaitForThread(client::captureThread));
  net::CloseSocket(mixer);
}

TEST_F(Streams, SilenceFramesAndALostBuffer) {
  // Nothing plays yet: the whole buffer is silence after a fill.
  ASSERT_TRUE(client::FillPlaybackSilence(0, client::playbackBufferDesc.bufferBytes));
  EXPECT_EQ(PlaybackBytes(), Bytes(client::playbackBufferDesc.bufferBytes, 0x80));
  EXPECT_FALSE(client::FillPlaybackSilence(0, 0));

  // A stopped buffer's write cursor is its play position, here the start: a frame lands there
  // and nothing else is touched.
  const Bytes frame(3000, 0x42);
  ASSERT_TRUE(client::WriteAtWriteCursor(frame.data(), 3000));
  Bytes expected(client::playbackBufferDesc.bufferBytes, 0x80);
  std::fill_n(expected.begin(), 3000, 0x42);
  EXPECT_EQ(PlaybackBytes(), expected);

  // A lost buffer is restored once and the frame still arrives.
  ASSERT_TRUE(platform::LoseVirtualBuffer(client::playbackBuffer.get()));
  const Bytes second(1000, 0x24);
  EXPECT_TRUE(client::WriteAtWriteCursor(second.data(), 1000));
  std::fill_n(expected.begin(), 1000, 0x24);
  EXPECT_EQ(PlaybackBytes(), expected);
}

TEST_F(Streams, EachChunkBoundaryPlaysOneFrameOrSilence) {
  const Bytes chunk(1722, 0x53);
  client::JitterBufferSize = 0;
  for (int i = 0; i < 5; ++i) client::StoreVoiceFrame(chunk.data(), 1722);
  ASSERT_TRUE(client::ViewRing().playing);

  client::OnPlaybackChunk(0);  // one frame written, its slot freed
  auto ring = client::ViewRing();
  EXPECT_EQ(ring.readIndex, 1);
  EXPECT_EQ(ring.lengths[0], 0);
  Bytes decoded(11024);
  int32_t count = 0;
  codec::DecodeVoice(chunk.data(), 1722, decoded.data(), count);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), PlaybackBytes().begin()));

  for (int i = 0; i < 4; ++i) client::OnPlaybackChunk(0);
  client::OnPlaybackChunk(0);  // the ring has drained: silence, and buffering again
  ring = client::ViewRing();
  EXPECT_FALSE(ring.playing);
  EXPECT_EQ(ring.readIndex, 5);
  EXPECT_EQ(PlaybackBytes(), Bytes(client::playbackBufferDesc.bufferBytes, 0x80));

  // A frame of length 0 (an empty voice datagram) holds the read index until it is overwritten.
  client::ResetRing(0, 0);
  client::StoreVoiceFrame(chunk.data(), 0);
  for (int i = 0; i < 5; ++i) client::StoreVoiceFrame(chunk.data(), 1722);
  client::OnPlaybackChunk(0);
  EXPECT_EQ(client::ViewRing().readIndex, 0);
  EXPECT_FALSE(client::ViewRing().playing);
}

}  // namespace
