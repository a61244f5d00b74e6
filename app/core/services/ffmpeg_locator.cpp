/*
 * Remembers where ffmpeg was found and checks that file again on every lookup, so one that has
 * vanished sets off a fresh search. Running a program is separate and shares no state with the
 * search: it starts a QProcess, awaits its end and gathers exit status and output into one value.
 */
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
  cachedPath_.reset();
}

void FfmpegLocator::resetForTests() {
  configured_.clear();
  cachedPath_.reset();
}

std::optional<QString> FfmpegLocator::findFfmpeg() {
  // While the remembered file stays executable it wins, so an ffmpeg placed beside the program
  // later is not noticed until the cache is cleared.
  if (cachedPath_ && isExecutableFile(*cachedPath_)) return cachedPath_;
  cachedPath_.reset();
  if (!configured_.isEmpty() && isExecutableFile(configured_)) {
    cachedPath_ = configured_;
    return cachedPath_;
  }
  if (QCoreApplication::instance()) {
    QString beside = QCoreApplication::applicationDirPath() + "/ffmpeg";
    if (isExecutableFile(beside)) {
      cachedPath_ = beside;
      return cachedPath_;
    }
  }
  QString onPath = QStandardPaths::findExecutable("ffmpeg");
  if (!onPath.isEmpty()) {
    cachedPath_ = onPath;
    return cachedPath_;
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
  // A short program may already have ended here. Its finished signal would not come again, and
  // awaiting it would suspend this coroutine for good.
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
