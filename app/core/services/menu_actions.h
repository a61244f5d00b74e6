// The relay between the application menu and the screens that carry its commands out: one
// broadcast stream per command (delivered after the triggering call returned, in order) and a
// state the main screen reports back (which items are enabled or checked). One instance for the
// process (`instance()`); tests make their own.
#pragma once

#include "app/core/models/panel_set.h"
#include "engine/broadcast.h"

namespace quorvel {

struct MenuState {
  bool isLive = false;
  PanelSet panels;  // the side panels shown (their View menu entries are checked)
  bool globalCanvasPreviewVisible = false;
  bool globalCanvasPreviewAvailable = false;
  bool operator==(const MenuState&) const = default;
};

class MenuActions {
 public:
  static MenuActions& instance();
  MenuActions() = default;
  MenuActions(const MenuActions&) = delete;
  MenuActions& operator=(const MenuActions&) = delete;

  void triggerImport() { onImport.add(0); }
  void triggerExport() { onExport.add(0); }
  void triggerClearAllContent() { onClearAllContent.add(0); }
  void triggerTogglePanel(Panel panel) { onTogglePanel.add(panel); }
  void triggerToggleGlobalCanvasPreview() { onToggleGlobalCanvasPreview.add(0); }
  void triggerReportBug() { onReportBug.add(0); }
  void triggerCheckForUpdates() { onCheckForUpdates.add(0); }

  // Stores the flags and announces one state change when at least one of them differs.
  void updateState(bool isLive, PanelSet panels, bool globalCanvasPreviewVisible, bool globalCanvasPreviewAvailable);
  const MenuState& state() const { return state_; }
  bool isLive() const { return state_.isLive; }

  // The streams carry no value (the int is a placeholder payload), except the panel switch.
  qv::Broadcast<int> onImport;
  qv::Broadcast<int> onExport;
  qv::Broadcast<int> onClearAllContent;
  qv::Broadcast<Panel> onTogglePanel;
  qv::Broadcast<int> onToggleGlobalCanvasPreview;
  qv::Broadcast<int> onReportBug;
  qv::Broadcast<int> onCheckForUpdates;
  qv::Broadcast<int> onStateChanged;

 private:
  MenuState state_;
};

}  // namespace quorvel
