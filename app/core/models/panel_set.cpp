#include "app/core/models/panel_set.h"

#include <array>
#include <stdexcept>

#include "app/core/preferences/preferences_service.h"

namespace quorvel {

namespace {

// Every panel, in the order that decides which stays when several are flagged on one side.
constexpr std::array kPanels{
    PanelEntry{Panel::schedule, PanelSide::left, prefkeys::kSchedulePanelVisible, true},
    // The sync log comes before the transcode panel: it stays when both were stored as shown.
    PanelEntry{Panel::syncLog, PanelSide::right, prefkeys::kLogPanelVisible, false},
    PanelEntry{Panel::transcode, PanelSide::right, prefkeys::kTranscodePanelVisible, false},
};

}  // namespace

const PanelEntry& panelEntry(Panel panel) {
  for (const PanelEntry& e : kPanels)
    if (e.panel == panel) return e;
  throw std::logic_error("panel missing from the panel table");
}

PanelSet PanelSet::fromFlags(const std::function<bool(Panel)>& flagged) {
  PanelSet set;
  for (const PanelEntry& e : kPanels)
    if (flagged(e.panel) && !set.shownOn(e.side)) set.set(e.panel, true);
  return set;
}

PanelSet PanelSet::defaults() {
  return fromFlags([](Panel panel) { return panelEntry(panel).shownByDefault; });
}

std::optional<Panel> PanelSet::set(Panel panel, bool shown) {
  if (!shown) {
    bits_ &= ~bit(panel);
    return std::nullopt;
  }
  std::optional<Panel> hidden = shownOn(panelEntry(panel).side);
  if (hidden == panel) hidden.reset();
  if (hidden) bits_ &= ~bit(*hidden);
  bits_ |= bit(panel);
  return hidden;
}

std::optional<Panel> PanelSet::shownOn(PanelSide side) const {
  for (const PanelEntry& e : kPanels)
    if (e.side == side && shown(e.panel)) return e.panel;
  return std::nullopt;
}

}  // namespace quorvel
