/*
 * Turns a snapshot of facts and a set of callbacks into a menu model, a list of entries with ids,
 * texts, icons and actions, without creating a widget. The builders keep no state between calls.
 * The mode list has its own builder, so the background menu can nest it as a submenu while the
 * toolbar shows it by itself. Every entry takes its callback by value, so an action does not
 * depend on the builder's arguments still existing when it is chosen.
 */
#include "app/features/composer/canvas_background_menu.h"

#include "app/core/models/model_labels.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

MenuEntry entry(std::string id, QString text, Glyph icon, std::function<void()> action, bool enabled = true,
                MenuTone tone = MenuTone::normal) {
  MenuEntry e;
  e.id = std::move(id);
  e.text = std::move(text);
  e.icon = icon;
  e.action = std::move(action);
  e.enabled = enabled;
  e.tone = tone;
  return e;
}

// The spanned case leaves the switch to share the final return, which also gives a value outside
// the enumeration an icon.
Glyph modeGlyph(DisplayMode m) {
  switch (m) {
    case DisplayMode::independent: return Glyph::modeIndependent;
    case DisplayMode::mirrored: return Glyph::mirror;
    case DisplayMode::spanned: break;
  }
  return Glyph::span;
}

}  // namespace

MenuModel buildDisplayModeEntries(DisplayMode current, bool isLive, std::function<void(DisplayMode)> changeDisplayMode,
                                  const AppLocalizations& l10n) {
  MenuModel m;
  for (DisplayMode mode : {DisplayMode::independent, DisplayMode::mirrored, DisplayMode::spanned}) {
    const bool isCurrent = mode == current;
    MenuEntry e = entry(
        "mode_" + enumName(mode), displayModeLabel(mode, l10n), modeGlyph(mode),
        [fn = changeDisplayMode, mode] {
          // Calling an empty std::function throws, so without this test choosing a mode with no
          // callback set would raise an exception.
          if (fn) fn(mode);
        },
        !isLive, isCurrent ? MenuTone::info : MenuTone::normal);
    e.toneInText = false;  // only the icon (and the check mark) mark the current mode
    e.checked = isCurrent;
    m.push_back(std::move(e));
  }
  return m;
}

MenuModel buildCanvasBackgroundMenu(const CanvasBackgroundMenuFacts& f, const CanvasBackgroundMenuActions& a,
                                    const AppLocalizations& l10n) {
  MenuModel m;
  // The submenu's own entry has no action and stays enabled while live, so it can still be opened
  // to see the current mode; only its children are disabled.
  MenuEntry modes = entry("displayMode", l10n.menu_displayMode(), Glyph::monitor, {});
  modes.kind = MenuEntry::Kind::submenu;
  modes.children = buildDisplayModeEntries(f.displayMode, f.isLive, a.changeDisplayMode, l10n);
  m.push_back(std::move(modes));

  // In spanned mode with a margin set, the submenu holds two entries, edit and clear. With all
  // margins 0 it holds one, worded as configure, since there is nothing to clear.
  if (f.displayMode == DisplayMode::spanned) {
    MenuEntry canvas = entry("globalCanvas", l10n.menu_globalCanvas(), Glyph::dashboard, {});
    canvas.kind = MenuEntry::Kind::submenu;
    canvas.children.push_back(entry("editGlobalCanvas",
                                    f.extensionSet ? l10n.menu_editGlobalCanvas() : l10n.menu_configureGlobalCanvas(),
                                    Glyph::pencil, a.showCanvasExtensionDialog, !f.isLive));
    if (f.extensionSet)
      canvas.children.push_back(entry("clearGlobalCanvas", l10n.menu_clearGlobalCanvas(), Glyph::trash,
                                      a.clearGlobalCanvas, !f.isLive, MenuTone::destructive));
    m.push_back(std::move(canvas));
  }

  m.push_back(MenuEntry::divider());
  const struct {
    Panel panel;
    const char* id;
    QString text;
    Glyph icon;
  } panels[] = {{Panel::schedule, "schedulePanel", l10n.menu_schedulePanel(), Glyph::calendar},
                {Panel::syncLog, "logPanel", l10n.menu_logPanel(), Glyph::terminal},
                {Panel::transcode, "transcodePanel", l10n.menu_transcodePanel(), Glyph::videoSettings}};
  for (const auto& p : panels) {
    // The panel is copied into the action because the panels array is local and is gone by the
    // time the entry is chosen.
    MenuEntry e = entry(p.id, p.text, p.icon, [fn = a.togglePanel, panel = p.panel] {
      if (fn) fn(panel);
    });
    e.checked = f.panels.shown(p.panel);
    m.push_back(std::move(e));
  }

  // The divider is added together with the import entry; outside this condition it would leave two
  // dividers in a row.
  if (f.connectedClient) {
    m.push_back(MenuEntry::divider());
    m.push_back(entry("importContentFromServer", l10n.display_importContentFromServer(), Glyph::download,
                      a.importSceneContentFromServer, !f.isLive));
  }
  m.push_back(MenuEntry::divider());
  m.push_back(entry("clearAllContent", l10n.display_clearAllContent(), Glyph::trash, a.clearAllContent, !f.isLive,
                    MenuTone::destructive));
  m.push_back(entry("resetAllContent", l10n.menu_resetAllContent(), Glyph::restart, a.resetAllContent, !f.isLive,
                    MenuTone::destructive));
  return m;
}

}  // namespace quorvel
