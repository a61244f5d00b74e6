// The stored interface-language choice, kept in the preferences store under "locale".
#pragma once

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/l10n/locale_notifier.h"

namespace quorvel {

class PreferencesLocaleStore : public LocalePreferenceStore {
 public:
  explicit PreferencesLocaleStore(PreferencesService& prefs = PreferencesService::instance()) : prefs_(prefs) {}
  std::optional<QString> readLocale() const override {
    auto v = LocalPreferences(prefs_).locale();
    if (!v) return std::nullopt;
    return QString::fromStdString(*v);
  }
  void writeLocale(const std::optional<QString>& value) override {
    LocalPreferences(prefs_).setLocale(value ? std::optional<std::string>(value->toStdString()) : std::nullopt);
  }

 private:
  PreferencesService& prefs_;
};

}  // namespace quorvel
