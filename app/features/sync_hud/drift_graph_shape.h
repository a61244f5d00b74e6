// The drift graph's geometry for a canvas of w × h: the vertical scale, the tolerance line, the
// points from the oldest (left edge) to now (right edge), the colour of the recent drift and the
// labels. Plain maths; DriftHistoryGraph paints it.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

class AppLocalizations;

struct DriftGraphShape {
  // No history: only a faint baseline along the bottom edge.
  bool empty = true;
  double yMax = 0;
  // Faint lines at 25 %, 50 % and 75 % of the height from the bottom.
  std::array<double, 3> gridY{};
  // The dashed tolerance line, when the tolerance lies within the scale.
  std::optional<double> thresholdY;
  // Two or more points: the line (the fill closes it along the bottom edge). One point: the dot.
  std::vector<QPointF> points;
  QColor color;
  // round(yMax) + "ms", top left.
  QString yLabel;
};

DriftGraphShape shapeDriftGraph(const std::vector<int64_t>& history, int64_t thresholdMs, double w, double h);

// The colour of a drift in ms: green up to 10, light green up to 25, orange up to 40, then red.
QColor driftColor(double ms);

// The span the history covers, one point per second: whole hours from 3600 points, whole minutes
// from 60, else seconds.
QString driftGraphTimeLabel(size_t points, const AppLocalizations& l10n);

}  // namespace quorvel
