/*
 * Drives the Go Live orchestrator through starts and stops on a hand-moved clock and checks what
 * it does to the world around it. The fakes and port lambdas append each traced call as a line of
 * text to one shared trace, so a test can compare the order of steps across live display, sync,
 * loops, pads and editor in a single list. The fixture builds real preference, schedule and
 * display services under the orchestrator; a test sets scenes and role flags, awaits a start or
 * stop through finish(), then reads the trace, the logs and the schedule state. Delays pass when a
 * test advances the clock, so a task can be held half way and looked at.
 */
#include "app/providers/go_live/go_live_orchestrator.h"

#include <QtCore/QFile>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/live_show/live_display_control.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Everything the orchestration makes happen outside itself, in order.
using Trace = std::vector<std::string>;

// Stands in for the outputs. Each call is traced before it waits or throws, so a failed attempt
// still shows in the trace. The error and refuse settings stay in force until the test resets
// them, over several starts and stops.
class FakeLiveDisplay : public LiveDisplayControl {
 public:
  explicit FakeLiveDisplay(Trace& trace) : trace_(trace) {}
  // Stays not live on goLive, as live display control does in demo mode.
  bool refuse = false;
  std::optional<std::string> goLiveError;
  std::optional<std::string> stopLiveError;

  // The flag turns true after the 1000 ms wait, which leaves a stretch in which the orchestrator
  // is still starting. With refuse set the task ends normally but isLive() stays false, so a
  // caller has to ask isLive() and cannot take a finished task for success.
  QCoro::Task<void> goLive() override {
    trace_.push_back("goLive");
    if (goLiveError) throw std::runtime_error(*goLiveError);
    co_await qv::delay(1000);
    if (!refuse) live_ = true;
  }
  // Neither refuse nor goLiveError has an effect here; a controller start in these tests succeeds
  // once it gets this far.
  QCoro::Task<void> goLiveController() override {
    trace_.push_back("goLiveController");
    co_await qv::delay(10);
    live_ = true;
    controller_ = true;
  }
  // A failure is thrown after the wait and before the flag is cleared, so the display is still
  // live afterwards and a second stop has something to stop.
  QCoro::Task<void> stopLive() override {
    trace_.push_back("stopLive");
    co_await qv::delay(200);
    if (stopLiveError) throw std::runtime_error(*stopLiveError);
    live_ = false;
  }
  QCoro::Task<void> stopControllerLive() override {
    trace_.push_back("stopControllerLive");
    live_ = false;
    controller_ = false;
    co_return;
  }
  bool isLive() const override { return live_; }
  bool isControllerMode() const override { return controller_; }

 private:
  // Refers to the fixture's trace, which must outlive the fake. The pad fake writes to the same
  // one, and that is what makes the order between outputs and pads comparable.
  Trace& trace_;
  bool live_ = false;
  bool controller_ = false;
};

// Pad feedback that writes down what it is told. The LED tasks end without waiting, so they add no
// virtual time to a run.
class FakeMidi : public GoLiveMidiFeedback {
 public:
  explicit FakeMidi(Trace& trace) : trace_(trace) {}
  void setLiveState(int index, bool live) override {
    trace_.push_back("midi.setLiveState(" + std::to_string(index) + "," + (live ? "true" : "false") + ")");
  }
  // Records the number of scenes and not which ones: two interval scenes give
  // "midi.onMappingsChanged(2)".
  void onMappingsChanged(std::vector<IntervalScene> scenes) override {
    trace_.push_back("midi.onMappingsChanged(" + std::to_string(scenes.size()) + ")");
  }
  QCoro::Task<void> updateLeds() override {
    trace_.push_back("midi.updateLeds");
    co_return;
  }
  QCoro::Task<void> clearLeds() override {
    trace_.push_back("midi.clearLeds");
    co_return;
  }

 private:
  Trace& trace_;
};

// Writes each entry followed by a space, in the order the container yields them, so expected texts
// end in a space: a.mp4 with audio and b.mp4 without give "/v/a.mp4+audio /v/b.mp4 ". No needs
// give an empty text.
std::string needsText(const VideoAudioNeeds& needs) {
  std::string out;
  for (const auto& [path, audio] : needs) out += path.toStdString() + (audio ? "+audio " : " ");
  return out;
}

// Gives a scene of either kind these videos in place of the content it had, as tuples of display,
// path and audio. An empty audio value leaves the display out of the audio map, which is a
// different input from an explicit false.
template <typename Scene>
Scene withVideos(Scene scene, std::vector<std::tuple<int, std::string, std::optional<bool>>> videos) {
  ContentItems items;
  AudioEnabledMap audio;
  for (const auto& [display, path, on] : videos) {
    items.set(display, MediaItem::video(path));
    if (on) audio.set(display, *on);
  }
  scene.contentItems = items;
  scene.audioEnabled = audio;
  return scene;
}

IntervalScene intervalScene(const std::string& name) { return IntervalScene::defaultScene(name); }

// Start and end are minutes from midnight: 600 is 10:00, 780 is 13:00 and 1440 is the end of the
// day.
ScheduleScene timedScene(const std::string& name, int start, int end) {
  ScheduleScene s = ScheduleScene::allDay(name);
  s.startMinutes = start;
  s.endMinutes = end;
  return s;
}

// Read in the machine's own time zone, so 12:00 here is noon for the schedule wherever the tests
// run.
int64_t localMs(int h, int m) { return QDateTime(QDate(2026, 3, 10), QTime(h, m, 0)).toMSecsSinceEpoch(); }

// Awaits a task and leaves its value where a plain loop can poll for it. The target must outlive
// the returned task, and the caller has to keep that task. If the inner task throws, the target
// stays empty.
template <typename T>
QCoro::Task<void> into(QCoro::Task<T> task, std::optional<T>* out) {
  T value = co_await std::move(task);
  *out = value;
}

// Collects the debug console while alive.
using qvtest::ConsoleCapture;

// Holds the services, the orchestrator and the answers its ports give. Tests change the flags and
// errors below between runs; the port lambdas read them at the moment of the call, so no new
// orchestrator is needed for that.
class GoLiveTest : public qvtest::UserDirTest {
 protected:
  // The singletons are reset before preferences are loaded, so nothing carries over from an
  // earlier test, and the clock is set to noon before the schedule service is built on it. Looping
  // is "seamless" so that a scene with a video leads to loop generation unless a test says
  // otherwise. The file log is reset but not initialised; tests that read it do that themselves.
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    SyncLogService::resetForTests();
    FileLogService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    LocalPreferences(prefs()).setLoopingMode("seamless");
    clock.setWallNowMs(localMs(12, 0));
    schedule = std::make_unique<ScheduleService>(clock, prefs());
    displays = std::make_unique<DisplayService>(messenger.app());
    scheduleNotifier = std::make_unique<ScheduleNotifier>(*schedule, *displays, prefs());
    qvtest::drainEvents();

    makeOrchestrator();
  }
  // The orchestrator with every port connected to the trace, the screen's included.
  void makeOrchestrator() {
    // The lambdas capture the fixture and look up its members when called. The pads are the
    // exception: the pointer is copied here, so a test that sets midi has to call
    // makeOrchestrator() again.
    GoLivePorts ports;
    ports.serverIntervalSceneIndex = [this]() { return serverIndex; };
    ports.setCurrentIntervalScene = [this](std::optional<int> i) {
      trace.push_back("sync.setCurrentIntervalScene(" + (i ? std::to_string(*i) : std::string("none")) + ")");
    };
    ports.broadcastIntervalSceneChange = [this](int i) {
      trace.push_back("sync.broadcastIntervalSceneChange(" + std::to_string(i) + ")");
    };
    ports.generateExtendedLoops = [this](LoopBatch batch) -> QCoro::Task<LoopGenerationResult> {
      trace.push_back("generate(" + needsText(batch) + ")");
      co_return loopResult;
    };
    ports.logFallbacks = [this](const QStringList& paths) {
      trace.push_back("logFallbacks(" + paths.join(",").toStdString() + ")");
    };
    ports.isDemoMode = [this]() { return demo; };
    ports.isServer = [this]() { return server; };
    ports.isClient = [this]() { return client; };
    // Takes the server role as a side effect, so isServer answers true for the rest of a
    // controller run. The flag stays set after the run until a test clears it.
    ports.startAsServer = [this]() -> QCoro::Task<void> {
      trace.push_back("startAsServer");
      server = true;
      co_return;
    };
    ports.collectVideoAudioNeeds = [this]() { return currentNeeds; };
    ports.midi = midi;
    // The new orchestrator is built before the assignment destroys the old one, so for a moment
    // both refer to the same display, schedule and notifier.
    orchestrator = std::make_unique<GoLiveOrchestrator>(live, *schedule, *scheduleNotifier, prefs(), ports, clock);
    orchestrator->setScreenPort(screenPort());
  }
  // What the main screen lends, traced.
  GoLiveScreenPort screenPort() {
    // showOptimizingDialog and editsStored are left unset, so with this port loops go through
    // generateExtendedLoops and a start has no edits to wait for. Tests that need either take this
    // port and add it.
    GoLiveScreenPort o;
    o.onRequestFocus = [this]() { trace.push_back("focus"); };
    o.onPlayingChanged = [this](bool on) { trace.push_back(std::string("playing:") + (on ? "true" : "false")); };
    o.onDemoModeGoLiveWarning = [this]() { trace.push_back("demoWarning"); };
    o.loadScheduleSceneContent = [this](ScheduleScene s) -> QCoro::Task<void> {
      trace.push_back("loadSchedule(" + s.name + ")");
      // The copy lives in the coroutine's own frame and shares its completion with sceneHeld. One
      // test destroys the orchestrator, and with it this lambda, while the wait is on; the lines
      // after the wait therefore use nothing captured.
      const qv::OneShot<> held = sceneHeld;
      co_await held;
      co_await qv::delay(50);
    };
    o.loadIntervalSceneContent = [this](IntervalScene s) -> QCoro::Task<void> {
      trace.push_back("loadInterval(" + s.name + ")");
      co_await qv::delay(50);
    };
    o.onHideContent = [this]() { trace.push_back("hide"); };
    o.onRestoreIntervalScene = [this](IntervalScene s) -> QCoro::Task<void> {
      trace.push_back("restoreInterval(" + s.name + ")");
      if (restoreError) throw std::runtime_error(*restoreError);
      co_return;
    };
    // An error is thrown before the wait, so a failing restore does not need sceneHeld to
    // complete.
    o.onRestoreScheduleScene = [this](ScheduleScene s) -> QCoro::Task<void> {
      trace.push_back("restoreSchedule(" + s.name + ")");
      if (restoreError) throw std::runtime_error(*restoreError);
      const qv::OneShot<> held = sceneHeld;
      co_await held;
    };
    o.onRestoreFadeOnly = [this]() -> QCoro::Task<void> {
      trace.push_back("fadeOnly");
      if (fadeError) throw std::runtime_error(*fadeError);
      co_return;
    };
    return o;
  }
  // Takes things down against the order of construction: the orchestrator refers to the notifier
  // and the schedule, and the notifier to the schedule and the displays. The preferences are reset
  // once the services built on them are gone, and the test's user folders go last.
  void TearDown() override {
    orchestrator.reset();
    scheduleNotifier.reset();
    displays.reset();
    schedule.reset();
    FileLogService::resetForTests();
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }

  // Runs the task to its end on virtual time.
  template <typename T>
  T finish(QCoro::Task<T>&& task) {
    // Each round first runs pending events, so that resumed code can set up its next wait, and
    // then moves the clock 10 ms. 2000 rounds make 20 s of virtual time at most. A task that
    // throws leaves the value empty as well, so it too ends as "task did not finish".
    std::optional<T> out;
    auto runner = into(std::move(task), &out);
    for (int i = 0; i < 2000 && !out; ++i) {
      qvtest::drainEvents(2);
      if (!out) clock.advance(10);
    }
    if (!out) throw std::runtime_error("task did not finish");
    return *out;
  }

  // Puts the scenes into the current combined schedule and makes interval the active mode, then
  // waits until the update is done, so a start right after it sees them.
  void useIntervalScenes(std::vector<IntervalScene> scenes) {
    CombinedSchedule c = schedule->combinedSchedule();
    c.activeMode = ScheduleMode::interval;
    c.intervalSchedule.scenes = std::move(scenes);
    qvtest::runTask(schedule->updateCombinedSchedule(c));
  }
  // updateDaySchedule hands back the changed schedule, so each day's result has to be assigned
  // before the next day is added.
  void useDayScenes(std::vector<std::pair<DayType, std::vector<ScheduleScene>>> days) {
    CombinedSchedule c = schedule->combinedSchedule();
    c.activeMode = ScheduleMode::timeOfDay;
    for (auto& [type, scenes] : days) {
      DaySchedule d = DaySchedule::defaultSchedule(type);
      d.scenes = scenes;
      c.timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(d);
    }
    qvtest::runTask(schedule->updateCombinedSchedule(c));
  }
  // "TAG message" of every sync-log entry.
  static std::vector<std::string> syncLog() {
    std::vector<std::string> out;
    for (const auto& e : SyncLogService::instance().logs())
      out.push_back(std::string(syncLogTypeTag(e.type)) + " " + e.message);
    return out;
  }
  static bool syncLogHas(const std::string& line) {
    auto l = syncLog();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // Reads the whole file anew at each call; a file that cannot be opened gives an empty text.
  // Tests that want the lines of one run remember the length before it and cut there.
  static QString fileLogText() {
    QFile f(FileLogService::instance().currentFilePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
  }
  bool traced(const std::string& call) const { return std::find(trace.begin(), trace.end(), call) != trace.end(); }

  // Declared ahead of the display fake, which binds a reference to it on construction; as members
  // are destroyed in reverse, the trace also goes after the fake.
  Trace trace;
  FakeLiveDisplay live{trace};
  qv::Messenger messenger;
  std::unique_ptr<ScheduleService> schedule;
  std::unique_ptr<DisplayService> displays;
  std::unique_ptr<ScheduleNotifier> scheduleNotifier;
  std::unique_ptr<GoLiveOrchestrator> orchestrator;
  bool demo = false;
  bool server = false;
  bool client = false;
  std::optional<int> serverIndex;
  LoopGenerationResult loopResult;
  std::optional<std::string> restoreError;
  std::optional<std::string> fadeError;
  // The answer for a start without a schedule, where the videos come from what the editor shows.
  // It may name a path twice with different audio.
  VideoAudioNeeds currentNeeds;
  // The pads' feedback given to the next orchestrator made (none: no pad feedback).
  std::shared_ptr<GoLiveMidiFeedback> midi;
  // The editor's scene loads and restores wait for it (completed: they go on at once).
  qv::OneShot<> sceneHeld = completed();
  static qv::OneShot<> completed() {
    qv::OneShot<> done;
    done.complete();
    return done;
  }
};

// With no screen (its port empty) a run starts and stops all the same on what the composition
// root gives: network sync's role, the loop files and the pads. Nothing is loaded into an editor,
// faded or asked.
TEST_F(GoLiveTest, WithNoScreenARunStartsAndStopsOnTheRootsPortsAlone) {
  useIntervalScenes({withVideos(intervalScene("A"), {{0, "/v/a.mp4", true}}), intervalScene("B")});
  midi = std::make_shared<FakeMidi>(trace);
  // Built again because the pads were set after SetUp had made the first one. This also connects
  // the traced screen port, which the next line replaces with an empty one.
  makeOrchestrator();
  orchestrator->setScreenPort({});
  server = true;

  ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::intervalFromBeginning())));
  // The clients hear of the scene and the loop is made before the outputs start; the position
  // report and the pads follow once the display is live. Scene B has no video, so the loop list
  // holds a.mp4 alone.
  EXPECT_EQ(trace, (Trace{"sync.broadcastIntervalSceneChange(0)", "generate(/v/a.mp4+audio )", "goLive",
                          "sync.setCurrentIntervalScene(0)", "midi.setLiveState(0,true)", "midi.clearLeds",
                          "midi.onMappingsChanged(2)"}));
  EXPECT_TRUE(live.isLive());
  EXPECT_EQ(syncLog().back(), "OK Live presentation started with interval schedule");

  trace.clear();
  ASSERT_TRUE(finish(orchestrator->stopLive()));
  // The LEDs go dark and the scene report is withdrawn while the outputs still play; the pads are
  // told that no scene is live, as index -1, and redrawn after the outputs have stopped.
  EXPECT_EQ(trace, (Trace{"midi.clearLeds", "sync.setCurrentIntervalScene(none)", "stopLive",
                          "midi.setLiveState(-1,false)", "midi.updateLeds"}));
  EXPECT_FALSE(live.isLive());
  EXPECT_TRUE(schedule->isIdle());
  EXPECT_EQ(syncLog().back(), "OK Live presentation stopped");
}

// A start with nothing to show is a refusal, not a failure: it logs a warning, answers false and
// leaves lastError empty. Noon is minute 720, after Morning ends at 600 and before Evening begins
// at 780.
TEST_F(GoLiveTest, TimeOfDayWithNoSceneForTheCurrentMinuteGoesNowhere) {
  useDayScenes({{DayType::everyDay, {timedScene("Morning", 0, 600), timedScene("Evening", 780, 1440)}}});
  clock.setWallNowMs(localMs(12, 0));  // a gap from 10:00 to 13:00

  EXPECT_FALSE(finish(orchestrator->startLive(GoLiveConfig::timeOfDayFromBeginning())));

  EXPECT_TRUE(syncLogHas("WARN No schedule scene for current time"));
  EXPECT_EQ(trace, Trace{});
  EXPECT_FALSE(live.isLive());
  EXPECT_TRUE(schedule->isIdle());
  EXPECT_FALSE(scheduleNotifier->state().isScheduledLiveMode);
  EXPECT_FALSE(orchestrator->state().isTransitioning);
  EXPECT_FALSE(orchestrator->state().lastError);
}

// Noon, minute 720, falls into Day (600 to 1440), so that scene is loaded. The scenes hold no
// videos, which is why no loop generation is traced even though looping is seamless.
TEST_F(GoLiveTest, TimeOfDayRunStartsTheEngineAndStopRestoresTheSelectedScene) {
  useDayScenes({{DayType::everyDay, {timedScene("Morning", 0, 600), timedScene("Day", 600, 1440)}}});
  qvtest::drainEvents();

  ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::timeOfDayFromBeginning())));
  EXPECT_EQ(trace, (Trace{"loadSchedule(Day)", "hide", "goLive"}));
  EXPECT_TRUE(scheduleNotifier->state().isScheduledLiveMode);
  EXPECT_TRUE(std::holds_alternative<TimeOfDayLive>(schedule->liveState()));
  EXPECT_EQ(syncLog().back(), "OK Live presentation started with time-of-day schedule");

  const ScheduleScene selected =
      schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes[0];
  // Selects Morning while Day is on air, to tell the two apart: stopping brings back the selected
  // scene and not the one that was playing.
  scheduleNotifier->selectScheduleScene(selected);
  trace.clear();
  ASSERT_TRUE(finish(orchestrator->stopLive()));
  EXPECT_EQ(trace, (Trace{"stopLive", "playing:false", "restoreSchedule(Morning)"}));
  EXPECT_TRUE(schedule->isIdle());
  EXPECT_FALSE(scheduleNotifier->state().isScheduledLiveMode);
  EXPECT_EQ(syncLog().back(), "OK Live presentation stopped");
}

TEST_F(GoLiveTest, LoopFilesAreMadeOncePerVideoWithAudioWhenAnyUseWantsIt) {
  // a.mp4: audio off on display 0 and on on display 1 (and off again on another day type);
  // b.mp4: audio unset. Both are needed, a.mp4 once and with audio.
  useDayScenes(
      {{DayType::everyDay, {withVideos(timedScene("All", 0, 1440), {{0, "/v/a.mp4", false}, {1, "/v/a.mp4", true}})}},
       {DayType::monday, {withVideos(timedScene("Mon", 0, 1440), {{0, "/v/a.mp4", false}, {1, "/v/b.mp4", {}}})}}});
  // The needs cover the scenes of every day type given, so b.mp4 from Monday's schedule is listed
  // beside the everyday one. A single use with audio is enough for the path to get it; an unset
  // value alone does not ask for it.
  EXPECT_EQ(needsText(orchestrator->videoNeeds(GoLiveScheduleType::timeOfDay)), "/v/a.mp4+audio /v/b.mp4 ");

  useIntervalScenes({withVideos(intervalScene("I1"), {{0, "/v/c.mp4", true}}),
                     withVideos(intervalScene("I2"), {{0, "/v/c.mp4", false}, {1, "/v/d.mp4", false}})});
  // The same merge across interval scenes: c.mp4 is on in I1 and off in I2 and keeps its audio,
  // while d.mp4 is off in its one use.
  EXPECT_EQ(needsText(orchestrator->videoNeeds(GoLiveScheduleType::interval)), "/v/c.mp4+audio /v/d.mp4 ");

  // Without a schedule type the needs come from the port, and duplicates are merged there too:
  // false and true for e.mp4 become one entry with audio.
  currentNeeds = {{"/v/e.mp4", false}, {"/v/e.mp4", true}};
  EXPECT_EQ(needsText(orchestrator->videoNeeds(std::nullopt)), "/v/e.mp4+audio ");
}

// Covers who prepares the loops and what a refusal does. Standard looping skips the step even when
// a dialog is there; a dialog, if the screen has one, takes the place of the loop service;
// cancelling in either keeps the outputs from starting.
TEST_F(GoLiveTest, LoopGenerationModes) {
  useIntervalScenes({withVideos(intervalScene("I1"), {{0, "/v/a.mp4", false}, {1, "/v/a.mp4", true}})});
  struct Case {
    const char* what;
    const char* loopingMode;
    bool dialog;
    bool dialogAnswer;
    LoopGenerationResult result;
    bool expectLive;
    Trace expectLoopCalls;
  };
  const std::vector<Case> cases = {
      {"standard looping: no generation, no dialog", "standard", true, true, {}, true, {}},
      {"dialog decides and generates", "seamless", true, true, {}, true, {"dialog(/v/a.mp4+audio )"}},
      {"dialog cancelled", "seamless", true, false, {}, false, {"dialog(/v/a.mp4+audio )"}},
      {"service generates, fallbacks logged",
       "seamless",
       false,
       false,
       {1, {"/v/a.mp4"}, false},
       true,
       {"generate(/v/a.mp4+audio )", "logFallbacks(/v/a.mp4)"}},
      {"service cancelled", "seamless", false, false, {0, {}, true}, false, {"generate(/v/a.mp4+audio )"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleCapture console;
    LocalPreferences(prefs()).setLoopingMode(c.loopingMode);
    loopResult = c.result;
    if (c.dialog) {
      const bool answer = c.dialogAnswer;
      GoLiveScreenPort screen = screenPort();
      screen.showOptimizingDialog = [this, answer](VideoAudioNeeds needs) -> QCoro::Task<bool> {
        trace.push_back("dialog(" + needsText(needs) + ")");
        co_return answer;
      };
      // Replaces the whole port, so the dialog was added to a full traced port first. In the other
      // branch the plain port removes the dialog of the case before.
      orchestrator->setScreenPort(std::move(screen));
    } else {
      orchestrator->setScreenPort(screenPort());
    }
    trace.clear();
    const bool started = finish(orchestrator->startLive(GoLiveConfig::intervalFromBeginning()));
    EXPECT_EQ(started, c.expectLive);
    EXPECT_EQ(live.isLive(), c.expectLive);
    Trace loopCalls;
    // Keeps the entries that begin with one of the three loop calls, since rfind at position 0
    // tests for a prefix. Scene loads and sync calls are left to other tests.
    for (const auto& t : trace) {
      if (t.rfind("dialog", 0) == 0 || t.rfind("generate", 0) == 0 || t.rfind("logFallbacks", 0) == 0)
        loopCalls.push_back(t);
    }
    EXPECT_EQ(loopCalls, c.expectLoopCalls);
    // The two console lines exclude each other by mode, and the generating line is expected before
    // the outcome is known, so cancelled cases have it as well. One video is counted although two
    // displays use it.
    EXPECT_EQ(console.contains("[LIVE] Looping mode: standard — skipping extended loop generation"),
              std::string(c.loopingMode) == "standard");
    EXPECT_EQ(console.contains("[LIVE] Generating extended loop files for 1 video(s) (mode: seamless)"),
              std::string(c.loopingMode) != "standard");
    // A refused start leaves no schedule live flag behind.
    EXPECT_EQ(scheduleNotifier->state().isIntervalLiveMode, c.expectLive);
    // Cases that were cancelled did not go live, and a stop would be refused for them. The others
    // have to be stopped so that the next case starts from idle.
    if (live.isLive()) finish(orchestrator->stopLive());
  }
}

// Checks which interval scene a start picks, for each role. On its own or as a server, the machine
// takes the first scene or the selected one according to the config and runs the interval engine
// from there. A client takes the server's scene if it has that index, and otherwise picks by the
// config as if alone; its own engine stays idle either way.
TEST_F(GoLiveTest, IntervalStartScene) {
  const std::vector<IntervalScene> scenes = {intervalScene("A"), intervalScene("B"), intervalScene("C")};
  useIntervalScenes(scenes);
  FileLogService::instance().initialize();
  struct Case {
    const char* what;
    GoLiveConfig config;
    std::optional<IntervalScene> selected;
    bool isClient;
    bool isServer;
    std::optional<int> serverIdx;
    std::string loaded;
    std::optional<int> engineIndex;  // none: no interval schedule runs here
    const char* snapSource;          // nullptr: no snap line
    const char* reported;            // the index a server reports, or nullptr
  };
  // The client cases run on three scenes, so valid indexes are 0 to 2. Index 2 snaps to C even
  // though the config says from the beginning. Index 3 is outside the list, so the resume config
  // decides and the selected B is loaded; with no index at all, starting from the beginning gives
  // A.
  const std::vector<Case> cases = {
      {"from the beginning ignores the selection",
       GoLiveConfig::intervalFromBeginning(),
       scenes[2],
       false,
       false,
       {},
       "A",
       0,
       nullptr,
       nullptr},
      {"resume at the selected scene",
       GoLiveConfig::intervalResume(),
       scenes[2],
       false,
       false,
       {},
       "C",
       2,
       nullptr,
       nullptr},
      {"stale selection starts at the first scene",
       GoLiveConfig::intervalResume(),
       intervalScene("Gone"),
       false,
       false,
       {},
       "A",
       0,
       nullptr,
       nullptr},
      {"server reports its start index",
       GoLiveConfig::intervalResume(),
       scenes[1],
       false,
       true,
       {},
       "B",
       1,
       nullptr,
       "sync.setCurrentIntervalScene(1)"},
      {"client snaps to the server's scene", GoLiveConfig::intervalFromBeginning(), scenes[0], true, false, 2, "C",
       std::nullopt, "{serverSceneIndex: 2, chosenIndex: 2, source: serverSnap, localSceneCount: 3}", nullptr},
      {"client with an index outside its list falls back", GoLiveConfig::intervalResume(), scenes[1], true, false, 3,
       "B", std::nullopt, "{serverSceneIndex: 3, chosenIndex: null, source: localFallback, localSceneCount: 3}",
       nullptr},
      {"client without a server index falls back",
       GoLiveConfig::intervalFromBeginning(),
       scenes[1],
       true,
       false,
       {},
       "A",
       std::nullopt,
       "{serverSceneIndex: null, chosenIndex: null, source: localFallback, localSceneCount: 3}",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client = c.isClient;
    server = c.isServer;
    serverIndex = c.serverIdx;
    if (c.selected) scheduleNotifier->updateSelectedIntervalScene(*c.selected);
    trace.clear();
    // The log file grows over all cases, so the length before the start marks where this case's
    // lines begin.
    const qsizetype logBefore = fileLogText().size();

    ASSERT_TRUE(finish(orchestrator->startLive(c.config)));
    EXPECT_TRUE(traced("loadInterval(" + c.loaded + ")"));
    ASSERT_TRUE(scheduleNotifier->state().activeIntervalScene);
    EXPECT_EQ(scheduleNotifier->state().activeIntervalScene->name, c.loaded);
    if (c.engineIndex) {
      ASSERT_TRUE(std::holds_alternative<IntervalLive>(schedule->liveState()));
      EXPECT_EQ(std::get<IntervalLive>(schedule->liveState()).currentSceneIndex, *c.engineIndex);
    } else {
      EXPECT_TRUE(schedule->isIdle());
    }
    const QString newLog = fileLogText().mid(logBefore);
    if (c.snapSource) {
      // Written once while preparing and once more when the monitoring starts.
      EXPECT_EQ(newLog.count(QString("Client Go Live interval scene snap ") + c.snapSource), 2) << newLog.toStdString();
    } else {
      EXPECT_FALSE(newLog.contains("Client Go Live interval scene snap"));
    }
    // Collected before the stop, because stopping a server adds its own entry with "none".
    Trace reports;
    for (const auto& t : trace) {
      if (t.rfind("sync.setCurrentIntervalScene", 0) == 0) reports.push_back(t);
    }
    EXPECT_EQ(reports, c.reported ? Trace{c.reported} : Trace{});

    ASSERT_TRUE(finish(orchestrator->stopLive()));
    EXPECT_TRUE(traced("restoreInterval(" + c.loaded + ")"));
    // The selection has followed the scene that went live. In the first case C was selected and A
    // was played, and after the stop A is selected.
    EXPECT_EQ(scheduleNotifier->state().selectedIntervalScene->name, c.loaded);
    // Withdrawing the scene report is a server's task; a client or a machine without a role leaves
    // it out.
    EXPECT_EQ(traced("sync.setCurrentIntervalScene(none)"), c.isServer);
  }
}

// A server's Go Live tells its clients of its first interval scene as a cue does, once the scene
// is loaded and before its own outputs are prepared: they change scenes meanwhile instead of
// hearing of it with the first position, once this machine's outputs play. A client or a machine
// without a role tells nobody; a time-of-day run has no interval scene to tell.
TEST_F(GoLiveTest, AServersGoLiveTellsItsClientsTheFirstSceneBeforeItsOutputsStart) {
  useIntervalScenes({intervalScene("A"), intervalScene("B"), intervalScene("C")});
  scheduleNotifier->updateSelectedIntervalScene(schedule->combinedSchedule().intervalSchedule.scenes[2]);
  struct Case {
    bool isServer, isClient;
    bool told;
  };
  for (const Case& c : std::vector<Case>{{true, false, true}, {false, true, false}, {false, false, false}}) {
    SCOPED_TRACE(c.isServer ? "server" : c.isClient ? "client" : "no role");
    server = c.isServer;
    client = c.isClient;
    trace.clear();
    ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::intervalResume())));
    // Gives the position of a call in the trace, or the trace's length if it is not there. The
    // check of traced() above the comparisons says whether the broadcast happened; the positions
    // then say when.
    const auto at = [&](const std::string& call) {
      return std::find(trace.begin(), trace.end(), call) - trace.begin();
    };
    EXPECT_EQ(traced("sync.broadcastIntervalSceneChange(2)"), c.told);
    if (c.told) {
      EXPECT_LT(at("loadInterval(C)"), at("sync.broadcastIntervalSceneChange(2)"));
      EXPECT_LT(at("sync.broadcastIntervalSceneChange(2)"), at("goLive"));
    }
    ASSERT_TRUE(finish(orchestrator->stopLive()));
  }
  // Switches the active mode to time of day while the machine is a server, so a missing broadcast
  // comes from the kind of run and not from the role.
  useDayScenes({{DayType::everyDay, {timedScene("Day", 0, 1440)}}});
  server = true;
  client = false;
  trace.clear();
  ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::timeOfDayFromBeginning())));
  for (const auto& t : trace) EXPECT_EQ(t.rfind("sync.broadcastIntervalSceneChange", 0), std::string::npos) << t;
  ASSERT_TRUE(finish(orchestrator->stopLive()));
}

// A stop asked for during a start is remembered and carried out when the start is done; a second
// start in that time is dropped. Requests made meanwhile answer false at once.
TEST_F(GoLiveTest, StopDuringStartRunsOnceAfterTheStart) {
  useIntervalScenes({intervalScene("A"), intervalScene("B")});
  ConsoleCapture console;
  std::optional<bool> started;
  // The task runs up to its first wait as soon as it is made. Draining events does not move the
  // clock, so the start stays in transition until the loop below advances it.
  auto start = into(orchestrator->startLive(GoLiveConfig::intervalFromBeginning()), &started);
  qvtest::drainEvents();
  ASSERT_TRUE(orchestrator->state().isTransitioning);

  // Two stops and a second start while starting: the stops collapse into one, the start is refused.
  EXPECT_FALSE(finish(orchestrator->stopLive()));
  EXPECT_FALSE(finish(orchestrator->stopLive()));
  EXPECT_FALSE(finish(orchestrator->startLive(GoLiveConfig::intervalFromBeginning())));
  EXPECT_TRUE(console.contains("GoLiveOrchestrator: Transition in progress, queuing stopLive for after completion"));
  EXPECT_TRUE(console.contains("GoLiveOrchestrator: Already transitioning, ignoring startLive"));

  // 500 rounds give 5 s of virtual time, enough for the load (50 ms), the start (1000 ms) and the
  // stop (200 ms). The loop ends as soon as the start answers, and the checks after it expect the
  // stop to be complete, so the queued stop has to run before startLive returns.
  for (int i = 0; i < 500 && !started; ++i) {
    qvtest::drainEvents(2);
    clock.advance(10);
  }
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "goLive"), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "stopLive"), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "loadInterval(A)"), 1);
  EXPECT_FALSE(live.isLive());
  EXPECT_TRUE(schedule->isIdle());
  EXPECT_FALSE(orchestrator->state().isTransitioning);
  const auto log = syncLog();
  const auto startedAt = std::find(log.begin(), log.end(), "OK Live presentation started with interval schedule");
  const auto stoppedAt = std::find(log.begin(), log.end(), "OK Live presentation stopped");
  EXPECT_TRUE(startedAt < stoppedAt && stoppedAt != log.end());

  // Nothing queued is left over: the next stop is refused as not live.
  EXPECT_FALSE(finish(orchestrator->stopLive()));
  EXPECT_TRUE(console.contains("GoLiveOrchestrator: stopLive called but not in live mode, ignoring"));
}

// A scene that cannot be restored must not leave the editor faded out: the orchestrator tries a
// plain fade-in instead. The stop then answers false, yet the outputs are closed, the flags
// cleared and the pads updated as after a good stop.
TEST_F(GoLiveTest, FailingRestoreFallsBackToFadeOnly) {
  useIntervalScenes({intervalScene("A"), intervalScene("B")});
  FileLogService::instance().initialize();
  struct Case {
    const char* what;
    std::optional<std::string> fadeFailure;
  };
  for (const Case& c : {Case{"fallback fades in", std::nullopt}, Case{"fallback fails too", "fade broken"}}) {
    SCOPED_TRACE(c.what);
    restoreError = "decoder gone";
    fadeError = c.fadeFailure;
    midi = std::make_shared<FakeMidi>(trace);
    makeOrchestrator();
    ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::intervalFromBeginning())));
    // Cleared after the start, so the list compared below is exactly what the failing stop wrote,
    // with no line reporting a finished stop.
    SyncLogService::instance().clear();
    trace.clear();

    EXPECT_FALSE(finish(orchestrator->stopLive()));
    EXPECT_EQ(trace, (Trace{"midi.clearLeds", "stopLive", "playing:false", "restoreInterval(A)", "fadeOnly",
                            "midi.setLiveState(-1,false)", "midi.updateLeds"}));
    EXPECT_EQ(syncLog(), (std::vector<std::string>{"ERROR Exit-live restore failed, attempting fade-only fallback",
                                                   "WARN Exit-live restore degraded: decoder gone"}));
    // Expected in both cases: when the fade fails too, the first error, the restore's, is the one
    // kept.
    EXPECT_EQ(orchestrator->state().lastError, "Exit-live restore degraded: decoder gone");
    EXPECT_FALSE(orchestrator->state().isTransitioning);
    EXPECT_FALSE(live.isLive());
    EXPECT_FALSE(scheduleNotifier->state().isIntervalLiveMode);
    const QString log = fileLogText();
    EXPECT_TRUE(log.contains("[LIVE]") && log.contains("Exit-live restore failed {error: decoder gone, "
                                                       "wasControllerMode: false, wasIntervalMode: true, "
                                                       "wasScheduledMode: false, sceneToRestore: "))
        << log.toStdString();
  }
  // The next start clears the error.
  restoreError.reset();
  fadeError.reset();
  ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::intervalFromBeginning())));
  EXPECT_FALSE(orchestrator->state().lastError);
}

// A run without a schedule plays what the editor holds, so no scene is loaded at the start and
// none is brought back at the stop; the editor is hidden and faded in again. With no videos needed
// there is no loop step.
TEST_F(GoLiveTest, BasicRunWithNothingToRestoreOnlyFadesIn) {
  currentNeeds = {};
  ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::noScheduleFromBeginning())));
  EXPECT_EQ(trace, (Trace{"hide", "goLive"}));
  EXPECT_TRUE(schedule->isIdle());
  EXPECT_EQ(syncLog().back(), "OK Live presentation started");

  trace.clear();
  ASSERT_TRUE(finish(orchestrator->stopLive()));
  EXPECT_EQ(trace, (Trace{"stopLive", "playing:false", "fadeOnly"}));
  EXPECT_EQ(syncLog().back(), "OK Live presentation stopped");
  EXPECT_FALSE(orchestrator->state().lastError);
}

// In demo mode a scheduled or controller start is stopped by the warning before a scene is loaded
// or the display is asked.
TEST_F(GoLiveTest, DemoModeGate) {
  useIntervalScenes({intervalScene("A")});
  demo = true;
  struct Case {
    const char* what;
    GoLiveConfig config;
    Trace expect;
  };
  const std::vector<Case> cases = {
      {"interval schedule", GoLiveConfig::intervalFromBeginning(), {"demoWarning"}},
      {"time-of-day schedule", GoLiveConfig::timeOfDayFromBeginning(), {"demoWarning"}},
      {"controller mode", GoLiveConfig::controllerResume(), {"demoWarning"}},
      // Basic fullscreen meets the gate inside live display control, which then stays not live:
      // the editor comes back and nothing is reported as started.
      {"basic fullscreen", GoLiveConfig::noScheduleFromBeginning(), {"hide", "goLive", "fadeOnly"}},
  };
  // Matters for the basic start alone, the one case that reaches the display. The display ends its
  // task without going live, and the orchestrator has to notice that, fade the editor back in and
  // answer false.
  live.refuse = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace.clear();
    SyncLogService::instance().clear();
    EXPECT_FALSE(finish(orchestrator->startLive(c.config)));
    EXPECT_EQ(trace, c.expect);
    EXPECT_FALSE(live.isLive());
    EXPECT_FALSE(orchestrator->state().isTransitioning);
    EXPECT_FALSE(scheduleNotifier->state().isIntervalLiveMode);
    for (const auto& line : syncLog()) EXPECT_EQ(line.find("Live presentation started"), std::string::npos);
  }
}

// A controller run makes this machine a server first, which is why the broadcast and the scene
// report appear without the test setting the role. It uses the controller calls of the display,
// and the editor is not hidden.
TEST_F(GoLiveTest, ControllerModeRunAndStop) {
  useIntervalScenes({intervalScene("A"), intervalScene("B"), intervalScene("C")});
  scheduleNotifier->updateSelectedIntervalScene(schedule->combinedSchedule().intervalSchedule.scenes[1]);
  midi = std::make_shared<FakeMidi>(trace);
  makeOrchestrator();

  ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::controllerResume())));
  EXPECT_EQ(trace, (Trace{"startAsServer", "loadInterval(B)", "sync.broadcastIntervalSceneChange(1)",
                          "goLiveController", "playing:true", "sync.setCurrentIntervalScene(1)",
                          "midi.setLiveState(1,true)", "midi.clearLeds", "midi.onMappingsChanged(3)", "focus"}));
  EXPECT_TRUE(syncLogHas("INFO Starting server mode for Controller"));
  // The log counts scenes from one, so index 1 is "scene 2"; the sync and pad calls keep the
  // index.
  EXPECT_TRUE(syncLogHas("INFO Preparing interval schedule - starting at scene 2: B"));
  EXPECT_EQ(syncLog().back(), "OK Live presentation started (Controller mode) with interval schedule");

  trace.clear();
  ASSERT_TRUE(finish(orchestrator->stopLive()));
  // The editor was not hidden, so the stop loads the scene again through loadInterval instead of
  // the restore call an ordinary run uses.
  EXPECT_EQ(trace, (Trace{"midi.clearLeds", "sync.setCurrentIntervalScene(none)", "stopControllerLive", "playing:false",
                          "loadInterval(B)", "midi.setLiveState(-1,false)", "midi.updateLeds"}));
  EXPECT_FALSE(scheduleNotifier->state().isIntervalLiveMode);
  EXPECT_FALSE(scheduleNotifier->state().activeIntervalScene);
  EXPECT_TRUE(schedule->isIdle());
}

TEST_F(GoLiveTest, FailuresAreReportedAndEndTheTransition) {
  useIntervalScenes({intervalScene("A")});
  live.goLiveError = "no output";
  EXPECT_FALSE(finish(orchestrator->startLive(GoLiveConfig::intervalFromBeginning())));
  EXPECT_TRUE(syncLogHas("ERROR Go Live failed: no output"));
  // The transition flag is down again and the message kept, so the next start is accepted; that
  // start clears the message when it succeeds.
  EXPECT_EQ(orchestrator->state(), (GoLiveState{false, std::string("no output")}));

  // A stop that fails in live display control: reported, no restore, the next stop may try again.
  live.goLiveError.reset();
  ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::intervalFromBeginning())));
  EXPECT_FALSE(orchestrator->state().lastError);
  // The display throws before it gives up its live flag. The editor is not restored while outputs
  // may still be showing, and because isLive() is still true the later stop is not refused as "not
  // in live mode".
  live.stopLiveError = "window stuck";
  trace.clear();
  EXPECT_FALSE(finish(orchestrator->stopLive()));
  EXPECT_EQ(trace, (Trace{"stopLive"}));
  EXPECT_TRUE(syncLogHas("ERROR Stop Live failed: window stuck"));
  EXPECT_EQ(orchestrator->state(), (GoLiveState{false, std::string("window stuck")}));
  live.stopLiveError.reset();
  EXPECT_TRUE(finish(orchestrator->stopLive()));
  EXPECT_FALSE(live.isLive());
}

// A start or stop still waiting for the editor (its scene loading, which may wait for a file search
// on a worker thread) when the orchestrator goes with the screen's services ends there: nothing
// after the wait runs on what is gone, and the task answers false.
TEST_F(GoLiveTest, AStartOrStopWaitingForTheEditorWhenTheOrchestratorGoesEndsThere) {
  useDayScenes({{DayType::everyDay, {timedScene("Day", 0, 1440)}}});
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "stop, restoring the scene" : "start, loading the scene");
    // The first round destroys the orchestrator, so the second needs a new one. The sceneHeld left
    // from the first round is already completed, so the start that prepares the stop case is not
    // held up.
    if (!orchestrator) makeOrchestrator();
    if (stopping) {
      ASSERT_TRUE(finish(orchestrator->startLive(GoLiveConfig::timeOfDayFromBeginning())));
    }
    trace.clear();
    SyncLogService::instance().clear();
    // A fresh, open wait, set after the preparing start so that it catches the step under test and
    // nothing before it.
    sceneHeld = qv::OneShot<>();
    std::optional<bool> answer;
    auto running = into(
        stopping ? orchestrator->stopLive() : orchestrator->startLive(GoLiveConfig::timeOfDayFromBeginning()), &answer);
    // Long enough for a stop to get past the display's 200 ms and reach the restore; the next two
    // checks confirm that the task is waiting there.
    clock.advance(1000);
    ASSERT_FALSE(trace.empty());
    ASSERT_EQ(trace.back().rfind(stopping ? "restoreSchedule(" : "loadSchedule(", 0), 0u) << trace.back();
    const Trace before = trace;
    const auto logged = syncLog();

    orchestrator.reset();
    // Lets the editor's wait end after the orchestrator is gone. The 5 s that follow would be
    // enough for a start to go through the display's 1000 ms, so a step that still ran would show
    // in the trace.
    sceneHeld.complete();
    clock.advance(5000);
    // The task has to finish with false and not just stay suspended, so whoever awaits it gets an
    // answer.
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_EQ(trace, before) << "a step ran after the orchestrator was gone";
    EXPECT_EQ(syncLog(), logged);
    EXPECT_FALSE(live.isLive()) << "no output went live after the orchestrator was gone";
  }
}

}  // namespace

// The operator adds a video (it still opens) and chooses Go Live: every kind of start waits for
// the editor's edits under way to be stored before it reads a scene or prepares a loop, so the run
// goes out with the clip. An edit that never ends holds a start for 20 s at most, and that is told.
TEST_F(GoLiveTest, EveryStartWaitsForTheEditsUnderWayBeforeItReadsTheScenes) {
  struct Case {
    const char* name;
    GoLiveConfig config;
  };
  const Case cases[] = {
      {"Go Live (Schedule)", GoLiveConfig::timeOfDayFromBeginning()},
      {"Go Live (Beginning)", GoLiveConfig::intervalFromBeginning()},
      {"Go Live (Current)", GoLiveConfig::noScheduleFromBeginning()},
      {"Go Live (Controller)", GoLiveConfig::controllerResume()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool interval = c.config.scheduleType == GoLiveScheduleType::interval;
    // Sets the time-of-day schedule first; for the interval kinds the next line then switches the
    // active mode. The scenes have no videos yet, and the needs from the port are emptied too.
    useDayScenes({{DayType::everyDay, {timedScene("Morning", 0, 600), timedScene("Day", 600, 1440)}}});
    if (interval) useIntervalScenes({intervalScene("A"), intervalScene("B")});
    currentNeeds = {};
    qv::OneShot<> editsHeld;
    GoLiveScreenPort screen = screenPort();
    screen.editsStored = [this, editsHeld]() -> QCoro::Task<void> {
      trace.push_back("edits?");
      const qv::OneShot<> held = editsHeld;
      co_await held;
      trace.push_back("edits stored");
    };
    orchestrator->setScreenPort(std::move(screen));
    trace.clear();

    std::optional<bool> started;
    auto starting = into(orchestrator->startLive(c.config), &started);
    // 5 s of virtual time, well inside the 20 s limit, so the start is still waiting for the edits
    // and not for its time to run out.
    for (int i = 0; i < 500; ++i) {
      clock.advance(10);
      qvtest::drainEvents(2);
    }
    EXPECT_EQ(trace, (Trace{"edits?"})) << "nothing is read or prepared while an edit is under way";
    EXPECT_TRUE(orchestrator->state().isTransitioning);

    // The add lands in its scene (and the editor), then the edits are told stored.
    if (interval) {
      useIntervalScenes({withVideos(intervalScene("A"), {{0, "/v/added.mp4", false}}), intervalScene("B")});
    } else {
      useDayScenes(
          {{DayType::everyDay,
            {timedScene("Morning", 0, 600), withVideos(timedScene("Day", 600, 1440), {{0, "/v/added.mp4", false}})}}});
    }
    // Covers the start without a schedule, which asks the port for its videos and does not read
    // the scenes changed above.
    currentNeeds = {{"/v/added.mp4", false}};
    editsHeld.complete();
    for (int i = 0; i < 2000 && !started; ++i) {
      qvtest::drainEvents(2);
      if (!started) clock.advance(10);
    }
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(*started);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[1], "edits stored");
    // The clip was not in the scenes when the start was asked for. Its loop can be made only if
    // the needs are read after the edits are stored.
    EXPECT_TRUE(traced("generate(/v/added.mp4 )")) << "the loop is made for the clip the operator added";
    finish(orchestrator->stopLive());
    // The controller case took the server role through startAsServer; without this the role would
    // carry over into the run below.
    server = false;
  }

  // An edit that never ends (a player that never answers) holds the start no longer than 20 s.
  useIntervalScenes({intervalScene("A"), intervalScene("B")});
  GoLiveScreenPort stuck = screenPort();
  qv::OneShot<> never;
  stuck.editsStored = [never]() -> QCoro::Task<void> {
    const qv::OneShot<> held = never;
    co_await held;
  };
  orchestrator->setScreenPort(std::move(stuck));
  trace.clear();
  std::optional<bool> started;
  auto starting = into(orchestrator->startLive(GoLiveConfig::intervalFromBeginning()), &started);
  // One second short of the limit the start must still be waiting, with nothing loaded. This port
  // does not trace the question about edits, so the trace is empty.
  clock.advance(19'000);
  qvtest::drainEvents();
  EXPECT_FALSE(started.has_value());
  EXPECT_TRUE(trace.empty());
  // Carries the clock over the 20 s mark and on through the scene load and the display's start.
  // The run goes ahead without the edit, and the warning checked below says so.
  for (int i = 0; i < 2000 && !started; ++i) {
    qvtest::drainEvents(2);
    if (!started) clock.advance(10);
  }
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(*started);
  EXPECT_TRUE(syncLogHas("WARN Go Live: an edit still under way after 20 s is not in this run"));
  finish(orchestrator->stopLive());
  // Ends the edit that was left waiting, so that nothing stays suspended.
  never.complete();
  qvtest::drainEvents();
}
