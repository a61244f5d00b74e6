// The texts of message boxes and dialogs read in the interface's direction, paragraph by
// paragraph, whatever a paragraph opens with: a product name in Latin letters, a file name, an
// isolated path.
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "support/qv_test.h"
#include "support/visual_order.h"

using namespace quorvel;

namespace {

// Every message of a catalogue with its placeholders filled: counts with a number, texts with
// `sample` (so a message that opens with a name opens with these letters).
std::vector<QString> everyMessage(const AppLocalizations& c, const QString& sample) {
  std::vector<QString> out;
  for (int m = 0; m < l10ndata::kMessageCount; ++m) {
    std::vector<l10ndata::Arg> args;
    for (const char* p = l10ndata::kMessageInfo[m].params; *p; ++p) {
      if (*p == 'i')
        args.emplace_back(qint64{5});
      else
        args.emplace_back(sample);
    }
    out.push_back(c.messageAt(m, args));
  }
  return out;
}

}  // namespace

// Qt lays each paragraph of a message box out in the direction of its first letter: in Persian,
// Urdu, Pashto and Hebrew a text that opens with "Quorvel" (the reset question, a failed reset,
// settings that are not saved, too little disk space, an unexpected shut-down) would read left
// to right. Every text of every catalogue is given to a message box and to a dialog's body the
// way the program gives it, and every paragraph must start in the catalogue's direction.
TEST(MessageBoxTexts, NoParagraphStartsAgainstTheInterfacesDirection) {
  const QString name = QStringLiteral("Quorvel");
  const QString path = leftToRight(QStringLiteral("/home/operator/.config/Quorvel/settings.json"));
  QMessageBox box;
  QWidget dialog;
  for (int i = 0; i < l10ndata::kLocaleCount; ++i) {
    const auto c = l10ndata::kLocales[i].make();
    const Qt::LayoutDirection direction = c->layoutDirection();
    dialog.setLayoutDirection(direction);
    int wrong = 0;
    for (const QString& sample : {name, path}) {
      for (const QString& text : everyMessage(*c, sample)) {
        setMessageBoxTexts(&box, direction, text, text);
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        const QStringList shown = qvtest::paragraphsAgainst(label->text(), direction) +
                                  qvtest::paragraphsAgainst(box.informativeText(), direction);
        std::unique_ptr<QLabel> body(bodyLabel(text, &dialog));
        const QStringList inBody = qvtest::paragraphsAgainst(body->text(), direction);
        if (shown.isEmpty() && inBody.isEmpty()) continue;
        if (++wrong <= 3)
          ADD_FAILURE() << l10ndata::kLocales[i].tag << ": " << (shown + inBody).join(" | ").toStdString();
      }
    }
    EXPECT_EQ(wrong, 0) << l10ndata::kLocales[i].tag;
  }
}

// The marks change nothing that already reads in the interface's direction, and are not repeated
// when a text passes twice.
TEST(MessageBoxTexts, TextsThatAlreadyReadInTheDirectionAreLeftAlone) {
  const auto fa = lookupAppLocalizations(L10nLocale("fa"));
  const auto en = lookupAppLocalizations(L10nLocale("en"));
  EXPECT_EQ(inDirection(fa->prefs_resetConfirmBody(), Qt::RightToLeft), fa->prefs_resetConfirmBody());
  EXPECT_EQ(inDirection(en->prefs_resetConfirmBody(), Qt::LeftToRight), en->prefs_resetConfirmBody());
  const QString once = inDirection(fa->prefs_resetFailed("x"), Qt::RightToLeft);
  EXPECT_NE(once, fa->prefs_resetFailed("x")) << "the Persian text opens with Quorvel";
  EXPECT_EQ(inDirection(once, Qt::RightToLeft), once);
  // Each paragraph on its own: the second one opens with the name.
  const QString two = QString::fromUtf8("\u0645\u062A\u0646\n\nQuorvel \u0645\u062A\u0646");
  const QString laid = inDirection(two, Qt::RightToLeft);
  EXPECT_EQ(laid.split('\n').size(), 3);
  EXPECT_TRUE(laid.split('\n')[2].isRightToLeft());
  EXPECT_TRUE(laid.split('\n')[1].isEmpty());
}

// A line that opens with an isolated name or path and goes on in the interface's script: a plain
// label reads it in the script's direction, but a text document (a list that can be selected, a
// notice whose path can be copied) takes the name's first letter and would set the line against
// the wrong edge. Each gets the mark of the interface's direction.
TEST(MessageBoxTexts, ALineOpeningWithAnIsolatedNameReadsInTheInterfacesDirection) {
  const QString arabic = QString::fromUtf8("\u0627\u0646\u062A\u0647\u062A \u0627\u0644\u0645\u0647\u0644\u0629");
  const QString urdu = QString::fromUtf8("\u06A9\u06CC \u06A9\u0686\u06BE");
  const QString japanese = QString::fromUtf8("\u8EE2\u9001\u304C\u6642\u9593\u5207\u308C");
  const struct {
    QString line;
    Qt::LayoutDirection direction;
  } cases[] = {
      {isolated("clip0.mp4") + ": " + arabic, Qt::RightToLeft},
      {QStringLiteral("\u2022 ") + isolated("clip0.mp4") + ": " + arabic, Qt::RightToLeft},
      {leftToRight("/home/operator/.config/Quorvel/settings.json") + " " + urdu, Qt::RightToLeft},
      {isolated(arabic + ".mp4") + QStringLiteral("\uFF1A") + japanese, Qt::LeftToRight},
  };
  for (const auto& c : cases) {
    const QString laid = inDirection(c.line, c.direction);
    EXPECT_TRUE(qvtest::paragraphsAgainst(laid, c.direction).isEmpty()) << c.line.toStdString();
    EXPECT_EQ(inDirection(laid, c.direction), laid) << "no second mark";
  }
}
