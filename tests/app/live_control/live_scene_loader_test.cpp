// The scene route on its own, over real live display control with a recording surface on virtual
// time: what a later scene does to the outputs and what the route tells its listeners, in order.
#include "app/providers/live_show/live_scene_loader.h"

#include <QtCore/QDir>
#include <QtGui/QImage>

#include "app/core/preferences/cloud_preferences.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/schedule_service.h"
#include "app/features/composer/scene_content_controller.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/live/live_control_fixture.h"
#include "support/stalled_share.h"

using namespace livectl;

namespace {

using Strings = std::vector<std::string>;

// A surface whose preparation and fades take their time on the virtual clock, as the outputs' do;
// a preparation may fail at its end.
class TimedSurface : public FakeSurface {
 public:
  struct Timing {
    int64_t prepareMs = 0;
    bool prepareFails = false;
  };
  TimedSurface(SurfaceWorld& w, const Timing& timing) : FakeSurface(w), w_(w), timing_(timing) {}
  QCoro::Task<void> prepareContent(DisplayMode mode, std::vector<std::pair<std::string, MediaItem>> videos,
                                   std::optional<GlobalCanvasExtension> extension) override {
    co_await FakeSurface::prepareContent(mode, std::move(videos), extension);
    co_await qv::delay(*w_.clock, timing_.prepareMs);
    w_.record("prepared");
    if (timing_.prepareFails) throw std::runtime_error("the file cannot be opened");
  }
  QCoro::Task<void> fadeToBlackAll(int64_t ms) override {
    co_await FakeSurface::fadeToBlackAll(ms);
    co_await qv::delay(*w_.clock, ms);
  }
  QCoro::Task<void> fadeFromBlackAll(int64_t ms) override {
    co_await FakeSurface::fadeFromBlackAll(ms);
    co_await qv::delay(*w_.clock, ms);
  }

 private:
  SurfaceWorld& w_;
  const Timing& timing_;
};

class LiveSceneLoaderTest : public LiveControlTest {
 protected:
  void SetUp() override {
    LiveControlTest::SetUp();
    schedule = std::make_unique<ScheduleService>(clock, PreferencesService::instance());
    scheduleNotifier = std::make_unique<ScheduleNotifier>(*schedule, displays, PreferencesService::instance());
    LiveScenePorts ports;
    ports.isClient = [this] { return isClient; };
    ports.sceneReachedOutputs = [this](bool held) { world.record(held ? "client told held" : "client told"); };
    ports.sceneAwaitsServer = [this](int index) { return sceneAwaitsServer && index == toldSceneIndex; };
    ports.serverScenePosition = [this](int64_t aheadMs) -> std::optional<int64_t> {
      if (!serverPlaysFromMs || clock.steadyNowMs() - world.t0 < *serverPlaysFromMs) return std::nullopt;
      return 5000 + aheadMs;
    };
    loader = std::make_unique<LiveSceneLoader>(*live, *playback, displays, *schedule, *scheduleNotifier,
                                               PreferencesService::instance(), SyncLogService::instance(),
                                               FileBookmarkService::instance(), std::move(ports), clock);
    LiveSceneListener listener;
    listener.displayModeChanged = [this](DisplayMode mode) { world.record("mode " + enumName(mode)); };
    listener.loadSettled = [this] { world.record("settled"); };
    listening = loader->listen(std::move(listener));
  }
  void TearDown() override {
    listening.cancel();
    loader.reset();
    scheduleNotifier.reset();
    schedule.reset();
    LiveControlTest::TearDown();
  }
  // Runs a scene load on the running presentation's outputs from virtual time 0. The load is
  // started here: a task runs up to its first wait as soon as it is made.
  void run(const std::function<QCoro::Task<void>()>& load) {
    world.calls.clear();
    world.t0 = clock.steadyNowMs();
    QCoro::Task<void> task = load();
    ASSERT_TRUE(runLanding(task, 5000, 10));
  }
  // Runs a task on virtual time. A look at a remembered file answers from a file thread on the
  // real clock: each step lets the looks under way land before the time moves on.
  bool runLanding(QCoro::Task<void>& task, int64_t limitMs, int64_t step) {
    for (int64_t waited = 0; !task.isReady() && waited <= limitMs; waited += step) {
      fileThreads()->waitForDone();
      qvtest::drainEvents();
      clock.advance(step);
    }
    return task.isReady();
  }

  std::unique_ptr<ScheduleService> schedule;
  std::unique_ptr<ScheduleNotifier> scheduleNotifier;
  std::unique_ptr<LiveSceneLoader> loader;
  qv::Subscription listening;
  // When (ms into a load) the client's server plays the new scene, at 5 s into it; none: never.
  std::optional<int64_t> serverPlaysFromMs;
  // Whether the client's server told it of the scene at this index (a cue, its Go Live) and the
  // scene has yet to reach the outputs.
  bool sceneAwaitsServer = true;
  int toldSceneIndex = 0;
};

TEST_F(LiveSceneLoaderTest, AMirroredSceneWithAnEmptyPrimaryShowsItsOtherVideoEverywhereAndOnlyThePrimaryIsHeard) {
  setDisplays({{"A", true}, {"B"}, {"C"}});
  independentVideos({{"A", 30000}});
  goLive();
  ScheduleScene scene;
  scene.id = "s";
  scene.name = "s";
  scene.displayMode = DisplayMode::mirrored;
  scene.contentItems.set(2, MediaItem::video("/media/c.mp4"));
  scene.audioEnabled.set(2, true);
  run([&] { return loader->loadTimeOfDayScene(live->surface(), scene); });
  // The listeners hear the new mode once the outputs have it, and the settled load (400 ms with
  // fades) before the video starts 200 ms later at the scene's beginning.
  // The scene's video is opened on every display before anything on air changes.
  EXPECT_EQ(world.calls,
            (Strings{"0 prepare mirrored A=/media/c.mp4 B=/media/c.mp4 C=/media/c.mp4", "0 mode mirrored",
                     "50 loadContent A /media/c.mp4", "50 setVolume A 0", "50 loadContent B /media/c.mp4",
                     "50 loadContent C /media/c.mp4", "50 release", "450 settled", "650 seekTo 0", "650 play"}));
  EXPECT_EQ(playback->displayMode(), DisplayMode::mirrored);
}

TEST_F(LiveSceneLoaderTest, OnASyncClientAnIntervalSceneTakesTheDisplaysCurrentAudioAndTellsTheClientRole) {
  setDisplays({{"A", true}, {"B"}, {"C"}});
  independentVideos({{"A", 30000}, {"B", 30000}, {"C", 30000}});
  playback->setAudioEnabledState("C", true);
  goLive();
  IntervalScene scene = IntervalScene::defaultScene("cue");
  for (int i = 0; i < 3; ++i)
    scene.contentItems.set(i, MediaItem::fromPath("/media/still" + std::to_string(i) + ".png"));
  scene.audioEnabled.set(2, true);
  struct Case {
    bool client;
    Strings volumes;
  };
  // A client hears only the primary display, by its current flag (off here); otherwise the scene's
  // flags decide.
  const std::vector<Case> cases{{true, {"setVolume A 0", "setVolume B 0", "setVolume C 0"}},
                                {false, {"setVolume A 0", "setVolume B 0", "setVolume C 10"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client ? "client" : "not a client");
    isClient = c.client;
    run([&] { return loader->transitionToIntervalScene(live->surface(), scene); });
    Strings volumes;
    for (const std::string& call : world.callsWith("setVolume")) volumes.push_back(call.substr(call.find(' ') + 1));
    EXPECT_EQ(volumes, c.volumes);
    EXPECT_EQ(world.callsWith("client told").size(), c.client ? 1u : 0u);
    EXPECT_TRUE(world.callsWith("play").empty()) << "a scene of still images starts nothing";
  }
}

// A file the editor found again is remembered under the editor's key for the scene's item; the
// outputs must look it up under the same key, for a time-of-day and an interval scene alike. The
// scene names the file by a roundabout path: the outputs show the remembered spelling only when
// they found the bookmark.
TEST_F(LiveSceneLoaderTest, TheOutputsFindTheFilesTheEditorRememberedForEitherKindOfScene) {
  setDisplays({{"A", true}, {"B"}});
  independentVideos({{"A", 30000}});
  goLive();
  QDir().mkpath(root() + "/show");
  const QString remembered = root() + "/show/still.png";
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(remembered));
  const std::string named = (root() + "/show/../show/still.png").toStdString();
  struct Case {
    bool interval;
    std::function<QCoro::Task<void>()> load;
  };
  ScheduleScene timeOfDay;
  timeOfDay.id = "day-scene";
  timeOfDay.name = "day";
  timeOfDay.contentItems.set(1, MediaItem::fromPath(named));
  IntervalScene interval = IntervalScene::defaultScene("cue");
  interval.id = "cue-scene";
  interval.contentItems.set(1, MediaItem::fromPath(named));
  const std::vector<Case> cases{{false, [&] { return loader->loadTimeOfDayScene(live->surface(), timeOfDay); }},
                                {true, [&] { return loader->transitionToIntervalScene(live->surface(), interval); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval ? "interval scene" : "time-of-day scene");
    const QString key =
        SceneContentController::sceneBookmarkKey(c.interval, c.interval ? interval.id : timeOfDay.id, 1);
    ASSERT_TRUE(FileBookmarkService::instance().saveBookmark(key, remembered));
    run(c.load);
    Strings loads;
    for (const std::string& call : world.callsWith("loadContent B")) loads.push_back(call.substr(call.find(' ') + 1));
    EXPECT_EQ(loads, Strings{"loadContent B " + remembered.toStdString()});
    FileBookmarkService::instance().removeBookmark(key);
  }
}

// A remembered file on a share that stops answering: the scene's load waits for its look at the
// file, the window does not (the GUI thread runs meanwhile and nothing reaches the outputs); once
// the share answers the outputs get the remembered file.
TEST_F(LiveSceneLoaderTest, ARememberedFileOnAStalledShareHoldsTheLoadNotTheWindow) {
  setDisplays({{"A", true}, {"B"}});
  independentVideos({{"A", 30000}});
  goLive();
  const QString shareFolder = root() + "/share/";
  QDir().mkpath(shareFolder);
  const QString remembered = shareFolder + "still.png";
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(remembered));
  ScheduleScene scene;
  scene.id = "day-scene";
  scene.name = "day";
  scene.contentItems.set(1, MediaItem::fromPath((shareFolder + "../share/still.png").toStdString()));
  const QString key = SceneContentController::sceneBookmarkKey(false, scene.id, 1);
  ASSERT_TRUE(FileBookmarkService::instance().saveBookmark(key, remembered));
  world.calls.clear();
  {
    qvtest::StalledShare share(shareFolder);
    QCoro::Task<void> task = loader->loadTimeOfDayScene(live->surface(), scene);
    ASSERT_TRUE(qvtest::waitFor([&] { return share.waiting() == 1; }, 20000))
        << "the GUI thread stood still while the remembered file was looked at";
    EXPECT_TRUE(world.callsWith("loadContent").empty());
    share.release();
    ASSERT_TRUE(runLanding(task, 5000, 10));
  }
  Strings loads;
  for (const std::string& call : world.callsWith("loadContent B")) loads.push_back(call.substr(call.find(' ') + 1));
  EXPECT_EQ(loads, Strings{"loadContent B " + remembered.toStdString()});
  FileBookmarkService::instance().removeBookmark(key);
}

// An interval change opens the new scene's videos while the old picture is still on, then takes the
// old picture down (a blank, or a fade with fades on), loads, lets go of what no load took and
// keeps its pauses: the settling pause, 200 ms before the videos start, then the picture back. A
// scene with nothing to show opens nothing and still goes to black and back.
TEST_F(LiveSceneLoaderTest, AnIntervalChangeOpensTheNextVideosBeforeTheOldPictureGoesAndAnEmptySceneStillCutsToBlack) {
  setDisplays({{"A", true}, {"B"}});
  independentVideos({{"A", 30000}, {"B", 30000}});
  goLive();
  IntervalScene video = IntervalScene::defaultScene("video");
  video.contentItems.set(0, MediaItem::video("/media/next.mp4"));
  video.contentItems.set(1, MediaItem::fromPath("/media/still.png"));
  const IntervalScene empty = IntervalScene::defaultScene("empty");
  struct Case {
    const char* name;
    bool fades;
    const IntervalScene& scene;
    Strings calls;
  };
  const std::vector<Case> cases{
      {"video, blank",
       false,
       video,
       {"0 prepare independent A=/media/next.mp4", "0 blankAll", "0 loadContent A /media/next.mp4", "0 setVolume A 0",
        "0 loadContent B /media/still.png", "0 setVolume B 0", "0 release", "100 settled", "300 play",
        "300 unblankAll"}},
      {"video, fades",
       true,
       video,
       {"0 prepare independent A=/media/next.mp4", "0 fadeToBlackAll 400", "0 loadContent A /media/next.mp4",
        "0 setVolume A 0", "0 loadContent B /media/still.png", "0 setVolume B 0", "0 release", "400 settled",
        "600 play", "600 fadeFromBlackAll 400"}},
      {"empty, blank",
       false,
       empty,
       {"0 blankAll", "0 clearContent A", "0 setVolume A 0", "0 clearContent B", "0 setVolume B 0", "0 release",
        "100 settled", "100 unblankAll"}},
      {"empty, fades",
       true,
       empty,
       {"0 fadeToBlackAll 400", "0 clearContent A", "0 setVolume A 0", "0 clearContent B", "0 setVolume B 0",
        "0 release", "400 settled", "400 fadeFromBlackAll 400"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudPreferences(PreferencesService::instance()).setLiveFadeTransitions(c.fades);
    run([&] { return loader->transitionToIntervalScene(live->surface(), c.scene); });
    EXPECT_EQ(world.calls, c.calls);
  }
}

// With fades the old picture starts to fade at the cue, while the new scene's videos are still
// being opened; the loads wait for the opening and the fade to end, and the pauses and the
// fade-in follow as before. Without fades the cut waits for the opening (the picture on air goes
// on meanwhile), so the black keeps to its pauses. A failed opening ends the change with the
// outputs visible again, after the fade it ran beside.
TEST_F(LiveSceneLoaderTest, AnIntervalChangeFadesAtTheCueWhileTheNextVideosOpenAndLoadsOnceBothAreDone) {
  TimedSurface::Timing timing;
  LiveDisplayFactory::setMakerForTesting([this, &timing]() -> QCoro::Task<std::unique_ptr<LiveDisplaySurface>> {
    ++world.made;
    auto s = std::make_unique<TimedSurface>(world, timing);
    world.last = s.get();
    co_return std::unique_ptr<LiveDisplaySurface>(std::move(s));
  });
  setDisplays({{"A", true}, {"B"}});
  independentVideos({{"A", 30000}, {"B", 30000}});
  goLive();
  IntervalScene scene = IntervalScene::defaultScene("next");
  scene.contentItems.set(0, MediaItem::video("/media/next.mp4"));
  scene.contentItems.set(1, MediaItem::fromPath("/media/still.png"));
  const Strings loads{"loadContent A /media/next.mp4", "setVolume A 0", "loadContent B /media/still.png",
                      "setVolume B 0", "release"};
  auto at = [](int64_t ms, const Strings& calls) {
    Strings out;
    for (const std::string& c : calls) out.push_back(std::to_string(ms) + " " + c);
    return out;
  };
  auto join = [](std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    bool fades;
    TimedSurface::Timing timing;
    Strings calls;
  };
  const std::vector<Case> cases{
      {"fade, opening shorter than the fade",
       true,
       {150, false},
       join({{"0 prepare independent A=/media/next.mp4", "0 fadeToBlackAll 400", "150 prepared"},
             at(400, loads),
             {"800 settled", "1000 play", "1000 fadeFromBlackAll 400"}})},
      {"fade, opening longer than the fade",
       true,
       {600, false},
       join({{"0 prepare independent A=/media/next.mp4", "0 fadeToBlackAll 400", "600 prepared"},
             at(600, loads),
             {"1000 settled", "1200 play", "1200 fadeFromBlackAll 400"}})},
      {"blank",
       false,
       {150, false},
       join({{"0 prepare independent A=/media/next.mp4", "150 prepared", "150 blankAll"},
             at(150, loads),
             {"250 settled", "450 play", "450 unblankAll"}})},
      {"fade, the opening fails",
       true,
       {150, true},
       {"0 prepare independent A=/media/next.mp4", "0 fadeToBlackAll 400", "150 prepared", "400 release",
        "400 unblankAll", "400 fadeFromBlackAll 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudPreferences(PreferencesService::instance()).setLiveFadeTransitions(c.fades);
    timing = c.timing;
    run([&] { return loader->transitionToIntervalScene(live->surface(), scene); });
    EXPECT_EQ(world.calls, c.calls);
  }
  EXPECT_EQ(logLines("Scene transition failed: next").size(), 1u);
}

// A client's new scene that its server told it of (a cue, the server's Go Live) starts where the
// server plays it: its outputs stay dark until the server plays the scene, then the scene's frame
// at the server's position (and the time the held seek is given: what the outputs' held seeks took
// to land, 600 ms before any landed) stands held, and the picture comes back as it falls due and
// plays; the scene does not start at its beginning, out of step, to jump there later. A server
// that does not play the scene within 4 s leaves it to start as any other, and so does a scene
// changed on the client alone.
TEST_F(LiveSceneLoaderTest, AClientsSceneStartsDarkUntilItsServerPlaysItThenOnTheServersFrame) {
  setDisplays({{"A", true}});
  independentVideos({{"A", 30000}});
  goLive();
  CloudPreferences(PreferencesService::instance()).setLiveFadeTransitions(false);
  IntervalScene video = IntervalScene::defaultScene("video");
  video.contentItems.set(0, MediaItem::video("/media/next.mp4"));
  {
    CombinedSchedule c = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    IntervalSchedule interval = c.intervalSchedule;
    interval.scenes = {IntervalScene::defaultScene("other"), video};
    qvtest::runTask(schedule->updateCombinedSchedule(
        c.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = interval})));
  }
  isClient = true;
  struct Case {
    const char* name;
    bool awaits;
    int told;  // the index of the scene the server told
    std::optional<int64_t> serverPlaysFromMs;
    Strings end;  // the calls after the load settled
  };
  const std::vector<Case> cases{
      {"the server plays it 700 ms in",
       true,
       1,
       700,
       {"700 seekTo 5600 due 600", "700 play", "1300 unblankAll", "1300 client told held"}},
      {"the server has played it already",
       true,
       1,
       0,
       // The first start's held seek landed at once: the outputs are quicker than the 600 ms
       // given before any landing, and the next start is due sooner (300 ms at least).
       {"100 seekTo 5300 due 300", "100 play", "400 unblankAll", "400 client told held"}},
      {"the server never plays it", true, 1, std::nullopt, {"4300 play", "4300 unblankAll", "4300 client told"}},
      {"a scene changed here alone", false, 1, 700, {"300 play", "300 unblankAll", "300 client told"}},
      {"the server told another scene", true, 0, 700, {"300 play", "300 unblankAll", "300 client told"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sceneAwaitsServer = c.awaits;
    toldSceneIndex = c.told;
    serverPlaysFromMs = c.serverPlaysFromMs;
    run([&] { return loader->transitionToIntervalScene(live->surface(), video); });
    const auto settled = std::find(world.calls.begin(), world.calls.end(), "100 settled");
    ASSERT_NE(settled, world.calls.end());
    EXPECT_EQ(Strings(settled + 1, world.calls.end()), c.end);
  }
}

}  // namespace
