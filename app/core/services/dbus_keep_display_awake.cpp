/*
 * Asks the desktop to keep the display on while that is wanted and withdraws the request
 * afterwards. acquire records the wish and sends an asynchronous Inhibit, whose answer brings a
 * cookie; release or the destructor hands the cookie back through UnInhibit. wanted_, pending_ and
 * cookie_ together stop a second request from starting while one is under way or held.
 */
#include "app/core/services/dbus_keep_display_awake.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "app/core/services/file_log_service.h"
#include "engine/log.h"

namespace quorvel {
namespace {
constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
}  // namespace

DBusKeepDisplayAwake::DBusKeepDisplayAwake(QDBusConnection bus, QString applicationName, QString reason)
    : bus_(std::move(bus)), applicationName_(std::move(applicationName)), reason_(std::move(reason)) {}

DBusKeepDisplayAwake::~DBusKeepDisplayAwake() {
  if (cookie_) uninhibit(*cookie_);
}

void DBusKeepDisplayAwake::unavailable(const QString& why) {
  if (reportedUnavailable_) return;
  reportedUnavailable_ = true;
  qv::Log::warning("LIVE", "Keep-display-awake unavailable", {{"reason", why.toStdString()}});
}

void DBusKeepDisplayAwake::acquire() {
  wanted_ = true;
  // With acquire, release, acquire before the answer, the first request is still under way and
  // wanted_ is true again, so its cookie is kept.
  if (cookie_ || pending_) return;
  if (!bus_.isConnected()) {
    unavailable(QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
  msg << applicationName_ << reason_;
  pending_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg, 5000), this);
  // The watcher is a child of this object, and this is also the connection's context, so the
  // lambda cannot run once the object is gone.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    pending_ = false;
    QDBusPendingReply<uint32_t> reply = *w;
    if (reply.isError()) {
      unavailable(reply.error().message());
      return;
    }
    const uint32_t cookie = reply.value();
    if (wanted_) {
      cookie_ = cookie;
    } else {
      uninhibit(cookie);  // released while the request was on its way
    }
  });
}

void DBusKeepDisplayAwake::release() {
  wanted_ = false;
  if (!cookie_) return;
  const uint32_t cookie = *cookie_;
  // Cleared before sending, so a second release finds no cookie and sends nothing.
  cookie_.reset();
  uninhibit(cookie);
}

void DBusKeepDisplayAwake::uninhibit(uint32_t cookie) {
  if (!bus_.isConnected()) return;
  QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
  msg << cookie;
  bus_.send(msg);
}

}  // namespace quorvel
