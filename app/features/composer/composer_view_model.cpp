/*
 * Turns plain facts about the screen into what its views show, and key presses into commands. The
 * functions keep no state and carry nothing out: they take what they need as arguments and return
 * a value, and the caller performs the action or command named in it. Toolbar facts become a list
 * of button models that can be looked up by id, warning facts become an ordered list of messages,
 * and a key press passes through a chain of tests in which the first match wins.
 */
#include "app/features/composer/composer_view_model.h"

#include <stdexcept>

#include "app/core/theme/app_colors.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

// Searches the list in order and throws if the id is absent. The reference points into this
// model's own vector, so it must not be used after the model is destroyed or its buttons change.
const ToolButtonModel& ToolbarModel::button(ToolId id) const {
  for (const auto& b : buttons)
    if (b.id == id) return b;
  throw std::out_of_range("no such tool button");
}

namespace {
// Fills in the fixed parts of a button; colour and tooltip depend on state and are set by the
// caller afterwards.
ToolButtonModel tool(ToolId id, bool visible, ToolIcon icon, ToolAction action) {
  ToolButtonModel b;
  b.id = id;
  b.visible = visible;
  b.icon = icon;
  b.action = action;
  return b;
}
}  // namespace

ToolbarModel buildToolbar(const ToolbarFacts& f, const AppLocalizations& l10n) {
  using namespace AppColors;
  ToolbarModel m;
  const bool scheduleShown = f.panels.shown(Panel::schedule);
  m.showLogo = !scheduleShown;
  m.showLiveBadge = f.isLive;
  const bool spanned = f.displayMode == DisplayMode::spanned;
  const bool extensionSet = !f.canvasExtension.isZero();

  ToolButtonModel schedule = tool(ToolId::schedulePanel, true, ToolIcon::agenda, ToolAction::toggleSchedulePanel);
  // An open panel takes priority over a configured schedule, whose colour shows just while the
  // panel is closed.
  schedule.colour = scheduleShown ? toolOn() : (f.timeOfDayScheduleConfigured ? toolConfigured() : toolIdle());
  schedule.tooltip = scheduleShown ? l10n.tooltip_hideSchedule() : l10n.tooltip_showSchedule();
  m.buttons.push_back(schedule);

  ToolButtonModel canvas = tool(ToolId::globalCanvas, true, ToolIcon::dashboard,
                                spanned && !f.isLive ? ToolAction::showCanvasExtensionDialog : ToolAction::none);
  // While live, a set extension keeps its on colour and shows its four values, but the action
  // chosen above is already none, so a click changes nothing.
  if (spanned && extensionSet) {
    canvas.colour = toolOn();
    const GlobalCanvasExtension& e = f.canvasExtension;
    canvas.tooltip = l10n.tooltip_globalCanvasValues(e.left, e.top, e.right, e.bottom);
  } else if (spanned) {
    canvas.colour = f.isLive ? toolUnavailable() : toolIdle();
    canvas.tooltip = l10n.tooltip_configureGlobalCanvas();
  } else {
    canvas.colour = toolUnavailable();
    canvas.tooltip = l10n.tooltip_globalCanvasSpannedOnly();
  }
  m.buttons.push_back(canvas);

  // The button is added even when it is not visible, so ToolbarModel::button() finds it in every
  // display mode.
  ToolButtonModel preview =
      tool(ToolId::globalCanvasPreview, spanned && extensionSet,
           f.globalCanvasPreviewShown ? ToolIcon::zoomIn : ToolIcon::zoomOut, ToolAction::toggleGlobalCanvasPreview);
  preview.colour = f.globalCanvasPreviewShown ? toolOn() : toolIdle();
  preview.tooltip = f.globalCanvasPreviewShown ? l10n.tooltip_showLocalView() : l10n.tooltip_showGlobalCanvas();
  m.buttons.push_back(preview);

  ToolButtonModel transcode =
      tool(ToolId::transcodePanel, true, ToolIcon::videoSettings, ToolAction::toggleTranscodePanel);
  const bool transcodeShown = f.panels.shown(Panel::transcode);
  transcode.colour = transcodeShown ? toolOn() : toolIdle();
  transcode.tooltip = transcodeShown ? l10n.tooltip_hideTranscode() : l10n.tooltip_showTranscode();
  m.buttons.push_back(transcode);

  ToolButtonModel log = tool(ToolId::logPanel, true, ToolIcon::terminal, ToolAction::toggleLogPanel);
  const bool logShown = f.panels.shown(Panel::syncLog);
  log.colour = logShown ? toolOn() : toolIdle();
  log.tooltip = logShown ? l10n.tooltip_hideSyncLog() : l10n.tooltip_showSyncLog();
  m.buttons.push_back(log);

  // The client role blocks this button, so the client has to be stopped before a server can be
  // started from here.
  ToolButtonModel server =
      tool(ToolId::server, true, ToolIcon::cellTower,
           f.isClient ? ToolAction::none : (f.isServer ? ToolAction::stopSync : ToolAction::startAsServer));
  server.colour = f.isServer ? toolServer() : toolIdle();
  server.tooltip = f.isServer ? l10n.tooltip_stopServer() : l10n.tooltip_startAsServer();
  m.buttons.push_back(server);

  // The action starts as none and the server branch leaves it so, which blocks the client button
  // while this machine is the server.
  ToolButtonModel client = tool(ToolId::client, true, ToolIcon::radioWaves, ToolAction::none);
  // A known server name is tested before the searching flag, so a client with both set gets the
  // menu and not the searching look.
  if (f.isClient && f.connectedServerName && !f.isServer) {
    client.action = ToolAction::openClientMenu;
    client.colour = toolOn();
    client.tooltip = l10n.tooltip_connectedToServer(*f.connectedServerName);
  } else if (f.isServer) {
    client.colour = toolIdle();
    client.tooltip = l10n.tooltip_connectToServer();
  } else if (f.isClient && f.isSearchingForServer) {
    client.action = ToolAction::clientIconPressed;
    client.colour = toolSearching();
    client.tooltip = l10n.tooltip_searchingForServer();
  } else if (f.isClient) {
    client.action = ToolAction::clientIconPressed;
    client.colour = toolOn();
    client.tooltip = l10n.tooltip_stopClient();
  } else {
    client.action = ToolAction::startAsClient;
    client.colour = toolIdle();
    client.tooltip = l10n.tooltip_connectToServer();
  }
  m.buttons.push_back(client);
  return m;
}

ComposerLayout arrangeLayout(const PanelSet& panels, bool fullscreenLive) { return {panels, fullscreenLive}; }

// Several warnings can apply at once, and the order of the tests is the order of the list, with a
// failed save first.
std::vector<StatusWarning> buildStatusWarnings(const WarningFacts& f, const AppLocalizations& l10n) {
  std::vector<StatusWarning> out;
  if (f.saveError != 0) out.push_back({l10n.status_showNotSaved(saveErrorReason(f.saveError, l10n)), true});
  if (f.missingDisplays > 0) out.push_back({l10n.status_missingFiles(f.missingDisplays), true});
  if (f.unplayableDisplays > 0) out.push_back({l10n.status_unplayableFiles(f.unplayableDisplays), true});
  if (f.durationMismatch && !f.loadingScheduleScene) out.push_back({l10n.status_durationMismatch(), false});
  // Missing or unplayable files already explain an empty screen, so this hint gives way to them: 2
  // displays with no content and 1 missing file yield just the missing file warning. With no
  // displays it is not shown either.
  if (!f.anyContent && f.displayCount > 0 && f.missingDisplays == 0 && f.unplayableDisplays == 0)
    out.push_back({l10n.status_noContentLoaded(), false});
  return out;
}

// Maps the digit row to zero-based scene indexes: 1 gives 0, 4 gives 3, 9 gives 8, and 0 stands
// for the tenth scene, index 9. The result is not compared with the number of scenes, so the
// receiver has to handle an index past the end.
std::optional<int> sceneIndexFromKey(int key, bool keypad) {
  if (keypad) return std::nullopt;
  if (key == Qt::Key_0) return 9;
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return key - Qt::Key_1;
  return std::nullopt;
}

// A default KeyDecision means the key is not handled here. The two Ctrl+Shift shortcuts are tested
// before the interval mode check so that they work at any time, while arrows and digits need a
// live interval show.
KeyDecision decideKey(const KeyPress& k, bool liveInIntervalMode) {
  if (k.kind != KeyPress::Kind::down) return {};
  if (k.ctrl && k.shift && k.key == Qt::Key_D) return {KeyCommand::demoModeToggle};
  if (k.ctrl && k.shift && k.key == Qt::Key_H) return {KeyCommand::toggleHud};
  if (!liveInIntervalMode) return {};
  if (k.key == Qt::Key_Left) return {KeyCommand::previousIntervalScene};
  if (k.key == Qt::Key_Right) return {KeyCommand::nextIntervalScene};
  if (auto index = sceneIndexFromKey(k.key, k.keypad)) return {KeyCommand::goToIntervalScene, *index};
  return {};
}

}  // namespace quorvel
