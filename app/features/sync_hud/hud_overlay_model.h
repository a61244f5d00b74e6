// What the heads-up window shows for one snapshot of heads-up data: the header, the sync
// summaries, the graph's data, the details rows and the expander, all texts already written in
// the window's language. Pure functions of the data, the expanded flag and the catalogue; the
// widget (hud_overlay_screen.*) only lays the result out.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/services/window_event.h"

namespace quorvel {

class AppLocalizations;

namespace hudcolors {
inline const QColor kGood{0xFF66BB6A};
inline const QColor kLightGreen{0xFF81C784};
inline const QColor kWarning{0xFFFFA726};
inline const QColor kBad{0xFFEF5350};
inline const QColor kRecovering{0xFF64B5F6};
inline const QColor kAccent{0xFF42A5F5};
inline const QColor kNeutral{0xFF9E9E9E};
}  // namespace hudcolors

// Two lines: the title with its quality badge; the average drift and the correction rate.
struct HudSummaryView {
  QString title;
  QString badge;
  QColor badgeColor;
  QString averageDrift;
  QString correctionsPerMinute;
  // The rate is not 0: written in the warning colour instead of dim.
  bool correcting = false;
  // The small dim line below ("Connected to …", "Broadcasting as server").
  std::optional<QString> note;
  bool operator==(const HudSummaryView&) const = default;
};

struct HudMetricRow {
  QString label;
  QString value;
  bool operator==(const HudMetricRow&) const = default;
};

struct HudDetailsSection {
  QString title;
  std::vector<HudMetricRow> rows;
  bool operator==(const HudDetailsSection&) const = default;
};

// The history the graph draws and the tolerance it marks.
struct HudGraphData {
  std::vector<int64_t> history;
  int64_t thresholdMs = 0;
  bool operator==(const HudGraphData&) const = default;
};

struct HudOverlayView {
  QString title;
  QString mode;
  // Automatic tolerances: the mode is written in the accent colour, else grey.
  bool automaticMode = true;
  std::vector<HudSummaryView> summaries;
  // Set when no summary applies ("All displays synced", in green).
  std::optional<QString> allDisplaysSynced;
  // None when there is nothing to draw (no history, or no summary with a history).
  std::optional<HudGraphData> graph;
  // Empty while the details are folded.
  std::vector<HudDetailsSection> details;
  QString expander;
  bool expanded = false;
};

HudOverlayView describeHudOverlay(const SyncHudDataEvent& data, bool showDetails, const AppLocalizations& l10n);

// Rounded to a whole number, halves away from zero: "~13ms" from 1 up, "<1ms" below.
QString formatHudDrift(double ms);
// The badge colour: by quality name, or the recovering colour for the recovering badge.
QColor hudQualityColor(const QString& badge, bool recovering);

}  // namespace quorvel
