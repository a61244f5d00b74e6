/*
 * Turns display bounds and canvas margins into on-screen rectangles, and pointer movement back
 * into margins. layoutCanvas grows the bounds by the margins, picks a scale and centres the
 * result; CanvasDragController collects movement in view pixels, snaps it unless Shift is held,
 * and converts it to canvas pixels by dividing by the scale. A drag shifts space between opposite
 * margins, so their sums stay the same. onDragStart has to come first, and the drag calls expect
 * the scale the layout was drawn with.
 */
#include "app/features/canvas/canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

// Takes the tighter of the two axis fits, capped by kMaxCanvasScale. r must have area, because its
// sides are divisors; layoutCanvas returns before this call for empty bounds.
double calculateScaleFactor(double availableWidth, double availableHeight, const DisplayRect& r) {
  return std::min({(availableWidth - kCanvasFrameMargin) / r.width(),
                   (availableHeight - kCanvasFrameMargin) / r.height(), kMaxCanvasScale});
}

DisplayRect growByExtension(const DisplayRect& t, const GlobalCanvasExtension& e) {
  return {t.left - e.left, t.top - e.top, t.right + e.right, t.bottom + e.bottom};
}

bool isEmptyRect(const DisplayRect& r) { return !(r.left < r.right) || !(r.top < r.bottom); }

namespace {

// A remainder in [0, m) for a positive m.
long long positiveRemainder(long long v, long long m) {
  // The sign of % follows the dividend: -300 % 1920 is -300, which becomes 1620.
  const long long r = v % m;
  return r < 0 ? r + m : r;
}

// Snaps one axis: the nearest target within the snap distance wins, the earlier on a tie.
std::optional<double> snapAxis(double position, const std::vector<double>& targets, double s) {
  std::optional<double> best;
  double bestDistance = 0;
  for (double target : targets) {
    const double distance = std::abs(target - position);
    // Targets are in canvas pixels; multiplied by s, the distance is the one on screen, so the
    // pull reaches equally far at any scale.
    if (!(distance * s < kSnapDistance)) continue;
    if (!best || distance < bestDistance) {
      best = target;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<double> axisTargets(std::optional<int> cell, double max) {
  std::vector<double> targets;
  if (cell && *cell > 0) {
    // A cell of 1920 and a max of 3840 give 0, 1920 and 3840. Without a grid the targets are the
    // two ends and the middle.
    for (double t = 0; t <= max; t += *cell) targets.push_back(t);
  } else {
    targets = {0, max, max / 2};
  }
  return targets;
}

}  // namespace

std::optional<QSize> detectUniformDisplayGrid(const std::vector<DisplayInfo>& displays, const DisplayRect& rect) {
  if (displays.empty()) return std::nullopt;
  const int cw = displays.front().width();
  const int ch = displays.front().height();
  // A display without area can form no cells (and would divide by zero below).
  if (cw <= 0 || ch <= 0) return std::nullopt;
  for (const auto& d : displays)
    if (d.width() != cw || d.height() != ch) return std::nullopt;
  const long long left = std::llround(rect.left);
  const long long top = std::llround(rect.top);
  // Corners must lie on cell lines counted from the rect's own corner, so a desktop that starts at
  // -1920 can still qualify.
  for (const auto& d : displays) {
    if (positiveRemainder(static_cast<long long>(d.bounds.left) - left, cw) != 0) return std::nullopt;
    if (positiveRemainder(static_cast<long long>(d.bounds.top) - top, ch) != 0) return std::nullopt;
  }
  if (positiveRemainder(std::llround(rect.width()), cw) != 0) return std::nullopt;
  if (positiveRemainder(std::llround(rect.height()), ch) != 0) return std::nullopt;
  return QSize(cw, ch);
}

QPointF applySnapping(QPointF offset, const GlobalCanvasExtension& start, const std::vector<DisplayInfo>& displays,
                      const DisplayRect& t, double s) {
  // The left margin this offset would give, in canvas pixels. With start margins of 1920 on both
  // sides, s = 0.1 and an offset of 185 it is 3770; the target 3840 is 7 view pixels away, and if
  // that is within the snap distance the offset becomes (3840 - 1920) * 0.1 = 192.
  const double px = offset.x() / s + start.left;
  const double py = offset.y() / s + start.top;
  const double maxX = start.left + start.right;
  const double maxY = start.top + start.bottom;
  const std::optional<QSize> cell = detectUniformDisplayGrid(displays, t);
  const auto xTargets = axisTargets(cell ? std::optional<int>(cell->width()) : std::nullopt, maxX);
  const auto yTargets = axisTargets(cell ? std::optional<int>(cell->height()) : std::nullopt, maxY);
  QPointF result = offset;
  if (auto x = snapAxis(px, xTargets, s)) result.setX((*x - start.left) * s);
  if (auto y = snapAxis(py, yTargets, s)) result.setY((*y - start.top) * s);
  return result;
}

GlobalCanvasExtension extensionForDragOffset(QPointF offset, const GlobalCanvasExtension& start, double s) {
  // std::round rounds halves away from zero.
  const long long dx = std::llround(offset.x() / s);
  const long long dy = std::llround(offset.y() / s);
  const long long horizontal = static_cast<long long>(start.left) + start.right;
  const long long vertical = static_cast<long long>(start.top) + start.bottom;
  // Start margins 100 and 300 with dx = 50 give 150 and 250; dx = 400 stops at 400 and 0.
  const long long left = std::clamp<long long>(start.left + dx, 0, horizontal);
  const long long top = std::clamp<long long>(start.top + dy, 0, vertical);
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(horizontal - left),
          static_cast<int>(vertical - top)};
}

void CanvasDragController::onDragStart(const GlobalCanvasExtension& current) {
  isDragging_ = true;
  rawDragOffset_ = {};
  dragOffset_ = {};
  dragStartExtension_ = current;
}

std::optional<GlobalCanvasExtension> CanvasDragController::onDragUpdate(QPointF movement, double s, bool shiftHeld,
                                                                        const std::vector<DisplayInfo>& displays,
                                                                        const DisplayRect& t) {
  if (!dragStartExtension_) return std::nullopt;
  const GlobalCanvasExtension& e = *dragStartExtension_;
  // Movement adds to the unsnapped offset; adding it to the snapped one would let small movements
  // fall back to the same target again and again.
  QPointF raw = rawDragOffset_ + movement;
  // Limits the travel to the room in the margins, so neither side goes below 0.
  raw.setX(std::clamp(raw.x(), -e.left * s, e.right * s));
  raw.setY(std::clamp(raw.y(), -e.top * s, e.bottom * s));
  rawDragOffset_ = raw;
  dragOffset_ = shiftHeld ? raw : applySnapping(raw, e, displays, t, s);
  return extensionForDragOffset(dragOffset_, e, s);
}

std::optional<GlobalCanvasExtension> CanvasDragController::onDragEnd(double s) {
  std::optional<GlobalCanvasExtension> change;
  // Worked out before the resets below, which clear both of its inputs. Without a started drag the
  // result stays empty.
  if (dragStartExtension_) change = extensionForDragOffset(dragOffset_, *dragStartExtension_, s);
  isDragging_ = false;
  rawDragOffset_ = {};
  dragOffset_ = {};
  dragStartExtension_.reset();
  return change;
}

CanvasLayout layoutCanvas(const CanvasLayoutInput& in) {
  CanvasLayout out;
  out.t = in.totalBounds;
  if (in.displays.empty() || isEmptyRect(in.totalBounds)) {
    out.noDisplays = true;
    return out;
  }
  out.globalCanvasShown = in.showGlobalCanvas && !in.canvasExtension.isZero();
  // During a drag the margins from its start stay in force, so the frame and scale hold still and
  // the drag offset alone moves the boxes; using the current margins would count the movement
  // twice.
  out.e = in.isDragging && in.dragStartExtension ? *in.dragStartExtension : in.canvasExtension;
  out.r = out.globalCanvasShown ? growByExtension(out.t, out.e) : out.t;
  out.s = calculateScaleFactor(in.availableWidth, in.availableHeight, out.r);
  // With 1000 px available and r 3840 wide at scale 0.25, the canvas takes 960 and leaves 20 on
  // either side.
  out.ox = (in.availableWidth - out.r.width() * out.s) / 2;
  out.oy = (in.availableHeight - out.r.height() * out.s) / 2;

  const bool spanned = in.displayMode == DisplayMode::spanned;
  if (spanned) {
    const DisplayRect aspectRect = in.canvasExtension.isZero() ? out.t : growByExtension(out.t, in.canvasExtension);
    out.spannedAspectRatio = aspectRect.width() / aspectRect.height();
  }

  const bool dragShown = out.globalCanvasShown && in.isDragging;
  const QPointF drag = dragShown ? in.dragOffset : QPointF();
  if (out.globalCanvasShown) {
    out.extendedCanvasRect = QRectF(out.ox, out.oy, out.r.width() * out.s, out.r.height() * out.s);
    out.groupFrameRect =
        QRectF(out.ox + (out.t.left - out.r.left) * out.s + drag.x(),
               out.oy + (out.t.top - out.r.top) * out.s + drag.y(), out.t.width() * out.s, out.t.height() * out.s);
  }

  for (const auto& d : in.displays) {
    BoxPlacement box;
    box.display = d;
    // Measured from the grown rect's corner: with t.left = 0 and a left margin of 100, r.left is
    // -100, so a display at 0 lands 50 px in at scale 0.5.
    const double x = (std::trunc(d.bounds.left) - out.r.left) * out.s + drag.x();
    const double y = (std::trunc(d.bounds.top) - out.r.top) * out.s + drag.y();
    box.rect = QRectF(out.ox + x, out.oy + y, d.width() * out.s, d.height() * out.s);
    if (spanned) {
      if (in.cropRectFor) box.cropRect = in.cropRectFor(d, in.canvasExtension);
      box.canvasAspectRatio = out.spannedAspectRatio;
    }
    out.boxes.push_back(std::move(box));
  }
  return out;
}

}  // namespace quorvel
