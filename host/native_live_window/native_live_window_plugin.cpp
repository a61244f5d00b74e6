#include "host/native_live_window/native_live_window_plugin.h"

namespace native_live_window {

void NativeLiveWindowPlugin::RegisterWithRegistrar(qv::PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<NativeLiveWindowPlugin>());
}

}  // namespace native_live_window
