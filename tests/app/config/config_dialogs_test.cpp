// The dialogs around configuration export and import: the progress state and its dialog (the
// operation starts with it, the dialog follows its reports and closes when it ends, whether it
// returned or threw, and cannot be dismissed meanwhile) and the question before opening a file
// from a newer program; the save dialog's proposed name and file filter.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <stdexcept>

#include "app/features/dialogs/config_progress.h"
#include "app/features/dialogs/config_progress_dialog.h"
#include "app/features/dialogs/version_warning.h"
#include "app/features/dialogs/version_warning_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/qt_dialog_port.h"
#include "engine/one_shot.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// The function-local static is built on the first call and lives until the program exits, so the
// reference stays valid for every test and for the port that asks for it again later.
const AppLocalizations& english() {
  static const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  return *en;
}

// A task started now and watched until it ends, with what it threw.
struct Started {
  // Set last, after error, so whoever sees it true can already read the outcome.
  bool done = false;
  // Stays null when the body returned normally.
  std::exception_ptr error;
};

// QCoro tasks start eagerly, so the body runs up to its first suspension before this returns to
// the test. The body is taken by value: the copy lives in the coroutine frame and keeps a
// temporary lambda, with its captures, alive across suspensions. The Started is only referenced
// and must outlive the task.
template <typename F>
QCoro::Task<void> watch(Started& s, F body) {
  try {
    co_await body();
  } catch (...) {
    // The exception is kept here rather than left in the task, so a test can wait on done alone
    // and inspect the failure afterwards.
    s.error = std::current_exception();
  }
  s.done = true;
}

// Polls for up to two seconds until a child of that type and name exists and is visible. On a
// timeout it returns what the last poll found, which is null when there is no such child. A null
// name matches a child of any name.
template <typename T>
T* openDialog(QWidget& parent, const char* name) {
  T* found = nullptr;
  qvtest::waitFor(
      [&]() {
        found = parent.findChild<T*>(name);
        return found != nullptr && found->isVisible();
      },
      2000);
  return found;
}

class DialogsTest : public ::testing::Test {
 protected:
  // Declared before the port, which takes its address: members are built in this order and
  // destroyed in reverse, so the port never outlasts its window.
  QWidget window;
  QtDialogPort port{&window, []() -> const AppLocalizations& { return english(); }, "1.2.3"};
  void SetUp() override {
    window.resize(800, 600);
    window.show();
  }
};

// Describes a file from 2.0.1 opened by program version 1.2.3. The date is passed through
// unchanged, so nullopt gives a warning without an export date.
VersionWarning newerWarning(std::optional<QDateTime> exported) {
  ConfigFileVersion file;
  file.formatVersion = 2;
  file.appVersion = "2.0.1";
  file.exportDate = exported;
  return VersionWarning{VersionWarningType::newerAppVersion, "This file was created with a newer Quorvel.", file,
                        "1.2.3"};
}

}  // namespace

TEST(ConfigProgressText, PercentageIsCutNotRounded) {
  // 0.999 must stay at 99%, so that 100% appears only for a finished operation. 0.29 guards the
  // arithmetic: in doubles 0.29 * 100 is slightly below 29, and simply dropping the fraction would
  // show 28%.
  const std::vector<std::pair<double, QString>> cases{{0.0, "0%"},  {0.004, "0%"},  {0.0999, "9%"}, {0.29, "29%"},
                                                      {0.5, "50%"}, {0.999, "99%"}, {1.0, "100%"}};
  for (const auto& [fraction, shown] : cases) EXPECT_EQ(progressPercentText(fraction), shown) << fraction;
}

TEST(ConfigProgressText, WaitingTextUntilTheFirstReportThenTheReportedText) {
  for (const auto& [kind, title, waiting] :
       {std::tuple{ConfigProgressKind::exporting, "Exporting Configuration", "Preparing export..."},
        std::tuple{ConfigProgressKind::importing, "Importing Configuration", "Reading configuration..."}}) {
    auto progress = std::make_shared<ConfigProgress>(kind);
    EXPECT_EQ(progress->title(english()), title);
    EXPECT_EQ(progress->statusLine(english()), waiting);
    EXPECT_EQ(progress->percentText(), "0%");
    // 0.456 is 45.6 percent, which is cut to 45.
    progress->callback()(0.456, "Hashing: a.mp4");
    EXPECT_EQ(progress->statusLine(english()), "Hashing: a.mp4");
    EXPECT_EQ(progress->percentText(), "45%");
  }
}

TEST(ConfigProgressRun, FinishesWhetherTheOperationReturnsOrThrowsAndIgnoresLateReports) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "returns");
    auto progress = std::make_shared<ConfigProgress>(ConfigProgressKind::exporting);
    int changes = 0;
    // Counts notifications: one for the report made inside the operation and one for its end.
    progress->onChanged = [&]() { ++changes; };
    ConfigProgressCallback kept;
    qv::OneShot<> release;
    // After it resumes, the coroutine still reads throws through its closure, so the function
    // object has to stay alive until the operation has ended.
    ConfigProgressOperation operation = [&](ConfigProgressCallback report) -> QCoro::Task<void> {
      // Keeps a copy of the callback so that it can be called after the operation has ended, and
      // again after its state is gone.
      kept = report;
      report(0.3, "Hashing: a.mp4");
      // The copy shares its completion with release, since completing release below is what
      // resumes the wait.
      qv::OneShot<> r = release;
      co_await r;
      if (throws) throw std::runtime_error("disk full");
    };
    Started s;
    auto task = watch(s, [&]() { return progress->run(operation); });
    EXPECT_FALSE(progress->isFinished()) << "runs until the operation ends";
    // The 0.3 report came before the first suspension, so it has already been counted when watch
    // returns.
    EXPECT_EQ(changes, 1);
    release.complete();
    EXPECT_TRUE(qvtest::waitFor([&]() { return s.done; }, 2000));
    EXPECT_TRUE(progress->isFinished());
    EXPECT_EQ(changes, 2) << "the end is a change the dialog sees";
    // run passes the operation's exception on to its caller after marking the state finished.
    EXPECT_EQ(static_cast<bool>(s.error), throws);
    kept(0.9, "late");
    EXPECT_EQ(progress->statusLine(english()), "Hashing: a.mp4");
    // A callback that outlives its state does nothing.
    progress.reset();
    kept(1.0, "after the dialog");
  }
}

TEST(ConfigProgressText, FormatDatePadsMonthAndDayButNotTheYear) {
  const std::vector<std::pair<QDate, QString>> cases{
      {QDate(2024, 3, 7), "2024-03-07"}, {QDate(2025, 12, 31), "2025-12-31"}, {QDate(987, 1, 2), "987-01-02"}};
  // The time is one minute before midnight, so a conversion to another time zone on the way could
  // show up as a different day.
  for (const auto& [date, shown] : cases) EXPECT_EQ(_formatDate(QDateTime(date, QTime(23, 59))), shown);
}

TEST(VersionWarningText, RowsCompareTheVersionsAndShowTheExportDateOnlyWhenKnown) {
  const VersionWarningContent dated =
      versionWarningContent(newerWarning(QDateTime(QDate(2024, 3, 7), QTime(9, 0))), english());
  EXPECT_EQ(dated.title, "Newer Version Detected");
  EXPECT_EQ(dated.message, "This file was created with a newer Quorvel.");
  EXPECT_EQ(dated.rows, (std::vector<VersionInfoRowText>{{"File created with:", "Quorvel 2.0.1"},
                                                         {"Your version:", "Quorvel 1.2.3"},
                                                         {"Exported on:", "2024-03-07"}}));
  EXPECT_EQ(dated.question, "Do you want to try opening this file anyway?");
  EXPECT_EQ(dated.cancelLabel, "Cancel");
  EXPECT_EQ(dated.openAnywayLabel, "Open Anyway");
  const VersionWarningContent undated = versionWarningContent(newerWarning(std::nullopt), english());
  // Checked fatally because back() on an empty list is undefined.
  ASSERT_EQ(undated.rows.size(), 2u);
  EXPECT_EQ(undated.rows.back().label, "Your version:");
}

TEST_F(DialogsTest, ProgressDialogFollowsTheOperationCannotBeDismissedAndClosesWhenItEnds) {
  qv::OneShot<> release;
  ConfigProgressCallback report;
  ConfigProgressOperation operation = [&](ConfigProgressCallback r) -> QCoro::Task<void> {
    // Hands the callback to the test, which then plays the part of the working operation while the
    // coroutine is suspended.
    report = r;
    qv::OneShot<> wait = release;
    co_await wait;
  };
  Started s;
  auto task = watch(s, [&]() { return port.runConfigProgress(ConfigProgressKind::importing, operation); });
  auto* dialog = openDialog<ConfigProgressDialog>(window, "importProgressDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(port.isTopPage());
  auto* status = dialog->findChild<QLabel*>("progressStatus");
  auto* percent = dialog->findChild<QLabel*>("progressPercent");
  auto* bar = dialog->findChild<QProgressBar*>("progressBar");
  ASSERT_TRUE(status && percent && bar);
  EXPECT_EQ(status->text(), "Reading configuration...");
  EXPECT_EQ(percent->text(), "0%");

  report(0.999, "Resolving file locations...");
  // Read straight after the report, without running the event loop: the labels are updated within
  // the call.
  EXPECT_EQ(status->text(), "Resolving file locations...");
  EXPECT_EQ(percent->text(), "99%");
  // The bar counts in thousandths, so 0.999 gives 999 while the label beside it is cut to 99%.
  EXPECT_EQ(bar->value(), 999);
  // One line, cut with an ellipsis.
  const QString longName = "Hashing: " + QString(200, QChar('x')) + ".mp4";
  report(0.5, longName);
  EXPECT_TRUE(status->text().endsWith(QChar(0x2026))) << status->text().toStdString();
  // Measured with the label's own font, as the cut depends on the width in pixels and not on a
  // number of characters.
  EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), ConfigProgressDialog::kContentWidth);

  // Escape and the window's close do not end it.
  QTest::keyClick(dialog, Qt::Key_Escape);
  dialog->close();
  // Lets any queued close or deletion take effect first, otherwise the dialog could look open
  // merely because nothing had been processed yet.
  qvtest::drainEvents();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(s.done);

  release.complete();
  EXPECT_TRUE(qvtest::waitFor([&]() { return s.done; }, 2000));
  EXPECT_FALSE(s.error);
  // A deferred deletion only happens when events are processed, so they are drained before looking
  // for the dialog.
  qvtest::drainEvents();
  EXPECT_EQ(window.findChild<ConfigProgressDialog*>(), nullptr) << "closed and deleted";
  EXPECT_TRUE(port.isTopPage());
}

TEST_F(DialogsTest, ProgressDialogClosesWhenTheOperationThrowsAndTheErrorReachesTheCaller) {
  ConfigProgressOperation operation = [](ConfigProgressCallback r) -> QCoro::Task<void> {
    r(0.2, "Writing configuration...");
    throw std::runtime_error("Could not write configuration file");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of travelling through the returned task.
    co_return;
  };
  Started s;
  auto task = watch(s, [&]() { return port.runConfigProgress(ConfigProgressKind::exporting, operation); });
  EXPECT_TRUE(qvtest::waitFor([&]() { return s.done; }, 2000));
  // Has to be fatal, because rethrowing a null exception pointer is undefined.
  ASSERT_TRUE(s.error);
  EXPECT_THROW(std::rethrow_exception(s.error), std::runtime_error);
  qvtest::drainEvents();
  EXPECT_EQ(window.findChild<ConfigProgressDialog*>(), nullptr);
  EXPECT_TRUE(port.isTopPage());
}

TEST_F(DialogsTest, VersionQuestionAnswersTrueOnlyForOpenAnyway) {
  struct Case {
    const char* name;
    std::function<void(QDialog*)> act;
    bool answer;
  };
  const std::vector<Case> cases{
      {"Open Anyway", [](QDialog* d) { d->findChild<QPushButton*>("versionWarningOpenAnyway")->click(); }, true},
      {"Cancel", [](QDialog* d) { d->findChild<QPushButton*>("versionWarningCancel")->click(); }, false},
      {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Optional so that a question that never answered differs from one answered false: nullopt
    // compares unequal to both.
    std::optional<bool> answer;
    Started s;
    auto task = watch(s, [&]() -> QCoro::Task<void> {
      answer = co_await port.showVersionWarning(newerWarning(QDateTime(QDate(2024, 3, 7), QTime(9, 0))));
    });
    auto* dialog = openDialog<VersionWarningDialog>(window, "versionWarningDialog");
    ASSERT_NE(dialog, nullptr);
    QStringList values;
    for (auto* l : dialog->findChildren<QLabel*>("versionInfoValue")) values << l->text();
    EXPECT_EQ(values, (QStringList{"Quorvel 2.0.1", "Quorvel 1.2.3", "2024-03-07"}));
    c.act(dialog);
    EXPECT_TRUE(qvtest::waitFor([&]() { return s.done; }, 2000));
    EXPECT_EQ(answer, c.answer);
    // Clears away this case's dialog, so that the next round's search by the same name cannot find
    // the old one.
    qvtest::drainEvents();
  }
}

TEST_F(DialogsTest, SaveDialogProposesTheNameWithOneExtensionUnderItsFilter) {
  struct Case {
    QString suggested, extension, proposed, filter;
  };
  // The first name lacks the extension and gets it; the second already ends in .txt and must not
  // become .txt.txt. In the filter, U+2066 is the Unicode left-to-right isolate placed before the
  // pattern.
  const std::vector<Case> cases{
      {"quorvel-config", "qvl", "quorvel-config.qvl", QString::fromUtf8("Quorvel configuration \u2066(*.qvl)")},
      {"quorvel_log_2026-03-07T14-03-09.txt", "txt", "quorvel_log_2026-03-07T14-03-09.txt",
       QString::fromUtf8("Log \u2066(*.txt)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed.toStdString());
    // Starts with a text, so the nullopt expected at the end can only have come from the port.
    std::optional<QString> answer{QStringLiteral("not answered")};
    Started s;
    auto task =
        watch(s, [&]() -> QCoro::Task<void> { answer = co_await port.pickSaveFile("Save", c.suggested, c.extension); });
    // The null name accepts whichever file dialog the port has opened under the window.
    auto* dialog = openDialog<QFileDialog>(window, nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{c.filter});
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).fileName(), c.proposed);
    dialog->reject();
    EXPECT_TRUE(qvtest::waitFor([&]() { return s.done; }, 2000));
    EXPECT_EQ(answer, std::nullopt) << "a cancelled save dialog answers none";
    qvtest::drainEvents();
  }
}
