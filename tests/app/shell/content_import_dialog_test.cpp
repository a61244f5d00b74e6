// The content import dialog's end after a mixed import, in every language: each line of the window
// in the interface's direction (the byte line, the failure lines that open with a file name in
// another script), the counts joined with the language's own list separator, and every line shown
// whole, the failure lines wrapped within the dialog.
#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>

#include "app/features/server_import/content_import_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/locale_font.h"
#include "support/qv_test.h"
#include "support/visual_order.h"

using namespace quorvel;

namespace {

// Two files downloaded, one skipped, three failed: one with a name in Latin letters, one in
// Arabic letters, one refused by the server.
ContentImportResult mixedResult(int64_t arrived) {
  ContentImportResult result;
  result.filesDownloaded = 2;
  result.filesSkipped = 1;
  result.filesFailed = 3;
  result.bytesDownloaded = arrived;
  result.failures = {
      {"clip0.mp4", ContentImportFailureReason::timedOut, 0, "t"},
      {QString::fromUtf8("\u0645\u0642\u0637\u0639.mp4"), ContentImportFailureReason::connectionClosed, 0, "c"},
      {"still.png", ContentImportFailureReason::refused, 404, "HTTP 404"},
  };
  return result;
}

}  // namespace

TEST(ContentImportDialog, TheEndOfAMixedImportReadsInTheInterfacesDirection) {
  const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
  const int64_t total = 781'619;
  const int64_t arrived = 300'646;
  for (int i = 0; i < l10ndata::kLocaleCount; ++i) {
    const auto c = l10ndata::kLocales[i].make();
    const char* tag = l10ndata::kLocales[i].tag;
    const Qt::LayoutDirection direction = c->layoutDirection();
    // A dialog is a window: it takes the application's direction, which the program's scope sets.
    QGuiApplication::setLayoutDirection(direction);
    auto model = std::make_shared<ContentImportModel>(6, total, 0);
    ContentImportDialog dialog(nullptr, model, *c, [] { return int64_t{9000}; }, {});
    ASSERT_EQ(dialog.layoutDirection(), direction) << tag;
    dialog.onProgress({2, 6, arrived, total, 1.0, std::nullopt});
    dialog.showFailures(mixedResult(arrived));

    QStringList wrong;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
      if (label->isHidden() || label->text().isEmpty()) continue;
      for (const QString& p : qvtest::paragraphsAgainst(label->text(), direction))
        wrong << label->objectName() + ": " + p;
    }
    const auto* failures = dialog.findChild<QTextEdit*>("importFailures");
    ASSERT_NE(failures, nullptr);
    for (const QString& p : qvtest::paragraphsAgainst(failures->toPlainText(), direction))
      wrong << "importFailures: " + p;
    EXPECT_TRUE(wrong.isEmpty()) << tag << ": " << wrong.join(" | ").toStdString();

    const auto* files = dialog.findChild<QLabel*>("importFilesLine");
    ASSERT_NE(files, nullptr);
    const QString separator = c->label_listSeparator();
    const QString counts =
        c->status_filesDownloaded(2) + separator + c->status_skippedCount(1) + separator + c->status_failedCount(3);
    EXPECT_TRUE(files->text().endsWith(counts)) << tag << ": " << files->text().toStdString();
    EXPECT_EQ(failures->toPlainText().split('\n').size(), 3) << tag;
  }
  QGuiApplication::setLayoutDirection(before);
}

// The failure lines wrap within the dialog: a long reason (German ones are) does not run off its
// edge.
TEST(ContentImportDialog, LongFailureLinesWrapWithinTheDialog) {
  const auto de = lookupAppLocalizations(L10nLocale("de"));
  auto model = std::make_shared<ContentImportModel>(4, 4'000, 0);
  ContentImportDialog dialog(nullptr, model, *de, [] { return int64_t{9000}; }, {});
  ContentImportResult result;
  result.filesFailed = 4;
  result.failures = {
      {"ein-sehr-langer-name-eines-videos-vom-server.mp4", ContentImportFailureReason::shorterThanListed, 0, "s"},
      {"clip.mp4", ContentImportFailureReason::longerThanListed, 0, "l"},
      {"still.png", ContentImportFailureReason::badAnswer, 0, "b"},
      {"loop.mov", ContentImportFailureReason::noSpace, 0, "n"},
  };
  dialog.showFailures(result);
  dialog.show();
  qvtest::drainEvents();
  const auto* failures = dialog.findChild<QTextEdit*>("importFailures");
  ASSERT_NE(failures, nullptr);
  const QFontMetrics metrics(failures->font());
  int longest = 0;
  for (const QString& line : failures->toPlainText().split('\n'))
    longest = std::max(longest, metrics.horizontalAdvance(line));
  ASSERT_GT(longest, failures->viewport()->width()) << "a line longer than the dialog is wide";
  EXPECT_LE(failures->document()->size().width(), failures->viewport()->width()) << "the lines run off the edge";
  EXPECT_FALSE(failures->horizontalScrollBar()->isVisible());
  // Wrapped, the lines take more rows than there are lines, and the list shows them all.
  EXPECT_GT(failures->document()->size().height(), 4 * metrics.lineSpacing());
  EXPECT_GE(failures->viewport()->height(), failures->document()->size().height());
}

// Every line of the dialog's end is shown whole in every language, in the language's own font:
// a failure line wraps within the list at spaces and, in a name without any (media names join
// their words with underscores; a refused name carries its escapes), anywhere in it, so no name
// runs past the dialog's edge (a German one lost its ".mp4" and its reason, an Arabic one its
// start); past 160 px the list scrolls. A name is shown whole, escapes and all.
TEST(ContentImportDialog, EveryLineOfTheEndFitsInEveryLanguage) {
  const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
  ContentImportResult result;
  result.filesDownloaded = 1;
  result.filesFailed = 3;
  result.failures = {
      {"Abschlussveranstaltung_Hauptbuehne_Projektion_links_2024-06-14_final_v3.mp4",
       ContentImportFailureReason::shorterThanListed, 0, "s"},
      {QString::fromUtf8("\u0627\u0644\u0627\u0641\u062a\u062a\u0627\u062d_\u0627\u0644\u0645\u0633\u0631\u062d_"
                         "\u0627\u0644\u0631\u0626\u064a\u0633\u064a_\u0627\u0644\u0646\u0633\u062e\u0629_"
                         "\u0627\u0644\u0646\u0647\u0627\u0626\u064a\u0629_2024.mp4"),
       ContentImportFailureReason::noSpace, 0, "n"},
      {"clip\\u000AInjected_line_from_a_hostile_server_2024.mp4", ContentImportFailureReason::noFileName, 0, "f"},
  };
  for (const L10nLocale& locale : supportedLocales()) {
    const auto c = AppLocalizationsDelegate().load(locale);
    const std::string tag = locale.toString().toStdString();
    QGuiApplication::setLayoutDirection(c->layoutDirection());
    applyLocaleFont(locale);
    auto model = std::make_shared<ContentImportModel>(4, 9'000'000, 0);
    ContentImportDialog dialog(nullptr, model, *c, [] { return int64_t{9000}; }, {});
    dialog.onProgress({1, 4, 3'000'000, 9'000'000, 1.0, std::nullopt});
    dialog.showFailures(result);
    dialog.show();
    qvtest::drainEvents();

    const auto* failures = dialog.findChild<QTextEdit*>("importFailures");
    ASSERT_NE(failures, nullptr) << tag;
    EXPECT_LE(failures->document()->size().width(), failures->viewport()->width() + 0.5)
        << tag << ": a failure line runs past the edge";
    EXPECT_TRUE(failures->toPlainText().contains("clip\\u000AInjected_line")) << tag;
    // A line never breaks right after its bullet: the bullet stays with the start of its name.
    for (QTextBlock b = failures->document()->begin(); b.isValid(); b = b.next()) {
      const QTextLine first = b.layout()->lineAt(0);
      ASSERT_TRUE(first.isValid()) << tag;
      QString head = b.text().mid(first.textStart(), first.textLength());
      head.remove(QRegularExpression(QStringLiteral("[\\s\\x{2022}\\x{200E}\\x{200F}\\x{2066}-\\x{2069}]")));
      EXPECT_FALSE(head.isEmpty()) << tag << ": a bullet alone on its line before " << b.text().toStdString();
    }
    QStringList cut;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) {
      if (!l->isVisible() || l->text().isEmpty()) continue;
      const bool whole =
          l->wordWrap() ? l->height() >= l->heightForWidth(l->width()) : l->width() >= l->minimumSizeHint().width();
      if (!whole) cut << l->objectName() + ": " + l->text();
    }
    EXPECT_TRUE(cut.isEmpty()) << tag << ": " << cut.join(" | ").toStdString();
  }
  QGuiApplication::setLayoutDirection(before);
  applyLocaleFont(L10nLocale("en"));
}

// A refused file's "(HTTP 403)" is one run in every language: never broken at its space, read
// left to right with its parentheses around it, in a right-to-left list too (a wrapped Arabic line
// read "HTTP)" above "(403", a Japanese one "(HTTP" above "403)"). Names of every length put the
// line's break at every place around it; the glyphs as the list lays them out say where it went.
TEST(ContentImportDialog, AnHttpStatusStaysWholeAndInItsOrderInEveryLanguage) {
  const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
  ContentImportResult result;
  for (int length = 1; length <= 60; ++length) {
    QString name;
    for (int i = 0; i < length; ++i) name += QChar(i % 7 == 6 ? '_' : 'a' + i % 26);
    result.failures.push_back({name + ".png", ContentImportFailureReason::refused, 403, "HTTP 403"});
  }
  result.filesFailed = static_cast<int>(result.failures.size());
  const QRegularExpression status(QStringLiteral("\\(HTTP[ \\x{00A0}]403\\)"));
  for (const L10nLocale& locale : supportedLocales()) {
    const auto c = AppLocalizationsDelegate().load(locale);
    const std::string tag = locale.toString().toStdString();
    QGuiApplication::setLayoutDirection(c->layoutDirection());
    applyLocaleFont(locale);
    auto model = std::make_shared<ContentImportModel>(60, 60'000, 0);
    ContentImportDialog dialog(nullptr, model, *c, [] { return int64_t{9000}; }, {});
    dialog.showFailures(result);
    dialog.show();
    qvtest::drainEvents();
    const auto* failures = dialog.findChild<QTextEdit*>("importFailures");
    ASSERT_NE(failures, nullptr) << tag;
    int checked = 0;
    for (QTextBlock b = failures->document()->begin(); b.isValid(); b = b.next()) {
      const QRegularExpressionMatch m = status.match(b.text());
      ASSERT_TRUE(m.hasMatch()) << tag << ": " << b.text().toStdString();
      const QTextLayout* layout = b.layout();
      const int from = static_cast<int>(m.capturedStart());
      const int to = static_cast<int>(m.capturedEnd());
      EXPECT_EQ(layout->lineForTextPosition(from).lineNumber(), layout->lineForTextPosition(to - 1).lineNumber())
          << tag << ": broken inside: " << b.text().toStdString();
      double previous = -1e9;
      for (int i = from; i < to; ++i) {
        double left = 1e9;
        for (const QGlyphRun& run : layout->glyphRuns(i, 1))
          for (const QPointF& p : run.positions()) left = std::min(left, p.x());
        if (left == 1e9 || b.text()[i].isSpace()) continue;
        EXPECT_GT(left, previous) << tag << ": \"" << b.text().mid(from, to - from).toStdString()
                                  << "\" out of order at " << i - from;
        previous = left;
      }
      ++checked;
    }
    EXPECT_EQ(checked, 60) << tag;
  }
  QGuiApplication::setLayoutDirection(before);
  applyLocaleFont(L10nLocale("en"));
}
