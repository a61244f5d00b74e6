// Whether the user's desktop session is locked, and when that changes. The Linux implementation
// asks logind over D-Bus; with no logind session the session counts as unlocked.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <functional>
#include <memory>

namespace host {

class SessionMonitor {
 public:
  virtual ~SessionMonitor() = default;
  virtual bool isLocked() const = 0;
  // Called with true on lock and false on unlock.
  void setListener(std::function<void(bool locked)> l) { listener_ = std::move(l); }

 protected:
  void notify(bool locked) {
    if (listener_) listener_(locked);
  }

 private:
  std::function<void(bool)> listener_;
};

// Test double: the test sets the state and fires the notifications.
class FakeSessionMonitor : public SessionMonitor {
 public:
  bool isLocked() const override { return locked_; }
  void setLocked(bool locked) {
    locked_ = locked;
    notify(locked);
  }

 private:
  bool locked_ = false;
};

// logind: the session of this process (GetSessionByPID, else $XDG_SESSION_ID), its LockedHint
// property, and as changes both the Lock/Unlock signals and changes of LockedHint: a desktop
// whose own locker locks the screen changes only the property. Each change is told once, however
// many of these report it.
class LogindSessionMonitor : public QObject, public SessionMonitor {
  Q_OBJECT
 public:
  // `bus` is the system bus except in tests, which run a logind of their own on a private bus.
  LogindSessionMonitor();
  explicit LogindSessionMonitor(const QDBusConnection& bus);
  bool isLocked() const override;
  bool hasSession() const { return !sessionPath_.isEmpty(); }

 private slots:
  void onLock();
  void onUnlock();
  void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  void changed(bool locked);

  QDBusConnection bus_;
  QString sessionPath_;
  mutable bool lastKnown_ = false;
  // The state last told to the listener.
  bool reported_ = false;
};

}  // namespace host
