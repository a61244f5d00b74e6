// Finds the ffmpeg executable and runs child processes for the media services.
//
// Order: a path configured with setConfiguredPath (when that file is executable), an ffmpeg
// beside the running program, then the Debian ffmpeg found on PATH. The answer is cached while the
// file stays there.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class FfmpegLocator {
 public:
  static FfmpegLocator& instance();

  std::optional<QString> findFfmpeg();
  // A path chosen by the operator or a test; empty clears it. Forgets the cached answer.
  void setConfiguredPath(const QString& path);
  void resetForTests();

 private:
  FfmpegLocator() = default;
  std::optional<QString> cachedPath_;
  QString configured_;
};

// Outcome of one child process, started with an executable and an argument list (never a shell).
struct ProcessResult {
  bool started = false;  // false: the process could not be started (see error)
  bool crashed = false;
  int exitCode = -1;
  QString standardOutput;
  QString standardError;
  QString error;
};

// Runs the program to completion on the event loop.
QCoro::Task<ProcessResult> runChildProcess(QString program, QStringList arguments);

}  // namespace quorvel
