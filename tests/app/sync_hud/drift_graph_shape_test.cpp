// The drift graph's maths: the scale, the tolerance line, where the points stand, the colour of
// the recent drift and the span label.
#include <gtest/gtest.h>

#include "app/features/sync_hud/drift_graph_shape.h"
#include "app/features/sync_hud/hud_overlay_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"

namespace {

using namespace quorvel;

TEST(DriftGraphShape, ScaleThresholdAndPoints) {
  const DriftGraphShape empty = shapeDriftGraph({}, 30, 200, 60);
  EXPECT_TRUE(empty.empty);
  EXPECT_TRUE(empty.points.empty());

  // Small drifts: the scale stays at 20, so a tolerance of 30 is off the chart.
  DriftGraphShape g = shapeDriftGraph({3, 4, 2}, 30, 200, 60);
  EXPECT_FALSE(g.empty);
  EXPECT_DOUBLE_EQ(g.yMax, 20);
  EXPECT_FALSE(g.thresholdY);
  EXPECT_EQ(g.yLabel, "20ms");
  ASSERT_EQ(g.points.size(), 3u);
  EXPECT_EQ(g.points[0], QPointF(0, 60 * (1 - 3 / 20.0)));
  EXPECT_EQ(g.points[1], QPointF(100, 60 * (1 - 4 / 20.0)));
  EXPECT_EQ(g.points[2], QPointF(200, 60 * (1 - 2 / 20.0)));
  EXPECT_EQ(g.gridY, (std::array<double, 3>{45, 30, 15}));

  // One point: a red dot at the right edge, scale 55.
  g = shapeDriftGraph({50}, 30, 200, 60);
  EXPECT_DOUBLE_EQ(g.yMax, 55);
  EXPECT_EQ(g.yLabel, "55ms");
  ASSERT_EQ(g.points.size(), 1u);
  EXPECT_EQ(g.points[0], QPointF(200, 60 * (1 - 50 / 55.0)));
  EXPECT_EQ(g.color, QColor(0xFFEF5350));
  ASSERT_TRUE(g.thresholdY);
  EXPECT_DOUBLE_EQ(*g.thresholdY, 60 * (1 - 30 / 55.0));

  // A negative drift sits on the bottom edge; the tolerance equal to the scale sits on the top.
  g = shapeDriftGraph({-8, 15}, 20, 100, 60);
  EXPECT_DOUBLE_EQ(g.points[0].y(), 60);
  ASSERT_TRUE(g.thresholdY);
  EXPECT_DOUBLE_EQ(*g.thresholdY, 0);
}

TEST(DriftGraphShape, ColourFollowsTheMeanOfTheLastTenPoints) {
  struct Case {
    double ms;
    QColor colour;
  };
  for (const Case& c : std::vector<Case>{{0, QColor(0xFF66BB6A)},
                                         {10, QColor(0xFF66BB6A)},
                                         {10.1, QColor(0xFF81C784)},
                                         {25, QColor(0xFF81C784)},
                                         {25.1, QColor(0xFFFFA726)},
                                         {40, QColor(0xFFFFA726)},
                                         {40.1, QColor(0xFFEF5350)}})
    EXPECT_EQ(driftColor(c.ms), c.colour) << c.ms;

  // Old spikes before the last ten points do not colour the graph.
  std::vector<int64_t> h(20, 90);
  for (int i = 0; i < 10; ++i) h.push_back(i % 2 ? 30 : 20);  // mean 25.0
  EXPECT_EQ(shapeDriftGraph(h, 30, 100, 60).color, QColor(0xFF81C784));
  h.back() = 31;  // mean 25.1
  EXPECT_EQ(shapeDriftGraph(h, 30, 100, 60).color, QColor(0xFFFFA726));
  // Ten points or fewer: all of them.
  EXPECT_EQ(shapeDriftGraph({5, 47}, 30, 100, 60).color, QColor(0xFFFFA726));
}

TEST(DriftGraphShape, SpanLabel) {
  auto en = lookupAppLocalizations(L10nLocale("en"));
  struct Case {
    size_t points;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, "0s"}, {59, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {7300, "2h"}})
    EXPECT_EQ(driftGraphTimeLabel(c.points, *en), c.text) << c.points;
}

}  // namespace
