// The canvas's geometry: scale and placement, the no-displays cases, the uniform grid, the drag
// of the display group with its clamping and snapping, and the extension a drag reports.
#include "app/features/canvas/canvas_geometry.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Takes a position and a size but stores edges: display("b", 1920, -200, 1280, 1024) covers 1920
// to 3200 across and -200 to 824 down. The id doubles as the name.
DisplayInfo display(const std::string& id, double x, double y, double w = 1920, double h = 1080, bool primary = false) {
  DisplayInfo d;
  d.id = id;
  d.name = id;
  d.bounds = {x, y, x + w, y + h};
  d.isPrimary = primary;
  return d;
}

// Starts from an inside-out rectangle, so the first display replaces all four edges. An empty list
// would return that rectangle unchanged, which is why inputFor tests for it first.
DisplayRect unionOf(const std::vector<DisplayInfo>& ds) {
  DisplayRect u{1e18, 1e18, -1e18, -1e18};
  for (const auto& d : ds) {
    u.left = std::min(u.left, d.bounds.left);
    u.top = std::min(u.top, d.bounds.top);
    u.right = std::max(u.right, d.bounds.right);
    u.bottom = std::max(u.bottom, d.bounds.bottom);
  }
  return u;
}

// The crop rule of the display service, for layouts built without one.
DisplayRect cropOf(const std::vector<DisplayInfo>& ds, const DisplayInfo& d, const GlobalCanvasExtension& e) {
  // The crop is a fraction of the displays' union after the margins are added. With 960 on the
  // left of two 1920 wide displays, g runs from -960 to 3840, so the second display starts at
  // (1920 + 960) / 4800 = 0.6. The union must have width and height, as both are divisors here.
  const DisplayRect g = growByExtension(unionOf(ds), e);
  const double l = (d.bounds.left - g.left) / g.width();
  const double t = (d.bounds.top - g.top) / g.height();
  return {l, t, l + d.bounds.width() / g.width(), t + d.bounds.height() / g.height()};
}

CanvasLayoutInput inputFor(std::vector<DisplayInfo> ds, double w, double h) {
  CanvasLayoutInput in;
  // An empty list gets a default rectangle instead of the inside-out one from unionOf.
  in.totalBounds = ds.empty() ? DisplayRect{} : unionOf(ds);
  in.displays = ds;
  in.availableWidth = w;
  in.availableHeight = h;
  // ds is captured by copy: the parameter is gone once this function returns, while the layout
  // calls the function later.
  in.cropRectFor = [ds](const DisplayInfo& d, const GlobalCanvasExtension& e) { return cropOf(ds, d, e); };
  return in;
}

}  // namespace

TEST(CanvasLayout, NoDisplaysOrAnEmptyUnionShowTheMessage) {
  EXPECT_TRUE(layoutCanvas(inputFor({}, 800, 600)).noDisplays);
  // Width 0 puts the left and right edges both at 0, so there is a display in the list but nothing
  // to scale by.
  CanvasLayoutInput flat = inputFor({display("a", 0, 0, 0, 1080)}, 800, 600);
  EXPECT_TRUE(layoutCanvas(flat).noDisplays) << "a union without width is empty";
  EXPECT_FALSE(layoutCanvas(inputFor({display("a", 0, 0)}, 800, 600)).noDisplays);
}

// 48 pixels come off each side of the view, the smaller of the two ratios wins, and 0.5 is the
// ceiling. The second row gives 4952 / 3840 = 1.29 across and 400 / 1080 = 0.37 down, so the
// height decides; in the third even the smaller ratio is above 5 and the ceiling applies.
TEST(CanvasLayout, ScaleLeavesTheFrameAndNeverExceedsHalf) {
  struct Row {
    double w, h;
    DisplayRect r;
    double expected;
  };
  const std::vector<Row> rows = {
      {1968, 1128, {0, 0, 3840, 1080}, (1968.0 - 48) / 3840},  // width-bound
      {5000, 448, {0, 0, 3840, 1080}, (448.0 - 48) / 1080},    // height-bound
      {10000, 10000, {0, 0, 1920, 1080}, 0.5},                 // very large view: capped
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(calculateScaleFactor(r.w, r.h, r.r), r.expected);
}

TEST(CanvasLayout, BoxesLieWhereTheDisplaysLieCentredInTheView) {
  const std::vector<DisplayInfo> ds = {display("a", 0, 0, 1920, 1080, true), display("b", 1920, -200, 1280, 1024)};
  const CanvasLayout l = layoutCanvas(inputFor(ds, 1000, 600));
  ASSERT_FALSE(l.noDisplays);
  EXPECT_FALSE(l.globalCanvasShown);
  // The union is 3200 wide and, from -200 to 1080, 1280 high. The ratios are 952 / 3200 = 0.2975
  // and 552 / 1280 = 0.43, so the width decides. Centring then leaves ox = 24 and oy = 109.6.
  const double s = std::min((1000.0 - 48) / 3200, (600.0 - 48) / 1280);
  EXPECT_DOUBLE_EQ(l.s, s);
  const double ox = (1000 - 3200 * s) / 2, oy = (600 - 1280 * s) / 2;
  ASSERT_EQ(l.boxes.size(), 2u);
  // The union begins at y = -200, so the display at y = 0 lies 200 * s below the top of the
  // drawing and the other one touches it.
  EXPECT_EQ(l.boxes[0].rect, QRectF(ox, oy + 200 * s, 1920 * s, 1080 * s));
  EXPECT_EQ(l.boxes[1].rect, QRectF(ox + 1920 * s, oy, 1280 * s, 1024 * s));
  EXPECT_FALSE(l.boxes[0].cropRect) << "crops only in spanned mode";
  EXPECT_FALSE(l.spannedAspectRatio);
}

TEST(CanvasLayout, GlobalCanvasNeedsTheSwitchAndAMargin) {
  const std::vector<DisplayInfo> ds = {display("a", 0, 0), display("b", 1920, 0)};
  CanvasLayoutInput in = inputFor(ds, 2000, 1000);
  in.displayMode = DisplayMode::spanned;
  in.canvasExtension = {960, 0, 0, 0};
  // Each condition is withheld once while the other is met, so neither alone can bring up the
  // global canvas.
  in.showGlobalCanvas = false;
  EXPECT_FALSE(layoutCanvas(in).globalCanvasShown) << "switch off";
  in.showGlobalCanvas = true;
  in.canvasExtension = {};
  EXPECT_FALSE(layoutCanvas(in).globalCanvasShown) << "zero extension";

  in.canvasExtension = {960, 0, 0, 0};
  const CanvasLayout l = layoutCanvas(in);
  ASSERT_TRUE(l.globalCanvasShown);
  // Only the left edge moves out, from 0 to -960, which makes the canvas 4800 wide. The scale and
  // both aspect ratios follow this grown rectangle, not the 3840 of the displays.
  EXPECT_EQ(l.r, (DisplayRect{-960, 0, 3840, 1080}));
  EXPECT_DOUBLE_EQ(*l.spannedAspectRatio, 4800.0 / 1080);
  EXPECT_DOUBLE_EQ(l.boxes[0].rect.left() - l.ox, 960 * l.s) << "the group sits right of the left margin";
  EXPECT_EQ(l.groupFrameRect, QRectF(l.ox + 960 * l.s, l.oy, 3840 * l.s, 1080 * l.s));
  ASSERT_TRUE(l.boxes[1].cropRect);
  EXPECT_DOUBLE_EQ(l.boxes[1].cropRect->left, 2880.0 / 4800);
  EXPECT_DOUBLE_EQ(*l.boxes[1].canvasAspectRatio, 4800.0 / 1080);
}

TEST(CanvasLayout, DuringADragTheCanvasStaysAndOnlyTheGroupMoves) {
  const std::vector<DisplayInfo> ds = {display("a", 0, 0)};
  CanvasLayoutInput in = inputFor(ds, 2000, 1000);
  in.displayMode = DisplayMode::spanned;
  in.showGlobalCanvas = true;
  in.dragStartExtension = GlobalCanvasExtension{960, 0, 960, 0};
  // The two extensions differ on purpose. The canvas has to keep the one from the start of the
  // drag: if it followed the preview, the group's move would be counted twice, once through the
  // margins and once through dragOffset.
  in.canvasExtension = {0, 0, 1920, 0};  // the preview handed back in
  in.isDragging = true;
  in.dragOffset = QPointF(-100, 0);
  const CanvasLayout l = layoutCanvas(in);
  EXPECT_EQ(l.e, (GlobalCanvasExtension{960, 0, 960, 0}));
  EXPECT_EQ(l.r, (DisplayRect{-960, 0, 2880, 1080}));
  EXPECT_DOUBLE_EQ(l.boxes[0].rect.left(), l.ox + 960 * l.s - 100);
  EXPECT_DOUBLE_EQ(l.groupFrameRect.left(), l.ox + 960 * l.s - 100);
  // The previewed left margin is 0, so the crop starts at 0. The start extension would have given
  // 960 / 3840 = 0.25.
  EXPECT_DOUBLE_EQ(l.boxes[0].cropRect->left, 0.0) << "crops follow the previewed extension";
}

// A grid needs equal sizes, positions that are whole cells from the rectangle's own origin, and a
// rectangle made of whole cells. The origin may be negative: a display at -1920 in a rectangle
// starting there is at cell 0. The result is the size of one cell, and an empty list has none.
TEST(UniformDisplayGrid, DetectsEqualDisplaysOnWholeCells) {
  struct Row {
    const char* name;
    std::vector<DisplayInfo> displays;
    DisplayRect rect;
    std::optional<QSize> expected;
  };
  // In the last row a width of 1920.7 must become 1920; rounding would make it 1921 and the cell
  // would no longer fit the rectangle.
  const std::vector<Row> rows = {
      {"none", {}, {0, 0, 1, 1}, std::nullopt},
      {"single", {display("a", 0, 0)}, {0, 0, 1920, 1080}, QSize(1920, 1080)},
      {"2x2",
       {display("a", 0, 0), display("b", 1920, 0), display("c", 0, 1080), display("d", 1920, 1080)},
       {0, 0, 3840, 2160},
       QSize(1920, 1080)},
      {"sizes differ", {display("a", 0, 0), display("b", 1920, 0, 1280, 1024)}, {0, 0, 3200, 1080}, std::nullopt},
      {"offset by half a cell", {display("a", 0, 0), display("b", 960, 1080)}, {0, 0, 2880, 2160}, std::nullopt},
      {"negative origin", {display("a", -1920, 0), display("b", 0, 0)}, {-1920, 0, 1920, 1080}, QSize(1920, 1080)},
      {"rect not whole cells", {display("a", 0, 0)}, {0, 0, 2000, 1080}, std::nullopt},
      {"fractions truncate", {display("a", 0.4, 0, 1920.7, 1080.2)}, {0, 0, 1920, 1080}, QSize(1920, 1080)},
  };
  for (const Row& r : rows) EXPECT_EQ(detectUniformDisplayGrid(r.displays, r.rect), r.expected) << r.name;
}

// Offsets and the catching distance are in pixels of the view, margins and targets in pixels of
// the displays. At s = 0.1 the limit of 20 therefore spans 200 display pixels. An offset of -191
// moves the left margin from 1920 to 10, which is 1 view pixel from target 0, and the snapped
// offset is (0 - 1920) * 0.1 = -192.
TEST(Snapping, TargetsCatchWithinTwentyCanvasPixels) {
  const std::vector<DisplayInfo> ds = {display("a", 0, 0), display("b", 1920, 0)};
  const DisplayRect t = unionOf(ds);
  const double s = 0.1;
  // Uniform grid: x targets 0, 1920, 3840 (maxX = 3840); start at L = 1920.
  const GlobalCanvasExtension e{1920, 0, 1920, 0};
  EXPECT_DOUBLE_EQ(applySnapping({-191, 0}, e, ds, t, s).x(), -192.0) << "0 is 1 canvas pixel away";
  EXPECT_DOUBLE_EQ(applySnapping({-10, 0}, e, ds, t, s).x(), 0.0) << "back onto its own cell";
  EXPECT_DOUBLE_EQ(applySnapping({-20, 0}, e, ds, t, s).x(), -20.0) << "exactly 20 canvas pixels does not snap";
  EXPECT_DOUBLE_EQ(applySnapping({-19.9, 0}, e, ds, t, s).x(), 0.0) << "19.9 snaps";
  EXPECT_DOUBLE_EQ(applySnapping({150, 0}, e, ds, t, s).x(), 150.0) << "far from every target";
  EXPECT_DOUBLE_EQ(applySnapping({185, 0}, e, ds, t, s).x(), 192.0) << "onto 3840 (maxX)";
}

TEST(Snapping, WithoutAGridTheTargetsAreTheEdgesAndTheMiddle) {
  // Different sizes rule out a grid, so the targets no longer depend on the displays, only on the
  // sum of the margins.
  const std::vector<DisplayInfo> ds = {display("a", 0, 0), display("b", 1920, 100, 1280, 1024)};
  const DisplayRect t = unionOf(ds);
  const double s = 0.1;
  const GlobalCanvasExtension e{500, 0, 500, 0};  // maxX = 1000: targets 0, 1000, 500
  // -45 is -450 display pixels, which leaves a margin of 50, or 5 view pixels from 0.
  EXPECT_DOUBLE_EQ(applySnapping({-45, 0}, e, ds, t, s).x(), -50.0) << "onto 0";
  EXPECT_DOUBLE_EQ(applySnapping({3, 0}, e, ds, t, s).x(), 0.0) << "onto the middle";
  EXPECT_DOUBLE_EQ(applySnapping({48, 0}, e, ds, t, s).x(), 50.0) << "onto maxX";
  // Equally near: the earlier target in the list wins. maxX = 40: targets 0, 40, 20; at px 10
  // both 0 and 20 lie 10 away → 0.
  const GlobalCanvasExtension small{20, 0, 20, 0};
  EXPECT_DOUBLE_EQ(applySnapping({-10 * s, 0}, small, ds, t, s).x(), -20 * s);
  // maxX = 0: all three targets are 0.
  const GlobalCanvasExtension none{0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(applySnapping({0.5, 0}, none, ds, t, s).x(), 0.0);
}

TEST(CanvasDrag, ClampsToTheMarginsSnapsUnlessShiftAndKeepsTheSums) {
  // Two 1920×1080 displays with 960 on the left, 0 on the right: the only x target is 0.
  const std::vector<DisplayInfo> ds = {display("a", 0, 0), display("b", 1920, 0)};
  const DisplayRect t = unionOf(ds);
  // At this scale the margin of 960 is 192 view pixels, so the offset may run from -192 to 0.
  const double s = 0.2;
  CanvasDragController drag;
  EXPECT_FALSE(drag.onDragUpdate({10, 0}, s, false, ds, t)) << "no start extension: ignored";
  drag.onDragStart({960, 0, 0, 0});
  EXPECT_TRUE(drag.isDragging());

  auto preview = drag.onDragUpdate({50, 0}, s, false, ds, t);
  EXPECT_EQ(drag.rawDragOffset(), QPointF(0, 0)) << "the right margin is 0: no move to the right";
  EXPECT_EQ(preview, (GlobalCanvasExtension{960, 0, 0, 0}));

  preview = drag.onDragUpdate({-500, 0}, s, true, ds, t);
  EXPECT_EQ(drag.rawDragOffset(), QPointF(-192, 0)) << "stops at a left margin of 0";
  EXPECT_EQ(preview, (GlobalCanvasExtension{0, 0, 960, 0}));

  // Back by 100 canvas px: unsnapped with Shift, snapped to 0 without it.
  preview = drag.onDragUpdate({100, 0}, s, true, ds, t);
  EXPECT_EQ(drag.dragOffset(), QPointF(-92, 0));
  EXPECT_EQ(preview, (GlobalCanvasExtension{500, 0, 460, 0}));
  preview = drag.onDragUpdate({170, 0}, s, false, ds, t);
  EXPECT_EQ(drag.rawDragOffset(), QPointF(0, 0)) << "clamped at the right margin again";
  EXPECT_EQ(preview->left + preview->right, 960);

  // The drag is back where it began, and its end still reports an extension. Ending also clears
  // the start extension, so a second end has nothing to report.
  const auto change = drag.onDragEnd(s);
  EXPECT_EQ(change, (GlobalCanvasExtension{960, 0, 0, 0}));
  EXPECT_FALSE(drag.isDragging());
  EXPECT_FALSE(drag.dragStartExtension());
  EXPECT_FALSE(drag.onDragEnd(s)) << "an end without a start reports nothing";
}

TEST(CanvasDrag, ReportedMarginsRoundHalvesAwayFromZero) {
  const GlobalCanvasExtension start{100, 50, 100, 50};
  // The offset is rounded once, 2.5 to 3, then added to one margin and taken from the opposite
  // one. Rounding 102.5 and 97.5 separately would give 103 and 98 and break the sum of 200.
  EXPECT_EQ(extensionForDragOffset({2.5, -2.5}, start, 1.0), (GlobalCanvasExtension{103, 47, 97, 53}));
  // A move beyond a margin stops when that margin reaches 0, and the opposite one takes the whole
  // sum: 200 across, 100 down.
  EXPECT_EQ(extensionForDragOffset({-1000, 1000}, start, 1.0), (GlobalCanvasExtension{0, 100, 200, 0}));
}
