// The user's choice of interface language: none follows the system language.
#pragma once

#include <QtCore/QString>
#include <optional>

#include "app/l10n/l10n_locale.h"
#include "engine/notifier.h"

namespace quorvel {

// Where the choice is kept: the preference "locale" of the local preferences. The application
// core adapts its preferences service to this.
class LocalePreferenceStore {
 public:
  virtual ~LocalePreferenceStore() = default;
  virtual std::optional<QString> readLocale() const = 0;
  // nullopt removes the preference.
  virtual void writeLocale(const std::optional<QString>& value) = 0;
};

class LocaleNotifier : public qv::Notifier<std::optional<L10nLocale>> {
 public:
  // Reads the stored choice once.
  explicit LocaleNotifier(LocalePreferenceStore& store);

  // Stores the choice with canonical codes ("iw" -> "he", "ZR" -> "CD"); a script is kept
  // ("sr_Latn"), so a Serbian Latin choice survives a restart. The state becomes the locale
  // as passed; none removes the preference.
  void setLocale(const std::optional<L10nLocale>& locale);

  // The stored text form of a locale.
  static QString storedForm(const L10nLocale& locale);

 private:
  static std::optional<L10nLocale> build(LocalePreferenceStore& store);
  LocalePreferenceStore& store_;
};

}  // namespace quorvel
