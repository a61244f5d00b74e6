#include "app/core/preferences/preferences_service.h"
#include "app/features/midi/application/midi_led_sync_queue.h"
#include "app/features/midi/infrastructure/midi_service.h"
#include "app/features/midi/infrastructure/profile_led_writer.h"
#include "support/midi/midi_fakes.h"
#include "support/midi/midi_scripted_writer.h"

using namespace quorvel;
using namespace miditest;

namespace {

std::vector<IntervalScene> scenes(int n) {
  std::vector<IntervalScene> out;
  for (int i = 0; i < n; ++i)
    out.push_back(scene("S" + std::to_string(i), mapping(0, 36 + i, MidiMessageType::noteOn, 5)));
  return out;
}

class MidiLedQueueTest : public MidiTest {
 protected:
  ScriptedWriter writer;
  MidiLedSyncQueue queue{writer};
};

TEST_F(MidiLedQueueTest, UpdatesDuringAJobCollapseIntoOneWithTheNewest) {
  bool firstDone = false;
  auto first = [](MidiLedSyncQueue* q, bool* d) -> QCoro::Task<void> {
    co_await q->requestUpdate(scenes(1), 0);
    *d = true;
  }(&queue, &firstDone);
  EXPECT_TRUE(queue.isProcessing());
  for (int i = 1; i <= 10; ++i) {
    // A request while the worker runs completes at once.
    run(queue.requestUpdate(scenes(i + 1), i));
  }
  EXPECT_FALSE(firstDone);
  run(queue.drain());
  flush();
  EXPECT_TRUE(firstDone);  // the starter's request completes when its worker stops
  ASSERT_EQ(writer.jobs.size(), 2u);
  EXPECT_EQ(writer.jobs[1].kind, "update");
  EXPECT_EQ(writer.jobs[1].index, 10);
  EXPECT_EQ(writer.jobs[1].sceneCount, 11u);
  EXPECT_EQ(writer.jobs[1].startMs, writer.jobs[0].endMs);  // serialised, never overlapping
  EXPECT_FALSE(writer.overlapped);
}

TEST_F(MidiLedQueueTest, ClearsAreForcedOnceAndRunBeforeUpdates) {
  // Forced then unforced while busy: one forced clear.
  auto busy = queue.requestUpdate(scenes(1), 0);
  run(queue.requestClear(true));
  run(queue.requestClear(false));
  run(queue.drain());
  ASSERT_EQ(writer.jobs.size(), 2u);
  EXPECT_EQ(writer.jobs[1].kind, "clear");
  EXPECT_TRUE(writer.jobs[1].force);

  // Update then clear while idle: the update starts at once, the LEDs end cleared.
  writer.jobs.clear();
  auto u = queue.requestUpdate(scenes(2), 1);
  auto c = queue.requestClear(false);
  run(queue.drain());
  ASSERT_EQ(writer.jobs.size(), 2u);
  EXPECT_EQ(writer.jobs[0].kind, "update");
  EXPECT_EQ(writer.jobs[1].kind, "clear");
  EXPECT_FALSE(writer.jobs[1].force);

  // Clear then update while a job runs: after it the clear, then the update; the LEDs end lit.
  writer.jobs.clear();
  auto job = queue.requestUpdate(scenes(1), 0);
  auto c2 = queue.requestClear(false);
  auto u2 = queue.requestUpdate(scenes(3), 2);
  run(queue.drain());
  ASSERT_EQ(writer.jobs.size(), 3u);
  EXPECT_EQ(writer.jobs[1].kind, "clear");
  EXPECT_EQ(writer.jobs[2].kind, "update");
  EXPECT_EQ(writer.jobs[2].index, 2);
}

TEST_F(MidiLedQueueTest, DrainAndWriterFailure) {
  run(queue.drain());  // idle: at once
  EXPECT_EQ(clock.steadyNowMs(), 1'000'000);

  auto job = queue.requestUpdate(scenes(1), 0);
  int drained = 0;
  auto d1 = [](MidiLedSyncQueue* q, int* n) -> QCoro::Task<void> {
    co_await q->drain();
    ++*n;
  }(&queue, &drained);
  auto d2 = [](MidiLedSyncQueue* q, int* n) -> QCoro::Task<void> {
    co_await q->drain();
    ++*n;
  }(&queue, &drained);
  advance(writer.updateMs - 1);
  EXPECT_EQ(drained, 0);
  advance(1);
  EXPECT_EQ(drained, 2);

  // A failing writer ends the worker and reaches the requester that started it; a later
  // request runs normally.
  writer.failNextUpdate = true;
  EXPECT_THROW(run(queue.requestUpdate(scenes(1), 0)), std::runtime_error);
  EXPECT_FALSE(queue.isProcessing());
  run(queue.requestUpdate(scenes(1), 0));
  EXPECT_EQ(writer.jobs.back().kind, "update");
}

class ProfileLedWriterTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    facility.list = {{"20:0", "Some Keys"}};
    service = std::make_unique<MidiService>(facility);
    writer = std::make_unique<ProfileLedWriter>(*service);
  }
  void TearDown() override {
    flush();
    writer.reset();
    service.reset();
    MidiTest::TearDown();
  }
  void connect() {
    run(service->refreshDevices(false));
    ASSERT_TRUE(run(service->connect("20:0")));
  }
  FakeMidiFacility facility;
  std::unique_ptr<MidiService> service;
  std::unique_ptr<ProfileLedWriter> writer;
};

TEST_F(ProfileLedWriterTest, WritesOnlyOnAStableConnectionWithFeedbackOn) {
  run(writer->updateLeds(scenes(2), 0));  // nothing connected
  EXPECT_TRUE(facility.sent.empty());
  connect();
  advance(1000);
  run(writer->updateLeds(scenes(2), 0));
  run(writer->clearAllLeds(false));
  EXPECT_TRUE(facility.sent.empty());
  advance(1000);
  run(writer->updateLeds(scenes(2), 0));
  EXPECT_EQ(facility.sentBytes(), (std::vector<std::vector<uint8_t>>{B({0x90, 36, 5}), B({0x90, 37, 1})}));

  // Feedback off: updates and unforced clears write nothing; a forced clear still clears.
  facility.sent.clear();
  settings.ledFeedback = false;
  run(writer->updateLeds(scenes(2), 0));
  run(writer->clearAllLeds(false));
  EXPECT_TRUE(facility.sent.empty());
  run(writer->clearAllLeds(true));
  EXPECT_EQ(facility.sent.size(), 16u * 128u);
}

TEST_F(ProfileLedWriterTest, CurrentIndexAndUnmappedScenes) {
  connect();
  advance(2000);
  auto list = scenes(3);
  list[1].midiMapping.reset();  // its pad is not touched
  run(writer->updateLeds(list, -1));
  EXPECT_EQ(facility.sentBytes(), (std::vector<std::vector<uint8_t>>{B({0x90, 36, 1}), B({0x90, 38, 1})}));
  facility.sent.clear();
  run(writer->updateLeds({scene("a", std::nullopt), scene("b", std::nullopt)}, 0));
  EXPECT_TRUE(facility.sent.empty());

  // A forced clear within the first 2 s of a new connection reaches the device.
  ASSERT_TRUE(run(service->connect("20:0")));
  run(writer->clearAllLeds(true));
  EXPECT_EQ(facility.sent.size(), 16u * 128u);
}

}  // namespace

namespace {

class MidiPreferenceTest : public qvtest::UserDirTest {};

TEST_F(MidiPreferenceTest, LedFeedbackFollowsTheStoredSetting) {
  quorvel::PreferencesService::resetForTests();
  auto& prefs = quorvel::PreferencesService::instance();
  prefs.initialize();
  EXPECT_TRUE(quorvel::MidiSettings::instance().midiLedFeedback());  // default on
  prefs.setBool("midi_led_feedback", false);
  EXPECT_FALSE(quorvel::MidiSettings::instance().midiLedFeedback());
  prefs.setString("midi_led_feedback", "yes");  // another kind: stays on rather than failing
  EXPECT_TRUE(quorvel::MidiSettings::instance().midiLedFeedback());
  quorvel::PreferencesService::resetForTests();
}

}  // namespace
