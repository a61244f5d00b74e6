// The main screen's decisions that are pure functions of its state: the toolbar's state table,
// the window arrangement (which panels stand where), the status bar's warnings and the key
// mapping. The state object feeds them; tests check them as tables.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <optional>
#include <vector>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/panel_set.h"
#include "app/features/composer/widgets/status_bar_model.h"
#include "app/l10n/write_error_reason.h"  // saveErrorReason: why the show is not saved

namespace quorvel {

class AppLocalizations;

// ---- Toolbar ----

enum class ToolId { schedulePanel, globalCanvas, globalCanvasPreview, transcodePanel, logPanel, server, client };
enum class ToolIcon { agenda, dashboard, zoomOut, zoomIn, videoSettings, terminal, cellTower, radioWaves };
// What a tool button does when pressed; `none` disables it.
enum class ToolAction {
  none,
  toggleSchedulePanel,
  showCanvasExtensionDialog,
  toggleGlobalCanvasPreview,
  toggleTranscodePanel,
  toggleLogPanel,
  startAsServer,
  stopSync,
  startAsClient,
  clientIconPressed,
  openClientMenu,
};

struct ToolButtonModel {
  ToolId id = ToolId::schedulePanel;
  bool visible = true;
  ToolIcon icon = ToolIcon::agenda;
  ToolAction action = ToolAction::none;
  QColor colour;
  QString tooltip;
  bool enabled() const { return action != ToolAction::none; }
  bool operator==(const ToolButtonModel&) const = default;
};

struct ToolbarFacts {
  PanelSet panels = PanelSet::defaults();
  bool timeOfDayScheduleConfigured = false;
  DisplayMode displayMode = DisplayMode::independent;
  GlobalCanvasExtension canvasExtension;
  bool isLive = false;
  bool globalCanvasPreviewShown = false;
  bool isServer = false;
  bool isClient = false;
  bool isSearchingForServer = false;
  std::optional<QString> connectedServerName;
};

struct ToolbarModel {
  bool showLogo = false;                 // only while the schedule panel is hidden
  bool showLiveBadge = false;            // only while live
  std::vector<ToolButtonModel> buttons;  // the seven tools, in toolbar order
  const ToolButtonModel& button(ToolId id) const;
};

ToolbarModel buildToolbar(const ToolbarFacts& facts, const AppLocalizations& l10n);

// ---- Window arrangement ----

struct ComposerLayout {
  // The side panels in their slots (at most one per side, see PanelSet).
  PanelSet panels = PanelSet::defaults();
  // The live panel stands in the canvas's place while the output windows show the content.
  bool livePanel = false;
  bool operator==(const ComposerLayout&) const = default;
};

ComposerLayout arrangeLayout(const PanelSet& panels, bool fullscreenLive);

// ---- Status bar warnings ----

struct WarningFacts {
  int missingDisplays = 0;        // displays whose content file is missing
  bool durationMismatch = false;  // more than one sync group
  bool loadingScheduleScene = false;
  bool anyContent = false;
  int displayCount = 0;
  int unplayableDisplays = 0;  // displays whose file is there but cannot be played
  // PreferencesService::saveError(): while not 0 the show in memory is not on disk, and the
  // operator reads so first, until a write succeeds.
  int saveError = 0;
};
std::vector<StatusWarning> buildStatusWarnings(const WarningFacts& facts, const AppLocalizations& l10n);

// ---- Keys ----

struct KeyPress {
  enum class Kind { down, up, repeat };
  Kind kind = Kind::down;
  int key = 0;  // Qt::Key
  bool ctrl = false;
  bool shift = false;
  bool keypad = false;  // from the numeric keypad
};

enum class KeyCommand {
  ignored,
  demoModeToggle,
  toggleHud,
  previousIntervalScene,
  nextIntervalScene,
  goToIntervalScene
};

struct KeyDecision {
  KeyCommand command = KeyCommand::ignored;
  int sceneIndex = -1;  // for goToIntervalScene
  bool operator==(const KeyDecision&) const = default;
};

// Digit 1 → 0 … 9 → 8, 0 → 9; keypad digits and every other key give none.
std::optional<int> sceneIndexFromKey(int key, bool keypad);
// Ctrl+Shift+D and Ctrl+Shift+H always; arrows and main-row digits only while live in interval
// mode (without looking at modifiers); everything else is left to other handlers.
KeyDecision decideKey(const KeyPress& key, bool liveInIntervalMode);

}  // namespace quorvel
