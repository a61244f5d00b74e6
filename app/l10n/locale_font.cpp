/*
 * Puts a font suited to the interface language in front of the application's usual families.
 * applyLocaleFont() is the entry for a language change: it turns the locale into a fontconfig tag,
 * asks fontconfig for the matching family and rebuilds the font list from the remembered original
 * font. Where fontconfig names no family, that original is used as it was.
 */
#include "app/l10n/locale_font.h"

#include <fontconfig/fontconfig.h>

#include <QtWidgets/QApplication>
#include <optional>

namespace quorvel {

namespace {

// The family fontconfig matches for sans-serif text in `languageTag`, or empty.
QString preferredSansFamily(const QString& languageTag) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return {};
  const QByteArray lang = languageTag.toUtf8();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang.constData()));
  // Both substitutions have to precede FcFontMatch: they apply the configured rules and fill in
  // the default values that the matching relies on.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  QString family;
  FcChar8* name = nullptr;
  // `name` points into memory owned by `match`, so the text is copied into `family` before the
  // pattern is destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
    family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

}  // namespace

QString fontLanguageTag(const L10nLocale& locale) {
  const QString lang = locale.language.toLower();
  // The catalogue's Chinese is the simplified one; its Taiwan catalogue the traditional one.
  if (lang == "zh")
    return locale.country.compare("TW", Qt::CaseInsensitive) == 0 || locale.script == "Hant" ? "zh-tw" : "zh-cn";
  // fontconfig knows Pashto by its countries only.
  if (lang == "ps") return "ps-af";
  return lang;
}

QFont localeFont(const L10nLocale& locale, const QFont& base) {
  const QString preferred = preferredSansFamily(fontLanguageTag(locale));
  if (preferred.isEmpty()) return base;
  QStringList families{preferred};
  // A font may carry only a single family name and no list; that name then serves as the fallback.
  QStringList rest = base.families();
  if (rest.isEmpty()) rest << base.family();
  for (const QString& f : rest)
    if (!f.isEmpty() && !families.contains(f)) families << f;
  QFont font = base;
  font.setFamilies(families);
  return font;
}

void applyLocaleFont(const L10nLocale& locale) {
  if (!qApp) return;
  // Captured on the first call, before any setFont() here, so each language change starts from the
  // same base and families of earlier languages do not pile up.
  static std::optional<QFont> original;
  if (!original) original = QApplication::font();
  QApplication::setFont(localeFont(locale, *original));
}

}  // namespace quorvel
