// The client's place on the desktop: the id its desktop entry, icons and metainfo are installed
// under (packaging/org.kestrune.Client.desktop), which the desktop matches its windows against.
#pragma once

namespace client {

inline constexpr char kDesktopId[] = "org.kestrune.Client";

// Names the desktop entry the client's windows belong to, so the task bar and the window list
// show the installed name and icon (the X11 class hint, the Wayland app id). Call before the first
// window is created; main thread only.
void NameDesktopEntry();

}  // namespace client
