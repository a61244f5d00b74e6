// A show the settings store cannot save: the status bar says so until a write succeeds, and a
// close asks first; a data folder that another instance took over stops this window's saving,
// and the operator is told once.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <cerrno>

#include "app/core/services/data_folder_watch.h"
#include "app/l10n/write_error_reason.h"
#include "support/shell/composer_harness.h"
#include "support/test_files.h"

namespace {

using namespace shelltest;

// Past the start-up's timed steps (the first update check, 2 s after the start), whose settings
// would otherwise be written in the middle of a test.
constexpr int64_t kPastStartMs = 10'000;

// The status bar's warnings, first one first (the one the bar shows).
QStringList warnings(ComposerScreenState& s) {
  QStringList out;
  for (const StatusWarning& w : s.statusBarInputs().warnings) out << w.text;
  return out;
}

// The data folder replaced by a file (a clean-up, a mistaken copy): no change is needed for the
// operator to see the show is not saved; a close asks, Cancel keeps the program; once the way is
// free the store is written without a change, the warning goes and a close asks nothing.
TEST_F(ComposerHarness, AShowThatCannotBeSavedIsToldUntilAWriteSucceedsAndAQuitAsksFirst) {
  ComposerScreenState& s = startScreen();
  settle(kPastStartMs);
  ASSERT_TRUE(prefs().flush());
  EXPECT_FALSE(warnings(s).join('\n').contains("Show not saved"));
  const QString company = QFileInfo(qv::paths::dataDir()).absolutePath();
  ASSERT_TRUE(QDir(company).removeRecursively());
  qvtest::writeFile(company, "a file where the data folder was");

  const QString reason = writeErrorReason(ENOTDIR, *en);  // "Not a directory"
  const QString notSaved = en->status_showNotSaved(reason);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(DataFolderWatch::kPeriodMs);
    return !warnings(s).isEmpty() && warnings(s).front() == notSaved;
  })) << warnings(s).join(" | ").toStdString();

  dialogs.quitUnsavedAnswer = false;
  qvtest::ConsoleCapture console;
  window.send(MainWindowEvent::close);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle();
    return console.contains("[WINDOW] Close cancelled: the show is not saved");
  }));
  EXPECT_EQ(dialogs.quitUnsavedReasons, std::vector<QString>{reason});
  settle(5000);
  EXPECT_FALSE(s.isClosing());
  EXPECT_TRUE(exits.empty()) << "Cancel keeps the program running";

  ASSERT_TRUE(QFile::remove(company));
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(DataFolderWatch::kPeriodMs);
    return !warnings(s).contains(notSaved);
  })) << "the warning stays after a write succeeded";
  EXPECT_TRUE(QFileInfo::exists(prefs().storePath())) << "written with no change made";

  window.send(MainWindowEvent::close);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(100);
    return !exits.empty();
  }));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(dialogs.quitUnsavedReasons.size(), 1u) << "a saved show is closed without a question";
}

// The data folder removed, and another instance holds the lock file made in its place (one the
// guard could not refuse): this window stops writing the store, tells the operator once, keeps
// working in memory, and its exit leaves the other instance's store as it is.
TEST_F(ComposerHarness, ADataFolderAnotherInstanceTookOverStopsThisWindowsSavingAndSaysSo) {
  ComposerScreenState& s = startScreen();
  settle(kPastStartMs);
  ASSERT_TRUE(prefs().flush());
  const size_t noticesBefore = dialogs.notices.size();
  const QString lockPath = LockFileService::instance().lockFilePath();
  const QString folder = QFileInfo(lockPath).absolutePath();
  ASSERT_TRUE(QDir(QFileInfo(folder).absolutePath()).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(folder));
  const int other = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const QByteArray theirs = R"({"format": "quorvel_preferences", "formatVersion": 1, "values": {"locale": "fr"}})";
  qvtest::writeFile(prefs().storePath(), theirs);

  settle(DataFolderWatch::kPeriodMs);
  EXPECT_EQ(prefs().saveError(), PreferencesService::kWritingStopped);
  ASSERT_EQ(dialogs.notices.size(), noticesBefore + 1);
  EXPECT_EQ(dialogs.notices.back().first, "Show Not Saved");
  EXPECT_EQ(dialogs.notices.back().second, en->dialog_anotherInstanceBody());
  ASSERT_FALSE(warnings(s).isEmpty());
  EXPECT_EQ(warnings(s).front(), "Show not saved: another Quorvel instance uses the same data folder");

  // Working on: a changed window placement is kept in memory, never written over their store.
  window.frame = QRect(120, 80, 1300, 760);
  window.send(MainWindowEvent::moved);
  settle(DataFolderWatch::kPeriodMs);
  EXPECT_EQ(LocalPreferences(prefs()).windowX(), std::optional<double>(120));
  EXPECT_EQ(dialogs.notices.size(), noticesBefore + 1) << "told once";

  dialogs.quitUnsavedAnswer = true;
  window.send(MainWindowEvent::close);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(100);
    return !exits.empty();
  }));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(dialogs.quitUnsavedReasons, std::vector<QString>{"another Quorvel instance uses the same data folder"});
  EXPECT_FALSE(prefs().flush()) << "the exit's flush writes nothing";
  EXPECT_EQ(qvtest::readFile(prefs().storePath()), theirs);
  ::close(other);
}

}  // namespace
