// Which plug-ins each engine gets, in which order.
#pragma once

#include "engine/engine.h"

namespace host {

// Registration names of the plug-in libraries, in main-window registration order.
inline constexpr const char* kDropPlugin = "DesktopDropPlugin";
inline constexpr const char* kMultiWindowPlugin = "MultiWindowPlugin";
inline constexpr const char* kVideoPlayerPlugin = "VideoPlayerPlugin";
inline constexpr const char* kScreenPlugin = "ScreenRetrieverPlugin";
inline constexpr const char* kBluetoothPlugin = "BluetoothPlugin";
inline constexpr const char* kUrlLauncherPlugin = "UrlLauncherPlugin";
inline constexpr const char* kWebViewPlugin = "WebViewPlugin";
inline constexpr const char* kWindowManagerPlugin = "WindowManagerPlugin";

// The eight libraries for the main window's engine.
void RegisterPluginLibraries(qv::Engine& engine);
// The host's own three plug-ins: off-screen web views, live output, display information.
void RegisterHostPlugins(qv::Engine& engine);
// A secondary window: six libraries, then the off-screen web views only.
void RegisterPluginsForSecondaryWindow(qv::Engine& engine);

}  // namespace host
