// Faults in the middle of a talk, with the real programs: the mixer killed and started again, a
// client killed. This test plays the game server; a socket of its own joins as one more player
// and watches the mixes, so it sees exactly when voice flows, while real clients talk and listen.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/voice_codec.h"
#include "media/wav_file.h"
#include "tests/e2e/voice_path.h"
#include "tests/mixer/mixer_conversation.h"

namespace {

using mixertest::Bytes;
using mixertest::Control;
using mixertest::JoinMessage;
using mixertest::Listener;
using mixertest::MixerProcess;
using mixertest::SlotMessage;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 11024;  // a quarter second of samples
constexpr int kVoiceWaitMs = 15000;

// Mean distance from silence (128) over samples [from, to): a few units for the codec's rest
// noise, tens for voice.
double Loudness(const Bytes& samples, size_t from, size_t to) {
  if (to <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += std::abs(static_cast<int>(samples[i]) - 128);
  return sum / static_cast<double>(to - from);
}

bool IsVoice(const Bytes& samples, size_t from, size_t to) {
  return Loudness(samples, from, to) > 6;
}

// A mix that carries voice: the voice head and a payload that decodes to more than silence.
bool IsVoiceMix(const std::optional<Bytes>& mix) {
  if (!mix || mix->size() <= 2 || (*mix)[0] != 1 || (*mix)[1] != 5) return false;
  const auto payload = static_cast<int32_t>(mix->size() - 2);
  Bytes samples(static_cast<size_t>(codec::DecodedSampleCount(payload)));
  int32_t count = 0;
  codec::DecodeVoice(mix->data() + 2, payload, samples.data(), count);
  return IsVoice(samples, 0, static_cast<size_t>(count));
}

// Waits up to ms for count mixes that carry voice; true when they came.
bool VoiceMixesArrive(Listener& observer, int count, int ms = kVoiceWaitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  int got = 0;
  while (got < count && Clock::now() < deadline) {
    if (IsVoiceMix(observer.Take(100))) ++got;
  }
  return got == count;
}

void Drain(Listener& socket) {
  while (socket.Take(0)) {
  }
}

// The quarter seconds of a recording, each true when it holds voice.
std::vector<bool> VoicedChunks(const Bytes& recording) {
  std::vector<bool> voiced;
  for (size_t at = 0; at + kChunk <= recording.size(); at += kChunk)
    voiced.push_back(IsVoice(recording, at, at + kChunk));
  return voiced;
}

// The longest run of quarter seconds without voice between the first and the last that hold it,
// and how many hold it.
struct Hearing {
  int voiced = 0;
  int longestGap = 0;
  int voicedAfterLongestGap = 0;
};
Hearing Hear(const Bytes& recording) {
  const std::vector<bool> voiced = VoicedChunks(recording);
  Hearing h;
  int gap = -1;  // -1 until the first voiced quarter second
  int afterGap = 0;
  for (bool v : voiced) {
    if (v) {
      if (gap > h.longestGap) {
        h.longestGap = gap;
        afterGap = 0;
      }
      gap = 0;
      ++h.voiced;
      ++afterGap;
    } else if (gap >= 0) {
      ++gap;
    }
  }
  h.voicedAfterLongestGap = h.longestGap > 0 ? afterGap : 0;
  return h;
}

Bytes ReadRecording(const std::filesystem::path& file) {
  Bytes samples;
  std::string error;
  EXPECT_TRUE(media::ReadVoiceWav(file.string(), samples, error)) << error;
  return samples;
}

class Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    codec::InitVoiceCodec();
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("kestrune_fault_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::string error;
    // Voice for longer than any test talks, after the 1.5 s of silence it starts with.
    ASSERT_TRUE(media::WriteVoiceWav(File("speech.wav"), voicepath::Speech(30), error)) << error;
    ASSERT_TRUE(media::WriteVoiceWav(File("quiet.wav"), Bytes(4410, 0x80), error)) << error;
  }

  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  std::unique_ptr<MixerProcess> StartMixer() {
    return std::make_unique<MixerProcess>(std::vector<std::string>{KESTRUNE_MIXER, "--headless"});
  }

  std::unique_ptr<testsupport::Process> StartClient(const std::string& name,
                                                    const std::string& address,
                                                    const std::string& mic) {
    return voicepath::StartClient(KESTRUNE_CLIENT, dir_, name, address, mic);
  }

  // What the game server does for a fresh mixer: announce, join every player, talk on for the
  // talkers; each acknowledged.
  static void ServeGame(Listener& gameServer, const std::vector<std::string>& addresses,
                        const std::vector<int>& talkers) {
    ASSERT_TRUE(mixertest::Announce(gameServer));
    for (size_t slot = 0; slot < addresses.size(); ++slot)
      Control(gameServer, JoinMessage(addresses[slot], static_cast<int32_t>(slot)), 0);
    for (int slot : talkers) Control(gameServer, SlotMessage(2, slot), 2);
  }

  std::filesystem::path dir_;
};

// The mixer dies mid-talk and a new one starts; the game server serves it the game again. The
// clients ride it out, the speaker's voice flows again through the new mixer, and the listener
// hears voice before and after the silence the fault left.
TEST_F(Fault, MixerKilledMidTalkAndRestarted) {
  Listener gameServer("127.0.0.1", 40030);
  Listener observer("127.0.0.9", 40039);
  const std::vector<std::string> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.9"};
  auto mixer = StartMixer();
  auto speaker = StartClient("speaker", "127.0.0.2", "speech.wav");
  auto listener = StartClient("listener", "127.0.0.3", "quiet.wav");
  ASSERT_FALSE(HasFailure());
  ServeGame(gameServer, addresses, {0});
  ASSERT_TRUE(VoiceMixesArrive(observer, 8)) << "no voice before the fault";

  mixer->Signal(SIGKILL);
  EXPECT_EQ(mixer->Wait(), -SIGKILL);
  // The speaker talks on into the void for a while: long enough to tell the gap apart in the
  // listener's recording.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(speaker->Running()) << testsupport::ReadText(File("speaker.err"));
  EXPECT_TRUE(listener->Running()) << testsupport::ReadText(File("listener.err"));
  Drain(observer);
  EXPECT_TRUE(observer.Quiet(500)) << "a mix came with no mixer";

  mixer = StartMixer();
  ServeGame(gameServer, addresses, {0});
  EXPECT_TRUE(VoiceMixesArrive(observer, 8)) << "no voice through the new mixer";
  Control(gameServer, SlotMessage(3, 0), 3);
  // The last chunks drain out of the listener's ring before it is stopped.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  speaker->Signal(SIGTERM);
  listener->Signal(SIGTERM);
  mixer->Signal(SIGTERM);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer->Wait(), 0);
  EXPECT_EQ(speaker->Wait(), 0) << testsupport::ReadText(File("speaker.err"));
  EXPECT_EQ(listener->Wait(), 0) << testsupport::ReadText(File("listener.err"));
  EXPECT_EQ(testsupport::ReadText(File("listener.err")), "");
  EXPECT_EQ(testsupport::ReadText(File("speaker.err")), "");

  // Voice, then the fault's silence (the 2 s it lasted, give or take the ring), then voice again.
  const Hearing heard = Hear(ReadRecording(File("listener-heard.wav")));
  std::printf("listener: %d voiced quarter seconds, longest gap %d, %d voiced after it\n",
              heard.voiced, heard.longestGap, heard.voicedAfterLongestGap);
  EXPECT_GE(heard.longestGap, 5);
  EXPECT_GE(heard.voicedAfterLongestGap, 4);
  EXPECT_GE(heard.voiced - heard.voicedAfterLongestGap, 4);
}

// A speaking client dies mid-talk. The mixer goes on answering and mixing, the other speaker's
// voice still reaches the listener without a break, and the game server can still talk the dead
// player off and remove it.
TEST_F(Fault, ClientKilledMidTalk) {
  Listener gameServer("127.0.0.1", 40030);
  Listener observer("127.0.0.9", 40039);
  const std::vector<std::string> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.9"};
  auto mixer = StartMixer();
  auto doomed = StartClient("doomed", "127.0.0.2", "speech.wav");
  auto speaker = StartClient("speaker", "127.0.0.3", "speech.wav");
  auto listener = StartClient("listener", "127.0.0.4", "quiet.wav");
  ASSERT_FALSE(HasFailure());
  ServeGame(gameServer, addresses, {0, 1});
  ASSERT_TRUE(VoiceMixesArrive(observer, 4)) << "no voice before the fault";

  doomed->Signal(SIGKILL);
  EXPECT_EQ(doomed->Wait(), -SIGKILL);
  // The mixer keeps sending the dead player its mixes meanwhile, to a port nobody holds.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Drain(observer);
  EXPECT_TRUE(VoiceMixesArrive(observer, 8)) << "the other speaker's voice stopped";
  Control(gameServer, SlotMessage(3, 0), 3);
  Control(gameServer, SlotMessage(1, 0), 1);
  EXPECT_TRUE(VoiceMixesArrive(observer, 4)) << "no voice after the dead player left";
  EXPECT_NE(mixer->ReadUntil("Player 0 left the game.\n").find("Player 0 left the game.\n"),
            std::string::npos);
  Control(gameServer, SlotMessage(3, 1), 3);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  speaker->Signal(SIGTERM);
  listener->Signal(SIGTERM);
  mixer->Signal(SIGTERM);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer->Wait(), 0);
  EXPECT_EQ(speaker->Wait(), 0) << testsupport::ReadText(File("speaker.err"));
  EXPECT_EQ(listener->Wait(), 0) << testsupport::ReadText(File("listener.err"));
  EXPECT_EQ(testsupport::ReadText(File("listener.err")), "");
  EXPECT_EQ(mixer->ReadErrors(), "");

  // Two voices, one of them cut off, sound to the listener as one that never stops: no silence
  // of a second or more between its first and last voiced quarter second.
  const Hearing heard = Hear(ReadRecording(File("listener-heard.wav")));
  std::printf("listener: %d voiced quarter seconds, longest gap %d\n", heard.voiced,
              heard.longestGap);
  EXPECT_GE(heard.voiced, 10);
  EXPECT_LT(heard.longestGap, 4);
}

}  // namespace
