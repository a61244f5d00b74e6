// The bug report dialog's model on virtual time with scripted ports: what Submit sends, the
// attachment rules, the crash form, the thank-you view and results that come too late.
#include "app/features/dialogs/bug_report_model.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGlyphRun>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <cerrno>

#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/locale_font.h"
#include "support/qv_test.h"

using namespace quorvel;
using namespace qvtest;

namespace {

// Stands in for what the model reaches outside itself. The ports write what the model hands them
// into the fields below, and the tests read them there. The ports and the catalogue getter hold a
// pointer to the fixture, so a model must not use them once the test object is gone.
class BugReportModelTest : public UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    // The English catalogue lets the tests compare against literal sentences.
    catalogue = lookupAppLocalizations(L10nLocale(QStringLiteral("en")));
  }

  // Each call builds a fresh set of ports over the same fixture fields, so two models made in one
  // test share the stored address and the list of sent reports.
  BugReportPorts ports() {
    BugReportPorts p;
    // This lambda is no coroutine itself: it passes on the task of answer(), whose frame holds the
    // input and the fixture pointer. A report under way therefore does not depend on the lambda,
    // which may be destroyed together with its model.
    p.submitReport = [this](BugReportInput input) -> QCoro::Task<BugReportResult> { return answer(std::move(input)); };
    p.storedEmail = [this] { return storedEmail; };
    // The address goes into the same list as the submit, so a test can check which of the two came
    // first.
    p.storeEmail = [this](std::string email) -> QCoro::Task<void> {
      events.push_back("store " + email);
      storedEmail = email;
      co_return;
    };
    // Records the filter the model asks for and hands back whatever the test put in picked,
    // without applying the filter. Files with other endings can thus reach the model.
    p.pickFiles = [this](QStringList extensions) -> QCoro::Task<QStringList> {
      pickerExtensions = extensions;
      QStringList files = picked;
      co_return files;
    };
    // Always reports success, so a false from openSavedReportFolder() cannot come from this port.
    p.openUrl = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
    return p;
  }
  // Works in two steps: the input is recorded at once, then the task waits until the test
  // completes reply. Between the two a test can look at the model while it is submitting.
  QCoro::Task<BugReportResult> answer(BugReportInput input) {
    events.push_back("submit");
    sent.push_back(std::move(input));
    // The wait holds its own copy of the handle. Completing reply still wakes it, and a test may
    // later put a new OneShot into reply for the next submit.
    qv::OneShot<BugReportResult> wait = reply;
    BugReportResult r = co_await wait;
    co_return r;
  }
  // Without arguments this is the ordinary dialog. With improper set it is the crash form, and
  // prefilled becomes its description.
  std::unique_ptr<BugReportModel> model(bool improper = false, std::optional<QString> prefilled = std::nullopt) {
    return std::make_unique<BugReportModel>(improper, std::move(prefilled), ports(), clock,
                                            [this]() -> const AppLocalizations& { return *catalogue; });
  }
  // Gives the file its length without writing any content, which is enough where only the size
  // counts. A failure is reported, but the path is returned all the same.
  QString file(const QString& name, qint64 size) {
    const QString path = files.path() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));  // sparse where the file system allows
    return path;
  }

  std::unique_ptr<AppLocalizations> catalogue;
  QTemporaryDir files;
  // Both the source and the target of the address: empty until a submit stores one, then read by
  // the next model.
  std::optional<std::string> storedEmail;
  std::vector<std::string> events;
  std::vector<BugReportInput> sent;
  // Completing it lets the waiting submit go on. It serves one answer, so a test that submits
  // again first assigns a new one.
  qv::OneShot<BugReportResult> reply;
  QStringList picked;
  QStringList pickerExtensions;
  std::vector<QUrl> opened;
};

TEST_F(BugReportModelTest, BlankSummaryAndDetailsAreRefusedWithoutSending) {
  auto m = model();
  m->setSummary("   ");
  m->setDescription("\n\t ");
  // The task can be run to its end here because the submit port is not reached; had it been,
  // answer() would wait for a reply that this test does not give.
  runTask(m->_submit());
  EXPECT_EQ(m->errorMessage(), QString("Please provide a summary or description"));
  EXPECT_FALSE(m->isSubmitting());
  EXPECT_TRUE(sent.empty());
  // Editing the summary clears the error.
  m->setSummary("x");
  // The error is optional: cleared means no value, not an empty text.
  EXPECT_FALSE(m->errorMessage());
}

TEST_F(BugReportModelTest, OnlyASummaryIsSentAsTheDescriptionTooAfterTheAddressIsStored) {
  auto m = model();
  // The outer spaces must be gone from what is sent, here as in the address below.
  m->setSummary("  Crash on Go Live  ");
  m->setEmail(" op@example.com ");
  auto pending = m->_submit();
  // Runs the submit up to the point where answer() waits. The report is then recorded but not yet
  // answered, which is the state checked next.
  drainEvents();
  EXPECT_TRUE(m->isSubmitting());
  ASSERT_EQ(sent.size(), 1u);
  // The address is stored before the report goes out, so it is remembered whatever the answer
  // turns out to be.
  EXPECT_EQ(events, (std::vector<std::string>{"store op@example.com", "submit"}));
  const BugReportInput& in = sent[0];
  EXPECT_EQ(in.description, "Crash on Go Live");
  EXPECT_EQ(in.summary, "Crash on Go Live");
  EXPECT_EQ(in.email, "op@example.com");
  // Steps and attachments that were not given are absent values rather than empty ones.
  EXPECT_FALSE(in.stepsToReproduce);
  EXPECT_FALSE(in.attachments);
  EXPECT_TRUE(in.includeLogs);
  EXPECT_EQ(in.reportType, ReportType::bug);
  reply.complete(BugReportResult::ok());
  // The model must take up the result and begin its two-second wait before the clock is moved, or
  // there would be nothing yet for the clock to run out.
  drainEvents();
  clock.advance(2000);  // the thanks stay for two seconds before the dialog closes
  runTask(std::move(pending));
}

TEST_F(BugReportModelTest, AttachmentsAreCheckedByTheirSizeBeforeTheyAreRead) {
  auto m = model();
  // The limit itself is still allowed: a file of exactly the cap is taken and one a single byte
  // longer is refused.
  picked = {file("a.PNG", BugReportModel::kAttachmentCapBytes),
            file("big.log", BugReportModel::kAttachmentCapBytes + 1),
            // Eight gigabytes: reading it whole first would exhaust the memory.
            file("huge.txt", 8LL << 30), file("notes", 3)};
  runTask(m->_addAttachment());
  // The list only guides the picker. The file "notes" has no ending at all and is still attached,
  // with the general content type.
  EXPECT_EQ(pickerExtensions, (QStringList{"png", "jpg", "jpeg", "gif", "webp", "txt", "log"}));
  // Two of the four files remain. One that is too large is passed over and the pass goes on, which
  // is why "notes", the last in the list, is here.
  ASSERT_EQ(m->attachments().size(), 2u);
  EXPECT_EQ(m->attachments()[0].name, "a.PNG");
  EXPECT_EQ(m->attachments()[0].contentType, "image/png");
  EXPECT_EQ(m->attachments()[0].bytes.size(), BugReportModel::kAttachmentCapBytes);
  EXPECT_EQ(m->attachments()[1].contentType, "application/octet-stream");
  // The last file found too large is the error that stays.
  EXPECT_EQ(m->errorMessage(), QString("File huge.txt is too large (max 5MB)"));

  m->_removeAttachment(0);
  // Removal goes by position and the rest move up, so "notes" is now at index 0.
  ASSERT_EQ(m->attachments().size(), 1u);
  EXPECT_EQ(m->attachments()[0].name, "notes");

  // Upper and lower case make no difference to the ending, and an unknown one such as "zip" falls
  // back to the general type.
  for (const auto& [ext, type] : std::vector<std::pair<QString, QString>>{{"JPEG", "image/jpeg"},
                                                                          {"jpg", "image/jpeg"},
                                                                          {"gif", "image/gif"},
                                                                          {"WebP", "image/webp"},
                                                                          {"txt", "text/plain"},
                                                                          {"LOG", "text/plain"},
                                                                          {"zip", "application/octet-stream"}})
    EXPECT_EQ(BugReportModel::_getContentType(ext), type) << ext.toStdString();
}

TEST_F(BugReportModelTest, AFileThatCannotBeReadEndsThePassButKeepsWhatCameBefore) {
  auto m = model();
  // The middle path is never created. The model keeps one.txt and stops there, so two.txt is left
  // out although it could be read. This differs from a file that is too large, which does not end
  // the pass.
  picked = {file("one.txt", 4), files.path() + "/gone.txt", file("two.txt", 4)};
  runTask(m->_addAttachment());
  ASSERT_EQ(m->attachments().size(), 1u);
  EXPECT_EQ(m->attachments()[0].name, "one.txt");
}

TEST_F(BugReportModelTest, AnUncleanEndReportsACrashWithItsOwnForm) {
  // The first argument marks the unclean end, and the text becomes the description the operator
  // starts from.
  auto m = model(true, QStringLiteral("Quorvel did not shut down properly."));
  EXPECT_EQ(m->reportType(), ReportType::crash);
  EXPECT_FALSE(m->showsTypeSelector());
  EXPECT_TRUE(m->showsSteps());
  EXPECT_EQ(m->closeLabel(), "Not Now");
  EXPECT_EQ(m->title(), "Unexpected Shutdown Detected");
  EXPECT_EQ(m->detailsHint(), "Describe what you were doing before the crash (optional, but helpful)");
  EXPECT_EQ(m->summaryHint(), "Brief summary of the issue...");
  EXPECT_EQ(m->description(), "Quorvel did not shut down properly.");
  // The crash form has a fixed type, so the setter must leave it alone even when called directly
  // and not through the hidden selector.
  m->setReportType(ReportType::feedback);
  EXPECT_EQ(m->reportType(), ReportType::crash);

  // The same questions put to an ordinary dialog, to show that the answers above come from the
  // crash flag.
  auto plain = model();
  EXPECT_EQ(plain->reportType(), ReportType::bug);
  EXPECT_TRUE(plain->showsTypeSelector());
  EXPECT_EQ(plain->closeLabel(), "Cancel");
  EXPECT_EQ(plain->title(), "Report an Issue");
}

TEST_F(BugReportModelTest, FeedbackHidesTheStepsButTypedStepsAreStillSent) {
  auto m = model();
  m->setSummary("Idea");
  // The steps are typed while the type is still bug. Switching to feedback hides the field but
  // must not discard its text.
  m->setSteps("1. Open\n2. Look");
  m->setReportType(ReportType::feedback);
  EXPECT_FALSE(m->showsSteps());
  EXPECT_EQ(m->title(), "Send Feedback");
  EXPECT_EQ(m->summaryHint(), "Brief summary of your feedback...");
  EXPECT_EQ(m->detailsHint(), "Tell us more about your suggestion or idea...");
  auto pending = m->_submit();
  drainEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].reportType, ReportType::feedback);
  EXPECT_EQ(sent[0].stepsToReproduce, "1. Open\n2. Look");
  reply.complete(BugReportResult::ok());
  drainEvents();
  clock.advance(2000);  // the thanks stay for two seconds before the dialog closes
  runTask(std::move(pending));
}

TEST_F(BugReportModelTest, AFailureKeepsTheFormAndTheAddressIsRememberedAnyway) {
  auto m = model();
  m->setSummary("Freeze");
  m->setEmail("op@example.com");
  auto pending = m->_submit();
  drainEvents();
  reply.complete(BugReportResult::serverStatus(401));
  // No clock is advanced here: only a success holds the dialog open for two seconds, so a failed
  // submit ends as soon as the answer is in.
  runTask(std::move(pending));
  EXPECT_FALSE(m->isSubmitting());
  EXPECT_EQ(m->errorMessage(), QString("The report service answered with error 401."));
  EXPECT_FALSE(m->successMessage());
  // The form keeps its text, which is what lets the same model submit again below without being
  // filled in anew.
  EXPECT_EQ(m->summary(), "Freeze");

  // A failure without its own text shows the general one.
  reply = qv::OneShot<BugReportResult>();
  auto again = m->_submit();
  drainEvents();
  // A default result counts as a failure that carries no reason.
  reply.complete(BugReportResult{});
  runTask(std::move(again));
  EXPECT_EQ(m->errorMessage(), QString("Failed to submit report"));

  // Both submits failed, yet a new model finds the address, because it was stored before each
  // report was sent.
  EXPECT_EQ(model()->email(), "op@example.com") << "the next dialog starts with the address";
}

TEST_F(BugReportModelTest, SuccessShowsTheThanksAndClosesTwoSecondsLater) {
  auto m = model();
  m->setDescription("Details only");
  auto pending = m->_submit();
  drainEvents();
  EXPECT_EQ(sent.at(0).description, "Details only");
  // Filling in works one way only. A summary alone also becomes the description, but a description
  // alone leaves the summary absent.
  EXPECT_FALSE(sent.at(0).summary);
  EXPECT_FALSE(sent.at(0).email);
  EXPECT_TRUE(events == std::vector<std::string>{"submit"}) << "an empty address is not stored";
  reply.complete(BugReportResult::ok());
  drainEvents();
  EXPECT_EQ(m->successMessage(), QString("Report submitted successfully. Thank you for your feedback!"));
  EXPECT_FALSE(m->closeRequest().isCompleted());
  // The two sides of the limit: at 1999 ms the dialog is still open, and one more millisecond
  // makes the full 2000 and asks for the close.
  clock.advance(1999);
  EXPECT_FALSE(m->closeRequest().isCompleted());
  clock.advance(1);
  EXPECT_TRUE(m->closeRequest().isCompleted());
  runTask(std::move(pending));
}

TEST_F(BugReportModelTest, AResultAfterTheDialogClosedIsDropped) {
  auto m = model();
  m->setSummary("Freeze");
  auto pending = m->_submit();
  drainEvents();
  // The dialog closes while the report is still waiting for its answer, so the success that
  // follows has nobody to thank.
  m->markClosed();
  reply.complete(BugReportResult::ok());
  drainEvents();
  clock.advance(2000);  // the thanks stay for two seconds before the dialog closes
  runTask(std::move(pending));
  EXPECT_FALSE(m->successMessage());
  EXPECT_FALSE(m->errorMessage());
  // Far more than the two seconds, so a close request that was merely late would show up here.
  clock.advance(5000);
  EXPECT_FALSE(m->closeRequest().isCompleted());

  // The model itself may go while a report is on its way.
  auto gone = model();
  gone->setSummary("Freeze");
  // The first reply has been completed already. A new one is needed, or this submit would not be
  // left waiting when its model goes.
  reply = qv::OneShot<BugReportResult>();
  auto orphan = gone->_submit();
  drainEvents();
  // Destroys the model while its _submit() is suspended. The task must then finish without
  // touching the model; the answer itself depends only on the fixture.
  gone.reset();
  reply.complete(BugReportResult::ok());
  runTask(std::move(orphan));
}

TEST_F(BugReportModelTest, NothingChangesWhileSubmitting) {
  auto m = model();
  m->setSummary("Freeze");
  auto pending = m->_submit();
  drainEvents();
  // From here on each call tries to change the form while the report is out. The checks below
  // expect the values from before the submit.
  m->setSummary("Other");
  m->setIncludeLogs(false);
  m->setReportType(ReportType::feedback);
  // A small file of an accepted kind, so only the running submit can be the reason it is not
  // attached.
  picked = {file("a.png", 4)};
  runTask(m->_addAttachment());
  EXPECT_EQ(m->summary(), "Freeze");
  EXPECT_TRUE(m->includeLogs());
  EXPECT_EQ(m->reportType(), ReportType::bug);
  EXPECT_TRUE(m->attachments().empty());
  reply.complete(BugReportResult::ok());
  drainEvents();
  clock.advance(2000);  // the thanks stay for two seconds before the dialog closes
  runTask(std::move(pending));
}

}  // namespace

// Every outcome the operator reads is a sentence of the catalogue, in the operator's language,
// the system's reason for a failed write too. A report kept on this computer is named, and only
// such a report offers its folder.
TEST_F(BugReportModelTest, WhatBecameOfAReportIsToldInTheOperatorsLanguage) {
  using F = BugReportResult::Failure;
  // Builds a result for a report that was not delivered. Each case gives either the path it was
  // saved under or the reason it could not be saved, not both.
  auto keptAs = [](F why, std::optional<QString> path, std::optional<LocalSaveFailure> notSaved) {
    BugReportResult r;
    r.failure = why;
    r.savedReport = std::move(path);
    r.notSaved = std::move(notSaved);
    return r;
  };
  // Holds the path, the error number and the system's own words. The expected sentence says "no
  // space left on the device" where the system says "No space left on device", so the wording has
  // to come from the catalogue by way of the number.
  const LocalSaveFailure full{"/data/bug_reports/report_1.json", ENOSPC, "No space left on device"};
  const LocalSaveFailure odd{"/data/bug_reports", EIO, "Input/output error"};
  struct Case {
    BugReportResult result;
    const char* en;
    // True just where the result names a saved report. It is the expected answer both for
    // savedReport() having a value and for the folder being opened.
    bool offersFolder;
  };
  // The expected texts hold invisible direction marks. A path stands between U+2066 and U+2069,
  // which keep it left to right, and the service's own words between U+2068 and U+2069, which take
  // their direction from the first strong letter. Without them the comparison fails although both
  // texts look alike.
  const Case cases[] = {
      {keptAs(F::notConfigured, "/data/bug_reports/report_1.json", std::nullopt),
       "The report service is not configured, so the report was not sent. It was saved as "
       "\u2066/data/bug_reports/report_1.json\u2069.",
       true},
      {keptAs(F::notConfigured, std::nullopt, full),
       "The report service is not configured, so the report was not sent, and it could not be saved to "
       "\u2066/data/bug_reports/report_1.json\u2069: no space left on the device",
       false},
      {keptAs(F::unreachable, "/data/bug_reports/report_1.json", std::nullopt),
       "Could not reach server, so the report was not sent. It was saved as "
       "\u2066/data/bug_reports/report_1.json\u2069.",
       true},
      {keptAs(F::unreachable, std::nullopt, odd),
       "Could not reach server, and the report could not be saved to \u2066/data/bug_reports\u2069: "
       "the device reported a read or write error",
       false},
      {BugReportResult::serverStatus(503), "The report service answered with error 503.", false},
      {BugReportResult::refused("Quota exceeded"),
       "The report service did not accept the report: \u2068Quota exceeded\u2069", false},
      {BugReportResult::refused(), "Failed to submit report", false},
      {BugReportResult::notPrepared("store closed"), "The report could not be prepared: store closed", false},
  };
  const auto de = lookupAppLocalizations(L10nLocale(QStringLiteral("de")));
  for (const Case& c : cases) {
    auto m = model();
    m->setSummary("Freeze");
    auto pending = m->_submit();
    drainEvents();
    reply.complete(c.result);
    runTask(std::move(pending));
    // The completed reply must not answer the next round's submit before that round gives its own
    // result.
    reply = qv::OneShot<BugReportResult>();
    // Stops the test when there is no error text, because the next lines dereference it.
    ASSERT_TRUE(m->errorMessage()) << c.en;
    EXPECT_EQ(m->errorMessage()->toStdString(), QString::fromUtf8(c.en).toStdString());
    EXPECT_EQ(m->savedReport().has_value(), c.offersFolder) << c.en;
    EXPECT_EQ(m->openSavedReportFolder(), c.offersFolder) << c.en;
    // German has its own words for every one of them.
    EXPECT_NE(BugReportModel::failureText(c.result, *de), *m->errorMessage());
  }
  // Two of the eight cases kept a report, so exactly two links were opened, each to the folder and
  // not to the file in it.
  EXPECT_EQ(opened,
            (std::vector<QUrl>{QUrl::fromLocalFile("/data/bug_reports"), QUrl::fromLocalFile("/data/bug_reports")}));
}

namespace {

// Right to left, a kept report's path is followed by the sentence's full stop (Arabic, Hebrew) or
// by its next word: drawn, that stands at the path's first letters, on the left. It must stand
// apart from them: a stop touching the path read as part of it (".data/Korvanth LLC/...", a
// hidden folder, where the path wrapped). Read from where the glyphs land, in each language's font.
TEST(BugReportText, RightToLeftTheSentenceAfterAKeptReportsPathStandsApartFromIt) {
  // A left-to-right path with a space in it, set into right-to-left sentences.
  const QString path = "/home/op/data/Korvanth LLC/Quorvel/bug_reports/report_2024-06-14T10-00-00.json";
  BugReportResult kept;
  kept.failure = BugReportResult::Failure::unreachable;
  kept.savedReport = path;
  for (const char* tag : {"ar", "fa", "he", "ur", "ps"}) {
    SCOPED_TRACE(tag);
    const L10nLocale locale(tag);
    const auto l10n = lookupAppLocalizations(locale);
    // Sets the font for the whole application, so it must come before the font is read on the next
    // line. Each language is measured in the font it is shown in.
    applyLocaleFont(locale);
    const QFont font = QApplication::font();
    const QString text = BugReportModel::failureText(kept, *l10n);
    const qsizetype pathAt = text.indexOf(path);
    ASSERT_GE(pathAt, 0) << text.toStdString();
    const qsizetype pathEnd = pathAt + path.size();
    // The first character drawn after the path (past its isolate's end and any spaces).
    qsizetype next = pathEnd;
    while (next < text.size() && (text[next].isSpace() || text[next].category() == QChar::Other_Format)) ++next;
    // If nothing followed the path there would be no gap to measure, and the test would prove
    // nothing.
    ASSERT_LT(next, text.size()) << text.toStdString();
    // The line as a label lays it out: where each glyph starts, and where the next one ends.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    // Wide enough for the sentence to stay on one line, so that the horizontal positions of its
    // glyphs can be compared.
    layout.createLine().setLineWidth(100000);
    layout.endLayout();
    double pathLeft = 1e9;
    // Asks for the glyphs one character at a time and keeps the smallest x. The extent is taken
    // from the drawing, since the order in the text says nothing about places on a right-to-left
    // line.
    for (qsizetype i = pathAt; i < pathEnd; ++i)
      for (const QGlyphRun& run : layout.glyphRuns(int(i), 1))
        for (const QPointF& p : run.positions()) pathLeft = std::min(pathLeft, p.x());
    double nextLeft = 1e9, nextRight = -1e9;
    for (const QGlyphRun& run : layout.glyphRuns(int(next), 1)) {
      const QList<QPointF> at = run.positions();
      // A position is only where a glyph starts. Its end needs the advance as well: a glyph at 10
      // with an advance of 4 ends at 14.
      const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
      for (qsizetype g = 0; g < at.size(); ++g) {
        nextLeft = std::min(nextLeft, at[g].x());
        nextRight = std::max(nextRight, at[g].x() + advances[g].x());
      }
    }
    // Still at its starting value means that no glyph was found for the character, and the
    // comparisons below would be meaningless.
    ASSERT_LT(nextLeft, 1e9);
    const QFontMetricsF metrics(font);
    EXPECT_LT(nextLeft, pathLeft) << "what follows the path is drawn at its left";
    // The gap runs from the right end of the following character to the left edge of the path and
    // must be at least 0.8 of a space. With a space 5 wide, that is 4.
    EXPECT_GE(pathLeft - nextRight, 0.8 * metrics.horizontalAdvance(QLatin1Char(' ')))
        << "\"" << QString(text[next]).toStdString() << "\" touches the path's first letters: " << text.toStdString();
  }
  // The font belongs to the application and would otherwise carry over into the tests that run
  // after this one.
  applyLocaleFont(L10nLocale("en"));
}

}  // namespace
