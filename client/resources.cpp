/*
 * Describes every dialog and menu of the client as constant templates and gathers them into one
 * Resources object that both window layers build their windows from. Dialogs and menus name their
 * ids, controls, commands and icons through the constants of the header, so the same id that the
 * code looks up (a field, a combo, a command) is the one placed here. Nothing here runs apart from
 * the first call of ClientResources, which puts the templates together once.
 */
#include "client/resources.h"

#include "platform/ui/ui.h"

namespace client {
namespace {

using platform::ui::DialogTemplate;
using platform::ui::kIdCancel;
using platform::ui::kIdOk;
using platform::ui::MenuTemplate;
using K = platform::ui::ControlKind;

// Width 205 and height 50, like the 178 x 119 of Select Devices; the menu bar is kMainMenu and the
// window starts with the idle tray picture.
const DialogTemplate kStatusWindow{kMainDialog,
                                   "Kestrune (compression only)",
                                   205,
                                   50,
                                   true,
                                   {
                                       {K::kGroupBox, 0, "Server Information", 7, 7, 191, 37},
                                       {K::kStatic, 0, "Server IP:", 18, 17, 32, 8},
                                       {K::kStatic, kAddressField, "0.0.0.0", 52, 17, 141, 8},
                                       {K::kStatic, 0, "Server Port:", 12, 33, 38, 8},
                                       {K::kStatic, kPortField, "0", 52, 33, 30, 8},
                                       {K::kStatic, 0, "Status:", 88, 33, 23, 8},
                                       {K::kStatic, kStatusField, "Ready.", 117, 33, 76, 8},
                                   },
                                   kMainMenu,
                                   kTrayIconIdle,
                                   true};

// The icon control's last value is kAboutIcon, so ClientIcon draws the blue balloon there; OK
// carries kIdOk, the id the dialog's close is reported with.
const DialogTemplate kAboutTemplate{kAboutDialog,
                                    "About Kestrune",
                                    196,
                                    98,
                                    true,
                                    {
                                        {K::kIcon, 0, "", 8, 8, 21, 20, false, kAboutIcon},
                                        {K::kStatic, 0, "Kestrune For Windows", 50, 8, 107, 8},
                                        {K::kDefaultButton, kIdOk, "OK", 73, 77, 50, 14},
                                    }};

// Only this dialog's size is given; its controls are placed inside the 178 x 119 units with the
// explanation on top, each list under its label and the buttons centred at the bottom.
const DialogTemplate kSelectDevicesTemplate{
    kSelectDevicesDialog,
    "Select Devices",
    178,
    119,
    false,
    {
        {K::kStatic, 0,
         "Please select the devices you wish to use.  For multiple audio card systems, select "
         "the one Fenwar2 does not use for best performance.  Options->Audio settings for auto "
         "select.",
         7, 6, 164, 34},
        {K::kStatic, 0, "Microphone device (default is fine):", 7, 42, 164, 8},
        {K::kComboBox, kCaptureCombo, "", 7, 52, 164, 60},
        {K::kStatic, 0, "Audio card (default is fine):", 7, 71, 164, 8},
        {K::kComboBox, kPlaybackCombo, "", 7, 81, 164, 60},
        {K::kDefaultButton, kIdOk, "OK", 33, 99, 50, 14},
        {K::kPushButton, kIdCancel, "Cancel", 95, 99, 50, 14},
    }};

// OK and Cancel stand in a column on the right; the jitter combo, the two check boxes and the
// fields below are found again through their control ids.
const DialogTemplate kSettingsTemplate{
    kSettingsDialog,
    "Settings ...",
    224,
    97,
    false,
    {
        {K::kDefaultButton, kIdOk, "OK", 167, 7, 50, 14},
        {K::kPushButton, kIdCancel, "Cancel", 167, 24, 50, 14},
        {K::kStatic, 0, "Jitter Buffer Size :", 7, 7, 56, 8},
        {K::kComboBox, kJitterList, "", 63, 7, 97, 46},
        {K::kCheckBox, kFilterBox, "Enable Filter", 7, 27, 55, 10, true},
        {K::kCheckBox, kAutoSelectBox, "Auto Select", 75, 27, 53, 10},
        {K::kGroupBox, 0, "", 7, 42, 210, 49},
        {K::kStatic, 0, "Prefab Directory :", 22, 54, 56, 8, true},
        {K::kEdit, kPrefabField, "", 78, 54, 86, 14, true},
        {K::kPushButton, kPrefabButton, "Select ...", 166, 54, 34, 14, true},
        {K::kStatic, 0, "Clan Server :", 36, 70, 42, 8, true},
        {K::kEdit, kClanServerField, "", 78, 70, 86, 14, true},
    }};

// Menu 102, the status window's bar: Exit and About... on the bar itself, Options as a pop-up.
const MenuTemplate kMainMenuTemplate{
    kMainMenu,
    {
        {"E&xit", kCommandExit},
        {"&About...", kCommandAbout},
        {"&Options", 0, {{"Sound Card...", kCommandSoundCard}, {"Settings...", kCommandSettings}}},
    }};

// Menu 103, the tray menu: one pop-up holding Exit, About... and Options with Settings... only.
const MenuTemplate kTrayMenuTemplate{kTrayMenu,
                                     {{"",
                                       0,
                                       {{"E&xit", kCommandExit},
                                        {"&About...", kCommandAbout},
                                        {"&Options", 0, {{"Settings...", kCommandSettings}}}}}}};

}  // namespace

// Built on the first call, which the language makes safe from several threads, and kept until
// exit, so a layer may hold on to the returned reference.
const platform::ui::Resources& ClientResources() {
  static const platform::ui::Resources resources{
      {kStatusWindow, kAboutTemplate, kSelectDevicesTemplate, kSettingsTemplate},
      {kMainMenuTemplate, kTrayMenuTemplate}};
  return resources;
}

}  // namespace client
