/*
 * Converts a drift history into canvas coordinates, colours and labels for the painter.
 * shapeDriftGraph first fixes the vertical scale, because the tolerance line and the points are
 * both placed by it, then takes the line's colour from the latest drifts through driftColor.
 */
#include "app/features/sync_hud/drift_graph_shape.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/features/sync_hud/hud_overlay_model.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

QColor driftColor(double ms) {
  if (ms <= 10) return hudcolors::kGood;
  if (ms <= 25) return hudcolors::kLightGreen;
  if (ms <= 40) return hudcolors::kWarning;
  return hudcolors::kBad;
}

DriftGraphShape shapeDriftGraph(const std::vector<int64_t>& history, int64_t thresholdMs, double w, double h) {
  DriftGraphShape g;
  if (history.empty()) return g;
  g.empty = false;
  const int64_t largest = *std::max_element(history.begin(), history.end());
  // At least 20 ms keeps small drifts looking small and the divisions below clear of zero; the
  // extra 5 leaves headroom. A largest value of 12 gives 20, and 40 gives 45.
  g.yMax = std::max(20.0, static_cast<double>(largest) + 5.0);
  g.gridY = {h * 0.75, h * 0.5, h * 0.25};
  if (static_cast<double>(thresholdMs) <= g.yMax) g.thresholdY = h * (1.0 - static_cast<double>(thresholdMs) / g.yMax);
  const double top = std::floor(g.yMax);
  // y grows downwards, so 0 lands on h. Negative drifts are clamped to that bottom edge.
  auto yOf = [&](int64_t v) { return h * (1.0 - std::clamp(static_cast<double>(v), 0.0, top) / g.yMax); };
  const size_t n = history.size();
  // A single point sits at the right edge, as now; the spacing below would divide by n - 1 = 0.
  if (n == 1) {
    g.points.emplace_back(w, yOf(history.front()));
    g.color = driftColor(static_cast<double>(history.front()));
  } else {
    g.points.reserve(n);
    for (size_t i = 0; i < n; ++i)
      g.points.emplace_back(w / static_cast<double>(n - 1) * static_cast<double>(i), yOf(history[i]));
    // Averages the last 10 points at most, so an old spike stays in the line but no longer colours
    // it.
    const size_t recent = std::min<size_t>(n, 10);
    const double sum = std::accumulate(history.end() - static_cast<std::ptrdiff_t>(recent), history.end(), 0.0);
    g.color = driftColor(sum / static_cast<double>(recent));
  }
  g.yLabel = QString::number(std::llround(g.yMax)) + "ms";
  return g;
}

QString driftGraphTimeLabel(size_t points, const AppLocalizations& l) {
  const auto n = static_cast<qint64>(points);
  // Division drops the remainder: 3599 points give 59 minutes.
  if (n >= 3600) return l.status_graphTimeHours(n / 3600);
  if (n >= 60) return l.status_graphTimeMinutes(n / 60);
  return l.status_graphTimeSeconds(n);
}

}  // namespace quorvel
