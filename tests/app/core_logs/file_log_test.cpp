/*
 * Checks the log service from the text of a single line up to the record a dying process leaves.
 * The text tests call the formatter directly; the file tests set the fixture's clock, initialize
 * the service, log, and read the hour's file back, so each expected stamp is exact. A line reaches
 * a file only after initialize, which itself writes two startup lines that the tests count. Fatal
 * crashes cannot happen in the test process, so the same binary is started again with a mode and a
 * root in its environment, and the parent judges its exit status, standard error and log.
 */
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <cmath>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/utils/detached_task.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Builds the instant from local wall-clock fields, because the log writes local time: the expected
// texts then hold in whichever time zone the tests run.
int64_t localMs(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch();
}

// A missing file and an empty one both answer an empty list, so callers check the size before they
// index. Only the empty piece after the final line feed is dropped: "a\nb\n" splits into a, b and
// an empty string and gives two lines, while a blank line in the middle stays and would be seen.
QStringList readLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

using qvtest::ConsoleCapture;

// The log service is one instance for the whole process, so each test has to start from a reset
// one or it would inherit the open file and settings of the test before.
class FileLogTest : public qvtest::UserDirTest {
 protected:
  // The base comes first, so the services start over under this test's folders and not those of an
  // earlier test.
  void SetUp() override {
    UserDirTest::SetUp();
    FileLogService::resetForTests();
    PreferencesService::resetForTests();
  }
  // Runs in the reverse order of SetUp: the service is reset while the base's set-up still stands.
  void TearDown() override {
    FileLogService::resetForTests();
    UserDirTest::TearDown();
  }
  static FileLogService& log() { return FileLogService::instance(); }
  // Both parts are zero-padded text and the hour counts to 24: "2026-03-07" and "09" name
  // 2026-03-07/09.log below the log folder.
  QString hourFile(const char* day, const char* hour) const {
    return qv::paths::logDir() + "/" + day + "/" + hour + ".log";
  }
};

TEST(LogText, GoldenLines) {
  // Single-digit fields and 42 ms, so that missing zero padding would show: 9:05:03 and 42 must
  // become 09:05:03.042.
  const int64_t t = localMs(2026, 3, 7, 9, 5, 3, 42);
  struct Case {
    LogLevel level;
    std::string category;
    LogData data;
    std::string expected;
  };
  // The level is padded to 5 characters and the bracketed category to 12, each followed by a
  // space: "[SYNC]" is 6 long and gets 7 spaces. Longer ones are not cut but push the rest along,
  // as WARNING and [ExtendedLoop] do. Empty data adds no braces at the end of the line, though an
  // empty map inside the data is written {}. Keys keep the order given (z before a).
  const std::vector<Case> cases = {
      {LogLevel::info, "SYNC", {{"name", "Studio"}}, "2026-03-07 09:05:03.042 INFO  [SYNC]       msg {name: Studio}"},
      {LogLevel::warning, "LIVE", {}, "2026-03-07 09:05:03.042 WARNING [LIVE]       msg"},
      {LogLevel::error, "CRASH", {}, "2026-03-07 09:05:03.042 ERROR [CRASH]      msg"},
      {LogLevel::debug, "ExtendedLoop", {}, "2026-03-07 09:05:03.042 DEBUG [ExtendedLoop] msg"},
      {LogLevel::info, "TOPOLOGY", {}, "2026-03-07 09:05:03.042 INFO  [TOPOLOGY]   msg"},
      {LogLevel::info,
       "UDP",
       {{"z", 1}, {"a", 2.0}, {"f", 0.1}, {"n", nullptr}, {"ok", true}, {"big", int64_t{1} << 40}},
       "2026-03-07 09:05:03.042 INFO  [UDP]        msg {z: 1, a: 2.0, f: 0.1, n: null, ok: true, big: 1099511627776}"},
      {LogLevel::info,
       "NETWORK",
       {{"list", qv::ValueList{qv::Value(1), qv::Value("a"), qv::Value(1.5)}},
        {"map", qv::ValueMap{{"k", qv::Value(-3.0)}, {"m", qv::ValueMap{}}}}},
       "2026-03-07 09:05:03.042 INFO  [NETWORK]    msg {list: [1, a, 1.5], map: {k: -3.0, m: {}}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileLogService::formatLine(t, c.level, c.category, "msg", c.data), c.expected);
  }
  // A name from the network with a NUL and a line feed in it stays inside its one line.
  EXPECT_EQ(FileLogService::formatLine(t, LogLevel::info, "SYNC", "Server announce",
                                       {{"name", std::string("Stage\0\nX", 8)}}),
            "2026-03-07 09:05:03.042 INFO  [SYNC]       Server announce {name: Stage\\x00\\nX}");
  // A single-digit month and year far from 2000: the year is never padded, month and day are.
  EXPECT_EQ(FileLogService::formatLine(localMs(987, 1, 2, 3, 4, 5, 6), LogLevel::info, "X", "m", {}),
            "987-01-02 03:04:05.006 INFO  [X]          m");
}

// The fraction keeps a double apart from an integer in the log: 1.0 is written "1.0", where the
// integer 1 is "1".
TEST(LogText, DoublesAlwaysCarryAFraction) {
  // The change to an exponent lies between 1e20, still written out in full, and 1e21. There the
  // mantissa gets the fraction, 1.0e+21, while 2.5e-8 has one already. The three values that are
  // not finite numbers are written as words.
  const std::vector<std::pair<double, std::string>> cases = {{1.0, "1.0"},
                                                             {-2.0, "-2.0"},
                                                             {0.0, "0.0"},
                                                             {0.1, "0.1"},
                                                             {1234567.25, "1234567.25"},
                                                             {1e20, "100000000000000000000.0"},
                                                             {1e21, "1.0e+21"},
                                                             {2.5e-8, "2.5e-8"},
                                                             {NAN, "NaN"},
                                                             {INFINITY, "Infinity"},
                                                             {-INFINITY, "-Infinity"}};
  // Compares text and not numbers, which is what lets NaN stand in the table: as a double it would
  // not equal itself.
  for (const auto& [d, text] : cases) EXPECT_EQ(logDoubleText(d), text);
}

TEST_F(FileLogTest, LinesBeforeInitializeGoToTheConsoleOnly) {
  ConsoleCapture cap;
  log().info("SYNC", "hello", {{"secret", "not shown"}});
  // The console form has no time, no level and no data, so the value under "secret" must not show
  // up here.
  EXPECT_EQ(ConsoleCapture::lines(), QStringList{"[SYNC] hello"});
  // Logging before initialize must not make the folder as a side effect.
  EXPECT_FALSE(QDir(qv::paths::logDir()).exists());
}

TEST_F(FileLogTest, RotatesByTheHourAndTheDay) {
  // One millisecond before the hour ends, so that advancing by 1 lands exactly on 10:00:00.000.
  // That instant belongs to the new hour's file.
  clock.setWallNowMs(localMs(2026, 3, 7, 9, 59, 59, 999));
  log().initialize();
  ASSERT_TRUE(log().isInitialized());
  EXPECT_EQ(log().logsDirectoryPath(), qv::paths::logDir());
  log().info("SYNC", "before");
  clock.advance(1);
  log().info("SYNC", "after");
  // Jumps over fourteen hours in which nothing is logged; the file is chosen from the time of the
  // line at hand, so the hours between need no files.
  clock.setWallNowMs(localMs(2026, 3, 8, 0, 0, 0, 5));
  log().warning("LIVE", "tomorrow", {{"n", 1}});

  // Three lines, because initialize writes two of its own first; a test's own lines start at index
  // 2. The files are read before flush is called, so each line must already be there when the
  // logging call returns.
  const QStringList nine = readLines(hourFile("2026-03-07", "09"));
  ASSERT_EQ(nine.size(), 3);
  EXPECT_EQ(nine[0], "2026-03-07 09:59:59.999 INFO  [STARTUP]    FileLogService initialized");
  EXPECT_EQ(nine[1], "2026-03-07 09:59:59.999 INFO  [STARTUP]    Log directory: " + qv::paths::logDir());
  EXPECT_EQ(nine[2], "2026-03-07 09:59:59.999 INFO  [SYNC]       before");
  EXPECT_EQ(readLines(hourFile("2026-03-07", "10")), QStringList{"2026-03-07 10:00:00.000 INFO  [SYNC]       after"});
  EXPECT_EQ(readLines(hourFile("2026-03-08", "00")),
            QStringList{"2026-03-08 00:00:00.005 WARNING [LIVE]       tomorrow {n: 1}"});
  EXPECT_TRUE(log().flush());
}

TEST_F(FileLogTest, InitializeDeletesOnlyDayFoldersOlderThanSevenDays) {
  const QString dir = qv::paths::ensureDir(qv::paths::logDir());
  // Seen from 2026-03-10 15:00, the folder 2026-03-03 began 7 days and 15 hours ago and goes,
  // while 2026-03-04 began 6 days and 15 hours ago and stays. The unpadded 2026-3-1 is read as a
  // date and goes too. Names that give no full date (2026-03, 2026-xx-01, notes) must be left
  // alone.
  const QStringList folders = {"2026-03-03", "2026-03-04", "2026-03-10", "2026-3-1",
                               "2026-03",    "notes",      "2026-xx-01", "2025-12-31"};
  for (const auto& f : folders) {
    QDir().mkpath(dir + "/" + f);
    // A file inside makes each folder non-empty, so the clean-up has to remove the contents as
    // well; a plain rmdir would fail.
    QFile marker(dir + "/" + f + "/10.log");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  }
  // Old enough by its name, but a file: the clean-up takes folders and must leave it.
  QFile fileNamedLikeADate(dir + "/2026-01-01");
  ASSERT_TRUE(fileNamedLikeADate.open(QIODevice::WriteOnly));
  fileNamedLikeADate.close();

  // Set before initialize, since the clean-up runs in there and measures age against this clock.
  clock.setWallNowMs(localMs(2026, 3, 10, 15, 0, 0, 0));
  log().initialize();
  QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // Sorted by plain character order, to match the list below: "2026-03" comes before "2026-03-04",
  // and digits before letters.
  left.sort();
  EXPECT_EQ(left, (QStringList{"2026-01-01", "2026-03", "2026-03-04", "2026-03-10", "2026-xx-01", "notes"}));
}

TEST_F(FileLogTest, VerboseLinesOnlyWhenSwitchedOn) {
  clock.setWallNowMs(localMs(2026, 3, 7, 12, 0, 0, 0));
  log().initialize();
  // Not switched on yet, so this line must be dropped altogether and not kept for later.
  log().verbose("VIDEO", "hidden");
  log().setVerbose(true);
  log().verbose("VIDEO", "shown", {{"k", "v"}});
  log().sync("s");
  log().watchdog("w");
  log().network("n", {{"ip", "127.0.0.1"}});
  log().schedule("c");
  const QStringList lines = readLines(hourFile("2026-03-07", "12"));
  // Two startup lines, the one verbose line that was let through, and one for each of the four
  // shorthand calls. A "hidden" line would make it eight.
  ASSERT_EQ(lines.size(), 7);
  EXPECT_EQ(lines[2], "2026-03-07 12:00:00.000 DEBUG [VIDEO]      shown {k: v}");
  EXPECT_EQ(lines[3], "2026-03-07 12:00:00.000 INFO  [SYNC]       s");
  EXPECT_EQ(lines[4], "2026-03-07 12:00:00.000 INFO  [WATCHDOG]   w");
  EXPECT_EQ(lines[5], "2026-03-07 12:00:00.000 INFO  [NETWORK]    n {ip: 127.0.0.1}");
  EXPECT_EQ(lines[6], "2026-03-07 12:00:00.000 INFO  [SCHEDULE]   c");
}

TEST_F(FileLogTest, DeleteAllLogsThenTheNextLineRecreatesTheFiles) {
  clock.setWallNowMs(localMs(2026, 3, 7, 12, 0, 0, 0));
  log().initialize();
  // The service has the hour's file open at this point, so it must let go of it; otherwise the
  // next line would go into a file that no longer has a name.
  log().deleteAllLogs();
  EXPECT_FALSE(QDir(qv::paths::logDir()).exists());
  EXPECT_TRUE(log().isInitialized());
  log().info("X", "again");
  // Just the new line: the startup lines went with the deleted file and are not written a second
  // time.
  EXPECT_EQ(readLines(hourFile("2026-03-07", "12")), QStringList{"2026-03-07 12:00:00.000 INFO  [X]          again"});
}

// The data folder removed from outside while the program runs (a clean-up script, a user): the
// next line makes the hour's file again instead of going on into the removed one.
TEST_F(FileLogTest, AFolderRemovedFromOutsideIsMadeAgainByTheNextLine) {
  clock.setWallNowMs(localMs(2026, 3, 7, 12, 0, 0, 0));
  log().initialize();
  log().info("X", "before");
  // Removes the folder above the data folder, and with it the logs. On Linux a file that is still
  // open goes on taking writes after its name is gone, without an error, so the service has to
  // notice the missing name by itself.
  ASSERT_TRUE(QDir(QFileInfo(qv::paths::dataDir()).absolutePath()).removeRecursively());
  log().info("X", "after");
  EXPECT_EQ(readLines(hourFile("2026-03-07", "12")), QStringList{"2026-03-07 12:00:00.000 INFO  [X]          after"});
}

// An hour's file that an earlier run left inside a record (cut short by a full disk) gets the
// next record on a line of its own.
TEST_F(FileLogTest, ARecordCutShortInAnEarlierRunEndsTheLineBeforeTheNext) {
  clock.setWallNowMs(localMs(2026, 3, 7, 12, 0, 0, 0));
  QDir().mkpath(qv::paths::logDir() + "/2026-03-07");
  QFile earlier(hourFile("2026-03-07", "12"));
  ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
  // Ends without a line feed, as a write that was cut short does. Appending straight after it
  // would join two records into one line.
  earlier.write("2026-03-07 11:59:59.000 INFO  [X]          cut sh");
  earlier.close();
  log().initialize();
  const QStringList lines = readLines(hourFile("2026-03-07", "12"));
  // At least two, because initialize's second startup line follows the ones looked at here.
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0].toStdString(), "2026-03-07 11:59:59.000 INFO  [X]          cut sh");
  EXPECT_EQ(lines[1].toStdString(), "2026-03-07 12:00:00.000 INFO  [STARTUP]    FileLogService initialized");
}

TEST_F(FileLogTest, AnHourWhoseFileCannotBeOpenedIsSkippedWithoutError) {
  clock.setWallNowMs(localMs(2026, 3, 7, 11, 59, 0, 0));
  log().initialize();
  // The next day folder's name is taken by a file, so the folder cannot be made.
  QFile blocker(qv::paths::logDir() + "/2026-03-08");
  // Opening it for writing creates the file, and an existing file of that name makes creating the
  // folder fail.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  clock.setWallNowMs(localMs(2026, 3, 8, 1, 0, 0, 0));
  {
    // The count covers both calls, so it also shows that a line which finds no file is not echoed
    // to the console in its place.
    ConsoleCapture cap;
    log().info("X", "lost 1");
    log().info("X", "lost 2");
    EXPECT_EQ(ConsoleCapture::lines().size(), 1);  // one console note per hour, not per line
    EXPECT_TRUE(ConsoleCapture::lines().value(0).startsWith("FileLogService: failed to rotate log file: "));
  }
  ASSERT_TRUE(QFile::remove(qv::paths::logDir() + "/2026-03-08"));
  // Moves on to hour 02, a new file to open, now that nothing blocks the folder. The exact list
  // below also shows that the lost lines are not written later, and hour 01 stays without a file.
  clock.setWallNowMs(localMs(2026, 3, 8, 2, 0, 0, 0));
  log().info("X", "back");
  EXPECT_EQ(readLines(hourFile("2026-03-08", "02")), QStringList{"2026-03-08 02:00:00.000 INFO  [X]          back"});
  EXPECT_FALSE(QFile::exists(hourFile("2026-03-08", "01")));
}

TEST_F(FileLogTest, AStoreSetAsideAtStartIsReportedInTheLog) {
  const QString store = qv::paths::ensureDir(qv::paths::dataDir()) + "/" + PreferencesService::kStoreFileName;
  QFile f(store);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not json");
  f.close();
  // Comes before the log is initialized, so the store is set aside while there is no log file to
  // tell it to. The news has to wait until log().initialize(), which writes it as the third line,
  // after its own two.
  PreferencesService::instance().initialize();
  clock.setWallNowMs(localMs(2026, 3, 7, 12, 0, 0, 0));
  log().initialize();
  const QStringList lines = readLines(hourFile("2026-03-07", "12"));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[2].startsWith("2026-03-07 12:00:00.000 WARNING [STARTUP]    Settings store "))
      << lines[2].toStdString();
  EXPECT_TRUE(lines[2].contains(".corrupt-"));
  // TearDown resets the log service alone, so the preferences loaded from this test's store are
  // dropped here.
  PreferencesService::resetForTests();
}

TEST_F(FileLogTest, CrashRecordKeepsItsKeyOrderAndAlwaysWritesTheConsoleLine) {
  clock.setWallNowMs(localMs(2026, 3, 7, 12, 0, 0, 0));
  log().initialize();
  // The record's order is not that of the arguments: source, error, library, context, and the
  // stack last. The line feed between the frames becomes " | ", which keeps the record on one
  // line. The context here is the text "null", which is written like any other text.
  log().logCrash("boom", "framework", std::string("#0 a\n#1 b"), std::string("widgets"), std::string("null"));
  log().logCrash("bare", "platform", std::nullopt);
  const QStringList lines = readLines(hourFile("2026-03-07", "12"));
  ASSERT_EQ(lines.size(), 4) << "one line per record";
  EXPECT_EQ(lines[2],
            "2026-03-07 12:00:00.000 ERROR [CRASH]      Uncaught exception in the main program "
            "{source: framework, error: boom, library: widgets, context: null, stack: #0 a | #1 b}");
  // Parts that were not given are left out with their keys, not written as null.
  EXPECT_EQ(lines[3],
            "2026-03-07 12:00:00.000 ERROR [CRASH]      Uncaught exception in the main program "
            "{source: platform, error: bare}");
}

// ---- crash handlers, in a child process that really crashes ----

#if defined(__x86_64__)
// Two functions side by side; the second faults at its very first instruction, so the byte
// before the faulting address belongs to the first.
asm(R"(
  .text
  .p2align 4
  .type qvCrashNeighbour, @function
qvCrashNeighbour:
  .cfi_startproc
  ret
  .cfi_endproc
  .size qvCrashNeighbour, .-qvCrashNeighbour
  .globl qvCrashAtFirstInstruction
  .hidden qvCrashAtFirstInstruction
  .type qvCrashAtFirstInstruction, @function
qvCrashAtFirstInstruction:
  .cfi_startproc
  movq 0, %rax
  ret
  .cfi_endproc
  .size qvCrashAtFirstInstruction, .-qvCrashAtFirstInstruction
)");
// C linkage, so the name matches the assembler label unmangled. "movq 0, %rax" has no $ before the
// 0 and therefore reads memory at address 0, which faults at offset 0 of the function. Only the
// first function is aligned, so no padding lies between the two and the byte before the fault is
// the neighbour's ret.
extern "C" void qvCrashAtFirstInstruction();
#endif

// Set by the failing coroutine just before it throws and polled by the test body. It is a global
// because neither lambda captures anything; a coroutine lambda's captures would live in the lambda
// object and not in the coroutine's frame.
bool g_coroutineThrew = false;

TEST(CrashChild, Crash) {
  // In an ordinary run of all tests the variable is not set and the test skips itself. A mode that
  // matches no branch falls through and ends normally, which the parent sees as a run that did not
  // crash.
  const QByteArray mode = qgetenv("QV_CRASH_MODE");
  if (mode.isEmpty()) GTEST_SKIP() << "helper process only";
  qv::paths::setOverrideRoot(QString::fromUtf8(qgetenv("QV_CRASH_ROOT")));
  // The root is set before this line because initialize makes the log folder below it, and the
  // handlers come after so that a crash finds the file ready.
  FileLogService::instance().initialize();
  FileLogService::installCrashHandlers();
  if (mode == "segv") {
    ::raise(SIGSEGV);
  } else if (mode == "first-instruction") {
#if defined(__x86_64__)
    qvCrashAtFirstInstruction();
#endif
  } else if (mode == "throw") {
    // An exception that leaves a thread's function calls std::terminate, so join does not return.
    // Thrown in the test body itself, it would take a different way out, through the test
    // framework.
    std::thread([] { throw std::runtime_error("escaped exception"); }).join();
  } else if (mode == "qfatal") {
    qFatal("fatal qt message %d", 42);
  } else if (mode == "coroutine") {
    auto failing = []() -> QCoro::Task<void> {
      co_await qv::delay(qv::Clock::instance(), 1);
      g_coroutineThrew = true;
      throw std::runtime_error("before the crash");
    };
    // The detached task's exception must be recorded without ending the process; the loop has to
    // go on turning until the flag is set, and only then comes the fatal signal.
    spawnDetached(failing(), "a task");
    // The record is written as the exception leaves the task, in the same turn of the loop.
    qvtest::waitFor([]() { return g_coroutineThrew; }, 20000);
    ::raise(SIGSEGV);
  } else if (mode == "loop") {
    // A zero timer fires once exec runs the loop, so the exception starts inside the event loop
    // and not in the test body.
    QTimer::singleShot(0, []() { throw std::runtime_error("escaped the event loop"); });
    QCoreApplication::exec();
  }
}

// Runs the crash child in `mode` with its own folders; answers its standard error and its log.
struct CrashRun {
  // The default makes a child that did not finish in time look like one that did not crash, so the
  // callers' CrashExit checks fail instead of passing by accident.
  QProcess::ExitStatus status = QProcess::NormalExit;
  QString stderrText;
  QString logText;
};
CrashRun runCrashChild(const char* mode) {
  // A folder for each mode below this test's root, so the records of one case cannot be counted in
  // another.
  const QString root = qv::paths::overrideRoot() + "/" + mode;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QV_CRASH_MODE", mode);
  env.insert("QV_CRASH_ROOT", root);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Under AddressSanitizer its own SIGSEGV handler would end the child with exit code 1; the
  // child must die by the signal as the program does.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":handle_segv=0");
  child.setProcessEnvironment(env);
  // Exceptions leave the test body as they leave the program: nothing catches them.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=CrashChild.Crash", "--gtest_catch_exceptions=0"});
  CrashRun run;
  // A child that hangs gives up the default result after 20 s; the QProcess destructor then kills
  // it.
  if (!child.waitForFinished(20000)) return run;
  run.status = child.exitStatus();
  run.stderrText = QString::fromUtf8(child.readAllStandardError());
  // Spelled out, because qv::paths in this process answers for the parent's root and not the
  // child's. All days and hours are read, since the parent does not know at which hour the child
  // logged.
  QDir logs(root + "/data/Korvanth LLC/Quorvel/logs");
  for (const QString& day : logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QString& file : QDir(logs.filePath(day)).entryList(QDir::Files)) {
      QFile f(logs.filePath(day) + "/" + file);
      if (f.open(QIODevice::ReadOnly)) run.logText += QString::fromUtf8(f.readAll());
    }
  return run;
}

TEST_F(FileLogTest, FatalCrashesLeaveACrashRecordAndStillEndTheProcess) {
  struct Case {
    const char* mode;
    const char* expectedText;
  };
  // The text for qfatal stops after the error, so what follows it there is left open; the other
  // three must go on with the stack.
  for (const Case& c : {Case{"segv", "{source: signal, error: SIGSEGV, stack: "},
                        Case{"throw", "{source: terminate, error: escaped exception, stack: "},
                        Case{"qfatal", "{source: qt_fatal, error: fatal qt message 42, "},
                        Case{"loop", "{source: terminate, error: escaped the event loop, stack: "}}) {
    SCOPED_TRACE(c.mode);
    const CrashRun run = runCrashChild(c.mode);
    // CrashExit means that a signal ended the child: the handler wrote its record and still let
    // the process die, instead of turning the crash into an ordinary exit.
    EXPECT_EQ(run.status, QProcess::CrashExit);
    const QString& stderrText = run.stderrText;
    const QString& logText = run.logText;
    EXPECT_TRUE(stderrText.contains("Quorvel CRASH [")) << stderrText.toStdString();
    EXPECT_TRUE(logText.contains("[CRASH]      Uncaught exception in the main program " + QString(c.expectedText)))
        << logText.toStdString();
    // std::terminate and qFatal end in abort, which raises a signal of its own; that second step
    // must not add a second record.
    EXPECT_EQ(logText.count("[CRASH]"), 1) << "one record per crash";
    // The record is one line, and its frames are named where the binary has names.
    const QString record = logText.section("[CRASH]", 1).section('\n', 0, 0);
    EXPECT_TRUE(record.endsWith("}")) << "the record ends on its own line: " << record.toStdString();
    // In "segv" the test body itself is on the stack. In "throw" it is not, as the thread has its
    // own stack, but the demangled name of the lambda it runs contains the same text.
    if (QByteArray(c.mode) == "segv" || QByteArray(c.mode) == "throw") {
      EXPECT_TRUE(record.contains("CrashChild_Crash_Test::TestBody()")) << record.toStdString();
      EXPECT_TRUE(stderrText.contains("CrashChild_Crash_Test::TestBody()"));
    }
  }
}

TEST_F(FileLogTest, TheFaultingFrameIsNamedAfterTheFunctionThatFaulted) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the faulting function is written for x86-64";
#endif
  // The faulting instruction is the function's first: read as a return address, the byte before
  // it would name the function laid out before it.
  const CrashRun run = runCrashChild("first-instruction");
  EXPECT_EQ(run.status, QProcess::CrashExit);
  const QString record = run.logText.section("[CRASH]", 1).section('\n', 0, 0);
  // Offset 0x0 is the function's own entry, so the address of frame 0 is looked up as it is.
  // Stepping back one byte, as suits a return address, would land in the function before.
  EXPECT_TRUE(record.contains("stack: #0 qvCrashAtFirstInstruction+0x0 (")) << record.toStdString();
  // Frames are parted by " | ", so [^|]* keeps the match inside frame 1: the caller must be named
  // there, not somewhere further down.
  EXPECT_TRUE(record.contains(QRegularExpression(R"( \| #1 [^|]*CrashChild_Crash_Test::TestBody\(\)\+)")))
      << record.toStdString();
  EXPECT_FALSE(record.contains("qvCrashNeighbour")) << record.toStdString();
  EXPECT_TRUE(run.stderrText.contains("#0 qvCrashAtFirstInstruction+0x0 (")) << run.stderrText.toStdString();
}

TEST_F(FileLogTest, AnExceptionEscapingADetachedCoroutineIsRecordedAndTheProgramGoesOn) {
  clock.setWallNowMs(localMs(2026, 3, 7, 12, 0, 0, 0));
  log().initialize();
  auto failing = []() -> QCoro::Task<void> {
    co_await qv::delay(5);
    throw std::runtime_error("lost in a coroutine");
  };
  spawnDetached(failing(), "loading a scene");
  // Makes the 5 ms delay due; draining the events then lets the coroutine resume and throw. The
  // clock does not move by itself, so the record is stamped exactly 12:00:00.005.
  clock.advance(5);
  qvtest::drainEvents();
  const QStringList lines = readLines(hourFile("2026-03-07", "12"));
  ASSERT_EQ(lines.size(), 3);
  // The context is the description given to spawnDetached, and there is no stack field in this
  // record.
  EXPECT_EQ(lines[2],
            "2026-03-07 12:00:00.005 ERROR [CRASH]      Uncaught exception in the main program "
            "{source: coroutine, error: lost in a coroutine, context: loading a scene}");
}

TEST_F(FileLogTest, ACoroutineRecordDoesNotSilenceALaterFatalCrash) {
  const CrashRun run = runCrashChild("coroutine");
  EXPECT_EQ(run.status, QProcess::CrashExit);
  const QString& logText = run.logText;
  // Two records in one process: the limit of one per fatal crash must not be used up by a
  // coroutine's record, which the program survives.
  EXPECT_EQ(logText.count("[CRASH]"), 2) << logText.toStdString();
  EXPECT_TRUE(logText.contains("{source: coroutine, error: before the crash, context: a task}"));
  EXPECT_TRUE(logText.contains("{source: signal, error: SIGSEGV, stack: "));
}

}  // namespace

// Something other than a file at the hour's name: a FIFO would take the lines where nobody reads
// them and, once its buffer filled, hold every line of the GUI thread; a link would lead the lines
// into another file. Either is replaced by a new file of the hour; the link's target is left alone.
TEST_F(FileLogTest, AFifoOrALinkAtTheHoursNameIsReplacedNeitherFedNorWrittenThrough) {
  clock.setWallNowMs(localMs(2026, 3, 7, 11, 0, 0, 0));
  // Done at hour 11, so the day's folder exists for the FIFO and the link, and the names of hours
  // 12 and 13 are still free.
  log().initialize();
  const QString other = QDir(qv::paths::logDir()).filePath("../elsewhere.txt");
  {
    // In a block of its own, so the text is flushed and the file closed before the service could
    // come near it.
    QFile target(other);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("mine\n");
  }
  struct Case {
    const char* name;
    const char* hour;
  };
  // The hours rise from case to case, because each case needs the service to move on to a file it
  // has not opened yet.
  for (const Case c : {Case{"a FIFO", "12"}, Case{"a link", "13"}}) {
    SCOPED_TRACE(c.name);
    const QString path = hourFile("2026-03-07", c.hour);
    if (std::string(c.name) == "a FIFO") {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
      ASSERT_TRUE(QFile::link(other, path));
    }
    // Moved on only after the name is taken, so the next line makes the service open the hour's
    // file and meet what stands there.
    clock.setWallNowMs(localMs(2026, 3, 7, std::atoi(c.hour), 0, 0, 0));
    log().info("X", "a line");
    const QFileInfo info(path);
    // Read only a file: reading a FIFO the service still holds open would wait for good.
    ASSERT_TRUE(info.isFile() && !info.isSymLink()) << "the hour's name holds a file of its own";
    EXPECT_EQ(readLines(path), QStringList{QString("2026-03-07 %1:00:00.000 INFO  [X]          a line").arg(c.hour)});
  }
  // Exactly the one line written above: neither cut to nothing nor followed by a log line.
  EXPECT_EQ(readLines(other), QStringList{"mine"}) << "the link's target is untouched";
}
