#pragma once

#include "engine/engine.h"

namespace quorvel_display {

class QuorvelDisplayPlugin : public qv::Plugin {
 public:
  // Creates the plug-in, opens its channels and hands it to the registrar.
  static void RegisterWithRegistrar(qv::PluginRegistrar& registrar);
};

}  // namespace quorvel_display
