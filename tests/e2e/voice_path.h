// The voice path end to end with the real programs: a mixer, the game-server stand-in and two
// headless clients on virtual sound (127.0.0.2 speaks, 127.0.0.3 listens). One player talks; the
// other must hear that voice, and nothing more once talk is off. Shared by the Linux run and the
// run with the Windows mixer under Wine, which differ only in the mixer they start.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "media/wav_file.h"
#include "tests/support/process.h"
#include "tools/voice_match.h"

namespace voicepath {

using Bytes = std::vector<uint8_t>;

// 1.5 s of silence, then voiceSeconds of a voice-like sound (smoothed noise in syllables), then
// 1 s of silence.
inline Bytes Speech(int voiceSeconds = 3) {
  Bytes s(static_cast<size_t>(1.5 * 44100), 0x80);
  std::mt19937 random(2026);
  std::normal_distribution<double> noise(0, 1);
  double smooth = 0;
  for (int i = 0; i < voiceSeconds * 22050; ++i) {
    smooth = 0.8 * smooth + 0.2 * noise(random);
    const double loud = 110 * std::fabs(std::sin(2 * M_PI * 1.7 * i / 22050.0));
    const auto v = static_cast<uint8_t>(std::clamp(128 + loud * smooth, 0.0, 255.0));
    s.push_back(v);
    s.push_back(v);
  }
  s.insert(s.end(), 44100, 0x80);
  return s;
}

// The programs of one run. mixer: its command line, run headless; closeSignal: what asks it to
// close as its window's close would.
struct Programs {
  std::vector<std::string> mixer;
  int closeSignal = SIGTERM;
  std::string client;
  std::string gameServer;
};

// A headless client on virtual sound bound to address, with dir/mic as its microphone and
// dir/NAME-heard.wav recording what it plays; its output in dir/NAME.out and dir/NAME.err, its
// settings in dir/NAME-config. Returns once it listens on both its ports (the welcome must find
// it), or fails the test.
inline std::unique_ptr<testsupport::Process> StartClient(const std::string& program,
                                                         const std::filesystem::path& dir,
                                                         const std::string& name,
                                                         const std::string& address,
                                                         const std::string& mic) {
  auto File = [&](const std::string& file) { return (dir / file).string(); };
  auto client = std::make_unique<testsupport::Process>(
      std::vector<std::string>{program, "--headless", "--no-sound-card", "--bind", address,
                               "--capture-wav", File(mic), "--playback-wav",
                               File(name + "-heard.wav")},
      File(name + ".out"), File(name + ".err"),
      std::vector<std::string>{"XDG_CONFIG_HOME=" + File(name + "-config")});
  for (uint16_t port : {40040, 40039}) {
    EXPECT_TRUE(testsupport::WaitForUdpPort(port, address))
        << name << " " << port << ": " << testsupport::ReadText(File(name + ".err"));
  }
  return client;
}

// Runs the talk burst in dir (emptied first) and checks what both players heard.
inline void OnePlayerTalksTheOtherHearsUntilTalkOff(const std::filesystem::path& dir,
                                                    const Programs& programs) {
  using testsupport::Process;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto File = [&](const std::string& name) { return (dir / name).string(); };

  std::string error;
  const Bytes said = Speech();
  ASSERT_TRUE(media::WriteVoiceWav(File("speech.wav"), said, error)) << error;
  ASSERT_TRUE(media::WriteVoiceWav(File("quiet.wav"), Bytes(4410, 0x80), error)) << error;
  std::ofstream(File("script.txt")) << "announce\njoin 0 127.0.0.2\njoin 1 127.0.0.3\nwait 300\n"
                                       "talk 0 on\nwait 4500\ntalk 0 off\nwait 3500\n"
                                       "leave 0\nleave 1\n";

  Process mixer(programs.mixer, File("mixer.out"), File("mixer.err"));
  ASSERT_TRUE(mixer.started());
  ASSERT_TRUE(testsupport::WaitForUdpPort(40050)) << testsupport::ReadText(File("mixer.err"));
  // Both clients listen before the game server joins them, so the welcomes find them.
  auto speaker = StartClient(programs.client, dir, "speaker", "127.0.0.2", "speech.wav");
  auto listener = StartClient(programs.client, dir, "listener", "127.0.0.3", "quiet.wav");
  ASSERT_FALSE(::testing::Test::HasFailure());
  Process gameServer({programs.gameServer, "-"}, File("gameserver.out"), File("gameserver.err"), {},
                     File("script.txt"));
  EXPECT_EQ(gameServer.Wait(30000), 0) << testsupport::ReadText(File("gameserver.err"));

  speaker->Signal(SIGTERM);
  listener->Signal(SIGTERM);
  mixer.Signal(programs.closeSignal);
  EXPECT_EQ(speaker->Wait(), 0);
  EXPECT_EQ(listener->Wait(), 0);
  EXPECT_EQ(mixer.Wait(), 0);

  const std::string mixerLog = testsupport::ReadText(File("mixer.out"));
  EXPECT_NE(mixerLog.find("Chat: 0."), std::string::npos) << mixerLog;
  EXPECT_NE(mixerLog.find("Stop chat: 0."), std::string::npos) << mixerLog;
  EXPECT_NE(testsupport::ReadText(File("speaker.out")).find("Status: Recording."),
            std::string::npos);
  EXPECT_EQ(testsupport::ReadText(File("listener.err")), "");

  Bytes heard, own;
  ASSERT_TRUE(media::ReadVoiceWav(File("listener-heard.wav"), heard, error)) << error;
  ASSERT_TRUE(media::ReadVoiceWav(File("speaker-heard.wav"), own, error)) << error;
  const Bytes reference = tools::CodecRoundTrip(said);
  const tools::VoiceMatch listened = tools::MatchVoice(reference, heard);
  const tools::VoiceMatch returned = tools::MatchVoice(reference, own);
  std::printf(
      "listener: %.2f s of voice, correlation %.3f over %d chunks (%d not heard), delay %.3f s\n",
      listened.heardSeconds, listened.correlation, listened.chunksCompared, listened.chunksMissing,
      listened.delaySeconds);
  std::printf("speaker hears itself: correlation %.3f, mouth-to-ear delay %.3f s\n",
              returned.correlation, returned.delaySeconds);
  ::testing::Test::RecordProperty("mouth_to_ear_seconds", std::to_string(returned.delaySeconds));

  // Voice coded twice (speaker, then mixer) against voice coded once correlates above 0.9 for
  // this kind of sound; unrelated sound of the same kind stays below 0.5. 0.7 tells the two
  // apart with room on both sides.
  EXPECT_GT(listened.correlation, 0.7);
  EXPECT_GT(returned.correlation, 0.7);
  EXPECT_GE(listened.chunksCompared, 10);  // of the 12 chunks that carry the voice

  // Talk went off about 3.5 s before the end; once the ring has drained, only the silence the
  // player fills in remains. The last second must be all of it.
  ASSERT_GT(heard.size(), 44100u);
  EXPECT_TRUE(std::all_of(heard.end() - 44100, heard.end(), [](uint8_t b) { return b == 0x80; }));
}

}  // namespace voicepath
