// Test media made with the ffmpeg executable (`-f lavfi` sources), for the tests that need real
// files.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace qvtest {

// Runs ffmpeg with `args` (which end in the output path) and returns `path`; a failing run fails
// the test with ffmpeg's own message.
inline QString writeWithFfmpeg(const QStringList& args, const QString& path) {
  QProcess p;
  p.start("ffmpeg", args);
  p.waitForFinished(60000);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return path;
}

}  // namespace qvtest
