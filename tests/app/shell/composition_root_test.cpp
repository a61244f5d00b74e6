// The composition root with no main screen: the callback slots that only join two services are
// filled by the root itself, so a live run asks and tells the right service whether or not the
// screen is shown.
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;

TEST_F(ComposerHarness, TheRootJoinsTheServicesOfALiveRunWithNoScreen) {
  NetworkSyncNotifier& ns = app->networkSync;
  const std::vector<std::pair<const char*, bool>> joined = {
      {"onSeek", bool(ns.onSeek)},
      {"onPlay", bool(ns.onPlay)},
      {"onPause", bool(ns.onPause)},
      {"onIntervalSceneChange", bool(ns.onIntervalSceneChange)},
      {"onStallRecovery", bool(ns.onStallRecovery)},
      {"onClockOffsetChanged", bool(ns.onClockOffsetChanged)},
      {"isLiveQuery", bool(ns.isLiveQuery)},
      {"isFullscreenLiveQuery", bool(ns.isFullscreenLiveQuery)},
      {"nativePositionQuery", bool(ns.nativePositionQuery)},
      {"isDemoModeQuery (live)", bool(app->liveDisplay.isDemoModeQuery)},
      {"onVideoLooped", bool(app->liveDisplay.onVideoLooped)},
      {"onIntervalControl", bool(app->liveDisplay.onIntervalControl)},
      {"isDemoModeQuery", bool(app->goLive.isDemoModeQuery)},
      {"isServerQuery", bool(app->goLive.isServerQuery)},
      {"isClientQuery", bool(app->goLive.isClientQuery)},
      {"collectVideoAudioNeeds", bool(app->goLive.collectVideoAudioNeeds)},
  };
  for (const auto& [name, isSet] : joined) EXPECT_TRUE(isSet) << name;

  // They answer from the services they join.
  ns.onClockOffsetChanged(std::optional<int64_t>(42));
  EXPECT_EQ(schedule->clockOffsetMs(), std::optional<int64_t>(42));
  EXPECT_FALSE(ns.isLiveQuery());
  EXPECT_FALSE(ns.isFullscreenLiveQuery());
  EXPECT_EQ(app->goLive.isServerQuery(), app->networkSync.state().isServer);
  EXPECT_EQ(app->goLive.isDemoModeQuery(), app->core.displays.isDemoMode());
}

}  // namespace
