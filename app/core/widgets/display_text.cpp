#include "app/core/widgets/display_text.h"

#include <QtCore/QLocale>
#include <QtGui/QKeySequence>
#include <optional>

namespace quorvel {

namespace {

// Unicode's isolates: FIRST STRONG ISOLATE, LEFT-TO-RIGHT ISOLATE, POP DIRECTIONAL ISOLATE.
constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kLeftToRightIsolate = 0x2066;
constexpr char16_t kRightToLeftIsolate = 0x2067;
constexpr char16_t kPopIsolate = 0x2069;
// The invisible strong letters of each direction: LEFT-TO-RIGHT MARK, RIGHT-TO-LEFT MARK.
constexpr char16_t kLeftToRightMark = 0x200E;
constexpr char16_t kRightToLeftMark = 0x200F;

// Whether the first strong letter of `paragraph`, isolates included, is a right-to-left one; none
// when it has no strong letter. A text document (a label whose text can be selected, a notice whose
// path can be copied) gives each block this direction: it does not skip isolates, so a line that
// opens with an isolated file name or path is laid out left to right.
std::optional<bool> firstLetterIsRightToLeft(QStringView paragraph) {
  for (qsizetype i = 0; i < paragraph.size(); ++i) {
    char32_t c = paragraph[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < paragraph.size() && paragraph[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(paragraph[i], paragraph[i + 1]);
      ++i;
    }
    switch (QChar::direction(c)) {
      case QChar::DirL: return false;
      case QChar::DirR:
      case QChar::DirAL: return true;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

QString buttonText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QString isolated(const QString& text) { return QChar(kFirstStrongIsolate) + text + QChar(kPopIsolate); }

QString leftToRight(const QString& text) { return QChar(kLeftToRightIsolate) + text + QChar(kPopIsolate); }

QString apartFromLeftToRightRuns(const QString& sentence, Qt::LayoutDirection direction) {
  if (direction != Qt::RightToLeft) return sentence;
  QString out;
  out.reserve(sentence.size() + 4);
  int depth = 0;          // isolates open
  int leftToRightAt = 0;  // the depth a left-to-right isolate opened at (0: none open)
  for (qsizetype i = 0; i < sentence.size(); ++i) {
    const QChar c = sentence[i];
    out += c;
    if (c == QChar(kLeftToRightIsolate) || c == QChar(kFirstStrongIsolate) || c == QChar(kRightToLeftIsolate)) {
      ++depth;
      if (c == QChar(kLeftToRightIsolate) && leftToRightAt == 0) leftToRightAt = depth;
    } else if (c == QChar(kPopIsolate) && depth > 0) {
      const bool closesLeftToRight = depth == leftToRightAt;
      --depth;
      if (!closesLeftToRight) continue;
      leftToRightAt = 0;
      const bool followed =
          i + 1 < sentence.size() && !sentence[i + 1].isSpace() && sentence[i + 1].category() != QChar::Other_Format;
      if (followed) out += QChar(QChar::Nbsp);
    }
  }
  return out;
}

QString httpStatusText(int status) {
  return leftToRight(QStringLiteral("(HTTP") + QChar(QChar::Nbsp) + QString::number(status) + QLatin1Char(')'));
}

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
    // Qt reads a paragraph's direction two ways: a plain label takes the first strong letter
    // outside isolates (QStringView::isRightToLeft), a text document the first one anywhere. The
    // mark goes in front unless both readings already give the interface's direction.
    const bool readsInDirection =
        paragraph.isRightToLeft() == rightToLeft && firstLetterIsRightToLeft(paragraph).value_or(false) == rightToLeft;
    if (!paragraph.isEmpty() && !readsInDirection) out += mark;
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
