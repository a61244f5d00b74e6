// The update dialog (which download addresses it opens) and the two dialogs' widgets over their
// models, offscreen.
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include "app/features/dialogs/bug_report_dialog.h"
#include "app/features/dialogs/update_available_dialog.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;
using namespace qvtest;

namespace {

// Builds update results without a network, then drives the update and bug report dialogs and
// checks what they show, open and send. `available` runs its UpdateInfo through
// UpdateService::evaluate against a running 1.0.0, so the offered 2.0.0 reaches the dialog through
// the same rule the service applies. The update tests inject an opener that records addresses, and
// the bug report tests inject ports and the virtual clock, so no browser or real waiting is
// involved. Many widgets are looked up by object name, so renaming one in a dialog breaks these
// tests.
UpdateCheckResult available(std::optional<std::string> url, bool required = false, std::string notes = "") {
  UpdateInfo info;
  info.current = "2.0.0";
  info.releaseNotes = std::move(notes);
  info.downloadUrl = std::move(url);
  info.required = required;
  return UpdateService::evaluate("1.0.0", info);
}

TEST(UpdateDownload, OnlySecureAddressesAreOpened) {
  struct Case {
    std::optional<std::string> address;
    bool opened;
  };
  const Case cases[] = {
      {"https://downloads.example/quorvel-2.0.0.deb", true},
      {"HTTPS://downloads.example/x", true},
      {"http://downloads.example/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ms-windows-store://pdp/?productid=1", false},
      {"https://", false},
      {"not an address", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.value_or("(none)"));
    std::vector<QUrl> asked;
    const UpdateAvailableModel model(available(c.address));
    // This opener accepts whatever it gets, so a false result can only come from the model's own
    // refusal.
    const bool opened = model._launchWebsiteDownload([&](const QUrl& u) {
      asked.push_back(u);
      return true;
    });
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(asked.size(), c.opened ? 1u : 0u);
  }
  // The system refusing the address leaves the dialog open.
  const UpdateAvailableModel model(available("https://downloads.example/x"));
  EXPECT_FALSE(model._launchWebsiteDownload([](const QUrl&) { return false; }));
}

class SupportDialogTest : public UserDirTest {
 protected:
  // The English scope goes onto the window before a test builds its dialog on it; the literal
  // texts compared below depend on that language.
  void SetUp() override {
    UserDirTest::SetUp();
    window.resize(900, 700);
    LocalizationScope::install(&window, L10nLocale(QStringLiteral("en")));
    window.show();
  }
  // As a fixture member it outlives the dialogs that the test bodies build on it.
  QWidget window;
};

// `opened` is shared by the three blocks: it must still be empty after the http address, so the
// single entry at the end belongs to the https one.
TEST_F(SupportDialogTest, UpdateDialogShowsWhatTheResultHolds) {
  std::vector<QUrl> opened;
  auto open = [&](const QUrl& u) {
    opened.push_back(u);
    return true;
  };
  {
    UpdateAvailableDialog d(&window, available("https://d.example/x", false, ""), open);
    EXPECT_NE(d.laterButton(), nullptr);
    EXPECT_EQ(d.findChild<QPlainTextEdit*>("releaseNotes"), nullptr) << "no What's New without notes";
    EXPECT_EQ(d.findChild<QWidget*>("requiredNotice"), nullptr);
    EXPECT_EQ(d.findChild<QLabel*>("currentVersionLabel")->text(), "1.0.0");
    EXPECT_EQ(d.findChild<QLabel*>("newVersionLabel")->text(), "2.0.0");
  }
  {
    UpdateAvailableDialog d(&window, available("http://d.example/x", true, "Faster start"), open);
    EXPECT_EQ(d.laterButton(), nullptr) << "a required update offers no Later";
    EXPECT_NE(d.findChild<QWidget*>("requiredNotice"), nullptr);
    EXPECT_EQ(d.findChild<QPlainTextEdit*>("releaseNotes")->toPlainText(), "Faster start");
    // Shown before the click, because a dialog that was never shown would report itself as not
    // visible anyway.
    d.show();
    d.downloadButton()->click();
    EXPECT_TRUE(d.isVisible()) << "an address that is not https is not opened";
    EXPECT_TRUE(opened.empty());
  }
  {
    UpdateAvailableDialog d(&window, available("https://d.example/x"), open);
    d.show();
    d.downloadButton()->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://d.example/x"));
  }
}

TEST_F(SupportDialogTest, BugReportDialogFollowsItsModel) {
  // The test keeps this end and completes it later; until then the dialog stays in its sending
  // state.
  qv::OneShot<BugReportResult> reply;
  std::vector<BugReportInput> sent;
  BugReportPorts ports;
  ports.submitReport = [&](BugReportInput in) -> QCoro::Task<BugReportResult> {
    sent.push_back(in);
    // A copy shares its completion with `reply`, so completing that one resumes this wait.
    qv::OneShot<BugReportResult> r = reply;
    BugReportResult result = co_await r;
    co_return result;
  };
  ports.storedEmail = [] { return std::optional<std::string>("op@example.com"); };
  ports.storeEmail = [](std::string) -> QCoro::Task<void> { co_return; };
  ports.pickFiles = [](QStringList) -> QCoro::Task<QStringList> { co_return QStringList(); };
  ports.openUrl = [](const QUrl&) { return true; };

  auto* d = new BugReportDialog(&window, false, std::nullopt, ports, clock);
  d->show();
  EXPECT_TRUE(d->typeSelector()->isVisible());
  EXPECT_TRUE(d->stepsSection()->isVisible());
  EXPECT_EQ(d->emailField()->text(), "op@example.com");
  EXPECT_EQ(d->closeButton()->text(), "Cancel");

  // Summary and details are both empty here, so validation stops the report before the port is
  // called.
  d->submitButton()->click();
  drainEvents();
  EXPECT_TRUE(d->errorLabel()->isVisible());
  EXPECT_EQ(d->errorLabel()->text(), "Please provide a summary or description");
  EXPECT_TRUE(sent.empty());

  d->findChild<QPushButton*>("typeFeedback")->click();
  EXPECT_FALSE(d->stepsSection()->isVisible());
  EXPECT_EQ(d->summaryField()->placeholderText(), "Brief summary of your feedback...");

  d->summaryField()->setFocus();
  // Key clicks emit textEdited as typing does, which setText() would not.
  QTest::keyClicks(d->summaryField(), "Great tool");
  EXPECT_FALSE(d->errorLabel()->isVisible()) << "an edit of the summary clears the error";
  d->submitButton()->click();
  drainEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].summary, "Great tool");
  EXPECT_EQ(sent[0].reportType, ReportType::feedback);
  EXPECT_FALSE(d->closeButton()->isVisible()) << "no way out while sending";
  EXPECT_TRUE(d->summaryField()->isReadOnly());
  // QDialog also calls reject() for the Escape key, so this covers leaving by keyboard while the
  // report is under way.
  d->reject();
  EXPECT_TRUE(d->isVisible());

  reply.complete(BugReportResult::ok());
  drainEvents();
  EXPECT_EQ(d->pages()->currentIndex(), 1);
  EXPECT_EQ(d->findChild<QLabel*>("thankYouText")->text(),
            "Report submitted successfully. Thank you for your feedback!");
  // The thank-you page closes the dialog by itself once these 2000 ms of virtual time have passed.
  clock.advance(2000);
  drainEvents();
  EXPECT_FALSE(d->isVisible());
  delete d;
}

// The `true` argument selects this form: the type choice is hidden while the steps stay, and the
// given text is filled into the details.
TEST_F(SupportDialogTest, TheUncleanEndFormHasNoTypeChoice) {
  BugReportPorts ports;
  ports.submitReport = [](BugReportInput) -> QCoro::Task<BugReportResult> { co_return BugReportResult::ok(); };
  ports.storedEmail = [] { return std::optional<std::string>(); };
  ports.storeEmail = [](std::string) -> QCoro::Task<void> { co_return; };
  ports.openUrl = [](const QUrl&) { return true; };
  BugReportDialog d(&window, true, QStringLiteral("Quorvel did not shut down properly."), ports, clock);
  d.show();
  EXPECT_FALSE(d.typeSelector()->isVisible());
  EXPECT_TRUE(d.stepsSection()->isVisible());
  EXPECT_EQ(d.closeButton()->text(), "Not Now");
  EXPECT_EQ(d.detailsField()->toPlainText(), "Quorvel did not shut down properly.");
  EXPECT_EQ(d.findChild<QLabel*>("bugReportTitle")->text(), "Unexpected Shutdown Detected");
}

}  // namespace
