// MIDI wiring of the main screen: connecting the saved device at start, scene triggers during an
// interval live run (with the repeat window), and learning, clearing and recolouring a scene's
// mapping; on the real composition root and MIDI service over a scripted device facility, with
// the virtual clock.
#include "app/core/models/interval_schedule.h"
#include "app/core/preferences/local_preferences.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/midi/midi_fakes.h"
#include "support/midi/midi_scripted_writer.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;
using miditest::B;
using miditest::FakeMidiFacility;

// The device lines the start-up connection writes, without the "[MIDI] " prefix.
QStringList deviceLines(const QStringList& console) {
  static const QStringList kOurs = {"Device ID changed", "Saved MIDI device not found", "Already connected to",
                                    "Auto-connected to", "Failed to auto-connect"};
  QStringList out;
  for (const QString& line : console) {
    const int at = line.indexOf("[MIDI] ");
    if (at < 0) continue;
    const QString message = line.mid(at + 7);
    for (const QString& prefix : kOurs)
      if (message.startsWith(prefix)) out << message;
  }
  return out;
}

class ComposerMidiBase : public ComposerHarness {
 protected:
  void SetUp() override {
    midiFacilityInUse = &facility;
    ComposerHarness::SetUp();
  }

  void settleFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 50) settle(50);
  }

  std::optional<QString> connectedId() const { return midi->connectedDeviceId(); }

  FakeMidiFacility facility;
};

// ---- The saved device at start ----

struct DeviceCase {
  const char* name;
  bool enabled;
  std::optional<std::string> savedId, savedName;
  std::vector<MidiFacilityDevice> devices;
  bool connectFails;
  // Expected after start-up.
  std::optional<QString> connected;
  std::optional<std::string> storedId;
  QStringList lines;
  // Expected after a device named "Pad" (id "30:0") is plugged in later.
  std::optional<QString> connectedLater;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class ComposerMidiDevice : public ComposerMidiBase, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(ComposerMidiDevice, SavedDeviceIsConnectedByIdThenByNameAndAMissingOneIsOnlyLogged) {
  const DeviceCase& c = GetParam();
  LocalPreferences local(prefs());
  local.setMidiEnabled(c.enabled);
  local.setMidiDeviceId(c.savedId);
  local.setMidiDeviceName(c.savedName);
  facility.list = c.devices;
  if (c.connectFails) facility.failConnect = "the port refused";
  qvtest::ConsoleCapture console;

  startScreen();
  settleFor(3000);

  EXPECT_EQ(midi->isInitialized(), c.enabled);
  EXPECT_EQ(connectedId(), c.connected);
  EXPECT_EQ(local.midiDeviceId(), c.storedId);
  EXPECT_EQ(deviceLines(console.lines()), c.lines);

  facility.list.push_back({"30:0", "Pad"});
  facility.setupStream.add("deviceConnected");
  settleFor(500);
  EXPECT_EQ(connectedId(), c.connectedLater);
}

const MidiFacilityDevice kPad{"20:0", "Pad"};
const MidiFacilityDevice kPadMoved{"24:0", "Pad"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerMidiDevice,
    ::testing::Values(
        DeviceCase{"disabled", false, "20:0", "Pad", {kPad}, false, std::nullopt, "20:0", {}, std::nullopt},
        DeviceCase{"nothing saved",
                   true,
                   std::nullopt,
                   std::nullopt,
                   {kPad},
                   false,
                   std::nullopt,
                   std::nullopt,
                   {},
                   std::nullopt},
        // With a name stored, the service's reconnection by name connects it while it lists.
        DeviceCase{"same id and name",
                   true,
                   "20:0",
                   "Pad",
                   {kPad},
                   false,
                   "20:0",
                   "20:0",
                   {"Already connected to MIDI device: Pad"},
                   "20:0"},
        DeviceCase{"id changed, name kept",
                   true,
                   "20:0",
                   "Pad",
                   {kPadMoved},
                   false,
                   "24:0",
                   "24:0",
                   {"Device ID changed, matched by name: Pad", "Already connected to MIDI device: Pad"},
                   "24:0"},
        DeviceCase{"only an id, present",
                   true,
                   "20:0",
                   std::nullopt,
                   {kPad},
                   false,
                   "20:0",
                   "20:0",
                   {"Auto-connected to MIDI device: Pad"},
                   "20:0"},
        // No name: the same device under a new id is not recognised, now or later.
        DeviceCase{"only an id, absent",
                   true,
                   "20:0",
                   std::nullopt,
                   {kPadMoved},
                   false,
                   std::nullopt,
                   "20:0",
                   {"Saved MIDI device not found (id: 20:0, name: null), will auto-connect when available"},
                   std::nullopt},
        DeviceCase{"only a name, absent",
                   true,
                   std::nullopt,
                   "Pad",
                   {},
                   false,
                   std::nullopt,
                   std::nullopt,
                   {"Saved MIDI device not found (id: null, name: Pad), will auto-connect when available"},
                   "30:0"},
        DeviceCase{"connection refused",
                   true,
                   "20:0",
                   std::nullopt,
                   {kPad},
                   true,
                   std::nullopt,
                   "20:0",
                   {"Failed to auto-connect to saved MIDI device"},
                   std::nullopt}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---- Triggers, live state and the three actions ----

IntervalScene cue(const std::string& id, std::optional<MidiMapping> mapping) {
  IntervalScene s = IntervalScene::defaultScene(id);
  s.id = id;
  s.durationMinutes = std::nullopt;
  s.midiMapping = mapping;
  return s;
}

MidiMapping pad(int note, int ledColor = 127) { return MidiMapping{0, note, MidiMessageType::noteOn, ledColor}; }

class ComposerMidi : public ComposerMidiBase {
 protected:
  void SetUp() override {
    ComposerMidiBase::SetUp();
    windowHost->answer("bringToForeground", qv::MethodResponse::success(qv::Value(true)));
    windowHost->answer("isInForeground", qv::MethodResponse::success(qv::Value(true)));
    dialogs.optimizingAnswer = true;
    facility.list = {{"20:0", "Pad"}};
    LocalPreferences local(prefs());
    local.setMidiEnabled(true);
    local.setMidiDeviceId("20:0");
    // Four cues on the interval schedule: pads 60 to 62 select the first three, the last has none.
    CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    IntervalSchedule interval = combined.intervalSchedule;
    interval.scenes = {cue("s0", pad(60)), cue("s1", pad(61)), cue("s2", pad(62, 21)), cue("s3", std::nullopt)};
    combined = combined.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = interval});
    prefs().setString("schedule_data", combined.toJsonText());
  }

  void start() {
    startScreen();
    settleFor(3000);
    ASSERT_EQ(connectedId(), std::optional<QString>("20:0"));
  }

  // Waits for the start to end: part of it may run on worker threads, which a busy machine may not
  // schedule within any stretch of virtual time.
  void goIntervalLive() {
    state->_goLiveWithInterval();
    ASSERT_TRUE(qvtest::waitFor([this]() {
      settle(50);
      return state->_isLive() && !app->goLive.state().isTransitioning;
    }));
    ASSERT_TRUE(state->_isIntervalLiveMode());
  }

  // A note-on of the pad arrives and is delivered, without moving the clock.
  void press(int note) {
    facility.packetStream.add(B({0x90, note, 100}));
    qvtest::drainEvents();
  }

  std::optional<std::string> activeScene() const {
    const auto& active = app->scheduleNotifier.state().activeIntervalScene;
    return active ? std::optional<std::string>(active->id) : std::nullopt;
  }

  IntervalScene stored(const std::string& id) const {
    for (const IntervalScene& s : schedule->combinedSchedule().intervalSchedule.scenes)
      if (s.id == id) return s;
    ADD_FAILURE() << "no scene " << id;
    return IntervalScene{};
  }

  void run(QCoro::Task<void>&& task) { runOnVirtualTime(std::move(task)); }

  int ledIndex() const { return state->midiRuntimeController()->ledSceneIndex(); }

  // Outlives the screen, whose disposal still clears the LEDs.
  miditest::ScriptedWriter writer;
};

TEST_F(ComposerMidi, TriggerSelectsItsSceneAfterTheNextFrameOnlyInAnIntervalLiveRun) {
  start();
  // Not live: the controller was told so at start, and the trigger changes nothing.
  EXPECT_EQ(ledIndex(), -1);
  press(62);
  settleFor(500);
  EXPECT_TRUE(schedule->isIdle());
  EXPECT_FALSE(state->_isLive());

  goIntervalLive();
  EXPECT_EQ(activeScene(), std::optional<std::string>("s0"));
  EXPECT_EQ(ledIndex(), 0);

  press(62);
  EXPECT_EQ(activeScene(), std::optional<std::string>("s0")) << "the change waits for the next frame";
  settleFor(1000);
  EXPECT_EQ(activeScene(), std::optional<std::string>("s2"));
  EXPECT_EQ(ledIndex(), 2) << "the controller follows the live scene";

  // A pad without a scene changes nothing.
  press(70);
  settleFor(500);
  EXPECT_EQ(activeScene(), std::optional<std::string>("s2"));

  // The callback looks at the run when it fires: after a stop, a schedule stepping through its
  // interval scenes without live outputs is not moved by it.
  bool stopped = false;
  auto stop = [&]() -> QCoro::Task<void> { stopped = co_await state->_stopLive(); };
  run(stop());
  ASSERT_TRUE(stopped);
  schedule->startScheduledLive(0);
  app->liveShow.padCue(2);
  settleFor(500);
  EXPECT_EQ(schedule->liveState(), ScheduleLiveState(IntervalLive{0}));
  schedule->stopScheduledLive();
}

TEST_F(ComposerMidi, IdenticalTriggersWithin50msReachTheSceneOnce) {
  start();
  goIntervalLive();
  struct Case {
    int note;
    int64_t gapMs;
    int expected;
  };
  const std::vector<Case> cases{{61, 30, 1}, {62, 60, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapMs);
    qvtest::ConsoleCapture console;
    press(c.note);
    settle(c.gapMs);
    press(c.note);
    settleFor(1000);
    const int index = c.note - 60;
    const QString line = QString("[MIDI] Triggered scene %1 (s%1)").arg(index);
    EXPECT_EQ(console.lines().filter(line).size(), c.expected);
    EXPECT_EQ(activeScene(), "s" + std::to_string(index));
  }
}

TEST_F(ComposerMidi, LearnStoresTheMappingSelectsTheSceneAndReportsItACancelChangesNothing) {
  start();
  state->_onIntervalSceneSelected(stored("s0"));
  settleFor(500);

  dialogs.midiLearnAnswer = std::nullopt;
  run(state->_onMidiLearn(stored("s3")));
  EXPECT_FALSE(stored("s3").midiMapping.has_value());
  EXPECT_FALSE(state->statusMessage().has_value());

  const MidiMapping learned{2, 7, MidiMessageType::controlChange, 127};
  dialogs.midiLearnAnswer = learned;
  run(state->_onMidiLearn(stored("s3")));
  EXPECT_EQ(stored("s3").midiMapping, std::optional<MidiMapping>(learned));
  ASSERT_TRUE(app->scheduleNotifier.state().selectedIntervalScene.has_value());
  EXPECT_EQ(app->scheduleNotifier.state().selectedIntervalScene->id, "s3");
  EXPECT_EQ(app->scheduleNotifier.state().selectedIntervalScene->midiMapping, std::optional<MidiMapping>(learned));
  ASSERT_TRUE(state->statusMessage().has_value());
  EXPECT_EQ(state->statusMessage()->text, "MIDI mapping saved: CC #7");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::success);
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "midi learn"), 2);

  // The copy the card's menu was opened with is older than the scene: a clip that reached the
  // scene meanwhile (an add that was still opening) is kept.
  const IntervalScene opened = stored("s2");
  IntervalScene withClip = opened;
  withClip.contentItems.set(0, MediaItem::video("/media/added.mp4"));
  run(schedule->updateIntervalScene(withClip));
  const MidiMapping other{2, 9, MidiMessageType::controlChange, 127};
  dialogs.midiLearnAnswer = other;
  run(state->_onMidiLearn(opened));
  EXPECT_EQ(stored("s2").midiMapping, std::optional<MidiMapping>(other));
  ASSERT_TRUE(stored("s2").contentItems.find(0) && *stored("s2").contentItems.find(0));
  EXPECT_EQ((*stored("s2").contentItems.find(0))->path, "/media/added.mp4");

  // The new mapping triggers at once in a live run.
  goIntervalLive();
  facility.packetStream.add(B({0xB2, 7, 100}));
  settleFor(1000);
  EXPECT_EQ(activeScene(), std::optional<std::string>("s3"));
}

TEST_F(ComposerMidi, ClearRemovesTheMappingAndClearsTheLedsBeforeTheNextUpdate) {
  leds = &writer;
  start();
  writer.jobs.clear();

  run(state->_onMidiClear(stored("s1")));
  settleFor(1000);
  EXPECT_FALSE(stored("s1").midiMapping.has_value());
  EXPECT_EQ(app->scheduleNotifier.state().selectedIntervalScene->id, "s1");
  ASSERT_TRUE(state->statusMessage().has_value());
  EXPECT_EQ(state->statusMessage()->text, "MIDI mapping cleared");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::info);

  const auto clear = std::find_if(writer.jobs.begin(), writer.jobs.end(),
                                  [](const miditest::ScriptedWriter::Job& j) { return j.kind == "clear"; });
  ASSERT_NE(clear, writer.jobs.end());
  EXPECT_FALSE(clear->force);
  ASSERT_FALSE(writer.jobs.empty());
  EXPECT_EQ(writer.jobs.back().kind, "update") << "the LEDs are lit again from the new mappings";

  // The cleared pad no longer selects anything.
  goIntervalLive();
  press(61);
  settleFor(1000);
  EXPECT_EQ(activeScene(), std::optional<std::string>("s0"));
}

TEST_F(ComposerMidi, ColourChangeKeepsTheTriggerAndWithoutMappingDoesNothing) {
  start();
  state->_onIntervalSceneSelected(stored("s0"));
  settleFor(500);
  const std::string before = schedule->combinedSchedule().toJsonText();

  run(state->_onMidiColorChange(stored("s3"), 45));
  EXPECT_EQ(schedule->combinedSchedule().toJsonText(), before);
  EXPECT_EQ(app->scheduleNotifier.state().selectedIntervalScene->id, "s0");
  EXPECT_FALSE(state->statusMessage().has_value());

  run(state->_onMidiColorChange(stored("s2"), 45));
  EXPECT_EQ(stored("s2").midiMapping, std::optional<MidiMapping>(pad(62, 45)));
  EXPECT_EQ(app->scheduleNotifier.state().selectedIntervalScene->id, "s2");
  ASSERT_TRUE(state->statusMessage().has_value());
  EXPECT_EQ(state->statusMessage()->text, "LED color updated");
  EXPECT_EQ(state->statusMessage()->type, StatusMessageType::success);

  // During a live run the controller is told the live scene again with each edit.
  goIntervalLive();
  press(61);
  settleFor(1000);
  ASSERT_EQ(activeScene(), std::optional<std::string>("s1"));
  state->midiRuntimeController()->setLiveState(-1, false);
  run(state->_onMidiColorChange(stored("s0"), 9));
  EXPECT_EQ(ledIndex(), 1);
}

}  // namespace
