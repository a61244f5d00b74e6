// The heads-up window from the main screen: every toggle source shares one 200 ms guard, an open
// window is placed on the primary display and fed every 500 ms, closing ends the feed and the
// window, and a window still starting when the operator hides it again is not left behind.
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "app/core/services/display_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"
#include "support/fake_multi_window.h"
#include "support/shell/composer_harness.h"

namespace shelltest {
namespace {

using namespace quorvel;

class ComposerHud : public ComposerHarness {
 protected:
  void SetUp() override {
    multiWindowFacility = &facility;
    ComposerHarness::SetUp();
  }
  // One toggle, run to its end without moving virtual time.
  void toggle() { qvtest::runTask(state->_toggleHudWindow()); }
  // A toggle left running (its window is held starting).
  void toggleLeftRunning() { running.push_back(state->_toggleHudWindow()); }
  // The "syncHudData" messages the window received so far.
  std::vector<SyncHudDataEvent> received(size_t window = 0) const {
    std::vector<SyncHudDataEvent> out;
    for (const auto& [method, args] : facility.created.at(window)->calls)
      if (method == "syncHudData") out.push_back(SyncHudDataEvent::fromJson(args.asMap()));
    return out;
  }
  qvtest::FakeMultiWindow facility;
  std::vector<QCoro::Task<void>> running;
};

TEST_F(ComposerHud, ToggleOpensOnThePrimaryDisplayFeedsEveryHalfSecondAndTheGuardSpansTwoHundredMs) {
  startScreen();
  const std::vector<DisplayInfo> displays = app->core.displays.displays();
  auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.isPrimary; });
  ASSERT_NE(primary, displays.end());

  toggle();
  ASSERT_EQ(facility.open().size(), 1u);
  EXPECT_TRUE(state->isHudVisible());
  const QJsonObject args = QJsonDocument::fromJson(QByteArray::fromStdString(facility.created[0]->args)).object();
  EXPECT_EQ(args.value("windowX").toInt(), static_cast<int>(primary->bounds.right) - 380);
  EXPECT_EQ(args.value("windowY").toInt(), static_cast<int>(primary->bounds.top) + 20);
  EXPECT_EQ(received().size(), 1u) << "filled at once";
  settle(500);
  settle(500);
  EXPECT_EQ(received().size(), 3u) << "one snapshot per 500 ms";

  // Two toggles 150 ms apart: only the first counts; a third 250 ms after the first hides again.
  settle(300);
  toggle();
  EXPECT_FALSE(state->isHudVisible());
  EXPECT_TRUE(facility.created[0]->closed);
  settle(150);
  toggle();
  EXPECT_FALSE(state->isHudVisible());
  EXPECT_EQ(facility.created.size(), 1u);
  settle(100);
  toggle();
  EXPECT_TRUE(state->isHudVisible());
  ASSERT_EQ(facility.open().size(), 1u);
  EXPECT_EQ(facility.created.size(), 2u) << "a fresh window, the ended one is not reused";

  // Hidden again: the feed stops with it.
  settle(250);
  toggle();
  const size_t sent = received(1).size();
  settle(2000);
  EXPECT_EQ(received(1).size(), sent);
  EXPECT_FALSE(state->hudUpdatesRunning());
  EXPECT_TRUE(facility.open().empty());
}

TEST_F(ComposerHud, TheWindowsOwnRequestTogglesAndTheSnapshotCarriesTheFigures) {
  startScreen();
  for (int i = 0; i < 3; ++i) app->syncStability.recordLocalDrift(12);
  ASSERT_EQ(app->syncStability.state().localSampleCount, 3);

  // The heads-up window's request arrives on the main window's channel.
  app->multiWindow.handleMessage(qv::MethodCall{"toggleHud", qv::Value(qv::ValueMap{})}, nullptr);
  settle();
  ASSERT_EQ(facility.open().size(), 1u);
  const std::vector<SyncHudDataEvent> got = received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().localSampleCount, 3);
  EXPECT_DOUBLE_EQ(got.back().localMeanDriftMs, 12.0);
  EXPECT_TRUE(got.back().requiresLocalSync) << "nothing is live";
  EXPECT_FALSE(got.back().isServer);
  EXPECT_FALSE(got.back().isClient);
  EXPECT_EQ(got.back().connectedServerName, std::nullopt);

  settle(300);
  app->multiWindow.handleMessage(qv::MethodCall{"toggleHud", qv::Value(qv::ValueMap{})}, nullptr);
  settle();
  EXPECT_TRUE(facility.open().empty());
  EXPECT_FALSE(state->isHudVisible());
}

TEST_F(ComposerHud, AWindowHiddenAgainWhileStartingIsClosedAndNeverDoubled) {
  startScreen();
  qv::OneShot<> started;
  facility.holdCreation = started;
  toggleLeftRunning();  // on: the window is starting
  settle(250);
  toggle();  // off before it has come up
  settle(250);
  toggleLeftRunning();  // on again: the window already starting serves
  started.complete();
  ASSERT_TRUE(qvtest::waitFor([&]() {
    qvtest::drainEvents();
    return !facility.created.empty() && received().size() >= 1;
  }));
  EXPECT_EQ(facility.open().size(), 1u) << "one window, not two";
  EXPECT_EQ(facility.created.size(), 1u);
  EXPECT_TRUE(state->isHudVisible());

  facility.holdCreation.reset();
  settle(250);
  toggle();
  EXPECT_TRUE(facility.open().empty());

  // Hidden while starting and left hidden: the window that comes up is closed at once.
  qv::OneShot<> second;
  facility.holdCreation = second;
  settle(250);
  toggleLeftRunning();
  settle(250);
  toggle();
  second.complete();
  ASSERT_TRUE(qvtest::waitFor([&]() {
    qvtest::drainEvents();
    return facility.created.size() == 2 && facility.created[1]->closed;
  })) << "no window left behind";
  EXPECT_FALSE(state->isHudVisible());
}

}  // namespace
}  // namespace shelltest
