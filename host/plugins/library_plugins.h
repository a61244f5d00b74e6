// The plug-in libraries of the engine. On this platform most roles are served by Qt directly in
// the main program (drag-and-drop, URL opening, the video player backend over libmpv, screens),
// so their registration only records the role; window management and secondary windows offer
// facilities through the engine.
#pragma once

#include "engine/engine.h"

namespace host {

void RegisterDropPlugin(qv::PluginRegistrar& registrar);
void RegisterMultiWindowPlugin(qv::PluginRegistrar& registrar);
void RegisterVideoPlayerPlugin(qv::PluginRegistrar& registrar);
void RegisterScreenPlugin(qv::PluginRegistrar& registrar);
void RegisterBluetoothPlugin(qv::PluginRegistrar& registrar);
void RegisterUrlLauncherPlugin(qv::PluginRegistrar& registrar);
void RegisterWebViewPlugin(qv::PluginRegistrar& registrar);
void RegisterWindowManagerPlugin(qv::PluginRegistrar& registrar);

}  // namespace host
