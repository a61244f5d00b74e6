#pragma once

#include "engine/engine.h"

namespace native_live_window {

class NativeLiveWindowPlugin : public qv::Plugin {
 public:
  // Creates the plug-in, opens its channels and hands it to the registrar.
  static void RegisterWithRegistrar(qv::PluginRegistrar& registrar);
};

}  // namespace native_live_window
