/*
 * Drives the live window service against a recorded host at the other end of a messenger. Calls
 * going out are checked by the arguments they carry and by how null, failed or missing answers are
 * turned into results. Calls coming in from the host must surface as events on the service's
 * streams. The web page refresh runs on the test clock, and the volume rule is tested as a plain
 * function.
 */
#include "app/core/services/native_live_window_service.h"
#include "support/qv_test.h"

using namespace quorvel;
using qv::MethodResponse;
using qv::Value;
using qv::ValueMap;

namespace {

class LiveWindowServiceTest : public qvtest::UserDirTest {
 protected:
  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), kLiveWindowChannel};
  NativeLiveWindowService service{messenger.app(), clock};
};

}  // namespace

TEST_F(LiveWindowServiceTest, NullAnswersAndFailuresFollowEachOperationsRule) {
  // A null answer counts as success for closing and for stopping an image, but as failure for the
  // operations that show, load or set something up.
  host.setFallback(MethodResponse::success(Value()));
  EXPECT_TRUE(qvtest::runTask(service.closeAll()));
  EXPECT_TRUE(qvtest::runTask(service.stopImageForDisplay("d")));
  EXPECT_FALSE(qvtest::runTask(service.showForDisplay(DisplayInfo{"d", "D", {0, 0, 10.7, 20.2}})));
  EXPECT_FALSE(qvtest::runTask(service.loadImageForDisplay("d", "/i.png", 1)));
  EXPECT_FALSE(qvtest::runTask(service.setVideoTopology({}, {})));
  EXPECT_FALSE(qvtest::runTask(service.initializeLogger("/logs")));
  // The third recorded call, after closeAll and stopImageForDisplay. Fractions are cut off, so
  // 10.7 becomes 10 and 20.2 becomes 20.
  const auto& show = host.calls()[2].arguments;
  EXPECT_EQ(*show.find("width"), Value(int32_t{10}));
  EXPECT_EQ(*show.find("height"), Value(int32_t{20}));

  // A failure answer becomes an empty position instead of an error for the caller.
  host.answer("getPositionForDisplay", MethodResponse::failure("NOT_FOUND", "no window"));
  EXPECT_FALSE(qvtest::runTask(service.getPositionForDisplay("d")).has_value());
  host.answer("getPositionForDisplay", MethodResponse::success(Value(int64_t{1234})));
  EXPECT_EQ(qvtest::runTask(service.getPositionForDisplay("d")), std::optional<int64_t>(1234));
  // What was played: a map of both numbers; a null answer (no decoder), a partial one or an older
  // output without the method tells nothing.
  using Played = std::optional<VideoPlayed>;
  host.answer("getPlayedForDisplay",
              MethodResponse::success(Value(ValueMap{{"playedMs", int64_t{90000}}, {"passes", int64_t{36}}})));
  EXPECT_EQ(qvtest::runTask(service.getPlayedForDisplay("d")), Played(VideoPlayed{90000, 36}));
  EXPECT_EQ(*host.calls().back().arguments.find("displayId"), Value("d"));
  for (const MethodResponse& r :
       {MethodResponse::success(Value()), MethodResponse::success(Value(ValueMap{{"playedMs", int64_t{5}}})),
        MethodResponse::notImplemented()}) {
    host.answer("getPlayedForDisplay", r);
    EXPECT_EQ(qvtest::runTask(service.getPlayedForDisplay("d")), Played());
  }
  host.answer("blankAll", MethodResponse::success(Value(false)));
  EXPECT_FALSE(qvtest::runTask(service.blankAll()));  // the host's own false is passed on
  host.setFallback(MethodResponse::notImplemented());
  EXPECT_FALSE(qvtest::runTask(service.fadeToBlackAll(500)));

  host.setFallback(MethodResponse::success(Value(true)));
  // Volumes are limited to 0.0 through 1.0 before they are sent: 1.7 goes out as 1.0 and -0.2 as
  // 0.0. These are the last two recorded calls, which the checks below rely on.
  qvtest::runTask(service.setVolumeForDisplay("d", 1.7));
  qvtest::runTask(service.setVolumeForDisplay("d", -0.2));
  EXPECT_EQ(*host.calls()[host.calls().size() - 2].arguments.find("volume"), Value(1.0));
  EXPECT_EQ(*host.calls().back().arguments.find("volume"), Value(0.0));
  qvtest::runTask(service.closeAll());
  EXPECT_TRUE(host.calls().back().arguments.isNull());
}

TEST_F(LiveWindowServiceTest, HostCallsBecomeEventsAndAreAnsweredWithNull) {
  std::vector<std::string> actions;
  int exits = 0, toggles = 0;
  auto s1 = service.intervalControlStream().subscribe([&](const std::string& a) { actions.push_back(a); });
  auto s2 = service.exitRequestStream().subscribe([&](const int&) { ++exits; });
  auto s3 = service.hudToggleStream().subscribe([&](const int&) { ++toggles; });
  // The name is spelled out instead of using kLiveWindowChannel, so a changed channel name shows
  // up here as missing events.
  qv::MethodChannel hostEnd(messenger.host(), "com.quorvel.native_live_window");
  // Without arguments, or with a map that lacks "action", the control means "next"; hence next,
  // prev, next below.
  EXPECT_EQ(qvtest::runTask(hostEnd.call("onIntervalControl")).value, Value());
  qvtest::runTask(hostEnd.call("onIntervalControl", Value(ValueMap{{"action", Value("prev")}})));
  qvtest::runTask(hostEnd.call("onIntervalControl", Value(ValueMap{})));
  qvtest::runTask(hostEnd.call("onExitRequested", Value(ValueMap{{"displayId", Value("d")}})));
  qvtest::runTask(hostEnd.call("onHudToggle"));
  auto unknown = qvtest::runTask(hostEnd.call("somethingElse"));
  // Delivers events that are still queued before the counters are compared.
  qvtest::drainEvents();
  EXPECT_TRUE(unknown.ok());
  EXPECT_EQ(actions, (std::vector<std::string>{"next", "prev", "next"}));
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(toggles, 1);
}

TEST_F(LiveWindowServiceTest, WebPageRefreshRunsUntilTheFirstFailedReloadOrATopologyTakesTheDisplay) {
  host.answer("loadWebpageForDisplay", MethodResponse::success(Value(true)));
  int reloads = 0;
  bool reloadOk = true;
  // Reads reloadOk at each call, so the test can make a later reload fail without installing a new
  // answer.
  host.answerWith("reloadWebpageForDisplay", [&](const Value&) {
    ++reloads;
    return MethodResponse::success(Value(reloadOk));
  });
  EXPECT_TRUE(qvtest::runTask(service.loadWebpageForDisplay("d", "https://x", false, std::chrono::minutes(5))));
  clock.advance(5 * 60 * 1000);
  // Lets the reload and its answer finish before the clock moves on to the next period.
  qvtest::drainEvents();
  clock.advance(5 * 60 * 1000);
  qvtest::drainEvents();
  EXPECT_EQ(reloads, 2);
  reloadOk = false;
  clock.advance(5 * 60 * 1000);
  qvtest::drainEvents();
  EXPECT_FALSE(service.hasRefreshTimer("d"));
  // Four more periods of five minutes pass, yet the count stays at 3: two good reloads and the
  // failed one that ended the refresh.
  clock.advance(20 * 60 * 1000);
  qvtest::drainEvents();
  EXPECT_EQ(reloads, 3);

  // A failed load starts no refresh; a topology that assigns the display stops it.
  host.answer("loadWebpageForDisplay", MethodResponse::success(Value(false)));
  qvtest::runTask(service.loadWebpageForDisplay("e", "https://x", false, std::chrono::minutes(1)));
  EXPECT_FALSE(service.hasRefreshTimer("e"));
  host.answer("loadWebpageForDisplay", MethodResponse::success(Value(true)));
  qvtest::runTask(service.loadWebpageForDisplay("f", "https://x", false, std::chrono::minutes(1)));
  EXPECT_TRUE(service.hasRefreshTimer("f"));
  host.setFallback(MethodResponse::success(Value(true)));
  // The decoder list is empty; the assignment naming display "f" is enough to end its refresh.
  qvtest::runTask(
      service.setVideoTopology({}, {Value(ValueMap{{"displayId", Value("f")}, {"decoderKey", Value("k")}})}));
  EXPECT_FALSE(service.hasRefreshTimer("f"));
}

TEST(EffectiveVolumes, TheLoudestRequestWinsAndTheFirstDisplayRepresentsTheDecoder) {
  // The first map gives each display its decoder, the second the requested volumes. A asks for 0.0
  // and B for 1.0 on the same decoder, so K gets 1.0, yet A stands for it as the first display.
  auto r = NativeLiveWindowService::effectiveVolumesByDecoder({{"A", "K"}, {"B", "K"}}, {{"A", 0.0}, {"B", 1.0}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(*r.find("K"), std::make_pair(std::string("A"), 1.0));
  // A made no request but still represents K, at B's 0.4.
  r = NativeLiveWindowService::effectiveVolumesByDecoder({{"A", "K"}, {"B", "K"}}, {{"B", 0.4}});
  EXPECT_EQ(*r.find("K"), std::make_pair(std::string("A"), 0.4));
  // The order follows the displays, not the requests. A has no request and is passed over, B
  // brings in L, and K enters only with C.
  r = NativeLiveWindowService::effectiveVolumesByDecoder({{"A", "K"}, {"B", "L"}, {"C", "K"}},
                                                         {{"C", 0.5}, {"B", 0.2}});
  std::vector<std::string> order;
  for (const auto& [k, v] : r) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"L", "K"}));
  // A decoder whose displays request nothing is left out instead of getting a default volume.
  EXPECT_TRUE(NativeLiveWindowService::effectiveVolumesByDecoder({{"A", "K"}}, {}).size() == 0);
}
