/*
 * Builds the context menus for one or several scenes as lists of entries, each holding the
 * callback it runs. The single-scene menus start from singleSceneHead and the multi-selection ones
 * from multiHead; each adds its own entries and ends with appendDestructiveFooter. The leaf
 * entries are made through actionItem, which ties the enabled state to having a callback. While
 * isLive is set, actions and choices stay listed but disabled, and submenus keep their own enabled
 * state.
 */
#include "app/features/schedule/scene_context_menu.h"

#include "app/core/models/model_labels.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

SceneMenuEntry actionItem(bool enabled, SceneMenuIcon icon, const QString& label, std::function<void()> onChoose,
                          MenuTint tint = MenuTint::normal) {
  SceneMenuEntry e;
  e.kind = SceneMenuEntry::Kind::action;
  e.icon = icon;
  e.label = label;
  e.tint = tint;
  // An entry is enabled only if it also has something to call, so a caller can leave a callback
  // unset to grey the entry out.
  e.enabled = enabled && onChoose;
  // A disabled entry carries no callback, so even a menu that ignored the enabled flag would find
  // nothing to run.
  if (e.enabled) e.onChoose = std::move(onChoose);
  return e;
}

// Goes through actionItem so that the same enabling rule holds. The mark is set regardless, so a
// disabled entry still shows the current state.
SceneMenuEntry checkItem(bool enabled, bool checked, const QString& label, std::function<void()> onChoose) {
  SceneMenuEntry e = actionItem(enabled, SceneMenuIcon::none, label, std::move(onChoose));
  e.kind = SceneMenuEntry::Kind::check;
  e.mark = checked ? MenuMark::check : MenuMark::none;
  return e;
}

// The kind stays action, unlike checkItem; only the mark tells a choice from a plain entry.
SceneMenuEntry choice(bool enabled, MenuMark mark, const QString& label, std::function<void()> onChoose,
                      MenuTint tint = MenuTint::normal) {
  SceneMenuEntry e = actionItem(enabled, SceneMenuIcon::none, label, std::move(onChoose), tint);
  e.mark = mark;
  return e;
}

// The entry has no callback and stays enabled, so its choices can be looked at even when each of
// them is disabled.
SceneMenuEntry submenu(SceneMenuIcon icon, const QString& label, std::vector<SceneMenuEntry> children) {
  SceneMenuEntry e;
  e.kind = SceneMenuEntry::Kind::submenu;
  e.icon = icon;
  e.label = label;
  e.children = std::move(children);
  return e;
}

// The check comes first: with current 5 and used {1, 5}, 5 gets the check and 1 the dot. Without a
// current value only dots can appear.
template <typename T>
MenuMark markFor(const T& value, const std::optional<T>& current, const std::set<T>& used) {
  if (current && *current == value) return MenuMark::check;
  if (used.contains(value)) return MenuMark::dot;
  return MenuMark::none;
}

SceneMenuEntry displayModeSubmenu(const AppLocalizations& l10n, std::optional<DisplayMode> current, bool enabled,
                                  const std::function<void(DisplayMode)>& onChange, const std::set<DisplayMode>& used) {
  std::vector<SceneMenuEntry> choices;
  for (DisplayMode m : {DisplayMode::independent, DisplayMode::mirrored, DisplayMode::spanned}) {
    std::function<void()> fn;
    // An empty onChange must leave fn empty. Wrapped in a lambda it would look callable, the entry
    // would be enabled, and choosing it would throw std::bad_function_call. onChange is captured
    // by copy because the entries outlive this call.
    if (onChange) fn = [onChange, m] { onChange(m); };
    choices.push_back(choice(enabled, markFor(m, current, used), displayModeLabel(m, l10n), fn));
  }
  return submenu(SceneMenuIcon::monitor, l10n.menu_displayMode(), std::move(choices));
}

SceneMenuEntry durationSubmenu(const AppLocalizations& l10n, std::optional<int> current, bool enabled,
                               const std::function<void(std::optional<int>)>& onChange, bool showCheck,
                               const std::set<std::optional<int>>& used) {
  std::vector<SceneMenuEntry> choices;
  // Two levels of optional: the outer says whether there is a value to check at all, the inner is
  // the duration, where none means the manual cue. So showCheck with an empty current checks the
  // cue, while showCheck off checks nothing. A current value that is no preset, such as 45, leaves
  // every choice unchecked.
  const std::optional<std::optional<int>> shown =
      showCheck ? std::optional<std::optional<int>>(current) : std::optional<std::optional<int>>();
  for (int minutes : SceneContextMenu::kDurationPresets) {
    std::function<void()> fn;
    if (onChange) fn = [onChange, minutes] { onChange(minutes); };
    choices.push_back(
        choice(enabled, markFor(std::optional<int>(minutes), shown, used), durationPresetLabel(l10n, minutes), fn));
  }
  // The cue is passed on as an empty duration, the same form in which scenes store it.
  std::function<void()> cue;
  if (onChange) cue = [onChange] { onChange(std::nullopt); };
  choices.push_back(
      choice(enabled, markFor(std::optional<int>(), shown, used), l10n.schedule_cue(), cue, MenuTint::warning));
  return submenu(SceneMenuIcon::timer, l10n.schedule_duration(), std::move(choices));
}

SceneMenuEntry waitForVideosSubmenu(const AppLocalizations& l10n, bool enabled,
                                    const std::function<void(bool)>& onChange, const std::set<bool>& values) {
  std::vector<SceneMenuEntry> choices;
  for (bool v : {true, false}) {
    MenuMark mark = MenuMark::none;
    // {true} checks On, {true, false} puts a dot on both, and an empty set marks neither.
    if (values.contains(v)) mark = values.size() == 1 ? MenuMark::check : MenuMark::dot;
    std::function<void()> fn;
    if (onChange) fn = [onChange, v] { onChange(v); };
    choices.push_back(choice(enabled, mark, v ? l10n.schedule_on() : l10n.schedule_off(), fn));
  }
  return submenu(SceneMenuIcon::slowVideo, l10n.schedule_waitForVideos(), std::move(choices));
}

// Both entries reach beyond the scenes the menu was opened for, so they stand last, behind a
// divider of their own.
void appendDestructiveFooter(std::vector<SceneMenuEntry>& out, const AppLocalizations& l10n, bool isLive,
                             const std::function<void()>& onClear, const std::function<void()>& onReset) {
  out.push_back(SceneMenuEntry::divider());
  out.push_back(
      actionItem(!isLive, SceneMenuIcon::bin, l10n.schedule_clearAllScenes(), onClear, MenuTint::destructive));
  out.push_back(actionItem(!isLive, SceneMenuIcon::restart, l10n.display_resetAllScenesAndContent(), onReset,
                           MenuTint::destructive));
}

// The entries both single-scene menus share, from "Edit..." to the display-mode submenu.
template <typename Scene, typename Actions>
std::vector<SceneMenuEntry> singleSceneHead(const AppLocalizations& l10n, bool isLive, bool isOnlyScene,
                                            const Scene& scene, const Actions& a) {
  const bool on = !isLive;
  std::vector<SceneMenuEntry> out;
  // Edit is left out when it has no callback; the other entries here stay in place and are
  // disabled instead.
  if (a.onEdit) out.push_back(actionItem(on, SceneMenuIcon::edit, l10n.schedule_editEllipsis(), a.onEdit));
  out.push_back(actionItem(on, SceneMenuIcon::copy, l10n.schedule_duplicate(), a.onDuplicate));
  // The only scene cannot be deleted, so the list never becomes empty through this entry.
  out.push_back(
      actionItem(on && !isOnlyScene, SceneMenuIcon::bin, l10n.schedule_delete(), a.onDelete, MenuTint::destructive));
  out.push_back(SceneMenuEntry::divider());
  out.push_back(actionItem(on, SceneMenuIcon::add, l10n.schedule_addSceneAbove(), a.onAddAbove));
  out.push_back(actionItem(on, SceneMenuIcon::add, l10n.schedule_addSceneBelow(), a.onAddBelow));
  out.push_back(SceneMenuEntry::divider());
  std::function<void()> toggle;
  // The new value is fixed when the menu is built: for a scene that waits, the entry calls
  // fn(false), whatever happens to the scene while the menu is open. Both captures are copies, so
  // nothing refers back to the scene or the actions.
  if (a.onToggleWaitForVideos) toggle = [fn = a.onToggleWaitForVideos, v = !scene.waitForVideos] { fn(v); };
  out.push_back(checkItem(on, scene.waitForVideos, l10n.schedule_waitForVideos(), toggle));
  out.push_back(SceneMenuEntry::divider());
  // No used values are passed: a single scene has one mode, which gets the check, and dots are for
  // mixed selections.
  out.push_back(displayModeSubmenu(l10n, scene.displayMode, on, a.onDisplayModeChange, {}));
  return out;
}

void appendImport(std::vector<SceneMenuEntry>& out, const AppLocalizations& l10n, bool isLive,
                  const std::function<void()>& onImport) {
  // Returning before the divider avoids two dividers in a row, as the footer adds its own.
  if (!onImport) return;
  out.push_back(SceneMenuEntry::divider());
  out.push_back(actionItem(!isLive, SceneMenuIcon::download, l10n.display_importContentFromServer(), onImport));
}

// The multi-selection menus' submenus take the one shared value as current, and mark the
// values of a mixed selection with dots.
template <typename T>
std::optional<T> sharedValue(const std::set<T>& values) {
  // An empty set and a mixed one both give none, so no choice gets a check.
  if (values.size() == 1) return *values.begin();
  return std::nullopt;
}
// Counterpart of sharedValue: a single value comes back as an empty set because it already has the
// check, so at most one of the two yields anything.
template <typename T>
std::set<T> mixedValues(const std::set<T>& values) {
  return values.size() >= 2 ? values : std::set<T>{};
}

}  // namespace

// From 60 up the division keeps whole hours only, so a preset above an hour must be a multiple of
// 60 to be labelled correctly.
QString durationPresetLabel(const AppLocalizations& l10n, int minutes) {
  return minutes < 60 ? l10n.schedule_durationMinutes(minutes) : l10n.schedule_durationHours(minutes / 60);
}

std::vector<SceneMenuEntry> SceneContextMenu::buildForScheduleScene(const AppLocalizations& l10n, bool isLive,
                                                                    bool isOnlyScene, const ScheduleScene& scene,
                                                                    const ScheduleSceneMenuActions& a) {
  std::vector<SceneMenuEntry> out = singleSceneHead(l10n, isLive, isOnlyScene, scene, a);
  // With one scene there is nothing to spread it among, so the entry and its divider are both
  // dropped.
  if (!isOnlyScene) {
    out.push_back(SceneMenuEntry::divider());
    out.push_back(
        actionItem(!isLive, SceneMenuIcon::distribute, l10n.schedule_distributeEvenly(), a.onDistributeEvenly));
  }
  appendImport(out, l10n, isLive, a.onImportFromServer);
  appendDestructiveFooter(out, l10n, isLive, a.onClearAllScenes, a.onResetAllContent);
  return out;
}

std::vector<SceneMenuEntry> SceneContextMenu::buildForIntervalScene(const AppLocalizations& l10n, bool isLive,
                                                                    bool isOnlyScene, const IntervalScene& scene,
                                                                    const IntervalSceneMenuActions& a) {
  std::vector<SceneMenuEntry> out = singleSceneHead(l10n, isLive, isOnlyScene, scene, a);
  // The scene's own duration is always known, so the check is asked for; it falls on a preset or
  // the cue, or on nothing for other lengths.
  out.push_back(durationSubmenu(l10n, scene.durationMinutes, !isLive, a.onDurationChange, true, {}));
  appendImport(out, l10n, isLive, a.onImportFromServer);
  appendDestructiveFooter(out, l10n, isLive, a.onClearAllScenes, a.onResetAllContent);
  return out;
}

namespace {

std::vector<SceneMenuEntry> multiHead(const AppLocalizations& l10n, bool isLive, int selectedCount, int totalCount,
                                      const std::set<DisplayMode>& modes, const std::set<bool>& waitValues,
                                      const MultiSceneMenuActions& a) {
  std::vector<SceneMenuEntry> out;
  // At least one scene must remain: with 5 scenes, deleting 4 is offered and deleting 5 is not.
  out.push_back(actionItem(!isLive && totalCount > selectedCount, SceneMenuIcon::bin,
                           l10n.schedule_deleteSceneCount(selectedCount), a.onDeleteSelected, MenuTint::destructive));
  out.push_back(SceneMenuEntry::divider());
  out.push_back(waitForVideosSubmenu(l10n, !isLive, a.onWaitForVideosChange, waitValues));
  // Modes {mirrored} give mirrored a check; {mirrored, spanned} give both a dot.
  out.push_back(displayModeSubmenu(l10n, sharedValue(modes), !isLive, a.onDisplayModeChange, mixedValues(modes)));
  return out;
}

}  // namespace

std::vector<SceneMenuEntry> SceneContextMenu::buildForMultiScheduleScenes(const AppLocalizations& l10n, bool isLive,
                                                                          int selectedCount, int totalCount,
                                                                          const std::set<DisplayMode>& modes,
                                                                          const std::set<bool>& waitValues,
                                                                          const MultiSceneMenuActions& a) {
  std::vector<SceneMenuEntry> out = multiHead(l10n, isLive, selectedCount, totalCount, modes, waitValues, a);
  out.push_back(SceneMenuEntry::divider());
  // Offered without looking at the counts, unlike in the single-scene menu, where it depends on
  // there being other scenes.
  out.push_back(actionItem(!isLive, SceneMenuIcon::distribute, l10n.schedule_distributeEvenly(), a.onDistributeEvenly));
  appendDestructiveFooter(out, l10n, isLive, a.onClearAllScenes, a.onResetAllContent);
  return out;
}

std::vector<SceneMenuEntry> SceneContextMenu::buildForMultiIntervalScenes(
    const AppLocalizations& l10n, bool isLive, int selectedCount, int totalCount, const std::set<DisplayMode>& modes,
    const std::set<std::optional<int>>& durations, const std::set<bool>& waitValues, const MultiSceneMenuActions& a) {
  std::vector<SceneMenuEntry> out = multiHead(l10n, isLive, selectedCount, totalCount, modes, waitValues, a);
  // An empty duration can mean that the whole selection is manual cues or that there is no shared
  // value. Passing `one` as showCheck tells them apart: a set holding just the cue checks the cue,
  // while {5, cue} checks nothing and puts dots on both.
  const bool one = durations.size() == 1;
  out.push_back(durationSubmenu(l10n, one ? *durations.begin() : std::nullopt, !isLive, a.onDurationChange, one,
                                mixedValues(durations)));
  appendDestructiveFooter(out, l10n, isLive, a.onClearAllScenes, a.onResetAllContent);
  return out;
}

}  // namespace quorvel
