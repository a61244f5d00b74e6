/*
 * Runs one window's side of the multi-window setup: it settles whether this is the main or a
 * secondary window, opens and closes the heads-up window, and handles messages from other windows.
 * initialize or initializeAsHudWindow sets the role and installs handleMessage, which publishes
 * decoded events and then applies the control messages. The main window listens on a named
 * channel, a secondary one on its own controller. hudController_ is the single record of an open
 * heads-up window, and createHudWindow, closeHudWindow and sendHudDataToOverlay all go by it.
 * Failures of the window facility are logged or dropped, not passed to the caller.
 */
#include "app/core/services/multi_window_service.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QtDebug>
#include <algorithm>
#include <exception>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/error_text.h"
#include "engine/log.h"
#include "engine/multi_window.h"

namespace quorvel {

namespace {

// The launch arguments as a JSON object (anything else counts as an empty object).
QJsonObject argumentObject(const std::string& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
  return doc.isObject() ? doc.object() : QJsonObject{};
}

// A text as a JSON string literal (quotes and escapes).
std::string jsonString(const std::string& s) {
  // Lets Qt do the escaping by writing a one-element array and cutting off its brackets: ["a"]
  // becomes "a" with its quotes.
  const QByteArray a = QJsonDocument(QJsonArray{QString::fromStdString(s)}).toJson(QJsonDocument::Compact);
  return a.mid(1, a.size() - 2).toStdString();
}

}  // namespace

std::string hudWindowArguments(const std::string& masterId, const DisplayInfo& display,
                               const std::optional<std::string>& localeOverride) {
  const QRect frame = hudWindowFrame(display);
  // Written by hand so the keys keep the order the readers of the object are given.
  std::string out = "{\"isHudWindow\":true,\"masterId\":" + jsonString(masterId);
  out += ",\"windowX\":" + std::to_string(frame.x());
  out += ",\"windowY\":" + std::to_string(frame.y());
  out += ",\"windowWidth\":" + std::to_string(frame.width());
  out += ",\"windowHeight\":" + std::to_string(frame.height());
  out += ",\"localeOverride\":" + (localeOverride ? jsonString(*localeOverride) : std::string("null"));
  out += "}";
  return out;
}

QRect hudWindowFrame(const DisplayInfo& display) {
  const int left = static_cast<int>(display.bounds.left);
  const int top = static_cast<int>(display.bounds.top);
  const int width = static_cast<int>(display.bounds.right - display.bounds.left);
  // Puts a 360 by 400 window 20 units from the top and right edges. For a display from x 1920 to
  // 3840 with top 0, x is 1920 + 1920 - 380 = 3460 and the window ends at 3820.
  return QRect(left + width - 380, top + 20, 360, 400);
}

MultiWindowService::MultiWindowService(qv::MultiWindow* facility, PreferencesService& prefs, SyncLogService& syncLog,
                                       DisplayService* displays)
    : facility_(facility), prefs_(prefs), syncLog_(syncLog), displays_(displays) {}

MultiWindowService::~MultiWindowService() {
  *listenersAlive_ = false;
  // The installed handlers capture this, so they are taken out before the members go.
  if (facility_ && isMainWindow_) facility_->setChannelHandler(kMainWindowChannel, nullptr);
  if (self_) self_->setMethodHandler(nullptr);
}

QCoro::Task<void> MultiWindowService::initialize(std::vector<std::string> arguments) {
  // Only a launch without arguments sets up the displays and restores the saved mode. The window's
  // role is decided further down, from the controller's own argument text.
  if (arguments.empty()) {
    if (displays_) co_await displays_->initialize();
    if (prefs_.isOpen()) {
      const int64_t index = DevicePreferences(prefs_).displayModeIndex();
      // A stored index that matches no mode leaves displayMode_ as it was.
      if (auto mode = enumFromIndex<DisplayMode>(index)) displayMode_ = *mode;
    }
  }
  try {
    if (!facility_) throw std::runtime_error("the secondary-window facility is not available");
    self_ = facility_->currentController();
    if (!self_) throw std::runtime_error("no window controller");
    const std::string launch = self_->arguments();
    if (!launch.empty()) {
      isMainWindow_ = false;
      windowId_ = self_->windowId();
      const QJsonObject args = argumentObject(launch);
      // A wrongly typed field throws, and the handler below then makes this a main window. Text
      // that is not a JSON object counts as empty and passes, so the window stays secondary.
      if (args.contains("isHudWindow") && !args.value("isHudWindow").isBool() && !args.value("isHudWindow").isNull())
        throw std::runtime_error("isHudWindow is not a boolean");
      if (args.contains("displayId") && !args.value("displayId").isString() && !args.value("displayId").isNull())
        throw std::runtime_error("displayId is not a text");
      registry_[windowId_] = ManagedWindow{windowId_};
      self_->setMethodHandler(
          [this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) { handleMessage(c, std::move(r)); });
    } else {
      becomeMainWindow(self_->windowId());
      facility_->setChannelHandler(
          kMainWindowChannel,
          [this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) { handleMessage(c, std::move(r)); });
      std::weak_ptr<bool> alive = listenersAlive_;
      windowsChanged_ = facility_->onWindowsChanged([this, alive]() {
        // Asks whether the flag object still exists, not what it holds: the callback owns no share
        // of it and so does not keep it alive.
        if (alive.lock()) handleWindowsChanged();
      });
    }
  } catch (...) {
    // With no usable controller the app carries on as a main window under a fixed id, so it still
    // starts where secondary windows are unavailable.
    self_.reset();
    becomeMainWindow("main");
  }
}

// A main window is its own master, and the registry starts over with just its entry, which also
// clears what a failed secondary setup left behind.
void MultiWindowService::becomeMainWindow(const std::string& id) {
  isMainWindow_ = true;
  windowId_ = id;
  masterId_ = id;
  registry_.clear();
  registry_[id] = ManagedWindow{id};
}

QCoro::Task<void> MultiWindowService::initializeAsHudWindow(qv::ValueMap argumentObject) {
  isMainWindow_ = false;
  auto it = argumentObject.find("masterId");
  // A missing or non-text masterId leaves the window without a master.
  masterId_ =
      (it != argumentObject.end() && it->second.isString()) ? std::optional(it->second.asString()) : std::nullopt;
  try {
    if (!facility_) throw std::runtime_error("the secondary-window facility is not available");
    self_ = facility_->currentController();
    if (!self_) throw std::runtime_error("no window controller");
    windowId_ = self_->windowId();
    registry_[windowId_] = ManagedWindow{windowId_};
    self_->setMethodHandler(
        [this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) { handleMessage(c, std::move(r)); });
    qv::Log::console(
        QString("Quorvel: HUD window controller initialized (id: %1)").arg(QString::fromStdString(windowId_)));
  } catch (const std::exception& e) {
    // Unlike initialize, a failure here does not turn the window into a main one: isMainWindow_
    // stays false and the error is only logged.
    qv::Log::console(QString("Quorvel: Error initializing HUD window controller: %1").arg(e.what()));
  }
  co_return;
}

QCoro::Task<void> MultiWindowService::createHudWindow(DisplayInfo display) {
  // One heads-up window at a time: a second request does nothing while a controller is held.
  if (hudController_) co_return;
  std::exception_ptr failure;
  try {
    if (!facility_) throw std::runtime_error("the secondary-window facility is not available");
    const std::optional<std::string> locale = prefs_.isOpen() ? LocalPreferences(prefs_).locale() : std::nullopt;
    const std::string args = hudWindowArguments(masterId_.value_or(windowId_), display, locale);
    // The heads-up window places itself from its own argument object before it is shown, so
    // nothing here has to guess which window is in the foreground.
    std::shared_ptr<qv::WindowController> controller = co_await facility_->createWindow(args, true);
    if (!controller) throw std::runtime_error("the window could not be created");
    // Recorded before show, so that the failure path below finds the window and can close it.
    hudController_ = controller;
    const bool shown = co_await controller->show();
    if (!shown) throw std::runtime_error("the window could not be shown");
    syncLog_.info("HUD overlay window created");
  } catch (...) {
    // C++ does not allow co_await inside a catch block, so the exception is kept and the cleanup
    // happens after it.
    failure = std::current_exception();
  }
  if (failure) {
    qv::Log::console(
        QString("Quorvel: Failed to create HUD window: %1").arg(QString::fromStdString(errorText(failure))));
    // Clearing the member lets a later call try again. The result is null when creation itself
    // failed or closeHudWindow took the controller during the wait.
    std::shared_ptr<qv::WindowController> half = std::exchange(hudController_, nullptr);
    // A window that came up but could not be shown is ended, not left behind hidden.
    if (half) {
      try {
        co_await half->close();
      } catch (...) {
      }
    }
  }
}

QCoro::Task<void> MultiWindowService::closeHudWindow() {
  // Emptied before the wait, so a second close returns at once and a new window can be created
  // while the old one is still ending.
  std::shared_ptr<qv::WindowController> controller = std::exchange(hudController_, nullptr);
  if (!controller) co_return;
  // The window process ends; the next toggle starts a fresh one (a hidden window would be left
  // behind on every toggle otherwise).
  try {
    co_await controller->close();
  } catch (...) {
  }
}

QCoro::Task<void> MultiWindowService::sendHudDataToOverlay(qv::ValueMap data) {
  // The local copy keeps the controller alive through the wait even if closeHudWindow empties the
  // member.
  std::shared_ptr<qv::WindowController> controller = hudController_;
  if (!controller) {
    qv::Log::console("Quorvel: sendHudDataToOverlay - no controller");
    co_return;
  }
  std::string failure;
  try {
    qv::MethodResponse r = co_await controller->invokeMethod("syncHudData", qv::Value(std::move(data)));
    // An error reply does not throw, so it is turned into the same failure text as an exception.
    if (r.kind == qv::MethodResponse::Kind::Error) failure = r.error.code + ": " + r.error.message;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    qv::Log::console(QString("Quorvel: sendHudDataToOverlay error: %1").arg(QString::fromStdString(failure)));
}

QCoro::Task<void> MultiWindowService::requestToggleHud() {
  // Only secondary windows ask; the main window would be sending the request to itself.
  if (isMainWindow_ || !facility_) co_return;
  try {
    co_await facility_->invokeOnMainWindow(kMainWindowChannel, "toggleHud", qv::Value(qv::ValueMap{}));
  } catch (...) {
  }
}

QCoro::Task<void> MultiWindowService::setDisplayMode(DisplayMode mode) {
  displayMode_ = mode;
  if (prefs_.isOpen()) DevicePreferences(prefs_).setDisplayModeIndex(enumIndex(mode));
  // A listener may add or remove listeners: call the ones present now, in registration order.
  auto listeners = modeListeners_;
  std::weak_ptr<bool> alive = listenersAlive_;
  for (auto& [id, listener] : listeners) {
    // A listener may destroy the service, so this test comes before modeListeners_ is touched
    // again.
    if (!alive.lock()) break;
    // The copy may hold a listener that an earlier one has just removed; it must not be called any
    // more. Listeners added during the round wait for the next change.
    const bool stillRegistered =
        std::any_of(modeListeners_.begin(), modeListeners_.end(), [id = id](const auto& e) { return e.first == id; });
    if (stillRegistered && listener) listener(mode);
  }
  co_return;
}

qv::Subscription MultiWindowService::addDisplayModeListener(DisplayModeListener listener) {
  // Removal goes by id and not by position, since positions shift when other listeners leave.
  const uint64_t id = nextListener_++;
  modeListeners_.emplace_back(id, std::move(listener));
  std::weak_ptr<bool> alive = listenersAlive_;
  return qv::Subscription([this, alive, id]() {
    // A subscription may outlive the service; ending it then does nothing.
    if (!alive.lock()) return;
    std::erase_if(modeListeners_, [id](const auto& e) { return e.first == id; });
  });
}

void MultiWindowService::handleMessage(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
  // Once closing, other messages are answered with success but dropped, so senders do not see
  // errors from a window on its way out. A repeated close still goes through.
  if (closing_ && call.method != "close") {
    if (result) result->success();
    return;
  }
  const qv::ValueMap args = call.arguments.isMap() ? call.arguments.asMap() : qv::ValueMap{};
  try {
    if (auto event = windowEventFromWireFormat(call.method, args)) events_.add(*event);
  } catch (const WindowEventDecodeError& e) {
    // A wrongly typed message is not handled: nothing is published and no control runs.
    if (result) result->error("INVALID_ARGS", e.what());
    return;
  }
  if (call.method == "setMode") {
    auto it = args.find("mode");
    if (it != args.end()) {
      if (auto index = it->second.toInt64()) {
        // Sets the field only: unlike setDisplayMode, nothing is saved and no mode listener is
        // called. An unknown index is ignored.
        if (auto mode = enumFromIndex<DisplayMode>(*index)) displayMode_ = *mode;
      }
    }
  } else if (call.method == "setMaster") {
    auto it = args.find("masterId");
    if (it == args.end() || it->second.isNull()) {
      // An absent or null masterId clears the master, while a value of another type leaves it
      // unchanged.
      masterId_.reset();
    } else if (it->second.isString()) {
      masterId_ = it->second.asString();
    }
  } else if (call.method == "close") {
    closing_ = true;
    if (isMainWindow_) {
      if (closeMainWindow_) closeMainWindow_();
    } else {
      // A secondary window does not close itself here; it publishes the clear event for its
      // listeners to act on.
      events_.add(ClearContentEvent{});
    }
  }
  if (result) result->success();
}

void MultiWindowService::handleWindowsChanged() {
  if (!facility_ || !isMainWindow_) return;
  try {
    const std::vector<std::string> ids = facility_->allWindowIds();
    // Only removes entries, and keeps this window's own even if the facility does not list it. If
    // listing the ids throws, the registry stays as it was.
    std::erase_if(registry_, [&](const auto& entry) {
      return entry.first != windowId_ && std::find(ids.begin(), ids.end(), entry.first) == ids.end();
    });
  } catch (...) {
  }
}

}  // namespace quorvel
