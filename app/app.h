// The root view of every window of the main program. In the main window: the theme, the title,
// the language (from the locale notifier, right to left where the language is), the menu bar
// with its shortcuts, and the main screen. In a secondary window: the heads-up overlay, or an
// empty black area.
#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/l10n_locale.h"
#include "engine/broadcast.h"

class QMenuBar;
class QShortcut;

namespace qv {
class Engine;
}

namespace quorvel {

class AppServices;
class ComposerScreen;
class LocalizationScope;
class MultiWindowService;
class QtDialogPort;
class QtMainWindowPort;
class ShellController;

class QuorvelApp : public QWidget {
 public:
  // The main window's root view, over the composition root.
  QuorvelApp(QWidget* engineView, qv::Engine& engine, AppServices& root, bool improperShutdown);
  ~QuorvelApp() override;

  ShellController& shell() { return *shell_; }
  ComposerScreen* composerScreen() const { return composer_; }
  QMenuBar* menuBar() const { return menuBar_; }

  // A secondary window's root view: the heads-up overlay when `hudService` is given, else an
  // empty black area; `localeOverride` is the language from the argument object.
  static QWidget* secondary(QWidget* engineView, std::vector<std::string> arguments,
                            std::optional<L10nLocale> localeOverride, MultiWindowService* hudService);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuildMenuBar();
  void fitMenuBarToTitles();
  L10nLocale resolvedLocale() const;

  AppServices& root_;
  LocalizationScope* scope_ = nullptr;
  std::unique_ptr<QtMainWindowPort> windowPort_;
  std::unique_ptr<QtDialogPort> dialogs_;
  std::unique_ptr<ShellController> shell_;
  QMenuBar* menuBar_ = nullptr;
  ComposerScreen* composer_ = nullptr;
  std::vector<QShortcut*> shortcuts_;
  qv::Subscription localeChanged_;
};

// Places a widget as the only view inside the engine's view.
void setOnlyView(QWidget* engineView, QWidget* view);

}  // namespace quorvel
