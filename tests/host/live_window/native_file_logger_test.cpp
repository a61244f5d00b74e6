// The native log: hourly files in day folders, line format, cut messages, roll-over, and that
// no failure reaches the caller.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <atomic>
#include <thread>

#include "host/native_log/native_file_logger.h"
#include "support/qv_test.h"

namespace {

using native_log::NativeFileLogger;

int64_t localMs(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch();
}

QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString("<missing %1>").arg(path);
  return QString::fromUtf8(f.readAll());
}

class NativeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log.ResetForTesting();
    log.SetTraceSink([this](const std::string& line) { traces.push_back(line); });
    log.SetNowForTesting([this] { return now; });
  }
  void TearDown() override {
    log.ResetForTesting();
    log.SetTraceSink({});
  }
  NativeFileLogger& log = NativeFileLogger::Instance();
  QTemporaryDir dir;
  std::vector<std::string> traces;
  int64_t now = localMs(2025, 3, 3, 14, 5, 9, 41);
};

TEST_F(NativeLog, LinesGoToTheHourFileOfTheDayFolder) {
  log.Error("VIDEO", "before %s", "init");  // dropped from files, echoed to the trace
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "Quorvel Native ERROR [VIDEO] before init");

  log.Initialize((dir.path() + "/logs/nested").toStdString());
  EXPECT_EQ(traces.back(),
            "Quorvel Native: Logger initialized with directory: " + (dir.path() + "/logs/nested").toStdString());
  log.Info("NATIVE", "Native file logger initialized");
  log.Warning("GIF", "w %d", 7);
  log.Error("RENDER", "e");
  log.Info("VIDEO", "Opened %s", "clip\n\x1b[2Jname.mp4");  // a file name is any bytes but '/'
  EXPECT_EQ(readAll(dir.path() + "/logs/nested/2025-03-03/14-native.log"),
            "2025-03-03 14:05:09.041 INFO  [NATIVE] Native file logger initialized\n"
            "2025-03-03 14:05:09.041 WARNING [GIF] w 7\n"
            "2025-03-03 14:05:09.041 ERROR [RENDER] e\n"
            "2025-03-03 14:05:09.041 INFO  [VIDEO] Opened clip\\n\\x1b[2Jname.mp4\n");
}

TEST_F(NativeLog, RollsOverAtTheHourAndAtMidnightAndFollowsANewFolder) {
  log.Initialize(dir.path().toStdString());
  now = localMs(2025, 3, 3, 9, 59, 59, 999);
  log.Info("NATIVE", "a");
  now = localMs(2025, 3, 3, 10, 0, 0, 0);
  log.Info("NATIVE", "b");
  now = localMs(2025, 3, 3, 23, 59, 59, 999);
  log.Info("NATIVE", "c");
  now = localMs(2025, 3, 4, 0, 0, 0, 5);
  log.Info("NATIVE", "d");
  EXPECT_TRUE(readAll(dir.path() + "/2025-03-03/09-native.log").endsWith("[NATIVE] a\n"));
  EXPECT_TRUE(readAll(dir.path() + "/2025-03-03/10-native.log").endsWith("[NATIVE] b\n"));
  EXPECT_TRUE(readAll(dir.path() + "/2025-03-03/23-native.log").endsWith("[NATIVE] c\n"));
  EXPECT_EQ(readAll(dir.path() + "/2025-03-04/00-native.log"), "2025-03-04 00:00:00.005 INFO  [NATIVE] d\n");

  // Same hour, another folder: the next line goes to the new folder.
  log.Initialize((dir.path() + "/other").toStdString());
  log.Info("NATIVE", "e");
  EXPECT_TRUE(readAll(dir.path() + "/other/2025-03-04/00-native.log").endsWith("[NATIVE] e\n"));
  // A restart within the hour appends.
  log.Initialize(dir.path().toStdString());
  log.Info("NATIVE", "f");
  EXPECT_EQ(readAll(dir.path() + "/2025-03-04/00-native.log"),
            "2025-03-04 00:00:00.005 INFO  [NATIVE] d\n2025-03-04 00:00:00.005 INFO  [NATIVE] f\n");
}

TEST_F(NativeLog, LongMessagesAreCutAndUnwritableFoldersNeverFailTheCaller) {
  log.Initialize(dir.path().toStdString());
  std::string big(3000, 'x');
  log.Info("NATIVE", "%s", big.c_str());
  QString text = readAll(dir.path() + "/2025-03-03/14-native.log");
  EXPECT_EQ(text, "2025-03-03 14:05:09.041 INFO  [NATIVE] " + QString(2047, 'x') + "\n");

  // A file where the folder should be: no folder can be made, nothing is written, one trace per hour.
  QFile blocker(dir.path() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  traces.clear();
  log.Initialize((dir.path() + "/blocked").toStdString());
  log.Info("NATIVE", "lost 1");
  log.Warning("NATIVE", "lost 2");
  log.Flush();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[1].rfind("Quorvel Native: Failed to open log file: ", 0), 0u) << traces[1];
  now += 3600 * 1000;
  log.Info("NATIVE", "lost 3");
  EXPECT_EQ(traces.size(), 3u);
}

TEST_F(NativeLog, ConcurrentWritersNeverInterleaveLines) {
  log.Initialize(dir.path().toStdString());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) log.Info("RENDER", "thread %d line %d %s", t, i, "payload-payload-payload");
    });
  }
  for (auto& th : threads) th.join();
  QStringList lines = readAll(dir.path() + "/2025-03-03/14-native.log").split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 800);
  for (const QString& l : lines) {
    EXPECT_TRUE(l.startsWith("2025-03-03 14:05:09.041 INFO  [RENDER] thread ") &&
                l.endsWith(" payload-payload-payload"))
        << l.toStdString();
  }
}

}  // namespace

// Something other than a file at the hour's name: a FIFO nobody reads would hold the caller at the
// open (or at the first full buffer), and a link would lead the lines into another file. Either is
// replaced by a new file of the hour; the link's target is left as it was.
TEST_F(NativeLog, AFifoOrALinkAtTheHoursNameIsReplacedNeitherWaitedOnNorWrittenThrough) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    log.ResetForTesting();
    log.SetTraceSink([this](const std::string& line) { traces.push_back(line); });
    log.SetNowForTesting([this] { return now; });
    const QString folder = dir.path() + (fifo ? "/fifo" : "/link");
    ASSERT_TRUE(QDir().mkpath(folder + "/2025-03-03"));
    const QString hour = folder + "/2025-03-03/14-native.log";
    const QString other = dir.path() + "/elsewhere.txt";
    if (fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(hour).constData(), 0600), 0);
    } else {
      QFile target(other);
      ASSERT_TRUE(target.open(QIODevice::WriteOnly));
      target.write("mine\n");
      target.close();
      ASSERT_TRUE(QFile::link(other, hour));
    }
    log.Initialize(folder.toStdString());
    // On a thread of its own, so that a logger held by the FIFO fails the test instead of hanging it.
    std::atomic<bool> written{false};
    std::thread writer([&] {
      log.Info("NATIVE", "one line");
      written = true;
    });
    const bool done = qvtest::waitFor([&] { return written.load(); }, 5000);
    if (!done) {
      // Releases a writer held at the open, so that the thread ends.
      const int reader = ::open(QFile::encodeName(hour).constData(), O_RDONLY | O_NONBLOCK);
      writer.join();
      if (reader >= 0) ::close(reader);
    } else {
      writer.join();
    }
    EXPECT_TRUE(done) << "the logger waited on the FIFO";
    const QFileInfo info(hour);
    ASSERT_TRUE(info.isFile() && !info.isSymLink()) << "the hour's name holds a file of its own";
    EXPECT_EQ(readAll(hour), "2025-03-03 14:05:09.041 INFO  [NATIVE] one line\n");
    if (!fifo) {
      EXPECT_EQ(readAll(other), "mine\n") << "the link's target is untouched";
    }
  }
}
