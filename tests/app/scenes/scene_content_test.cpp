// Scenes in the editor on virtual time: loading with files found again or missing, the reaction to
// schedule changes, and the operator's edits stored into their scenes, including an edit made
// during the editor's fade between two scenes.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <set>

#include "app/core/models/day_schedule.h"
#include "app/core/models/day_schedule_mutations.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/scene_content_controller.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/one_shot.h"
#include "support/live/live_state_fixture.h"

using namespace quorvel;

namespace {

constexpr int64_t kFadeOutMs = 150;

MediaItem videoAt(const QString& path) { return MediaItem::video(path.toStdString()); }

class SceneContentTest : public livestate::LiveStateTest {
 protected:
  void SetUp() override {
    livestate::LiveStateTest::SetUp();
    SyncLogService::resetForTests();
    setDisplays({{"left", true}, {"right"}});
    base = QDir(dir.path());
    base.mkpath("show/videos");
    a = writeFile("show/videos/a.mp4", "aaaa");
    b = writeFile("show/videos/b.mp4", "bbbbbb");
    service = std::make_unique<ScheduleService>(clock, prefs());
    CombinedSchedule c = CombinedSchedule::defaultSchedule();
    DaySchedule every = DaySchedule::defaultSchedule(DayType::everyDay);
    ScheduleScene s1 = ScheduleScene::allDay("One");
    s1.id = "s1";
    s1.endMinutes = 720;
    s1.contentItems.set(0, videoAt(a));
    ScheduleScene s2 = ScheduleScene::allDay("Two");
    s2.id = "s2";
    s2.startMinutes = 720;
    s2.contentItems.set(1, videoAt(b));
    every.scenes = {s1, s2};
    IntervalSchedule interval;
    IntervalScene i1 = IntervalScene::defaultScene("Cue 1");
    i1.id = "i1";
    i1.contentItems.set(0, videoAt(a));
    interval.scenes = {i1};
    qvtest::runTask(service->updateCombinedSchedule(
        c.copyWith({.timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(every), .intervalSchedule = interval})));
    notifier = std::make_unique<ScheduleNotifier>(*service, displays, prefs());
    playback = std::make_unique<PlaybackNotifier>(displays, prefs(), durations);
    qvtest::drainEvents();
    claims.setLiveProbe([this] { return live; });
    controller = std::make_unique<SceneContentController>(
        SceneServices{*service, *notifier, *playback, displays, SyncLogService::instance(), durations, files(), claims},
        hooks());
  }
  void TearDown() override {
    // Work still waiting on the virtual clock (the second half of a fade after its load) ends
    // while the controller lives; left waiting, its coroutine would stay suspended for good.
    clock.advance(60'000);
    qvtest::drainEvents();
    controller.reset();
    playback.reset();
    notifier.reset();
    service.reset();
    livestate::LiveStateTest::TearDown();
  }

  QString writeFile(const QString& rel, const QByteArray& bytes) {
    QFile f(base.filePath(rel));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }

  SceneFiles files() {
    SceneFiles f;
    f.resolveBookmark = [this](const QString& key, const QString& namedPath) -> std::optional<QString> {
      bookmarkAsks.emplace_back(key, namedPath);
      auto it = bookmarks.find(key);
      if (it == bookmarks.end() || it->second != namedPath || !QFile::exists(it->second)) return std::nullopt;
      return it->second;
    };
    f.saveBookmark = [this](const QString& key, const QString& path) { bookmarks[key] = path; };
    f.removeBookmark = [this](const QString& key) { bookmarks.erase(key); };
    f.resolveFilePath = [this](QString path) -> QCoro::Task<std::optional<QString>> {
      searched.push_back(path);
      auto it = searchHits.find(path);
      co_return it == searchHits.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    f.fileSize = [](QString path) -> QCoro::Task<std::optional<int64_t>> {
      QFile file(path);
      co_return file.exists() ? std::optional<int64_t>(file.size()) : std::nullopt;
    };
    f.computeHash = [this](QString path) -> QCoro::Task<std::optional<QString>> {
      if (holdHashes) co_await hashesReleased;
      co_await qv::delay(clock, 10);
      co_return QString("hash-of-") + QFileInfo(path).fileName();
    };
    f.isFile = [](QString path) -> QCoro::Task<bool> { co_return QFileInfo(path).isFile(); };
    return f;
  }

  SceneEditorHooks hooks() {
    SceneEditorHooks h;
    h.isMounted = [] { return true; };
    h.isLive = [this] { return live; };
    h.isFullscreenLive = [this] { return live; };
    h.displayMode = [this] { return mode; };
    h.setDisplayMode = [this](DisplayMode m) { mode = m; };
    h.applyWindowDisplayMode = [this](DisplayMode m) -> QCoro::Task<void> {
      windowModes.push_back(m);
      co_return;
    };
    h.updateGlobalCanvasPreview = [](DisplayMode) {};
    // Like the editor: a local file that is not there fails to load.
    h.loadContentForDisplay = [this](std::string id, MediaItem item, bool propagate, EditorClaim) -> QCoro::Task<void> {
      started.push_back(id);
      if (holdLoads) co_await loadsReleased;
      co_await qv::delay(clock, 5);
      // A video's player fails on a file that is not there; a picture's load reads nothing yet.
      if (item.isVideo() && item.isLocalFile() && !QFile::exists(QString::fromStdString(item.path))) {
        throw std::runtime_error("no such file");
      }
      if (undecodable.count(item.path)) throw std::runtime_error("cannot decode");
      loads.push_back(id + "=" + item.path);
      if (propagate && mode != DisplayMode::independent) {
        for (const auto& d : displays.displays()) playback->setContentItem(d.id, item);
      } else {
        playback->setContentItem(id, item);
      }
      playback->setMissingContent(id, false);
    };
    h.hasSharedPlayer = [] { return false; };
    h.retireSharedPlayer = []() -> QCoro::Task<void> { co_return; };
    h.disposeDisplayPlayer = [](const std::string&) {};
    h.setPlayerVolume = [](const std::string&, double) {};
    h.updateDurations = [] {};
    h.rebuild = [] {};
    h.withFadeTransition = [this](std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
      co_await qv::delay(clock, kFadeOutMs);
      co_await action();
      co_await qv::delay(clock, kFadeOutMs);
    };
    h.onScheduleChangedAlways = [this](const CombinedSchedule&) { ++scheduleChanges; };
    h.followLiveIntervalScene = [](IntervalScene) -> QCoro::Task<void> { co_return; };
    return h;
  }

  // An operator's edit of the display at `position` in the scene on screen, as the editor hands it
  // over once it shows it: the item there (and its audio flag).
  SceneEdit contentEdit(int position, std::optional<MediaItem> item, std::optional<bool> audio = std::nullopt) {
    const std::vector<DisplayInfo> all = displays.displays();
    SceneEdit edit{claims.claimDisplay(all[static_cast<size_t>(position)].id), {}, true};
    edit.delta.displayCount = static_cast<int>(all.size());
    edit.delta.items[position] = std::move(item);
    if (audio) edit.delta.audio[position] = *audio;
    return edit;
  }
  SceneEdit audioEdit(int position, bool on) {
    SceneEdit edit{claims.claimSetting(), {}, true};
    edit.delta.displayCount = static_cast<int>(displays.displays().size());
    edit.delta.audio[position] = on;
    return edit;
  }

  ScheduleScene stored(const std::string& id) {
    for (const auto& s : service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes) {
      if (s.id == id) return s;
    }
    throw std::runtime_error("no scene " + id);
  }
  ScheduleScene sceneNow(const std::string& id) { return stored(id); }
  std::optional<std::string> storedPath(const std::string& id, int position) {
    const ScheduleScene scene = stored(id);
    const auto* item = scene.contentItems.find(position);
    if (item == nullptr || !*item) return std::nullopt;
    return (*item)->path;
  }
  void run(QCoro::Task<void>&& task) {
    bool done = false;
    std::exception_ptr failure;
    auto wrap = [](QCoro::Task<void> t, bool& d, std::exception_ptr& f) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (...) {
        f = std::current_exception();
      }
      d = true;
    };
    auto w = wrap(std::move(task), done, failure);
    // Virtual time for the fades and loads; real time for the settings store, which writes the
    // schedule on its own thread before an edit completes.
    for (int i = 0; i < 1000 && !done; ++i) {
      clock.advance(5);
      qvtest::waitFor([&] { return done; }, 5);
    }
    ASSERT_TRUE(done);
    if (failure) std::rethrow_exception(failure);
  }
  // Lets detached work (fades, reloads) run on virtual time, with the store's writes in real time,
  // until `done`.
  bool settleUntil(const std::function<bool()>& done) {
    return qvtest::waitFor([&] {
      clock.advance(10);
      return done();
    });
  }
  bool isMissing(const std::string& displayId) {
    const auto& m = playback->state().missingContent;
    auto it = m.find(displayId);
    return it != m.end() && it->second;
  }
  bool isUnplayable(const std::string& displayId) {
    const auto& m = playback->state().unplayableContent;
    auto it = m.find(displayId);
    return it != m.end() && it->second;
  }
  bool hasLog(const std::string& text) {
    for (const auto& e : SyncLogService::instance().logs()) {
      if (e.message == text) return true;
    }
    return false;
  }

  QTemporaryDir dir;
  QDir base;
  QString a, b;
  std::unique_ptr<ScheduleService> service;
  std::unique_ptr<ScheduleNotifier> notifier;
  MediaDurationCache durations;
  std::unique_ptr<PlaybackNotifier> playback;
  EditorClaims claims;
  std::unique_ptr<SceneContentController> controller;
  bool live = false;
  DisplayMode mode = DisplayMode::independent;
  std::vector<DisplayMode> windowModes;
  std::map<QString, QString> bookmarks;
  std::vector<std::pair<QString, QString>> bookmarkAsks;  // (key, path the item names)
  std::map<QString, QString> searchHits;
  std::vector<QString> searched;
  std::vector<std::string> loads;
  // Files that are there but fail to load, as a file the player cannot decode does.
  std::set<std::string> undecodable;
  // Displays whose load began; with holdLoads, loads wait for loadsReleased.
  std::vector<std::string> started;
  bool holdLoads = false;
  qv::OneShot<> loadsReleased;
  // With holdHashes, hashes wait for hashesReleased.
  bool holdHashes = false;
  qv::OneShot<> hashesReleased;
  int scheduleChanges = 0;
};

TEST_F(SceneContentTest, AnEditDuringTheFadeToAnotherSceneStaysWithTheSceneOnScreen) {
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  ASSERT_EQ(controller->shownScene(), (ShownScene{false, "s1"}));
  notifier->selectScheduleScene(sceneNow("s1"));

  // The operator picks scene two; the fade-out runs while the editor still shows scene one.
  controller->onScheduleSceneSelected(sceneNow("s2"));
  EXPECT_EQ(notifier->state().selectedScheduleScene->id, "s2");
  clock.advance(kFadeOutMs / 2);
  qvtest::drainEvents();
  // An edit lands in the middle of the fade: the right display gets a second file.
  playback->setContentItem("right", videoAt(b));
  run(controller->storeEdit(contentEdit(1, videoAt(b))));
  EXPECT_EQ(storedPath("s1", 1), b.toStdString()) << "the edit belongs to the scene on screen";
  EXPECT_EQ(storedPath("s2", 0), std::nullopt) << "the newly selected scene must not receive scene one's content";
  EXPECT_EQ(storedPath("s2", 1), b.toStdString());

  // After the fade the editor shows scene two, and edits go there.
  ASSERT_TRUE(settleUntil([&] { return controller->shownScene() == ShownScene{false, "s2"} && !loads.empty(); }));
  ASSERT_TRUE(settleUntil([&] { return !notifier->state().isLoadingScheduleScene; }));
  EXPECT_FALSE(playback->state().contentItems.at("left"));
  playback->setContentItem("left", videoAt(a));
  run(controller->storeEdit(contentEdit(0, videoAt(a))));
  EXPECT_EQ(storedPath("s2", 0), a.toStdString());
  EXPECT_EQ(storedPath("s1", 0), a.toStdString());
  EXPECT_EQ(notifier->state().selectedScheduleScene->contentItems.find(0)->value().path, a.toStdString());
  EXPECT_TRUE(hasLog("Saved to schedule scene: Two"));
}

TEST_F(SceneContentTest, TheDisplaysOfAnIndependentSceneLoadSideBySide) {
  ScheduleScene scene = sceneNow("s1");
  scene.contentItems.set(1, videoAt(b));
  holdLoads = true;
  bool done = false;
  // What the coroutine uses is passed in: a capturing lambda is gone once it first suspends.
  auto loading = [](SceneContentController& c, ScheduleScene s, bool& finished) -> QCoro::Task<void> {
    co_await c.loadScheduleSceneContent(s);
    finished = true;
  }(*controller, scene, done);
  // Every display's load has begun while none has finished.
  EXPECT_TRUE(qvtest::waitFor(
      [&] {
        clock.advance(5);
        return started.size() == 2;
      },
      5000));
  EXPECT_TRUE(loads.empty());
  EXPECT_TRUE(notifier->state().isLoadingScheduleScene);
  loadsReleased.complete();
  EXPECT_TRUE(qvtest::waitFor(
      [&] {
        clock.advance(5);
        return done;
      },
      5000));
  std::sort(loads.begin(), loads.end());
  EXPECT_EQ(loads, (std::vector<std::string>{"left=" + a.toStdString(), "right=" + b.toStdString()}));
  EXPECT_FALSE(notifier->state().isLoadingScheduleScene) << "the scene load ends after every display";
}

// A mirrored scene whose primary position holds an item without a path: the editor shows what the
// outputs show (the next item, with the primary's flag), not a missing file named "".
TEST_F(SceneContentTest, AMirroredSceneShowsInTheEditorWhatTheOutputsShow) {
  ScheduleScene scene = sceneNow("s1");
  scene.displayMode = DisplayMode::mirrored;
  scene.contentItems = ContentItems();
  scene.contentItems.set(0, MediaItem::video(""));
  scene.contentItems.set(1, videoAt(b));
  scene.audioEnabled = AudioEnabledMap();
  scene.audioEnabled.set(0, true);
  run(controller->loadScheduleSceneContent(scene));
  EXPECT_EQ(loads, (std::vector<std::string>{"left=" + b.toStdString()}));
  for (const std::string id : {"left", "right"}) {
    ASSERT_TRUE(playback->state().contentItems.at(id).has_value()) << id;
    EXPECT_EQ(playback->state().contentItems.at(id)->path, b.toStdString()) << id;
    EXPECT_FALSE(isMissing(id)) << id;
    EXPECT_TRUE(playback->state().audioEnabled.at(id)) << id << ": the primary position's flag";
  }
  // Independent, the same item without a path shows nothing on its display, as on the outputs.
  scene.displayMode = DisplayMode::independent;
  loads.clear();
  run(controller->loadScheduleSceneContent(scene));
  EXPECT_EQ(loads, (std::vector<std::string>{"right=" + b.toStdString()}));
  EXPECT_FALSE(playback->state().contentItems.at("left").has_value());
  EXPECT_FALSE(isMissing("left"));
}

// Loads overlap (a reload after a schedule change while a selection still loads): the flag that
// holds saves and reloads back stays set until the last of them has ended, not the first.
TEST_F(SceneContentTest, TheLoadingFlagStaysSetUntilTheLastOfOverlappingLoadsEnds) {
  auto slowB = hooks();
  slowB.loadContentForDisplay = [this](std::string id, MediaItem item, bool, EditorClaim) -> QCoro::Task<void> {
    co_await qv::delay(clock, item.path == b.toStdString() ? 200 : 5);
    loads.push_back(id + "=" + item.path);
    playback->setContentItem(id, item);
  };
  SceneContentController c(
      SceneServices{*service, *notifier, *playback, displays, SyncLogService::instance(), durations, files(), claims},
      slowB);
  QCoro::Task<void> slow = c.loadScheduleSceneContent(sceneNow("s2"));
  QCoro::Task<void> quick = c.loadScheduleSceneContent(sceneNow("s1"));
  ASSERT_TRUE(settleUntil([&] { return quick.isReady(); }));
  EXPECT_FALSE(slow.isReady());
  EXPECT_TRUE(notifier->state().isLoadingScheduleScene) << "scene s2 still loads";
  ASSERT_TRUE(settleUntil([&] { return slow.isReady(); }));
  EXPECT_FALSE(notifier->state().isLoadingScheduleScene);
  EXPECT_EQ(loads, (std::vector<std::string>{"left=" + a.toStdString(), "right=" + b.toStdString()}));
}

// Each edit writes its own fields (an item, an audio flag) and remembers the files it puts in;
// an edit made while a run is live writes nothing.
TEST_F(SceneContentTest, EditsWriteTheirItemsAudioAndBookmarksAndNoneMadeWhileLive) {
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  run(controller->storeEdit(contentEdit(1, MediaItem::fromUrl("https://example.org/", WebRefreshInterval::never))));
  run(controller->storeEdit(audioEdit(0, true)));
  const auto s1 = stored("s1");
  ASSERT_EQ(s1.contentItems.size(), 2u);
  EXPECT_EQ(storedPath("s1", 0), a.toStdString());
  EXPECT_EQ(storedPath("s1", 1), "https://example.org/");
  EXPECT_TRUE(*s1.audioEnabled.find(0));
  EXPECT_FALSE(s1.audioEnabled.find(1) && *s1.audioEnabled.find(1));
  EXPECT_FALSE(bookmarks.count(SceneContentController::sceneBookmarkKey(false, "s1", 1))) << "web address";
  run(controller->storeEdit(contentEdit(1, videoAt(b))));
  EXPECT_EQ(bookmarks[SceneContentController::sceneBookmarkKey(false, "s1", 1)], b);
  EXPECT_FALSE(notifier->state().isSavingToScene);

  live = true;
  run(controller->storeEdit(contentEdit(0, std::nullopt)));
  EXPECT_EQ(storedPath("s1", 0), a.toStdString()) << "no edit stored while live";
  live = false;
}

TEST_F(SceneContentTest, MovedFilesAreFoundAgainOrMarkedMissing) {
  // The video moved into a sibling folder; the file search finds it there.
  base.mkpath("show/moved");
  const QString moved = base.filePath("show/moved/a.mp4");
  ASSERT_TRUE(QFile::rename(a, moved));
  searchHits[a] = moved;
  durations.put(moved.toStdString(), 4000);
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  EXPECT_EQ(playback->state().contentItems.at("left")->path, moved.toStdString());
  EXPECT_FALSE(isMissing("left"));
  EXPECT_EQ(durations.lookup(a.toStdString()), std::optional<int64_t>(4000)) << "known under the old path too";
  EXPECT_TRUE(hasLog("Loaded schedule scene: One"));

  // An interval scene has no file search: the same case shows the display as missing.
  run(controller->loadIntervalSceneContent(service->combinedSchedule().intervalSchedule.scenes.front()));
  EXPECT_TRUE(isMissing("left"));
  EXPECT_EQ(playback->state().contentItems.at("left")->path, a.toStdString());
  EXPECT_TRUE(hasLog("Could not load content for interval scene: " + a.toStdString()));
  EXPECT_FALSE(notifier->state().isLoadingScheduleScene);

  // A bookmark stands for the path it was made for: the loader asks with the path the scene
  // names, and a bookmark made for another file does not replace it.
  bookmarks[SceneContentController::sceneBookmarkKey(true, "i1", 0)] = moved;
  bookmarkAsks.clear();
  searched.clear();
  run(controller->loadIntervalSceneContent(service->combinedSchedule().intervalSchedule.scenes.front()));
  ASSERT_FALSE(bookmarkAsks.empty());
  EXPECT_EQ(bookmarkAsks.front(), std::make_pair(SceneContentController::sceneBookmarkKey(true, "i1", 0), a));
  EXPECT_TRUE(isMissing("left"));
  EXPECT_EQ(playback->state().contentItems.at("left")->path, a.toStdString());
  EXPECT_TRUE(searched.empty());

  // A missing file is not bookmarked by an edit of the scene, and its stored path is kept.
  ASSERT_TRUE(QFile::remove(moved));
  searchHits.clear();
  bookmarks.clear();
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  EXPECT_TRUE(isMissing("left"));
  run(controller->storeEdit(audioEdit(1, true)));
  EXPECT_EQ(storedPath("s1", 0), a.toStdString());
  EXPECT_FALSE(bookmarks.count(SceneContentController::sceneBookmarkKey(false, "s1", 0)));
}

// Files deleted while the program runs (the scene shown again after a live run, or clicked): a
// picture is marked missing as a video is, though nothing would fail to load it, so the boxes and
// the count of missing files tell all that is gone.
TEST_F(SceneContentTest, PicturesDeletedWhileRunningAreMissingLikeVideos) {
  const QString picture = writeFile("show/pic.png", "png");
  ScheduleScene scene = sceneNow("s1");
  scene.contentItems = ContentItems();
  scene.contentItems.set(0, MediaItem::fromPath(picture.toStdString()));
  scene.contentItems.set(1, videoAt(b));
  run(controller->loadScheduleSceneContent(scene));
  ASSERT_FALSE(isMissing("left"));
  ASSERT_FALSE(isMissing("right"));

  ASSERT_TRUE(QFile::remove(picture));
  ASSERT_TRUE(QFile::remove(b));
  loads.clear();
  run(controller->loadScheduleSceneContent(scene));
  EXPECT_TRUE(isMissing("left")) << "the deleted picture";
  EXPECT_TRUE(isMissing("right")) << "the deleted video";
  EXPECT_EQ(playback->state().contentItems.at("left")->path, picture.toStdString()) << "the scene's item is kept";
  EXPECT_TRUE(loads.empty()) << "nothing is loaded from a file that is not there";
}

// A file that is there but will not load (a download the player cannot decode) is marked as one
// that cannot be played, not as a missing file; it stays unused like a missing one. The same for
// both schedules: a time-of-day scene's file is found again by the search (here where the scene
// names it, as the real search answers), and a load from a path found fails no scene load.
TEST_F(SceneContentTest, AFileThatIsThereButWillNotPlayIsNotCalledMissing) {
  const IntervalScene cue = service->combinedSchedule().intervalSchedule.scenes.front();
  searchHits[a] = a;
  for (const bool interval : {true, false}) {
    SCOPED_TRACE(interval ? "interval scene" : "time-of-day scene");
    const auto load = [&]() {
      if (interval) {
        run(controller->loadIntervalSceneContent(cue));
      } else {
        run(controller->loadScheduleSceneContent(sceneNow("s1")));
      }
    };
    undecodable.insert(a.toStdString());
    ASSERT_NO_THROW(load());
    EXPECT_TRUE(isMissing("left"));
    EXPECT_TRUE(isUnplayable("left"));
    EXPECT_EQ(playback->state().contentItems.at("left")->path, a.toStdString());

    // Gone from the disk: missing, no longer a file that cannot be played.
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_NO_THROW(load());
    EXPECT_TRUE(isMissing("left"));
    EXPECT_FALSE(isUnplayable("left"));

    // Back and playable: neither.
    writeFile("show/videos/a.mp4", "aaaa");
    undecodable.clear();
    ASSERT_NO_THROW(load());
    EXPECT_FALSE(isMissing("left"));
    EXPECT_FALSE(isUnplayable("left"));
  }
}

TEST_F(SceneContentTest, MirroredSceneShowsTheLowestItemEverywhere) {
  ScheduleScene s = sceneNow("s2");  // only position 1 has content; the primary is position 0
  s.displayMode = DisplayMode::mirrored;
  run(controller->loadScheduleSceneContent(s));
  EXPECT_EQ(mode, DisplayMode::mirrored);
  EXPECT_EQ(windowModes, std::vector<DisplayMode>{DisplayMode::mirrored});
  EXPECT_EQ(playback->state().contentItems.at("left")->path, b.toStdString());
  EXPECT_EQ(playback->state().contentItems.at("right")->path, b.toStdString());
}

TEST_F(SceneContentTest, ScheduleChangesReloadOnlyWhenPathsChange) {
  notifier->selectScheduleScene(sceneNow("s1"));
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  loads.clear();
  started.clear();

  ScheduleScene refit = sceneNow("s1");
  MediaItem fitted = **refit.contentItems.find(0);
  fitted.fitMode = ContentFitMode::stretch;
  refit.contentItems.set(0, fitted);
  run(service->updateDaySchedule(DayScheduleMutations::updateScene(
      service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay), refit)));
  controller->onScheduleChanged(service->combinedSchedule());
  // A reload would have begun at once.
  EXPECT_TRUE(started.empty()) << "only the fit mode changed";
  EXPECT_EQ(notifier->state().selectedScheduleScene->contentItems.find(0)->value().fitMode, ContentFitMode::stretch);

  ScheduleScene repath = sceneNow("s1");
  repath.contentItems.set(0, videoAt(b));
  run(service->updateDaySchedule(DayScheduleMutations::updateScene(
      service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay), repath)));
  controller->onScheduleChanged(service->combinedSchedule());
  ASSERT_TRUE(settleUntil([&] { return !loads.empty() && !notifier->state().isLoadingScheduleScene; }));
  EXPECT_EQ(loads, std::vector<std::string>{"left=" + b.toStdString()});
  EXPECT_EQ(scheduleChanges, 2);

  // While a save runs, the change it causes is ignored.
  notifier->setIsSavingToScene(true);
  loads.clear();
  controller->onScheduleChanged(service->combinedSchedule());
  notifier->setIsSavingToScene(false);
  EXPECT_EQ(scheduleChanges, 3);
  EXPECT_TRUE(loads.empty());
}

// A mirrored scene may name its item at one position only; the editor shows it on every display,
// which is what the scene gives them: a schedule change that leaves the scene as it is reloads
// nothing.
TEST_F(SceneContentTest, ScheduleChangesLeaveAMirroredSceneTheEditorShowsAlone) {
  mode = DisplayMode::mirrored;
  ScheduleScene mirrored = sceneNow("s1");  // its clip at position 0 only
  mirrored.displayMode = DisplayMode::mirrored;
  run(service->updateDaySchedule(DayScheduleMutations::updateScene(
      service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay), mirrored)));
  notifier->selectScheduleScene(sceneNow("s1"));
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  ASSERT_EQ(playback->state().contentItems.at("right")->path, a.toStdString());
  started.clear();
  controller->onScheduleChanged(service->combinedSchedule());
  EXPECT_TRUE(started.empty()) << "a reload would have begun at once";
}

// While a run is live a schedule change only refreshes the selected records, of both schedules;
// nothing is loaded over what is on air.
TEST_F(SceneContentTest, WhileLiveAScheduleChangeRefreshesBothSelectedRecords) {
  notifier->selectIntervalScene(service->combinedSchedule().intervalSchedule.scenes.front());
  notifier->selectScheduleScene(sceneNow("s1"));
  live = true;
  CombinedSchedule renamed = service->combinedSchedule();
  renamed.intervalSchedule.scenes.front().name = "Cue 1 renamed";
  DaySchedule every = renamed.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
  every.scenes.front().name = "One renamed";
  renamed = renamed.copyWith({.timeOfDaySchedule = renamed.timeOfDaySchedule.updateDaySchedule(every)});
  run(service->updateCombinedSchedule(renamed));

  controller->onScheduleChanged(service->combinedSchedule());
  ASSERT_TRUE(notifier->state().selectedIntervalScene && notifier->state().selectedScheduleScene);
  EXPECT_EQ(notifier->state().selectedIntervalScene->name, "Cue 1 renamed");
  EXPECT_EQ(notifier->state().selectedScheduleScene->name, "One renamed");
  EXPECT_TRUE(started.empty()) << "a load began over the run";
}

TEST_F(SceneContentTest, HashIsRecordedOnceThenSaved) {
  notifier->selectScheduleScene(sceneNow("s1"));
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  run(controller->computeAndStoreFileHash("left", videoAt(a)));
  const auto item = **stored("s1").contentItems.find(0);
  EXPECT_EQ(item.fileSize, std::optional<int64_t>(4));
  EXPECT_EQ(item.fileHash, std::optional<std::string>("hash-of-a.mp4"));

  // The display meanwhile shows another file: nothing is written onto it.
  playback->setContentItem("right", videoAt(b));
  run(controller->computeAndStoreFileHash("right", videoAt(a)));
  EXPECT_FALSE(playback->state().contentItems.at("right")->fileHash);
}

TEST_F(SceneContentTest, TheSceneAGoLiveLoadsStaysInTheEditorWhileItsHashIsRecorded) {
  // The editor shows the selected scene one; its files carry no hashes (a freshly imported show).
  notifier->selectScheduleScene(sceneNow("s1"));
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  auto subscription = service->scheduleChangedStream(
      [this](const CombinedSchedule& schedule) { controller->onScheduleChanged(schedule); });
  loads.clear();
  started.clear();

  // Go Live (Schedule) prepares scene two, the one due now; the editor's selection stays on one.
  notifier->enterScheduledLiveMode(sceneNow("s2"));
  run(controller->loadScheduleSceneContent(sceneNow("s2")));
  // The load's hash step, started detached by the editor, lands before the run is live.
  const int changesBefore = scheduleChanges;
  run(controller->computeAndStoreFileHash("right", videoAt(b)));
  // The schedule change the hash causes has arrived; a reload of the selection would begin there.
  ASSERT_TRUE(settleUntil([&] { return scheduleChanges > changesBefore; }));
  EXPECT_EQ(started, std::vector<std::string>{"right"}) << "a load began after the run's own";

  EXPECT_EQ(loads, std::vector<std::string>{"right=" + b.toStdString()}) << "the selection was loaded over the run";
  EXPECT_FALSE(playback->state().contentItems.at("left"));
  EXPECT_EQ(playback->state().contentItems.at("right")->path, b.toStdString());
  const ScheduleScene two = stored("s2");
  const auto recorded = two.contentItems.find(1);
  ASSERT_TRUE(recorded && *recorded);
  EXPECT_EQ((*recorded)->fileHash, std::optional<std::string>("hash-of-b.mp4"));
  EXPECT_EQ(notifier->state().selectedScheduleScene->id, "s1");
}

TEST_F(SceneContentTest, AHashWritesOnlyTheFilesSizeAndHashIntoTheScene) {
  // One display connected, a scene written for three: the hash step changes nothing but the
  // items that name the file.
  setDisplays({{"left", true}});
  ScheduleScene wide = sceneNow("s1");
  wide.contentItems.set(1, videoAt(b));
  wide.contentItems.set(2, videoAt(a));
  wide.audioEnabled.set(2, true);
  run(service->updateDaySchedule(DayScheduleMutations::updateScene(
      service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay), wide)));
  notifier->selectScheduleScene(sceneNow("s1"));
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  run(controller->computeAndStoreFileHash("left", videoAt(a)));
  const ScheduleScene after = stored("s1");
  ASSERT_EQ(after.contentItems.size(), 3u);
  EXPECT_EQ((*after.contentItems.find(1))->path, b.toStdString());
  EXPECT_FALSE((*after.contentItems.find(1))->fileHash) << "another file got this file's hash";
  EXPECT_EQ((*after.contentItems.find(0))->fileHash, std::optional<std::string>("hash-of-a.mp4"));
  EXPECT_EQ((*after.contentItems.find(2))->fileHash, std::optional<std::string>("hash-of-a.mp4"));
  EXPECT_TRUE(*after.audioEnabled.find(2));

  // An edit on the one display writes position 0 and keeps the others.
  playback->setContentItem("left", videoAt(b));
  run(controller->storeEdit(contentEdit(0, videoAt(b))));
  const ScheduleScene edited = stored("s1");
  EXPECT_EQ((*edited.contentItems.find(0))->path, b.toStdString());
  ASSERT_EQ(edited.contentItems.size(), 3u);
  EXPECT_EQ((*edited.contentItems.find(2))->path, a.toStdString());
  EXPECT_TRUE(*edited.audioEnabled.find(2));
}

TEST_F(SceneContentTest, AHashThatEndsAfterTheSceneWasReplacedWritesNothingBack) {
  notifier->selectScheduleScene(sceneNow("s1"));
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  MediaItem shown = videoAt(a);
  shown.fileHash.reset();
  shown.fileSize.reset();
  holdHashes = true;
  auto hashing = controller->computeAndStoreFileHash("left", shown);
  qvtest::drainEvents();
  // Meanwhile the scene is replaced (an import naming another file) before the editor reloads.
  ScheduleScene imported = sceneNow("s1");
  imported.contentItems.set(0, videoAt(b));
  run(service->updateDaySchedule(DayScheduleMutations::updateScene(
      service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay), imported)));
  hashesReleased.complete();
  ASSERT_TRUE(settleUntil([&] { return hashing.isReady(); }));
  EXPECT_EQ(storedPath("s1", 0), std::optional<std::string>(b.toStdString()))
      << "the editor's older content was written over the replaced scene";
  EXPECT_EQ(bookmarks.count(SceneContentController::sceneBookmarkKey(false, "s1", 0)), 0u)
      << "no bookmark made for the old file under the replaced scene";
}

// The change queued meanwhile then follows (the live show director's test has that part).
TEST_F(SceneContentTest, AnIntervalLoadEndsItsLoadingFlagEvenAfterAFailure) {
  IntervalScene broken = service->combinedSchedule().intervalSchedule.scenes.front();
  broken.contentItems.set(1, MediaItem::fromUrl("https://example.org/", WebRefreshInterval::never));
  auto failing = hooks();
  failing.loadContentForDisplay = [](std::string, MediaItem item, bool, EditorClaim) -> QCoro::Task<void> {
    if (item.isUrl()) throw std::runtime_error("page failed");
    co_return;
  };
  SceneContentController c(
      SceneServices{*service, *notifier, *playback, displays, SyncLogService::instance(), durations, files(), claims},
      failing);
  EXPECT_THROW(run(c.loadIntervalSceneContent(broken)), std::runtime_error);
  EXPECT_FALSE(notifier->state().isLoadingScheduleScene);
}

}  // namespace

TEST_F(SceneContentTest, LoadsAndSavesThatOutliveTheControllerTouchNothing) {
  // The file search is held, as a slow search on its worker thread is.
  qv::OneShot<> searchDone;
  SceneFiles held = files();
  held.resolveFilePath = [searchDone, hit = a](QString) -> QCoro::Task<std::optional<QString>> {
    qv::OneShot<> done = searchDone;
    QString found = hit;
    co_await done;
    co_return found;
  };
  controller = std::make_unique<SceneContentController>(
      SceneServices{*service, *notifier, *playback, displays, SyncLogService::instance(), durations, held, claims},
      hooks());
  auto loading = controller->loadScheduleSceneContent(sceneNow("s1"));
  qvtest::drainEvents();
  ASSERT_TRUE(notifier->state().isLoadingScheduleScene);

  // The screen goes away while the search runs; the search then ends.
  controller.reset();
  EXPECT_FALSE(notifier->state().isLoadingScheduleScene) << "no load is left to clear it";
  searchDone.complete();
  EXPECT_TRUE(settleUntil([&] { return loading.isReady(); }));
  EXPECT_TRUE(loads.empty()) << "the found file must not reach the editor of a screen that is gone";
  EXPECT_FALSE(playback->state().contentItems.count("left") && playback->state().contentItems.at("left"));
  EXPECT_FALSE(hasLog("Loaded schedule scene: One"));

  // An edit whose store write ends after the controller is gone.
  controller = std::make_unique<SceneContentController>(
      SceneServices{*service, *notifier, *playback, displays, SyncLogService::instance(), durations, files(), claims},
      hooks());
  run(controller->loadScheduleSceneContent(sceneNow("s1")));
  playback->setContentItem("right", videoAt(b));
  auto saving = controller->storeEdit(contentEdit(1, videoAt(b)));
  ASSERT_TRUE(notifier->state().isSavingToScene);
  controller.reset();
  EXPECT_FALSE(notifier->state().isSavingToScene);
  qvtest::waitFor([&] { return saving.isReady(); }, 2000);
  EXPECT_TRUE(saving.isReady());
  EXPECT_FALSE(hasLog("Saved to schedule scene: One"));
  EXPECT_EQ(storedPath("s1", 1), b.toStdString()) << "the edit itself is written";
}
