// A locale as the catalogue sees it: language, optional script, optional country, with the
// replacement of deprecated codes and the text forms used for storing and reporting.
#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <optional>

namespace quorvel {

struct L10nLocale {
  QString language;  // "en", "fil", "sr" ...
  QString script;    // "Latn", "Hant" or empty
  QString country;   // "US", "TW" or empty

  L10nLocale() = default;
  L10nLocale(QString lang, QString ctry = {}, QString scr = {})
      : language(std::move(lang)), script(std::move(scr)), country(std::move(ctry)) {}

  bool operator==(const L10nLocale&) const = default;

  // "sr_Latn_RS", "zh_TW", "en": the parts that are set, joined by "_".
  QString toString() const;

  // Reads "lang", "lang_COUNTRY", "lang_Script" or "lang_Script_COUNTRY" ("-" also separates).
  // A four-letter part is the script, the next part the country; further parts are ignored.
  static L10nLocale parse(const QString& text);

  // The platform locale's language, script (also when it is the usual one for the language and
  // country, so the name leaves it out) and country.
  static L10nLocale fromQLocale(const QLocale& locale);
};

// The current language code for a deprecated one ("iw" -> "he", "mo" -> "ro", ...); other codes
// come back lower-cased and unchanged.
QString canonicalLanguageCode(const QString& language);

// The current region code for a deprecated one ("DD" -> "DE", "ZR" -> "CD", ...).
QString canonicalCountryCode(const QString& country);

// Both replacements applied; the script keeps its case.
L10nLocale canonicalLocale(const L10nLocale& locale);

}  // namespace quorvel
