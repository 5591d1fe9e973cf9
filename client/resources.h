// The client's faces: the ids of its dialogs, menus, icons, controls and commands, and the
// templates both window layers build them from. Everything the player sees of the client is
// described here, once.
#pragma once

#include "platform/ui/templates.h"

namespace client {

// Dialogs.
inline constexpr int kMainDialog = 101;  // the status window
inline constexpr int kAboutDialog = 103;
inline constexpr int kSelectDevicesDialog = 106;
inline constexpr int kSettingsDialog = 109;

// Menus: the status window's menu bar, and the tray menu (its first pop-up is what is shown).
inline constexpr int kMainMenu = 102;
inline constexpr int kTrayMenu = 103;

// Icons: 104 in the About dialog, 105 the tray picture while no game window is present, 106
// while it is.
inline constexpr int kAboutIcon = 104;
inline constexpr int kTrayIconIdle = 105;
inline constexpr int kTrayIconGame = 106;

// Controls.
inline constexpr int kCaptureCombo = 1009;   // Select Devices: the microphone list
inline constexpr int kPlaybackCombo = 1010;  // Select Devices: the loudspeaker list
inline constexpr int kStatusField = 1020;    // status window
inline constexpr int kPortField = 1021;
inline constexpr int kAddressField = 1022;
inline constexpr int kJitterList = 1027;  // Settings
inline constexpr int kFilterBox = 1028;
inline constexpr int kPrefabField = 1029;
inline constexpr int kPrefabButton = 1030;
inline constexpr int kClanServerField = 1031;
inline constexpr int kAutoSelectBox = 1032;

// Commands of the status window's menu and the tray menu.
inline constexpr int kCommandExit = 40001;
inline constexpr int kCommandAbout = 40002;
inline constexpr int kCommandSoundCard = 40006;
inline constexpr int kCommandSettings = 40008;

// The title of the game's window, which the client watches for.
inline constexpr char kGameWindowTitle[] = "Fenwar 2";

// Every dialog and menu of the client.
const platform::ui::Resources& ClientResources();

}  // namespace client
