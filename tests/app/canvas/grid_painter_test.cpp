// The global canvas's grid: which pitch it draws, where the group tint lies, which margins get a
// label while dragging, and when a new painter repaints.
#include "app/features/canvas/global_canvas_grid_painter.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

using namespace quorvel;

namespace {

// Takes a position and a size, but bounds holds left, top, right and bottom, hence the sums.
DisplayInfo display(const std::string& id, double x, double y, double w = 1920, double h = 1080) {
  DisplayInfo d;
  d.id = id;
  d.bounds = {x, y, x + w, y + h};
  return d;
}

// Four displays of 1920 by 1080 in a block, with a margin of lr on the left and right and tb above
// and below. The canvas is therefore 3840 + 2 * lr by 2160 + 2 * tb, and its origin is negative
// whenever there is a margin.
GlobalCanvasGridPainter block2x2(int lr, int tb, double s = 0.05) {
  GlobalCanvasGridPainter p;
  p.displays = {display("a", 0, 0), display("b", 1920, 0), display("c", 0, 1080), display("d", 1920, 1080)};
  p.totalBounds = {0, 0, 3840, 2160};
  p.canvasBounds = {double(-lr), double(-tb), 3840.0 + lr, 2160.0 + tb};
  p.scale = s;
  p.extendedLeftLabel = "Extended\nLeft";
  p.extendedRightLabel = "Extended\nRight";
  p.extendedTopLabel = "Extended Top";
  p.extendedBottomLabel = "Extended Bottom";
  return p;
}

// Multiplies instead of adding up, so no rounding error builds up along the list.
std::vector<double> steps(double from, double step, int count) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(from + step * i);
  return v;
}

}  // namespace

TEST(GridPainter, ABlockThatIsNoWholeNumberOfCellsGetsThe480Grid) {
  // 5760 × 4080: 3 cells wide, but 4080 is not a multiple of 1080.
  const GlobalCanvasGridPainter p = block2x2(960, 960);
  EXPECT_FALSE(p.detectUniformDisplayGrid());
  const auto plan = p.plan();
  // Lines are counted from the canvas's left edge, not from the displays. The last is 11 * 480 =
  // 5280, as the next would fall on the edge at 5760.
  EXPECT_EQ(plan.minorX, steps(480, 480, 11));
  // The eighth line lies at 3840; a ninth at 4320 would be beyond 4080.
  EXPECT_EQ(plan.minorY, steps(480, 480, 8));
  EXPECT_TRUE(plan.majorX.empty());
  EXPECT_TRUE(plan.majorY.empty());
}

TEST(GridPainter, WholeCellsGetQuarterCellMinorsAndCellMajors) {
  // 7680 × 4320: minors every 480 by 270, majors every 1920 by 1080.
  const GlobalCanvasGridPainter p = block2x2(1920, 1080);
  ASSERT_EQ(p.detectUniformDisplayGrid(), QSize(1920, 1080));
  const auto plan = p.plan();
  EXPECT_EQ(plan.majorX, (std::vector<double>{1920, 3840, 5760}));
  EXPECT_EQ(plan.majorY, (std::vector<double>{1080, 2160, 3240}));
  EXPECT_EQ(plan.minorX.size(), 12u) << "16 quarter lines below 7680, less the 3 cell boundaries and 7680 itself";
  EXPECT_EQ(plan.minorX.front(), 480);
  for (double x : plan.minorX) EXPECT_NE(std::fmod(x, 1920.0), 0.0) << x;
  // 4320 / 270 = 16 again, so the same subtraction leaves 12.
  EXPECT_EQ(plan.minorY.size(), 12u);
  EXPECT_EQ(plan.minorY.front(), 270);
  EXPECT_EQ(plan.area, QSizeF(7680 * 0.05, 4320 * 0.05));
}

TEST(GridPainter, GroupTintFollowsTheDragAndLabelsNeedRoom) {
  GlobalCanvasGridPainter p = block2x2(1920, 1080, 0.05);
  auto plan = p.plan();
  // The margins scaled by 0.05 give the corner: 1920 becomes 96 and 1080 becomes 54.
  EXPECT_EQ(plan.group, QRectF(96, 54, 192, 108));
  EXPECT_EQ(plan.groupAlphaPercent, 10);
  EXPECT_TRUE(plan.labels.empty()) << "no labels while not dragging";

  p.isDragging = true;
  p.dragOffset = QPointF(-60, 30);
  plan = p.plan();
  // The drag offset is already in painted pixels and is added unscaled: 96 - 60 = 36 and 54 + 30 =
  // 84.
  EXPECT_EQ(plan.group, QRectF(36, 84, 192, 108));
  EXPECT_EQ(plan.groupAlphaPercent, 15);
  // Left margin 36 px wide: too narrow; right 156, top 84, bottom 24 (too low).
  std::vector<QString> texts;
  for (const auto& l : plan.labels) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<QString>{"Extended\nRight", "Extended Top"}));
  // The right label takes the strip from the group's right edge, 36 + 192 = 228, to the area's
  // edge at 384, and only as high as the group.
  EXPECT_EQ(plan.labels[0].rect, QRectF(QPointF(228, 84), QPointF(384, 192)));

  // Painting draws without trouble onto an image of the area.
  QImage image(plan.area.toSize(), QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  p.paint(painter);
  painter.end();
  // The point lies inside the moved group, which spans 36 to 228 across and 84 to 192 down.
  EXPECT_NE(image.pixelColor(100, 120), QColor(Qt::black)) << "the group tint is drawn";
}

TEST(GridPainter, RepaintsOnlyWhenItsInputsChange) {
  const GlobalCanvasGridPainter base = block2x2(960, 960);
  GlobalCanvasGridPainter same = base;
  // Label texts are not compared either, so a change of text alone does not cause a repaint.
  same.extendedLeftLabel = "another text";
  same.displays[0].bounds.left = 5;  // bounds are not compared, the count is
  EXPECT_FALSE(same.shouldRepaint(base));
  struct Change {
    const char* name;
    std::function<void(GlobalCanvasGridPainter&)> apply;
  };
  const std::vector<Change> changes = {
      {"T", [](auto& p) { p.totalBounds.right += 1; }},
      {"R", [](auto& p) { p.canvasBounds.left -= 1; }},
      {"s", [](auto& p) { p.scale *= 2; }},
      {"offset", [](auto& p) { p.dragOffset = QPointF(1, 0); }},
      {"dragging", [](auto& p) { p.isDragging = true; }},
      {"count", [](auto& p) { p.displays.pop_back(); }},
  };
  for (const Change& c : changes) {
    // Each change starts from a fresh copy, so every input has to cause the repaint by itself.
    GlobalCanvasGridPainter changed = base;
    c.apply(changed);
    EXPECT_TRUE(changed.shouldRepaint(base)) << c.name;
  }
}
