#include "host/quorvel_display/quorvel_display_plugin.h"

namespace quorvel_display {

void QuorvelDisplayPlugin::RegisterWithRegistrar(qv::PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<QuorvelDisplayPlugin>());
}

}  // namespace quorvel_display
