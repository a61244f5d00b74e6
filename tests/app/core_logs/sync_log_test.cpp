/*
 * Checks how the sync log turns entries into text, how many it keeps, when its stream delivers
 * them, and how it is exported and saved. The service is one shared instance, so the fixture
 * resets it around each test and pins the wall clock, which lets the expected texts be written out
 * in full. Stream delivery waits for the event loop, so the tests drain it before they look at
 * what a subscriber received.
 */
#include <QtCore/QDir>
#include <QtCore/QFile>

#include "app/core/services/sync_log_service.h"
#include "app/core/utils/platform_utils.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// The save dialog as a script: keeps what it was asked and answers `answer`.
class ScriptedPicker : public SaveFilePicker {
 public:
  // Left unset, it plays a dialog the user cancelled: pickSaveFile then returns nullopt.
  std::optional<QString> answer;
  QString title, proposed, extension;
  QCoro::Task<std::optional<QString>> pickSaveFile(QString t, QString name, QString ext) override {
    title = t;
    proposed = name;
    extension = ext;
    std::optional<QString> chosen = answer;
    co_return chosen;
  }
};

class SyncLogTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    SyncLogService::resetForTests();
    setSecondaryWindow(false);
    // Local time, because the log prints local time. The small hour parts show missing zero
    // padding: 9 s and 7 ms must print as "09.007".
    clock.setWallNowMs(QDateTime(QDate(2026, 3, 7), QTime(14, 3, 9, 7), Qt::LocalTime).toMSecsSinceEpoch());
  }
  void TearDown() override {
    setSecondaryWindow(false);
    SyncLogService::resetForTests();
    UserDirTest::TearDown();
  }
  static SyncLogService& log() { return SyncLogService::instance(); }
};

TEST_F(SyncLogTest, TextFormsOfEntries) {
  log().info("plain");
  log().success("with data", LogData{{"drift", 12.0}, {"peer", "B"}});
  // An empty map is still data and prints as {}, while the std::nullopt passed to resync below
  // prints nothing.
  log().warning("empty data", LogData{});
  log().error("e");
  log().sync("s", {{"n", 1}, {"t", "x"}});
  log().resync("r", std::nullopt);
  // The length is given because a plain literal would end at the NUL: 5 for "Stage", 1 for the
  // NUL, 1 for the line break and 26 for the rest make 33.
  log().info("Connected to server", LogData{{"name", std::string("Stage\0\n[00:00:00.000] [OK] forged", 33)}});
  const auto entries = log().logs();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].formattedTime(), "14:03:09.007");
  EXPECT_EQ(entries[0].toString(), "[14:03:09.007] [INFO] plain");
  EXPECT_EQ(entries[1].toString(), "[14:03:09.007] [OK] with data {drift: 12.0, peer: B}");
  EXPECT_EQ(entries[2].toString(), "[14:03:09.007] [WARN] empty data {}");
  EXPECT_EQ(entries[3].toString(), "[14:03:09.007] [ERROR] e");
  EXPECT_EQ(entries[4].toString(), "[14:03:09.007] [SYNC] s {n: 1, t: x}");
  EXPECT_EQ(entries[5].toString(), "[14:03:09.007] [RESYNC] r");
  // A saved sync log keeps one entry a line whatever a peer's name holds.
  EXPECT_EQ(entries[6].toString(),
            "[14:03:09.007] [INFO] Connected to server {name: Stage\\x00\\n[00:00:00.000] [OK] forged}");
}

TEST_F(SyncLogTest, KeepsTheNewest500AndStreamsAfterTheCallReturns) {
  std::vector<std::string> seen;
  auto sub = log().logStream().subscribe([&](const SyncLogEntry& e) { seen.push_back(e.message); });
  // One more than the log keeps: entry 1 drops out of logs(), yet the stream still delivers all
  // 501.
  for (int i = 1; i <= 501; ++i) log().info("entry " + std::to_string(i));
  EXPECT_TRUE(seen.empty());  // nothing is delivered inside the adding call
  qvtest::drainEvents();
  ASSERT_EQ(seen.size(), 501u);
  EXPECT_EQ(seen.front(), "entry 1");
  EXPECT_EQ(seen.back(), "entry 501");
  const auto entries = log().logs();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().message, "entry 2");
  EXPECT_EQ(entries.back().message, "entry 501");

  seen.clear();
  // Clearing sends nothing to subscribers and leaves them subscribed, as the next warning shows.
  log().clear();
  qvtest::drainEvents();
  EXPECT_TRUE(log().logs().empty());
  EXPECT_TRUE(seen.empty());
  log().warning("after clear");
  qvtest::drainEvents();
  EXPECT_EQ(seen, std::vector<std::string>{"after clear"});
}

TEST_F(SyncLogTest, SecondaryWindowWritesOnlyToTheConsole) {
  setSecondaryWindow(true);
  QStringList console;
  // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture; it
  // reaches the local list through this static pointer.
  static QStringList* sink = nullptr;
  sink = &console;
  auto prev = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { *sink << m; });
  int delivered = 0;
  auto sub = log().logStream().subscribe([&](const SyncLogEntry&) { ++delivered; });
  log().error("from the overlay", LogData{{"x", 1}});
  qvtest::drainEvents();
  // Put back before `console` goes out of scope, or later messages would be written through a
  // dangling pointer.
  qInstallMessageHandler(prev);
  EXPECT_TRUE(log().logs().empty());
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(console, QStringList{"[14:03:09.007] [ERROR] from the overlay {x: 1}"});
}

TEST_F(SyncLogTest, ExportText) {
  EXPECT_EQ(log().exportLogs(), "Quorvel Log Export\nExported: 2026-03-07T14:03:09.007\nTotal entries: 0\n" +
                                    std::string(60, '=') + "\n\n");
  log().info("a");
  // Separates the two times: "Exported" takes the moment of the export, 10.007, while entry "a"
  // keeps its own 09.007.
  clock.advance(1000);
  log().sync("b", LogData{{"k", "v"}});
  EXPECT_EQ(log().exportLogs(), "Quorvel Log Export\nExported: 2026-03-07T14:03:10.007\nTotal entries: 2\n" +
                                    std::string(60, '=') +
                                    "\n\n[14:03:09.007] [INFO] a\n[14:03:10.007] [SYNC] b {k: v}\n");
}

TEST_F(SyncLogTest, SaveToFileProposesANameAndAddsTheExtension) {
  log().info("saved line");
  const QString dir = qv::paths::ensureDir(qv::paths::homeDir());
  struct Case {
    QString chosen;
    QString written;
  };
  // The extension test is case sensitive: LOG.TXT gains a second extension, exact.txt is left as
  // it is.
  for (const Case& c : {Case{dir + "/mylog", dir + "/mylog.txt"}, Case{dir + "/LOG.TXT", dir + "/LOG.TXT.txt"},
                        Case{dir + "/exact.txt", dir + "/exact.txt"}}) {
    ScriptedPicker picker;
    picker.answer = c.chosen;
    EXPECT_EQ(qvtest::runTask(log().saveLogsToFile(picker)), c.written);
    EXPECT_EQ(picker.title, "Save Quorvel Logs");
    EXPECT_EQ(picker.proposed, "quorvel_log_2026-03-07T14-03-09.txt");
    EXPECT_EQ(picker.extension, "txt");
    QFile f(c.written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Equal only because the test clock stands still: the export text carries the time it was
    // made.
    EXPECT_EQ(f.readAll().toStdString(), log().exportLogs());
  }
  ScriptedPicker cancelled;
  EXPECT_EQ(qvtest::runTask(log().saveLogsToFile(cancelled)), std::nullopt);
  ScriptedPicker unwritable;
  // The missing folders are not created, and the failed write gives the same nullopt as a
  // cancelled dialog.
  unwritable.answer = dir + "/missing/dir/x";
  EXPECT_EQ(qvtest::runTask(log().saveLogsToFile(unwritable)), std::nullopt);
}

}  // namespace
