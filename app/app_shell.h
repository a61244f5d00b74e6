// The application shell's logic: the menu bar (File, View, Help) with every entry, its shortcut,
// its enabled state and check mark, the four keyboard shortcuts, and what each command does.
// The menu's state comes from MenuActions (reported by the main screen) and from whether the
// preferences dialog is open. The widgets (app.cpp) only draw this model and forward presses.
#pragma once

#include <QtCore/QString>
#include <QtGui/QKeySequence>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/broadcast.h"

namespace quorvel {

class AppLocalizations;
class DialogPort;
class FileLogService;
class MenuActions;

enum class MenuCommand {
  importConfiguration,
  exportConfiguration,
  resetAllContent,
  settings,
  exit,
  schedulePanel,
  logPanel,
  transcodePanel,
  globalCanvasPreview,
  documentation,
  website,
  reddit,
  checkForUpdates,
  reportIssue,
  openLogFolder,
  about,
};

struct MenuItem {
  bool separator = false;
  MenuCommand command = MenuCommand::about;
  QString label;
  QKeySequence shortcut;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  QString title;
  std::vector<MenuItem> items;
};

enum class ShellShortcut { import, exportConfiguration, preferences, exit };

class ShellController {
 public:
  ShellController(MenuActions& menuActions, DialogPort& dialogs, FileLogService& fileLog,
                  std::function<void()> closeMainWindow);
  ~ShellController();

  std::vector<Menu> menuModel(const AppLocalizations& l10n) const;
  void run(MenuCommand command);
  // The key bindings of the main window (held keys repeat them).
  void shortcut(ShellShortcut which);
  bool preferencesOpen() const { return preferencesOpen_; }

  // Told whenever what the menu shows may have changed.
  void setOnChanged(std::function<void()> changed) { onChanged_ = std::move(changed); }

  static QKeySequence keysOf(ShellShortcut which);

 private:
  QCoro::Task<void> openPreferences();
  void changed();

  MenuActions& menuActions_;
  DialogPort& dialogs_;
  FileLogService& fileLog_;
  std::function<void()> closeMainWindow_;
  std::function<void()> onChanged_;
  bool preferencesOpen_ = false;
  qv::Subscription stateChanged_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
