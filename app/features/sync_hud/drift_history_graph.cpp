/*
 * Paints the drift history and sets the time labels under it. DriftHistoryGraph hands its history
 * to a DriftHistoryPlot once, at construction; the plot keeps the raw values and works out the
 * shape anew on each paint, so a resize needs no extra handling. The layers are painted from back
 * to front: grid, tolerance line, area, drift line and scale label.
 */
#include "app/features/sync_hud/drift_history_graph.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/features/sync_hud/drift_graph_shape.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {
const QColor kFaint(255, 255, 255, 40);
}  // namespace

DriftHistoryPlot::DriftHistoryPlot(QWidget* parent) : QWidget(parent) {
  setObjectName("driftHistoryPlot");
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DriftHistoryPlot::setData(std::vector<int64_t> history, int64_t thresholdMs) {
  history_ = std::move(history);
  thresholdMs_ = thresholdMs;
  // Schedules a repaint rather than painting here, so several calls in a row can end in one paint.
  update();
}

void DriftHistoryPlot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width(), h = height();
  const DriftGraphShape g = shapeDriftGraph(history_, thresholdMs_, w, h);
  if (g.empty) {
    p.setPen(QPen(kFaint, 1));
    // Half a pixel up centres the 1 px line on the last pixel row; at h itself half of it would
    // fall outside the widget.
    p.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
    return;
  }
  p.setPen(QPen(QColor(255, 255, 255, 20), 1));
  for (double y : g.gridY) p.drawLine(QPointF(0, y), QPointF(w, y));
  if (g.thresholdY) {
    QPen dashed(QColor(0xEF, 0x53, 0x50, 110), 1, Qt::DashLine);
    p.setPen(dashed);
    p.drawLine(QPointF(0, *g.thresholdY), QPointF(w, *g.thresholdY));
  }
  // One point has no line to draw, so it becomes a dot of radius 2.
  if (g.points.size() == 1) {
    p.setPen(Qt::NoPen);
    p.setBrush(g.color);
    p.drawEllipse(g.points.front(), 2, 2);
  } else {
    QPainterPath line;
    line.moveTo(g.points.front());
    for (size_t i = 1; i < g.points.size(); ++i) line.lineTo(g.points[i]);
    // The area starts at the bottom left corner, follows the points and returns through the bottom
    // right corner. It is a separate path because stroking it would also outline the sides and the
    // bottom.
    QPainterPath fill(QPointF(0, h));
    for (const QPointF& pt : g.points) fill.lineTo(pt);
    fill.lineTo(w, h);
    fill.closeSubpath();
    QLinearGradient gradient(0, 0, 0, h);
    // The same colour fades from alpha 110 at the top of the widget to 10 at the bottom. The
    // gradient spans the full height, not the height of the curve, so low drifts are filled
    // faintly.
    QColor strong = g.color, clear = g.color;
    strong.setAlpha(110);
    clear.setAlpha(10);
    gradient.setColorAt(0, strong);
    gradient.setColorAt(1, clear);
    p.fillPath(fill, gradient);
    p.setPen(QPen(g.color, 1.5));
    // drawPath also fills with the current brush, so it is cleared to leave the stroke alone.
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
  }
  QFont small = font();
  small.setPixelSize(9);
  p.setFont(small);
  p.setPen(QColor(255, 255, 255, 90));
  // The y of 10 is the text's baseline, which keeps the 9 px label inside the top edge.
  p.drawText(QPointF(2, 10), g.yLabel);
}

DriftHistoryGraph::DriftHistoryGraph(std::vector<int64_t> history, int64_t thresholdMs, const AppLocalizations& l10n,
                                     QWidget* parent)
    : QWidget(parent), plot_(new DriftHistoryPlot(this)) {
  // Counted before the move below, which leaves `history` without a dependable size for the span
  // label.
  const size_t points = history.size();
  plot_->setData(std::move(history), thresholdMs);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(plot_);
  // The time axis runs from the oldest point at the left to now at the right in every language,
  // as the plot itself does.
  auto* labels = new QWidget(this);
  labels->setLayoutDirection(Qt::LeftToRight);
  auto* row = new QHBoxLayout(labels);
  row->setContentsMargins(0, 0, 0, 0);
  auto* span = new QLabel(driftGraphTimeLabel(points, l10n), labels);
  auto* now = new QLabel(l10n.syncHud_graphNow(), labels);
  for (QLabel* label : {span, now}) {
    label->setObjectName("hudDim");
    QFont f = label->font();
    f.setPixelSize(9);
    label->setFont(f);
  }
  row->addWidget(span);
  // The stretch takes the free width and pushes the two labels to the edges, under the oldest and
  // the newest point.
  row->addStretch(1);
  row->addWidget(now);
  column->addWidget(labels);
}

}  // namespace quorvel
