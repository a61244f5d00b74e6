// Fixture of the live display control tests: a display list from a faked display plug-in, a real
// playback notifier with fake preview players, a fake live display surface that records every
// call with its virtual time and answers positions from a table (or from a clip playing on virtual
// time, which also tells what it played), fake network sync and stability ports, and the file log
// read back line by line.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/keep_display_awake.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/one_shot.h"
#include "support/display_reply.h"
#include "support/fake_keep_awake.h"
#include "support/qv_test.h"

namespace livectl {

using namespace quorvel;
using std::chrono::milliseconds;

// A display's video playing on virtual time from `startedAtMs`, `rate` ms of media per ms (a loaded
// machine plays a little slow), looping every `lengthMs`. Its decoder tells what it played (the
// media time and the passes) until it freezes at `frozenAtMs`; from then on it draws nothing new,
// and its position stands still too unless `positionRunsOn` (the player's clock goes on while no
// frame is drawn).
struct PlayedClip {
  int64_t lengthMs = 0;
  double rate = 1.0;
  int64_t startedAtMs = 0;
  std::optional<int64_t> frozenAtMs;
  bool positionRunsOn = false;

  static PlayedClip from(int64_t startedAtMs, int64_t lengthMs, double rate = 1.0) {
    PlayedClip c;
    c.lengthMs = lengthMs;
    c.rate = rate;
    c.startedAtMs = startedAtMs;
    return c;
  }
  int64_t mediaAt(int64_t nowMs) const { return static_cast<int64_t>(static_cast<double>(nowMs - startedAtMs) * rate); }
  int64_t playedAt(int64_t nowMs) const { return mediaAt(frozenAtMs ? std::min(nowMs, *frozenAtMs) : nowMs); }
  int64_t positionAt(int64_t nowMs) const { return (positionRunsOn ? mediaAt(nowMs) : playedAt(nowMs)) % lengthMs; }
  // Frozen from now on, or, when frozen, playing on from where it froze.
  void freeze(int64_t nowMs) { frozenAtMs = nowMs; }
  void resume(int64_t nowMs) {
    if (!frozenAtMs) return;
    startedAtMs += nowMs - *frozenAtMs;
    frozenAtMs.reset();
  }
};

// What every fake surface of a test writes to and reads from.
struct SurfaceWorld {
  qv::Clock* clock = nullptr;
  int64_t t0 = 0;
  std::vector<std::string> calls;  // "<ms since t0> op args"
  std::map<std::string, std::optional<int64_t>> positions;
  // Displays whose video is a PlayedClip: their position and what they played come from it. Any
  // other display answers its position from `positions` and cannot tell what it played.
  std::map<std::string, PlayedClip> clips;
  int made = 0;
  int rebuilds = 0;
  int64_t rebuildDelayMs = 0;
  bool rebuildHangs = false;
  // Ends a hung rebuild (complete it before the test ends, so no rebuild is left waiting).
  qv::OneShot<> releaseHungRebuild;
  bool positionsFail = false;  // position queries throw
  // When set, positions come from it instead of the table, and a display's seek is made through
  // `seekDisplay` (an output simulated on the clock) instead of ending at once.
  std::function<std::optional<int64_t>(const std::string& id)> positionOf;
  std::function<QCoro::Task<void>(std::string id, int64_t position, std::optional<int64_t> dueIn)> seekDisplay;
  // When set, the whole output's seek ends when this does (an output that takes its time to land).
  std::function<QCoro::Task<void>(int64_t position, std::optional<int64_t> dueIn)> seekAll;
  // What a nudge answers (the output made it or not), once its time is over on the clock.
  bool nudges = true;
  std::function<void()> onPlay;
  class FakeSurface* last = nullptr;

  // Told of each call as it is recorded (the text without its time).
  std::function<void(const std::string& call)> onCall;

  void record(const std::string& s) {
    calls.push_back(std::to_string(clock->steadyNowMs() - t0) + " " + s);
    if (onCall) onCall(s);
  }
  // Calls whose text contains `part`.
  std::vector<std::string> callsWith(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.find(part) != std::string::npos) out.push_back(c);
    return out;
  }
};

class FakeSurface : public LiveDisplaySurface {
 public:
  explicit FakeSurface(SurfaceWorld& w) : w_(w) {}
  qv::Broadcast<LiveSurfaceSignal>& exitRequestStream() override { return exit_; }
  qv::Broadcast<std::string>& intervalControlStream() override { return interval_; }
  qv::Broadcast<LiveSurfaceSignal>& hudToggleStream() override { return hud_; }
  qv::Broadcast<std::string>& videoLoopedStream() override { return looped_; }
  qv::Broadcast<int64_t>& syncCorrectionStream() override { return corrections_; }
  qv::Broadcast<LiveContentFailure>& contentFailedStream() override { return contentFailed; }
  bool requiresLocalSync() const override { return mode_ == DisplayMode::independent; }

  QCoro::Task<void> show(std::vector<DisplayInfo> displays, DisplayMode mode,
                         std::optional<GlobalCanvasExtension>) override {
    mode_ = mode;
    std::string ids;
    for (const auto& d : displays) ids += (ids.empty() ? "" : ",") + d.id;
    w_.record("show " + ids + " " + enumName(mode));
    co_return;
  }
  QCoro::Task<void> close() override {
    w_.record("close");
    co_return;
  }
  void dispose() override { w_.record("dispose"); }
  QCoro::Task<void> loadContent(std::string id, MediaItem item) override {
    w_.record("loadContent " + id + " " + item.path);
    co_return;
  }
  QCoro::Task<void> clearContent(std::string id) override {
    w_.record("clearContent " + id);
    co_return;
  }
  QCoro::Task<void> clearAllContent() override {
    w_.record("clearAllContent");
    co_return;
  }
  QCoro::Task<void> play() override {
    w_.record("play");
    if (w_.onPlay) w_.onPlay();
    co_return;
  }
  QCoro::Task<void> pause() override {
    w_.record("pause");
    co_return;
  }
  QCoro::Task<void> seekTo(milliseconds p, std::optional<milliseconds> dueIn) override {
    w_.record("seekTo " + std::to_string(p.count()) + (dueIn ? " due " + std::to_string(dueIn->count()) : ""));
    if (w_.seekAll) co_await w_.seekAll(p.count(), dueIn ? std::optional<int64_t>(dueIn->count()) : std::nullopt);
  }
  QCoro::Task<bool> nudge(milliseconds gain, milliseconds over) override {
    w_.record("nudge " + std::to_string(gain.count()) + " over " + std::to_string(over.count()));
    if (!w_.nudges) co_return false;
    co_await qv::delay(*w_.clock, over.count());
    co_return true;
  }
  QCoro::Task<void> seekDisplay(std::string id, milliseconds p, std::optional<milliseconds> dueIn) override {
    w_.record("seekDisplay " + id + " " + std::to_string(p.count()) +
              (dueIn ? " due " + std::to_string(dueIn->count()) : ""));
    if (w_.seekDisplay)
      co_await w_.seekDisplay(id, p.count(), dueIn ? std::optional<int64_t>(dueIn->count()) : std::nullopt);
  }
  QCoro::Task<std::optional<milliseconds>> getPositionFromDisplay(std::string id) override {
    if (w_.positionsFail) throw std::runtime_error("position query failed");
    if (w_.positionOf) {
      const std::optional<int64_t> ms = w_.positionOf(id);
      co_return ms ? std::optional<milliseconds>(*ms) : std::nullopt;
    }
    std::optional<milliseconds> out;
    if (auto clip = w_.clips.find(id); clip != w_.clips.end()) {
      out = milliseconds(clip->second.positionAt(w_.clock->steadyNowMs()));
      co_return out;
    }
    auto it = w_.positions.find(id);
    if (it != w_.positions.end() && it->second) out = milliseconds(*it->second);
    co_return out;
  }
  QCoro::Task<std::optional<VideoPlayed>> getPlayedFromDisplay(std::string id) override {
    std::optional<VideoPlayed> out;
    if (auto clip = w_.clips.find(id); clip != w_.clips.end()) {
      const int64_t played = clip->second.playedAt(w_.clock->steadyNowMs());
      out = VideoPlayed{played, played / clip->second.lengthMs};
    }
    co_return out;
  }
  QCoro::Task<std::optional<milliseconds>> getPrimaryPosition() override {
    std::optional<milliseconds> out;
    if (!w_.positions.empty() && w_.positions.begin()->second) out = milliseconds(*w_.positions.begin()->second);
    co_return out;
  }
  QCoro::Task<void> setVolume(std::string id, double v) override {
    w_.record("setVolume " + id + " " + std::to_string(static_cast<int>(v * 10)));
    co_return;
  }
  QCoro::Task<void> setDisplayMode(DisplayMode mode) override {
    mode_ = mode;
    co_return;
  }
  QCoro::Task<void> setCanvasExtension(std::optional<GlobalCanvasExtension>) override { co_return; }
  QCoro::Task<void> updateCropRects() override { co_return; }
  QCoro::Task<void> setLooping(bool) override { co_return; }
  QCoro::Task<void> broadcastLooping(bool) override { co_return; }
  QCoro::Task<void> blankAll() override {
    w_.record("blankAll");
    co_return;
  }
  QCoro::Task<void> unblankAll() override {
    w_.record("unblankAll");
    co_return;
  }
  QCoro::Task<void> fadeToBlackAll(int64_t ms) override {
    w_.record("fadeToBlackAll " + std::to_string(ms));
    co_return;
  }
  QCoro::Task<void> fadeFromBlackAll(int64_t ms) override {
    w_.record("fadeFromBlackAll " + std::to_string(ms));
    co_return;
  }
  QCoro::Task<void> prepareContent(DisplayMode mode, std::vector<std::pair<std::string, MediaItem>> videos,
                                   std::optional<GlobalCanvasExtension>) override {
    std::string shown;
    for (const auto& [id, item] : videos) shown += " " + id + "=" + item.path;
    w_.record("prepare " + enumName(mode) + shown);
    co_return;
  }
  QCoro::Task<void> releasePreparedContent() override {
    w_.record("release");
    co_return;
  }
  QCoro::Task<void> rebuildVideoDecoders() override {
    ++w_.rebuilds;
    w_.record("rebuild");
    if (w_.rebuildHangs) {
      qv::OneShot<> release = w_.releaseHungRebuild;
      co_await release;
    }
    if (w_.rebuildDelayMs > 0) co_await qv::delay(*w_.clock, w_.rebuildDelayMs);
  }
  std::string surfaceType() const override { return "FakeSurface"; }

  qv::Broadcast<LiveSurfaceSignal> exit_, hud_;
  qv::Broadcast<std::string> interval_, looped_;
  qv::Broadcast<int64_t> corrections_;
  qv::Broadcast<LiveContentFailure> contentFailed;

 private:
  SurfaceWorld& w_;
  DisplayMode mode_ = DisplayMode::mirrored;
};

using qvtest::FakeKeepAwake;

class FakePlayer : public PreviewVideoPlayer {
 public:
  explicit FakePlayer(int64_t durationMs) : durationMs_(durationMs) {}
  bool isInitialized() const override { return true; }
  int64_t position() const override { return position_; }
  int64_t duration() const override { return durationMs_; }
  QCoro::Task<void> setVolume(double v) override {
    volume = v;
    co_return;
  }
  QCoro::Task<void> play() override {
    playing = true;
    co_return;
  }
  QCoro::Task<void> pause() override {
    playing = false;
    co_return;
  }
  QCoro::Task<void> seekTo(int64_t p) override {
    position_ = p;
    ++seeks;
    co_return;
  }
  QCoro::Task<void> dispose() override { co_return; }
  int64_t durationMs_;
  int64_t position_ = 0;
  double volume = 1.0;
  bool playing = false;
  int seeks = 0;
};

struct Disp {
  std::string id;
  bool primary = false;
};

class LiveControlTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
    FileLogService::resetForTests();
    FileLogService::instance().initialize();
    SyncLogService::resetForTests();
    world.clock = &clock;
    LiveDisplayFactory::setMakerForTesting([this]() -> QCoro::Task<std::unique_ptr<LiveDisplaySurface>> {
      ++world.made;
      auto s = std::make_unique<FakeSurface>(world);
      world.last = s.get();
      co_return std::unique_ptr<LiveDisplaySurface>(std::move(s));
    });
    cache.setOriginalDurationLookup({});
    playback = std::make_unique<PlaybackNotifier>(displays, PreferencesService::instance(), cache);
    LiveDisplayPorts ports;
    ports.isServer = [this] { return isServer; };
    ports.isClient = [this] { return isClient; };
    ports.resetSeekCompensation = [this] { ++seekCompensationResets; };
    ports.broadcastPlaying = [this] { ++playingBroadcasts; };
    ports.estimatedServerPosition = [this] { return serverEstimate; };
    ports.startedOnServerTimeline = [this] { world.record("started on the server's timeline"); };
    ports.localToleranceMs = [this] { return toleranceMs; };
    ports.recordLocalDrift = [this](int64_t d) { drifts.push_back(d); };
    ports.recordCorrection = [this](bool local) { localCorrections += local ? 1 : 0; };
    ports.focusMainWindow = [this] { ++focusRequests; };
    ports.isDemoMode = [this] { return demoMode; };
    ports.onVideoLooped = [this](const std::string& id) {
      if (videoLooped) videoLooped(id);
    };
    ports.onIntervalControl = [this](const std::string& command) {
      if (intervalControl) intervalControl(command);
    };
    live = std::make_unique<LiveDisplayNotifier>(displays, *playback, std::move(ports), keepAwake, clock);
  }
  void TearDown() override {
    finishWorkers();
    // The notifier's timers stop with it; what it left waiting on the virtual clock (a correction
    // held until it is due, a simulated seek) then runs to its end and finds it gone.
    live.reset();
    clock.advance(kRunOutMs);
    playback.reset();
    LiveDisplayFactory::setMakerForTesting({});
    FileLogService::resetForTests();
    SyncLogService::resetForTests();
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }

  static constexpr int64_t kRunOutMs = 10 * 60'000;

  // Lets the worker threads finish (a duration probe of the playback's cache) and delivers their
  // answers, while everything they resume still lives: after the fixture, an answer would reach
  // its cache in the next test.
  void finishWorkers() {
    QThreadPool::globalInstance()->waitForDone(60'000);
    qvtest::drainEvents();
  }

  // Displays side by side, left to right.
  void setDisplays(const std::vector<Disp>& list) {
    std::vector<qvtest::DisplayEntry> entries;
    for (const auto& d : list) entries.push_back({d.id, "Screen " + d.id, d.primary});
    host.answer("getAllDisplays", qv::MethodResponse::success(qvtest::sideBySideDisplays(entries)));
    qvtest::runTask(displays.refresh());
    ASSERT_EQ(displays.displays().size(), list.size());
  }

  // Independent mode: every display plays its own video of the given length; the preview
  // players give the sync groups.
  void independentVideos(const std::vector<std::pair<std::string, int64_t>>& videos) {
    playback->setDisplayMode(DisplayMode::independent);
    for (const auto& [id, ms] : videos) {
      playback->setContentItem(id, MediaItem::video("/media/" + id + ".mp4"));
      auto p = std::make_shared<FakePlayer>(ms);
      players.push_back(p);
      playback->videoControllers.set(id, p);
    }
    playback->updateDurations();
  }
  // Mirrored mode: one video on every display, one shared preview player.
  void mirroredVideo(int64_t ms) {
    playback->setDisplayMode(DisplayMode::mirrored);
    for (const auto& d : displays.displays()) playback->setContentItem(d.id, MediaItem::video("/media/m.mp4"));
    auto p = std::make_shared<FakePlayer>(ms);
    players.push_back(p);
    playback->sharedVideoController = p;
    playback->updateDurations();
  }

  // Starts a task and runs virtual time until it has finished (or `limitMs` passed).
  template <typename T>
  bool runFor(QCoro::Task<T>& t, int64_t limitMs = 5000, int64_t step = 50) {
    for (int64_t waited = 0; !t.isReady() && waited <= limitMs; waited += step) clock.advance(step);
    return t.isReady();
  }
  void goLive() {
    world.t0 = clock.steadyNowMs();
    auto t = live->goLive();
    ASSERT_TRUE(runFor(t, 3000, 100));
  }
  void stopLive() {
    auto t = live->stopLive();
    ASSERT_TRUE(runFor(t, 300, 100));
  }

  // Lines of the file log that contain `part`.
  std::vector<std::string> logLines(const std::string& part) const {
    QFile f(FileLogService::instance().currentFilePath());
    std::vector<std::string> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& l : QString::fromUtf8(f.readAll()).split('\n')) {
      if (l.toStdString().find(part) != std::string::npos) out.push_back(l.toStdString());
    }
    return out;
  }
  std::vector<std::string> syncLog() const {
    std::vector<std::string> out;
    for (const auto& e : SyncLogService::instance().logs()) out.push_back(e.message);
    return out;
  }

  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), kDisplayChannel};
  DisplayService displays{messenger.app()};
  MediaDurationCache cache;
  std::unique_ptr<PlaybackNotifier> playback;
  std::unique_ptr<LiveDisplayNotifier> live;
  std::vector<std::shared_ptr<FakePlayer>> players;
  FakeKeepAwake keepAwake;
  SurfaceWorld world;

  bool isServer = false;
  bool isClient = false;
  std::optional<int64_t> serverEstimate;
  int toleranceMs = 40;
  std::vector<int64_t> drifts;
  int localCorrections = 0;
  int seekCompensationResets = 0;
  int playingBroadcasts = 0;
  int focusRequests = 0;
  bool demoMode = false;
  // Where the output windows' video ends and cues go (empty: nowhere).
  std::function<void(const std::string& displayId)> videoLooped;
  std::function<void(const std::string& command)> intervalControl;
};

}  // namespace livectl
