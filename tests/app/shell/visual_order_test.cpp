// The tests' reading-order check (support/visual_order.h) against what a font joins: a path whose
// letters the font draws as one ligature glyph ("fi", "fl", "ffi") still reads left to right, in
// a left-to-right line and isolated inside a right-to-left sentence; a path that does not read in
// order is still caught.
#include <QtGui/QFont>
#include <QtGui/QFontInfo>

#include "app/core/widgets/display_text.h"
#include "support/qv_test.h"
#include "support/visual_order.h"

using namespace quorvel;

namespace {

// A font that joins "fi", "fl" and "ffi" into one glyph each (as the default font of these
// machines does): named, so that other fonts installed beside it leave it as it is.
QFont joiningFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(14);
  return font;
}

}  // namespace

TEST(VisualOrder, LigaturesReadInOrderAndDisorderIsStillCaught) {
  const QFont font = joiningFont();
  // The check means something only when the font joins the letters: each pair is then one glyph.
  for (const char* joined : {"fi", "fl", "ffi"}) {
    const auto glyphs = qvtest::glyphsOfCharacters(QString::fromLatin1(joined), font, Qt::LeftToRight);
    ASSERT_EQ(glyphs.front(), glyphs.back())
        << QFontInfo(font).family().toStdString() << " draws " << joined << " as separate glyphs";
  }
  const QString persian =
      QString::fromUtf8("\u062A\u0646\u0638\u06CC\u0645\u0627\u062A \u062F\u0631");  // "settings in"
  const struct {
    const char* what;
    QString text;
    QString part;
    Qt::LayoutDirection direction;
    bool inOrder;
  } cases[] = {
      {"fi in a left-to-right line", "/tmp/test_app_shell-RbfiBb/prefs.json", "/tmp/test_app_shell-RbfiBb/prefs.json",
       Qt::LeftToRight, true},
      {"fl, ffi and fi", "/srv/upsAfl/office/affix.json", "/srv/upsAfl/office/affix.json", Qt::LeftToRight, true},
      {"a path isolated in a right-to-left sentence",
       persian + " " + leftToRight("/tmp/test_app_shell-upsAfl/fi/quorvel_preferences.json") + ".",
       "/tmp/test_app_shell-upsAfl/fi/quorvel_preferences.json", Qt::RightToLeft, true},
      {"a path left bare in a right-to-left sentence: its \"/\" goes to the far side",
       persian + " /tmp/test_app_shell-RbfiBb/flow.json", "/tmp/test_app_shell-RbfiBb/flow.json", Qt::RightToLeft,
       false},
      {"right-to-left letters", persian + " office", persian, Qt::RightToLeft, false},
      {"not in the text", "office", "offices", Qt::LeftToRight, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvtest::readsLeftToRight(c.text, c.part, font, c.direction), c.inOrder) << c.what;
  }
}
