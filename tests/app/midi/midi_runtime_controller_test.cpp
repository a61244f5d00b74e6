#include "app/features/midi/application/midi_runtime_controller.h"
#include "support/midi/midi_fakes.h"
#include "support/midi/midi_scripted_writer.h"

using namespace quorvel;
using namespace miditest;

namespace {

MidiTriggerEvent note(int ch, int n, int vel = 100) { return {MidiMessageType::noteOn, ch, n, vel}; }

class MidiRuntimeControllerTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    device.name = QString("Pad");
    device.stable = false;
    controller = std::make_unique<MidiRuntimeController>(
        device, input, writer, [this](int i) { triggered.push_back(i); }, MidiTriggerPolicy(50), MappedSceneResolver());
    controller->onMappingsChanged({
        scene("Intro", mapping(0, 36, MidiMessageType::noteOn, 5)),
        scene("Loop", mapping(0, 37, MidiMessageType::noteOn, 21)),
        scene("Blank", std::nullopt),
        scene("Dup", mapping(0, 36, MidiMessageType::noteOn, 45)),
        scene("Knob", mapping(2, 7, MidiMessageType::controlChange, 127)),
        scene("Program", mapping(1, 4, MidiMessageType::programChange, 127)),
    });
    controller->start();
  }
  void TearDown() override {
    flush();
    controller.reset();
    MidiTest::TearDown();
  }
  void press(const MidiTriggerEvent& e) {
    input.triggers.add(e);
    flush();
  }

  FakeDevicePort device;  // "Pad", connected, not stable until a test makes it so
  FakeInputPort input;
  ScriptedWriter writer;
  std::unique_ptr<MidiRuntimeController> controller;
  std::vector<int> triggered;
};

TEST_F(MidiRuntimeControllerTest, TriggersOnlyWhileLiveInIntervalMode) {
  press(note(0, 37));
  EXPECT_TRUE(triggered.empty());
  // Not live: the trigger did not reach the policy, so the same pad right after going live counts.
  controller->setLiveState(0, true);
  press(note(0, 37));
  EXPECT_EQ(triggered, std::vector<int>{1});
  EXPECT_TRUE(log.has("info Triggered scene 1 (Loop)"));
  controller->setLiveState(1, false);
  advance(100);
  press(note(0, 36));
  EXPECT_EQ(triggered, std::vector<int>{1});
}

TEST_F(MidiRuntimeControllerTest, MatchingAndDeduplication) {
  controller->setLiveState(0, true);
  struct Step {
    int64_t waitMs;
    MidiTriggerEvent event;
    std::optional<int> selects;
  };
  const std::vector<Step> steps = {
      {0, note(0, 36), 0},                                                // earlier of two equal mappings
      {30, note(0, 36, 90), std::nullopt},                                // same pad within 50 ms
      {30, note(0, 36), 0},                                               // 60 ms after the accepted one
      {10, note(0, 37), 1},                                               // another pad 10 ms later
      {10, note(0, 36), 0},                                               // a different trigger resets the reference
      {100, {MidiMessageType::controlChange, 0, 36, 100}, std::nullopt},  // type differs
      {100, note(1, 36), std::nullopt},                                   // channel differs
      {100, {MidiMessageType::controlChange, 2, 7, 0}, 4},                // value 0 still matches
      {100, {MidiMessageType::programChange, 1, 4, 127}, 5},
      {100, note(0, 40), std::nullopt},  // unmapped
  };
  std::vector<int> expected;
  for (const auto& s : steps) {
    advance(s.waitMs);
    press(s.event);
    if (s.selects) expected.push_back(*s.selects);
    EXPECT_EQ(triggered, expected) << s.event.toString().toStdString();
  }
  EXPECT_FALSE(MappedSceneResolver::_matches(note(0, 36, 0), mapping(0, 36, MidiMessageType::noteOn)));
}

TEST_F(MidiRuntimeControllerTest, LiveStateDecidesWhichPadIsBright) {
  run(controller->updateLeds());  // settle what onMappingsChanged did not start (not started yet)
  writer.jobs.clear();
  controller->setLiveState(3, true);
  flush();
  EXPECT_TRUE(writer.jobs.empty());  // no LED output by itself
  run(controller->updateLeds());
  ASSERT_EQ(writer.jobs.size(), 1u);
  EXPECT_EQ(writer.jobs[0].index, 3);
  controller->setLiveState(3, false);
  run(controller->updateLeds());
  EXPECT_EQ(writer.jobs.back().index, -1);

  controller->setLiveState(0, true);
  controller->onSceneChanged(2);
  run(controller->clearLeds());  // answers at once: the update's worker serves it
  advance(1000);
  EXPECT_EQ(writer.jobs[writer.jobs.size() - 2].index, 2);
  EXPECT_EQ(writer.jobs.back().kind, "clear");
}

TEST_F(MidiRuntimeControllerTest, RestoresLedsOnceTheConnectionIsStable) {
  controller->start();  // a second start subscribes nothing more
  EXPECT_EQ(device.connections.listenerCount(), 1u);
  controller->setLiveState(1, true);
  const int64_t t0 = clock.steadyNowMs();
  device.connections.add(true);
  flush();
  EXPECT_TRUE(log.has("info Reconnect: waiting for connection stability"));
  // A second connection 1 s later abandons the first restore.
  advance(1000);
  device.connections.add(true);
  flush();
  advance(999);
  device.stable = true;  // stable 2 s after the first connection, 1 s after the second
  advance(4000);
  ASSERT_EQ(writer.jobs.size(), 3u) << "one clear, one update, one update 180 ms later";
  EXPECT_EQ(writer.jobs[0].kind, "clear");
  EXPECT_EQ(writer.jobs[1].kind, "update");
  EXPECT_EQ(writer.jobs[1].index, 1);
  EXPECT_EQ(writer.jobs[2].kind, "update");
  // The second run polls from t0+1000 every 250 ms: first stable poll at t0+2000.
  EXPECT_EQ(writer.jobs[0].startMs, t0 + 2000);
  EXPECT_EQ(writer.jobs[2].startMs, writer.jobs[1].endMs + 180);
  EXPECT_EQ(log.lines().count("info Reconnect: connection stable, restoring LEDs"), 1);
}

TEST_F(MidiRuntimeControllerTest, RestoreGivesUpAfterFiveSeconds) {
  device.connections.add(true);
  flush();
  advance(5000);
  EXPECT_FALSE(log.has("info Reconnect: stability timeout, aborting"));
  advance(250);
  EXPECT_TRUE(log.has("info Reconnect: stability timeout, aborting"));
  device.stable = true;
  advance(1000);
  EXPECT_TRUE(writer.jobs.empty());
}

TEST_F(MidiRuntimeControllerTest, ShutdownClearWaitsAtMost400ms) {
  writer.clearMs = 800;
  const int64_t t0 = clock.steadyNowMs();
  EXPECT_FALSE(run(controller->clearLedsWithTimeout()));
  EXPECT_EQ(clock.steadyNowMs() - t0, 400);
  ASSERT_EQ(writer.jobs.size(), 1u);
  EXPECT_TRUE(writer.jobs[0].force);
  advance(400);

  writer.clearMs = 0;  // nothing connected: the writer returns at once
  EXPECT_TRUE(run(controller->clearLedsWithTimeout()));

  writer.clearMs = 300;
  const int64_t t1 = clock.steadyNowMs();
  EXPECT_TRUE(run(controller->clearLedsWithTimeout()));
  EXPECT_EQ(clock.steadyNowMs() - t1, 300);
}

TEST_F(MidiRuntimeControllerTest, DisposeStopsTriggersAndClears) {
  controller->setLiveState(0, true);
  run(controller->dispose());
  EXPECT_FALSE(controller->isStarted());
  EXPECT_EQ(writer.jobs.back().kind, "clear");
  EXPECT_FALSE(writer.jobs.back().force);
  press(note(0, 36));
  EXPECT_TRUE(triggered.empty());
  EXPECT_EQ(device.connections.listenerCount(), 0u);
}

}  // namespace
