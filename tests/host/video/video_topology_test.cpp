#include "host/video/video_topology.h"

#include <optional>

#include "support/qv_test.h"
#include "support/video/video_fakes.h"

using namespace video;
using namespace vtest;
using qv::Value;
using qv::ValueList;
using qv::ValueMap;

namespace {

Value decoderEntry(const std::string& key, int32_t w = 1920, int32_t h = 1080) {
  return ValueMap{{"key", key},       {"path", "/media/" + key + ".mp4"},
                  {"canvasWidth", w}, {"canvasHeight", h},
                  {"fitMode", 1},     {"loop", true}};
}

Value assignment(const std::string& display, const std::string& key) {
  return ValueMap{{"displayId", display}, {"decoderKey", key}};
}

ValueMap topology(ValueList decoders, ValueList assignments) {
  return ValueMap{{"decoders", std::move(decoders)}, {"assignments", std::move(assignments)}};
}

class TopologyTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    windows.windows["A"].geometry = {1920, 1080, true};
    windows.windows["B"].geometry = {1920, 1080, false};
    windows.windows["C"].geometry = {1280, 720, false};
    topo = std::make_unique<VideoTopology>(
        windows,
        [this]() -> std::unique_ptr<RenderDevice> {
          ++devicesMade;
          if (failDevice) return nullptr;
          auto d = std::make_unique<FakeDevice>();
          d->failTargets = failTargets;
          devicePtr = d.get();
          return d;
        },
        factory, reaper, clock);
  }
  void TearDown() override {
    topo.reset();
    UserDirTest::TearDown();
  }
  qv::MethodResponse apply(const ValueMap& args) {
    qv::MethodResponse out;
    int answers = 0;
    topo->SetVideoTopology(args, [&](qv::MethodResponse r) {
      out = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1);
    return out;
  }

  LogRecorder log;
  FakeWindows windows;
  FakePlayerFactory factory;
  InlineReaper reaper;
  std::unique_ptr<VideoTopology> topo;
  FakeDevice* devicePtr = nullptr;
  int devicesMade = 0;
  bool failDevice = false;
  bool failTargets = false;
};

TEST_F(TopologyTest, MalformedArgumentsAreRefusedInOrderAndChangeNothing) {
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  const int created = factory.journal->created;
  ValueMap noHeight = decoderEntry("k2").asMap();
  noHeight.erase("canvasHeight");
  struct Case {
    ValueMap args;
    std::string message;
  } cases[] = {
      {ValueMap{{"assignments", ValueList{}}}, "Missing 'decoders' argument"},
      {ValueMap{{"decoders", 5}, {"assignments", ValueList{}}}, "'decoders' must be a list"},
      {topology({Value(noHeight)}, {}), "Decoder entry missing required field (key/path/canvasWidth/canvasHeight)"},
      {ValueMap{{"decoders", ValueList{}}}, "Missing 'assignments' argument"},
      {ValueMap{{"decoders", ValueList{}}, {"assignments", "x"}}, "'assignments' must be a list"},
      {topology({}, {Value(ValueMap{{"displayId", "A"}})}),
       "Assignment entry missing required field (displayId/decoderKey)"},
  };
  for (const auto& c : cases) {
    auto r = apply(c.args);
    ASSERT_EQ(r.kind, qv::MethodResponse::Kind::Error) << c.message;
    EXPECT_EQ(r.error.code, "INVALID_ARGS");
    EXPECT_EQ(r.error.message, c.message);
  }
  // The earlier topology still plays, untouched.
  EXPECT_EQ(factory.journal->created, created);
  EXPECT_EQ(topo->decoders().size(), 1u);
  EXPECT_TRUE(topo->coordinator()->renderLoopRunning());
  EXPECT_TRUE(topo->TopologyActive());
}

TEST_F(TopologyTest, DiffKeepsDecodersByKeyRemovesGoneOnesBeforeDestroyingAndSeeksAll) {
  ASSERT_TRUE(
      apply(topology({decoderEntry("k1"), decoderEntry("k2")}, {assignment("A", "k1"), assignment("B", "k2")})).ok());
  ASSERT_EQ(factory.journal->created, 2);
  EXPECT_EQ(factory.journal->count("media /media/"), 2);
  VideoDecoder* kept = topo->decoders().at("k1").get();
  log.clear();
  factory.journal->calls.clear();

  ValueMap k1 = decoderEntry("k1").asMap();
  k1["startPositionMs"] = int64_t{5000};
  k1["path"] = "/somewhere/else.mp4";  // a kept decoder is not changed, whatever the entry says
  ASSERT_TRUE(apply(topology({Value(k1), decoderEntry("k3")}, {assignment("A", "k1"), assignment("B", "k3")})).ok());
  EXPECT_EQ(topo->decoders().at("k1").get(), kept);
  EXPECT_EQ(factory.journal->created, 3);  // only k3 is new
  EXPECT_EQ(factory.journal->count("media "), 1);
  EXPECT_TRUE(factory.journal->has("media /media/k3.mp4"));
  EXPECT_EQ(topo->decoders().count("k2"), 0u);

  // Out of the compositor first, destroyed next.
  const int removedPipeline = log.indexOf("I DCOMP Removed decoder pipeline 'k2'");
  const int destroyed = log.indexOf("I VIDEO_DECODER Shutdown");
  const int removedLine = log.indexOf("I PLUGIN SetVideoTopology: removed decoder 'k2'");
  ASSERT_GE(removedPipeline, 0);
  EXPECT_GT(destroyed, removedPipeline);
  EXPECT_GT(removedLine, destroyed);
  // The loop was stopped before, and started after.
  EXPECT_LT(log.indexOf("I DCOMP Render loop stopped"), removedPipeline);
  EXPECT_GT(log.indexOf("I DCOMP Render loop started"), removedLine);

  // Every decoder of the topology is sought to its start position, 0 when absent.
  EXPECT_TRUE(factory.journal->has("seek 5000 1282"));
  EXPECT_TRUE(factory.journal->has("seek 0 1282"));
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("B"), "k3");
}

TEST_F(TopologyTest, ResendingTheSameTopologyReAddsDisplaysHiddenUntilOpacity) {
  auto args = topology({decoderEntry("k1")}, {assignment("A", "k1"), assignment("B", "k1")});
  ASSERT_TRUE(apply(args).ok());
  bool done = false;
  topo->SetVideoOpacity(1.f, 0, [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(windows.windows["A"].visual->Committed().opacity, 1.f);
  ASSERT_TRUE(apply(args).ok());
  EXPECT_EQ(factory.journal->created, 1);
  EXPECT_EQ(windows.windows["A"].visual->Committed().opacity, 0.f);
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "k1");
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("B"), "k1");
}

TEST_F(TopologyTest, EmptyTopologyRemovesEverythingKeepsDeviceAndCoordinator) {
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  auto* coord = topo->coordinator();
  ASSERT_TRUE(apply(topology({}, {})).ok());
  EXPECT_TRUE(topo->decoders().empty());
  EXPECT_FALSE(topo->TopologyActive());
  EXPECT_FALSE(coord->renderLoopRunning());
  EXPECT_EQ(topo->coordinator(), coord);
  EXPECT_EQ(devicesMade, 1);
  EXPECT_EQ(coord->GetDecoderKeyForDisplay("A"), "");
  EXPECT_EQ(log.count("I PLUGIN SetVideoTopology: empty topology, render loop remains stopped"), 1);
  // Every window left without video is released.
  for (auto id : {"A", "B", "C"}) {
    EXPECT_NE(std::find(windows.events.begin(), windows.events.end(), std::string("release ") + id),
              windows.events.end());
  }

  // On a fresh layer an empty topology still makes device and coordinator.
  VideoTopology fresh(
      windows, [] { return std::make_unique<FakeDevice>(); }, factory, reaper, clock);
  int n = 0;
  fresh.SetVideoTopology(topology({}, {}), [&](qv::MethodResponse r) { n += r.ok(); });
  EXPECT_EQ(n, 1);
  EXPECT_NE(fresh.coordinator(), nullptr);
}

TEST_F(TopologyTest, CropsOnlyWithAllFourValuesAndPositiveSize) {
  auto crop = [](const std::string& d, ValueMap extra) {
    ValueMap m{{"displayId", d}, {"decoderKey", "wide"}};
    for (auto& [k, v] : extra) m[k] = v;
    return Value(m);
  };
  ASSERT_TRUE(apply(topology({decoderEntry("wide", 3840, 1080)},
                             {crop("A", {{"cropX", 0}, {"cropY", 0}, {"cropWidth", 1920}, {"cropHeight", 1080}}),
                              crop("B", {{"cropX", 1920}, {"cropY", 0}, {"cropWidth", 0}, {"cropHeight", 1080}}),
                              crop("C", {{"cropX", 5}, {"cropY", 0}, {"cropWidth", 100}})}))
                  .ok());
  auto displays = topo->coordinator()->displays();
  EXPECT_TRUE(displays.at("A").hasCrop);
  EXPECT_EQ(displays.at("A").cropWidth, 1920);
  EXPECT_FALSE(displays.at("B").hasCrop);
  EXPECT_FALSE(displays.at("C").hasCrop);
}

TEST_F(TopologyTest, SkipsNonMapItemsDuplicateKeysAndMissingWindows) {
  ASSERT_TRUE(apply(topology({Value(7), decoderEntry("k1"), Value("text"), decoderEntry("k1", 640, 360)},
                             {Value(1), assignment("A", "k1"), assignment("ghost", "k1"), assignment("B", "nokey")}))
                  .ok());
  EXPECT_EQ(topo->decoders().size(), 1u);
  EXPECT_EQ(topo->decoders().at("k1")->width(), 1920);  // from the first entry
  EXPECT_EQ(log.count("E PLUGIN SetVideoTopology: window not found for display 'ghost'"), 1);
  EXPECT_EQ(log.count("E PLUGIN SetVideoTopology: AssignDisplayToDecoder failed for 'B' -> 'nokey'"), 1);
  // B stays attached without content; C (no assignment) is released.
  EXPECT_TRUE(windows.windows["B"].visual);
  EXPECT_FALSE(windows.windows["B"].visual->Committed().content);
  EXPECT_NE(std::find(windows.events.begin(), windows.events.end(), "release C"), windows.events.end());
}

TEST_F(TopologyTest, FailedStartDropsTheDecoderButAnswersTrue) {
  failTargets = true;
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  EXPECT_TRUE(topo->decoders().empty());
  EXPECT_FALSE(topo->TopologyActive());
  EXPECT_EQ(log.count("E PLUGIN SetVideoTopology: PlayVideo failed for 'k1' (path=/media/k1.mp4)"), 1);
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "");
  EXPECT_TRUE(topo->coordinator()->pipelines().empty());
}

TEST_F(TopologyTest, DeviceFailureAnswersD3D11FailedAndNextCallRetries) {
  failDevice = true;
  auto r = apply(topology({decoderEntry("k1")}, {}));
  EXPECT_EQ(r.error.code, "D3D11_FAILED");
  EXPECT_EQ(r.error.message, "Failed to create shared D3D11 device");
  EXPECT_EQ(topo->coordinator(), nullptr);
  failDevice = false;
  EXPECT_TRUE(apply(topology({decoderEntry("k1")}, {})).ok());
  EXPECT_EQ(devicesMade, 2);
}

TEST_F(TopologyTest, OpacityImmediateOrFadedAndEveryFadeAnsweredOnce) {
  int early = 0;
  topo->SetVideoOpacity(1.f, 400, [&] { ++early; });  // no topology: at once, nothing changes
  EXPECT_EQ(early, 1);
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  auto visual = windows.windows["A"].visual;
  topo->SetVideoOpacity(0.5f, 0, [] {});
  EXPECT_FLOAT_EQ(visual->Committed().opacity, 0.5f);

  std::atomic<int> first{0}, second{0};
  topo->SetVideoOpacity(0.5f, 400, [&] { ++first; });  // fades in to full opacity
  EXPECT_TRUE(topo->coordinator()->fadeActive());
  topo->SetVideoOpacity(0.f, 400, [&] { ++second; });  // cancels the first, answered at once
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 0);
  clock.advance(400, false);
  ASSERT_TRUE(waitUntil([&] { return second.load() == 1; }));
  EXPECT_FLOAT_EQ(visual->Committed().opacity, 0.f);
  EXPECT_EQ(first.load(), 1);

  // A fade running when everything closes is answered by the teardown.
  std::atomic<int> third{0};
  topo->SetVideoOpacity(1.f, 100000, [&] { ++third; });
  EXPECT_TRUE(topo->Shutdown());
  EXPECT_EQ(third.load(), 1);
  EXPECT_FALSE(topo->Shutdown());
}

// A scene change opens its next decoder beside the one on air: shown nowhere, paused on its first
// picture, the displays left as they are; the answer waits for that picture (at most the
// deadline), and the topology of the new scene takes the decoder over without opening it again
// and draws the picture.
TEST_F(TopologyTest, APreparedDecoderOpensPausedBesideTheOneOnAirAndTheNextTopologyTakesItOver) {
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  const DisplayVisual* onAir = windows.windows["A"].visual.get();
  factory.journal->calls.clear();
  std::optional<qv::MethodResponse> answer;
  auto prepare = [&](ValueList decoders) {
    answer.reset();
    topo->PrepareVideoDecoders(ValueMap{{"decoders", std::move(decoders)}},
                               [&](qv::MethodResponse r) { answer = std::move(r); });
  };
  prepare({decoderEntry("k1"), decoderEntry("k2")});
  // Opened on a thread of its own, it joins at the next check.
  ASSERT_TRUE(waitUntil([&] { return !topo->PreparationOpening(); }));
  clock.advance(5);
  ASSERT_EQ(topo->decoders().count("k2"), 1u);
  EXPECT_FALSE(answer) << "answered before the new decoder had a picture";
  EXPECT_EQ(factory.journal->created, 2);  // k1 is on air already
  EXPECT_EQ(factory.journal->snapshot().back(), "state 2") << "the prepared decoder must wait paused";
  EXPECT_TRUE(factory.journal->has("media /media/k2.mp4"));
  EXPECT_EQ(windows.windows["A"].visual.get(), onAir);
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "k1");
  EXPECT_TRUE(topo->coordinator()->renderLoopRunning());

  FakePlayer* next = factory.last();
  next->frameReady();
  ASSERT_TRUE(waitUntil([&] { return topo->decoders().at("k2")->HasFrame(); }));
  // It answers once that picture has been drawn ahead, on a thread of its own (the first
  // conversion of a picture is long: it would hold the render thread in the change's black).
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(5);
    return answer.has_value();
  }));
  EXPECT_TRUE(answer->ok());
  EXPECT_EQ(factory.journal->count("draw ahead"), 1);
  EXPECT_NE(next->drewAheadOn, std::this_thread::get_id());
  // Its first picture waits undrawn while the old one is on air (a pass of the loop has drawn
  // the picture on air since), and is drawn once the new scene's topology takes it.
  auto presents = [&] {
    std::lock_guard<std::mutex> l(devicePtr->journal->mutex);
    return devicePtr->journal->presents.size();
  };
  const size_t presented = presents();
  factory.players[0]->frameReady();
  ASSERT_TRUE(waitUntil([&] { return presents() > presented; }));
  EXPECT_EQ(next->rendered.load(), 0) << "the prepared picture was drawn while shown nowhere";

  VideoDecoder* prepared = topo->decoders().at("k2").get();
  factory.journal->calls.clear();
  ASSERT_TRUE(apply(topology({decoderEntry("k2")}, {assignment("A", "k2")})).ok());
  ASSERT_TRUE(waitUntil([&] { return next->rendered.load() == 1; }));
  EXPECT_EQ(topo->decoders().at("k2").get(), prepared);
  EXPECT_EQ(factory.journal->created, 2);
  EXPECT_EQ(topo->decoders().count("k1"), 0u);
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "k2");
  EXPECT_FALSE(factory.journal->has("seek 0 1282")) << "a prepared decoder is at its start already";
  // Once it has played, a topology takes it to its start position again.
  topo->SetVideoPausedAll(false);
  ASSERT_TRUE(apply(topology({decoderEntry("k2")}, {assignment("A", "k2")})).ok());
  EXPECT_TRUE(factory.journal->has("seek 0 1282"));

  // A file slow to show its first picture holds the change no longer than the deadline.
  prepare({decoderEntry("k3")});
  ASSERT_TRUE(waitUntil([&] { return !topo->PreparationOpening(); }));
  clock.advance(VideoTopology::kPrepareDeadlineMs - 5);
  EXPECT_FALSE(answer);
  clock.advance(5);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok());
  // Keys already open answer at once; a malformed list is refused like a topology's.
  prepare({decoderEntry("k2")});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok());
  prepare({Value(ValueMap{{"key", "k4"}})});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error.code, "INVALID_ARGS");
}

// Opening the next decoder (its player: tens of milliseconds) holds neither the caller's thread,
// which schedules the output windows' frames, nor the render loop, and beside a picture on air it
// makes nothing on the device (a new buffer's memory is touched on the device thread, between two
// passes of the loop: a hundred milliseconds and more per 1080p buffer on a loaded machine, five
// buffers a decoder): the picture on air goes on being presented however slow the device is. A
// topology that comes before the opening is done takes that decoder over, opened once.
TEST_F(TopologyTest, ThePictureOnAirKeepsBeingPresentedWhileTheNextDecoderOpens) {
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  FakePlayer* onAir = factory.last();
  auto presents = [&] {
    std::lock_guard<std::mutex> l(devicePtr->journal->mutex);
    return devicePtr->journal->presents.size();
  };
  onAir->frameReady();
  ASSERT_TRUE(waitUntil([&] { return presents() == 1; }));
  std::optional<qv::MethodResponse> answer;
  devicePtr->HoldSurfaces();
  topo->PrepareVideoDecoders(ValueMap{{"decoders", ValueList{decoderEntry("k2", 1280, 720)}}},
                             [&](qv::MethodResponse r) { answer = std::move(r); });
  EXPECT_EQ(devicePtr->surfacesOnHolder.load(), 0) << "the next decoder was opened on the caller's thread";
  for (size_t presented = 2; presented <= 4; ++presented) {
    onAir->frameReady();
    ASSERT_TRUE(waitUntil([&] { return presents() == presented; }))
        << "the picture on air stopped while the next decoder opened";
  }
  ASSERT_TRUE(waitUntil([&] { return !topo->PreparationOpening(); })) << "the opening waits for the device";
  EXPECT_EQ(devicePtr->surfacesHeld.load(), 0) << "buffers were made beside the picture on air";
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "k1");
  clock.advance(5);
  ASSERT_EQ(topo->decoders().count("k2"), 1u);
  factory.last()->frameReady();
  ASSERT_TRUE(waitUntil([&] { return topo->decoders().at("k2")->HasFrame(); }));
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(5);
    return answer.has_value();
  }));
  EXPECT_TRUE(answer->ok());
  devicePtr->ReleaseSurfaces();

  // The next scene's topology right after its preparation, opened or not by then.
  const int created = factory.journal->created;
  topo->PrepareVideoDecoders(ValueMap{{"decoders", ValueList{decoderEntry("k3")}}}, [](qv::MethodResponse) {});
  ASSERT_TRUE(apply(topology({decoderEntry("k3")}, {assignment("A", "k3")})).ok());
  EXPECT_FALSE(topo->PreparationOpening());
  EXPECT_EQ(factory.journal->created, created + 1);
  EXPECT_EQ(factory.journal->count("media /media/k3.mp4"), 1);
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "k3");
  EXPECT_EQ(topo->decoders().size(), 1u);
}

// The next decoder of a picture on air is prepared without buffers; the change that takes it
// hands it the leaving decoder's render target and pipeline buffers (their memory in use already),
// or makes new ones where no decoder of its size leaves. With nothing on air to hold, a
// preparation makes its buffers at once.
TEST_F(TopologyTest, TheNextDecoderOfAPictureOnAirIsPreparedWithoutBuffersAndTakesOverTheLeavingOnes) {
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  FakePlayer* onAir = factory.last();
  onAir->frameReady();
  const RenderTarget* drawnInto = onAir->target;
  const std::shared_ptr<PipelineSurface> shownFrom = topo->coordinator()->pipelines().at("k1").surface;
  auto made = [&] { return devicePtr->journal->targetsCreated.load() + devicePtr->journal->surfacesCreated.load(); };
  ASSERT_EQ(made(), 2);
  auto prepare = [&](ValueList decoders) {
    std::optional<qv::MethodResponse> answer;
    topo->PrepareVideoDecoders(ValueMap{{"decoders", std::move(decoders)}},
                               [&](qv::MethodResponse r) { answer = std::move(r); });
    EXPECT_TRUE(waitUntil([&] { return !topo->PreparationOpening(); }));
    factory.last()->frameReady();
    EXPECT_TRUE(waitUntil([&] {
      clock.advance(5);
      return answer.has_value();
    }));
  };

  prepare({decoderEntry("k2")});
  FakePlayer* next = factory.last();
  EXPECT_EQ(made(), 2) << "buffers were made beside the picture on air";
  EXPECT_TRUE(factory.journal->has("device")) << "the prepared player has no renderer to decode for";
  EXPECT_EQ(next->target, nullptr);
  EXPECT_EQ(topo->coordinator()->pipelines().count("k2"), 0u);
  ASSERT_TRUE(apply(topology({decoderEntry("k2")}, {assignment("A", "k2")})).ok());
  EXPECT_EQ(made(), 2);
  EXPECT_EQ(next->target, drawnInto);
  EXPECT_EQ(topo->coordinator()->pipelines().at("k2").surface, shownFrom);
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "k2");
  ASSERT_TRUE(waitUntil([&] { return next->rendered.load() == 1; })) << "its first picture was not drawn";
  // The leaving player is either destroyed once stopped or kept by the reaper without a target.
  const bool leavingKept = std::any_of(reaper.kept.begin(), reaper.kept.end(),
                                       [&](const std::unique_ptr<MediaPlayer>& p) { return p.get() == onAir; });
  if (leavingKept)
    EXPECT_EQ(onAir->target, nullptr) << "the leaving player still draws into the buffers";
  else
    EXPECT_GE(factory.journal->destroyed, 1) << "the leaving player is neither kept nor destroyed";

  // The decoder on air stays in the next scene (beside a new one): nothing leaves, so the new one
  // gets new buffers in the change.
  prepare({decoderEntry("k2"), decoderEntry("k3")});
  EXPECT_EQ(made(), 2);
  ASSERT_TRUE(
      apply(topology({decoderEntry("k2"), decoderEntry("k3")}, {assignment("A", "k2"), assignment("B", "k3")})).ok());
  EXPECT_EQ(made(), 4);
  EXPECT_NE(factory.last()->target, nullptr);
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("B"), "k3");
  // Nothing on air: made while preparing.
  ASSERT_TRUE(apply(topology({}, {})).ok());
  prepare({decoderEntry("k4", 1280, 720)});
  EXPECT_EQ(made(), 6);
  EXPECT_EQ(topo->coordinator()->pipelines().count("k4"), 1u);
}

TEST_F(TopologyTest, PlaybackCallsReachTheDisplaysDecoder) {
  ASSERT_TRUE(
      apply(topology({decoderEntry("k1"), decoderEntry("k2")}, {assignment("A", "k1"), assignment("B", "k2")})).ok());
  factory.journal->calls.clear();
  topo->SetVideoPausedForDisplay("A", true);
  EXPECT_EQ(factory.journal->snapshot(), std::vector<std::string>{"state 2"});
  topo->SeekToForDisplay("B", 1234);
  EXPECT_TRUE(factory.journal->has("seek 1234 1282"));
  topo->SeekToForDisplay("C", 99);  // no decoder: nothing
  EXPECT_FALSE(factory.journal->has("seek 99 1282"));
  topo->SetVideoPausedAll(false);
  EXPECT_EQ(factory.journal->count("state 1"), 2);
  factory.players[0]->position = 4321;
  EXPECT_EQ(topo->GetPositionForDisplay("A"), 4321);
  EXPECT_EQ(topo->GetPositionForDisplay("C"), 0);
  // What was played: from the display's decoder, none without one.
  ASSERT_TRUE(topo->GetPlayedForDisplay("A").has_value());
  EXPECT_EQ(topo->GetPlayedForDisplay("A")->playedMs, topo->decoders().at("k1")->Played().playedMs);
  EXPECT_FALSE(topo->GetPlayedForDisplay("C").has_value());
  topo->WindowClosed("A");
  EXPECT_EQ(topo->GetPositionForDisplay("A"), 0);
  EXPECT_FALSE(topo->GetPlayedForDisplay("A").has_value());
}

// A nudge plays every decoder on air at a rate that gains (or loses) the asked time over the asked
// while, and at its own rate again after it, when it says it is over; a decoder prepared for the
// next scene (paused on its first frame) is left alone. With no decoder playing it is refused.
TEST_F(TopologyTest, ANudgePlaysEveryDecoderOnAirAtARateForItsTimeThenAtItsOwn) {
  int over = 0;
  EXPECT_FALSE(topo->NudgeAll(20, 200, [&] { ++over; })) << "no decoder";
  ASSERT_TRUE(
      apply(topology({decoderEntry("k1"), decoderEntry("k2")}, {assignment("A", "k1"), assignment("B", "k2")})).ok());
  topo->PrepareVideoDecoders(
      ValueMap{{"decoders", ValueList{decoderEntry("k1"), decoderEntry("k2"), decoderEntry("k3")}}},
      [](qv::MethodResponse) {});
  ASSERT_TRUE(waitUntil([&] { return !topo->PreparationOpening(); }));
  clock.advance(5);
  ASSERT_EQ(factory.players.size(), 3u);
  auto* p1 = factory.players[0];
  auto* p2 = factory.players[1];
  auto* prepared = factory.players[2];

  ASSERT_TRUE(topo->NudgeAll(-30, 300, [&] { ++over; }));
  EXPECT_DOUBLE_EQ(p1->speed, 0.9);
  EXPECT_DOUBLE_EQ(p2->speed, 0.9);
  EXPECT_DOUBLE_EQ(prepared->speed, 1.0);
  clock.advance(299);
  EXPECT_EQ(over, 0);
  EXPECT_DOUBLE_EQ(p1->speed, 0.9);
  clock.advance(1);
  EXPECT_EQ(over, 1);
  EXPECT_DOUBLE_EQ(p1->speed, 1.0);
  EXPECT_DOUBLE_EQ(p2->speed, 1.0);

  // A later nudge ends the one under way: it is over (told once), the new rate stands for its time.
  ASSERT_TRUE(topo->NudgeAll(40, 400, [&] { ++over; }));
  ASSERT_TRUE(topo->NudgeAll(10, 200, [&] { ++over; }));
  EXPECT_EQ(over, 2);
  EXPECT_DOUBLE_EQ(p1->speed, 1.05);
  clock.advance(200);
  EXPECT_EQ(over, 3);
  EXPECT_DOUBLE_EQ(p1->speed, 1.0);
  clock.advance(400);
  EXPECT_EQ(over, 3);
}

// A held seek moves every decoder, paused, and resumes them all at the same moment.
TEST_F(TopologyTest, AHeldSeekHoldsEveryDecoderAndResumesThemTogether) {
  ASSERT_TRUE(
      apply(topology({decoderEntry("k1"), decoderEntry("k2")}, {assignment("A", "k1"), assignment("B", "k2")})).ok());
  auto* p1 = factory.players[0];
  auto* p2 = factory.players[1];
  ASSERT_EQ(p1->state.load(), PlayerState::Playing);
  topo->SeekToAllHeld(5000, 330);
  EXPECT_EQ(factory.journal->count("seek 5000 1026"), 2);  // exact
  for (auto* p : {p1, p2}) EXPECT_EQ(p->state.load(), PlayerState::Paused);
  clock.advance(100);
  p1->seeks.back()(4990);
  p2->seeks.back()(4990);
  clock.advance(219 - HeldSeek::kResumeLeadMs);
  for (auto* p : {p1, p2}) EXPECT_EQ(p->state.load(), PlayerState::Paused);
  clock.advance(1);  // the landing's 10 ms (and the player's resume) play out by the due time
  for (auto* p : {p1, p2}) EXPECT_EQ(p->state.load(), PlayerState::Playing);
  // No frame is drawn here: the landings kept for their frames go at their bound, before the end.
  clock.advance(VideoDecoder::kLandingDrawnBoundMs);
  qvtest::drainEvents();
}

// The whole output's held seek (network sync's) says it has landed once the landed frame is drawn:
// a player reports its landing before the render loop has drawn that frame, and a client's start
// shows its picture at this answer. Drawn late, past the hold, the landed frame or one played on
// from it still answers; a frame from before the seek never does. A landing whose frame is never
// drawn is answered a second after it landed, not never.
TEST_F(TopologyTest, TheOutputsHeldSeekAnswersOnceItsFrameIsDrawn) {
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  FakePlayer* p = factory.players[0];
  enum class Drawn { inTime, afterTheHold, never };
  for (Drawn drawn : {Drawn::inTime, Drawn::afterTheHold, Drawn::never}) {
    SCOPED_TRACE(drawn == Drawn::inTime         ? "drawn in time"
                 : drawn == Drawn::afterTheHold ? "drawn after the hold"
                                                : "never drawn");
    std::atomic<int> landed{0};
    p->position = 1200;  // the picture before the seek, all that is drawn until the landed frame is
    const int64_t asked = clock.steadyNowMs();
    topo->SeekToAllHeld(5000, 330, [&] { ++landed; });
    clock.advance(100);
    p->seeks.back()(4990);
    qvtest::drainEvents();
    clock.advance(1);
    EXPECT_EQ(landed.load(), 0) << "answered before its frame was drawn";
    if (drawn == Drawn::never) {
      clock.advance(VideoDecoder::kLandingDrawnBoundMs - 2);
      qvtest::drainEvents();
      EXPECT_EQ(landed.load(), 0) << "answered before the bound";
      clock.advance(1);
      EXPECT_TRUE(waitUntil([&] { return landed.load() == 1; }));
      clock.advance(1000);
      continue;
    }
    if (drawn == Drawn::afterTheHold) {
      // The hold ends; what is drawn meanwhile is the picture from before the seek.
      clock.advance(330 + HeldSeek::kReleaseBoundMs - (clock.steadyNowMs() - asked));
      const int rendered = p->rendered.load();
      p->frameReady();
      ASSERT_TRUE(waitUntil([&] { return p->rendered.load() > rendered; }));
      EXPECT_EQ(landed.load(), 0) << "answered on a frame from before the seek";
      p->position = 5060;  // played on from the landing
    } else {
      p->position = 4990;
    }
    p->frameReady();
    EXPECT_TRUE(waitUntil([&] { return landed.load() == 1; }));
    clock.advance(1000);
    EXPECT_EQ(landed.load(), 1) << "answered once only";
  }
}

// One display's held seek (a local sync correction) moves that display's decoder alone, exactly,
// says when its seek has landed, and resumes it so that the position is on screen when due; a
// display without a decoder answers at once.
TEST_F(TopologyTest, OneDisplaysHeldSeekMovesItsDecoderAloneAndSaysWhenItLanded) {
  ASSERT_TRUE(
      apply(topology({decoderEntry("k1"), decoderEntry("k2")}, {assignment("A", "k1"), assignment("B", "k2")})).ok());
  auto* p1 = factory.players[0];
  auto* p2 = factory.players[1];
  factory.journal->calls.clear();
  int landed = 0;
  topo->SeekToForDisplayHeld("B", 5000, 2000, [&] { ++landed; });
  EXPECT_EQ(factory.journal->count("seek "), 1);
  EXPECT_TRUE(factory.journal->has("seek 5000 1026"));
  EXPECT_EQ(p1->state.load(), PlayerState::Playing);
  EXPECT_EQ(p2->state.load(), PlayerState::Paused);
  clock.advance(1500);  // a long decode from the key frame
  EXPECT_EQ(landed, 0);
  p2->seeks.back()(5000);
  EXPECT_EQ(landed, 1);
  clock.advance(500 - HeldSeek::kResumeLeadMs - 1);
  EXPECT_EQ(p2->state.load(), PlayerState::Paused);
  clock.advance(1);
  EXPECT_EQ(p2->state.load(), PlayerState::Playing);

  topo->SeekToForDisplayHeld("C", 5000, 2000, [&] { ++landed; });
  EXPECT_EQ(landed, 2);
  EXPECT_EQ(factory.journal->count("seek "), 1);
}

TEST_F(TopologyTest, ALostDeviceIsReplacedWithEverythingOnItAtTheNextTopology) {
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  ASSERT_EQ(devicesMade, 1);
  ASSERT_EQ(factory.journal->created, 1);
  devicePtr->lost = true;
  // The same topology again: the kept decoder lived on the lost device, so it is built anew.
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  EXPECT_EQ(log.count("E PLUGIN SetVideoTopology: shared device was lost (reason 0x00008253), rebuilding every "
                      "decoder on a new device"),
            1);
  EXPECT_EQ(devicesMade, 2);
  EXPECT_EQ(factory.journal->created, 2);
  EXPECT_EQ(factory.journal->destroyed, 1);
  EXPECT_TRUE(topo->TopologyActive());
  EXPECT_TRUE(topo->coordinator()->renderLoopRunning());
  EXPECT_EQ(topo->coordinator()->GetDecoderKeyForDisplay("A"), "k1");
  EXPECT_TRUE(windows.windows["A"].visual != nullptr);
  // A healthy device keeps its decoders.
  ASSERT_TRUE(apply(topology({decoderEntry("k1")}, {assignment("A", "k1")})).ok());
  EXPECT_EQ(devicesMade, 2);
  EXPECT_EQ(factory.journal->created, 2);
}

TEST(TopologyClose, WedgedPlayersCostTheGuiThreadNoWaitAndAreNeverDestroyedWhileRunning) {
  LogRecorder log;
  qv::VirtualClock clock;
  FakeWindows windows;
  for (const char* id : {"A", "B", "C"}) windows.windows[id].geometry = {640, 360, false};
  FakePlayerFactory factory;
  factory.stopsOnRequest = false;  // every player wedges on stop
  factory.waitBlocks = true;       // and a wait for it sits out the whole second
  BackgroundPlayerReaper reaper(5, 300);
  auto topo = std::make_unique<VideoTopology>(
      windows, []() -> std::shared_ptr<RenderDevice> { return std::make_shared<FakeDevice>(); }, factory, reaper,
      clock);
  auto apply = [&](const ValueMap& args) {
    bool ok = false;
    topo->SetVideoTopology(args, [&](qv::MethodResponse r) { ok = r.ok(); });
    return ok;
  };
  ASSERT_TRUE(apply(topology({decoderEntry("k1"), decoderEntry("k2"), decoderEntry("k3")},
                             {assignment("A", "k1"), assignment("B", "k2"), assignment("C", "k3")})));
  // Whether this (the GUI) thread ever sat out a wedged player's wait; asked of the fakes, not of
  // the wall clock, which a busy machine stretches.
  const auto guiThreadBlocked = [&]() {
    std::lock_guard<std::mutex> l(factory.journal->mutex);
    const auto& b = factory.journal->blockedOn;
    return std::find(b.begin(), b.end(), std::this_thread::get_id()) != b.end();
  };
  // A decoder leaving the topology does not hold the GUI thread.
  ASSERT_TRUE(
      apply(topology({decoderEntry("k1"), decoderEntry("k2")}, {assignment("A", "k1"), assignment("B", "k2")})));
  EXPECT_FALSE(guiThreadBlocked());

  // Close: nor do the two left, together or one by one; compositor first, decoders after.
  log.clear();
  EXPECT_TRUE(topo->Shutdown());
  EXPECT_FALSE(guiThreadBlocked());
  const int loopStopped = log.indexOf("I DCOMP Render loop stopped");
  const int coordinatorDown = log.indexOf("I DCOMP Shutdown");
  const int decoderDown = log.indexOf("I VIDEO_DECODER Shutdown");
  ASSERT_GE(loopStopped, 0);
  EXPECT_GT(coordinatorDown, loopStopped);
  EXPECT_GT(decoderDown, coordinatorDown);

  // The reaper holds all three, destroys none while it runs and reports each overdue stop once.
  EXPECT_EQ(reaper.Pending(), 3u);
  EXPECT_TRUE(waitUntil([&] { return log.countContaining("quarantining the wedged player") == 3; }, 5000));
  ASSERT_TRUE(waitForAWholeLook(*factory.journal, 3)) << "the reaper stopped looking at its players";
  EXPECT_EQ(log.countContaining("quarantining the wedged player"), 3);
  EXPECT_EQ(factory.journal->destroyed, 0);
  for (FakePlayer* p : factory.players) p->state = PlayerState::Stopped;
  EXPECT_TRUE(waitUntil([&] { return factory.journal->destroyed == 3; }, 5000));
  std::lock_guard<std::mutex> l(factory.journal->mutex);
  for (auto id : factory.journal->destroyedOn) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
