/*
 * Hands a URL to the desktop's opener as a detached process, whose environment first has this
 * program's own shader cache setting taken out.
 */
#include "engine/outside_programs.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>

namespace qv {

QProcessEnvironment environmentForOtherPrograms(QProcessEnvironment own) {
  // The marker decides: a user who set the variable themselves has no marker, and keeps it.
  if (own.value(QString::fromLatin1(kShaderCacheKeptOffMarker)) == QLatin1String("1")) {
    own.remove(QString::fromLatin1(kShaderCacheOffVariable));
    own.remove(QString::fromLatin1(kShaderCacheKeptOffMarker));
  }
  return own;
}

bool openForUser(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return QDesktopServices::openUrl(url);
  QProcess process;
  process.setProgram(opener);
  process.setArguments({url.toString(QUrl::FullyEncoded)});
  process.setProcessEnvironment(environmentForOtherPrograms(QProcessEnvironment::systemEnvironment()));
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  // True means only that the opener started, not that it managed to show the URL.
  return process.startDetached();
}

}  // namespace qv
