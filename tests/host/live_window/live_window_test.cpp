// One output window over a fake surface: fades on a hand-driven frame clock and every way a fade
// ends, image placement, animation stepping, page generations, input and the cursor rule.
#include <cmath>

#include "host/native_live_window/fade_curve.h"
#include "host/native_live_window/image_quad.h"
#include "support/live_window/fake_video_layer.h"
#include "support/live_window/live_fakes.h"
#include "support/qv_test.h"

namespace {

using namespace native_live_window;
using livetest::TestWindow;

class LiveWindowTest : public qvtest::UserDirTest {};

TEST_F(LiveWindowTest, FadeToBlackFollowsTheEaseInOutCurveAndEndsOnce) {
  TestWindow t;
  int done = 0;
  t.window->FadeToBlack(400, [&] { ++done; });
  std::vector<int> alphas;
  for (int ms : {100, 200, 300}) {
    t.now = 1000 + ms;
    alphas.push_back(t.frame().overlayAlpha);
  }
  EXPECT_EQ(alphas, (std::vector<int>{31, 127, 223}));
  EXPECT_EQ(done, 0);
  t.now = 1400;
  EXPECT_EQ(t.frame().overlayAlpha, 255);
  EXPECT_EQ(done, 1);
  t.now = 1500;
  EXPECT_EQ(t.frame().overlayAlpha, 255) << "the overlay stays opaque after a fade to black";
  EXPECT_EQ(done, 1);

  int back = 0;
  t.window->FadeFromBlack(400, [&] { ++back; });
  t.now = 1700;
  EXPECT_EQ(t.frame().overlayAlpha, 127);
  t.now = 1900;
  EXPECT_EQ(t.frame().overlayAlpha, 0);
  EXPECT_EQ(back, 1);
}

TEST(FadeCurve, TruncatesAndReachesTheTargetAtTheEnd) {
  struct Case {
    bool toBlack;
    double elapsed;
    int duration;
    int alpha;
    bool finished;
  } cases[] = {
      {true, 0, 400, 0, false},    {true, 100, 400, 31, false}, {true, 399.9, 400, 254, false},
      {true, 400, 400, 255, true}, {false, 0, 400, 255, false}, {false, 300, 400, 31, false},
      {false, 400, 400, 0, true},  {true, 5, 0, 255, true},
  };
  for (const auto& c : cases) {
    FadeStep s = FadeAlphaAt(c.toBlack, c.elapsed, c.duration);
    EXPECT_EQ(s.alpha, c.alpha) << c.elapsed << "/" << c.duration;
    EXPECT_EQ(s.finished, c.finished) << c.elapsed << "/" << c.duration;
  }
}

TEST_F(LiveWindowTest, EveryAcceptedFadeIsAnsweredExactlyOnce) {
  {  // Replaced by a second fade: the first is answered at once, the second at its end.
    TestWindow t;
    int first = 0, second = 0;
    t.window->FadeToBlack(400, [&] { ++first; });
    t.now += 100;
    t.frame();
    t.window->FadeToBlack(400, [&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    t.now += 400;
    t.frame();
    t.frame();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
  }
  {  // Cut short by an immediate fade.
    TestWindow t;
    int first = 0, second = 0;
    t.window->FadeToBlack(400, [&] { ++first; });
    t.window->FadeFromBlack(0, [&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(t.window->overlay_alpha(), 0);
    t.now += 1000;
    t.frame();
    EXPECT_EQ(first, 1);
  }
  {  // The window closes during the fade.
    TestWindow t;
    int done = 0;
    t.window->FadeToBlack(400, [&] { ++done; });
    t.window->Close();
    EXPECT_EQ(done, 1);
    t.window.reset();
    EXPECT_EQ(done, 1);
  }
  {  // No frame ever comes (hidden window, stalled presentation): finished after a grace period.
    TestWindow t;
    int done = 0;
    t.window->FadeToBlack(400, [&] { ++done; });
    clock.advance(400 + NativeLiveWindow::kFadeGraceMs - 1);
    EXPECT_EQ(done, 0);
    clock.advance(1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(t.window->overlay_alpha(), 255);
    t.now += 5000;
    t.frame();
    EXPECT_EQ(done, 1);
  }
  {  // A window that was never shown answers at once.
    TestWindow t(false);
    int done = 0;
    t.window->FadeFromBlack(400, [&] { ++done; });
    EXPECT_EQ(done, 1);
  }
}

TEST_F(LiveWindowTest, BlankedWindowsDrawBlackButFadesStillShow) {
  TestWindow t;
  PixelBuffer px(4 * 4 * 4, 0xff);
  ASSERT_TRUE(t.window->LoadImageFromPixels(px, 4, 4, kFitStretch));
  EXPECT_TRUE(t.frame().drawImage);
  t.window->Blank();
  EXPECT_FALSE(t.frame().drawImage);
  t.window->FadeToBlack(400, [] {});
  t.now += 200;
  auto f = t.frame();
  EXPECT_TRUE(f.drawImage) << "a running fade is drawn over the normal picture";
  EXPECT_EQ(f.overlayAlpha, 127);
  t.now += 300;
  t.frame();
  EXPECT_FALSE(t.frame().drawImage);
  t.window->Unblank();
  EXPECT_TRUE(t.frame().drawImage);
}

TEST(ImageQuad, FitFillStretchAndCropOnTheCanvas) {
  const CropRect none;
  // 400x100 fit in 1920x1080: full width, 480 pixels high.
  ImageQuad fit = ComputeImageQuad(400, 100, kFitFit, 1920, 1080, none);
  EXPECT_FLOAT_EQ(fit.xL, -1);
  EXPECT_FLOAT_EQ(fit.xR, 1);
  EXPECT_NEAR((fit.yT - fit.yB) / 2 * 1080, 480, 0.01);
  // Fill: covers the window and shows the middle 44.4 % of the width.
  ImageQuad fill = ComputeImageQuad(400, 100, kFitFill, 1920, 1080, none);
  EXPECT_FLOAT_EQ(fill.yT, 1);
  EXPECT_NEAR(fill.uR - fill.uL, 0.4444, 0.0001);
  EXPECT_NEAR(fill.uL, 0.2778, 0.0001);
  // Tall image, fit: bars left and right.
  ImageQuad tall = ComputeImageQuad(100, 400, kFitFit, 1000, 1000, none);
  EXPECT_FLOAT_EQ(tall.xR, 0.25f);
  EXPECT_FLOAT_EQ(tall.yT, 1);
  // Stretch and unknown modes change nothing.
  for (int mode : {static_cast<int>(kFitStretch), 7}) {
    ImageQuad s = ComputeImageQuad(400, 100, mode, 1920, 1080, none);
    EXPECT_FLOAT_EQ(s.xL, -1);
    EXPECT_FLOAT_EQ(s.uR, 1);
  }

  // One 3840x1080 image spread over two 1920x1080 displays: the right half.
  CropRect right{true, 0.5f, 0, 0.5f, 1, 3840, 1080};
  ImageQuad r = ComputeImageQuad(3840, 1080, kFitStretch, 1920, 1080, right);
  EXPECT_FLOAT_EQ(r.xL, -1);
  EXPECT_FLOAT_EQ(r.xR, 1);
  EXPECT_FLOAT_EQ(r.uL, 0.5f);
  EXPECT_FLOAT_EQ(r.uR, 1);
  // A square image fitted on that canvas sits in the middle: the right display shows its right
  // half on its left part.
  ImageQuad sq = ComputeImageQuad(1080, 1080, kFitFit, 1920, 1080, right);
  EXPECT_FLOAT_EQ(sq.uL, 0.5f);
  EXPECT_FLOAT_EQ(sq.uR, 1);
  EXPECT_FLOAT_EQ(sq.xL, -1);
  EXPECT_NEAR(sq.xR, -1 + 2 * (540.0 / 1920.0), 1e-5);
  // A crop in the bars shows nothing.
  CropRect bars{true, 0, 0, 0.1f, 1, 3840, 1080};
  EXPECT_TRUE(ComputeImageQuad(1080, 1080, kFitFit, 1920, 1080, bars).empty());
  // A crop without canvas size is ignored.
  CropRect noCanvas{true, 0.5f, 0, 0.5f, 1, 0, 1080};
  EXPECT_FLOAT_EQ(ComputeImageQuad(400, 100, kFitStretch, 1920, 1080, noCanvas).uL, 0);
}

TEST_F(LiveWindowTest, AnimationsStepByTheirDelays) {
  TestWindow t;
  auto frames = std::make_shared<FrameList>(3, PixelBuffer(4 * 2 * 2, 0));
  ASSERT_TRUE(t.window->LoadAnimatedImage(frames, {100, 0, 100}, 2, 2, kFitFit));
  std::vector<size_t> seen;
  for (int ms = 0; ms < 400; ms += 20) {
    t.now = 1000 + ms;
    seen.push_back(t.frame().animationFrame);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), 0) << "a zero delay frame is never shown";
  EXPECT_EQ(seen[0], 0u);
  EXPECT_EQ(seen[5], 2u);   // 100 ms
  EXPECT_EQ(seen[10], 0u);  // 200 ms: looped
  // The window asks for its next frame when the next picture starts, not every vsync.
  for (auto [ms, delay] : {std::pair{0, 100}, {30, 70}, {150, 50}, {199, 1}, {200, 100}}) {
    t.now = 1000 + ms;
    EXPECT_EQ(t.window->NextFrameDelayMs(), delay) << ms << " ms";
  }

  ASSERT_TRUE(t.window->LoadAnimatedImage(frames, {0, 0, 0}, 2, 2, kFitFit));
  t.now += 1234;
  EXPECT_EQ(t.frame().animationFrame, 0u);
  EXPECT_EQ(t.window->NextFrameDelayMs(), -1) << "an image that never moves asks for nothing";
  // Refused: too few frames or counts that differ.
  EXPECT_FALSE(t.window->LoadAnimatedImage(std::make_shared<FrameList>(1, PixelBuffer(16, 0)), {100}, 2, 2, 0));
  EXPECT_FALSE(t.window->LoadAnimatedImage(frames, {100, 100}, 2, 2, 0));
  EXPECT_FALSE(t.window->LoadImageFromPixels(PixelBuffer(8, 0), 2, 2, 0)) << "buffer shorter than the image";
}

TEST_F(LiveWindowTest, PageGenerationsAndRevealRules) {
  TestWindow t;
  ASSERT_TRUE(t.window->LoadWebpage("https://a.example/", false));
  auto* wv = t.webview();
  ASSERT_NE(wv, nullptr);
  EXPECT_TRUE(t.window->webview_loading());
  // A second address while the view is still starting: the newest page is shown once ready.
  ASSERT_TRUE(t.window->LoadWebpage("/srv/pages/show me.html", true));
  EXPECT_EQ(t.log->webviews.size(), 1u);
  const uint32_t gen = t.window->webview_generation();
  wv->FinishInit(true);
  EXPECT_TRUE(t.window->webview_ready());
  ASSERT_EQ(wv->navigations.size(), 1u);
  EXPECT_EQ(wv->navigations[0], "file:///srv/pages/show%20me.html");
  EXPECT_EQ(t.window->content_type(), LiveContentType::Webpage);
  EXPECT_FALSE(wv->visible) << "hidden until its content has loaded";
  wv->ContentLoaded();
  EXPECT_TRUE(wv->visible);
  EXPECT_EQ(t.window->webview_generation(), gen);

  // The same address again: skipped.
  ASSERT_TRUE(t.window->LoadWebpage("/srv/pages/show me.html", true));
  EXPECT_EQ(t.window->webview_generation(), gen);
  // A new page: hidden until loaded; a late event of an old generation changes nothing.
  ASSERT_TRUE(t.window->LoadWebpage("https://b.example/", false));
  EXPECT_FALSE(wv->visible);
  EXPECT_EQ(wv->navigations.back(), "https://b.example/");
  // Blanked while loading: stays hidden until unblanked.
  t.window->Blank();
  wv->ContentLoaded();
  EXPECT_FALSE(wv->visible);
  EXPECT_FALSE(t.window->webview_loading());
  t.window->Unblank();
  EXPECT_TRUE(wv->visible);
  EXPECT_TRUE(t.window->ReloadWebpage());
  EXPECT_EQ(wv->reloads, 1);

  // An image replaces the page and a new generation starts.
  const uint32_t before = t.window->webview_generation();
  ASSERT_TRUE(t.window->LoadImageFromPixels(PixelBuffer(16, 0), 2, 2, kFitFit));
  EXPECT_GT(t.window->webview_generation(), before);
  EXPECT_FALSE(wv->visible);
  EXPECT_EQ(t.window->content_type(), LiveContentType::Image);
  EXPECT_FALSE(t.window->ReloadWebpage());
  // After a stop the same address loads again.
  t.window->StopImage();
  ASSERT_TRUE(t.window->LoadWebpage("https://b.example/", false));
  EXPECT_EQ(wv->navigations.back(), "https://b.example/");
  EXPECT_EQ(wv->navigations.size(), 3u);
  t.window->StopWebpage();
  EXPECT_EQ(t.window->content_type(), LiveContentType::None);
  wv->ContentLoaded();
  EXPECT_FALSE(wv->visible);
}

TEST_F(LiveWindowTest, FailedWebViewStartLetsTheNextLoadStartOver) {
  TestWindow t;
  ASSERT_TRUE(t.window->LoadWebpage("https://a.example/", false));
  t.webview()->FinishInit(false, "no runtime");
  EXPECT_FALSE(t.window->webview_loading());
  clock.runDue();
  ASSERT_TRUE(t.window->LoadWebpage("https://a.example/", false));
  EXPECT_EQ(t.log->webviews.size(), 2u);
  TestWindow closed(false);
  EXPECT_FALSE(closed.window->LoadWebpage("https://a.example/", false));
}

TEST_F(LiveWindowTest, KeysAndClicksMapToTheThreeNotifications) {
  TestWindow t;
  std::vector<std::string> actions;
  int exits = 0, huds = 0;
  bool existedAtExit = false;
  t.window->SetIntervalControlCallback([&](const std::string& a) { actions.push_back(a); });
  t.window->SetHudToggleCallback([&] { ++huds; });
  t.window->SetExitRequestedCallback([&] {
    ++exits;
    existedAtExit = t.window->shown();
  });
  struct Key {
    int key;
    Qt::KeyboardModifiers mods;
  } keys[] = {{Qt::Key_1, {}},
              {Qt::Key_3, {}},
              {Qt::Key_9, {}},
              {Qt::Key_0, {}},
              {Qt::Key_Left, {}},
              {Qt::Key_Right, {}},
              {Qt::Key_5, Qt::KeypadModifier},
              {Qt::Key_H, Qt::ControlModifier},
              {Qt::Key_H, Qt::ShiftModifier}};
  for (auto k : keys) t.window->OnKeyPress(k.key, k.mods);
  EXPECT_EQ(actions, (std::vector<std::string>{"0", "2", "8", "9", "prev", "next"}));
  EXPECT_EQ(huds, 0);
  t.window->OnKeyPress(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(huds, 1);
  t.window->OnKeyPress(Qt::Key_Escape, {});
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(existedAtExit) << "the exit request comes before the window closes";
  EXPECT_FALSE(t.window->shown());

  TestWindow c;
  int clickExits = 0;
  c.window->SetExitRequestedCallback([&] { ++clickExits; });
  c.window->OnMousePress(Qt::RightButton);
  EXPECT_EQ(clickExits, 0);
  c.window->OnMousePress(Qt::LeftButton);
  EXPECT_EQ(clickExits, 1);
  EXPECT_FALSE(c.window->shown());
}

TEST_F(LiveWindowTest, CursorShowsOnRealMovementAndHidesAfterFiveSeconds) {
  TestWindow t;
  EXPECT_FALSE(t.surface->cursorVisible);
  t.window->OnMouseMove(10, 20);  // where the cursor rested when the window was shown
  EXPECT_FALSE(t.surface->cursorVisible);
  t.window->OnMouseMove(11, 20);
  EXPECT_TRUE(t.surface->cursorVisible);
  clock.advance(4000);
  t.window->OnMouseMove(12, 20);
  clock.advance(4999);
  EXPECT_TRUE(t.surface->cursorVisible) << "each movement restarts the 5 s";
  clock.advance(1);
  EXPECT_FALSE(t.surface->cursorVisible);
}

TEST_F(LiveWindowTest, CreateFailuresAndTheRenderLoopStates) {
  {
    TestWindow t(false);
    std::string msg;
    t.window->Create({}, [&](bool, const std::string& m) { msg = m; });
    EXPECT_EQ(msg, "No displays provided");
  }
  {
    TestWindow t(false);
    t.surface->failCreate = true;
    std::string msg;
    t.window->Create({{"D", "n", 0, 0, 10, 10, false}}, [&](bool, const std::string& m) { msg = m; });
    EXPECT_EQ(msg, "Failed to create native window");
  }
  {
    TestWindow t(false);
    t.surface->failGraphics = true;
    std::string msg;
    t.window->Create({{"D", "n", 0, 0, 10, 10, false}}, [&](bool, const std::string& m) { msg = m; });
    EXPECT_EQ(msg, "Failed to initialize D3D11");
    EXPECT_FALSE(t.window->shown());
  }
  {  // Two targets: one window over their bounding box.
    TestWindow t(false);
    bool ok = false;
    t.window->Create({{"A", "a", -1920, 0, 1920, 1080, false}, {"B", "b", 0, -100, 1280, 720, true}},
                     [&](bool s, const std::string&) { ok = s; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(t.surface->rect, (std::vector<int>{-1920, -100, 3200, 1180}));
    EXPECT_EQ(t.window->name(), "a");
  }
  TestWindow t;
  EXPECT_TRUE(t.window->render_running());
  EXPECT_EQ(t.window->NextFrameDelayMs(), -1) << "a running window with nothing moving draws nothing by itself";
  t.window->StopRenderLoop();
  t.window->FadeToBlack(100, [] {});
  EXPECT_EQ(t.window->NextFrameDelayMs(), 0) << "a fade keeps frames coming, also on a stopped loop";
  t.now += 100;
  t.frame();
  EXPECT_EQ(t.window->NextFrameDelayMs(), -1);
  t.window->RestartRenderLoop();
  EXPECT_TRUE(t.window->render_running());
  t.window->Close();
  t.window->Close();
  EXPECT_EQ(t.log->destroyed, 1);
  t.window->RestartRenderLoop();
  EXPECT_FALSE(t.window->render_running()) << "a closed window does not restart";
}

// A video picture that changes asks the window for a frame (from the compositor's thread, through
// the surface's thread-safe request); a source the window no longer shows, or a closed window's
// source, wakes nothing.
TEST_F(LiveWindowTest, OnlyTheShownVideoSourceAsksForFrames) {
  TestWindow t;
  auto first = std::make_shared<FakeFrameSource>(VideoFrame{7, 64, 32, 0, 0, 64, 32, 1.f, 1});
  auto second = std::make_shared<FakeFrameSource>(VideoFrame{8, 64, 32, 0, 0, 64, 32, 1.f, 1});
  t.window->AttachVideo(first);
  first->change();
  first->change();
  EXPECT_EQ(t.log->requested.load(), 2);
  t.window->AttachVideo(second);
  EXPECT_FALSE(first->listener) << "the replaced source lets go of the window";
  second->change();
  EXPECT_EQ(t.log->requested.load(), 3);
  t.window->Close();
  EXPECT_FALSE(second->listener) << "a closed window is never woken";

  // A presented frame counts as a new video picture once per serial.
  TestWindow w;
  FrameOutput shown;
  for (uint64_t serial : {1, 1, 2, 0, 2, 3}) {
    shown.videoSerial = serial;
    w.window->OnFramePresented(shown);
  }
  EXPECT_EQ(w.window->frames_presented(), 6u);
  EXPECT_EQ(w.window->video_frames_presented(), 3u);
}

}  // namespace

namespace {

// The heartbeat goes to standard output; the lines printed while `body` runs.
std::vector<std::string> HeartbeatLines(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find("Render heartbeat") != std::string::npos) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST_F(LiveWindowTest, HeartbeatOncePerMinuteAveragedOverTheWholeRunAndRebasedByRestart) {
  TestWindow t;  // the loop started at 1000 ms
  auto frames = [&](int count, int stepMs) {
    for (int i = 0; i < count; ++i) {
      t.now += stepMs;
      t.frame();
    }
  };
  // 50 fps for a minute, then 25 fps for a minute: the second line averages both minutes.
  auto lines = HeartbeatLines([&] {
    frames(2999, 20);  // 59.98 s: nothing yet
    frames(1, 20);
    frames(1499, 40);
    frames(1, 40);
  });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Quorvel Native: Render heartbeat: 3000 frames, 60 seconds, 50.0 avg FPS",
                                      "Quorvel Native: Render heartbeat: 4500 frames, 120 seconds, 37.5 avg FPS"}));

  // Frames presented while the loop is stopped (a fade on a video window) are not counted, and a
  // restart counts from its own start.
  t.window->StopRenderLoop();
  lines = HeartbeatLines([&] { frames(4000, 20); });
  EXPECT_TRUE(lines.empty());
  t.window->RestartRenderLoop();
  lines = HeartbeatLines([&] { frames(1200, 50); });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Quorvel Native: Render heartbeat: 1200 frames, 60 seconds, 20.0 avg FPS"}));
}

}  // namespace
