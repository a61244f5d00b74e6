// The relay between the application menu and the screens that carry its commands out: one
// broadcast stream per command (delivered after the triggering call returned, in order) and a
// state the main screen reports back (which items are enabled or checked). One instance for the
// process (`instance()`); tests make their own.
#pragma once

#include "engine/broadcast.h"

namespace quorvel {

struct MenuState {
  bool isLive = false;
  bool schedulePanelVisible = false;
  bool logPanelVisible = false;
  bool transcodePanelVisible = false;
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
  void triggerToggleSchedulePanel() { onToggleSchedulePanel.add(0); }
  void triggerToggleLogPanel() { onToggleLogPanel.add(0); }
  void triggerToggleTranscodePanel() { onToggleTranscodePanel.add(0); }
  void triggerToggleGlobalCanvasPreview() { onToggleGlobalCanvasPreview.add(0); }
  void triggerReportBug() { onReportBug.add(0); }
  void triggerCheckForUpdates() { onCheckForUpdates.add(0); }

  // Stores the flags and announces one state change when at least one of them differs.
  void updateState(bool isLive, bool schedulePanelVisible, bool logPanelVisible, bool transcodePanelVisible,
                   bool globalCanvasPreviewVisible, bool globalCanvasPreviewAvailable);
  const MenuState& state() const { return state_; }
  bool isLive() const { return state_.isLive; }

  // The streams carry no value (the int is a placeholder payload).
  qv::Broadcast<int> onImport;
  qv::Broadcast<int> onExport;
  qv::Broadcast<int> onClearAllContent;
  qv::Broadcast<int> onToggleSchedulePanel;
  qv::Broadcast<int> onToggleLogPanel;
  qv::Broadcast<int> onToggleTranscodePanel;
  qv::Broadcast<int> onToggleGlobalCanvasPreview;
  qv::Broadcast<int> onReportBug;
  qv::Broadcast<int> onCheckForUpdates;
  qv::Broadcast<int> onStateChanged;

 private:
  MenuState state_;
};

}  // namespace quorvel
