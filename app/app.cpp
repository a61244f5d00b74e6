#include "app/app.h"

#include <QtGui/QShortcut>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <random>

#include "app/app_services.h"
#include "app/app_shell.h"
#include "app/core/services/lock_file_service.h"
#include "app/core/theme/app_theme.h"
#include "app/core/utils/process_exit.h"
#include "app/core/widgets/display_text.h"
#include "app/features/composer/composer_screen.h"
#include "app/features/dialogs/qt_main_window_port.h"
#include "app/features/sync_hud/hud_overlay_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/locale_resolution.h"
#include "app/l10n/localization_scope.h"
#include "app/qt_dialog_port.h"
#include "engine/engine.h"
#include "engine/window_manager.h"

namespace quorvel {

namespace {

int64_t uniformBelow(int64_t bound) {
  if (bound <= 1) return 0;
  static std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(generator);
}

}  // namespace

void setOnlyView(QWidget* engineView, QWidget* view) {
  if (!engineView) return;
  if (!engineView->layout()) {
    auto* layout = new QVBoxLayout(engineView);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  QLayout* layout = engineView->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  layout->addWidget(view);
}

QuorvelApp::QuorvelApp(QWidget* engineView, qv::Engine& engine, AppServices& root, bool improperShutdown)
    : root_(root) {
  setObjectName("quorvelRootView");
  applyAppTheme(this);
  setOnlyView(engineView, this);
  if (QWidget* window = engine.window()) window->setWindowTitle(QStringLiteral("Quorvel"));

  // The language: the user's choice from the locale notifier, else the system's; the view
  // rebuilds whenever the choice changes.
  scope_ = LocalizationScope::install(this, resolvedLocale(), ScopeReach::application);
  localeChanged_ = root.locale.addListener([this](const auto&, const auto&) { scope_->setLocale(resolvedLocale()); });

  qv::WindowManager* wm = engine.windowManager();
  windowPort_ = std::make_unique<QtMainWindowPort>(wm);
  dialogs_ = std::make_unique<QtDialogPort>(
      this, [this]() -> const AppLocalizations& { return AppLocalizations::of(this); }, root.edges.appVersion);
  dialogs_->setSupportServices(&root.bugReports, &root.core.prefs);
  // The process ends without running exit handlers, so the settings writer is flushed here: the
  // last window placement (or an emptied store after the application reset) must reach the disk.
  std::function<void(int)> exitProcess = [&prefs = root.core.prefs](int code) {
    prefs.flush();
    exitProcessNow(code);
  };
  PreferencesPorts preferences;
  preferences.prefs = &root.core.prefs;
  preferences.autoStart = &root.autoStart;
  preferences.locale = &root.locale;
  preferences.midi = &root.midiPorts;
  preferences.midiLeds = root.edges.midiLeds ? root.edges.midiLeds : &root.midiLeds;
  preferences.deleteAllLogs = [&log = root.core.fileLog]() { log.deleteAllLogs(); };
  preferences.markCleanExit = [&lock = root.core.lockFile]() { lock.deleteLock(); };
  preferences.exitProcess = exitProcess;
  dialogs_->setPreferencesPorts(std::move(preferences));
  shell_ = std::make_unique<ShellController>(root.core.menuActions, *dialogs_, root.core.fileLog, [wm]() {
    if (wm) wm->close();
  });

  menuBar_ = new QMenuBar();
  menuBar_->setObjectName("appMenuBar");
  menuBar_->setNativeMenuBar(false);
  rebuildMenuBar();
  shell_->setOnChanged([this]() { rebuildMenuBar(); });
  for (ShellShortcut which :
       {ShellShortcut::import, ShellShortcut::exportConfiguration, ShellShortcut::preferences, ShellShortcut::exit}) {
    auto* s = new QShortcut(ShellController::keysOf(which), this);
    s->setContext(Qt::WindowShortcut);
    s->setAutoRepeat(true);
    connect(s, &QShortcut::activated, this, [this, which]() { shell_->shortcut(which); });
    shortcuts_.push_back(s);
  }

  ComposerPorts ports{*windowPort_, *dialogs_,
                      *dialogs_,    {},
                      exitProcess,  [](int64_t ms) { armExitWatchdog(ms); },
                      uniformBelow, root.edges.appVersion};
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  composer_ = new ComposerScreen(root.composerServices(), std::move(ports), menuBar_, improperShutdown, this);
  layout->addWidget(composer_);
}

QuorvelApp::~QuorvelApp() {
  localeChanged_.cancel();
  if (shell_) shell_->setOnChanged(nullptr);
}

L10nLocale QuorvelApp::resolvedLocale() const {
  return resolveWindowLocale(root_.locale.state(), systemPreferredLocales(), supportedLocales());
}

void QuorvelApp::rebuildMenuBar() {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  const std::vector<Menu> model = shell_->menuModel(l10n);
  QList<QAction*> existing = menuBar_->actions();
  for (size_t m = 0; m < model.size(); ++m) {
    QMenu* menu = nullptr;
    if (m < static_cast<size_t>(existing.size()) && existing[static_cast<int>(m)]->menu()) {
      menu = existing[static_cast<int>(m)]->menu();
      menu->clear();
    } else {
      menu = menuBar_->addMenu(QString());
      menu->setObjectName(QString("appMenu%1").arg(m));
    }
    // A catalogue text is shown as it is: "&" is not a mnemonic marker here.
    menu->setTitle(buttonText(model[m].title));
    for (const MenuItem& item : model[m].items) {
      if (item.separator) {
        menu->addSeparator();
        continue;
      }
      // The key label shows in the menu, after a tab, read left to right in every language (a
      // right-to-left menu would draw "Ctrl+," as ",+Ctrl"); the window's own shortcuts carry
      // the keys.
      QString text = buttonText(item.label);
      if (!item.shortcut.isEmpty()) text += QLatin1Char('\t') + shortcutLabel(item.shortcut);
      QAction* a = menu->addAction(text);
      a->setEnabled(item.enabled);
      if (item.checkable) {
        a->setCheckable(true);
        a->setChecked(item.checked);
      }
      const MenuCommand command = item.command;
      connect(a, &QAction::triggered, this, [this, command]() { shell_->run(command); });
    }
  }
  fitMenuBarToTitles();
}

// A menu bar's size hint only covers the titles that fit its current width, so longer titles
// (another language) would end up behind the overflow arrow. Lay the titles out on a wide bar
// and fix the bar's width to their sum.
void QuorvelApp::fitMenuBarToTitles() {
  menuBar_->setMinimumWidth(0);
  menuBar_->setMaximumWidth(QWIDGETSIZE_MAX);
  menuBar_->resize(4000, menuBar_->height());
  int width = 0;
  const QList<QAction*> actions = menuBar_->actions();
  for (QAction* a : actions) width += menuBar_->actionGeometry(a).width();
  const QStyle* st = menuBar_->style();
  width += 2 * st->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, menuBar_) +
           2 * st->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, menuBar_) +
           int(actions.size()) * st->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, menuBar_) +
           menuBar_->fontMetrics().averageCharWidth();  // rounding of the title widths
  menuBar_->setFixedWidth(width);
  menuBar_->updateGeometry();
}

void QuorvelApp::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && shell_) rebuildMenuBar();
}

QWidget* QuorvelApp::secondary(QWidget* engineView, std::vector<std::string> /*arguments*/,
                               std::optional<L10nLocale> localeOverride, MultiWindowService* hudService) {
  applyAppTheme(nullptr);
  auto* root = new QWidget();
  root->setObjectName("quorvelRootView");
  root->setAutoFillBackground(true);
  QPalette black = root->palette();
  black.setColor(QPalette::Window, Qt::black);
  root->setPalette(black);
  LocalizationScope::install(root, resolveWindowLocale(localeOverride, systemPreferredLocales(), supportedLocales()));
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  if (hudService) layout->addWidget(new HudOverlayScreen(*hudService, root));
  setOnlyView(engineView, root);
  return root;
}

}  // namespace quorvel
