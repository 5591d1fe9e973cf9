// The client's settings as read from its INI file: each input is the whole file, written to a
// temporary folder and loaded through the real store (QSettings) by LoadSettings, as start-up
// loads it. The loaded jitter setting then sets the ring's start threshold, as every arriving
// frame does. Saving and loading again must give back the same two settings.
//
// QSettings keeps what it parsed of a path and reads the file again only when its size or time
// stamp changed, so every input's file is given a time stamp of its own. (A file name of its own
// would do too, but each new name leaves an entry in that cache, and libFuzzer's leak check then
// searches the whole heap after every input.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/audio/playback.h"
#include "client/shell/settings.h"
#include "fuzz/fuzz_support.h"
#include "platform/settings/settings_ini.h"

namespace {

std::string folder;
std::string path;
time_t stamp = 0;

}  // namespace

// Qt is built without frame pointers, so past its first frame inside Qt the fast unwinder ASan
// runs at every allocation reads stack garbage: every such stack is new, and ASan's store of
// stacks grows until the run is out of memory. The allocator and its caller are always right.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=2";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/dev/shm/kestrune-fuzz-settings-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    std::perror("fuzz_settings_ini: temporary folder");
    std::exit(1);
  }
  folder = name;
  path = folder + "/client.ini";
  std::atexit([] { std::filesystem::remove_all(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
  const timespec times[2] = {{++stamp, 0}, {stamp, 0}};
  FUZZ_CHECK(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);

  const auto store = platform::settings::MakeIniStore(path);
  client::JitterBufferSize = 0;
  client::AutoSelect = 0;
  client::LoadSettings(*store);
  const int32_t jitter = client::JitterBufferSize;
  const int32_t autoSelect = client::AutoSelect;
  [[maybe_unused]] const int threshold = client::StartThreshold(jitter);

  client::SaveSettings(*store);
  client::JitterBufferSize = jitter == 0 ? 1 : 0;
  client::AutoSelect = autoSelect == 0 ? 1 : 0;
  FUZZ_CHECK(client::LoadSettings(*store) == 0);
  FUZZ_CHECK(client::JitterBufferSize == jitter);
  FUZZ_CHECK(client::AutoSelect == autoSelect);
  return 0;
}
