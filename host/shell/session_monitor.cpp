#include "host/shell/session_monitor.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>
#include <unistd.h>

namespace host {
namespace {
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerIface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
}  // namespace

LogindSessionMonitor::LogindSessionMonitor() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  QDBusInterface manager(kService, kManagerPath, kManagerIface, bus);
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
  bus.connect(kService, sessionPath_, kSessionIface, "Lock", this, SLOT(onLock()));
  bus.connect(kService, sessionPath_, kSessionIface, "Unlock", this, SLOT(onUnlock()));
}

bool LogindSessionMonitor::isLocked() const {
  if (sessionPath_.isEmpty()) return false;
  QDBusInterface props(kService, sessionPath_, "org.freedesktop.DBus.Properties", QDBusConnection::systemBus());
  QDBusReply<QDBusVariant> r = props.call("Get", kSessionIface, "LockedHint");
  if (r.isValid()) lastKnown_ = r.value().variant().toBool();
  return lastKnown_;
}

void LogindSessionMonitor::onLock() {
  lastKnown_ = true;
  notify(true);
}

void LogindSessionMonitor::onUnlock() {
  lastKnown_ = false;
  notify(false);
}

}  // namespace host
