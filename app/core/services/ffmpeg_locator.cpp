#include "app/core/services/ffmpeg_locator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <memory>

#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {
bool isExecutableFile(const QString& path) {
  QFileInfo fi(path);
  return fi.exists() && fi.isFile() && fi.isExecutable();
}
}  // namespace

FfmpegLocator& FfmpegLocator::instance() {
  static FfmpegLocator locator;
  return locator;
}

void FfmpegLocator::setConfiguredPath(const QString& path) {
  configured_ = path;
  _cachedPath.reset();
}

void FfmpegLocator::resetForTests() {
  configured_.clear();
  _cachedPath.reset();
}

std::optional<QString> FfmpegLocator::findFfmpeg() {
  if (_cachedPath && isExecutableFile(*_cachedPath)) return _cachedPath;
  _cachedPath.reset();
  if (!configured_.isEmpty() && isExecutableFile(configured_)) {
    _cachedPath = configured_;
    return _cachedPath;
  }
  if (QCoreApplication::instance()) {
    QString beside = QCoreApplication::applicationDirPath() + "/ffmpeg";
    if (isExecutableFile(beside)) {
      _cachedPath = beside;
      return _cachedPath;
    }
  }
  QString onPath = QStandardPaths::findExecutable("ffmpeg");
  if (!onPath.isEmpty()) {
    _cachedPath = onPath;
    return _cachedPath;
  }
  return std::nullopt;
}

QCoro::Task<ProcessResult> runChildProcess(QString program, QStringList arguments) {
  auto process = std::make_unique<QProcess>();
  ProcessResult result;
  process->setProgram(program);
  process->setArguments(arguments);
  process->start();
  if (!process->waitForStarted(-1) && process->state() == QProcess::NotRunning) {
    result.error = process->errorString();
    co_return result;
  }
  result.started = true;
  if (process->state() != QProcess::NotRunning) {
    co_await qCoro(process.get(), &QProcess::finished);
  }
  result.crashed = process->exitStatus() == QProcess::CrashExit;
  result.exitCode = process->exitCode();
  result.standardOutput = QString::fromUtf8(process->readAllStandardOutput());
  result.standardError = QString::fromUtf8(process->readAllStandardError());
  if (result.crashed) result.error = process->errorString();
  co_return result;
}

}  // namespace quorvel
