// A show the settings store cannot save: the status bar says so until a write succeeds, and a
// close writes first and asks when that fails; a data folder that another instance took over
// stops this window's saving, the operator is told once, and once that instance has quit this
// window takes the folder back and stores its show.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cerrno>

#include "app/core/services/data_folder_watch.h"
#include "app/core/services/sync_log_service.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/write_error_reason.h"
#include "support/full_disk.h"
#include "support/shell/composer_harness.h"
#include "support/test_files.h"

namespace {

using namespace shelltest;

// Past the start-up's timed steps (the first update check, 2 s after the start), whose settings
// would otherwise be written in the middle of a test.
constexpr int64_t kPastStartMs = 10'000;

// Whether the sync log has a line with exactly this text.
bool syncLogSays(const std::string& text) {
  for (const auto& e : SyncLogService::instance().logs())
    if (e.message == text) return true;
  return false;
}

// Another instance takes the data folder: the folder removed (with this window's lock file) and
// made again, and the lock file in it held by another holder, as a second start's guard would
// after a clean-up. The holder's descriptor (closed: that instance quits), or -1.
int takeDataFolderAsAnotherInstance(const QString& lockPath) {
  const QString folder = QFileInfo(lockPath).absolutePath();
  if (!QDir(QFileInfo(folder).absolutePath()).removeRecursively() || !QDir().mkpath(folder)) return -1;
  const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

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
  const int other = takeDataFolderAsAnotherInstance(lockPath);
  ASSERT_GE(other, 0);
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

// The store's file replaced by a folder while the program runs and no edit follows (a clean-up):
// the close's own write comes first and finds it, so the quit asks (and Cancel keeps the
// program); the status bar says so within one look of the data folder watch; once the folder is
// gone, the close stores the show and asks nothing.
TEST_F(ComposerHarness, AStoreFileReplacedByAFolderWithNoEditIsToldAndAQuitAsksFirst) {
  ComposerScreenState& s = startScreen();
  settle(kPastStartMs);
  window.frame = QRect(120, 80, 1300, 760);
  window.send(MainWindowEvent::moved);
  settle();
  ASSERT_TRUE(prefs().flush());
  const QString store = prefs().storePath();
  ASSERT_TRUE(QFile::remove(store));
  ASSERT_TRUE(QDir().mkpath(store + "/a clean-up's folder"));
  const QString reason = writeErrorReason(EISDIR, *en);

  // At once, before the watch has looked.
  dialogs.quitUnsavedAnswer = false;
  qvtest::ConsoleCapture console;
  window.send(MainWindowEvent::close);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(10);
    return console.contains("[WINDOW] Close cancelled: the show is not saved") || !exits.empty();
  }));
  EXPECT_TRUE(exits.empty()) << "the close ended the program without a word";
  EXPECT_EQ(dialogs.quitUnsavedReasons, std::vector<QString>{reason});
  EXPECT_FALSE(s.isClosing());

  const QString notSaved = en->status_showNotSaved(reason);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(DataFolderWatch::kPeriodMs);
    return !warnings(s).isEmpty() && warnings(s).front() == notSaved;
  })) << warnings(s).join(" | ").toStdString();

  ASSERT_TRUE(QDir(store).removeRecursively());
  window.send(MainWindowEvent::close);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(100);
    return !exits.empty();
  }));
  EXPECT_EQ(dialogs.quitUnsavedReasons.size(), 1u) << "a show stored by the close's write is closed without a question";
  EXPECT_TRUE(QFileInfo(store).isFile());
  const QJsonObject values = QJsonDocument::fromJson(qvtest::readFile(store)).object().value("values").toObject();
  EXPECT_EQ(values.value(prefkeys::kWindowX).toDouble(), 120.0) << "what memory held is on disk";
}

// The close's own write is what decides, not what is known before it: with the last write done
// and the store in place, a disk full since (the close's write fails) asks too.
TEST_F(ComposerHarness, AQuitAsksWhenTheClosesOwnWriteFails) {
  startScreen();
  settle(kPastStartMs);
  ASSERT_TRUE(prefs().flush());
  qvtest::fillTheDisk();
  dialogs.quitUnsavedAnswer = true;
  window.send(MainWindowEvent::close);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(100);
    return !exits.empty();
  }));
  EXPECT_EQ(dialogs.quitUnsavedReasons, std::vector<QString>{writeErrorReason(ENOSPC, *en)});
}

// Another instance took the data folder (see above) and has quit since: at the next look this
// window takes the folder back and stores the show it holds, changes made meanwhile included; the
// status bar's line goes, the sync log says so, a later take-over is told again, and a close asks
// nothing.
TEST_F(ComposerHarness, ADataFolderTakenBackOnceTheOtherInstanceQuitStoresTheShowAndSaysSo) {
  ComposerScreenState& s = startScreen();
  settle(kPastStartMs);
  ASSERT_TRUE(prefs().flush());
  const size_t noticesBefore = dialogs.notices.size();
  const QString lockPath = LockFileService::instance().lockFilePath();
  const int other = takeDataFolderAsAnotherInstance(lockPath);
  ASSERT_GE(other, 0);
  qvtest::writeFile(prefs().storePath(), R"({"format": "quorvel_preferences", "formatVersion": 1, "values": {}})");
  settle(DataFolderWatch::kPeriodMs);
  ASSERT_EQ(prefs().saveError(), PreferencesService::kWritingStopped);
  // Changes made meanwhile: kept in memory.
  prefs().setString(prefkeys::kLocale, "de");
  window.frame = QRect(120, 80, 1300, 760);
  window.send(MainWindowEvent::moved);
  settle();

  ::close(other);  // the other instance quits
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(DataFolderWatch::kPeriodMs / 5);
    return prefs().saveError() == 0;
  })) << "still not saving: "
      << prefs().saveError();
  settle();  // the change of the save error reaches its listeners
  EXPECT_TRUE(LockFileService::instance().holdsLock());
  EXPECT_FALSE(warnings(s).join('\n').contains("Show not saved")) << warnings(s).join(" | ").toStdString();
  EXPECT_TRUE(
      syncLogSays("The other instance no longer uses the data folder: this window saved the show and saves it again"));
  ASSERT_TRUE(s.statusMessage());
  EXPECT_EQ(s.statusMessage()->text, "Show saved again: the other instance has quit") << "the operator reads it";
  const QJsonObject values =
      QJsonDocument::fromJson(qvtest::readFile(prefs().storePath())).object().value("values").toObject();
  EXPECT_EQ(values.value(prefkeys::kWindowX).toDouble(), 120.0) << "the change made while not saving";
  EXPECT_EQ(values.value(prefkeys::kLocale).toString(), "de");

  EXPECT_EQ(dialogs.notices.size(), noticesBefore + 1) << "told once, when it stopped";

  // Taken again later: told again.
  const int another = takeDataFolderAsAnotherInstance(lockPath);
  ASSERT_GE(another, 0);
  settle(DataFolderWatch::kPeriodMs);
  EXPECT_EQ(prefs().saveError(), PreferencesService::kWritingStopped);
  EXPECT_EQ(dialogs.notices.size(), noticesBefore + 2);
  ::close(another);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(DataFolderWatch::kPeriodMs);
    return prefs().saveError() == 0;
  }));

  window.send(MainWindowEvent::close);
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(100);
    return !exits.empty();
  }));
  EXPECT_TRUE(dialogs.quitUnsavedReasons.empty()) << "a saved show is closed without a question";
}

// The notice of a take-over says what is at stake: the whole show is only in this window now. In
// every language it names the way to keep it, File > Export Configuration, by the names the menus
// show (without the ellipsis).
TEST(AnotherInstanceNotice, NamesTheMenuEntryThatKeepsTheShowInEveryLanguage) {
  const auto withoutEllipsis = [](QString label) {
    for (const QString& dots : {QStringLiteral("..."), QStringLiteral("\u2026"), QStringLiteral("\u22ef")})
      if (label.endsWith(dots)) label.chop(dots.size());
    return label.trimmed();
  };
  for (const L10nLocale& locale : supportedLocales()) {
    const auto l10n = lookupAppLocalizations(locale);
    const QString body = l10n->dialog_anotherInstanceBody();
    const QString file = withoutEllipsis(l10n->menu_file());
    const QString exportEntry = withoutEllipsis(l10n->menu_exportConfiguration());
    const qsizetype at = body.indexOf(file);
    EXPECT_GE(at, 0) << locale.toString().toStdString() << ": " << body.toStdString();
    EXPECT_GT(body.indexOf(exportEntry, at), at) << locale.toString().toStdString() << ": " << body.toStdString();
  }
  EXPECT_TRUE(lookupAppLocalizations(L10nLocale("en"))
                  ->dialog_anotherInstanceBody()
                  .contains("the whole show now exists only in this window"));
}

}  // namespace
