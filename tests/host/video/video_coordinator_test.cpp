/*
 * Drives a VideoCoordinator against a fake device, players and clock, and checks what reaches the
 * windows, the log and the fade completions. Pipelines tie a key to a decoder and a surface,
 * displays hand a visual to the attach callback, and an assignment links the two. The tests read
 * the visual's committed state, since that is what a window shows. Initialize has to come before
 * pipelines or displays are added. Fades move only when UpdateFade runs after the test advances
 * the clock, while the render loop tests start a real thread and wait for its effects.
 */
#include "host/video/video_coordinator.h"

#include <atomic>

#include "support/qv_test.h"
#include "support/video/video_fakes.h"

using namespace native_live_window;
using namespace video;
using namespace vtest;

namespace {

class CoordinatorTest : public qvtest::UserDirTest {
 protected:
  // The attach callback stores each visual under its display id, so re-adding a display replaces
  // the map entry and the tests always look at the visual handed over last.
  void SetUp() override {
    UserDirTest::SetUp();
    coord = std::make_unique<VideoCoordinator>(
        [this](const std::string& id, std::shared_ptr<DisplayVisual> v) { attached[id] = std::move(v); }, clock);
    ASSERT_TRUE(coord->Initialize(&device));
    decA = std::make_unique<VideoDecoder>(factory, reaper, clock);
    decB = std::make_unique<VideoDecoder>(factory, reaper, clock);
    decA->Initialize(&device);
    decB->Initialize(&device);
  }
  // The coordinator goes first because its pipelines were given raw pointers to the decoders. The
  // decoders then go while the factory, reaper and device they were built on are still alive.
  void TearDown() override {
    coord.reset();
    decA.reset();
    decB.reset();
    UserDirTest::TearDown();
  }
  // Reads the committed state, so a value that is only pending does not count. An id that was
  // never attached throws from at() instead of passing as zero.
  float opacityOf(const std::string& id) { return attached.at(id)->Committed().opacity; }

  LogRecorder log;
  FakeDevice device;
  FakePlayerFactory factory;
  InlineReaper reaper;
  std::map<std::string, std::shared_ptr<DisplayVisual>> attached;
  std::unique_ptr<VideoCoordinator> coord;
  std::unique_ptr<VideoDecoder> decA, decB;
};

TEST_F(CoordinatorTest, DisplaysStartTransparentAndReAddingResetsAssignmentAndCrop) {
  ASSERT_TRUE(coord->AddDecoderPipeline("a", decA.get(), 3840, 1080));
  ASSERT_TRUE(coord->AddDisplay("d1", 1920, 1080, true));
  EXPECT_EQ(log.count("I DCOMP Added display 'd1' (1920x1080, primary=1)"), 1);
  // Keeping this reference holds the old visual alive, so its address cannot be reused and the
  // later inequality really proves that a new one was made.
  auto first = attached.at("d1");
  EXPECT_EQ(first->Committed().opacity, 0.f);
  ASSERT_TRUE(coord->AssignDisplayToDecoder("d1", "a"));
  // The canvas is two 1920 wide pictures side by side, so x 1920 with width 1920 selects the right
  // half, 1920 to 3840. The opacity change that follows is what commits it.
  coord->SetDisplayCrop("d1", 1920, 0, 1920, 1080);
  coord->SetOpacity(1.f);
  EXPECT_TRUE(attached.at("d1")->Committed().hasCrop);

  ASSERT_TRUE(coord->AddDisplay("d1", 1920, 1080, true));
  auto d = coord->displays().at("d1");
  EXPECT_TRUE(d.decoderKey.empty());
  EXPECT_FALSE(d.hasCrop);
  EXPECT_NE(attached.at("d1"), first);  // a new visual was handed to the window
  EXPECT_EQ(opacityOf("d1"), 0.f);
  EXPECT_FALSE(attached.at("d1")->Committed().content);
}

TEST_F(CoordinatorTest, AssignmentCropAndCommitRules) {
  ASSERT_TRUE(coord->AddDecoderPipeline("a", decA.get(), 3840, 1080));
  ASSERT_TRUE(coord->AddDisplay("left", 1920, 1080, true));
  ASSERT_TRUE(coord->AddDisplay("right", 1920, 1080, false));
  ASSERT_TRUE(coord->AssignDisplayToDecoder("left", "a"));
  ASSERT_TRUE(coord->AssignDisplayToDecoder("right", "a"));
  EXPECT_EQ(log.count("I DCOMP Assigned display 'right' to decoder 'a'"), 1);

  coord->SetDisplayCrop("right", 1920, 0, 1920, 1080);
  // A crop is not committed by itself: the window still shows the whole canvas.
  EXPECT_FALSE(attached.at("right")->Committed().hasCrop);
  // The crop is already recorded as pending on the visual; only the commit is outstanding.
  EXPECT_TRUE(attached.at("right")->Pending().hasCrop);
  coord->SetOpacity(1.f);  // any commit publishes it
  auto s = attached.at("right")->Committed();
  EXPECT_TRUE(s.hasCrop);
  EXPECT_EQ(s.cropX, 1920);
  EXPECT_EQ(s.cropWidth, 1920);

  // Re-assigning removes the crop first.
  ASSERT_TRUE(coord->AssignDisplayToDecoder("right", "a"));
  // No other call lies between the assignment and this check, so the assignment itself commits the
  // removal of the crop.
  EXPECT_FALSE(attached.at("right")->Committed().hasCrop);
  EXPECT_FALSE(coord->displays().at("right").hasCrop);

  coord->SetDisplayCrop("nobody", 0, 0, 1, 1);  // unknown: nothing, no line
  // Both sides are checked: an unknown display with a known key, then a known display with an
  // unknown key. Each refusal logs its own warning, and the second must leave the existing link of
  // 'left' alone.
  EXPECT_FALSE(coord->AssignDisplayToDecoder("nobody", "a"));
  EXPECT_FALSE(coord->AssignDisplayToDecoder("left", "zzz"));
  EXPECT_EQ(log.count("W DCOMP AssignDisplayToDecoder: unknown display 'nobody'"), 1);
  EXPECT_EQ(log.count("W DCOMP AssignDisplayToDecoder: unknown decoder key 'zzz'"), 1);
  EXPECT_EQ(coord->GetDecoderKeyForDisplay("left"), "a");  // a failed assignment changed nothing
}

TEST_F(CoordinatorTest, RemovingPipelineClearsEveryDisplayShowingIt) {
  ASSERT_TRUE(coord->AddDecoderPipeline("a", decA.get(), 1920, 1080));
  ASSERT_TRUE(coord->AddDecoderPipeline("b", decB.get(), 1920, 1080));
  for (auto id : {"d1", "d2", "d3"}) ASSERT_TRUE(coord->AddDisplay(id, 1920, 1080, false));
  coord->AssignDisplayToDecoder("d1", "a");
  coord->AssignDisplayToDecoder("d2", "a");
  coord->AssignDisplayToDecoder("d3", "b");
  // Gives d2 a crop, so that removing the pipeline has one to clear along with the assignment.
  coord->SetDisplayCrop("d2", 0, 0, 960, 540);
  coord->RemoveDecoderPipeline("a");
  EXPECT_EQ(log.count("I DCOMP Removed decoder pipeline 'a'"), 1);
  for (auto id : {"d1", "d2"}) {
    EXPECT_EQ(coord->GetDecoderKeyForDisplay(id), "");
    EXPECT_FALSE(coord->displays().at(id).hasCrop);
    EXPECT_FALSE(attached.at(id)->Committed().content);
  }
  // d3 shows the other pipeline, so the removal must not reach it.
  EXPECT_EQ(coord->GetDecoderKeyForDisplay("d3"), "b");
  coord->RemoveDecoderPipeline("a");  // absent: no line
  EXPECT_EQ(log.count("I DCOMP Removed decoder pipeline 'a'"), 1);

  coord->UnassignDisplay("d3");
  EXPECT_EQ(log.count("I DCOMP Unassigned display 'd3'"), 1);
  coord->UnassignDisplay("d3");  // already unassigned: no line
  EXPECT_EQ(log.count("I DCOMP Unassigned display 'd3'"), 1);

  // Buffers taken for another decoder come without the last one's picture.
  uint32_t error = 0;
  FakeTarget drawn(1920, 1080);
  // This shared reference keeps the surface usable after the coordinator has dropped the pipeline,
  // which lets the test look into it afterwards.
  std::shared_ptr<PipelineSurface> taken = coord->pipelines().at("b").surface;
  taken->Present(drawn, 1920, 1080, &error);
  SurfaceFrame frame;
  // Proves there was a picture to acquire, so the failed acquire after the take means that it was
  // cleared and not that it never existed.
  ASSERT_TRUE(taken->AcquireFront(&frame));
  EXPECT_EQ(coord->TakeDecoderPipeline("b"), taken);
  EXPECT_FALSE(taken->AcquireFront(&frame));
  EXPECT_TRUE(coord->pipelines().empty());
  // The first take removed the entry, so a second one with the same key finds nothing and returns
  // null.
  EXPECT_EQ(coord->TakeDecoderPipeline("b"), nullptr);
}

TEST_F(CoordinatorTest, PipelineAndDisplayRefusals) {
  struct Case {
    std::string key;
    VideoDecoder* dec;
    int w, h;
    std::string line;
  } cases[] = {
      {"", decA.get(), 10, 10, "E DCOMP AddDecoderPipeline: decoder_key is empty"},
      {"k", nullptr, 10, 10, "E DCOMP AddDecoderPipeline: decoder is null (key='k')"},
      {"k", decA.get(), 0, 1080, "E DCOMP AddDecoderPipeline: invalid canvas size 0x1080 (key='k')"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(coord->AddDecoderPipeline(c.key, c.dec, c.w, c.h));
    EXPECT_EQ(log.count(c.line), 1) << c.line;
  }
  // The arguments are valid this time and the surface creation fails. The coordinator must then
  // leave no half-made pipeline under the key.
  device.failSurfaces = true;
  EXPECT_FALSE(coord->AddDecoderPipeline("k", decA.get(), 10, 10));
  EXPECT_EQ(log.count("E DCOMP CreatePipelineSwapChain failed, hr=0x00000505"), 1);
  EXPECT_TRUE(coord->pipelines().empty());

  coord->Shutdown();
  // The count is zero because every pipeline added above was refused.
  EXPECT_EQ(log.count("I DCOMP Removed all decoder pipelines (0)"), 1);
  EXPECT_FALSE(coord->AddDisplay("d", 1, 1, false));
  EXPECT_EQ(log.count("E DCOMP AddDisplay called before Initialize"), 1);
  // Surfaces work again from here, so the refusal below can only come from the coordinator having
  // been shut down. After Shutdown it answers as it does before Initialize.
  device.failSurfaces = false;
  EXPECT_FALSE(coord->AddDecoderPipeline("k", decA.get(), 10, 10));
  EXPECT_EQ(log.count("E DCOMP AddDecoderPipeline before Initialize"), 1);
  coord->Shutdown();  // a second shutdown logs its lines again
  EXPECT_EQ(log.count("I DCOMP Shutdown"), 2);
}

TEST_F(CoordinatorTest, FadeInFollowsEaseInOutCurveAndCompletesOnce) {
  ASSERT_TRUE(coord->AddDisplay("d1", 100, 100, false));
  ASSERT_TRUE(coord->AddDisplay("d2", 100, 100, false));
  // Starts from opaque, so that the zero read after FadeIn shows the fade itself set it and not
  // the displays' initial state.
  coord->SetOpacity(1.f);
  int done = 0;
  coord->FadeIn(400, [&] { ++done; });
  EXPECT_EQ(log.count("I DCOMP Fade-in started (400 ms)"), 1);
  EXPECT_EQ(opacityOf("d1"), 0.f);  // a fade-in starts from transparent
  // The values fit a quadratic ease: 2t² in the first half and 1 - 2(1 - t)² in the second. At 100
  // of 400 ms, t is 0.25 and the opacity 0.125; at 300 ms, t is 0.75 and the opacity 0.875.
  struct Step {
    int64_t advance;
    float opacity;
  } steps[] = {{100, 0.125f}, {100, 0.5f}, {100, 0.875f}, {100, 1.f}};
  for (const auto& s : steps) {
    clock.advance(s.advance);
    coord->UpdateFade();
    EXPECT_FLOAT_EQ(opacityOf("d1"), s.opacity);
    EXPECT_FLOAT_EQ(opacityOf("d2"), s.opacity);
  }
  // The last step lands exactly on the duration, and that same UpdateFade call runs the completion
  // and ends the fade.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(coord->fadeActive());
  EXPECT_EQ(log.count("I DCOMP Fade-in complete"), 1);
}

TEST_F(CoordinatorTest, NewFadeCancelsRunningOneWhichCompletesFirst) {
  ASSERT_TRUE(coord->AddDisplay("d1", 100, 100, false));
  std::vector<std::string> order;
  coord->FadeIn(400, [&] { order.push_back("in"); });
  clock.advance(100);
  coord->UpdateFade();
  ASSERT_FLOAT_EQ(opacityOf("d1"), 0.125f);
  coord->FadeOut(400, [&] { order.push_back("out"); });
  // The cancelled fade's completion runs inside the FadeOut call, before any further step, so a
  // caller waiting on the first fade is never left hanging.
  EXPECT_EQ(order, std::vector<std::string>{"in"});
  EXPECT_EQ(log.count("I DCOMP Fade cancelled"), 1);
  clock.advance(1);
  coord->UpdateFade();
  // One ms into 400 gives t = 0.0025, so the curve has dropped by only 2t², about 0.00001. A start
  // from 0.125 could not pass this check.
  EXPECT_GT(opacityOf("d1"), 0.99f);  // the fade-out starts near 1, not at the fade-in's 0.125
  clock.advance(399);
  coord->UpdateFade();
  EXPECT_FLOAT_EQ(opacityOf("d1"), 0.f);
  EXPECT_EQ(order, (std::vector<std::string>{"in", "out"}));
  EXPECT_EQ(log.count("I DCOMP Fade-out complete"), 1);
}

TEST_F(CoordinatorTest, InstantFadesCompleteBeforeReturning) {
  int done = 0;
  // With nothing to animate, waiting for steps would be pointless, so the completion runs within
  // the call although the duration is 400 ms.
  coord->FadeIn(400, [&] { ++done; });  // no displays: instant
  EXPECT_EQ(done, 1);
  ASSERT_TRUE(coord->AddDisplay("d1", 100, 100, false));
  std::vector<std::string> order;
  coord->FadeOut(400, [&] { order.push_back("first"); });
  // A zero duration still cancels the running fade first, so its completion comes before the
  // instant one. The opacity jumps straight to the end value, with no UpdateFade needed.
  coord->FadeIn(0, [&] { order.push_back("instant"); });
  EXPECT_EQ(order, (std::vector<std::string>{"first", "instant"}));
  EXPECT_EQ(opacityOf("d1"), 1.f);
  EXPECT_FALSE(coord->fadeActive());
}

// A clock that runs a hook the first time it is read after being armed: it lets a test start a
// new fade in the middle of the render thread's fade step.
class HookClock : public qv::VirtualClock {
 public:
  int64_t steadyNowMs() const override {
    if (hook) {
      // The hook is moved out and cleared before it runs, because the fade it starts may read this
      // clock too and would otherwise enter the hook again without end.
      auto h = std::move(hook);
      hook = nullptr;
      h();
    }
    // The time is read after the hook has run, so the interrupted step continues with a current
    // value.
    return VirtualClock::steadyNowMs();
  }
  // Mutable because the clock is read through a const method, which has to disarm the hook.
  mutable std::function<void()> hook;
};

TEST(CoordinatorFadeRace, FadeStartedDuringFinalStepKeepsItsOwnCompletion) {
  LogRecorder log;
  HookClock clock;
  FakeDevice device;
  std::map<std::string, std::shared_ptr<DisplayVisual>> attached;
  VideoCoordinator coord([&](const std::string& id, std::shared_ptr<DisplayVisual> v) { attached[id] = v; }, clock);
  ASSERT_TRUE(coord.Initialize(&device));
  ASSERT_TRUE(coord.AddDisplay("d1", 10, 10, false));
  int firstDone = 0, secondDone = 0;
  coord.FadeOut(100, [&] { ++firstDone; });
  // Puts the first fade exactly at its end, so the next step is the one that would complete it.
  clock.advance(100);
  // The step that ends the first fade reads the clock after its parameters: a second fade
  // starts right there, as a GUI call landing mid-frame would.
  clock.hook = [&] { coord.FadeIn(200, [&] { ++secondDone; }); };
  coord.UpdateFade();
  EXPECT_EQ(firstDone, 1);   // cancelled by the new fade
  EXPECT_EQ(secondDone, 0);  // not taken by the old fade's end
  EXPECT_TRUE(coord.fadeActive());
  // The second fade is due 200 ms after its own start at 100, so this reaches its end. The first
  // completion must stay at one run.
  clock.advance(200);
  coord.UpdateFade();
  EXPECT_EQ(secondDone, 1);
  EXPECT_EQ(firstDone, 1);
}

TEST_F(CoordinatorTest, RenderLoopPresentsNewFramesAndStopCancelsFade) {
  ASSERT_TRUE(coord->AddDecoderPipeline("a", decA.get(), 64, 36));
  ASSERT_TRUE(coord->AddDisplay("d1", 64, 36, false));
  ASSERT_TRUE(coord->AddDisplay("d2", 64, 36, false));
  ASSERT_TRUE(coord->AssignDisplayToDecoder("d1", "a"));
  // What wakes a window: a new frame of the pipeline it shows, or a change of what it shows.
  std::atomic<int> d1Changes{0}, d2Changes{0};
  // The listeners can run on the render thread while the test thread reads the counts, hence the
  // atomics.
  attached.at("d1")->setChangeListener([&] { ++d1Changes; });
  attached.at("d2")->setChangeListener([&] { ++d2Changes; });
  ASSERT_TRUE(decA->PlayVideo("/m.mp4", 0, true, {}, 64, 40));
  coord->StartRenderLoop();
  coord->StartRenderLoop();  // already running: one loop
  EXPECT_EQ(device.threads.size(), 1u);
  // Only announces a frame; the render thread draws and presents it, so the test has to wait for
  // the change to show up.
  factory.last()->frameReady();
  ASSERT_TRUE(waitUntil([&] { return d1Changes.load() == 1; }));
  {
    // The render thread is still running and may write to the journal, so it is read under its
    // lock.
    std::lock_guard<std::mutex> l(device.journal->mutex);
    ASSERT_EQ(device.journal->presents.size(), 1u);
    EXPECT_EQ(device.journal->presents[0], "64x36");  // a taller texture gives its top rows
  }
  VideoFrame f;
  EXPECT_TRUE(attached.at("d1")->acquireFrame(f));
  attached.at("d1")->releaseFrame();
  EXPECT_EQ(d2Changes.load(), 0) << "a display without that pipeline is not woken by its frames";
  coord->SetOpacity(0.5f);
  coord->SetOpacity(0.5f);  // no change: nobody is woken
  // One change came from the frame and one from the first SetOpacity. d2 saw only the opacity
  // change, so its count is one.
  EXPECT_EQ(d1Changes.load(), 2);
  EXPECT_EQ(d2Changes.load(), 1);

  int done = 0;
  // The virtual clock is not advanced again, so this fade cannot finish by itself: the completion
  // counted below can only come from stopping the loop.
  coord->FadeOut(100000, [&] { ++done; });
  log.clear();
  coord->StopRenderLoop();
  EXPECT_EQ(done, 1);
  auto cancelled = log.indexOf("I DCOMP Fade cancelled");
  ASSERT_GE(cancelled, 0);
  // Searching from the cancel line checks the order: the fade is cancelled, and its completion
  // run, before the loop is reported as stopped.
  EXPECT_GT(log.indexOf("I DCOMP Render loop stopped", cancelled), cancelled);
  coord->StopRenderLoop();  // without a loop it still logs
  EXPECT_EQ(log.count("I DCOMP Render loop stopped"), 2);
  // The listeners refer to counters local to this test, while the visuals live on in the fixture
  // until after it. They are detached so that teardown cannot call into dead variables.
  attached.at("d1")->setChangeListener(nullptr);
  attached.at("d2")->setChangeListener(nullptr);
}

TEST_F(CoordinatorTest, DeviceLossIsReportedOnceListingEveryDisplayAndReArmedByRestart) {
  ASSERT_TRUE(coord->AddDecoderPipeline("a", decA.get(), 8, 8));
  ASSERT_TRUE(coord->AddDecoderPipeline("b", decB.get(), 8, 8));
  // Added in reverse order and assigned to no decoder: the log line must still name both, sorted
  // by id.
  ASSERT_TRUE(coord->AddDisplay("d2", 8, 8, false));
  ASSERT_TRUE(coord->AddDisplay("d1", 8, 8, false));
  device.presentStatus->store(static_cast<int>(PresentStatus::DeviceLost));
  FakeTarget tex(8, 8);
  auto pipes = coord->pipelines();
  EXPECT_FALSE(coord->PresentPipeline(pipes["a"].surface.get(), 8, 8, &tex, 8, 8));
  // A different pipeline than the first, yet no second line: the report is held once for the whole
  // coordinator, not per pipeline.
  EXPECT_FALSE(coord->PresentPipeline(pipes["b"].surface.get(), 8, 8, &tex, 8, 8));
  const std::string line =
      "E DCOMP Device lost during pipeline Present (displays=[d1,d2])! HRESULT=0x887A0005, Reason: "
      "GL_GUILTY_CONTEXT_RESET - GPU reset caused by this context (0x00008253)";
  EXPECT_EQ(log.count(line), 1);
  // Starting the loop arms the report again, so the next lost present logs the same line a second
  // time.
  coord->StartRenderLoop();
  coord->StopRenderLoop();
  EXPECT_FALSE(coord->PresentPipeline(pipes["a"].surface.get(), 8, 8, &tex, 8, 8));
  EXPECT_EQ(log.count(line), 2);

  // An ordinary failure is not held back like a device loss: each failed present logs its own
  // warning.
  device.presentStatus->store(static_cast<int>(PresentStatus::Failed));
  EXPECT_FALSE(coord->PresentPipeline(pipes["a"].surface.get(), 8, 8, &tex, 8, 8));
  EXPECT_FALSE(coord->PresentPipeline(pipes["a"].surface.get(), 8, 8, &tex, 8, 8));
  EXPECT_EQ(log.count("W DCOMP Pipeline Present failed with HRESULT=0x80004005"), 2);
}

// A clock that moves on by itself at every read: 100 ms for the first 600 reads, 200 ms after.
// With no pipeline and no fade, the render loop reads it once to start and once per iteration.
class SteppingClock : public qv::VirtualClock {
 public:
  // The two ranges join without a gap: read 600 gives 60000 and read 601 gives 60200. Counting
  // from read 0 at time 0, the second minute ends at read 900, which gives 120000.
  int64_t steadyNowMs() const override {
    const int64_t n = reads.fetch_add(1);
    return n <= 600 ? n * 100 : 60000 + (n - 600) * 200;
  }
  // Atomic because the render thread reads the clock too, and each read must get its own number.
  mutable std::atomic<int64_t> reads{0};
};

TEST(CoordinatorHeartbeat, OneLinePerMinuteOfLoopWithTheRateOfThatMinute) {
  LogRecorder log;
  SteppingClock clock;
  FakeDevice device;
  VideoCoordinator coord([](const std::string&, std::shared_ptr<DisplayVisual>) {}, clock);
  ASSERT_TRUE(coord.Initialize(&device));
  coord.StartRenderLoop();
  // Collects the lines afresh at each call, since the render thread keeps logging while the test
  // polls.
  auto beats = [&] {
    std::vector<std::string> out;
    for (auto& l : log.lines())
      if (l.find("Render heartbeat") != std::string::npos) out.push_back(l);
    return out;
  };
  EXPECT_TRUE(waitUntil([&] { return beats().size() >= 2; }, 20000));
  coord.StopRenderLoop();
  auto lines = beats();
  ASSERT_GE(lines.size(), 2u);
  // Every iteration counts, presented or not; the second minute ran at half the rate and the
  // count started again after the first line.
  EXPECT_EQ(lines[0], "I DCOMP Render heartbeat: 600 frames, ~10.0 fps");
  // From 60000 to 120000 the loop makes 300 iterations of 200 ms, and 300 over 60 s is 5 per
  // second. A count carried over from the first minute would show 900.
  EXPECT_EQ(lines[1], "I DCOMP Render heartbeat: 300 frames, ~5.0 fps");
}

}  // namespace
