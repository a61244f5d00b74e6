// The background of the extended global canvas: a grid that follows the displays' own cells or a
// 480-pixel pitch, a tint where the display group lies and, while the group is dragged, a label
// on every margin large enough for one. The plan (lines, rectangles, labels) is worked out apart
// from the drawing, and a repaint is asked for only when an input the picture depends on changed.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <optional>
#include <vector>

#include "app/core/services/display_info.h"

class QPainter;

namespace quorvel {

class GlobalCanvasGridPainter {
 public:
  static constexpr double kFallbackPitch = 480.0;
  static constexpr double kMinLabelWidth = 40.0;
  static constexpr double kMinLabelHeight = 30.0;

  DisplayRect totalBounds;   // T
  DisplayRect canvasBounds;  // R
  double scale = 0;          // s
  QPointF dragOffset;
  bool isDragging = false;
  std::vector<DisplayInfo> displays;
  QString extendedLeftLabel;
  QString extendedRightLabel;
  QString extendedTopLabel;
  QString extendedBottomLabel;

  struct Label {
    QString text;
    QRectF rect;  // canvas pixels
  };
  // Grid positions are desktop pixels from R's top-left corner (drawn times s).
  struct Plan {
    QSizeF area;  // R.width·s by R.height·s
    std::vector<double> minorX, minorY, majorX, majorY;
    QRectF group;  // canvas pixels
    int groupAlphaPercent = 10;
    std::vector<Label> labels;  // only those large enough to be drawn
  };

  // The canvas's uniform-grid test, with R's rounded size also a whole number of cells.
  std::optional<QSize> detectUniformDisplayGrid() const;
  Plan plan() const;
  void paint(QPainter& painter) const;
  // Repaint when T, R, s, the drag offset, the drag flag or the number of displays differ.
  bool shouldRepaint(const GlobalCanvasGridPainter& old) const;
};

}  // namespace quorvel
