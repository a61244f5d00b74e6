// The main screen over the real composition root, with fakes only at the edges: the host's
// channels answered on the engine, the displays of a scripted display plug-in, a MIDI facility
// without devices, UDP on an in-memory bus, a live surface that records, the main window and its
// dialogs as scripts, and the virtual clock.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>
#include <deque>
#include <memory>

#include "app/app_services.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/distribution_channel.h"
#include "app/core/services/extended_loop_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/core/services/keep_display_awake.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/core/services/lock_file_service.h"
#include "app/core/services/menu_actions.h"
#include "app/core/services/native_window_channel.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/services/transcode_service.h"
#include "app/core/sync/content_http_server.h"
#include "app/core/sync/datagram_socket.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/midi/infrastructure/midi_device_facility.h"
#include "app/features/midi/infrastructure/midi_service.h"
#include "app/l10n/app_localizations_delegate.h"
#include "engine/engine.h"
#include "support/display_reply.h"
#include "support/fake_keep_awake.h"
#include "support/qv_test.h"
#include "support/shell/fake_ports.h"

namespace shelltest {

using namespace quorvel;

class NoMidiDevices : public MidiDeviceFacility {
 public:
  QCoro::Task<std::optional<std::vector<MidiFacilityDevice>>> devices() override {
    co_return std::vector<MidiFacilityDevice>{};
  }
  QCoro::Task<void> connect(MidiFacilityDevice) override { throw std::runtime_error("no device"); }
  void disconnect(const MidiFacilityDevice&) override {}
  void send(const std::vector<uint8_t>&) override {}
  qv::Broadcast<std::vector<uint8_t>>* packets() override { return nullptr; }
  qv::Broadcast<QString>* setupChanges() override { return nullptr; }
};

using qvtest::FakeKeepAwake;

// The pad LEDs the composition root writes to: the writer a test put in `target` (before the screen
// starts), else the root's own.
class LedRelay : public MidiLedWriter {
 public:
  MidiLedWriter* target = nullptr;
  MidiLedWriter* fallback = nullptr;
  QCoro::Task<void> updateLeds(std::vector<IntervalScene> scenes, int currentIndex) override {
    return writer().updateLeds(std::move(scenes), currentIndex);
  }
  QCoro::Task<void> clearAllLeds(bool force) override { return writer().clearAllLeds(force); }

 private:
  MidiLedWriter& writer() { return target ? *target : *fallback; }
};

// The update service as a script: each check waits until the test answers it.
class ScriptedUpdates : public UpdateService {
 public:
  std::vector<bool> forced;  // one entry per check asked for
  bool autoPrompt = false;
  int promptsMarked = 0;
  UpdateCheckResult answer = UpdateCheckResult::failed("1.2.3", "offline");
  bool holdAnswers = false;
  qv::OneShot<> release;
  QCoro::Task<UpdateCheckResult> checkForUpdates(bool force) override {
    forced.push_back(force);
    if (holdAnswers) {
      qv::OneShot<> r = release;
      co_await r;
    }
    UpdateCheckResult a = answer;
    co_return a;
  }
  bool shouldAutoPrompt() const override { return autoPrompt; }
  void markPromptShown() override { ++promptsMarked; }
};

// Waits the fakes below hold open for the length of a test (a controller or a player that stopped
// answering). The harness answers them once the screen is disposed, so nothing the test started
// stays suspended after it.
inline std::vector<qv::OneShot<>>& heldOpenWaits() {
  static std::vector<qv::OneShot<>> waits;
  return waits;
}

// A MIDI LED writer whose clear never completes (a controller that stopped answering).
class HangingLeds : public MidiLedWriter {
 public:
  HangingLeds() { heldOpenWaits().push_back(never_); }
  QCoro::Task<void> updateLeds(std::vector<IntervalScene>, int) override { co_return; }
  QCoro::Task<void> clearAllLeds(bool) override {
    qv::OneShot<> never = never_;
    co_await never;
  }

 private:
  qv::OneShot<> never_;
};

// A preview player whose disposal never completes, or completes at once.
class FakePlayer : public PreviewVideoPlayer {
 public:
  explicit FakePlayer(bool hangs) : hangs_(hangs) {
    if (hangs_) heldOpenWaits().push_back(never_);
  }
  bool isInitialized() const override { return true; }
  int64_t position() const override { return 0; }
  int64_t duration() const override { return 10000; }
  QCoro::Task<void> setVolume(double) override { co_return; }
  QCoro::Task<void> play() override { co_return; }
  QCoro::Task<void> pause() override { co_return; }
  QCoro::Task<void> seekTo(int64_t) override { co_return; }
  QCoro::Task<void> dispose() override {
    ++disposals;
    if (hangs_) {
      qv::OneShot<> never = never_;
      co_await never;
    }
  }
  int disposals = 0;

 private:
  bool hangs_;
  qv::OneShot<> never_;
};

// An editor preview player whose opening waits until the test lets it finish.
class HeldPreviewPlayer : public EditorPreviewPlayer {
 public:
  HeldPreviewPlayer(std::string path, qv::OneShot<> release) : path_(QString::fromStdString(path)), release_(release) {}
  QCoro::Task<void> initialize() override {
    opening = true;
    qv::OneShot<> r = release_;
    co_await r;
    initialized_ = true;
  }
  QCoro::Task<void> setLooping(bool) override { co_return; }
  bool isPlaying() const override { return false; }
  const QString& filePath() const override { return path_; }
  bool isInitialized() const override { return initialized_; }
  int64_t position() const override { return 0; }
  int64_t duration() const override { return 10000; }
  QCoro::Task<void> setVolume(double) override { co_return; }
  QCoro::Task<void> play() override { co_return; }
  QCoro::Task<void> pause() override { co_return; }
  QCoro::Task<void> seekTo(int64_t) override { co_return; }
  QCoro::Task<void> dispose() override {
    initialized_ = false;
    co_return;
  }
  void setSuspended(bool s) override { suspended = s; }
  bool opening = false;
  bool suspended = false;

 private:
  QString path_;
  qv::OneShot<> release_;
  bool initialized_ = false;
};

// A live surface that shows nothing and answers everything.
class QuietSurface : public LiveDisplaySurface {
 public:
  qv::Broadcast<LiveSurfaceSignal>& exitRequestStream() override { return exit_; }
  qv::Broadcast<std::string>& intervalControlStream() override { return interval_; }
  qv::Broadcast<LiveSurfaceSignal>& hudToggleStream() override { return hud_; }
  qv::Broadcast<std::string>& videoLoopedStream() override { return looped_; }
  qv::Broadcast<int64_t>& syncCorrectionStream() override { return corrections_; }
  qv::Broadcast<LiveContentFailure>& contentFailedStream() override { return contentFailed; }
  bool requiresLocalSync() const override { return false; }
  QCoro::Task<void> show(std::vector<DisplayInfo>, DisplayMode, std::optional<GlobalCanvasExtension>) override {
    co_return;
  }
  QCoro::Task<void> close() override { co_return; }
  void dispose() override {}
  QCoro::Task<void> loadContent(std::string, MediaItem) override { co_return; }
  QCoro::Task<void> clearContent(std::string) override { co_return; }
  QCoro::Task<void> clearAllContent() override { co_return; }
  QCoro::Task<void> play() override { co_return; }
  QCoro::Task<void> pause() override { co_return; }
  QCoro::Task<void> seekTo(std::chrono::milliseconds, std::optional<std::chrono::milliseconds>) override { co_return; }
  QCoro::Task<void> seekDisplay(std::string, std::chrono::milliseconds,
                                std::optional<std::chrono::milliseconds>) override {
    co_return;
  }
  QCoro::Task<std::optional<std::chrono::milliseconds>> getPositionFromDisplay(std::string) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<std::chrono::milliseconds>> getPrimaryPosition() override { co_return std::nullopt; }
  QCoro::Task<void> setVolume(std::string, double) override { co_return; }
  QCoro::Task<void> setDisplayMode(DisplayMode) override { co_return; }
  QCoro::Task<void> setCanvasExtension(std::optional<GlobalCanvasExtension>) override { co_return; }
  QCoro::Task<void> updateCropRects() override { co_return; }
  QCoro::Task<void> setLooping(bool) override { co_return; }
  QCoro::Task<void> broadcastLooping(bool looping) override {
    loopingBroadcasts.push_back(looping);
    co_return;
  }
  QCoro::Task<void> blankAll() override { co_return; }
  QCoro::Task<void> unblankAll() override { co_return; }
  QCoro::Task<void> fadeToBlackAll(int64_t) override { co_return; }
  QCoro::Task<void> fadeFromBlackAll(int64_t) override { co_return; }
  QCoro::Task<void> rebuildVideoDecoders() override { co_return; }
  std::string surfaceType() const override { return "QuietSurface"; }
  std::vector<bool> loopingBroadcasts;
  qv::Broadcast<LiveContentFailure> contentFailed;

 private:
  qv::Broadcast<LiveSurfaceSignal> exit_, hud_;
  qv::Broadcast<std::string> interval_, looped_;
  qv::Broadcast<int64_t> corrections_;
};

class ComposerHarness : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
    FileLogService::resetForTests();  // lines go to the console, where the tests read them
    SyncLogService::resetForTests();
    LockFileService::resetForTests();
    ASSERT_TRUE(LockFileService::instance().tryAcquireLock().acquired());
    ComposerScreenState::setSessionUnlockCompleter(std::nullopt);
    LiveDisplayFactory::setMakerForTesting([this]() -> QCoro::Task<std::unique_ptr<LiveDisplaySurface>> {
      auto s = std::make_unique<QuietSurface>();
      surface = s.get();
      co_return std::unique_ptr<LiveDisplaySurface>(std::move(s));
    });

    engine = std::make_unique<qv::Engine>(qv::EngineRole::Main, std::vector<std::string>{});
    displayHost = std::make_unique<qvtest::RecordingChannel>(engine->hostMessenger(), kDisplayChannel);
    displayHost->answerWith("getAllDisplays", [this](const qv::Value&) {
      return qv::MethodResponse::success(qvtest::sideBySideDisplays(hostDisplays));
    });
    displayEvents = std::make_unique<qv::EventChannel>(engine->hostMessenger(), kDisplayEventChannel);
    displayEvents->setStreamHandler({[this](const qv::Value&, std::unique_ptr<qv::EventSink> sink) {
                                       displaySink = std::move(sink);
                                       return std::optional<qv::MethodError>();
                                     },
                                     [](const qv::Value&) { return std::optional<qv::MethodError>(); }});
    windowHost = std::make_unique<qvtest::RecordingChannel>(engine->hostMessenger(), kNativeWindowChannel);
    windowHost->answer("isSessionLocked", qv::MethodResponse::success(qv::Value(false)));
    webViewHost = std::make_unique<qvtest::RecordingChannel>(engine->hostMessenger(), "quorvel/native_webview");
    webViewHost->answer("disposeAll", qv::MethodResponse::success(qv::Value(true)));

    displays = std::make_unique<DisplayService>(engine->appMessenger());
    schedule = std::make_unique<ScheduleService>(clock, PreferencesService::instance());
    midi = std::make_unique<MidiService>(midiFacilityInUse ? *midiFacilityInUse : midiFacility, &clock);
    nativeWindow = std::make_unique<NativeWindowChannel>(engine->appMessenger(), FileLogService::instance(),
                                                         []() { return LockFileService::instance().holdsLock(); });
    distribution = std::make_unique<DistributionChannel>(engine->appMessenger());
    AppCore core{clock,
                 PreferencesService::instance(),
                 FileLogService::instance(),
                 SyncLogService::instance(),
                 LockFileService::instance(),
                 *displays,
                 *schedule,
                 ExtendedLoopService::instance(),
                 FileResolutionService::instance(),
                 *midi,
                 menu,
                 TranscodeService::instance()};
    AppEdges edges{engine->appMessenger(),
                   multiWindowFacility,
                   nullptr,
                   *nativeWindow,
                   *distribution,
                   &keepAwake,
                   [this]() {
                     return std::make_unique<UdpService>(
                         syncLog, UdpServiceConfig{9201, "127.255.255.255", 0},
                         [this]() { return bus.createSocket("10.1.0.2"); }, clock);
                   },
                   "1.2.3",
                   &ledRelay};
    // Real sockets: the composition root's own UDP service, on the port and broadcast address given
    // in QUORVEL_SYNC_PORT and QUORVEL_SYNC_BROADCAST.
    if (realUdp) edges.udpFactory = nullptr;
    app = std::make_unique<AppServices>(core, edges);
    // A server role's content server listens on loopback, on a port of the system's choosing:
    // tests running side by side never meet on the usual port (one that cannot listen fails the
    // role's start). Clients still look for the usual port.
    if (!realUdp) {
      app->networkSync.setContentServerFactory(
          [] {
            return std::make_unique<ContentHttpServer>(ContentServerConfig{"127.0.0.1", 0});
          },
          kContentServerPort);
    }
    ledRelay.fallback = &app->midiLeds;
  }

  void TearDown() override {
    forgetTestCallbacks();
    // Let saves still waiting for the store finish while the screen and its services live.
    PreferencesService::instance().flush();
    qvtest::drainEvents();
    if (state) state->dispose();
    for (auto& wait : heldOpenWaits()) wait.complete();
    heldOpenWaits().clear();
    // A sync role's periodic work (a client's clock refresh every 30 s) would start anew at the
    // end of the run-out and be left waiting: the roles stop first, as when the program closes.
    app->networkSync.dispose();
    runOut();
    state.reset();
    app.reset();
    nativeWindow.reset();
    distribution.reset();
    midi.reset();
    schedule.reset();
    displays.reset();
    displayEvents.reset();
    displaySink.reset();
    webViewHost.reset();
    windowHost.reset();
    displayHost.reset();
    engine.reset();
    qvtest::drainEvents();
    LiveDisplayFactory::setMakerForTesting({});
    LockFileService::resetForTests();
    SyncLogService::resetForTests();
    FileLogService::resetForTests();
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }

  static constexpr int64_t kRunOutMs = 10 * 60'000;
  // Bounds a wait for the worker threads that only ends a hang.
  static constexpr int kWorkersBoundMs = 60'000;

  // The test's body has ended, and with it the locals its callbacks may have captured: what the
  // program still calls from here on (a scene load resuming in the teardown opens a player, the
  // screen redraws) reaches the harness's own stand-ins. A test that failed half-way leaves more
  // of its work running than one that passed.
  void forgetTestCallbacks() {
    previewPlayers = [](const std::string& path) {
      qv::OneShot<> opened;
      opened.complete();
      return std::make_shared<HeldPreviewPlayer>(path, opened);
    };
    // A test's own LED writer ended with its body: the closing clear goes to the program's own.
    ledRelay.target = nullptr;
    dialogs.onWait = nullptr;
    dialogs.onFolderAsked = nullptr;
    if (state) {
      state->setRebuild([this]() { ++rebuilds; });
      state->setPositionRefresh([this]() { ++positionRefreshes; });
      state->setFocusRequest([this]() { ++focusRequests; });
    }
  }

  // Work still waiting runs to its end while the objects it belongs to still live: on the virtual
  // clock (LED pacing, a start-up step, a player's disposal, a scene's next step) and on the worker
  // threads (a file search or a duration probe of a scene load, whose answer would otherwise
  // resume the chain in the next test, after this one's objects are gone). Left waiting, a
  // coroutine frame would stay suspended for good. Each round lets the workers finish, delivers
  // their answers and runs the clock on; it ends once a round started nothing new on a worker.
  void runOut() {
    QThreadPool& workers = *QThreadPool::globalInstance();
    for (int round = 0; round < 10; ++round) {
      workers.waitForDone(kWorkersBoundMs);
      qvtest::drainEvents();
      clock.advance(kRunOutMs);
      qvtest::drainEvents();
      if (workers.activeThreadCount() == 0) break;
    }
  }

  PreferencesService& prefs() { return PreferencesService::instance(); }
  // Stores a show whose one time-of-day scene plays a clip (a placeholder file the preview
  // player fakes open) on display 0; returns the clip's path.
  QString storeOneClipShow() {
    const QString clip = root() + "/clip.mp4";
    QFile f(clip);
    if (f.open(QIODevice::WriteOnly)) f.write("a video");
    CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    DaySchedule day = combined.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
    ContentItems items;
    items.set(0, MediaItem::fromPath(clip.toStdString()));
    day.scenes.front() = day.scenes.front().copyWith({.contentItems = items});
    combined = combined.copyWith({.timeOfDaySchedule = combined.timeOfDaySchedule.updateDaySchedule(day)});
    prefs().setString("schedule_data", combined.toJsonText());
    return clip;
  }

  ComposerServices services() {
    ComposerServices b = app->composerServices();
    return ComposerServices{b.clock, b.prefs, b.fileLog, b.syncLog, b.multiWindow, b.displays, b.schedule,
                            b.scheduleNotifier, b.playback, b.liveDisplay, b.liveScenes, b.liveShow, b.serverFollower,
                            b.goLive, b.networkSync, b.syncStability, b.topologySupervisor, b.menuActions, b.lockFile,
                            b.extendedLoops, b.fileResolution, b.nativeWindow, b.midiDevice, b.midiInput, b.midiRuntime,
                            updates, b.messenger, b.durations, b.bookmarks,
                            // Decided at each opening: the teardown takes the test's factory away.
                            [this, own = b.previewPlayers](const std::string& path) {
                              return previewPlayers ? previewPlayers(path) : own(path);
                            },
                            b.transcode};
  }

  // Creates the main screen's state object and runs its initialisation; the start-up sequence
  // then runs on as the clock and the loop move.
  ComposerScreenState& startScreen(bool improperShutdown = false) {
    ComposerPorts ports{window,
                        dialogs,
                        dialogs,
                        [this]() -> const AppLocalizations& { return *en; },
                        [this](int code) {
                          exits.push_back(code);
                          exitAtMs = clock.steadyNowMs();
                        },
                        [this](int64_t ms) { watchdogs.push_back(ms); },
                        [this](int64_t bound) {
                          randomBounds.push_back(bound);
                          return randomDelay;
                        },
                        "1.2.3"};
    ledRelay.target = leds;
    state = std::make_unique<ComposerScreenState>(services(), std::move(ports), improperShutdown);
    state->setRebuild([this]() { ++rebuilds; });
    state->setPositionRefresh([this]() { ++positionRefreshes; });
    state->setFocusRequest([this]() { ++focusRequests; });
    state->initState();
    settle();
    return *state;
  }

  // Lets the loop and the virtual clock run `ms` further.
  void settle(int64_t ms = 0) {
    qvtest::drainEvents();
    clock.advance(ms);
    qvtest::drainEvents();
    clock.runDue();
    qvtest::drainEvents();
  }

  // Runs a task to its end while the virtual clock moves on in small steps (at most `limitMs`).
  void runOnVirtualTime(QCoro::Task<void>&& task, int64_t limitMs = 60'000) {
    bool done = false;
    auto body = [&]() -> QCoro::Task<void> {
      co_await std::move(task);
      done = true;
    };
    auto running = body();
    for (int64_t t = 0; !done && t <= limitMs; t += 10) settle(10);
    // What the task waits for may run on a worker thread (file reads and searches) that a busy
    // machine has not scheduled yet: go on in real time as well.
    qvtest::waitFor([&]() {
      settle(10);
      return done;
    });
    ASSERT_TRUE(done) << "the task did not end within " << limitMs << " ms of virtual time";
  }

  // Goes fullscreen live on the quiet surface, as live display control does.
  void goFullscreenLive() {
    runOnVirtualTime(app->liveDisplay.goLive());
    ASSERT_TRUE(app->liveDisplay.state().isLive);
  }

  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  std::vector<qvtest::DisplayEntry> hostDisplays{{"left", "left", true}, {"right", "right", false}};
  std::unique_ptr<qv::Engine> engine;
  std::unique_ptr<qvtest::RecordingChannel> displayHost, windowHost, webViewHost;
  std::unique_ptr<qv::EventChannel> displayEvents;
  std::unique_ptr<qv::EventSink> displaySink;
  std::unique_ptr<DisplayService> displays;
  std::unique_ptr<ScheduleService> schedule;
  NoMidiDevices midiFacility;
  // A facility with devices, when a test sets one before SetUp.
  MidiDeviceFacility* midiFacilityInUse = nullptr;
  // The secondary-window facility, when a test sets one before SetUp (none: no windows open).
  qv::MultiWindow* multiWindowFacility = nullptr;
  std::unique_ptr<MidiService> midi;
  MenuActions menu;
  std::unique_ptr<NativeWindowChannel> nativeWindow;
  std::unique_ptr<DistributionChannel> distribution;
  FakeKeepAwake keepAwake;
  ConsoleSyncLog syncLog{true};  // the sync log dropped; file and console lines reach the console
  InMemoryDatagramBus bus{clock};
  // Set before SetUp: sync runs on real UDP sockets instead of the in-memory bus.
  bool realUdp = false;
  std::unique_ptr<AppServices> app;
  QuietSurface* surface = nullptr;

  FakeWindow window;
  FakeDialogs dialogs;
  ScriptedUpdates updates;
  // Makes the editor's preview players when set (the composition root's own otherwise).
  PreviewPlayerFactory previewPlayers;
  MidiLedWriter* leds = nullptr;
  LedRelay ledRelay;
  std::vector<int> exits;
  int64_t exitAtMs = -1;
  std::vector<int64_t> watchdogs;
  std::vector<int64_t> randomBounds;
  int64_t randomDelay = 3'600'000;
  int rebuilds = 0;
  int positionRefreshes = 0;
  int focusRequests = 0;
  std::unique_ptr<ComposerScreenState> state;
};

}  // namespace shelltest
