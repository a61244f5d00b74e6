#include "app/core/widgets/display_text.h"

#include <QtCore/QLocale>
#include <QtGui/QKeySequence>

namespace quorvel {

namespace {

// Unicode's isolates: FIRST STRONG ISOLATE, LEFT-TO-RIGHT ISOLATE, POP DIRECTIONAL ISOLATE.
constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kLeftToRightIsolate = 0x2066;
constexpr char16_t kPopIsolate = 0x2069;
// The invisible strong letters of each direction: LEFT-TO-RIGHT MARK, RIGHT-TO-LEFT MARK.
constexpr char16_t kLeftToRightMark = 0x200E;
constexpr char16_t kRightToLeftMark = 0x200F;

}  // namespace

QString buttonText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QString isolated(const QString& text) { return QChar(kFirstStrongIsolate) + text + QChar(kPopIsolate); }

QString leftToRight(const QString& text) { return QChar(kLeftToRightIsolate) + text + QChar(kPopIsolate); }

QString inDirection(const QString& text, Qt::LayoutDirection direction) {
  const bool rightToLeft = direction == Qt::RightToLeft;
  const QChar mark(rightToLeft ? kRightToLeftMark : kLeftToRightMark);
  QString out;
  out.reserve(text.size() + 4);
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    const QStringView paragraph = QStringView(text).sliced(start, end - start);
    // QStringView::isRightToLeft reads the first strong letter outside isolates, as the layout does.
    if (!paragraph.isEmpty() && paragraph.isRightToLeft() != rightToLeft) out += mark;
    out += paragraph;
    if (end < text.size()) out += QLatin1Char('\n');
    start = end + 1;
  }
  return out;
}

QString shortcutLabel(const QKeySequence& keys) {
  const QString label = keys.toString(QKeySequence::NativeText);
  return label.isEmpty() ? label : leftToRight(label);
}

bool spacesHeadingLetters(const QString& localeName) {
  switch (QLocale(localeName).script()) {
    case QLocale::LatinScript:
    case QLocale::CyrillicScript:
    case QLocale::GreekScript: return true;
    default: return false;
  }
}

}  // namespace quorvel
