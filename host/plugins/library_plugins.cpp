/*
 * Gives the registrar one plug-in object for each role. RolePlugin is empty and only fills the
 * place, while the other two own a facility, publish a plain pointer to it in the engine when
 * constructed and withdraw it when destroyed.
 */
#include "host/plugins/library_plugins.h"

#include "engine/window_manager.h"
#include "host/plugins/multi_window_impl.h"

namespace host {
namespace {

class RolePlugin : public qv::Plugin {};

class WindowManagerPlugin : public qv::Plugin {
 public:
  explicit WindowManagerPlugin(qv::PluginRegistrar& r) : engine_(r.engine()), wm_(r.window()) {
    engine_.setWindowManager(&wm_);
  }
  ~WindowManagerPlugin() override {
    // Clears the engine's pointer only if it is still this one, so a manager set later by someone
    // else stays in place.
    if (engine_.windowManager() == &wm_) engine_.setWindowManager(nullptr);
  }

 private:
  qv::Engine& engine_;
  qv::WindowManager wm_;
};

class MultiWindowPlugin : public qv::Plugin {
 public:
  explicit MultiWindowPlugin(qv::PluginRegistrar& r) : engine_(r.engine()), mw_(CreateMultiWindow(r.engine())) {
    engine_.setMultiWindow(mw_.get());
  }
  ~MultiWindowPlugin() override {
    // The destructor body runs before mw_ is released, so the engine does not keep a pointer to a
    // deleted object.
    if (engine_.multiWindow() == mw_.get()) engine_.setMultiWindow(nullptr);
  }

 private:
  qv::Engine& engine_;
  std::unique_ptr<qv::MultiWindow> mw_;
};

}  // namespace

void RegisterDropPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<RolePlugin>()); }
void RegisterMultiWindowPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<MultiWindowPlugin>(r)); }
void RegisterVideoPlayerPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<RolePlugin>()); }
void RegisterScreenPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<RolePlugin>()); }
void RegisterBluetoothPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<RolePlugin>()); }
void RegisterUrlLauncherPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<RolePlugin>()); }
void RegisterWebViewPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<RolePlugin>()); }
void RegisterWindowManagerPlugin(qv::PluginRegistrar& r) { r.addPlugin(std::make_unique<WindowManagerPlugin>(r)); }

}  // namespace host
