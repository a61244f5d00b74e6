/*
 * Sends one call over the session bus and leaves the reply to a handler that runs later; opening
 * the folder is the way out when the bus is not connected or the reply is an error.
 */
#include "app/core/services/file_manager_reveal.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "engine/log.h"
#include "engine/outside_programs.h"

namespace quorvel {

namespace {

void openFolder(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  // With the user's environment, as a file manager the bus starts has it.
  if (!qv::openForUser(QUrl::fromLocalFile(folder)))
    qv::Log::warning("Transcode", "No file manager could show the output folder", {{"folder", folder.toStdString()}});
}

}  // namespace

void revealInFileManager(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolder(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // The handler runs after this function has returned, so it holds its own copy of the path.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<> reply = *w;
    if (reply.isError()) openFolder(path);
    // The watcher has no parent, so it must free itself; deleteLater because it is still emitting
    // the signal here.
    w->deleteLater();
  });
}

}  // namespace quorvel
