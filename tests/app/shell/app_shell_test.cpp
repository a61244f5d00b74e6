// The application shell: the menu bar's entries and states, its commands and the shortcuts.
#include "app/app_shell.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/menu_actions.h"
#include "app/l10n/app_localizations_delegate.h"
#include "support/qv_test.h"
#include "support/shell/fake_ports.h"

namespace {

using namespace quorvel;
using shelltest::FakeDialogs;

// Sends menu commands and shortcuts through a ShellController and checks what comes out: events on
// MenuActions, dialogs and links recorded by FakeDialogs, and requests to close. Counts subscribes
// to the MenuActions events, and the ShellTest fixture builds the objects anew for each test.
// Event counts are read after draining the event loop. Menu entries are read from a freshly built
// menuModel, where find picks them by command.
struct Counts {
  int import = 0, exportC = 0, reset = 0, state = 0, bug = 0, updates = 0;
  std::vector<Panel> panels;
  // Holds the subscriptions for as long as the counters they update.
  std::vector<qv::Subscription> subs;
  // The handlers capture this, so a Counts must stay where it was built; a copy or a moved object
  // would leave them updating the old one.
  explicit Counts(MenuActions& m) {
    subs.push_back(m.onImport.subscribe([this](int) { ++import; }));
    subs.push_back(m.onExport.subscribe([this](int) { ++exportC; }));
    subs.push_back(m.onClearAllContent.subscribe([this](int) { ++reset; }));
    subs.push_back(m.onTogglePanel.subscribe([this](Panel p) { panels.push_back(p); }));
    subs.push_back(m.onStateChanged.subscribe([this](int) { ++state; }));
    subs.push_back(m.onReportBug.subscribe([this](int) { ++bug; }));
    subs.push_back(m.onCheckForUpdates.subscribe([this](int) { ++updates; }));
  }
};

// The result points into the given menus, so it is valid only while they live: reassigning the
// vector invalidates it. Separators are passed over before their command is compared. Returns null
// when no entry has the command.
const MenuItem* find(const std::vector<Menu>& menus, MenuCommand c) {
  for (const Menu& m : menus)
    for (const MenuItem& i : m.items)
      if (!i.separator && i.command == c) return &i;
  return nullptr;
}

class ShellTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  MenuActions menu;
  FakeDialogs dialogs;
  int closes = 0;
  // Declared last because it is built from the members above, which must exist first; it is also
  // destroyed before them. The callback only counts requests to close.
  ShellController shell{menu, dialogs, FileLogService::instance(), [this]() { ++closes; }};
};

TEST_F(ShellTest, MenuBarHasEveryEntryWithItsShortcutAndState) {
  std::vector<Menu> m = shell.menuModel(*en);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].title, "File");
  EXPECT_EQ(m[1].title, "View");
  EXPECT_EQ(m[2].title, "Help");
  // Joins one menu into a single string, so a missing, extra or misplaced entry or separator fails
  // the comparison.
  auto labels = [](const Menu& menu) {
    QStringList out;
    for (const MenuItem& i : menu.items) out << (i.separator ? QString("—") : i.label);
    return out.join(" | ");
  };
  EXPECT_EQ(labels(m[0]),
            "Import Configuration... | Export Configuration... | — | Reset All Scenes & Content | — | "
            "Settings... | — | Exit");
  EXPECT_EQ(labels(m[1]), "Schedule Panel | Log Panel | Transcode Panel");
  EXPECT_EQ(labels(m[2]),
            "Quorvel Documentation | Quorvel Website | Quorvel on Reddit | — | Check for Updates... | — | "
            "Report an Issue... | Open Log Folder | — | About Quorvel");
  EXPECT_EQ(find(m, MenuCommand::importConfiguration)->shortcut, QKeySequence("Ctrl+O"));
  EXPECT_EQ(find(m, MenuCommand::exportConfiguration)->shortcut, QKeySequence("Ctrl+S"));
  EXPECT_EQ(find(m, MenuCommand::settings)->shortcut, QKeySequence("Ctrl+,"));
  EXPECT_EQ(find(m, MenuCommand::exit)->shortcut, QKeySequence("Ctrl+Q"));

  // State table: (live, panels shown, preview shown, preview available).
  PanelSet scheduleAndTranscode;
  // The log panel is left out on purpose, to give one unchecked entry between two checked ones.
  scheduleAndTranscode.set(Panel::schedule, true);
  scheduleAndTranscode.set(Panel::transcode, true);
  menu.updateState(true, scheduleAndTranscode, true, true);
  // The model is a snapshot: without building it again, the checks would read the state from
  // before the update.
  m = shell.menuModel(*en);
  EXPECT_FALSE(find(m, MenuCommand::importConfiguration)->enabled);
  EXPECT_FALSE(find(m, MenuCommand::resetAllContent)->enabled);
  EXPECT_TRUE(find(m, MenuCommand::exportConfiguration)->enabled);
  EXPECT_TRUE(find(m, MenuCommand::schedulePanel)->checked);
  EXPECT_FALSE(find(m, MenuCommand::logPanel)->checked);
  EXPECT_TRUE(find(m, MenuCommand::transcodePanel)->checked);
  EXPECT_EQ(m[1].items.size(), 5u) << "the separator and the global canvas preview while available";
  EXPECT_TRUE(find(m, MenuCommand::globalCanvasPreview)->checked);
}

TEST_F(ShellTest, StateChangesAreAnnouncedOnlyWhenAFlagChanges) {
  Counts counts(menu);
  // These values equal the initial state, so nothing is announced.
  menu.updateState(false, PanelSet{}, false, false);
  qvtest::drainEvents();
  EXPECT_EQ(counts.state, 0);
  // Only the last flag, preview available, changes here. The identical call after it adds nothing,
  // which leaves one announcement in all.
  menu.updateState(false, PanelSet{}, false, true);
  menu.updateState(false, PanelSet{}, false, true);
  qvtest::drainEvents();
  EXPECT_EQ(counts.state, 1);
}

TEST_F(ShellTest, LiveBlocksImportAndResetButNotExport) {
  Counts counts(menu);
  menu.updateState(true, PanelSet::defaults(), false, false);
  // Blocked requests are tried through the menu command and the shortcut, since disabling the menu
  // entry alone would not stop the shortcut. The export goes through both ways, hence 2.
  shell.run(MenuCommand::importConfiguration);
  shell.run(MenuCommand::resetAllContent);
  shell.shortcut(ShellShortcut::import);
  shell.run(MenuCommand::exportConfiguration);
  shell.shortcut(ShellShortcut::exportConfiguration);
  qvtest::drainEvents();
  EXPECT_EQ(counts.import, 0);
  EXPECT_EQ(counts.reset, 0);
  EXPECT_EQ(counts.exportC, 2);
  // Once no longer live, one import and one reset bring each count to exactly 1, so the earlier
  // requests were dropped and not held back for later.
  menu.updateState(false, PanelSet::defaults(), false, false);
  shell.shortcut(ShellShortcut::import);
  shell.run(MenuCommand::resetAllContent);
  qvtest::drainEvents();
  EXPECT_EQ(counts.import, 1);
  EXPECT_EQ(counts.reset, 1);
}

TEST_F(ShellTest, SettingsIsDisabledWhileItsDialogIsOpen) {
  int changes = 0;
  shell.setOnChanged([&]() { ++changes; });
  shell.shortcut(ShellShortcut::preferences);
  qvtest::drainEvents();
  EXPECT_TRUE(shell.preferencesOpen());
  EXPECT_FALSE(find(shell.menuModel(*en), MenuCommand::settings)->enabled);
  shell.shortcut(ShellShortcut::preferences);  // does nothing while open
  shell.run(MenuCommand::settings);
  qvtest::drainEvents();
  // Three requests, two by shortcut and one by command, open the dialog once.
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "preferences"), 1);
  // Plays the part of the user closing the dialog, which is what enables Settings again.
  dialogs.preferencesClosed.complete();
  qvtest::drainEvents();
  EXPECT_FALSE(shell.preferencesOpen());
  EXPECT_TRUE(find(shell.menuModel(*en), MenuCommand::settings)->enabled);
  // At least one change for opening and one for closing; further notifications are allowed.
  EXPECT_GE(changes, 2);
}

TEST_F(ShellTest, HelpAndExitCommands) {
  Counts counts(menu);
  shell.run(MenuCommand::exit);
  shell.shortcut(ShellShortcut::exit);
  EXPECT_EQ(closes, 2) << "Exit and Ctrl+Q ask the main window to close";
  shell.run(MenuCommand::website);
  shell.run(MenuCommand::documentation);
  shell.run(MenuCommand::reddit);
  ASSERT_EQ(dialogs.opened.size(), 3u);
  // Links are recorded in the order they were run, so index 1 is the documentation.
  EXPECT_EQ(dialogs.opened[1].path(), "/docs");
  shell.run(MenuCommand::reportIssue);
  shell.run(MenuCommand::checkForUpdates);
  shell.run(MenuCommand::about);
  shell.run(MenuCommand::schedulePanel);
  shell.run(MenuCommand::logPanel);
  shell.run(MenuCommand::transcodePanel);
  qvtest::drainEvents();
  // The log panel's command arrives as Panel::syncLog. Comparing the whole list checks the order
  // and that each command toggles once.
  EXPECT_EQ(counts.panels, (std::vector<Panel>{Panel::schedule, Panel::syncLog, Panel::transcode}));
  EXPECT_EQ(counts.bug, 1);
  EXPECT_EQ(counts.updates, 1);
  EXPECT_EQ(dialogs.shown.back(), "about");
}

}  // namespace
