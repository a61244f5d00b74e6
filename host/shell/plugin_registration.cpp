/*
 * Gives an engine its plug-ins: each call asks the engine for a registrar under the plug-in's
 * registration name and hands it to that plug-in's own register function. No state is kept here,
 * so the sets differ just in which calls a function makes and in what order.
 */
#include "host/shell/plugin_registration.h"

#include "host/native_live_window/native_live_window_plugin.h"
#include "host/native_webview/native_webview_plugin.h"
#include "host/plugins/library_plugins.h"
#include "host/quorvel_display/quorvel_display_plugin.h"
#include "host/video/video_layer_factory.h"

namespace host {

// The names are all plain strings, so the compiler does not notice one paired with the wrong
// register function.
void RegisterPluginLibraries(qv::Engine& engine) {
  RegisterDropPlugin(engine.registrarForPlugin(kDropPlugin));
  RegisterMultiWindowPlugin(engine.registrarForPlugin(kMultiWindowPlugin));
  RegisterVideoPlayerPlugin(engine.registrarForPlugin(kVideoPlayerPlugin));
  RegisterScreenPlugin(engine.registrarForPlugin(kScreenPlugin));
  RegisterBluetoothPlugin(engine.registrarForPlugin(kBluetoothPlugin));
  RegisterUrlLauncherPlugin(engine.registrarForPlugin(kUrlLauncherPlugin));
  RegisterWebViewPlugin(engine.registrarForPlugin(kWebViewPlugin));
  RegisterWindowManagerPlugin(engine.registrarForPlugin(kWindowManagerPlugin));
}

void RegisterHostPlugins(qv::Engine& engine) {
  native_webview::NativeWebViewPlugin::RegisterWithRegistrar(engine.registrarForPlugin("NativeWebViewPlugin"));
  // The live output's video layer (libmpv decoders and the GL compositor) is chosen here, not by
  // the plug-in.
  native_live_window::NativeLiveWindowPlugin::RegisterWithRegistrar(engine.registrarForPlugin("NativeLiveWindowPlugin"),
                                                                    video::RealVideoLayerFactory());
  quorvel_display::QuorvelDisplayPlugin::RegisterWithRegistrar(engine.registrarForPlugin("QuorvelDisplayPlugin"));
}

// Unlike the main window's set, this one leaves out Bluetooth, the window manager, live output and
// display information. The list is written out separately, so a library added to
// RegisterPluginLibraries reaches secondary windows only when it is added here too.
void RegisterPluginsForSecondaryWindow(qv::Engine& engine) {
  RegisterDropPlugin(engine.registrarForPlugin(kDropPlugin));
  RegisterMultiWindowPlugin(engine.registrarForPlugin(kMultiWindowPlugin));
  RegisterVideoPlayerPlugin(engine.registrarForPlugin(kVideoPlayerPlugin));
  RegisterScreenPlugin(engine.registrarForPlugin(kScreenPlugin));
  RegisterUrlLauncherPlugin(engine.registrarForPlugin(kUrlLauncherPlugin));
  RegisterWebViewPlugin(engine.registrarForPlugin(kWebViewPlugin));
  native_webview::NativeWebViewPlugin::RegisterWithRegistrar(engine.registrarForPlugin("NativeWebViewPlugin"));
}

}  // namespace host
