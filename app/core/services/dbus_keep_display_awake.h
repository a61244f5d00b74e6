// Keep-display-awake over the desktop's screen-saver service on the session bus
// (org.freedesktop.ScreenSaver Inhibit/UnInhibit). Calls are asynchronous so a slow or hung
// service never stalls the GUI thread; a release that comes before the Inhibit answer withdraws
// the cookie as soon as it arrives. Without a session bus or service it logs once and carries on.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <cstdint>
#include <optional>

#include "app/core/services/keep_display_awake.h"

namespace quorvel {

class DBusKeepDisplayAwake : public QObject, public KeepDisplayAwake {
  Q_OBJECT
 public:
  // The session bus unless a test hands in its own connection.
  explicit DBusKeepDisplayAwake(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QString applicationName = QStringLiteral("Quorvel"),
                                QString reason = QStringLiteral("Live presentation running"));
  ~DBusKeepDisplayAwake() override;

  void acquire() override;
  void release() override;
  bool isHeld() const override { return wanted_; }

 private:
  void unavailable(const QString& why);
  void uninhibit(uint32_t cookie);

  QDBusConnection bus_;
  QString applicationName_;
  QString reason_;
  bool wanted_ = false;
  bool pending_ = false;  // an Inhibit call has not answered yet
  std::optional<uint32_t> cookie_;
  bool reportedUnavailable_ = false;
};

}  // namespace quorvel
