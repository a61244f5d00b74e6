// The localisation scope of a window: the catalogue of the window's resolved locale, which
// every view below the window's root widget reads through AppLocalizations::of.
#pragma once

#include <QtCore/QObject>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/l10n/l10n_locale.h"

class QWidget;

namespace quorvel {

// How far a scope's layout direction reaches. Menus, dialogs and other popups are windows of
// their own and Qt gives a window the application's layout direction, not its parent's: the
// scope of the program's main window also sets the application's direction, so the popups and
// dialogs it opens read right to left with it.
enum class ScopeReach { window, application };

class LocalizationScope : public QObject {
  Q_OBJECT

 public:
  // Puts a scope on `root` (a window's root widget) holding the catalogue of `resolved`, a
  // supported locale. Replaces a scope the root already has (an application reach stays).
  static LocalizationScope* install(QWidget* root, const L10nLocale& resolved, ScopeReach reach = ScopeReach::window);

  // Loads the catalogue of a newly resolved locale, sets the root's layout direction (right
  // to left for Arabic, Persian, Hebrew, Pashto and Urdu), and the application's with an
  // application reach (which also installs Qt's own catalogue for the locale,
  // applyQtTranslation), sets the application's font for the locale (applyLocaleFont), and tells
  // the views to rebuild: a LanguageChange event to every widget below the root, and
  // catalogueChanged.
  void setLocale(const L10nLocale& resolved);

  const L10nLocale& locale() const { return locale_; }
  std::shared_ptr<const AppLocalizations> catalogue() const { return catalogue_; }

  // The catalogue of the nearest scope on `context` or its ancestors, or null.
  static const AppLocalizations* catalogueFor(const QObject* context);

 signals:
  void catalogueChanged();

 private:
  explicit LocalizationScope(QWidget* root);
  QWidget* root_;
  ScopeReach reach_ = ScopeReach::window;
  L10nLocale locale_;
  std::shared_ptr<const AppLocalizations> catalogue_;
};

// The catalogue of a view (the same as AppLocalizations::of).
inline const AppLocalizations& l10n(const QObject* context) { return AppLocalizations::of(context); }

}  // namespace quorvel
