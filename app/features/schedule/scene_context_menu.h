// The entries of the schedule panel's context menus as plain values: what each entry reads, its
// icon, colour, mark and enabled state, and what choosing it calls. The panel turns them into a
// menu on screen; tests read them directly.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "app/core/models/interval_scene.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/schedule_scene.h"

namespace quorvel {

class AppLocalizations;

enum class SceneMenuIcon {
  none,
  edit,
  copy,
  bin,
  add,
  timer,
  monitor,
  slowVideo,
  distribute,
  download,
  restart,
  calendar,
  timeline,
};
// Colour roles: grey for ordinary entries, red for destructive ones, orange for the manual cue
// and the fallback to the Every Day schedule, blue for the day type shown.
enum class MenuTint { normal, destructive, warning, accent };
// The leading mark of a choice: the value every scene concerned shares, or one some have.
enum class MenuMark { none, check, dot };

struct SceneMenuEntry {
  enum class Kind { action, check, submenu, divider };
  Kind kind = Kind::action;
  QString label;
  SceneMenuIcon icon = SceneMenuIcon::none;
  MenuTint tint = MenuTint::normal;
  bool enabled = true;
  // Check entries and submenu choices.
  MenuMark mark = MenuMark::none;
  // Day-type entries: a small dot at the end (the weekday has a schedule of its own).
  bool trailingDot = false;
  std::function<void()> onChoose;
  std::vector<SceneMenuEntry> children;

  static SceneMenuEntry divider() {
    SceneMenuEntry e;
    e.kind = Kind::divider;
    return e;
  }
};

struct ScheduleSceneMenuActions {
  std::function<void()> onEdit;  // none: the entry is left out
  std::function<void()> onDuplicate;
  std::function<void()> onDelete;
  std::function<void()> onAddAbove;
  std::function<void()> onAddBelow;
  std::function<void(bool)> onToggleWaitForVideos;
  std::function<void(DisplayMode)> onDisplayModeChange;
  std::function<void()> onDistributeEvenly;
  std::function<void()> onImportFromServer;  // none unless connected to a server
  std::function<void()> onClearAllScenes;
  std::function<void()> onResetAllContent;
};

struct IntervalSceneMenuActions {
  std::function<void()> onEdit;  // none: the entry is left out
  std::function<void()> onDuplicate;
  std::function<void()> onDelete;
  std::function<void()> onAddAbove;
  std::function<void()> onAddBelow;
  std::function<void(bool)> onToggleWaitForVideos;
  std::function<void(DisplayMode)> onDisplayModeChange;
  std::function<void(std::optional<int>)> onDurationChange;
  std::function<void()> onImportFromServer;  // none unless connected to a server
  std::function<void()> onClearAllScenes;
  std::function<void()> onResetAllContent;
};

struct MultiSceneMenuActions {
  std::function<void()> onDeleteSelected;
  std::function<void(bool)> onWaitForVideosChange;
  std::function<void(DisplayMode)> onDisplayModeChange;
  std::function<void(std::optional<int>)> onDurationChange;  // interval scenes only
  std::function<void()> onDistributeEvenly;                  // time-of-day scenes only
  std::function<void()> onClearAllScenes;
  std::function<void()> onResetAllContent;
};

struct SceneContextMenu {
  static std::vector<SceneMenuEntry> buildForScheduleScene(const AppLocalizations& l10n, bool isLive, bool isOnlyScene,
                                                           const ScheduleScene& scene,
                                                           const ScheduleSceneMenuActions& actions);
  static std::vector<SceneMenuEntry> buildForIntervalScene(const AppLocalizations& l10n, bool isLive, bool isOnlyScene,
                                                           const IntervalScene& scene,
                                                           const IntervalSceneMenuActions& actions);
  static std::vector<SceneMenuEntry> buildForMultiScheduleScenes(const AppLocalizations& l10n, bool isLive,
                                                                 int selectedCount, int totalCount,
                                                                 const std::set<DisplayMode>& modes,
                                                                 const std::set<bool>& waitValues,
                                                                 const MultiSceneMenuActions& actions);
  static std::vector<SceneMenuEntry> buildForMultiIntervalScenes(const AppLocalizations& l10n, bool isLive,
                                                                 int selectedCount, int totalCount,
                                                                 const std::set<DisplayMode>& modes,
                                                                 const std::set<std::optional<int>>& durations,
                                                                 const std::set<bool>& waitValues,
                                                                 const MultiSceneMenuActions& actions);
  // The preset durations of the duration submenu and the interval scene editor, in minutes.
  static constexpr int kDurationPresets[] = {1, 5, 10, 15, 30, 60};
};

// A preset's label: "5m" below an hour, "1h" from an hour up.
QString durationPresetLabel(const AppLocalizations& l10n, int minutes);

}  // namespace quorvel
