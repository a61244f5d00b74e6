/*
 * Follows the lock state of the logind session this process belongs to. The constructor finds the
 * session's object path and subscribes to its signals; the slots turn a signal into a locked or
 * unlocked state and pass it to changed(), which drops repeats before telling the listener. With a
 * session, isLocked() asks logind anew on each call. Without one nothing is subscribed and the
 * answer stays false.
 */
#include "host/shell/session_monitor.h"

#include <unistd.h>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>

namespace host {
namespace {
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerIface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
}  // namespace

LogindSessionMonitor::LogindSessionMonitor() : LogindSessionMonitor(QDBusConnection::systemBus()) {}

LogindSessionMonitor::LogindSessionMonitor(const QDBusConnection& bus) : bus_(bus) {
  if (!bus_.isConnected()) return;
  QDBusInterface manager(kService, kManagerPath, kManagerIface, bus_);
  if (!manager.isValid()) return;
  QDBusReply<QDBusObjectPath> reply = manager.call("GetSessionByPID", static_cast<uint>(getpid()));
  if (reply.isValid()) {
    sessionPath_ = reply.value().path();
  } else {
    QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (!id.isEmpty()) {
      QDBusReply<QDBusObjectPath> r2 = manager.call("GetSession", id);
      if (r2.isValid()) sessionPath_ = r2.value().path();
    }
  }
  if (sessionPath_.isEmpty()) return;
  bus_.connect(kService, sessionPath_, kSessionIface, "Lock", this, SLOT(onLock()));
  bus_.connect(kService, sessionPath_, kSessionIface, "Unlock", this, SLOT(onUnlock()));
  bus_.connect(kService, sessionPath_, kPropertiesIface, "PropertiesChanged", this,
               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  // Read after the signals are connected, so that a change during the query still arrives as a
  // signal. The starting state is recorded without telling the listener.
  reported_ = isLocked();
}

bool LogindSessionMonitor::isLocked() const {
  if (sessionPath_.isEmpty()) return false;
  QDBusInterface props(kService, sessionPath_, kPropertiesIface, bus_);
  QDBusReply<QDBusVariant> r = props.call("Get", kSessionIface, "LockedHint");
  // A failed query leaves the last known answer standing. reported_ is not touched, so a caller's
  // query does not swallow the notification still to come.
  if (r.isValid()) lastKnown_ = r.value().variant().toBool();
  return lastKnown_;
}

void LogindSessionMonitor::changed(bool locked) {
  lastKnown_ = locked;
  // When Lock is followed by LockedHint = true, the first sets reported_ and notifies, and the
  // second finds the state equal and stops here.
  if (locked == reported_) return;
  reported_ = locked;
  notify(locked);
}

void LogindSessionMonitor::onLock() { changed(true); }

void LogindSessionMonitor::onUnlock() { changed(false); }

void LogindSessionMonitor::onPropertiesChanged(const QString& interface, const QVariantMap& changedProps,
                                               const QStringList& invalidated) {
  if (interface != QLatin1String(kSessionIface)) return;
  if (auto it = changedProps.find("LockedHint"); it != changedProps.end()) {
    changed(it->toBool());
  } else if (invalidated.contains("LockedHint")) {
    // The message names the property without its value, so the value is fetched.
    changed(isLocked());
  }
}

}  // namespace host
