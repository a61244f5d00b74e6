#include "app/core/widgets/display_text.h"

#include <QtCore/QLocale>
#include <QtGui/QKeySequence>

namespace quorvel {

namespace {

// Unicode's isolates: FIRST STRONG ISOLATE, LEFT-TO-RIGHT ISOLATE, POP DIRECTIONAL ISOLATE.
constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kLeftToRightIsolate = 0x2066;
constexpr char16_t kPopIsolate = 0x2069;

}  // namespace

QString buttonText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QString isolated(const QString& text) { return QChar(kFirstStrongIsolate) + text + QChar(kPopIsolate); }

QString leftToRight(const QString& text) { return QChar(kLeftToRightIsolate) + text + QChar(kPopIsolate); }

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
