// The engine: one per process. It carries the channels between the host and the main program,
// hands out one plug-in registrar per plug-in name, holds the main program's entry arguments
// and the view the main program builds its root view in, and offers the window facilities of
// the registered plug-in libraries (window management, secondary windows).
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "engine/export.h"
#include "engine/messenger.h"

namespace qv {

class Engine;
class MultiWindow;
class WindowManager;

enum class EngineRole { Main, Secondary };

// A plug-in object owned by its registrar for the life of the engine.
class QV_ENGINE_API Plugin {
 public:
  virtual ~Plugin() = default;
};

class QV_ENGINE_API PluginRegistrar {
 public:
  PluginRegistrar(Engine& engine, std::string name) : engine_(engine), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  Engine& engine() { return engine_; }
  // The host end of the engine's messenger.
  BinaryMessenger& messenger();
  // The engine's view (the main program's root container) and its top-level window.
  QWidget* view() const;
  QWidget* window() const;
  void addPlugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

 private:
  Engine& engine_;
  std::string name_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

class QV_ENGINE_API Engine {
 public:
  Engine(EngineRole role, std::vector<std::string> entryArguments);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  EngineRole role() const { return role_; }
  const std::vector<std::string>& entryArguments() const { return args_; }

  Messenger& messenger() { return messenger_; }
  BinaryMessenger& hostMessenger() { return messenger_.host(); }
  BinaryMessenger& appMessenger() { return messenger_.app(); }

  // One registrar per name, created on first request; registration order is kept.
  PluginRegistrar& registrarForPlugin(const std::string& name);
  std::vector<std::string> registeredPluginNames() const;

  void setView(QWidget* view) { view_ = view; }
  QWidget* view() const { return view_; }
  void setWindow(QWidget* window) { window_ = window; }
  QWidget* window() const { return window_; }

  // Facilities of the plug-in libraries; null until their plug-in is registered.
  void setWindowManager(WindowManager* wm) { windowManager_ = wm; }
  WindowManager* windowManager() const { return windowManager_; }
  void setMultiWindow(MultiWindow* mw) { multiWindow_ = mw; }
  MultiWindow* multiWindow() const { return multiWindow_; }

  // The process's engine, set while one exists.
  static Engine* current();

 private:
  EngineRole role_;
  std::vector<std::string> args_;
  Messenger messenger_;
  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
  QPointer<QWidget> view_;
  QPointer<QWidget> window_;
  WindowManager* windowManager_ = nullptr;
  MultiWindow* multiWindow_ = nullptr;
};

// The main program's single entry point, exported by data/app.so.
// Returns 0 when the main program started; anything else makes the host exit with 1.
using AppEntryFn = int (*)(Engine* engine);
inline constexpr const char* kAppEntrySymbol = "quorvel_app_main";

}  // namespace qv
