// The main window's side panels and which of them are shown. Every panel is one entry of the
// table: the side it stands on, the preference that remembers it and whether it shows before
// anything was stored. Each side shows one panel at a time: showing a panel hides the one shown
// on its side, and of several flagged at once (stored flags read at start-up) the earliest entry
// of the table stays. Layout, menu state, start-up and the switches all go through this set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

enum class Panel { schedule, syncLog, transcode };
enum class PanelSide { left, right };

struct PanelEntry {
  Panel panel;
  PanelSide side;
  const char* preferenceKey;
  bool shownByDefault;
};

const PanelEntry& panelEntry(Panel panel);

class PanelSet {
 public:
  PanelSet() = default;  // nothing shown
  // One flag per panel, asked in table order.
  static PanelSet fromFlags(const std::function<bool(Panel)>& flagged);
  // The panels shown before anything was stored.
  static PanelSet defaults();

  bool shown(Panel panel) const { return (bits_ & bit(panel)) != 0; }
  // Shows or hides `panel`; answers the panel that showing it hid on its side, if any.
  std::optional<Panel> set(Panel panel, bool shown);
  // The panel shown on `side`, if any.
  std::optional<Panel> shownOn(PanelSide side) const;

  bool operator==(const PanelSet&) const = default;

 private:
  static uint32_t bit(Panel panel) { return 1u << static_cast<unsigned>(panel); }
  uint32_t bits_ = 0;
};

}  // namespace quorvel
