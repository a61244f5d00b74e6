/*
 * Holds one registrar per plug-in name and publishes the engine through a process-wide pointer.
 * Registrars reach the messenger, view and window through the engine that made them, so none may
 * be used after it is gone.
 */
#include "engine/engine.h"

namespace qv {
namespace {
Engine* g_engine = nullptr;
}

BinaryMessenger& PluginRegistrar::messenger() { return engine_.hostMessenger(); }
QWidget* PluginRegistrar::view() const { return engine_.view(); }
QWidget* PluginRegistrar::window() const { return engine_.window(); }

Engine::Engine(EngineRole role, std::vector<std::string> entryArguments)
    : role_(role), args_(std::move(entryArguments)) {
  g_engine = this;
}

Engine::~Engine() {
  // Plug-ins go before the messenger they use.
  for (auto it = registrars_.rbegin(); it != registrars_.rend(); ++it) it->reset();
  // A later engine may have taken the pointer over, so only its current holder clears it.
  if (g_engine == this) g_engine = nullptr;
}

PluginRegistrar& Engine::registrarForPlugin(const std::string& name) {
  for (auto& r : registrars_)
    if (r->name() == name) return *r;
  registrars_.push_back(std::make_unique<PluginRegistrar>(*this, name));
  return *registrars_.back();
}

std::vector<std::string> Engine::registeredPluginNames() const {
  std::vector<std::string> out;
  for (const auto& r : registrars_)
    if (r) out.push_back(r->name());
  return out;
}

Engine* Engine::current() { return g_engine; }

}  // namespace qv
