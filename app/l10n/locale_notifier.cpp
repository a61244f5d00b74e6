#include "app/l10n/locale_notifier.h"

namespace quorvel {

LocaleNotifier::LocaleNotifier(LocalePreferenceStore& store)
    : qv::Notifier<std::optional<L10nLocale>>(build(store)), store_(store) {}

std::optional<L10nLocale> LocaleNotifier::build(LocalePreferenceStore& store) {
  const auto stored = store.readLocale();
  if (!stored || stored->trimmed().isEmpty()) return std::nullopt;
  L10nLocale l = L10nLocale::parse(*stored);
  if (l.language.isEmpty()) return std::nullopt;
  return l;
}

QString LocaleNotifier::storedForm(const L10nLocale& locale) { return canonicalLocale(locale).toString(); }

void LocaleNotifier::setLocale(const std::optional<L10nLocale>& locale) {
  if (locale)
    store_.writeLocale(storedForm(*locale));
  else
    store_.writeLocale(std::nullopt);
  setState(locale);
}

}  // namespace quorvel
