// Creating the catalogue of a locale: lookupAppLocalizations and the delegate that a window's
// localisation scope asks.
#pragma once

#include <QtCore/QStringList>
#include <memory>
#include <stdexcept>

#include "app/l10n/app_localizations.h"
#include "app/l10n/l10n_locale.h"

namespace quorvel {

// Raised for a locale whose language has no catalogue.
class UnsupportedLocaleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 48 supported language codes, "ar" ... "zh".
const QStringList& supportedLanguageCodes();

// The 50 supported locales in the order of their codes: "ar" first, "sr" before "sr_Latn",
// "zh" before "zh_TW".
const std::vector<L10nLocale>& supportedLocales();

// A new catalogue for the locale (never cached). After deprecated codes are replaced:
// "sr" + script "Latn" -> AppLocalizationsSrLatn, "zh" + country "TW" -> AppLocalizationsZhTw,
// else the language code decides. Throws UnsupportedLocaleError naming the locale otherwise.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const L10nLocale& locale);

class AppLocalizationsDelegate {
 public:
  // Whether the locale's language (deprecated codes replaced) has a catalogue.
  bool isSupported(const L10nLocale& locale) const;
  // The catalogue of lookupAppLocalizations, available at once; rethrows its error.
  std::shared_ptr<const AppLocalizations> load(const L10nLocale& locale) const;
  // A replacing delegate never requires the catalogue to be loaded again.
  bool shouldReload(const AppLocalizationsDelegate& old) const { return false; }
};

}  // namespace quorvel
