/*
 * Draws the backdrop of the canvas in two steps. plan() turns the public input fields into grid
 * lines, the group rectangle and margin labels, and paint() computes a fresh plan on each call and
 * puts it on the painter. Nothing is cached between calls, so the fields must be set beforehand.
 * Grid lines stay in desktop pixels until paint() scales them, while the group and labels are
 * already in canvas pixels.
 */
#include "app/features/canvas/global_canvas_grid_painter.h"

#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtGui/QTextOption>
#include <cmath>

#include "app/features/canvas/canvas_geometry.h"

namespace quorvel {

std::optional<QSize> GlobalCanvasGridPainter::detectUniformDisplayGrid() const {
  const std::optional<QSize> cell = quorvel::detectUniformDisplayGrid(displays, totalBounds);
  if (!cell) return std::nullopt;
  // With cells 1920 wide, a canvas of 3840 passes, while 4000 leaves 160 over and plan() falls
  // back to the fixed pitch.
  if (std::llround(canvasBounds.width()) % cell->width() != 0) return std::nullopt;
  if (std::llround(canvasBounds.height()) % cell->height() != 0) return std::nullopt;
  return cell;
}

GlobalCanvasGridPainter::Plan GlobalCanvasGridPainter::plan() const {
  Plan p;
  const double width = canvasBounds.width();
  const double height = canvasBounds.height();
  p.area = QSizeF(width * scale, height * scale);
  if (const std::optional<QSize> cell = detectUniformDisplayGrid()) {
    const double cw = cell->width();
    const double ch = cell->height();
    // Quarter-cell lines, leaving out the cell boundaries the major lines draw.
    for (double x = cw / 4; x < width; x += cw / 4)
      if (std::fmod(x, cw) > 0.5) p.minorX.push_back(x);
    // For cells 1080 high this keeps 270, 540 and 810 and skips 1080, where the remainder is 0.
    for (double y = ch / 4; y < height; y += ch / 4)
      if (std::fmod(y, ch) > 0.5) p.minorY.push_back(y);
    // Starting one cell in and stopping short of the width leaves the outer edges without a line.
    for (double x = cw; x < width; x += cw) p.majorX.push_back(x);
    for (double y = ch; y < height; y += ch) p.majorY.push_back(y);
  } else {
    for (double x = kFallbackPitch; x < width; x += kFallbackPitch) p.minorX.push_back(x);
    for (double y = kFallbackPitch; y < height; y += kFallbackPitch) p.minorY.push_back(y);
  }

  const QPointF drag = isDragging ? dragOffset : QPointF();
  // The drag is added after scaling because it is in canvas pixels: 1920 desktop pixels at scale
  // 0.1 give 192, and a drag of 30 makes 222.
  p.group = QRectF((totalBounds.left - canvasBounds.left) * scale + drag.x(),
                   (totalBounds.top - canvasBounds.top) * scale + drag.y(), totalBounds.width() * scale,
                   totalBounds.height() * scale);
  p.groupAlphaPercent = isDragging ? 15 : 10;

  if (isDragging) {
    const QRectF& g = p.group;
    auto add = [&p](const QString& text, QRectF rect) {
      if (rect.width() < kMinLabelWidth || rect.height() < kMinLabelHeight) return;
      p.labels.push_back({text, rect});
    };
    // Side labels span the group's height and the upper and lower ones its width, so corners stay
    // empty. A group pushed past an edge leaves no margin there and gets no label.
    if (g.left() > 0) add(extendedLeftLabel, QRectF(QPointF(0, g.top()), QPointF(g.left(), g.bottom())));
    if (g.right() < p.area.width())
      add(extendedRightLabel, QRectF(QPointF(g.right(), g.top()), QPointF(p.area.width(), g.bottom())));
    if (g.top() > 0) add(extendedTopLabel, QRectF(QPointF(g.left(), 0), QPointF(g.right(), g.top())));
    if (g.bottom() < p.area.height())
      add(extendedBottomLabel, QRectF(QPointF(g.left(), g.bottom()), QPointF(g.right(), p.area.height())));
  }
  return p;
}

void GlobalCanvasGridPainter::paint(QPainter& painter) const {
  const Plan p = plan();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen minor(QColor(66, 66, 66, int(0.3 * 255)));
  minor.setWidthF(1.0);
  QPen major(QColor(158, 158, 158, int(0.7 * 255)));
  major.setWidthF(1.5);
  // Only positions are scaled, so pen widths don't shrink with the canvas.
  auto vertical = [&](double x) { painter.drawLine(QPointF(x * scale, 0), QPointF(x * scale, p.area.height())); };
  auto horizontal = [&](double y) { painter.drawLine(QPointF(0, y * scale), QPointF(p.area.width(), y * scale)); };
  painter.setPen(minor);
  for (double x : p.minorX) vertical(x);
  for (double y : p.minorY) horizontal(y);
  painter.setPen(major);
  for (double x : p.majorX) vertical(x);
  for (double y : p.majorY) horizontal(y);

  painter.setPen(Qt::NoPen);
  // The translucent fill comes after the grid, which shows through: 15 percent gives alpha 38, 10
  // percent gives 25.
  painter.setBrush(QColor(33, 150, 243, p.groupAlphaPercent * 255 / 100));
  painter.drawRect(p.group);

  if (!p.labels.empty()) {
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(QColor(224, 224, 224));
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::WordWrap);
    for (const Label& label : p.labels) {
      // At most the rectangle's width less 8, centred both ways.
      const QRectF inner = label.rect.adjusted(4, 0, -4, 0);
      painter.drawText(inner, label.text, option);
    }
  }
  painter.restore();
}

// Compares inputs, not plans, so deciding costs no grid computation; displays are only counted.
bool GlobalCanvasGridPainter::shouldRepaint(const GlobalCanvasGridPainter& old) const {
  return !(totalBounds == old.totalBounds) || !(canvasBounds == old.canvasBounds) || scale != old.scale ||
         dragOffset != old.dragOffset || isDragging != old.isDragging || displays.size() != old.displays.size();
}

}  // namespace quorvel
