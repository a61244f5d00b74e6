// The user's choice of interface language: none follows the system language.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <memory>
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
  // Calls `done` once what was written so far is on disk (0), or with the errno of the write that
  // failed. A store with no file of its own this run answers 0.
  virtual void whenWritten(std::function<void(int error)> done) { done(0); }
};

class LocaleNotifier : public qv::Notifier<std::optional<L10nLocale>> {
 public:
  // Reads the stored choice once.
  explicit LocaleNotifier(LocalePreferenceStore& store);

  // Stores the choice with canonical codes ("iw" -> "he", "ZR" -> "CD"); a script is kept
  // ("sr_Latn"), so a Serbian Latin choice survives a restart. The state becomes the locale
  // as passed; none removes the preference. When the store then cannot write the choice, the one
  // before comes back (stored and as the state, unless another choice came meanwhile), so this
  // run and the next start agree, and `failed` is called with the errno.
  void setLocale(const std::optional<L10nLocale>& locale, std::function<void(int error)> failed = {});

  // The stored text form of a locale.
  static QString storedForm(const L10nLocale& locale);

 private:
  static std::optional<L10nLocale> build(LocalePreferenceStore& store);
  LocalePreferenceStore& store_;
  uint64_t choices_ = 0;  // counts setLocale(), so a failed write reverts only the latest choice
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
