#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <csignal>
#include <cstdio>

#include "app/core/services/lock_file_service.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/test_files.h"

using namespace quorvel;

namespace {

using qvtest::ConsoleCapture;

using qvtest::readFile;

class LockTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    LockFileService::resetForTests();
  }
  void TearDown() override {
    LockFileService::resetForTests();
    UserDirTest::TearDown();
  }
  static LockFileService& lock() { return LockFileService::instance(); }
  // A new start of the program: the process ends without deleteLock (its lock dies with it).
  static void newProcess() { LockFileService::resetForTests(); }

  // Starts this test binary as another program instance in `mode` ("try" or "hold").
  std::unique_ptr<QProcess> startOther(const char* mode) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_LOCK_MODE", mode);
    env.insert("QV_LOCK_ROOT", qv::paths::overrideRoot());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(env);
    p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LockChild.Run"});
    return p;
  }
  // What a holding instance answered once it tried (it runs on until killed).
  static QString firstResult(QProcess& p) {
    QString out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("LOCK-RESULT") && waited.elapsed() < 20000) {
      p.waitForReadyRead(500);
      out += QString::fromUtf8(p.readAllStandardOutput());
    }
    return out;
  }
  static QString otherResult(QProcess& p) {
    p.waitForFinished(90000);
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
      if (line.startsWith("LOCK-RESULT ")) return line.mid(12).trimmed();
    return "(no result)";
  }
};

// Another instance of the program, started by the tests below.
TEST(LockChild, Run) {
  const QByteArray mode = qgetenv("QV_LOCK_MODE");
  if (mode.isEmpty()) GTEST_SKIP() << "helper process only";
  qv::paths::setOverrideRoot(QString::fromUtf8(qgetenv("QV_LOCK_ROOT")));
  LockAttempt a = LockFileService::instance().tryAcquireLock();
  const char* text = a.status == LockStatus::acquired         ? "acquired"
                     : a.status == LockStatus::alreadyRunning ? "alreadyRunning"
                                                              : "error";
  std::printf("LOCK-RESULT %s\n", text);
  std::fflush(stdout);
  if (mode == "hold") {
    for (;;) QThread::sleep(1);
  }
}

TEST_F(LockTest, FirstRunCreatesAndLocksTheFileAndReportsNoImproperShutdown) {
  clock.setWallNowMs(QDateTime(QDate(2026, 3, 7), QTime(14, 3, 9, 7), Qt::LocalTime).toMSecsSinceEpoch());
  ASSERT_FALSE(QFile::exists(lock().lockFilePath()));
  ConsoleCapture cap;
  LockAttempt a = lock().tryAcquireLock();
  EXPECT_TRUE(a.acquired());
  EXPECT_TRUE(lock().isFirstRun());
  EXPECT_EQ(readFile(lock().lockFilePath()), "2026-03-07T14:03:09.007");
  EXPECT_FALSE(lock().checkImproperShutdown());  // no marker, but nothing ran before
  EXPECT_TRUE(ConsoleCapture::lines().contains("LockFileService: First run detected - lock file created"));
  EXPECT_TRUE(ConsoleCapture::lines().contains("LockFileService: First run - no improper shutdown check needed"));
}

TEST_F(LockTest, ImproperShutdownIsDetectedAcrossRuns) {
  // Run 1 (first run) ends in order.
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  EXPECT_FALSE(lock().checkImproperShutdown());
  lock().deleteLock();
  EXPECT_TRUE(QFile::exists(lock().cleanExitFilePath()));
  EXPECT_TRUE(QFile::exists(lock().lockFilePath()));  // the lock file stays

  // Run 2 finds the marker, deletes it, and then ends without shutting down.
  newProcess();
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  EXPECT_FALSE(lock().isFirstRun());
  EXPECT_FALSE(lock().checkImproperShutdown());
  EXPECT_FALSE(QFile::exists(lock().cleanExitFilePath()));

  // Run 3 sees no marker.
  newProcess();
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  EXPECT_TRUE(lock().checkImproperShutdown());

  // The host's own marker at the end of a desktop session counts as an orderly end.
  newProcess();
  {
    QFile f(lock().cleanExitFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("clean_exit:1772892189");
  }
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  EXPECT_FALSE(lock().checkImproperShutdown());
}

TEST_F(LockTest, DeleteLockTwiceWritesTheMarkerAgain) {
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  ConsoleCapture cap;
  lock().deleteLock();
  EXPECT_FALSE(lock().holdsLock());
  clock.advance(5000);
  lock().deleteLock();
  EXPECT_EQ(ConsoleCapture::lines().count("LockFileService: Lock file handle closed"), 1);
  EXPECT_EQ(ConsoleCapture::lines().filter("Clean exit marker created at").size(), 2);
  EXPECT_EQ(readFile(lock().cleanExitFilePath()),
            QDateTime::fromMSecsSinceEpoch(clock.wallNowMs()).toString("yyyy-MM-ddTHH:mm:ss.zzz").toUtf8());
}

TEST_F(LockTest, AMarkerThatCannotBeDeletedStillAnswersNoImproperShutdown) {
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  lock().deleteLock();
  newProcess();
  // A folder with content in the marker's place cannot be removed as a file.
  QFile::remove(lock().cleanExitFilePath());
  QDir().mkpath(lock().cleanExitFilePath() + "/stuck");
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  ConsoleCapture cap;
  EXPECT_FALSE(lock().checkImproperShutdown());
  EXPECT_FALSE(ConsoleCapture::lines().filter("LockFileService: Error deleting clean exit marker: ").isEmpty());
  newProcess();
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  EXPECT_FALSE(lock().checkImproperShutdown());
}

TEST_F(LockTest, AnIoErrorIsNotAnotherInstance) {
  QDir().mkpath(lock().lockFilePath());  // the lock file's name is taken by a folder
  LockAttempt a = lock().tryAcquireLock();
  EXPECT_EQ(a.status, LockStatus::error);
  EXPECT_FALSE(a.errorText.empty());
  EXPECT_FALSE(a);
  EXPECT_FALSE(lock().holdsLock());
}

TEST_F(LockTest, ASecondProcessIsRefusedAtOnceAndTheFirstKeepsItsLock) {
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  const QByteArray stamp = readFile(lock().lockFilePath());
  ASSERT_FALSE(stamp.isEmpty());

  QElapsedTimer t;
  t.start();
  auto other = startOther("try");
  EXPECT_EQ(otherResult(*other), "alreadyRunning");
  EXPECT_LT(t.elapsed(), 60000);  // it never waits for the lock (which would hold it to 90 s)
  EXPECT_TRUE(lock().holdsLock());
  EXPECT_EQ(readFile(lock().lockFilePath()), stamp);  // the refused start did not empty the file

  lock().deleteLock();
  auto third = startOther("try");
  EXPECT_EQ(otherResult(*third), "acquired");
}

// The data folder removed while the program runs: a second start is refused at once, before
// the lock file is back (the guard's name is no file); the lock file is made again and held; a
// file in place is left alone; and when another holder took the new file (one the name did not
// stop: a start in another network namespace, an older build), this run keeps what it has and
// says it was taken.
TEST_F(LockTest, ADataFolderRemovedWhileRunningStillRefusesASecondStart) {
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  EXPECT_EQ(lock().reclaimIfRemoved(), LockFileService::Reclaim::inPlace);
  const QString folder = QFileInfo(lock().lockFilePath()).absolutePath();
  ASSERT_TRUE(QDir(folder).removeRecursively());
  auto early = startOther("try");
  EXPECT_EQ(otherResult(*early), "alreadyRunning") << "refused with no lock file to find";
  EXPECT_FALSE(QFileInfo::exists(lock().lockFilePath())) << "a refused start makes no lock file";

  EXPECT_EQ(lock().reclaimIfRemoved(), LockFileService::Reclaim::reclaimed);
  EXPECT_TRUE(QFileInfo::exists(lock().lockFilePath()));
  EXPECT_TRUE(lock().holdsLock());
  auto other = startOther("try");
  EXPECT_EQ(otherResult(*other), "alreadyRunning");

  // Removed again, and another holder locks the file made in its place before this run looks.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(folder));
  const int holder = ::open(QFile::encodeName(lock().lockFilePath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  qvtest::RecordingLogSink log;
  EXPECT_EQ(lock().reclaimIfRemoved(), LockFileService::Reclaim::takenByAnother);
  EXPECT_EQ(lock().reclaimIfRemoved(), LockFileService::Reclaim::takenByAnother);
  EXPECT_EQ(log.count("LockFileService: the lock file " + lock().lockFilePath().toStdString() +
                      " was made again by another instance"),
            1);
  EXPECT_TRUE(lock().holdsLock());
  ::close(holder);
}

// The guard is the running instance's alone: given back at an orderly end, and never kept by a
// program the instance starts (a heads-up window or ffmpeg outliving it would refuse every start).
TEST_F(LockTest, TheGuardGoesWithTheLockAndIsNotInherited) {
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  QProcess child;
  child.start("sleep", {"30"});
  ASSERT_TRUE(child.waitForStarted());
  lock().deleteLock();
  auto other = startOther("try");
  EXPECT_EQ(otherResult(*other), "acquired") << "a program this instance started holds its guard";
  child.kill();
  child.waitForFinished();
}

TEST_F(LockTest, TheLockDiesWithItsProcess) {
  auto holder = startOther("hold");
  const QString out = firstResult(*holder);
  ASSERT_TRUE(out.contains("LOCK-RESULT acquired")) << out.toStdString();
  EXPECT_EQ(lock().tryAcquireLock().status, LockStatus::alreadyRunning);
  ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
  ASSERT_TRUE(holder->waitForFinished(30000));
  EXPECT_TRUE(lock().tryAcquireLock().acquired());
  EXPECT_TRUE(lock().checkImproperShutdown());  // the killed run wrote no marker
}

}  // namespace
