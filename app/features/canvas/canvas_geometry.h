// The display canvas's geometry, kept apart from the widgets that draw it: the scale factor, where
// every display box lies, the extended global canvas around the displays, the uniform display
// grid, and the drag of the display group inside the extended canvas with its clamping and
// snapping. Units: desktop pixels are the displays' and the margins' coordinates; canvas pixels
// are the view's logical pixels; s converts the first into the second.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/model_enums.h"
#include "app/core/services/display_info.h"

namespace quorvel {

// Pixels kept free around the laid-out canvas (24 on each side) and the largest scale factor.
inline constexpr double kCanvasFrameMargin = 48.0;
inline constexpr double kMaxCanvasScale = 0.5;
// A snap target catches the group within this many canvas pixels (strictly less).
inline constexpr double kSnapDistance = 20.0;

// s = min((W − 48) / R.width, (H − 48) / R.height, 0.5).
double calculateScaleFactor(double availableWidth, double availableHeight, const DisplayRect& r);

// T grown by the margins: left − L, top − T, right + R, bottom + B.
DisplayRect growByExtension(const DisplayRect& t, const GlobalCanvasExtension& e);

// The union is empty when its left is not less than its right or its top not less than its bottom.
bool isEmptyRect(const DisplayRect& r);

// The cell (width, height) of a uniform grid of equal displays laid on whole cells of `rect`, or
// none. A single display is a grid of one cell.
std::optional<QSize> detectUniformDisplayGrid(const std::vector<DisplayInfo>& displays, const DisplayRect& rect);

// The snapped drag offset (canvas pixels) for a raw one, given the extension the drag started
// with, the displays, their union T and the scale.
QPointF applySnapping(QPointF offset, const GlobalCanvasExtension& start, const std::vector<DisplayInfo>& displays,
                      const DisplayRect& t, double s);

// The margins a drag offset stands for: the displays move inside the extended canvas, so
// left + right and top + bottom keep their sums.
GlobalCanvasExtension extensionForDragOffset(QPointF offset, const GlobalCanvasExtension& start, double s);

// The drag of the display group (idle or dragging). Only the canvas's pan gestures drive it.
class CanvasDragController {
 public:
  bool isDragging() const { return isDragging_; }
  QPointF rawDragOffset() const { return rawDragOffset_; }
  QPointF dragOffset() const { return dragOffset_; }
  const std::optional<GlobalCanvasExtension>& dragStartExtension() const { return dragStartExtension_; }

  void onDragStart(const GlobalCanvasExtension& current);
  // Adds the movement, clamps it to the margins and snaps it (unless Shift is held). Answers the
  // extension to preview, or none when no drag was started.
  std::optional<GlobalCanvasExtension> onDragUpdate(QPointF movement, double s, bool shiftHeld,
                                                    const std::vector<DisplayInfo>& displays, const DisplayRect& t);
  // Answers the extension to report as the change (none without a start extension) and returns
  // to idle in every case.
  std::optional<GlobalCanvasExtension> onDragEnd(double s);

 private:
  bool isDragging_ = false;
  QPointF rawDragOffset_;
  QPointF dragOffset_;
  std::optional<GlobalCanvasExtension> dragStartExtension_;
};

// What the canvas needs to place one display box.
struct BoxPlacement {
  DisplayInfo display;
  QRectF rect;                              // canvas pixels, within the view
  std::optional<DisplayRect> cropRect;      // spanned mode: the display's share of the canvas
  std::optional<double> canvasAspectRatio;  // spanned mode: width over height of the canvas
};

struct CanvasLayoutInput {
  std::vector<DisplayInfo> displays;
  DisplayRect totalBounds;  // T, the union of the display bounds
  GlobalCanvasExtension canvasExtension;
  bool showGlobalCanvas = false;
  DisplayMode displayMode = DisplayMode::independent;
  bool isDragging = false;
  std::optional<GlobalCanvasExtension> dragStartExtension;
  QPointF dragOffset;
  double availableWidth = 0;
  double availableHeight = 0;
  // The display's share of the extended canvas (DisplayService::getCropRectForDisplay).
  std::function<DisplayRect(const DisplayInfo&, const GlobalCanvasExtension&)> cropRectFor;
};

struct CanvasLayout {
  bool noDisplays = false;  // show "No displays detected" instead
  bool globalCanvasShown = false;
  DisplayRect t;            // union of the displays
  DisplayRect r;            // the laid-out rectangle (T, or T grown by E)
  GlobalCanvasExtension e;  // the extension the layout uses
  double s = 0;
  double ox = 0;
  double oy = 0;
  std::optional<double> spannedAspectRatio;
  QRectF extendedCanvasRect;  // global canvas only
  QRectF groupFrameRect;      // global canvas only, follows the drag
  std::vector<BoxPlacement> boxes;
};

CanvasLayout layoutCanvas(const CanvasLayoutInput& in);

}  // namespace quorvel
