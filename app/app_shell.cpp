/*
 * Builds the menu bar as plain data and turns menu picks and key presses into calls on
 * MenuActions, the dialogs or the close callback. The model is made afresh on every menuModel()
 * call from the reported state and preferencesOpen_, so a change only has to fire onChanged_ for
 * the view to ask again. Menu picks go through run() and keys through shortcut(), and both test
 * the live state themselves, whatever the drawn menu showed. Dialogs run as detached coroutines
 * that can outlast the controller, so openPreferences() checks alive_ before it touches a member
 * again.
 */
#include "app/app_shell.h"

#include <QtCore/QUrl>

#include "app/core/constants/product_links.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/menu_actions.h"
#include "app/core/utils/detached_task.h"
#include "app/features/dialogs/dialog_port.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

MenuItem item(MenuCommand command, QString label, bool enabled = true, QKeySequence keys = {}) {
  MenuItem i;
  i.command = command;
  i.label = std::move(label);
  i.enabled = enabled;
  i.shortcut = std::move(keys);
  return i;
}

MenuItem checkItem(MenuCommand command, QString label, bool checked) {
  MenuItem i = item(command, std::move(label));
  i.checkable = true;
  i.checked = checked;
  return i;
}

// The command keeps its default, `about`, so a view must test `separator` before it uses any other
// field.
MenuItem separator() {
  MenuItem i;
  i.separator = true;
  return i;
}

}  // namespace

ShellController::ShellController(MenuActions& menuActions, DialogPort& dialogs, FileLogService& fileLog,
                                 std::function<void()> closeMainWindow)
    : menuActions_(menuActions), dialogs_(dialogs), fileLog_(fileLog), closeMainWindow_(std::move(closeMainWindow)) {
  // The callback captures `this`, so the subscription is held as a member and goes when the
  // controller does. The int it receives is ignored because the whole menu is rebuilt anyway.
  stateChanged_ = menuActions_.onStateChanged.subscribe([this](int) { changed(); });
}

ShellController::~ShellController() { *alive_ = false; }

void ShellController::changed() {
  // Empty until setOnChanged() is called, and calling an empty std::function throws.
  if (onChanged_) onChanged_();
}

QKeySequence ShellController::keysOf(ShellShortcut which) {
  switch (which) {
    case ShellShortcut::import: return QKeySequence(Qt::CTRL | Qt::Key_O);
    case ShellShortcut::exportConfiguration: return QKeySequence(Qt::CTRL | Qt::Key_S);
    case ShellShortcut::preferences: return QKeySequence(Qt::CTRL | Qt::Key_Comma);
    case ShellShortcut::exit: return QKeySequence(Qt::CTRL | Qt::Key_Q);
  }
  // Reached only by a value outside the enumeration; an empty sequence means no shortcut.
  return {};
}

// The texts are passed in on each call and not kept, so after a change of language another call is
// enough.
std::vector<Menu> ShellController::menuModel(const AppLocalizations& l10n) const {
  const MenuState& st = menuActions_.state();
  std::vector<Menu> menus;

  Menu file{l10n.menu_file(), {}};
  // Import and reset are greyed out while live; export stays enabled because it has no such
  // condition in run() either.
  file.items.push_back(item(MenuCommand::importConfiguration, l10n.menu_importConfiguration(), !st.isLive,
                            keysOf(ShellShortcut::import)));
  file.items.push_back(item(MenuCommand::exportConfiguration, l10n.menu_exportConfiguration(), true,
                            keysOf(ShellShortcut::exportConfiguration)));
  file.items.push_back(separator());
  file.items.push_back(item(MenuCommand::resetAllContent, l10n.menu_resetAllContent(), !st.isLive));
  file.items.push_back(separator());
  // Greyed out while the dialog is open. openPreferences() calls changed() after both flips of the
  // flag, so the entry follows it.
  file.items.push_back(
      item(MenuCommand::settings, l10n.menu_settings(), !preferencesOpen_, keysOf(ShellShortcut::preferences)));
  file.items.push_back(separator());
  file.items.push_back(item(MenuCommand::exit, l10n.menu_exit(), true, keysOf(ShellShortcut::exit)));
  menus.push_back(std::move(file));

  Menu view{l10n.menu_view(), {}};
  // The check marks repeat the reported panel state. A pick asks MenuActions for a toggle and
  // never flips the mark here, so the mark moves once the new state is reported.
  view.items.push_back(
      checkItem(MenuCommand::schedulePanel, l10n.menu_schedulePanel(), st.panels.shown(Panel::schedule)));
  view.items.push_back(checkItem(MenuCommand::logPanel, l10n.menu_logPanel(), st.panels.shown(Panel::syncLog)));
  view.items.push_back(
      checkItem(MenuCommand::transcodePanel, l10n.menu_transcodePanel(), st.panels.shown(Panel::transcode)));
  // The separator is added together with the entry, so without a preview the menu has three items
  // and no stray line at its end.
  if (st.globalCanvasPreviewAvailable) {
    view.items.push_back(separator());
    view.items.push_back(
        checkItem(MenuCommand::globalCanvasPreview, l10n.menu_globalCanvasPreview(), st.globalCanvasPreviewVisible));
  }
  menus.push_back(std::move(view));

  Menu help{l10n.menu_help(), {}};
  help.items.push_back(item(MenuCommand::documentation, l10n.menu_quorvelDocumentation()));
  help.items.push_back(item(MenuCommand::website, l10n.menu_quorvelWebsite()));
  help.items.push_back(item(MenuCommand::reddit, l10n.menu_quorvelOnReddit()));
  help.items.push_back(separator());
  help.items.push_back(item(MenuCommand::checkForUpdates, l10n.menu_checkForUpdates()));
  help.items.push_back(separator());
  help.items.push_back(item(MenuCommand::reportIssue, l10n.menu_reportAnIssue()));
  help.items.push_back(item(MenuCommand::openLogFolder, l10n.menu_openLogFolder()));
  help.items.push_back(separator());
  help.items.push_back(item(MenuCommand::about, l10n.menu_aboutQuorvel()));
  menus.push_back(std::move(help));
  return menus;
}

void ShellController::run(MenuCommand command) {
  switch (command) {
    case MenuCommand::importConfiguration:
      // Asked again at the moment of the pick, since a live run may have started after the menu
      // was drawn.
      if (!menuActions_.isLive()) menuActions_.triggerImport();
      break;
    case MenuCommand::exportConfiguration: menuActions_.triggerExport(); break;
    case MenuCommand::resetAllContent:
      if (!menuActions_.isLive()) menuActions_.triggerClearAllContent();
      break;
    // Needs no check of its own: openPreferences() returns at once when the dialog is already
    // open.
    case MenuCommand::settings: spawnDetached(openPreferences(), "preferences dialog"); break;
    case MenuCommand::exit:
      if (closeMainWindow_) closeMainWindow_();
      break;
    case MenuCommand::schedulePanel: menuActions_.triggerTogglePanel(Panel::schedule); break;
    case MenuCommand::logPanel: menuActions_.triggerTogglePanel(Panel::syncLog); break;
    case MenuCommand::transcodePanel: menuActions_.triggerTogglePanel(Panel::transcode); break;
    case MenuCommand::globalCanvasPreview: menuActions_.triggerToggleGlobalCanvasPreview(); break;
    case MenuCommand::documentation: dialogs_.openUrl(productDocumentation()); break;
    case MenuCommand::website: dialogs_.openUrl(productWebsite()); break;
    case MenuCommand::reddit: dialogs_.openUrl(productForum()); break;
    case MenuCommand::checkForUpdates: menuActions_.triggerCheckForUpdates(); break;
    case MenuCommand::reportIssue: menuActions_.triggerReportBug(); break;
    case MenuCommand::openLogFolder:
      // Without a log directory nothing happens. fromLocalFile() makes a file URL of the path,
      // which openUrl() needs as it takes links and folders alike.
      if (auto dir = fileLog_.logsDirectoryPath()) dialogs_.openUrl(QUrl::fromLocalFile(*dir));
      break;
    case MenuCommand::about: spawnDetached(dialogs_.showAbout(), "about dialog"); break;
  }
}

void ShellController::shortcut(ShellShortcut which) {
  switch (which) {
    case ShellShortcut::import:
      if (!menuActions_.isLive()) menuActions_.triggerImport();
      break;
    case ShellShortcut::exportConfiguration: menuActions_.triggerExport(); break;
    case ShellShortcut::preferences:
      // A held key repeats this call; the flag set by the first press stops the repeats from
      // starting further coroutines.
      if (!preferencesOpen_) spawnDetached(openPreferences(), "preferences dialog");
      break;
    case ShellShortcut::exit:
      if (closeMainWindow_) closeMainWindow_();
      break;
  }
}

QCoro::Task<void> ShellController::openPreferences() {
  if (preferencesOpen_) co_return;
  // Set before the first suspension. A QCoro task starts running as soon as it is called, so the
  // flag is already up when the caller gets the task back, and a second request finds it.
  preferencesOpen_ = true;
  changed();
  // Lives in the coroutine frame, not in the controller. Once the controller is destroyed, its
  // shared pointer is gone and lock() gives null, so the coroutine ends without reading freed
  // members.
  std::weak_ptr<bool> alive = alive_;
  co_await dialogs_.showPreferences();
  // The home view may be gone by the time the dialog closes.
  if (!alive.lock()) co_return;
  preferencesOpen_ = false;
  changed();
}

}  // namespace quorvel
