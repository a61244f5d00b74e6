/*
 * Turns a requested locale into a new catalogue object. The locale is put in canonical form,
 * matched against the two regional or script variants, then against the plain language codes, and
 * the tag found is looked up in the generated registry. Both public lists are built from that
 * registry on first use and kept for the program's life.
 */
#include "app/l10n/app_localizations_delegate.h"

#include <cstring>

namespace quorvel {

namespace {

std::unique_ptr<AppLocalizations> makeByTag(const char* tag) {
  for (int i = 0; i < l10ndata::kLocaleCount; ++i)
    if (std::strcmp(l10ndata::kLocales[i].tag, tag) == 0) return l10ndata::kLocales[i].make();
  return nullptr;
}

}  // namespace

const QStringList& supportedLanguageCodes() {
  static const QStringList codes = [] {
    QStringList c;
    for (int i = 0; i < l10ndata::kLocaleCount; ++i) {
      const QString tag = QString::fromLatin1(l10ndata::kLocales[i].tag);
      // An underscore marks a variant such as "sr_Latn"; its language is already listed by its
      // plain tag.
      if (!tag.contains(QLatin1Char('_'))) c << tag;
    }
    return c;
  }();
  return codes;
}

const std::vector<L10nLocale>& supportedLocales() {
  static const std::vector<L10nLocale> locales = [] {
    std::vector<L10nLocale> v;
    for (int i = 0; i < l10ndata::kLocaleCount; ++i)
      v.push_back(L10nLocale::parse(QString::fromLatin1(l10ndata::kLocales[i].tag)));
    return v;
  }();
  return locales;
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const L10nLocale& requested) {
  const L10nLocale locale = canonicalLocale(requested);
  // The variants are tested before the plain codes: "sr" and "zh" are supported languages too, and
  // would otherwise win.
  if (locale.language == QLatin1String("sr") && locale.script == QLatin1String("Latn")) return makeByTag("sr_Latn");
  if (locale.language == QLatin1String("zh") && locale.country == QLatin1String("TW")) return makeByTag("zh_TW");
  if (supportedLanguageCodes().contains(locale.language)) {
    const QByteArray tag = locale.language.toLatin1();
    return makeByTag(tag.constData());
  }
  throw UnsupportedLocaleError(
      "AppLocalizations.delegate failed to load unsupported locale \"" + requested.toString().toStdString() +
      "\". This is likely an issue with the localizations generation tool. Please file an issue with a "
      "reproducible sample and the catalogue generator's configuration.");
}

bool AppLocalizationsDelegate::isSupported(const L10nLocale& locale) const {
  // Script and country are not looked at, since lookup falls back to the plain language for those
  // it does not know.
  return supportedLanguageCodes().contains(canonicalLanguageCode(locale.language));
}

std::shared_ptr<const AppLocalizations> AppLocalizationsDelegate::load(const L10nLocale& locale) const {
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(locale));
}

}  // namespace quorvel
