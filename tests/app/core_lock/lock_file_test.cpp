#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "app/core/services/lock_file_service.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/synced_files.h"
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

  // Starts this test binary as another program instance in `mode` ("try" or "hold"), its per-user
  // folders below `root` (this test's, spelled as given).
  std::unique_ptr<QProcess> startOther(const char* mode, const QString& root = qv::paths::overrideRoot()) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_LOCK_MODE", mode);
    env.insert("QV_LOCK_ROOT", root);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(env);
    p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LockChild.Run"});
    return p;
  }
  // What a holding instance answered once it tried (it runs on until killed).
  static QString firstResult(QProcess& p, const QString& marker = "LOCK-RESULT") {
    QString out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains(marker) && waited.elapsed() < 20000) {
      p.waitForReadyRead(500);
      out += QString::fromUtf8(p.readAllStandardOutput());
    }
    return out;
  }
  // The time stamp the lock file and the marker hold now.
  QByteArray nowText() const {
    return QDateTime::fromMSecsSinceEpoch(clock.wallNowMs()).toString("yyyy-MM-ddTHH:mm:ss.zzz").toUtf8();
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

// A process of another local user that takes every guard of this user's it can name: it binds the
// abstract socket name `QV_SQUAT_NAME` (what earlier builds guarded with, and any other user can
// guess: this user's id and a hash of the data folder's path) and makes and locks the file
// `QV_SQUAT_FILE` (where this build's guard is), then says what it got and waits to be killed.
TEST(LockChild, Squat) {
  const QByteArray name = qgetenv("QV_SQUAT_NAME");
  if (name.isEmpty()) GTEST_SKIP() << "helper process only";
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
  const bool bound =
      ::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(socket, 4) == 0;
  const std::string boundText = bound ? "bound" : std::strerror(errno);
  const int fd = ::open(qgetenv("QV_SQUAT_FILE").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  const std::string fileText = fd < 0                                ? std::strerror(errno)
                               : ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? "held"
                                                                     : std::strerror(errno);
  std::printf("SQUAT-READY name: %s, file: %s\n", boundText.c_str(), fileText.c_str());
  std::fflush(stdout);
  for (;;) QThread::sleep(1);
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

// What stands at the lock file's or the marker's name, planted there, that is no file of the
// program's own: a link leads no time stamp into the file it names, and a FIFO holds neither the
// start nor the quit (an open of it for writing waits for a reader for good). Each is replaced by
// a file of its own, and the next start finds the run ended in order.
TEST_F(LockTest, ALinkOrAFifoAtTheLockOrTheMarkersNameIsReplacedNeverWrittenThroughOrWaitedOn) {
  const QString other = root() + "/another file";
  struct Case {
    const char* what;
    std::function<bool(const QString&)> plant;
  };
  const Case cases[] = {
      {"a FIFO", [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }},
      {"a link to another file",
       [&](const QString& at) {
         qvtest::writeFile(other, "another file's bytes");
         return QFile::link(other, at);
       }},
  };
  const auto isFile = [](const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    newProcess();
    QFile::remove(lock().lockFilePath());
    QFile::remove(lock().cleanExitFilePath());
    ASSERT_TRUE(c.plant(lock().lockFilePath()));
    ASSERT_TRUE(lock().tryAcquireLock().acquired());
    // Read only when it is a file: a FIFO would hold the read.
    const bool lockIsFile = isFile(lock().lockFilePath());
    EXPECT_TRUE(lockIsFile);
    if (lockIsFile) {
      EXPECT_EQ(readFile(lock().lockFilePath()), nowText());
    }
    if (QFileInfo::exists(other)) {
      EXPECT_EQ(readFile(other), QByteArray("another file's bytes"));
    }

    // The quit writes the marker on a thread of its own here: should it wait on the FIFO, a reader
    // comes after a long while, so that the test fails instead of hanging.
    ASSERT_TRUE(c.plant(lock().cleanExitFilePath()));
    const QByteArray marker = QFile::encodeName(lock().cleanExitFilePath());
    std::atomic<bool> done{false};
    bool hadToRead = false;
    std::thread quit([&] {
      lock().deleteLock();
      done = true;
    });
    QElapsedTimer waited;
    waited.start();
    int reader = -1;
    while (!done) {
      struct stat st {};
      if (reader < 0 && waited.elapsed() > 20000 && ::lstat(marker.constData(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        reader = ::open(marker.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        hadToRead = reader >= 0;
      }
      QThread::msleep(20);
    }
    quit.join();
    if (reader >= 0) ::close(reader);
    EXPECT_FALSE(hadToRead) << "the quit waited on the FIFO";
    const bool markerIsFile = isFile(lock().cleanExitFilePath());
    EXPECT_TRUE(markerIsFile);
    if (markerIsFile) {
      EXPECT_EQ(readFile(lock().cleanExitFilePath()), nowText());
    }
    if (QFileInfo::exists(other)) {
      EXPECT_EQ(readFile(other), QByteArray("another file's bytes"));
    }
    newProcess();
    ASSERT_TRUE(lock().tryAcquireLock().acquired());
    EXPECT_FALSE(lock().checkImproperShutdown());
  }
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

// The data folder made again by the lock after a clean-up removed it (the watch looks at the lock
// first, so this is what makes it again): each folder made has its name synced in the folder above
// it, as every folder the program makes, or a power cut takes the folder and the store the writer
// then renames into it (the writer finds the folder there and makes nothing).
TEST_F(LockTest, EveryFolderTheLockMakesAgainIsSyncedInTheOneAboveIt) {
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  const QString product = QFileInfo(lock().lockFilePath()).absolutePath();
  const QString company = QFileInfo(product).absolutePath();
  ASSERT_TRUE(QDir(company).removeRecursively());
  qvtest::SyncRecorder syncs;
  ASSERT_EQ(lock().reclaimIfRemoved(), LockFileService::Reclaim::reclaimed);
  const QStringList synced = syncs.paths();
  for (const QString& made : {company, product}) {
    EXPECT_TRUE(synced.contains(QFileInfo(made).absolutePath()))
        << "the folder holding " << made.toStdString() << " was not synced: " << synced.join(", ").toStdString();
  }
}

// The same data folder spelled another way (through a link to a folder above it, as a linked
// XDG_DATA_HOME is, or with a detour) has the one guard: a start through it while the folder is
// gone, with no lock file to find, is refused, and makes no lock file.
TEST_F(LockTest, AStartThroughAnotherSpellingOfTheDataFolderIsRefusedWhileTheFolderIsGone) {
  ASSERT_TRUE(lock().tryAcquireLock().acquired());
  const QString link = root() + "-link";
  ASSERT_TRUE(QFile::link(root(), link));
  const auto removeLink = qScopeGuard([&link] { QFile::remove(link); });
  const QString product = QFileInfo(lock().lockFilePath()).absolutePath();
  ASSERT_TRUE(QDir(QFileInfo(product).absolutePath()).removeRecursively());
  for (const QString& spelling : {link, link + "//./", root() + "/../" + QFileInfo(root()).fileName()}) {
    auto other = startOther("try", spelling);
    EXPECT_EQ(otherResult(*other), "alreadyRunning") << spelling.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(lock().lockFilePath())) << "a refused start made a lock file";
}

// Another local user can work out where this user's guard is and what earlier builds named it, but
// can hold neither: with a process of another user holding every name it could take, the start
// goes on. (The guard is a file in this user's runtime folder, which no other user can open.)
TEST_F(LockTest, AnotherUserHoldingEveryNameItCanTakeDoesNotRefuseTheStart) {
  if (::getuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv (util-linux) is missing";
  const QString dataDir = QFileInfo(lock().lockFilePath()).absolutePath();
  // The abstract name earlier builds bound: this user's id and a hash of the data folder's path.
  const std::string earlierName =
      "quorvel-instance/" + std::to_string(::getuid()) + "/" +
      QCryptographicHash::hash(QFile::encodeName(dataDir), QCryptographicHash::Sha256).toHex().left(32).toStdString();
  QProcess other;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QV_SQUAT_NAME", QString::fromStdString(earlierName));
  env.insert("QV_SQUAT_FILE", LockFileService::guardPath(dataDir));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  other.setProcessEnvironment(env);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                        "--gtest_filter=LockChild.Squat"});
  const QString said = firstResult(other, "SQUAT-READY");
  const auto end = qScopeGuard([&other] {
    other.kill();
    other.waitForFinished(30000);
  });
  ASSERT_TRUE(said.contains("SQUAT-READY name: bound")) << said.toStdString();
  EXPECT_FALSE(said.contains("file: held")) << "another user holds this user's guard: " << said.toStdString();

  const LockAttempt attempt = lock().tryAcquireLock();
  EXPECT_EQ(attempt.status, LockStatus::acquired) << attempt.errorText;
  EXPECT_TRUE(lock().holdsGuard());
  auto second = startOther("try");
  EXPECT_EQ(otherResult(*second), "alreadyRunning") << "this user's own second start is still refused";
}

// A guard folder other users could make files in is not used (one of them could hold the guard):
// the start goes on, the lock file alone refuses a second instance, and the log says why.
TEST_F(LockTest, ARuntimeFolderOtherUsersCanWriteInIsNotUsedForTheGuard) {
  const QString folder = QFileInfo(LockFileService::guardPath(qv::paths::dataDir())).absolutePath();
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  qvtest::RecordingLogSink log;
  const LockAttempt attempt = lock().tryAcquireLock();
  EXPECT_EQ(attempt.status, LockStatus::acquired) << attempt.errorText;
  EXPECT_FALSE(lock().holdsGuard());
  EXPECT_EQ(
      log.count("LockFileService: the instance guard " +
                LockFileService::guardPath(qv::paths::dataDir()).toStdString() + " cannot be used (" +
                folder.toStdString() + " can be written by other users); only the lock file refuses a second instance"),
      1);
  auto second = startOther("try");
  EXPECT_EQ(otherResult(*second), "alreadyRunning");
}

}  // namespace
