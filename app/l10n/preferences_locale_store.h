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
  // A store kept in memory this run has no file to wait for (the operator was told at start).
  void whenWritten(std::function<void(int error)> done) override {
    if (!prefs_.isFileBacked()) {
      done(0);
      return;
    }
    prefs_.whenWrittenWithError(std::move(done));
  }

 private:
  PreferencesService& prefs_;
};

}  // namespace quorvel
