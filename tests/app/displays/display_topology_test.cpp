/*
 * Checks how a display list becomes a digest, how two snapshots are classified into a reason and a
 * bucket, and how a debounced notifier and a supervisor act on the outcome. The fixture feeds them
 * from one editable list and a captured callback, so a test replaces the list, fires the callback
 * and moves the test clock by 300 ms. The supervisor answers through a stop counter and a list of
 * reasons, and it has to be armed through reconcileLifecycle before a structural change counts.
 */
#include "app/providers/display_topology/display_topology.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/sync_log_service.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// The right and bottom edges follow from left and top, so each display is 1920x1080 and a shifted
// left moves the right edge too. The DPI stays at 96 whatever the scale, which lets a case vary
// the scale alone.
DisplayInfo display(const std::string& id, double left, double top, bool primary = false, double scale = 1.0) {
  return {id, "name-" + id, {left, top, left + 1920, top + 1080}, scale, 96, primary};
}

class TopologyTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    FileLogService::resetForTests();
    SyncLogService::resetForTests();
    displays = {display("A", 0, 0, true), display("B", 1920, 0)};
    notifier = std::make_unique<DisplayTopologyNotifier>([this]() { return displays; },
                                                         [this](std::function<void()> cb) -> std::function<void()> {
                                                           // Stands in for the display service: the callback is
                                                           // kept so that a test can fire it, and unsubscribing
                                                           // empties it.
                                                           changed = std::move(cb);
                                                           return [this]() { changed = nullptr; };
                                                         },
                                                         clock);
    supervisor = std::make_unique<LiveTopologySupervisor>(*notifier, [this]() { ++stops; });
    supervisor->setScreenPort({[this](TopologyChangeReason r) { reasons.push_back(r); }});
  }
  // The display service reports a change and the debounce settles.
  void change(std::vector<DisplayInfo> next) {
    displays = std::move(next);
    // The signal carries no data; the notifier fetches the list through the provider above, so the
    // list has to be replaced before this call.
    changed();
    clock.advance(300);
  }

  // Members are destroyed in reverse order: the supervisor goes before the notifier it was built
  // on, and the notifier before the callback that its unsubscribing clears.
  std::vector<DisplayInfo> displays;
  std::function<void()> changed;
  std::unique_ptr<DisplayTopologyNotifier> notifier;
  std::unique_ptr<LiveTopologySupervisor> supervisor;
  int stops = 0;
  std::vector<TopologyChangeReason> reasons;
};

}  // namespace

TEST(TopologyDigest, IgnoresOrderNamesAndSubPixelMoves) {
  auto a = DisplayTopologySnapshot::digestOf({display("A", 0, 0, true), display("B", 1920, 0, false, 1.25)});
  EXPECT_EQ(a, "A|0,0,1920,1080|1.0|96|true;B|1920,0,3840,1080|1.25|96|false");
  // B comes first here and its edges at 1920.4 and 3840.4 round to 1920 and 3840, so sorting by id
  // and rounding together give the digest above.
  auto b = DisplayTopologySnapshot::digestOf({display("B", 1920.4, 0, false, 1.25), display("A", 0, 0, true)});
  EXPECT_EQ(a, b);
}

TEST(TopologyClassification, FirstMatchingRuleDecides) {
  auto base = DisplayTopologySnapshot::capture({display("A", 0, 0, true), display("B", 1920, 0)});
  // The rows with A and C, and with A twice, keep the count at two, so comparing counts alone
  // would miss them. Moving B by a single pixel is already a bounds change.
  struct Case {
    std::vector<DisplayInfo> current;
    TopologyChangeReason reason;
  } cases[] = {
      {{display("A", 0, 0, true), display("B", 1920, 0)}, TopologyChangeReason::noChange},
      {{display("A", 0, 0, true)}, TopologyChangeReason::displaySetChanged},
      {{display("A", 0, 0, true), display("C", 1920, 0)}, TopologyChangeReason::displaySetChanged},
      {{display("A", 0, 0, true), display("A", 1920, 0)}, TopologyChangeReason::displaySetChanged},
      {{display("A", 0, 0), display("B", 1920, 0, true)}, TopologyChangeReason::primaryChanged},
      {{display("A", 0, 0, true), display("B", 1921, 0)}, TopologyChangeReason::boundsChanged},
      {{display("A", 0, 0, true), display("B", 1920, 0, false, 1.5)}, TopologyChangeReason::dpiOnlyChanged},
  };
  for (const auto& c : cases) {
    auto r = classifyTopologyChange(base, DisplayTopologySnapshot::capture(c.current));
    EXPECT_EQ(r.reason, c.reason) << r.toString();
    const bool stop = c.reason != TopologyChangeReason::noChange && c.reason != TopologyChangeReason::dpiOnlyChanged;
    EXPECT_EQ(r.bucket == TopologyChangeBucket::structuralStop, stop) << r.toString();
  }
}

TEST_F(TopologyTest, BurstsAreDebouncedAndEqualDigestsPublishNothing) {
  int published = 0;
  auto sub = notifier->addListener([&](const auto&, const auto&) { ++published; });
  displays = {display("A", 0, 0, true)};
  changed();
  clock.advance(100);
  changed();
  clock.advance(100);
  changed();
  // The signals came at 0, 100 and 200 ms and each restarts the wait, so this stops at 499 ms, one
  // short of 200 + 300. A wait counted from the first signal would have published at 300.
  clock.advance(299);
  EXPECT_EQ(published, 0);
  clock.advance(1);
  EXPECT_EQ(published, 1);
  change({display("A", 0, 0, true)});  // same list again
  EXPECT_EQ(published, 1);
}

TEST_F(TopologyTest, StructuralChangesStopLiveOnlyWhileArmedAgainstTheArmingBaseline) {
  // The second flag is controller mode and the third a transition, as the later calls show; here
  // both are off and the supervisor arms.
  supervisor->reconcileLifecycle(true, false, false);
  EXPECT_TRUE(supervisor->state().armed);
  change({display("A", 0, 0, true), display("B", 1920, 0, false, 1.5)});
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(supervisor->state().lastClassification->reason, TopologyChangeReason::dpiOnlyChanged);
  // Compared with the baseline of the arming, not with the previous snapshot.
  change({display("A", 0, 0, true), display("B", 1921, 0, false, 1.5)});
  // Against the baseline, B differs in scale (1.0 to 1.5) and in its left edge (1920 to 1921). The
  // bounds rule outranks the DPI rule, so this stops live.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(reasons, (std::vector<TopologyChangeReason>{TopologyChangeReason::boundsChanged}));

  // Stopping makes the Go Live state transitioning: the supervisor disarms and stays quiet.
  supervisor->reconcileLifecycle(true, false, true);
  EXPECT_FALSE(supervisor->state().armed);
  change({display("A", 0, 0, true)});
  EXPECT_EQ(stops, 1);

  // Controller mode is never supervised.
  supervisor->reconcileLifecycle(true, true, false);
  change({display("A", 0, 0, true), display("B", 1920, 0)});
  EXPECT_EQ(stops, 1);
}

TEST_F(TopologyTest, UnpluggingADisplayStopsLiveAndIsLogged) {
  // The log has to be running before the supervisor arms, or the "Supervisor armed" entry would
  // not reach the file read below.
  FileLogService::instance().initialize();
  supervisor->reconcileLifecycle(true, false, false);
  change({display("A", 0, 0, true)});
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(reasons.back(), TopologyChangeReason::displaySetChanged);
  FileLogService::instance().flush();
  QFile f(FileLogService::instance().currentFilePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains("Supervisor armed")) << text.toStdString();
  EXPECT_TRUE(text.contains("Topology change observed during live")) << text.toStdString();
  EXPECT_TRUE(text.contains("reason: displaySetChanged")) << text.toStdString();
}
