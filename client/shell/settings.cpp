/*
 * Keeps the client's two user settings in a platform settings store and runs the Settings dialog
 * over them. Each function opens the store for one read or write pass and closes it before
 * returning. Numbers are kept as decimal text and parsed by NumberFromText. The ClanServer value
 * serves only as a marker that the values were once written. The dialog works on the two globals,
 * and OK saves them through SaveSettings.
 */
#include "client/shell/settings.h"

#include <array>
#include <cctype>
#include <limits>

namespace client {
namespace {

using platform::settings::Access;
using platform::settings::Store;

struct JitterChoice {
  const char* text;
  int32_t value;
};
// In list order; the list is not sorted.
constexpr std::array<JitterChoice, 6> kJitterChoices = {{{"1/4 Second", 1},
                                                         {"1/2 Second", 2},
                                                         {"1 Second", 3},
                                                         {"2 Second", 4},
                                                         {"3 Second", 5},
                                                         {"None", 0}}};

// Reads one value as a number through NumberFromText. It returns false when the value is missing
// or unreadable and leaves value untouched, which is how LoadSettings keeps a setting it cannot
// read.
bool QueryNumber(Store& store, const char* name, int32_t& value) {
  uint8_t buffer[platform::settings::kValueBufferSize];
  uint32_t size = 0;
  if (!store.Query(name, buffer, size)) return false;
  value = NumberFromText(reinterpret_cast<const char*>(buffer), size);
  return true;
}

// A value's text; empty when it is missing or cannot be read.
std::string QueryText(Store& store, const char* name) {
  uint8_t buffer[platform::settings::kValueBufferSize];
  uint32_t size = 0;
  if (!store.Query(name, buffer, size)) return {};
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

// One spelling of each value name, shared by ReadRememberedDevices and RememberDevices.
constexpr char kCaptureDeviceValue[] = "CaptureDevice";
constexpr char kPlaybackDeviceValue[] = "PlaybackDevice";

// ClanServer is written on every save, so after any successful write LoadSettings reports the
// store as set up.
void WriteValues(Store& store, const std::string& autoSelect, const std::string& jitter) {
  store.SetText("AutoSelect", autoSelect);
  store.SetText("JitterBufferSize", jitter);
  store.SetText("ClanServer", "0.0.0.0");
}

}  // namespace

int32_t JitterBufferSize = 0;
int32_t AutoSelect = 0;

int32_t NumberFromText(const char* text, uint32_t size) {
  uint32_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // A sign counts only right after the blanks; "- 5" gives 0, since the blank after the sign stops
  // the digit loop.
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < size && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Stops as soon as the value passes the 32-bit maximum, so no run of digits can overflow the
    // 64-bit sum; "99999999999" stops after its tenth digit and returns the maximum.
    if (value > std::numeric_limits<int32_t>::max()) break;
  }
  // "-2147483648" comes out exactly: 2147483648 passes the maximum, but once negated it is not
  // below the minimum.
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t LoadSettings(Store& store) {
  if (!store.Open(Access::kRead)) return -1;
  QueryNumber(store, "JitterBufferSize", JitterBufferSize);
  QueryNumber(store, "AutoSelect", AutoSelect);
  int32_t unused = 0;
  // Only whether ClanServer can be read matters; its number is thrown away.
  const bool marked = QueryNumber(store, "ClanServer", unused);
  store.Close();
  return marked ? 0 : -1;
}

std::string ReadTrustedMixer(Store& store) {
  if (!store.Open(Access::kRead)) return {};
  std::string text = QueryText(store, "TrustedMixer");
  store.Close();
  return text;
}

RememberedDevices ReadRememberedDevices(Store& store) {
  if (!store.Open(Access::kRead)) return {};
  RememberedDevices devices{QueryText(store, kCaptureDeviceValue),
                            QueryText(store, kPlaybackDeviceValue)};
  store.Close();
  return devices;
}

void RememberDevices(Store& store, const std::string& capture, const std::string& playback) {
  // Opens for writing, or creates the key when that fails; when neither works, nothing is stored.
  if (!store.Open(Access::kWrite) && !store.Create()) return;
  auto fitting = [](const std::string& name) {
    // A name longer than kValueBufferSize could not be read back into QueryText's buffer, so it is
    // stored as empty text.
    return name.size() <= platform::settings::kValueBufferSize ? name : std::string();
  };
  store.SetText(kCaptureDeviceValue, fitting(capture));
  store.SetText(kPlaybackDeviceValue, fitting(playback));
  store.Close();
}

bool WriteDefaultSettings(Store& store) {
  if (!store.Create()) return false;
  // AutoSelect "-1" reads back as nonzero, so the defaults choose devices without asking; jitter
  // "0" is the None choice.
  WriteValues(store, "-1", "0");
  store.Close();
  return true;
}

void SaveSettings(Store& store) {
  // When the key cannot be opened, it is first created with the defaults and then opened again,
  // and the values in memory overwrite those defaults. A second failure returns silently.
  if (!store.Open(Access::kWrite)) {
    WriteDefaultSettings(store);
    if (!store.Open(Access::kWrite)) return;
  }
  WriteValues(store, std::to_string(AutoSelect), std::to_string(JitterBufferSize));
  store.Close();
}

void FillJitterChoices(platform::ui::Dialog& dialog, int list) {
  for (const auto& choice : kJitterChoices) dialog.AddComboItem(list, choice.text, choice.value);
  dialog.SelectComboItem(list, 0);
}

platform::ui::DialogProc SettingsDialogProc(Store& store) {
  using platform::ui::Event;
  // Captures store by reference, so the store must outlive any dialog run with this procedure.
  return [&store](platform::ui::Dialog& dialog, const platform::ui::Message& message) {
    if (message.event == Event::kInit) {
      FillJitterChoices(dialog, kJitterList);
      for (int i = 0; i < dialog.ComboCount(kJitterList); ++i) {
        // Selects the choice whose value matches the setting. With no match, such as a stored 7,
        // the first choice stays selected, and OK would then save its value 1.
        if (dialog.ComboItemData(kJitterList, i) == JitterBufferSize) {
          dialog.SelectComboItem(kJitterList, i);
          break;
        }
      }
      dialog.SetChecked(kAutoSelectBox, AutoSelect != 0);
      return true;
    }
    if (message.event != Event::kCommand) return false;
    // The command id is in the low 16 bits of message.id.
    switch (message.id & 0xFFFF) {
      case platform::ui::kIdOk: {
        const int selected = dialog.ComboSelection(kJitterList);
        // A negative index means nothing is selected, and the setting keeps its value.
        if (selected >= 0)
          JitterBufferSize = static_cast<int32_t>(dialog.ComboItemData(kJitterList, selected));
        AutoSelect = dialog.IsChecked(kAutoSelectBox) ? 1 : 0;
        // Saved only on OK; Cancel leaves both the globals and the store unchanged.
        SaveSettings(store);
        dialog.End(1);
        return true;
      }
      case platform::ui::kIdCancel:
        dialog.End(0);
        return true;
      default:
        return false;
    }
  };
}

}  // namespace client
