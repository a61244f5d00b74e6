/*
 * Holds the chosen interface language as observable state, saves each choice at once and takes it
 * back if the store later reports a failed write.
 */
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

void LocaleNotifier::setLocale(const std::optional<L10nLocale>& locale, std::function<void(int error)> failed) {
  // Both old values are read before anything changes, because the rollback needs them.
  const std::optional<QString> storedBefore = store_.readLocale();
  const std::optional<L10nLocale> before = state();
  const uint64_t choice = ++choices_;
  store_.writeLocale(locale ? std::optional<QString>(storedForm(*locale)) : std::nullopt);
  setState(locale);
  store_.whenWritten(
      [this, alive = std::weak_ptr<bool>(alive_), choice, storedBefore, before, failed = std::move(failed)](int error) {
        // Once the notifier is destroyed `alive` no longer locks, so a late answer touches no
        // member.
        if (error == 0 || !alive.lock()) return;
        // If choice 1 fails after choice 2 was made, 1 != 2 and the newer choice stays; `failed`
        // is still called.
        if (choice == choices_) {
          store_.writeLocale(storedBefore);
          setState(before);
        }
        if (failed) failed(error);
      });
}

}  // namespace quorvel
