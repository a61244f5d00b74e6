// The windows of this process as the main program sees them: whether it runs the main window or a
// secondary window, the heads-up window (opened as a secondary-window process, placed by itself
// from its own argument object and ended again on close), the messages between the two windows,
// the display mode the main screen sets (with its listeners), and every received message as a
// WindowEvent on a broadcast stream. One instance per process, owned by the composition root.
// No operation raises to its caller: failures go to the debug console.
#pragma once

#include <QtCore/QRect>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/model_enums.h"
#include "app/core/services/display_info.h"
#include "app/core/services/window_event.h"
#include "engine/broadcast.h"
#include "engine/method_channel.h"

namespace qv {
class MultiWindow;
class WindowController;
}  // namespace qv

namespace quorvel {

class DisplayService;
class PreferencesService;
class SyncLogService;

inline constexpr const char* kMainWindowChannel = "quorvel/main_window_channel";

// What the service holds about a known window (nothing beyond its id).
struct ManagedWindow {
  std::string windowId;
};

// The argument object of the heads-up window, as JSON text with its keys in the fixed order.
std::string hudWindowArguments(const std::string& masterId, const DisplayInfo& display,
                               const std::optional<std::string>& localeOverride);
// Where the heads-up window stands: 380 px in from the display's right edge, 20 px below its
// top, 360 × 400.
QRect hudWindowFrame(const DisplayInfo& display);

class MultiWindowService {
 public:
  // `facility` may be null (no secondary-window plug-in): the service then reports the main
  // window with id "main". `displays` is initialised by `initialize` in the main window.
  MultiWindowService(qv::MultiWindow* facility, PreferencesService& prefs, SyncLogService& syncLog,
                     DisplayService* displays = nullptr);
  ~MultiWindowService();
  MultiWindowService(const MultiWindowService&) = delete;
  MultiWindowService& operator=(const MultiWindowService&) = delete;

  // Decides the role from the facility's controller; in the main window it first initialises
  // the display service and restores the stored display mode.
  QCoro::Task<void> initialize(std::vector<std::string> arguments);
  // In the heads-up window, with its decoded argument object.
  QCoro::Task<void> initializeAsHudWindow(qv::ValueMap argumentObject);

  QCoro::Task<void> createHudWindow(DisplayInfo display);
  QCoro::Task<void> closeHudWindow();
  QCoro::Task<void> sendHudDataToOverlay(qv::ValueMap data);
  QCoro::Task<void> requestToggleHud();
  bool isHudWindowOpen() const { return hudController_ != nullptr; }

  // Stores the mode (display_mode) and then tells the display-mode listeners, in registration
  // order.
  QCoro::Task<void> setDisplayMode(DisplayMode mode);
  DisplayMode displayMode() const { return displayMode_; }
  using DisplayModeListener = std::function<void(DisplayMode)>;
  [[nodiscard]] qv::Subscription addDisplayModeListener(DisplayModeListener listener);

  // Every received message that is one of the 17 kinds (delivered after the handler returned).
  [[nodiscard]] qv::Subscription subscribe(std::function<void(const WindowEvent&)> listener) {
    return events_.subscribe(std::move(listener));
  }
  qv::Broadcast<WindowEvent>& eventStream() { return events_; }

  bool isMainWindow() const { return isMainWindow_; }
  const std::string& windowId() const { return windowId_; }
  const std::optional<std::string>& masterId() const { return masterId_; }
  bool isClosing() const { return closing_; }
  const std::map<std::string, ManagedWindow>& windows() const { return registry_; }

  // How the main window closes itself on a "close" message (the window-management facility).
  void setCloseMainWindow(std::function<void()> close) { closeMainWindow_ = std::move(close); }

  // The handler of every received call (public for the facility and for tests).
  void handleMessage(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result);

 private:
  void becomeMainWindow(const std::string& id);
  void handleWindowsChanged();

  qv::MultiWindow* facility_;
  PreferencesService& prefs_;
  SyncLogService& syncLog_;
  DisplayService* displays_;
  bool isMainWindow_ = true;
  std::string windowId_ = "main";
  std::optional<std::string> masterId_;
  DisplayMode displayMode_ = DisplayMode::independent;
  bool closing_ = false;
  std::shared_ptr<qv::WindowController> self_;
  std::shared_ptr<qv::WindowController> hudController_;
  std::map<std::string, ManagedWindow> registry_;
  qv::Broadcast<WindowEvent> events_;
  std::vector<std::pair<uint64_t, DisplayModeListener>> modeListeners_;
  uint64_t nextListener_ = 0;
  std::shared_ptr<bool> listenersAlive_ = std::make_shared<bool>(true);
  qv::Subscription windowsChanged_;
  std::function<void()> closeMainWindow_;
};

}  // namespace quorvel
