// The sync log panel over the real log service: its lines, the 500-entry limit reaching the panel,
// clearing, the auto-scroll switch and saving through the dialog port.
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <cerrno>
#include <cstring>

#include "app/core/services/save_file_picker.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/theme/app_colors.h"
#include "app/features/composer/widgets/sync_log_panel.h"
#include "app/features/composer/widgets/sync_log_panel_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Drives a SyncLogPanel over the shared SyncLogService, with a scripted save dialog and a clock
// that the tests move by hand. Entries written to the log reach the panel through a stream, so the
// tests wait for a line count or a text before they read. Line formatting and the wording of
// failed saves are also checked directly, through syncLogLine() and
// SyncLogPanelModel::saveFailureText(). The log is a single shared instance, so the fixture resets
// it before and after each of its tests.
class ScriptedPicker : public SaveFilePicker {
 public:
  std::optional<QString> answer;
  int asked = 0;
  QString title;
  // Counts the call, notes the title and hands back a copy of `answer`, so one answer serves for
  // several saves. An empty answer stands for a cancelled dialog.
  QCoro::Task<std::optional<QString>> pickSaveFile(QString t, QString, QString) override {
    ++asked;
    title = t;
    co_return std::optional<QString>(answer);
  }
};

class SyncLogPanelTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    SyncLogService::resetForTests();
    LocalizationScope::install(&host, L10nLocale::parse("en"));
  }
  void TearDown() override {
    // The panel must go before the log it listens to is reset. It also must not be left to `host`:
    // members are destroyed in reverse order, so `picker` would be gone by the time `host` deletes
    // its children.
    delete panel;
    SyncLogService::resetForTests();
    UserDirTest::TearDown();
  }
  // Built on request and not in SetUp(), so a test can first write to the log or change the
  // language. A second call overwrites the pointer without deleting the earlier panel; a test that
  // opens twice has to delete the first one itself.
  SyncLogPanel& open() {
    panel = new SyncLogPanel(log(), picker, clock, &host);
    host.resize(320, 600);
    panel->resize(320, 600);
    return *panel;
  }
  SyncLogService& log() { return SyncLogService::instance(); }
  // An empty QTextDocument still has one block, so blockCount() alone would report 1 for a cleared
  // list.
  int lineCount() const { return panel->lines()->document()->isEmpty() ? 0 : panel->lines()->document()->blockCount(); }
  QString line(int i) const { return panel->lines()->document()->findBlockByNumber(i).text(); }
  // Waits until the panel holds `n` lines (entries reach it through the log's stream).
  bool waitForLines(int n) {
    return qvtest::waitFor([&]() { return lineCount() == n && int(panel->model().logs().size()) == n; });
  }

  QWidget host;
  ScriptedPicker picker;
  SyncLogPanel* panel = nullptr;
};

}  // namespace

TEST(SyncLogLines, TagsColoursAndData) {
  SyncLogEntry e;
  // 52 ms has to be padded to three digits: "14:03:07.052".
  e.timestamp = QDateTime(QDate(2026, 3, 7), QTime(14, 3, 7, 52));
  e.type = SyncLogType::resync;
  e.message = "Drift corrected";
  SyncLogLine l = syncLogLine(e);
  EXPECT_EQ(l.time, "14:03:07.052");
  EXPECT_EQ(l.tag, "RESYNC");
  EXPECT_EQ(l.colour, AppColors::warning());
  EXPECT_EQ(l.data, "") << "no data map: the message alone";
  e.data = LogData{};
  EXPECT_EQ(syncLogLine(e).data, " ") << "an empty map: the message and one space";
  // Sorted by key, this would start with audio. The expected text keeps the order in which the
  // pairs are given here.
  e.data = LogData{{"ip", "127.0.0.1"}, {"drift", 42}, {"audio", true}};
  EXPECT_EQ(syncLogLine(e).data, " ip=127.0.0.1 drift=42 audio=true") << "the map's own order";
  const std::pair<SyncLogType, const char*> tags[] = {{SyncLogType::info, "INFO"},
                                                      {SyncLogType::sync, "SYNC"},
                                                      {SyncLogType::warning, "WARN"},
                                                      {SyncLogType::error, "ERROR"},
                                                      {SyncLogType::success, "OK"}};
  for (const auto& [type, tag] : tags) {
    e.type = type;
    EXPECT_EQ(syncLogLine(e).tag, tag);
  }
  EXPECT_EQ(syncLogTypeColour(SyncLogType::sync), AppColors::info());
  EXPECT_EQ(syncLogTypeColour(SyncLogType::error), AppColors::error());
  EXPECT_EQ(syncLogTypeColour(SyncLogType::success), AppColors::success());
}

TEST_F(SyncLogPanelTest, LinesFollowTheLogAndItsLimit) {
  log().info("Before the panel");
  SyncLogPanel& p = open();
  // There is no wait here: the entry is older than the panel, so the panel has to pick it up while
  // it is being built.
  EXPECT_EQ(lineCount(), 1) << "the panel starts with the log as it is";
  EXPECT_TRUE(p.lines()->isVisibleTo(&p));

  log().sync("Position sent", LogData{{"ms", 1200}});
  ASSERT_TRUE(waitForLines(2));
  EXPECT_TRUE(line(1).endsWith("Position sent ms=1200")) << line(1).toStdString();
  EXPECT_TRUE(line(1).contains("SYNC"));

  // Filled to the limit, each new entry pushes the oldest line out of the panel as well.
  for (size_t i = 2; i < SyncLogService::kMaxEntries; ++i) log().info(QString("entry %1").arg(i));
  ASSERT_TRUE(waitForLines(int(SyncLogService::kMaxEntries)));
  log().warning("Newest");
  // The line count stays at kMaxEntries when an entry comes in and another goes out, so waiting
  // for a count would not show the arrival. The text of the last line does.
  ASSERT_TRUE(qvtest::waitFor([&]() { return line(lineCount() - 1).endsWith("Newest"); }));
  EXPECT_EQ(lineCount(), int(SyncLogService::kMaxEntries));
  // "Before the panel" was the oldest line and has gone, which moves the second entry to the top.
  EXPECT_TRUE(line(0).endsWith("Position sent ms=1200")) << line(0).toStdString();

  // Clear empties the log and the panel; the next entry brings back a list of that entry alone.
  p.clearButton()->click();
  EXPECT_TRUE(log().logs().empty());
  EXPECT_FALSE(p.lines()->isVisibleTo(&p));
  bool emptyTextShown = false;
  for (QLabel* l : p.findChildren<QLabel*>())
    emptyTextShown |= l->text() == "No sync activity yet" && l->isVisibleTo(&p);
  EXPECT_TRUE(emptyTextShown);
  log().error("After clear");
  ASSERT_TRUE(waitForLines(1));
  EXPECT_TRUE(line(0).endsWith("After clear"));
  EXPECT_TRUE(p.lines()->isVisibleTo(&p));
}

TEST_F(SyncLogPanelTest, AutoScrollFollowsNewEntriesOnlyWhileOn) {
  SyncLogPanel& p = open();
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  for (int i = 0; i < 200; ++i) log().info(QString("line %1").arg(i));
  ASSERT_TRUE(waitForLines(200));
  QScrollBar* bar = p.lines()->verticalScrollBar();
  // If everything fitted without scrolling, value and maximum would both be 0 and the check for
  // following would prove nothing.
  ASSERT_GT(bar->maximum(), 0);
  ASSERT_TRUE(qvtest::waitFor([&]() { return bar->value() == bar->maximum(); })) << "on: the list follows";
  EXPECT_EQ(p.autoScrollButton()->toolTip(), "Auto-scroll on");

  p.autoScrollButton()->click();
  EXPECT_EQ(p.autoScrollButton()->toolTip(), "Auto-scroll off");
  // Moves to the top by hand, far from the end, so any scrolling caused by the next entry would
  // show.
  bar->setValue(0);
  log().info("while off");
  ASSERT_TRUE(waitForLines(201));
  // Processes what is still queued, so that a late scroll would have happened before the position
  // is checked.
  qvtest::drainEvents();
  EXPECT_EQ(bar->value(), 0) << "off: the list stays where the operator left it";

  // Turning it back on does not move the list until the next entry.
  p.autoScrollButton()->click();
  qvtest::drainEvents();
  EXPECT_EQ(bar->value(), 0);
  log().info("back on");
  ASSERT_TRUE(waitForLines(202));
  ASSERT_TRUE(qvtest::waitFor([&]() { return bar->value() == bar->maximum(); }));
}

TEST_F(SyncLogPanelTest, SavingWritesTheExportAndSaysWhere) {
  SyncLogPanel& p = open();
  log().success("Connected", LogData{{"server", "Stage"}});
  ASSERT_TRUE(waitForLines(1));

  picker.answer.reset();
  p.saveButton()->click();
  // Waits for the dialog to have been asked before draining events. An empty notice would
  // otherwise prove nothing, as it is empty before the save starts as well.
  ASSERT_TRUE(qvtest::waitFor([&]() { return picker.asked == 1; }));
  qvtest::drainEvents();
  EXPECT_EQ(p.snackText(), "") << "a cancelled dialog shows nothing";

  // Given without an extension: the save appends ".txt", and the notice names the path really
  // written.
  const QString path = root() + "/show_log";
  picker.answer = path;
  p.saveButton()->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return !p.snackText().isEmpty(); }));
  EXPECT_EQ(p.snackText(), "Logs saved to: " + path + ".txt");
  QFile saved(path + ".txt");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll().contains("[OK] Connected"));

  // The two steps pin the limit exactly: after 2999 ms the notice is still there, and the one
  // millisecond more makes 3000.
  clock.advance(2999);
  EXPECT_FALSE(p.snackText().isEmpty());
  clock.advance(1);
  EXPECT_EQ(p.snackText(), "") << "the notice goes after 3 s";
}

namespace {

// The colour at the middle of the notice's top edge (its border, when it has one).
QColor snackEdge(const SyncLogPanel& p) {
  auto* snack = p.findChild<QLabel*>("syncLogSnack");
  const QImage shot = snack->grab().toImage();
  return shot.pixelColor(shot.width() / 2, 0);
}

}  // namespace

// A failure looks like one (in the theme's error colour) and stays until it is seen: until the
// next action in the panel or a click on it, where news of a save goes after 3 s.
// The save dialog speaks the panel's language.
TEST_F(SyncLogPanelTest, TheSaveDialogIsTitledInThePanelsLanguage) {
  // Replaces the English scope from SetUp() and must come before open(), so that the panel is
  // built in German.
  LocalizationScope::install(&host, L10nLocale::parse("de"));
  SyncLogPanel& p = open();
  picker.answer.reset();
  p.saveButton()->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return picker.asked == 1; }));
  const AppLocalizations* de = LocalizationScope::catalogueFor(&p);
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(picker.title, de->dialog_saveLogsTitle());
  // Guards against a German catalogue that merely repeats the English title, which the comparison
  // above would let through.
  EXPECT_NE(picker.title, "Save Quorvel Logs");
}

TEST_F(SyncLogPanelTest, AFailedSaveLooksLikeAFailureAndStaysUntilSeen) {
  SyncLogPanel& p = open();
  log().success("Connected", LogData{{"server", "Stage"}});
  ASSERT_TRUE(waitForLines(1));
  picker.answer = root() + "/show_log";
  p.saveButton()->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return !p.snackText().isEmpty(); }));
  EXPECT_NE(snackEdge(p), AppColors::error()) << "news of a save is no failure";

  // The missing folder makes the write fail, while the name itself is the one that worked before.
  picker.answer = root() + "/no such folder/show_log";
  p.saveButton()->click();
  // The clock has not moved, so the notice of the first save may still stand. Waiting for any text
  // could end on that one, hence the wait for the beginning of the failure text.
  ASSERT_TRUE(qvtest::waitFor([&]() { return p.snackText().startsWith("Logs not saved: "); }));
  EXPECT_EQ(snackEdge(p), AppColors::error());
  // Ten minutes, 600'000 ms, against the 3000 ms after which news of a save disappears.
  clock.advance(10 * 60'000);
  EXPECT_TRUE(p.snackText().startsWith("Logs not saved: ")) << "a failure stays until it is seen";
  QTest::mouseClick(p.findChild<QLabel*>("syncLogSnack"), Qt::LeftButton);
  EXPECT_EQ(p.snackText(), "") << "a click dismisses it";

  p.saveButton()->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return !p.snackText().isEmpty(); }));
  p.clearButton()->click();
  EXPECT_EQ(p.snackText(), "") << "the next action in the panel dismisses it";
}

// A save that fails says that the logs were not saved, and why, all of it in the operator's
// language: a folder that does not exist (German, Persian), and every other reason a write meets,
// in every language, never the C library's English.
TEST_F(SyncLogPanelTest, AFailedSaveSaysTheLogsWereNotSavedAndWhyInTheOperatorsLanguage) {
  for (const char* tag : {"de", "fa"}) {
    SCOPED_TRACE(tag);
    LocalizationScope::install(&host, L10nLocale::parse(tag));
    const auto l10n = lookupAppLocalizations(L10nLocale::parse(tag));
    SyncLogPanel& p = open();
    log().success("Connected", LogData{{"server", "Stage"}});
    ASSERT_TRUE(waitForLines(1));
    picker.answer = root() + "/no such folder/show_log";
    p.saveButton()->click();
    ASSERT_TRUE(qvtest::waitFor([&]() { return !p.snackText().isEmpty(); }));
    EXPECT_EQ(p.snackText(), l10n->log_logsNotSaved(l10n->error_folderMissing())) << p.snackText().toStdString();
    // Each language needs a new panel. Clearing the pointer lets TearDown() delete it without harm
    // if the next round stops early, and emptying the log makes waitForLines(1) hold again.
    delete panel;
    panel = nullptr;
    log().clear();
  }

  const auto en = lookupAppLocalizations(L10nLocale::parse("en"));
  EXPECT_EQ(SyncLogPanelModel::saveFailureText(ENOENT, *en), "Logs not saved: the folder does not exist");
  // EXDEV has no sentence of its own and falls back to the general one with the error number.
  EXPECT_EQ(SyncLogPanelModel::saveFailureText(EXDEV, *en), QString("Logs not saved: system error %1").arg(EXDEV));
  const int reasons[] = {ENOSPC, EDQUOT,       EROFS, EACCES, EPERM,  ENOENT, ENOTDIR,
                         EISDIR, ENAMETOOLONG, EIO,   EXDEV,  EMFILE, 0};
  for (const L10nLocale& locale : supportedLocales()) {
    // English is the text the others are compared with, so it would fail against itself.
    if (locale.language == "en") continue;
    const auto l10n = lookupAppLocalizations(locale);
    for (int error : reasons) {
      const QString text = SyncLogPanelModel::saveFailureText(error, *l10n);
      EXPECT_NE(text, SyncLogPanelModel::saveFailureText(error, *en)) << l10n->localeName.toStdString() << " " << error;
      // 0 is no error code, so its strerror() text names no reason that could slip into the
      // message. It still has to read differently from English.
      if (error != 0) {
        EXPECT_FALSE(text.contains(QString::fromLocal8Bit(strerror(error)), Qt::CaseInsensitive));
      }
    }
  }
}
