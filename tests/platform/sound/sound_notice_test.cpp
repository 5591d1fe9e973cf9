// The notices about failed real devices: buffers report their device failing and ending, and the
// user is told once per fault and once when every buffer it hit works again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/sound/sound_core.h"

namespace platform {
namespace {

// One step of a case: a buffer's device fails ('F', with the device name), a failed buffer runs
// on its device again ('R') or is destroyed still failed ('G').
struct Step {
  char what;
  const char* device = "";
};

struct Expected {
  bool fault;
  const char* contains;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Expected> notices;
};

std::vector<SoundNotice> TakeAll() {
  std::vector<SoundNotice> all;
  SoundNotice notice;
  while (TakeSoundNotice(&notice)) all.push_back(notice);
  return all;
}

void Apply(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (step.what == 'F') detail::DeviceFailed(step.device, "Unanticipated host error");
    if (step.what == 'R') detail::DeviceEnded(true);
    if (step.what == 'G') detail::DeviceEnded(false);
  }
}

TEST(SoundNoticeTest, OneNoticePerFaultAndOneWhenEveryBufferItHitWorksAgain) {
  const std::vector<Case> cases = {
      {"one buffer fails and comes back",
       {{'F', "pulse"}, {'R'}},
       {{true, "\"pulse\" stopped working (Unanticipated host error)"}, {false, "work again"}}},
      {"two buffers hit by one fault: told once, back only after the second",
       {{'F', "default"}, {'F', "default"}, {'R'}, {'R'}},
       {{true, "\"default\""}, {false, "work again"}}},
      {"a failed buffer destroyed, the other comes back",
       {{'F', "default"}, {'F', "default"}, {'G'}, {'R'}},
       {{true, "\"default\""}, {false, "work again"}}},
      {"destroyed while failed: nothing works again", {{'F', "default"}}, {{true, "\"default\""}}},
      {"a second fault after recovery is told again",
       {{'F', "a"}, {'R'}, {'F', "b"}, {'R'}},
       {{true, "\"a\""}, {false, "work again"}, {true, "\"b\""}, {false, "work again"}}},
      {"an end without a failure says nothing", {{'R'}, {'G'}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Apply(c.steps);
    const std::vector<SoundNotice> got = TakeAll();
    ASSERT_EQ(got.size(), c.notices.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fault, c.notices[i].fault) << i;
      EXPECT_NE(got[i].text.find(c.notices[i].contains), std::string::npos) << got[i].text;
    }
    // Leave no buffer failed for the next case ("destroyed while failed" ends here).
    Apply({{'G'}, {'G'}});
    TakeAll();
  }
}

TEST(SoundNoticeTest, NoticesNobodyTakesStayBoundedKeepingTheNewest) {
  const int faults = static_cast<int>(detail::kMaxSoundNotices) * 3;
  for (int i = 0; i < faults; ++i) {
    const std::string device = "device " + std::to_string(i);
    detail::DeviceFailed(device, "gone");
    detail::DeviceEnded(false);
  }
  const std::vector<SoundNotice> got = TakeAll();
  ASSERT_EQ(got.size(), detail::kMaxSoundNotices);
  EXPECT_NE(got.back().text.find("\"device " + std::to_string(faults - 1) + "\""),
            std::string::npos)
      << got.back().text;
  EXPECT_NE(
      got.front().text.find("\"device " + std::to_string(faults - detail::kMaxSoundNotices) + "\""),
      std::string::npos)
      << got.front().text;
  EXPECT_FALSE(TakeSoundNotice(nullptr));
}

}  // namespace
}  // namespace platform
