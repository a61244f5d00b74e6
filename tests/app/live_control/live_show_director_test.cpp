// The live show director with no main screen, over real live display control, the real schedule
// service and scene route, a recording surface and the virtual clock: a whole interval run moved by
// a cue and by its timers, and the one-at-a-time rule of scene changes with its queue.
#include "app/providers/live_show/live_show_director.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <algorithm>

#include "app/core/preferences/cloud_preferences.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/schedule_service.h"
#include "app/providers/live_show/live_scene_loader.h"
#include "app/providers/live_show/server_transport_follower.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/live/live_control_fixture.h"

using namespace livectl;

namespace {

using Strings = std::vector<std::string>;

IntervalScene cue(const std::string& id, const std::string& video, std::optional<int> minutes = std::nullopt) {
  IntervalScene s = IntervalScene::defaultScene(id);
  s.id = id;
  s.name = id;
  s.durationMinutes = minutes;
  if (!video.empty()) {
    s.contentItems.set(0, MediaItem::video(video));
    s.audioEnabled.set(0, true);
  }
  return s;
}

ScheduleScene dayScene(const std::string& id, const std::string& path) {
  ScheduleScene s;
  s.id = id;
  s.name = id;
  s.contentItems.set(0, MediaItem::video(path));
  return s;
}

class LiveShowDirectorTest : public LiveControlTest {
 protected:
  void SetUp() override {
    LiveControlTest::SetUp();
    schedule = std::make_unique<ScheduleService>(clock, PreferencesService::instance());
    scheduleNotifier = std::make_unique<ScheduleNotifier>(*schedule, displays, PreferencesService::instance());
    loader = std::make_unique<LiveSceneLoader>(*live, *playback, displays, *schedule, *scheduleNotifier,
                                               PreferencesService::instance(), SyncLogService::instance(),
                                               FileBookmarkService::instance(), LiveScenePorts{}, clock);
    LiveShowPorts ports;
    ports.isServer = [this] { return isServer; };
    ports.broadcastIntervalSceneChange = [this](int index) { told.push_back("server " + std::to_string(index)); };
    ports.setMidiLiveState = [this](int index, bool live) {
      told.push_back("pads " + std::to_string(index) + (live ? " live" : ""));
    };
    ports.midiSceneChanged = [this](int index) { told.push_back("pad scene " + std::to_string(index)); };
    director = std::make_unique<LiveShowDirector>(*schedule, *scheduleNotifier, *playback, displays, *live, *loader,
                                                  SyncLogService::instance(), std::move(ports), clock);
    LiveShowListener listener;
    listener.sceneFollowed = [this](bool interval, const std::string& id) {
      told.push_back(std::string(interval ? "editor interval " : "editor scene ") + id);
    };
    listening = director->listen(std::move(listener));
    follower = std::make_unique<ServerTransportFollower>(*live, *playback);
    setDisplays({{"A", true}, {"B"}});
  }
  void TearDown() override {
    // Changes still on their way (one waiting for its duration probe on a worker thread) end while
    // everything they use is there.
    finishWorkers();
    clock.advance(10'000);
    finishWorkers();
    listening.cancel();
    follower.reset();
    director.reset();
    loader.reset();
    scheduleNotifier.reset();
    schedule.reset();
    LiveControlTest::TearDown();
  }

  void storeIntervalScenes(std::vector<IntervalScene> scenes) {
    CombinedSchedule c = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    IntervalSchedule interval = c.intervalSchedule;
    interval.scenes = std::move(scenes);
    qvtest::runTask(schedule->updateCombinedSchedule(
        c.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = interval})));
  }
  // Live on the interval schedule from its first scene, as Go Live does.
  void goLiveOnIntervals() {
    const IntervalScene first = schedule->combinedSchedule().intervalSchedule.scenes.front();
    scheduleNotifier->enterIntervalLiveMode(first);
    for (const auto& d : displays.displays())
      playback->setContentItem(d.id,
                               first.contentItems.find(0) && d.id == "A" ? *first.contentItems.find(0) : std::nullopt);
    goLive();
    schedule->startScheduledLive(0);
    settle(100);
    world.calls.clear();
    told.clear();
  }
  void settle(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 50) {
      clock.advance(50);
      qvtest::drainEvents();
    }
  }
  // Goes on like settle until `done`: the editor's duration lookup runs on a worker thread that a
  // busy machine may not have scheduled within the virtual time given.
  bool settleUntil(const std::function<bool()>& done) {
    return qvtest::waitFor([&]() {
      settle(50);
      return done();
    });
  }
  std::string activeInterval() const {
    const auto& active = scheduleNotifier->state().activeIntervalScene;
    return active ? active->id : "";
  }
  std::string editorItem(const std::string& id) const {
    const auto& items = playback->state().contentItems;
    auto it = items.find(id);
    return it == items.end() || !it->second ? "" : it->second->path;
  }

  // What the editor does with a controller-mode run's scene: it loads it (its loading flag set
  // meanwhile, as the editor's loads set it), then, 100 ms on, starts its players.
  QCoro::Task<void> editorPlays(ScheduleScene scene) {
    mostEditorPlays = std::max(mostEditorPlays, ++editorPlaysNow);
    editorSteps.push_back("load " + scene.id);
    scheduleNotifier->setIsLoadingScheduleScene(true);
    co_await qv::delay(clock, 200);
    scheduleNotifier->setIsLoadingScheduleScene(false);
    editorSteps.push_back("loaded " + scene.id);
    co_await qv::delay(clock, 100);
    editorSteps.push_back("playing " + scene.id);
    --editorPlaysNow;
  }

  std::unique_ptr<ScheduleService> schedule;
  std::unique_ptr<ScheduleNotifier> scheduleNotifier;
  std::unique_ptr<LiveSceneLoader> loader;
  std::unique_ptr<LiveShowDirector> director;
  std::unique_ptr<ServerTransportFollower> follower;
  qv::Subscription listening;
  Strings told;
  Strings editorSteps;
  int editorPlaysNow = 0;
  int mostEditorPlays = 0;
};

TEST_F(LiveShowDirectorTest, AWholeIntervalRunFollowsItsCueAndItsTimerWithNoScreen) {
  isServer = true;
  storeIntervalScenes({cue("s0", "/media/zero.mp4"), cue("s1", "/media/one.mp4", 1), cue("s2", "/media/two.mp4")});
  goLiveOnIntervals();

  // A cue on the output window moves the schedule on; the director carries the change out.
  director->intervalControl("next");
  ASSERT_TRUE(settleUntil([&] { return !director->isTransitioning() && told.size() >= 4; }));
  EXPECT_EQ(activeInterval(), "s1");
  EXPECT_EQ(world.callsWith("loadContent A").size(), 1u);
  EXPECT_NE(world.callsWith("loadContent A /media/one.mp4").size(), 0u);
  EXPECT_EQ(editorItem("A"), "/media/one.mp4") << "the editor's content follows the scene on air";
  EXPECT_EQ(told, (Strings{"editor interval s1", "server 1", "pads 1 live", "pad scene 1"}));
  EXPECT_FALSE(director->isTransitioning());

  // Scene s1 lasts a minute: its timer moves the run on by itself.
  world.calls.clear();
  told.clear();
  settle(61'000);
  ASSERT_TRUE(settleUntil([&] { return !director->isTransitioning() && told.size() >= 4; }));
  EXPECT_EQ(activeInterval(), "s2");
  EXPECT_NE(world.callsWith("loadContent A /media/two.mp4").size(), 0u);
  EXPECT_EQ(told, (Strings{"editor interval s2", "server 2", "pads 2 live", "pad scene 2"}));
}

// A server's clients start a new scene on its frame once they hear where it plays it: the
// outputs' position counts as the show's timeline again as soon as the new scene plays, not only
// once its fade from black has ended. Before that (the old scene fading, the new one opening) it is
// no position of the show.
TEST_F(LiveShowDirectorTest, TheTimelineIsBackOnceTheNewScenePlaysWhileItsFadeStillRuns) {
  isServer = true;
  CloudPreferences(PreferencesService::instance()).setLiveFadeTransitions(true);
  storeIntervalScenes({cue("s0", "/media/zero.mp4"), cue("s1", "/media/one.mp4")});
  goLiveOnIntervals();
  Strings seen;
  world.onCall = [&](const std::string& call) {
    for (const char* step : {"fadeToBlackAll", "play", "fadeFromBlackAll"})
      if (call.rfind(step, 0) == 0)
        seen.push_back(std::string(step) + (director->isTransitioning() ? " changing" : "") +
                       (director->isTimelineOnItsWay() ? " on its way" : ""));
  };
  director->intervalControl("next");
  ASSERT_TRUE(settleUntil([&] { return !director->isTransitioning() && activeInterval() == "s1"; }));
  world.onCall = nullptr;
  EXPECT_EQ(seen,
            (Strings{"fadeToBlackAll changing on its way", "play changing on its way", "fadeFromBlackAll changing"}));
  EXPECT_FALSE(director->isTimelineOnItsWay());
}

// A change awaits its new scene's video durations (the editor follows the scene on air first), and
// the probe of a file not known yet held the fade at the first cue to each scene, 170 ms and more
// on a busy machine. An interval run learns every scene's video durations, each file once, as it
// starts, so that the first cue's fade starts at the cue as the later ones do.
TEST_F(LiveShowDirectorTest, AnIntervalRunLearnsItsScenesVideoDurationsAsItStarts) {
  QTemporaryDir media;
  ASSERT_TRUE(media.isValid());
  auto file = [&](const char* name) {
    const QString path = media.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path.toStdString();
  };
  const std::string zero = file("zero.mp4"), one = file("one.mp4"), two = file("two.mp4");
  const std::string gone = media.filePath("gone.mp4").toStdString();
  Strings probed;
  cache.setProber([&](std::string path) -> QCoro::Task<MediaDurationCache::ProbeResult> {
    probed.push_back(path);
    co_await qv::delay(clock, 300);
    co_return MediaDurationCache::ProbeResult{int64_t{20'000}, ""};
  });
  CloudPreferences(PreferencesService::instance()).setLiveFadeTransitions(true);
  storeIntervalScenes({cue("s0", zero), cue("s1", one), cue("s2", one), cue("s3", gone), cue("s4", two)});
  goLiveOnIntervals();
  // Whether each file is there is asked off the GUI thread: the probes start once the answers come.
  qvtest::waitFor(
      [&] {
        settle(10);
        return probed.size() >= 3;
      },
      10'000);
  settle(1'000);
  // A file not there is left to its scene's change.
  EXPECT_EQ(probed, (Strings{zero, one, two}));

  int64_t fadeAt = -1;
  world.onCall = [&](const std::string& call) {
    if (call.rfind("fadeToBlackAll", 0) == 0 && fadeAt < 0) fadeAt = clock.steadyNowMs();
  };
  const int64_t cueAt = clock.steadyNowMs();
  director->intervalControl("next");
  ASSERT_TRUE(settleUntil([&] { return !director->isTransitioning() && activeInterval() == "s1"; }));
  world.onCall = nullptr;
  // A probe takes 300 ms here.
  EXPECT_LT(fadeAt - cueAt, 300) << "the fade waited for a probe";
  EXPECT_EQ(probed.size(), 3u);
}

TEST_F(LiveShowDirectorTest, IntervalChangesRunOneAtATimeAndOnlyTheLatestQueuedOneFollows) {
  storeIntervalScenes({cue("s0", "/v/zero.mp4"), cue("s1", "/v/one.mp4"), cue("s2", "/v/two.mp4"), cue("s3", "")});
  goLiveOnIntervals();

  director->onIntervalSceneChanged(1);
  EXPECT_TRUE(director->isTransitioning());
  director->onIntervalSceneChanged(2);
  director->onIntervalSceneChanged(3);
  ASSERT_TRUE(settleUntil([&] { return activeInterval() == "s3" && !director->isTransitioning(); }));
  // Two changes, never interleaved; scene 2 was replaced in the queue by scene 3.
  Strings outs;
  for (const auto& c : world.calls)
    if (c.find("BlackAll") != std::string::npos || c.find("blankAll") != std::string::npos)
      outs.push_back(c.substr(c.find(' ') + 1, c.find("All") - c.find(' ') - 1));
  EXPECT_EQ(outs, (Strings{"fadeToBlack", "fadeFromBlack", "fadeToBlack", "fadeFromBlack"}));
  EXPECT_EQ(world.callsWith("loadContent A /v/two.mp4").size(), 0u);
  EXPECT_EQ(world.callsWith("loadContent A /v/one.mp4").size(), 1u);
  // Scene 3 has nothing on the first display: it is cleared.
  EXPECT_EQ(world.callsWith("clearContent A").size(), 1u);
}

TEST_F(LiveShowDirectorTest, AnIntervalChangeQueuedDuringAnEditorLoadFollowsWhenTheLoadEnds) {
  storeIntervalScenes({cue("s0", "/v/zero.mp4"), cue("s1", "/v/one.mp4"), cue("s2", "/v/two.mp4")});
  goLiveOnIntervals();
  // The editor is loading a scene (Go Live preparing, say): the change waits.
  scheduleNotifier->setIsLoadingScheduleScene(true);
  director->onIntervalSceneChanged(2);
  settle(500);
  EXPECT_EQ(activeInterval(), "s0");
  EXPECT_EQ(world.callsWith("loadContent").size(), 0u);
  // The load ends (however it ended): the queued change follows.
  scheduleNotifier->setIsLoadingScheduleScene(false);
  ASSERT_TRUE(settleUntil([&] { return activeInterval() == "s2" && !director->isTransitioning(); }));
  EXPECT_EQ(world.callsWith("loadContent A /v/two.mp4").size(), 1u);
}

// A video's wrap counts only while the scene on air waits for its videos; once the video of every
// display showing one has wrapped, the schedule moves on.
TEST_F(LiveShowDirectorTest, AWaitingSceneMovesOnOnceEveryDisplaysVideoHasWrapped) {
  IntervalScene waiting = cue("s0", "/v/zero.mp4");
  waiting.contentItems.set(1, MediaItem::video("/v/zero-b.mp4"));
  waiting.waitForVideos = true;
  storeIntervalScenes({waiting, cue("s1", "/v/one.mp4")});
  goLiveOnIntervals();

  director->videoLooped("A");
  EXPECT_TRUE(scheduleNotifier->state().videoCompletedMap.empty()) << "nothing waits yet";
  schedule->nextIntervalScene();
  ASSERT_TRUE(schedule->isWaitingForVideos());
  director->videoLooped("A");
  director->videoLooped("A");
  EXPECT_TRUE(schedule->isWaitingForVideos()) << "display B's video has not wrapped yet";
  director->videoLooped("B");
  EXPECT_FALSE(schedule->isWaitingForVideos());
  ASSERT_TRUE(settleUntil([&] { return activeInterval() == "s1" && !director->isTransitioning(); }));
}

TEST_F(LiveShowDirectorTest, TimeOfDayChangeDuringALoadIsQueuedAndOnlyTheLastOneFollows) {
  auto scene = [](const std::string& id, const std::string& path) {
    ScheduleScene s;
    s.id = id;
    s.name = id;
    s.contentItems.set(0, MediaItem::video(path));
    return s;
  };
  scheduleNotifier->enterScheduledLiveMode(scene("start", "/v/start.mp4"));
  goLive();
  world.calls.clear();

  director->onScheduleSceneTransition(scene("a", "/v/a.mp4"));
  EXPECT_TRUE(director->isChangingScheduleScene());
  EXPECT_FALSE(scheduleNotifier->state().isLoadingScheduleScene) << "the editor's flag is the editor's";
  director->onScheduleSceneTransition(scene("b", "/v/b.mp4"));
  director->onScheduleSceneTransition(scene("c", "/v/c.mp4"));
  ASSERT_TRUE(settleUntil([&] {
    const auto& st = scheduleNotifier->state();
    return !director->isChangingScheduleScene() && st.activeScheduleScene && st.activeScheduleScene->id == "c" &&
           told.size() >= 2;
  }));
  EXPECT_EQ(world.callsWith("loadContent A"), (Strings{world.callsWith("loadContent A /v/a.mp4").at(0),
                                                       world.callsWith("loadContent A /v/c.mp4").at(0)}));
  EXPECT_EQ(world.callsWith(" play").size(), 2u);
  EXPECT_EQ(told, (Strings{"editor scene a", "editor scene c"}));
}

// In controller mode the editor plays each time-of-day scene: its load ends before its players
// start. A change arriving in between waits for the players, as any change waits for the one
// under way; it never runs alongside.
TEST_F(LiveShowDirectorTest, AControllerModeChangeArrivingBetweenTheEditorsLoadAndItsPlayWaits) {
  isServer = true;
  LiveShowEditorPort port;
  port.playScheduleScene = [this](ScheduleScene scene) { return editorPlays(std::move(scene)); };
  director->setEditorPort(std::move(port));
  scheduleNotifier->enterScheduledLiveMode(dayScene("start", "/v/start.mp4"));
  auto going = live->goLiveController();
  ASSERT_TRUE(runFor(going));
  ASSERT_TRUE(live->state().isControllerMode);

  director->onScheduleSceneTransition(dayScene("a", "/v/a.mp4"));
  ASSERT_TRUE(settleUntil([&] { return editorSteps.size() >= 2; }));
  ASSERT_EQ(editorSteps, (Strings{"load a", "loaded a"})) << "the editor has loaded scene a, its players wait";
  director->onScheduleSceneTransition(dayScene("b", "/v/b.mp4"));
  ASSERT_TRUE(settleUntil([&] { return editorSteps.size() >= 6 && !director->isChangingScheduleScene(); }));
  EXPECT_EQ(editorSteps, (Strings{"load a", "loaded a", "playing a", "load b", "loaded b", "playing b"}));
  EXPECT_EQ(mostEditorPlays, 1) << "two scene changes ran at once";
  EXPECT_EQ(scheduleNotifier->state().activeScheduleScene->id, "b");
}

// The queue is the director's: scene 0 waits like any other, and a run that ends drops what
// waits, so the next run never begins with a change of the last one.
TEST_F(LiveShowDirectorTest, SceneZeroWaitsLikeAnyOtherAndWhatWaitsEndsWithTheRun) {
  storeIntervalScenes({cue("s0", "/v/zero.mp4"), cue("s1", "/v/one.mp4"), cue("s2", "/v/two.mp4")});
  goLiveOnIntervals();
  director->onIntervalSceneChanged(1);
  ASSERT_TRUE(director->isTransitioning());
  director->onIntervalSceneChanged(0);
  ASSERT_TRUE(settleUntil([&] { return activeInterval() == "s0" && !director->isTransitioning(); }));
  EXPECT_EQ(world.callsWith("loadContent A /v/one.mp4").size(), 1u);
  EXPECT_EQ(world.callsWith("loadContent A /v/zero.mp4").size(), 1u);

  world.calls.clear();
  director->onIntervalSceneChanged(2);
  ASSERT_TRUE(director->isTransitioning());
  director->onIntervalSceneChanged(1);
  scheduleNotifier->exitScheduledLiveMode();
  scheduleNotifier->enterIntervalLiveMode(schedule->combinedSchedule().intervalSchedule.scenes[2]);
  ASSERT_TRUE(settleUntil([&] { return !director->isTransitioning(); }));
  EXPECT_EQ(activeInterval(), "s2");
  EXPECT_EQ(world.callsWith("loadContent A /v/two.mp4").size(), 1u);
  EXPECT_EQ(world.callsWith("loadContent A /v/one.mp4").size(), 0u) << "the ended run's change followed";
}

// A whole fullscreen interval run on a client, with no screen: a MIDI pad picks a scene, and the
// client follows its server's seeks, pauses and plays on the outputs.
TEST_F(LiveShowDirectorTest, AFullscreenIntervalRunFollowsAPadAndItsServerWithNoScreen) {
  isClient = true;
  storeIntervalScenes({cue("s0", "/media/zero.mp4"), cue("s1", "/media/one.mp4"), cue("s2", "/media/two.mp4")});
  goLiveOnIntervals();

  director->padCue(2);
  EXPECT_EQ(activeInterval(), "s0") << "the pad's change goes on after the MIDI input's delivery";
  ASSERT_TRUE(
      settleUntil([&] { return activeInterval() == "s2" && !director->isTransitioning() && told.size() >= 3; }));
  EXPECT_EQ(world.callsWith("loadContent A").size(), 1u);
  EXPECT_EQ(world.callsWith("loadContent A /media/two.mp4").size(), 1u);
  EXPECT_EQ(editorItem("A"), "/media/two.mp4") << "the editor's content follows the scene on air";
  EXPECT_EQ(told, (Strings{"editor interval s2", "pads 2 live", "pad scene 2"})) << "a client tells no clients";
  ASSERT_TRUE(settleUntil([&] { return !live->isDecoderUnsafe(); }));

  // The server seeks: the outputs go there, due when the server said, and play on.
  world.calls.clear();
  auto seek = follower->seek(5000, 330);
  ASSERT_TRUE(runFor(seek));
  EXPECT_EQ(world.callsWith("seekTo").size(), 1u);
  EXPECT_EQ(world.callsWith("seekTo 5000 due 330").size(), 1u);
  EXPECT_EQ(world.callsWith(" play").size(), 1u);
  EXPECT_EQ(playback->state().position, std::chrono::milliseconds(5000));
  // It pauses, seeks again (the outputs stay paused there) and plays.
  auto pause = follower->pause();
  ASSERT_TRUE(runFor(pause));
  auto again = follower->seek(1000, std::nullopt);
  ASSERT_TRUE(runFor(again));
  auto play = follower->play();
  ASSERT_TRUE(runFor(play));
  Strings transport;
  for (const std::string& c : world.calls)
    if (c.find(" play") != std::string::npos || c.find(" pause") != std::string::npos ||
        c.find(" seekTo") != std::string::npos)
      transport.push_back(c.substr(c.find(' ') + 1));
  EXPECT_EQ(transport, (Strings{"seekTo 5000 due 330", "play", "pause", "seekTo 1000", "play"}));

  // A pad still moves the run on afterwards.
  told.clear();
  director->padCue(0);
  ASSERT_TRUE(
      settleUntil([&] { return activeInterval() == "s0" && !director->isTransitioning() && told.size() >= 3; }));
  EXPECT_EQ(editorItem("A"), "/media/zero.mp4");
}

// While the main screen lends its play button and its previews, the follower reads and sets the
// button; with nothing live the previews follow the server's scrubbing, and in controller mode the
// server's transport does not reach the outputs.
// A client's server names the scene it is on with every position and starts a scene with its
// burst: a burst naming the scene on air here (the server's Go Live on it) takes that scene to the
// outputs again, as a change to it would, so that it starts with the server's; the same scene named
// otherwise changes nothing, and another scene is an ordinary change.
TEST_F(LiveShowDirectorTest, AClientsSceneOnAirStartsAgainWhenItsServerStartsIt) {
  isClient = true;
  storeIntervalScenes({cue("s0", "/media/zero.mp4"), cue("s1", "/media/one.mp4")});
  goLiveOnIntervals();

  director->followServerScene(0, false);
  settle(1000);
  EXPECT_TRUE(world.callsWith("loadContent A").empty()) << "the scene on air, named by a position";

  director->followServerScene(0, true);
  ASSERT_TRUE(settleUntil([&] { return !director->isTransitioning() && told.size() >= 3; }));
  EXPECT_EQ(world.callsWith("loadContent A /media/zero.mp4").size(), 1u);
  EXPECT_EQ(world.callsWith(" play").size(), 1u);
  EXPECT_EQ(activeInterval(), "s0");
  EXPECT_EQ(logLines("Interval scene starts again with the server").size(), 1u);

  world.calls.clear();
  director->followServerScene(1, true);
  ASSERT_TRUE(settleUntil([&] { return activeInterval() == "s1" && !director->isTransitioning(); }));
  EXPECT_EQ(world.callsWith("loadContent A /media/one.mp4").size(), 1u);
  EXPECT_EQ(logLines("Interval scene starts again with the server").size(), 1u);
}

// A client's server on a scene beyond this run's list: nothing here to show, the run stays on its
// scene; the count of the run's scenes (none without an interval run) lets the client say why.
TEST_F(LiveShowDirectorTest, AServerSceneBeyondTheRunChangesNothingAndTheCountSaysWhy) {
  isClient = true;
  EXPECT_EQ(director->intervalSceneCount(), std::nullopt) << "nothing live";
  storeIntervalScenes({cue("s0", "/media/zero.mp4"), cue("s1", "/media/one.mp4")});
  goLiveOnIntervals();
  EXPECT_EQ(director->intervalSceneCount(), 2);
  director->followServerScene(4, true);
  settle(1000);
  EXPECT_EQ(activeInterval(), "s0");
  EXPECT_TRUE(world.callsWith("loadContent A").empty());
}

TEST_F(LiveShowDirectorTest, TheServerFollowerUsesWhatTheScreenLends) {
  bool playing = false;
  std::vector<int64_t> previewSeeks;
  int redraws = 0;
  ServerFollowerPort port;
  port.isPlaying = [&playing] { return playing; };
  port.setPlaying = [&playing](bool on) { playing = on; };
  port.positionMoved = [&redraws] { ++redraws; };
  port.seekPreviews = [&previewSeeks](int64_t ms) { previewSeeks.push_back(ms); };
  follower->setPort(port);

  auto scrub = follower->seek(2500, std::nullopt);
  ASSERT_TRUE(runFor(scrub));
  EXPECT_EQ(previewSeeks, (std::vector<int64_t>{2500})) << "nothing live: the previews follow";
  auto early = follower->play();
  ASSERT_TRUE(runFor(early));
  EXPECT_FALSE(playing) << "nothing live: the server's play is no run's";

  goLive();
  ASSERT_TRUE(settleUntil([&] { return !live->isDecoderUnsafe(); }));
  world.calls.clear();
  auto seek = follower->seek(5000, std::nullopt);
  ASSERT_TRUE(runFor(seek));
  EXPECT_EQ(world.callsWith("seekTo 5000").size(), 1u);
  EXPECT_TRUE(world.callsWith(" play").empty()) << "the screen's button says paused";
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(previewSeeks.size(), 1u) << "live: the previews stay";
  auto play = follower->play();
  ASSERT_TRUE(runFor(play));
  EXPECT_TRUE(playing);
  EXPECT_EQ(world.callsWith(" play").size(), 1u);
  stopLive();

  isServer = true;
  auto controller = live->goLiveController();
  ASSERT_TRUE(runFor(controller));
  ASSERT_TRUE(live->state().isControllerMode);
  world.calls.clear();
  auto ignored = follower->seek(7000, std::nullopt);
  ASSERT_TRUE(runFor(ignored));
  auto paused = follower->pause();
  ASSERT_TRUE(runFor(paused));
  EXPECT_TRUE(world.calls.empty());
  EXPECT_TRUE(playing);
  EXPECT_EQ(previewSeeks.size(), 1u);
  follower->setPort({});
}

}  // namespace
