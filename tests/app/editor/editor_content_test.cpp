// The editor's content per display on virtual time with fake players and a fake live output:
// player kinds by display mode and their retirement, copies to the other displays, audio,
// failures, seeking modulo the sync groups, the position tick with its wrap detection, the
// network transport, the display-mode transition, and the editing actions.
#include "app/features/composer/editor_content.h"

#include <QtCore/QtDebug>

#include "app/core/models/day_schedule_mutations.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/detached_task.h"
#include "app/features/composer/scene_content_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Every player call, with the virtual time it happened at.
struct Journal {
  qv::Clock* clock = nullptr;
  std::vector<std::string> lines;
  void add(const std::string& s) { lines.push_back(s + " @" + std::to_string(clock->steadyNowMs())); }
  bool has(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  int count(const std::string& prefix) const {
    return int(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

class FakePlayer : public EditorPreviewPlayer {
 public:
  FakePlayer(std::string path, int64_t durationMs, Journal& journal)
      : path_(QString::fromStdString(path)), durationMs_(durationMs), journal_(journal) {}
  QCoro::Task<void> initialize() override {
    // A real player takes a while to open a file: long enough, under load, for the operator to
    // have clicked on.
    if (openMs > 0) co_await qv::delay(*journal_.clock, openMs);
    if (path_.contains("missing")) throw std::runtime_error("File not found: " + path_.toStdString());
    initialized_ = true;
    journal_.add("init " + name());
    co_return;
  }
  QCoro::Task<void> setLooping(bool l) override {
    journal_.add(std::string(l ? "loop " : "noloop ") + name());
    co_return;
  }
  bool isPlaying() const override { return playing; }
  const QString& filePath() const override { return path_; }
  bool isInitialized() const override { return initialized_; }
  int64_t position() const override { return positionMs; }
  int64_t duration() const override { return durationMs_; }
  QCoro::Task<void> setVolume(double v) override {
    volume = v;
    journal_.add("volume " + name() + " " + std::to_string(int(v * 100)));
    co_return;
  }
  QCoro::Task<void> play() override {
    playing = true;
    journal_.add("play " + name());
    co_return;
  }
  QCoro::Task<void> pause() override {
    playing = false;
    journal_.add("pause " + name());
    co_return;
  }
  QCoro::Task<void> seekTo(int64_t ms) override {
    positionMs = ms;
    journal_.add("seek " + name() + " " + std::to_string(ms));
    co_return;
  }
  QCoro::Task<void> dispose() override {
    initialized_ = false;
    ++disposed;
    journal_.add("dispose " + name());
    co_return;
  }
  void setSuspended(bool s) override { suspended = s; }
  std::string name() const { return path_.section('/', -1).toStdString(); }

  int64_t positionMs = 0;
  int64_t openMs = 0;
  double volume = -1;
  bool playing = false;
  bool suspended = false;
  int disposed = 0;

 private:
  QString path_;
  int64_t durationMs_;
  Journal& journal_;
  bool initialized_ = false;
};

class FakeLive : public EditorLivePort {
 public:
  LiveDisplayState state;
  bool surface = false;
  bool server = false;
  std::vector<std::string> calls;
  const LiveDisplayState& liveState() const override { return state; }
  bool hasLiveSurface() const override { return surface; }
  QCoro::Task<void> surfacePlay() override { return note("surfacePlay"); }
  QCoro::Task<void> surfacePause() override { return note("surfacePause"); }
  QCoro::Task<void> surfaceSetVolume(std::string id, double v) override {
    return note("surfaceVolume " + id + " " + std::to_string(int(v * 100)));
  }
  QCoro::Task<void> surfaceSetDisplayMode(DisplayMode m) override { return note("surfaceMode " + enumName(m)); }
  QCoro::Task<void> liveSeekTo(std::chrono::milliseconds p, std::optional<std::chrono::milliseconds> due) override {
    return note("liveSeek " + std::to_string(p.count()) + (due ? " due " + std::to_string(due->count()) : ""));
  }
  bool isSyncServer() const override { return server; }
  void broadcastPlaybackState(SyncPlaybackState s, std::optional<int64_t> seek) override {
    calls.push_back(std::string("broadcast ") + (s == SyncPlaybackState::playing ? "playing" : "paused") +
                    (seek ? " " + std::to_string(*seek) : ""));
  }
  // The displays whose video wrapped, as reported to the live show.
  std::vector<std::string> looped;
  void videoLooped(const std::string& displayId) override { looped.push_back(displayId); }

 private:
  QCoro::Task<void> note(std::string s) {
    calls.push_back(std::move(s));
    co_return;
  }
};

struct FakeScreen {
  bool mounted = true;
  bool playing = false;
  DisplayMode mode = DisplayMode::independent;
  GlobalCanvasExtension extension;
  bool preview = false;
  int rebuilds = 0;
  int positionShows = 0;
  int menuUpdates = 0;
  int pathSaves = 0;
  int sceneSaves = 0;
  bool confirm = true;
  int fades = 0;
  std::vector<DisplayMode> storedModes;
  std::vector<std::string> hashed;
  std::vector<std::pair<QString, bool>> messages;
  std::function<void()> onRebuild;
};

struct Box {
  std::string id;
  double x, y, w, h;
  bool primary = false;
};

qv::Value displayReply(const std::vector<Box>& boxes) {
  qv::ValueList entries;
  for (const Box& b : boxes) {
    qv::ValueMap r;
    r["left"] = qv::Value(b.x);
    r["top"] = qv::Value(b.y);
    r["right"] = qv::Value(b.x + b.w);
    r["bottom"] = qv::Value(b.y + b.h);
    qv::ValueMap e;
    e["id"] = qv::Value(b.id);
    e["name"] = qv::Value(b.id);
    e["isPrimary"] = qv::Value(b.primary);
    e["bounds"] = qv::Value(r);
    e["workArea"] = qv::Value(r);
    e["scaleFactor"] = qv::Value(1.0);
    e["dpi"] = qv::Value(int32_t{96});
    entries.push_back(qv::Value(std::move(e)));
  }
  qv::ValueMap reply;
  reply["displays"] = qv::Value(std::move(entries));
  return qv::Value(std::move(reply));
}

class EditorContentTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    SyncLogService::resetForTests();
    journal.clock = &clock;
    catalogue = lookupAppLocalizations(L10nLocale::parse("en"));
    cache.setOriginalDurationLookup({});
    setDisplays({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1920, 1080}, {"C", 3840, 0, 1920, 1080}});
    schedule = std::make_unique<ScheduleService>(clock, prefs());
    scheduleNotifier = std::make_unique<ScheduleNotifier>(*schedule, displays, prefs());
    playback = std::make_unique<PlaybackNotifier>(displays, prefs(), cache);
    qvtest::drainEvents();
    makeEditor();
  }
  void TearDown() override {
    editor.reset();
    playback.reset();
    scheduleNotifier.reset();
    schedule.reset();
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }

  void setDisplays(const std::vector<Box>& boxes) {
    host.answer("getAllDisplays", qv::MethodResponse::success(displayReply(boxes)));
    qvtest::runTask(displays.refresh());
    ASSERT_EQ(displays.displays().size(), boxes.size());
  }

  void makeEditor() {
    EditorScreenHooks h;
    h.isMounted = [this] { return screen.mounted; };
    h.isPlaying = [this] { return screen.playing; };
    h.setPlaying = [this](bool p) {
      screen.playing = p;
      rebuild();
    };
    h.displayMode = [this] { return screen.mode; };
    h.setDisplayMode = [this](DisplayMode m) { screen.mode = m; };
    h.canvasExtension = [this] { return screen.extension; };
    h.setCanvasExtension = [this](GlobalCanvasExtension e) { screen.extension = e; };
    h.showGlobalCanvasPreview = [this] { return screen.preview; };
    h.setShowGlobalCanvasPreview = [this](bool on) { screen.preview = on; };
    h.rebuild = [this] { rebuild(); };
    h.showPosition = [this](std::optional<bool> playing) {
      if (playing) screen.playing = *playing;
      ++screen.positionShows;
    };
    h.updateMenuState = [this] { ++screen.menuUpdates; };
    h.showStatusMessage = [this](const QString& text, bool error) { screen.messages.emplace_back(text, error); };
    h.catalogue = [this]() -> const AppLocalizations& { return *catalogue; };
    h.saveContentPaths = [this]() -> QCoro::Task<void> {
      ++screen.pathSaves;
      co_return;
    };
    // Counts the edits a store would write: one a newer edit of its displays replaced is dropped.
    h.storeEdit = [this](SceneEdit edit) -> QCoro::Task<void> {
      if (!claims.replaced(edit.claim)) ++screen.sceneSaves;
      co_return;
    };
    h.computeAndStoreFileHash = [this](const std::string& id, const MediaItem& item) {
      screen.hashed.push_back(id + " " + item.path);
    };
    h.withFadeTransition = [this](std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
      ++screen.fades;
      co_await action();
    };
    h.storeDisplayMode = [this](DisplayMode m) -> QCoro::Task<void> {
      screen.storedModes.push_back(m);
      co_return;
    };
    h.confirmResetAll = [this]() -> QCoro::Task<bool> { co_return screen.confirm; };
    if (adjustHooks) adjustHooks(h);
    EditorContentServices s{clock,
                            *playback,
                            displays,
                            cache,
                            SyncLogService::instance(),
                            prefs(),
                            *schedule,
                            *scheduleNotifier,
                            FileBookmarkService::instance(),
                            live,
                            [this](const std::string& path) {
                              auto p = std::make_shared<FakePlayer>(path, durationOf(path), journal);
                              if (auto o = openDelays.find(path); o != openDelays.end()) p->openMs = o->second;
                              made.push_back(p);
                              return p;
                            },
                            claims};
    editor = std::make_unique<EditorContent>(std::move(s), std::move(h));
  }
  void rebuild() {
    ++screen.rebuilds;
    if (screen.onRebuild) screen.onRebuild();
  }
  int64_t durationOf(const std::string& path) const {
    auto it = durations.find(path);
    return it == durations.end() ? 10000 : it->second;
  }
  void setMode(DisplayMode m) {
    screen.mode = m;
    playback->setDisplayMode(m);
  }

  // Runs a task on virtual time (the retirement waits 50 ms); schedule edits complete when the
  // settings store's writer thread has saved them, so real time runs alongside.
  void run(QCoro::Task<void>&& task) {
    bool done = false;
    std::exception_ptr error;
    auto body = [&](QCoro::Task<void> t) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    };
    auto running = body(std::move(task));
    qvtest::waitFor(
        [&] {
          clock.advance(10);
          return done;
        },
        10000);
    ASSERT_TRUE(done) << "the task did not finish";
    if (error) std::rethrow_exception(error);
  }
  void load(const std::string& id, const MediaItem& item, bool propagate = true) {
    run(editor->loadContentForDisplay(id, item, propagate));
  }
  std::shared_ptr<FakePlayer> playerOf(const std::string& id) const {
    return std::dynamic_pointer_cast<FakePlayer>(playback->getControllerForDisplay(id));
  }
  std::optional<MediaItem> itemOf(const std::string& id) const {
    const auto& m = playback->state().contentItems;
    auto it = m.find(id);
    return it == m.end() ? std::nullopt : it->second;
  }
  bool audioOf(const std::string& id) const {
    const auto& m = playback->state().audioEnabled;
    auto it = m.find(id);
    return it != m.end() && it->second;
  }
  std::vector<std::string> logMessages() const {
    std::vector<std::string> out;
    for (const auto& e : SyncLogService::instance().logs()) out.push_back(e.message);
    return out;
  }
  const SyncLogEntry* logEntry(const std::string& message) const {
    static std::vector<SyncLogEntry> keep;
    keep = SyncLogService::instance().logs();
    // The newest entry: the copies to other displays log before the load that made them ends.
    for (auto it = keep.rbegin(); it != keep.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }

  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), kDisplayChannel};
  DisplayService displays{messenger.app()};
  MediaDurationCache cache;
  std::unique_ptr<ScheduleService> schedule;
  std::unique_ptr<ScheduleNotifier> scheduleNotifier;
  std::unique_ptr<PlaybackNotifier> playback;
  std::unique_ptr<AppLocalizations> catalogue;
  FakeLive live;
  EditorClaims claims;
  FakeScreen screen;
  Journal journal;
  std::map<std::string, int64_t> durations;
  // How long a player takes to open each path (none: at once).
  std::map<std::string, int64_t> openDelays;
  // Applied to the screen's hooks before the editor is made.
  std::function<void(EditorScreenHooks&)> adjustHooks;
  std::vector<std::shared_ptr<FakePlayer>> made;
  std::unique_ptr<EditorContent> editor;
};

std::string dataText(const SyncLogEntry* e) { return e && e->data ? e->data->toText() : "(none)"; }

}  // namespace

TEST_F(EditorContentTest, MissingHooksAreRefusedAtConstruction) {
  EditorContentServices s{clock,
                          *playback,
                          displays,
                          cache,
                          SyncLogService::instance(),
                          prefs(),
                          *schedule,
                          *scheduleNotifier,
                          FileBookmarkService::instance(),
                          live,
                          {},
                          claims};
  EXPECT_THROW(EditorContent(s, EditorScreenHooks{}), std::invalid_argument);
}

TEST_F(EditorContentTest, IndependentVideoGetsItsOwnMutedPlayer) {
  playback->setAudioEnabledState("B", true);
  screen.playing = true;
  load("B", MediaItem::video("/media/clip.mp4"));
  const auto p = playerOf("B");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->volume, 0.0);
  EXPECT_FALSE(audioOf("B")) << "muted whatever the flag was";
  EXPECT_TRUE(p->playing) << "started because the screen plays";
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"init clip.mp4 @1000000", "pause clip.mp4 @1000000",
                                                     "loop clip.mp4 @1000000", "seek clip.mp4 0 @1000000",
                                                     "volume clip.mp4 0 @1000000", "play clip.mp4 @1000000"}));
  EXPECT_EQ(itemOf("B")->path, "/media/clip.mp4");
  EXPECT_FALSE(itemOf("A"));
  EXPECT_EQ(cache.lookup("/media/clip.mp4"), 10000);
  EXPECT_EQ(screen.hashed, (std::vector<std::string>{"B /media/clip.mp4"}));
  EXPECT_EQ(screen.pathSaves, 1);
  EXPECT_EQ(screen.sceneSaves, 1);
  EXPECT_EQ(dataText(logEntry("Loading video for display")), "{display: B, file: clip.mp4}");
  EXPECT_EQ(dataText(logEntry("Video loaded")), "{display: B, file: clip.mp4, duration: 10000, shared: false}");
  ASSERT_EQ(playback->state().syncGroups.size(), 1u);

  // A second load into the same display retires the old player: its slot empties first, the
  // player goes 50 ms later.
  std::vector<bool> slotEmptyAtRebuild;
  int64_t emptiedAt = -1;
  screen.onRebuild = [&] {
    slotEmptyAtRebuild.push_back(playerOf("B") == nullptr);
    if (slotEmptyAtRebuild.back() && emptiedAt < 0) emptiedAt = clock.steadyNowMs();
  };
  load("B", MediaItem::video("/media/next.mp4"));
  EXPECT_TRUE(slotEmptyAtRebuild.front()) << "the view stops drawing the old player first";
  const auto disposeLine = std::find_if(journal.lines.begin(), journal.lines.end(),
                                        [](const std::string& l) { return l.rfind("dispose clip.mp4", 0) == 0; });
  ASSERT_NE(disposeLine, journal.lines.end());
  EXPECT_EQ(*disposeLine, "dispose clip.mp4 @" + std::to_string(emptiedAt + 50));
  EXPECT_EQ(playerOf("B")->filePath(), "/media/next.mp4");
}

TEST_F(EditorContentTest, SharedVideoFollowsThePrimaryAudioAndGoesToEveryDisplay) {
  setMode(DisplayMode::mirrored);
  playback->setAudioEnabledState("A", true);
  load("B", MediaItem::video("/media/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->volume, 1.0);
  for (const char* id : {"A", "B", "C"}) {
    EXPECT_EQ(itemOf(id)->path, "/media/wall.mp4") << id;
    EXPECT_TRUE(audioOf(id)) << id;
    EXPECT_EQ(playerOf(id), shared) << id;
  }
  EXPECT_EQ(dataText(logEntry("Video loaded")), "{display: B, file: wall.mp4, duration: 10000, shared: true}");

  // The same file again keeps the player; another file replaces it.
  load("C", MediaItem::video("/media/wall.mp4"));
  EXPECT_EQ(playback->sharedVideoController, shared);
  EXPECT_EQ(made.size(), 1u);
  load("A", MediaItem::video("/media/other.mp4"));
  EXPECT_EQ(shared->disposed, 1);
  EXPECT_NE(playback->sharedVideoController, shared);
}

TEST_F(EditorContentTest, TheFirstSharedLoadDisposesEveryPerDisplayPlayer) {
  load("A", MediaItem::video("/media/a.mp4"), false);
  load("B", MediaItem::video("/media/b.mp4"), false);
  const auto a = playerOf("A");
  const auto b = playerOf("B");
  setMode(DisplayMode::spanned);
  load("A", MediaItem::video("/media/span.mp4"));
  EXPECT_EQ(a->disposed, 1);
  EXPECT_EQ(b->disposed, 1);
  EXPECT_TRUE(playback->videoControllers.empty());
  ASSERT_TRUE(playback->sharedVideoController);
}

TEST_F(EditorContentTest, ImagesAndPagesCopyToEveryDisplayInSharedModesAndSaveOnce) {
  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/media/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  screen.sceneSaves = 0;
  load("B", MediaItem::fromPath("/pics/still.png"));
  EXPECT_EQ(shared->disposed, 1);
  EXPECT_FALSE(playback->sharedVideoController);
  for (const char* id : {"A", "B", "C"}) {
    EXPECT_EQ(itemOf(id)->type, ContentType::image) << id;
    EXPECT_FALSE(audioOf(id)) << id;
  }
  EXPECT_EQ(screen.sceneSaves, 1) << "the copies do not save by themselves";

  screen.sceneSaves = 0;
  load("C", MediaItem::fromPath("/pics/other.jpg"), false);
  EXPECT_EQ(itemOf("C")->path, "/pics/other.jpg");
  EXPECT_EQ(itemOf("A")->path, "/pics/still.png");
  EXPECT_EQ(screen.sceneSaves, 0);

  load("A", MediaItem::fromUrl("https://example.org/news", WebRefreshInterval::never));
  EXPECT_EQ(dataText(logEntry("Webpage loaded")), "{display: A, source: https://example.org/news}");
  SyncLogService::resetForTests();
  load("A", MediaItem::webpage("/pages/clock.html"), false);
  EXPECT_EQ(dataText(logEntry("Loading webpage for display")), "{display: A, source: clock.html}");
}

TEST_F(EditorContentTest, AMissingVideoIsLoggedShownAndPassedOn) {
  EXPECT_THROW(load("B", MediaItem::video("/media/missing.mp4")), std::runtime_error);
  EXPECT_EQ(dataText(logEntry("Failed to load video")), "{error: File not found: /media/missing.mp4}");
  ASSERT_EQ(screen.messages.size(), 1u);
  // The player's own words are for the log; the status bar names the file in the catalogue's text.
  EXPECT_EQ(screen.messages[0].first.toStdString(), "Error loading video: missing.mp4");
  EXPECT_TRUE(screen.messages[0].second);
  EXPECT_FALSE(itemOf("B"));
}

// A screen that goes while a load retires the display's old player (its 50 ms wait) opens no new
// player when the wait is over: nobody would see it, and a real player holds a decoder and a
// thread until it is disposed.
TEST_F(EditorContentTest, AScreenThatGoesWhileALoadWaitsOpensNoPlayerAfterwards) {
  for (const DisplayMode mode : {DisplayMode::independent, DisplayMode::mirrored}) {
    SCOPED_TRACE(enumName(mode));
    screen.mounted = true;
    setMode(mode);
    load("B", MediaItem::video("/media/clip.mp4"));
    ASSERT_TRUE(playerOf("B"));
    const size_t madeBefore = made.size();
    bool ended = false;
    auto loading = [](QCoro::Task<void> load, bool* ended) -> QCoro::Task<void> {
      co_await std::move(load);
      *ended = true;
    }(editor->loadContentForDisplay("B", MediaItem::video("/media/next.mp4")), &ended);
    qvtest::drainEvents();
    ASSERT_FALSE(playerOf("B")) << "the old player is retiring";

    screen.mounted = false;
    editor->dispose();
    clock.advance(EditorContent::kRetireDelayMs * 2);
    EXPECT_TRUE(ended);
    EXPECT_EQ(made.size(), madeBefore) << "a player was made for a screen that had gone";
    EXPECT_FALSE(playerOf("B"));
  }
}

// Within the editor the same rule: the operator's newest action on a display wins over a load
// still opening there, whether it is another file or a clear.
TEST_F(EditorContentTest, ALoadStillOpeningGivesWayToANewerLoadOrClearOfItsDisplay) {
  openDelays["/media/slow.mp4"] = 300;
  for (const bool clearInstead : {false, true}) {
    SCOPED_TRACE(clearInstead ? "clear" : "another file");
    bool ended = false;
    auto slow = [](QCoro::Task<void> load, bool* ended) -> QCoro::Task<void> {
      co_await std::move(load);
      *ended = true;
    }(editor->loadContentForDisplay("B", MediaItem::video("/media/slow.mp4")), &ended);
    clock.advance(100);
    qvtest::drainEvents();
    const int savesBefore = screen.sceneSaves;
    if (clearInstead) {
      run(editor->clearContentForDisplay("B"));
    } else {
      load("B", MediaItem::video("/media/quick.mp4"));
    }
    ASSERT_TRUE(qvtest::waitFor([&] {
      clock.advance(10);
      return ended;
    }));
    EXPECT_EQ(itemOf("B") ? itemOf("B")->path : "-", clearInstead ? "-" : "/media/quick.mp4");
    const auto player = playerOf("B");
    EXPECT_EQ(player ? player->filePath().toStdString() : "-", clearInstead ? "-" : "/media/quick.mp4");
    EXPECT_EQ(screen.sceneSaves, savesBefore + 1) << "only the newer action saves";
    for (const auto& p : made) {
      if (p->filePath() == "/media/slow.mp4") {
        EXPECT_EQ(p->disposed, 1) << "what the older load opened is let go";
      }
    }
  }
}

TEST_F(EditorContentTest, PrimaryDisplayAndCanvasSize) {
  EXPECT_EQ(editor->getPrimaryDisplayId(), "A");
  setDisplays({{"x", 0, 0, 1920, 1080}, {"y", 1920, -200, 1280, 1024}});
  EXPECT_EQ(editor->getPrimaryDisplayId(), "x") << "none primary: the first";
  EXPECT_EQ(editor->calculateCanvasSize(), QSize(3200, 1280));
  host.answer("getAllDisplays", qv::MethodResponse::success(displayReply({})));
  qvtest::runTask(displays.refresh());
  EXPECT_EQ(editor->getPrimaryDisplayId(), "");
  EXPECT_EQ(editor->calculateCanvasSize(), QSize(0, 0));
}

TEST_F(EditorContentTest, SeekGoesModuloEachSyncGroup) {
  durations = {{"/m/ten.mp4", 10000}, {"/m/thirty.mp4", 30000}};
  load("A", MediaItem::video("/m/ten.mp4"), false);
  load("B", MediaItem::video("/m/thirty.mp4"), false);
  ASSERT_EQ(playback->state().syncGroups.size(), 2u);
  live.server = true;
  editor->handleSeek(25000);
  qvtest::drainEvents();
  EXPECT_EQ(playerOf("A")->positionMs, 5000);
  EXPECT_EQ(playerOf("B")->positionMs, 25000);
  EXPECT_EQ(playback->state().position.count(), 25000);
  EXPECT_EQ(live.calls.back(), "broadcast paused 25000");

  // A player in no group goes to its end at most.
  auto loose = std::make_shared<FakePlayer>("/m/loose.mp4", 4000, journal);
  qvtest::runTask(loose->initialize());
  playback->videoControllers.set("C", loose);
  editor->handleSeek(25000);
  EXPECT_EQ(loose->positionMs, 4000);
}

TEST_F(EditorContentTest, MirroredSeekAddressesTheSharedPlayerOnce) {
  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/m/wall.mp4"));
  const int before = journal.count("seek wall.mp4");
  editor->handleSeek(3000);
  EXPECT_EQ(journal.count("seek wall.mp4"), before + 1);
}

TEST_F(EditorContentTest, PlayPauseDrivesPreviewsOrTheLiveOutput) {
  playback->setAudioEnabledState("A", true);
  load("A", MediaItem::video("/m/a.mp4"), false);
  load("B", MediaItem::video("/m/b.mp4"), false);
  playback->setAudioEnabledState("A", true);  // loads mute; the operator switched A on again
  playback->setPosition(std::chrono::milliseconds(4000));
  editor->togglePlayPause();
  EXPECT_TRUE(screen.playing);
  EXPECT_TRUE(playerOf("A")->playing && playerOf("B")->playing);
  EXPECT_EQ(playerOf("A")->volume, 1.0);
  EXPECT_EQ(playerOf("B")->volume, 0.0);
  EXPECT_EQ(playerOf("A")->positionMs, 4000);
  editor->togglePlayPause();
  EXPECT_FALSE(playerOf("A")->playing);
  EXPECT_EQ(logMessages().back(), "Playback paused");

  // Fullscreen live on a server: the outputs play and the clients hear of it; previews rest.
  live.state.isLive = true;
  live.surface = true;
  live.server = true;
  editor->togglePlayPause();
  EXPECT_EQ(live.calls, (std::vector<std::string>{"surfacePlay", "broadcast playing"}));
  EXPECT_FALSE(playerOf("A")->playing);
}

TEST_F(EditorContentTest, PositionTickFollowsPlayersAndDetectsWrapsWhileWaiting) {
  durations = {{"/m/long.mp4", 30000}};
  load("A", MediaItem::video("/m/long.mp4"), false);
  screen.playing = true;
  const int rebuilds = screen.rebuilds;
  editor->positionTick();
  EXPECT_FALSE(screen.playing) << "no player plays: the toggle shows play";
  EXPECT_EQ(screen.positionShows, 1);
  EXPECT_EQ(screen.rebuilds, rebuilds) << "a tick updates the position display, not the whole screen";

  // Controller mode, an interval scene waiting for its videos.
  IntervalScene scene = schedule->combinedSchedule().intervalSchedule.scenes.front();
  scene.waitForVideos = true;
  ContentItems items;
  items.set(0, MediaItem::video("/m/long.mp4"));
  scene.contentItems = items;
  IntervalSchedule interval;
  interval.scenes = {scene, scene.copyWith({.id = std::string("second"), .waitForVideos = false})};
  qvtest::runTask(schedule->updateIntervalSchedule(interval));
  qvtest::runTask(schedule->setScheduleMode(ScheduleMode::interval));
  scheduleNotifier->enterIntervalLiveMode(scene);
  live.state.isLive = true;
  live.state.isControllerMode = true;
  schedule->startScheduledLive(0);
  schedule->nextIntervalScene();
  ASSERT_TRUE(schedule->isWaitingForVideos());
  auto p = playerOf("A");
  struct Step {
    int64_t position;
    bool wrapped;
  };
  // A jump from 10 000 to 120 is a seek, not a wrap; from 29 800 to 120 it is. The wrap goes to
  // the live show, which counts it toward the waiting scene.
  for (const Step& s : std::vector<Step>{{10000, false}, {120, false}, {29800, false}, {120, true}}) {
    p->positionMs = s.position;
    editor->positionTick();
    EXPECT_EQ(live.looped, s.wrapped ? std::vector<std::string>{"A"} : std::vector<std::string>{}) << s.position;
  }
  EXPECT_EQ(playback->state().position.count(), p->positionMs) << "controller mode shows the players' position";

  // Not waiting any more: positions go on, and a wrap is not watched for.
  schedule->notifyVideosFinished();
  ASSERT_FALSE(schedule->isWaitingForVideos());
  for (const int64_t position : {29800, 120}) {
    p->positionMs = position;
    editor->positionTick();
  }
  EXPECT_EQ(live.looped, std::vector<std::string>{"A"});
}

// The previews are suspended for a fullscreen run only (a controller run plays the scene in them),
// a player opened during that run starts suspended, and all resume when the run ends.
TEST_F(EditorContentTest, PreviewsAreSuspendedForAFullscreenRunAndResumedAfter) {
  load("A", MediaItem::video("/m/a.mp4"));
  const auto a = playerOf("A");
  ASSERT_TRUE(a);
  struct Step {
    const char* name;
    bool live, controller, suspended;
  };
  for (const Step& s : std::vector<Step>{{"controller run", true, true, false},
                                         {"fullscreen run", true, false, true},
                                         {"stopped", false, false, false}}) {
    SCOPED_TRACE(s.name);
    live.state.isLive = s.live;
    live.state.isControllerMode = s.controller;
    editor->followLiveRun();
    EXPECT_EQ(a->suspended, s.suspended);
  }
  live.state.isLive = true;
  editor->followLiveRun();
  load("C", MediaItem::video("/m/c.mp4"));
  const auto c = playerOf("C");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->suspended) << "opened while the run hides the previews";
  live.state.isLive = false;
  editor->followLiveRun();
  EXPECT_FALSE(a->suspended || c->suspended);
}

TEST_F(EditorContentTest, DisplayModeChangesMovePlayersBetweenArrangements) {
  setMode(DisplayMode::mirrored);
  load("B", MediaItem::video("/m/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  run(editor->changeDisplayMode(DisplayMode::independent));
  EXPECT_EQ(screen.fades, 1);
  EXPECT_EQ(screen.storedModes, (std::vector<DisplayMode>{DisplayMode::independent}));
  EXPECT_EQ(screen.mode, DisplayMode::independent);
  EXPECT_EQ(playback->displayMode(), DisplayMode::independent);
  EXPECT_EQ(shared->disposed, 1);
  EXPECT_FALSE(playback->sharedVideoController);
  for (const char* id : {"A", "B", "C"}) EXPECT_TRUE(playerOf(id)) << id;
  EXPECT_NE(playerOf("A"), playerOf("B"));

  run(editor->changeDisplayMode(DisplayMode::spanned));
  EXPECT_TRUE(playback->videoControllers.empty());
  ASSERT_TRUE(playback->sharedVideoController);
  EXPECT_EQ(playerOf("C"), playback->sharedVideoController);

  // An image as content: the players are left as they are.
  load("A", MediaItem::fromPath("/p/still.png"));
  const size_t before = made.size();
  run(editor->changeDisplayMode(DisplayMode::independent));
  EXPECT_EQ(made.size(), before);
  EXPECT_TRUE(playback->videoControllers.empty());
}

TEST_F(EditorContentTest, ClearingOneDisplayInSharedModesClearsAll) {
  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/m/wall.mp4"));
  const auto shared = std::dynamic_pointer_cast<FakePlayer>(playback->sharedVideoController);
  playback->setMissingContent("C", true);
  run(editor->clearContentForDisplay("B"));
  EXPECT_EQ(shared->disposed, 1);
  for (const char* id : {"A", "B", "C"}) {
    EXPECT_FALSE(itemOf(id)) << id;
    EXPECT_FALSE(audioOf(id)) << id;
  }
  EXPECT_TRUE(playback->state().missingContent.empty() || !playback->state().missingContent.at("C"));
  EXPECT_EQ(dataText(logEntry("Content cleared")), "{display: B}");
}

TEST_F(EditorContentTest, ClearAllEmptiesTheSelectedScene) {
  // Interval mode active but no interval scene selected: the selected time-of-day scene is cleared.
  const DaySchedule day = schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
  ScheduleScene scene = day.scenes.front();
  ContentItems items;
  items.set(0, MediaItem::video("/m/a.mp4"));
  scene.contentItems = items;
  qvtest::runTask(schedule->updateDaySchedule(DayScheduleMutations::updateScene(day, scene)));
  qvtest::runTask(schedule->setScheduleMode(ScheduleMode::interval));
  scheduleNotifier->clearSelectedScenes();
  scheduleNotifier->selectScheduleScene(scene);
  load("A", MediaItem::video("/m/a.mp4"), false);
  screen.playing = true;
  run(editor->clearAllContent());
  EXPECT_FALSE(screen.playing);
  EXPECT_FALSE(itemOf("A"));
  EXPECT_TRUE(playback->videoControllers.empty());
  const DaySchedule after = schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
  EXPECT_TRUE(after.scenes.front().contentItems.empty());
  EXPECT_EQ(logMessages().back(), "Cleared content from schedule scene: " + scene.name);
}

TEST_F(EditorContentTest, ResetAsksFirstThenRestoresTheDefaults) {
  screen.confirm = false;
  load("A", MediaItem::fromPath("/p/a.png"));
  run(editor->resetAllContent());
  EXPECT_TRUE(itemOf("A")) << "cancelled: nothing changes";

  screen.confirm = true;
  screen.extension = {100, 0, 0, 0};
  screen.preview = true;
  DevicePreferences(prefs()).setCanvasExtension(GlobalCanvasExtension{100, 0, 0, 0});
  run(editor->resetAllContent());
  EXPECT_FALSE(itemOf("A"));
  const CombinedSchedule& c = schedule->combinedSchedule();
  EXPECT_EQ(c.activeMode, ScheduleMode::timeOfDay);
  EXPECT_EQ(c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes.front().name, "All Day");
  EXPECT_EQ(c.intervalSchedule.scenes.front().name, "Scene 1");
  EXPECT_EQ(DevicePreferences(prefs()).canvasExtension<GlobalCanvasExtension>(), GlobalCanvasExtension{});
  EXPECT_TRUE(screen.extension.isZero());
  EXPECT_FALSE(screen.preview);
  ASSERT_FALSE(screen.messages.empty());
  EXPECT_EQ(screen.messages.back().first, "All content cleared");
  EXPECT_EQ(scheduleNotifier->state().selectedScheduleScene->name, "All Day");
}

TEST_F(EditorContentTest, ContentSettingsKeepThePlayerUnlessAPageMoves) {
  load("A", MediaItem::video("/m/a.mp4"), false);
  const auto p = playerOf("A");
  MediaItem fit = *itemOf("A");
  fit.fitMode = ContentFitMode::fit;
  run(editor->updateContentSettings("A", fit));
  EXPECT_EQ(playerOf("A"), p);
  EXPECT_EQ(itemOf("A")->fitMode, ContentFitMode::fit);
  EXPECT_EQ(dataText(logEntry("Content settings updated")), "{display: A, fitMode: fit}");

  load("B", MediaItem::fromUrl("https://a.org", WebRefreshInterval::never), false);
  SyncLogService::resetForTests();
  run(editor->updateContentSettings("B", MediaItem::fromUrl("https://b.org", WebRefreshInterval::never)));
  EXPECT_EQ(dataText(logEntry("Loading webpage for display")), "{display: B, source: https://b.org}");
  run(editor->updateContentSettings("C", MediaItem::fromPath("/p/x.png")));
  EXPECT_FALSE(itemOf("C")) << "a display without content is left alone";
}

TEST_F(EditorContentTest, AudioSwitchPerDisplayOrForAll) {
  load("C", MediaItem::video("/m/c.mp4"), false);
  run(editor->onAudioToggle("C", true));
  EXPECT_EQ(playerOf("C")->volume, 1.0);
  EXPECT_TRUE(audioOf("C"));
  const auto stored = DevicePreferences(prefs()).audioEnabledPerDisplay();
  EXPECT_TRUE(stored.count("2") && stored.at("2")) << "the third display's flag is stored under \"2\"";
  run(editor->onAudioToggle("A", true));
  EXPECT_FALSE(audioOf("A")) << "no player: ignored";

  setMode(DisplayMode::mirrored);
  load("A", MediaItem::video("/m/wall.mp4"));
  live.state.isLive = true;
  live.surface = true;
  run(editor->onAudioToggle("B", true));
  EXPECT_EQ(live.calls.back(), "surfaceVolume A 100");
  EXPECT_TRUE(DevicePreferences(prefs()).audioEnabledGlobal());
  for (const char* id : {"A", "B", "C"}) EXPECT_TRUE(audioOf(id)) << id;
}

TEST_F(EditorContentTest, CanvasExtensionAppliesThePreviewRuleInSpannedModeOnly) {
  setMode(DisplayMode::spanned);
  screen.preview = true;
  run(editor->applyCanvasExtension({0, 0, 0, 0}));
  EXPECT_FALSE(screen.preview);
  EXPECT_FALSE(LocalPreferences(prefs()).showGlobalCanvasPreview());
  EXPECT_EQ(logMessages().back(), "Canvas extension updated: L=0, T=0, R=0, B=0");
  run(editor->applyCanvasExtension({1920, 0, 0, 0}));
  EXPECT_TRUE(screen.preview);

  setMode(DisplayMode::mirrored);
  screen.preview = false;
  run(editor->applyCanvasExtension({960, 10, 0, 0}));
  EXPECT_FALSE(screen.preview) << "a non-zero extension in mirrored mode leaves the preview as it was";
  EXPECT_EQ((DevicePreferences(prefs()).canvasExtension<GlobalCanvasExtension>()),
            (GlobalCanvasExtension{960, 10, 0, 0}));

  screen.preview = true;
  run(editor->clearGlobalCanvas());
  EXPECT_FALSE(screen.preview);
  EXPECT_TRUE(screen.extension.isZero());
}

// ---- Scenes clicked faster than a video opens ----

namespace {

QCoro::Task<void> retireAfterDelay(qv::Clock& clock, PreviewPlayerPtr old) {
  co_await qv::delay(clock, EditorContent::kRetireDelayMs);
  if (old) co_await old->dispose();
}

// The editor joined to the scene controller as the main screen joins them, with players that take
// a while to open: what the operator sees when clicking from card to card.
class SceneSwitchTest : public EditorContentTest {
 protected:
  static constexpr int64_t kFadeMs = 150;
  static constexpr int64_t kSlowOpenMs = 400;

  void SetUp() override {
    EditorContentTest::SetUp();
    adjustHooks = [this](EditorScreenHooks& h) {
      h.saveContentPaths = [this]() -> QCoro::Task<void> { co_await scenes->saveContentPaths(); };
      h.storeEdit = [this](SceneEdit edit) -> QCoro::Task<void> { co_await scenes->storeEdit(std::move(edit)); };
    };
    editor.reset();
    makeEditor();
    openDelays[kSlow] = kSlowOpenMs;
    openDelays[kOther] = 20;

    SceneEditorHooks h;
    h.isMounted = [this] { return screen.mounted; };
    h.isLive = [] { return false; };
    h.isFullscreenLive = [] { return false; };
    h.displayMode = [this] { return screen.mode; };
    h.setDisplayMode = [this](DisplayMode m) { screen.mode = m; };
    h.applyWindowDisplayMode = [this](DisplayMode m) -> QCoro::Task<void> {
      playback->setDisplayMode(m);
      co_return;
    };
    h.updateGlobalCanvasPreview = [](DisplayMode) {};
    h.loadContentForDisplay = [this](std::string id, MediaItem item, bool propagate, EditorClaim claim) {
      return editor->loadContentForDisplay(std::move(id), std::move(item), propagate, std::move(claim));
    };
    h.hasSharedPlayer = [this] { return playback->sharedVideoController != nullptr; };
    h.retireSharedPlayer = [this] {
      return retireAfterDelay(clock, std::exchange(playback->sharedVideoController, nullptr));
    };
    h.disposeDisplayPlayer = [this](const std::string& id) {
      const PreviewPlayerPtr* found = playback->videoControllers.find(id);
      if (found == nullptr || !*found) return;
      PreviewPlayerPtr old = *found;
      playback->videoControllers.erase(id);
      qvtest::runTask(old->dispose());
    };
    h.setPlayerVolume = [](const std::string&, double) {};
    h.updateDurations = [this] { editor->updateDurations(); };
    h.rebuild = [] {};
    h.withFadeTransition = [this](std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
      co_await qv::delay(clock, kFadeMs);
      co_await action();
      co_await qv::delay(clock, kFadeMs);
    };
    h.onScheduleChangedAlways = [](const CombinedSchedule&) {};
    h.followLiveIntervalScene = [](IntervalScene) -> QCoro::Task<void> { co_return; };
    SceneFiles f;
    f.resolveBookmark = [](const QString&, const QString&) -> std::optional<QString> { return std::nullopt; };
    f.saveBookmark = [](const QString&, const QString&) {};
    f.removeBookmark = [](const QString&) {};
    f.resolveFilePath = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    f.fileSize = [](QString) -> QCoro::Task<std::optional<int64_t>> { co_return std::nullopt; };
    f.computeHash = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    f.isFile = [](QString) -> QCoro::Task<bool> { co_return false; };
    scenes = std::make_unique<SceneContentController>(
        SceneServices{*schedule, *scheduleNotifier, *playback, displays, SyncLogService::instance(), cache, f, claims},
        std::move(h));
    followSchedule =
        schedule->scheduleChangedStream([this](const CombinedSchedule& c) { scenes->onScheduleChanged(c); });
  }
  void TearDown() override {
    settle();
    followSchedule = {};
    scenes.reset();
    EditorContentTest::TearDown();
  }

  // Every scene's content per position, in one display mode; the slow clip in the first scene.
  void makeShow(bool interval, DisplayMode mode) {
    const auto items = [](std::optional<std::string> first, std::optional<std::string> second) {
      ContentItems c;
      if (first) c.set(0, MediaItem::video(*first));
      if (second) c.set(1, MediaItem::video(*second));
      return c;
    };
    const ContentItems slow =
        items(kSlow, mode == DisplayMode::independent ? std::optional<std::string>(kSide) : std::nullopt);
    const ContentItems other = items(kOther, std::nullopt);
    CombinedSchedule c = schedule->combinedSchedule();
    if (interval) {
      IntervalSchedule list;
      int n = 0;
      for (const ContentItems& content : {slow, ContentItems{}, other}) {
        IntervalScene s = IntervalScene::defaultScene("Cue " + std::to_string(++n));
        s.id = "cue" + std::to_string(n);
        s.displayMode = mode;
        s.contentItems = content;
        list.scenes.push_back(s);
      }
      c = c.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = list});
    } else {
      DaySchedule every = DaySchedule::defaultSchedule(DayType::everyDay);
      every.scenes.clear();
      int n = 0;
      for (const ContentItems& content : {slow, ContentItems{}, other}) {
        ScheduleScene s = ScheduleScene::allDay("Scene " + std::to_string(n + 1));
        s.id = "scene" + std::to_string(n + 1);
        s.startMinutes = n * 480;
        s.endMinutes = (n + 1) * 480;
        s.displayMode = mode;
        s.contentItems = content;
        every.scenes.push_back(s);
        ++n;
      }
      c = c.copyWith(
          {.activeMode = ScheduleMode::timeOfDay, .timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(every)});
    }
    run(schedule->updateCombinedSchedule(c));
    qvtest::drainEvents();
  }
  std::vector<std::string> sceneIds(bool interval) const {
    std::vector<std::string> ids;
    const CombinedSchedule& c = schedule->combinedSchedule();
    if (interval) {
      for (const auto& s : c.intervalSchedule.scenes) ids.push_back(s.id);
    } else {
      for (const auto& s : c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes) ids.push_back(s.id);
    }
    return ids;
  }
  ContentItems storedItems(bool interval, const std::string& id) const {
    const CombinedSchedule& c = schedule->combinedSchedule();
    if (interval) return c.intervalSchedule.findScene(id)->contentItems;
    return c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay).findScene(id)->contentItems;
  }
  // Clicks the card of scene `id`, as the schedule panel reports it.
  void click(bool interval, const std::string& id) {
    const CombinedSchedule& c = schedule->combinedSchedule();
    if (interval) {
      scenes->onIntervalSceneSelected(*c.intervalSchedule.findScene(id));
    } else {
      scenes->onScheduleSceneSelected(*c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay).findScene(id));
    }
  }
  // The + button: a new empty scene after the selected one, stored and selected at once.
  std::string add(bool interval) {
    const CombinedSchedule& c = schedule->combinedSchedule();
    if (interval) {
      spawnDetached(schedule->addIntervalScene("Added"), "add interval scene");
      const std::string id = schedule->combinedSchedule().intervalSchedule.scenes.back().id;
      click(true, id);
      return id;
    }
    const DaySchedule before = c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
    const DaySchedule after = DayScheduleMutations::addScene(before, std::string("scene1"), "All Day", "Added");
    std::string created;
    for (const auto& s : after.scenes)
      if (!before.findScene(s.id)) created = s.id;
    spawnDetached(schedule->updateDaySchedule(after), "add scene");
    scenes->onScheduleSceneSelected(*after.findScene(created));
    return created;
  }
  // Lets every load, fade and store write under way end.
  void settle() {
    qvtest::waitFor(
        [&] {
          clock.advance(10);
          return !scheduleNotifier->state().isLoadingScheduleScene && !scheduleNotifier->state().isSavingToScene &&
                 clock.steadyNowMs() > settledAfter;
        },
        10000);
  }
  // What each connected display shows in the editor: its item's path and its player's file.
  std::string editorView() const {
    std::string out;
    for (const char* id : {"A", "B", "C"}) {
      const auto item = itemOf(id);
      const PreviewPlayerPtr p = playback->getControllerForDisplay(id);
      const auto fake = std::dynamic_pointer_cast<FakePlayer>(p);
      out +=
          std::string(id) + "=" + (item ? item->path : "-") + "/" + (fake ? fake->filePath().toStdString() : "-") + " ";
    }
    return out;
  }
  // The editor's view of a scene's items as they would show: each video with its player.
  std::string expectedView(const ContentItems& items, DisplayMode mode) const {
    std::string out;
    const char* ids[] = {"A", "B", "C"};
    for (int n = 0; n < 3; ++n) {
      std::optional<MediaItem> item;
      if (mode == DisplayMode::independent) {
        if (const auto* found = items.find(n)) item = *found;
      } else if (const auto* found = items.find(0)) {
        item = *found;
      }
      const std::string path = item ? item->path : "-";
      out += std::string(ids[n]) + "=" + path + "/" + path + " ";
    }
    return out;
  }
  static std::string paths(const ContentItems& items) {
    std::string out;
    for (const auto& [n, item] : items)
      if (item) out += std::to_string(n) + ":" + item->path + " ";
    return out;
  }

  static inline const std::string kSlow = "/media/slow.mp4";
  static inline const std::string kSide = "/media/side.mp4";
  static inline const std::string kOther = "/media/other.mp4";
  std::unique_ptr<SceneContentController> scenes;
  qv::Subscription followSchedule;
  int64_t settledAfter = 0;
};

}  // namespace

// The operator clicks a card whose scene has a video and, while that video still opens, another
// card (or +). The first load goes on, but what it opened lands nowhere: the editor shows the
// second scene's items with their own players, and the next edit stores that scene unchanged (and
// leaves the first alone).
TEST_F(SceneSwitchTest, AScenesSlowVideoNeverLandsInTheSceneClickedNext) {
  struct Case {
    const char* name;
    bool interval;
    DisplayMode mode;
    int second;  // index of the scene clicked second; -1 for +
    int64_t gapMs;
  };
  const Case cases[] = {
      {"video to empty", false, DisplayMode::independent, 1, 100},
      {"video to video", false, DisplayMode::independent, 2, 300},
      {"card then +", false, DisplayMode::independent, -1, 0},
      {"mirrored video to video", false, DisplayMode::mirrored, 2, 250},
      {"interval video to empty", true, DisplayMode::independent, 1, 200},
      {"interval video to video", true, DisplayMode::independent, 2, 100},
      {"interval card then +", true, DisplayMode::independent, -1, 0},
      {"interval spanned video to empty", true, DisplayMode::spanned, 1, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeShow(c.interval, c.mode);
    const std::vector<std::string> ids = sceneIds(c.interval);
    const ContentItems firstBefore = storedItems(c.interval, ids[0]);

    click(c.interval, ids[0]);
    clock.advance(c.gapMs);
    qvtest::drainEvents();
    const std::string second = c.second < 0 ? add(c.interval) : ids[static_cast<size_t>(c.second)];
    if (c.second >= 0) click(c.interval, second);
    settledAfter = clock.steadyNowMs() + kSlowOpenMs + 4 * kFadeMs;
    settle();

    const ContentItems secondItems = storedItems(c.interval, second);
    ASSERT_TRUE(scenes->shownScene());
    EXPECT_EQ(scenes->shownScene()->id, second);
    EXPECT_EQ(editorView(), expectedView(secondItems, c.mode)) << "the editor shows only the second scene";

    // Any edit saves every box into the scene on screen.
    run(scenes->saveToSelectedScene());
    settle();
    EXPECT_EQ(expectedView(storedItems(c.interval, second), c.mode), expectedView(secondItems, c.mode))
        << "the second scene is stored as it was";
    EXPECT_EQ(paths(storedItems(c.interval, ids[0])), paths(firstBefore)) << "the first scene is untouched";
    for (const auto& p : made) {
      if (p->filePath().toStdString() != kSlow) continue;
      EXPECT_TRUE(p->disposed > 0 || !p->isInitialized()) << "the superseded player is let go";
    }
    made.clear();
  }
}
