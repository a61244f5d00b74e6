// The editor's test fixtures: fake players and live output on virtual time, the editor over the
// real notifiers and schedule service (EditorContentTest), and the editor joined to the scene
// controller as the main screen joins them (SceneSwitchTest).
#pragma once
#include "app/features/composer/editor_content.h"

#include <QtCore/QtDebug>

#include "app/core/models/day_schedule_mutations.h"
#include "app/core/models/scene_display_content.h"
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
#include "support/full_disk.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Every player call, with the virtual time it happened at.
struct Journal {
  // Set in SetUp. add() dereferences it without a check, so no player may journal anything before
  // that.
  qv::Clock* clock = nullptr;
  std::vector<std::string> lines;
  // The time is put at the end so that has() and count() can match on the beginning: "seek
  // wall.mp4" finds "seek wall.mp4 3000 @..." whatever the position and the time.
  void add(const std::string& s) { lines.push_back(s + " @" + std::to_string(clock->steadyNowMs())); }
  bool has(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  int count(const std::string& prefix) const {
    return int(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

// Stands in for a real preview player and does nothing by itself: its position moves only when a
// test sets it or seekTo is called. Calls finish at once, except for an opening with openMs set,
// and most leave a journal line. The state fields are public so that tests can read and force
// them.
class FakePlayer : public EditorPreviewPlayer {
 public:
  FakePlayer(std::string path, int64_t durationMs, Journal& journal)
      : path_(QString::fromStdString(path)), durationMs_(durationMs), journal_(journal) {}
  QCoro::Task<void> initialize() override {
    // A real player takes a while to open a file: long enough, under load, for the operator to
    // have clicked on.
    if (openMs > 0) co_await qv::delay(*journal_.clock, openMs);
    // Thrown after the delay but before the player counts as initialized, so a failed opening
    // takes its time, leaves no "init" line and reports isInitialized() as false.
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
    // Written as a whole percentage, truncated: 1.0 becomes 100. The exact value stays in the
    // volume field.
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
    // The position is taken as given, without a limit at the duration, so a test sees exactly what
    // the editor asked for and notices when it did not reduce the value itself.
    positionMs = ms;
    journal_.add("seek " + name() + " " + std::to_string(ms));
    co_return;
  }
  QCoro::Task<void> dispose() override {
    initialized_ = false;
    // A counter and not a flag, so that a player disposed twice can be told from one disposed
    // once.
    ++disposed;
    journal_.add("dispose " + name());
    co_return;
  }
  void setSuspended(bool s) override { suspended = s; }
  // The last part of the path: /media/clip.mp4 becomes clip.mp4. Two files of the same name in
  // different folders cannot be told apart in the journal.
  std::string name() const { return path_.section('/', -1).toStdString(); }

  int64_t positionMs = 0;
  int64_t openMs = 0;
  // A value no real volume has, so that a player whose volume was never set differs from a muted
  // one.
  double volume = -1;
  bool playing = false;
  bool suspended = false;
  int disposed = 0;

 private:
  QString path_;
  int64_t durationMs_;
  // Held by reference: the journal must outlive every call made on the player.
  Journal& journal_;
  bool initialized_ = false;
};

// Records what the editor asks of the live output and answers with whatever the test has put into
// the public fields. It never changes state by itself: after surfacePlay, for example, the state
// is what it was before.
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
    // The due time is added only when there is one: "liveSeek 3000" or "liveSeek 3000 due 5000".
    return note("liveSeek " + std::to_string(p.count()) + (due ? " due " + std::to_string(due->count()) : ""));
  }
  bool isSyncServer() const override { return server; }
  void broadcastPlaybackState(SyncPlaybackState s, std::optional<int64_t> seek) override {
    // Every state other than playing is written as paused, and the position is added only when the
    // editor sends one, so "broadcast playing" means that no seek went with it.
    calls.push_back(std::string("broadcast ") + (s == SyncPlaybackState::playing ? "playing" : "paused") +
                    (seek ? " " + std::to_string(*seek) : ""));
  }
  // The displays whose video wrapped, as reported to the live show.
  std::vector<std::string> looped;
  void videoLooped(const std::string& displayId) override { looped.push_back(displayId); }

 private:
  // The string is taken by value so that the coroutine frame owns it. QCoro tasks start running
  // when they are created, so the call is recorded even if the caller never awaits the task.
  QCoro::Task<void> note(std::string s) {
    calls.push_back(std::move(s));
    co_return;
  }
};

// The part of the main screen that the editor reaches through its hooks: the values it reads and
// changes, and a counter or list for each effect it asks for. Tests set the values directly, and
// set a counter back to 0 when only the next action matters.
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
  // The text shown and whether it was shown as an error.
  std::vector<std::pair<QString, bool>> messages;
  std::function<void()> onRebuild;
};

// A display given by position and size, as tests like to write it; displayReply turns it into
// edges.
struct Box {
  std::string id;
  double x, y, w, h;
  bool primary = false;
};

// Builds the answer the platform side gives to getAllDisplays. Edges are computed from the sizes:
// a box at 1920, -200 of 1280 by 1024 gets right = 3200 and bottom = 824.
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
    // The work area equals the bounds, as on a display without a task bar.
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
    // The preferences and the log are singletons that outlive a test, so both are reset here;
    // otherwise entries and settings of the previous test would be found by this one.
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    SyncLogService::resetForTests();
    journal.clock = &clock;
    // Messages are compared with English text, so the language is fixed and not taken from the
    // machine.
    catalogue = lookupAppLocalizations(L10nLocale::parse("en"));
    cache.setOriginalDurationLookup({});
    // Three equal displays side by side, with A as the primary. They are set before the notifiers
    // are made, since those are built on the display service.
    setDisplays({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1920, 1080}, {"C", 3840, 0, 1920, 1080}});
    schedule = std::make_unique<ScheduleService>(clock, prefs());
    scheduleNotifier = std::make_unique<ScheduleNotifier>(*schedule, displays, prefs());
    playback = std::make_unique<PlaybackNotifier>(displays, prefs(), cache);
    // Lets anything the notifiers queued while being made run first, so that the editor starts
    // from a settled state.
    qvtest::drainEvents();
    makeEditor();
  }
  void TearDown() override {
    // Taken down in the reverse order of making: the editor holds references to the notifiers and
    // the schedule, and the schedule notifier holds one to the schedule. All of them use the
    // preferences, which therefore go last.
    editor.reset();
    playback.reset();
    scheduleNotifier.reset();
    schedule.reset();
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }

  void setDisplays(const std::vector<Box>& boxes) {
    // The answer has to be in place before refresh() asks for it; the call runs to its end, so the
    // new displays are known when this returns.
    host.answer("getAllDisplays", qv::MethodResponse::success(displayReply(boxes)));
    qvtest::runTask(displays.refresh());
    ASSERT_EQ(displays.displays().size(), boxes.size());
  }

  void makeEditor() {
    // Each hook reads or changes the fake screen when it is called, so a test may change a field
    // at any time. Hooks that return tasks finish without waiting, which keeps their effects at
    // the virtual time of the call.
    EditorScreenHooks h;
    h.isMounted = [this] { return screen.mounted; };
    h.isPlaying = [this] { return screen.playing; };
    // Goes through rebuild(), whereas showPosition below only counts. This difference lets a test
    // tell a redraw of the whole screen from a mere update of the position.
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
      // An empty value means that only the position is to be shown; the playing flag then stays as
      // it is.
      if (playing) screen.playing = *playing;
      ++screen.positionShows;
    };
    h.updateMenuState = [this] { ++screen.menuUpdates; };
    h.showStatusMessage = [this](const QString& text, bool error) { screen.messages.emplace_back(text, error); };
    // The return type is written out because a lambda would otherwise deduce a plain value and
    // return a reference to nothing the screen owns, or need a copy of the catalogue.
    h.catalogue = [this]() -> const AppLocalizations& { return *catalogue; };
    h.saveContentPaths = [this]() -> QCoro::Task<void> {
      ++screen.pathSaves;
      co_return;
    };
    // Counts the edits handed over that the editor shows (one that gave way to a newer edit of its
    // displays is handed over too, as not shown: the store decides what of it is still written).
    h.storeEdit = [this](SceneEdit edit) -> QCoro::Task<void> {
      if (edit.shown) ++screen.sceneSaves;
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
    // Has to come after the defaults, which it may replace, and before the hooks are moved into
    // the editor, after which they are out of reach.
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
                              // The list keeps a share in every player, so a test can still
                              // inspect one that the editor has disposed of and dropped. Its size
                              // is the number of players made so far.
                              made.push_back(p);
                              return p;
                            },
                            claims};
    editor = std::make_unique<EditorContent>(std::move(s), std::move(h));
  }
  void rebuild() {
    // Counted before the callback runs, so a callback that reads the counter sees the current
    // rebuild included.
    ++screen.rebuilds;
    if (screen.onRebuild) screen.onRebuild();
  }
  int64_t durationOf(const std::string& path) const {
    auto it = durations.find(path);
    return it == durations.end() ? 10000 : it->second;
  }
  // Puts the screen and the playback state into a mode directly, without the editor's transition:
  // no fade, no stored mode and no player moved. Both must be set, or the editor and the notifier
  // would disagree about the arrangement.
  void setMode(DisplayMode m) {
    screen.mode = m;
    playback->setDisplayMode(m);
  }

  // Runs a task on virtual time (the retirement waits 50 ms); schedule edits complete when the
  // settings store's writer thread has saved them, so real time runs alongside.
  void run(QCoro::Task<void>&& task) {
    bool done = false;
    std::exception_ptr error;
    // The task is passed by value so that the coroutine frame owns it. The locals are captured by
    // reference, which works because the lambda has a name and lives in this function while the
    // loop below waits.
    auto body = [&](QCoro::Task<void> t) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (...) {
        // Kept and not left to escape, so that done is set for a failing task as well and the wait
        // below does not run to its limit.
        error = std::current_exception();
      }
      done = true;
    };
    auto running = body(std::move(task));
    qvtest::waitFor(
        [&] {
          // Each poll moves the clock 10 ms, so a wait of 50 ms inside the task takes about five
          // polls. The clock may therefore have moved on a little after a task that needed no time
          // at all.
          clock.advance(10);
          return done;
        },
        10000);
    ASSERT_TRUE(done) << "the task did not finish";
    // Thrown again in the test's own call, which is what lets EXPECT_THROW be wrapped around
    // load().
    if (error) std::rethrow_exception(error);
  }
  // With propagate left at true the load behaves like the operator's own: in shared modes it
  // reaches the other displays too, and it saves the scene.
  void load(const std::string& id, const MediaItem& item, bool propagate = true) {
    run(editor->loadContentForDisplay(id, item, propagate));
  }
  std::shared_ptr<FakePlayer> playerOf(const std::string& id) const {
    // In shared modes this gives the shared player for every display. The cast yields null when
    // there is no player, so callers have to check before they dereference.
    return std::dynamic_pointer_cast<FakePlayer>(playback->getControllerForDisplay(id));
  }
  std::optional<MediaItem> itemOf(const std::string& id) const {
    const auto& m = playback->state().contentItems;
    auto it = m.find(id);
    // The map's values are optional themselves: a missing key and an empty value both come back as
    // no item.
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
    // Static so that the returned pointer outlives the call. The next call overwrites the list, so
    // a result has to be used before another entry is looked up.
    static std::vector<SyncLogEntry> keep;
    keep = SyncLogService::instance().logs();
    // The newest entry: the copies to other displays log before the load that made them ends.
    for (auto it = keep.rbegin(); it != keep.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }

  // Declared before the channel and the display service because both are built from it, and
  // members are initialized in the order of declaration.
  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), kDisplayChannel};
  DisplayService displays{messenger.app()};
  MediaDurationCache cache;
  std::unique_ptr<ScheduleService> schedule;
  std::unique_ptr<ScheduleNotifier> scheduleNotifier;
  std::unique_ptr<PlaybackNotifier> playback;
  std::unique_ptr<AppLocalizations> catalogue;
  FakeLive live;
  // One object shared by the editor and, in SceneSwitchTest, the scene controller, so that each
  // sees the claims of the other.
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

// A missing entry or one without data gives "(none)", so a comparison fails with readable text
// where a null pointer would end the whole test run.
[[maybe_unused]] std::string dataText(const SyncLogEntry* e) { return e && e->data ? e->data->toText() : "(none)"; }

// The player is taken by value, so the coroutine frame keeps it alive through the wait after the
// caller has emptied its slot. With no player the wait still takes place and nothing is disposed.
QCoro::Task<void> retireAfterDelay(qv::Clock& clock, PreviewPlayerPtr old) {
  co_await qv::delay(clock, EditorContent::kRetireDelayMs);
  if (old) co_await old->dispose();
}

// The editor joined to the scene controller as the main screen joins them, with players that take
// a while to open: what the operator sees when clicking from card to card.
class SceneSwitchTest : public EditorContentTest {
 protected:
  // Applied both before and after the action, so a scene switch takes at least 300 ms of virtual
  // time and its loads begin 150 ms after the fade starts.
  static constexpr int64_t kFadeMs = 150;
  static constexpr int64_t kSlowOpenMs = 400;

  void SetUp() override {
    EditorContentTest::SetUp();
    // The editor's saves now go to the scene controller. The hooks look at scenes only when they
    // are called; at this point it is still empty and is made further down.
    adjustHooks = [this](EditorScreenHooks& h) {
      h.saveContentPaths = [this]() -> QCoro::Task<void> { co_await scenes->saveContentPaths(); };
      h.storeEdit = [this](SceneEdit edit) -> QCoro::Task<void> { co_await scenes->storeEdit(std::move(edit)); };
    };
    // The base class has already made an editor with the plain hooks. It is destroyed first,
    // because assigning a new one would construct it while the old one still exists.
    editor.reset();
    makeEditor();
    openDelays[kSlow] = kSlowOpenMs;
    openDelays[kOther] = 20;

    // A live run as the claims and the scene loads see it (a Go Live below sets it).
    claims.setLiveProbe([this] { return live.state.isLive; });
    SceneEditorHooks h;
    h.isMounted = [this] { return screen.mounted; };
    h.isLive = [this] { return live.state.isLive; };
    h.isFullscreenLive = [] { return false; };
    h.displayMode = [this] { return screen.mode; };
    h.setDisplayMode = [this](DisplayMode m) { screen.mode = m; };
    h.applyWindowDisplayMode = [this](DisplayMode m) -> QCoro::Task<void> {
      playback->setDisplayMode(m);
      co_return;
    };
    h.updateGlobalCanvasPreview = [](DisplayMode) {};
    // The claim is handed on to the editor unchanged, so that a load begun by a scene switch is
    // weighed against the operator's own actions under the claim the controller took for it.
    h.loadContentForDisplay = [this](std::string id, MediaItem item, bool propagate, EditorClaim claim) {
      return editor->loadContentForDisplay(std::move(id), std::move(item), propagate, std::move(claim));
    };
    h.hasSharedPlayer = [this] { return playback->sharedVideoController != nullptr; };
    h.retireSharedPlayer = [this] {
      // The exchange empties the shared slot at once and only then starts the wait, so the view
      // stops drawing the player before it is disposed.
      return retireAfterDelay(clock, std::exchange(playback->sharedVideoController, nullptr));
    };
    h.disposeDisplayPlayer = [this](const std::string& id) {
      const PreviewPlayerPtr* found = playback->videoControllers.find(id);
      if (found == nullptr || !*found) return;
      // The pointer is copied out before the erase, because found points into the map and is no
      // longer valid afterwards.
      PreviewPlayerPtr old = *found;
      playback->videoControllers.erase(id);
      qvtest::runTask(old->dispose());
    };
    h.setPlayerVolume = [](const std::string&, double) {};
    h.updateDurations = [this] { editor->updateDurations(); };
    h.rebuild = [] {};
    // The action runs in the middle, between two waits. A click that comes during the first wait
    // therefore arrives before the earlier scene has loaded anything.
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
    // The file search finds what `searchFinds` names, after its time (a large folder tree).
    f.resolveFilePath = [this](QString path) -> QCoro::Task<std::optional<QString>> {
      const auto it = searchFinds.find(path.toStdString());
      if (it == searchFinds.end()) co_return std::nullopt;
      // Copied before the wait: a test may change searchFinds while the search is under way, and
      // the iterator must not be used after that.
      const std::string found = it->second.first;
      co_await qv::delay(clock, it->second.second);
      co_return QString::fromStdString(found);
    };
    f.fileSize = [](QString) -> QCoro::Task<std::optional<int64_t>> { co_return std::nullopt; };
    f.computeHash = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // The same rule as in FakePlayer, which fails to open such a path, so the file check and the
    // player agree about what is missing.
    f.isFile = [](QString path) -> QCoro::Task<bool> { co_return !path.contains("missing"); };
    scenes = std::make_unique<SceneContentController>(
        SceneServices{*schedule, *scheduleNotifier, *playback, displays, SyncLogService::instance(), cache, f, claims},
        std::move(h));
    // Subscribed only once the controller exists, since the callback calls it without a check.
    followSchedule =
        schedule->scheduleChangedStream([this](const CombinedSchedule& c) { scenes->onScheduleChanged(c); });
  }
  void TearDown() override {
    // Work still under way is finished first, so that no coroutine wakes up later and reaches an
    // editor or controller that is gone. The subscription ends before the controller does, because
    // its callback uses it.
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
    // The second display's clip is added only in independent mode; in shared modes every display
    // shows position 0, so an item at position 1 would not be seen.
    const ContentItems slow =
        items(kSlow, mode == DisplayMode::independent ? std::optional<std::string>(kSide) : std::nullopt);
    // The three scenes are the slow clip, an empty scene and a quick one (20 ms against 400), so a
    // switch can be tried toward nothing as well as toward a video that opens sooner.
    makeScenes(interval, mode, {slow, ContentItems{}, items(kOther, std::nullopt)});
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
    // The result of findScene is used without a check here and in click(), so the id must belong
    // to a stored scene; stored() below is the one that copes with a scene that is gone.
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
      // Not awaited, as with a real click: the new scene has to be in the schedule as soon as the
      // call returns, since the next line takes its id from the end of the list, while the write
      // to disk may still be going on.
      spawnDetached(schedule->addIntervalScene("Added"), "add interval scene");
      const std::string id = schedule->combinedSchedule().intervalSchedule.scenes.back().id;
      click(true, id);
      return id;
    }
    const DaySchedule before = c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
    const DaySchedule after = DayScheduleMutations::addScene(before, std::string("scene1"), "All Day", "Added");
    std::string created;
    // The edit returns a whole day and not the new scene's id, so the id is found as the one that
    // is in the new list but not in the old.
    for (const auto& s : after.scenes)
      if (!before.findScene(s.id)) created = s.id;
    spawnDetached(schedule->updateDaySchedule(after), "add scene");
    // The scene is taken from the edited day and not from the schedule, so the selection gets it
    // whether or not the update has arrived there.
    scenes->onScheduleSceneSelected(*after.findScene(created));
    return created;
  }
  // Lets every load, fade and store write under way end.
  void settle() {
    qvtest::waitFor(
        [&] {
          // The clock moves before the check, so even an idle editor gets one step of 10 ms. The
          // last condition is met at once unless a test has raised settledAfter.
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
      // One part per display, such as "A=/media/slow.mp4/" followed by the player's file, or
      // "B=-/-" for an empty display, in the same form as expectedView so that the two can be
      // compared.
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
      // In independent mode each display has its own position; in the other modes all three take
      // position 0. With items at 0 and 1, independent gives the first to A, the second to B and
      // "-" to C.
      if (mode == DisplayMode::independent) {
        if (const auto* found = items.find(n)) item = *found;
      } else if (const auto* found = items.find(0)) {
        item = *found;
      }
      const std::string path = item ? item->path : "-";
      // The path stands twice, for the item and for its player, so this fits scenes of videos
      // only; an image has no player.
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

  // Three scenes with the given items, all in one display mode.
  void makeScenes(bool interval, DisplayMode mode, const std::vector<ContentItems>& contents) {
    CombinedSchedule c = schedule->combinedSchedule();
    if (interval) {
      IntervalSchedule list;
      int n = 0;
      for (const ContentItems& content : contents) {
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
      // A day of 1440 minutes in equal parts: three scenes get 480 each, that is 0 to 480, 480 to
      // 960 and 960 to 1440. The last scene always ends at 1440, which takes up the remainder when
      // the division is not even, as with seven scenes of 205.
      const int each = 1440 / static_cast<int>(contents.size());
      int n = 0;
      for (const ContentItems& content : contents) {
        ScheduleScene s = ScheduleScene::allDay("Scene " + std::to_string(n + 1));
        s.id = "scene" + std::to_string(n + 1);
        s.startMinutes = n * each;
        s.endMinutes = n + 1 == static_cast<int>(contents.size()) ? 1440 : (n + 1) * each;
        s.displayMode = mode;
        s.contentItems = content;
        every.scenes.push_back(s);
        ++n;
      }
      c = c.copyWith(
          {.activeMode = ScheduleMode::timeOfDay, .timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(every)});
    }
    // The mode and the scenes are stored in one update, so listeners never see the new mode with
    // the old scenes. The drain afterwards lets the change reach them before the test goes on.
    run(schedule->updateCombinedSchedule(c));
    qvtest::drainEvents();
  }
  // A scene as stored, as the displays show it: its mode, then each display's item (and "+audio"
  // when it is heard), by the rule the editor and the outputs share.
  std::string stored(bool interval, const std::string& id) const {
    const CombinedSchedule& c = schedule->combinedSchedule();
    DisplayMode mode;
    ContentItems items;
    AudioEnabledMap audio;
    if (interval) {
      const IntervalScene* s = c.intervalSchedule.findScene(id);
      if (!s) return "(gone)";
      mode = s->displayMode, items = s->contentItems, audio = s->audioEnabled;
    } else {
      // Kept in a named local because findScene returns a pointer into it, which is read on the
      // lines after.
      const DaySchedule day = c.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
      const ScheduleScene* s = day.findScene(id);
      if (!s) return "(gone)";
      mode = s->displayMode, items = s->contentItems, audio = s->audioEnabled;
    }
    const int connected = static_cast<int>(displays.displays().size());
    return enumName(mode) + " |" + view(sceneDisplayShares(mode, items, audio, connected, 0));
  }
  // What the editor shows, in the same words: its mode, then each display's item, its player's
  // file (a video's) and its flag.
  std::string shown() const {
    std::string out = enumName(screen.mode) + " |";
    for (const DisplayInfo& display : displays.displays()) {
      const std::string& id = display.id;
      const auto item = itemOf(id);
      out += std::string(" ") + id + "=" + (item ? item->path : "-");
      // The fit mode is written only when it differs from fill, here and in view(), so that the
      // usual case stays short and both texts still match.
      if (item && item->fitMode != ContentFitMode::fill) out += "[" + enumName(item->fitMode) + "]";
      if (audioOf(id)) out += "+audio";
      if (item && item->isVideo()) {
        const auto fake = std::dynamic_pointer_cast<FakePlayer>(playback->getControllerForDisplay(id));
        // stored() never writes this, so a video whose player is absent or has another file open
        // makes a comparison of the two texts fail and says why.
        if (!fake || fake->filePath().toStdString() != item->path) out += "(no player)";
      }
    }
    return out;
  }
  static std::string view(const std::vector<SceneDisplayShare>& shares) {
    std::string out;
    const char* ids[] = {"A", "B", "C"};
    for (const SceneDisplayShare& share : shares) {
      // The position is used as an index into the three fixed names, so this works for the
      // fixture's three displays and no more.
      out += std::string(" ") + ids[share.position] + "=" + (share.item ? share.item->path : "-");
      if (share.item && share.item->fitMode != ContentFitMode::fill) out += "[" + enumName(share.item->fitMode) + "]";
      if (share.audio) out += "+audio";
    }
    return out;
  }
  // Lets the work under way advance `ms` of virtual time.
  void pass(int64_t ms) {
    // Small steps with the events drained after each, so that work which ends one wait and begins
    // another does so close to its proper time. The last step is shortened: 25 ms are 10, 10 and
    // 5.
    for (int64_t t = 0; t < ms; t += 10) {
      clock.advance(std::min<int64_t>(10, ms - t));
      qvtest::drainEvents();
    }
  }

  // Path → what the file search finds for it and how long it takes.
  std::map<std::string, std::pair<std::string, int64_t>> searchFinds;
  static inline const std::string kSlow = "/media/slow.mp4";
  static inline const std::string kSide = "/media/side.mp4";
  static inline const std::string kOther = "/media/other.mp4";
  std::unique_ptr<SceneContentController> scenes;
  // Declared after the controller, so that it would be destroyed before it; TearDown ends it
  // explicitly in the same order.
  qv::Subscription followSchedule;
  // A virtual time that settle() has to pass before it returns. A test can raise it when work
  // starts later than the loading and saving flags show; 0 asks for nothing.
  int64_t settledAfter = 0;
};

}  // namespace
