/*
 * Ties a catalogue to a window's root widget and refreshes the window when the language changes.
 * install() records the scope in a dynamic property of the root, and catalogueFor() finds it by
 * climbing the parent chain from a view. setLocale() changes catalogue, direction and font first
 * and sends the events last, so views that rebuild in response already read the new texts.
 */
#include "app/l10n/localization_scope.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/locale_font.h"
#include "app/l10n/qt_translations.h"

namespace quorvel {

namespace {
constexpr const char* kScopeProperty = "quorvel_l10nScope";
}

// The root is the QObject parent, so the scope is deleted along with it.
LocalizationScope::LocalizationScope(QWidget* root) : QObject(root), root_(root) {}

LocalizationScope* LocalizationScope::install(QWidget* root, const L10nLocale& resolved, ScopeReach reach) {
  if (auto* old = qobject_cast<LocalizationScope*>(root->property(kScopeProperty).value<QObject*>())) {
    if (reach == ScopeReach::application) old->reach_ = reach;
    old->setLocale(resolved);
    return old;
  }
  auto* scope = new LocalizationScope(root);
  scope->reach_ = reach;
  // Set before setLocale(), whose events make views look the scope up.
  root->setProperty(kScopeProperty, QVariant::fromValue(static_cast<QObject*>(scope)));
  scope->setLocale(resolved);
  return scope;
}

void LocalizationScope::setLocale(const L10nLocale& resolved) {
  // Loading never waits: the catalogue is complete when the delegate returns it.
  auto next = AppLocalizationsDelegate().load(resolved);
  locale_ = resolved;
  // This may free the previous catalogue, so a pointer from catalogueFor() should not be kept
  // across a language change; a shared pointer from catalogue() keeps its copy alive.
  catalogue_ = std::move(next);
  const Qt::LayoutDirection direction = catalogue_->isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  root_->setLayoutDirection(direction);
  if (reach_ == ScopeReach::application && qGuiApp) QGuiApplication::setLayoutDirection(direction);
  if (reach_ == ScopeReach::application) applyQtTranslation(resolved);
  applyLocaleFont(resolved);
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(root_, &change);
  const auto children = root_->findChildren<QWidget*>();
  for (QWidget* w : children) {
    QEvent ev(QEvent::LanguageChange);
    QCoreApplication::sendEvent(w, &ev);
  }
  emit catalogueChanged();
}

// A null context skips the loop and gives null. A scope without a catalogue is passed over and the
// search goes on upwards.
const AppLocalizations* LocalizationScope::catalogueFor(const QObject* context) {
  for (const QObject* o = context; o; o = o->parent()) {
    const QVariant v = o->property(kScopeProperty);
    if (!v.isValid()) continue;
    if (auto* scope = qobject_cast<LocalizationScope*>(v.value<QObject*>())) {
      if (scope->catalogue_) return scope->catalogue_.get();
    }
  }
  return nullptr;
}

}  // namespace quorvel
