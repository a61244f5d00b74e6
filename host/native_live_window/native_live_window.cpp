/*
 * Keeps the state of one output window and turns it into frames on request. Calls that change
 * content, crop, blanking or fades store the new state under a mutex and then ask the surface for
 * a frame. The surface calls back into RenderFrame, which copies that state into a FrameOutput,
 * and OnFramePresented does the counting. NextFrameDelayMs tells how soon fades and animations
 * need another frame. Completions are moved out of their member before they run, so each is
 * answered once, and Close answers those still waiting.
 */
#include "host/native_live_window/native_live_window.h"

#include <QtCore/QtGlobal>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <utility>

#include "host/native_log/native_file_logger.h"

namespace native_live_window {

namespace {

native_log::NativeFileLogger& Log() { return native_log::NativeFileLogger::Instance(); }
void Trace(const std::string& line) { Log().Trace(line); }

// Error and heartbeat lines go to standard output at once.
void PrintNative(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A steady clock never goes back, so a change of the system time cannot disturb fades, animations
// or the heartbeat.
double SteadyNowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

NativeLiveWindow::NativeLiveWindow(std::unique_ptr<OutputSurface> surface, FrameClock frameClock)
    : surface_(std::move(surface)), frame_clock_(frameClock ? std::move(frameClock) : FrameClock(&SteadyNowMs)) {
  if (surface_) surface_->SetClient(this);
}

// The failure callback is detached first, so that a web renderer failing during teardown does not
// call into a half-destroyed object. Close answers a waiting creation or fade, so those
// completions can run from inside the destructor.
NativeLiveWindow::~NativeLiveWindow() {
  {
    std::lock_guard lock(webview_mutex_);
    if (webview_) webview_->SetProcessFailedCallback({});
  }
  Close();
  webview_.reset();
}

// Close empties displays_, so a log line that needs the real name has to be written before it.
std::string NativeLiveWindow::name() const { return displays_.empty() ? "unknown display" : displays_.front().name; }

void NativeLiveWindow::Create(const std::vector<LiveDisplayTarget>& displays,
                              std::function<void(bool, const std::string&)> completion) {
  displays_ = displays;
  if (displays_.empty()) {
    completion(false, "No displays provided");
    return;
  }
  // The window covers the bounding box of the displays. Displays at (0, 0) 1920x1080 and (-1280,
  // 0) 1280x1024 give left -1280, right 1920 and bottom 1080, so a 3200x1080 window. The sums are
  // 64-bit because x + width can exceed int32_t.
  int64_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (const auto& d : displays_) {
    left = std::min<int64_t>(left, d.x);
    top = std::min<int64_t>(top, d.y);
    right = std::max<int64_t>(right, int64_t{d.x} + d.width);
    bottom = std::max<int64_t>(bottom, int64_t{d.y} + d.height);
  }
  const int width = static_cast<int>(std::clamp<int64_t>(right - left, 0, INT32_MAX));
  const int height = static_cast<int>(std::clamp<int64_t>(bottom - top, 0, INT32_MAX));
  Trace("Quorvel: Creating native live window at (" + std::to_string(left) + ", " + std::to_string(top) + ") " +
        std::to_string(width) + "x" + std::to_string(height));
  if (!surface_ ||
      !surface_->CreateNativeWindow(static_cast<int>(left), static_cast<int>(top), width, height, "Quorvel Live")) {
    Trace("Quorvel: Failed to create native live window");
    completion(false, "Failed to create native window");
    return;
  }
  Trace("Quorvel: Native live window created successfully");
  if (!surface_->InitGraphics()) {
    surface_->Destroy();
    completion(false, "Failed to initialize D3D11");
    return;
  }
  // Set before the first frame is scheduled: while this flag is false, OnFramePresented does not
  // count for the heartbeat and NextFrameDelayMs asks for no animation frames.
  render_running_ = true;
  render_crashed_ = false;
  device_lost_reported_ = false;
  run_frames_ = 0;
  run_start_ms_ = last_heartbeat_ms_ = frame_clock_();
  Log().Info("RENDER", "Render loop started");
  Trace("Quorvel: Render loop started");
  surface_->Show();
  cursor_visible_ = false;
  surface_->SetCursorVisible(false);
  // This is the resting position OnMouseMove compares with; -1, -1 stands for a position that
  // could not be read.
  int cx = -1, cy = -1;
  if (!surface_->CursorPosition(&cx, &cy)) cx = cy = -1;
  last_mouse_x_ = cx;
  last_mouse_y_ = cy;
  surface_->ScheduleFrame();
  // The window is only on air once its graphics have started: without them it would answer true
  // and draw nothing.
  pending_create_ = std::move(completion);
  graphics_guard_ = qv::Clock::instance().singleShot(kGraphicsStartMs, [this] {
    Log().Warning("RENDER", "Graphics of %s not started after %lld ms; the window counts as shown", name().c_str(),
                  static_cast<long long>(kGraphicsStartMs));
    FinishCreate(true, "");
  });
  surface_->WhenGraphicsStarted([this](bool ok, const std::string& error) { FinishCreate(ok, error); });
}

// Reached from the graphics callback and from the guard timer, whichever comes first. The first
// call takes the completion; a later one, good or bad, finds none and changes nothing.
void NativeLiveWindow::FinishCreate(bool ok, const std::string& error) {
  auto completion = std::move(pending_create_);
  // A moved-from std::function has no specified content, so it is emptied explicitly; Close and a
  // second call test it.
  pending_create_ = nullptr;
  graphics_guard_.cancel();
  if (!completion) return;
  if (ok) {
    completion(true, "");
    return;
  }
  PrintNative("Quorvel Native: ERROR - Graphics could not start: " + error);
  Log().Error("D3D11", "Graphics of %s could not start: %s", name().c_str(), error.c_str());
  Log().Flush();
  // The completion has already left pending_create_, so Close cannot answer it a second time with
  // its own reason.
  Close();
  completion(false, "Failed to initialize D3D11");
}

// May be called again on a closed window: the completions are gone by then and Destroy is skipped.
// Completions run without any of the mutexes held here, so they can call back into this object.
void NativeLiveWindow::Close() {
  graphics_guard_.cancel();
  page_guard_.cancel();
  ping_timer_.cancel();
  ping_pending_ = 0;
  // A show still waiting for the graphics is answered: the window it asked for is gone.
  if (auto pending = std::exchange(pending_create_, nullptr))
    pending(false, "Window closed before its graphics started");
  {
    std::lock_guard lock(webview_mutex_);
    if (webview_) webview_->SetProcessFailedCallback({});
  }
  cursor_timer_.cancel();
  // The exchange lets the end of the loop be logged once, and not at all if StopRenderLoop already
  // ended it.
  if (render_running_.exchange(false)) {
    Log().Info("RENDER", "Render loop ended after %llu frames", static_cast<unsigned long long>(run_frames_.load()));
    Trace("Quorvel: Render loop ended");
  }
  // A fade still waiting is answered: its caller must never hang on a closed window.
  std::function<void()> pending;
  {
    std::lock_guard lock(fade_mutex_);
    pending = std::move(fade_callback_);
    fade_callback_ = nullptr;
    fade_active_ = false;
    overlay_alpha_ = 0;
  }
  fade_guard_.cancel();
  std::shared_ptr<VideoFrameSource> video;
  {
    // ReleaseImage locks image_mutex_ again, which works because the mutex is recursive. Moving
    // video_ out under the lock keeps RenderFrame from handing it out while its listener is being
    // removed.
    std::lock_guard lock(image_mutex_);
    ReleaseImage();
    video = std::move(video_);
    video_.reset();
  }
  // Before the surface goes: the video must not wake a window that no longer exists.
  if (video) video->setChangeListener(nullptr);
  {
    std::lock_guard lock(webview_mutex_);
    if (webview_) {
      webview_->SetNavigationCompletedCallback({});
      webview_->SetContentLoadedCallback({});
    }
  }
  // The page layer goes with the window.
  webview_.reset();
  webview_ready_ = false;
  webview_loading_ = false;
  // A page loaded under the old number no longer passes the generation check in Unblank.
  ++webview_generation_;
  if (surface_ && surface_->exists()) {
    surface_->Destroy();
    Trace("Quorvel: Native live window closed");
  }
  displays_.clear();
  // Runs last, when the window and its displays are gone, so the caller sees the finished state.
  if (pending) pending();
}

// ---- render loop ----

void NativeLiveWindow::StopRenderLoop() {
  if (render_running_.exchange(false)) {
    Log().Info("RENDER", "Render loop stopped (window kept open)");
  }
}

void NativeLiveWindow::RestartRenderLoop() {
  // A crash sets render_crashed_ but leaves render_running_ true, so after one StopRenderLoop has
  // to be called first; otherwise this returns here and the crash flag stays.
  if (render_running_.load() || !shown()) return;
  device_lost_reported_ = false;
  render_crashed_ = false;
  run_frames_ = 0;
  run_start_ms_ = last_heartbeat_ms_ = frame_clock_();
  render_running_ = true;
  Log().Info("RENDER", "Render loop restarted");
  surface_->ScheduleFrame();
}

void NativeLiveWindow::ClearToBlack() {
  if (shown()) surface_->ClearToBlack();
}

// Answers 0 for a frame at once, -1 for none, otherwise the milliseconds to wait. The fade test
// comes first, so a fade keeps moving even when the window is blanked or the loop has stopped.
int NativeLiveWindow::NextFrameDelayMs() const {
  // A fade moves every frame until it ends.
  if (fade_active()) return 0;
  if (!render_running_.load() || render_crashed_.load() || IsBlanked()) return -1;
  // An animated image changes at its next frame's start; nothing else changes by itself (video
  // pictures, web pages and every call that changes the window ask for their own frame).
  std::lock_guard lock(image_mutex_);
  // Anything but a running animation of two or more frames needs no timed frame. The test for a
  // zero total also protects the modulo below.
  if (content_type_.load() != LiveContentType::Image || !is_animated_ || anim_total_ms_ == 0 || !anim_frames_ ||
      anim_frames_->size() < 2)
    return -1;
  // Delays of 100, 200 and 100 ms with 950 ms elapsed give position 150 in the 400 ms cycle. The
  // second frame ends at 300, so the answer is 150. A start time later than now counts as 0.
  const auto elapsed = static_cast<uint64_t>(std::max(0.0, frame_clock_() - anim_start_ms_));
  const uint32_t position = static_cast<uint32_t>(elapsed % anim_total_ms_);
  uint32_t end = 0;
  for (uint32_t d : anim_delays_ms_) {
    end += d;
    if (end > position) return static_cast<int>(std::max<uint32_t>(1, end - position));
  }
  return 1;
}

void NativeLiveWindow::OnFramePresented(const FrameOutput& shown) {
  ++frame_count_;
  // Serial 0 means that no video picture was shown. Serials 7, 7, 8 after a start at 0 count as
  // two pictures, since the exchange remembers the last one.
  if (shown.videoSerial != 0 && shown.videoSerial != last_video_serial_.exchange(shown.videoSerial))
    ++video_frame_count_;
  if (!render_running_.load()) return;
  const uint64_t frames = ++run_frames_;
  const double now = frame_clock_();
  // Checked only when a frame is presented, so a window that shows a still picture prints nothing
  // until it draws again.
  if (now - last_heartbeat_ms_ >= kHeartbeatMs) {
    // Whole seconds are used: 1830 frames in 61500 ms are reported as 61 seconds and 30.0 FPS.
    const auto seconds = static_cast<unsigned long>((now - run_start_ms_) / 1000.0);
    const double fps = seconds == 0 ? 0.0 : static_cast<double>(frames) / static_cast<double>(seconds);
    char line[160];
    std::snprintf(line, sizeof(line), "Quorvel Native: Render heartbeat: %llu frames, %lu seconds, %.1f avg FPS",
                  static_cast<unsigned long long>(frames), seconds, fps);
    PrintNative(line);
    last_heartbeat_ms_ = now;
  }
}

void NativeLiveWindow::OnGraphicsError(const std::string& message) {
  // One report per run: the flag is cleared by Create and RestartRenderLoop, so a device failing
  // on every frame does not flood the log.
  if (device_lost_reported_.exchange(true)) return;
  Log().Error("D3D11", "Device lost during Present on %s! Reason: %s", name().c_str(), message.c_str());
  Log().Flush();
}

// Builds one frame from the current state. The fade is advanced first so that the overlay alpha
// belongs to this frame's time. The pictures are passed as shared pointers, so they stay alive for
// drawing even if the image is released meanwhile.
void NativeLiveWindow::RenderFrame(FrameOutput& out) {
  out = FrameOutput{};
  std::function<void()> finished;
  try {
    const double now = frame_clock_();
    finished = UpdateFade(now);
    bool blanked, fading;
    {
      // The fade state is copied and its lock released before image_mutex_ is taken, so this
      // method never holds both.
      std::lock_guard lock(fade_mutex_);
      blanked = is_blanked_;
      fading = fade_active_;
      out.overlayAlpha = overlay_alpha_;
    }
    // A blanked window still hands out its content while a fade runs, so that the overlay has a
    // picture to cover or uncover. Blanked without a fade, the frame holds the overlay alone.
    if (!blanked || fading) {
      std::lock_guard lock(image_mutex_);
      // An image takes precedence: the video is handed out only when there is no image to draw.
      const bool hasImage = content_type_.load() == LiveContentType::Image && (image_pixels_ || anim_frames_);
      if (hasImage) {
        if (is_animated_ && anim_total_ms_ != 0 && anim_frames_ && anim_frames_->size() >= 2) {
          const auto elapsed = static_cast<uint64_t>(std::max(0.0, now - anim_start_ms_));
          const uint32_t position = static_cast<uint32_t>(elapsed) % anim_total_ms_;
          // The frame shown is the first whose end lies beyond the position. With delays 100, 200,
          // 100, position 300 is no longer inside the second frame (300 > 300 is false), so the
          // third is drawn. A frame with delay 0 is never chosen.
          size_t frame = anim_delays_ms_.size() - 1;
          uint32_t sum = 0;
          for (size_t i = 0; i < anim_delays_ms_.size(); ++i) {
            sum += anim_delays_ms_[i];
            if (sum > position) {
              frame = i;
              break;
            }
          }
          // The serial grows only when another frame is due, so an unchanged serial means an
          // unchanged picture.
          if (frame != anim_current_frame_) {
            anim_current_frame_ = frame;
            ++image_serial_;
          }
        }
        out.drawImage = true;
        out.stillPixels = image_pixels_;
        out.animationFrames = anim_frames_;
        out.animationFrame = anim_current_frame_;
        out.imageWidth = image_width_;
        out.imageHeight = image_height_;
        out.imageSerial = image_serial_;
        // A window without area counts as 1x1, which keeps ComputeImageQuad from dividing by zero.
        const int w = std::max(1, surface_ ? surface_->clientWidth() : 1);
        const int h = std::max(1, surface_ ? surface_->clientHeight() : 1);
        out.quad = ComputeImageQuad(image_width_, image_height_, fit_mode_, w, h, crop_);
      } else if (video_) {
        out.video = video_;
      }
    }
  } catch (const std::exception& e) {
    PrintNative("Quorvel Native: CRASH in render loop! Exception code: 0xE06D7363");
    Log().Error("RENDER", "CRASH in render loop on %s! Exception code: 0x%08X (%s)", name().c_str(), 0xE06D7363u,
                e.what());
    Log().Flush();
    // Stops the timed animation frames through NextFrameDelayMs. RenderFrame does not test the
    // flag itself, so a frame requested by other means is still built. The output is emptied so
    // that no half-filled frame is drawn.
    render_crashed_ = true;
    out = FrameOutput{};
  }
  // Called with no lock held, since the completion may start the next fade. It also runs when
  // building the frame failed after the fade had ended.
  if (finished) finished();
}

// ---- images ----

bool NativeLiveWindow::LoadImageFromPixels(const PixelBuffer& pixels, int32_t width, int32_t height, int32_t fitMode) {
  std::lock_guard lock(image_mutex_);
  if (!shown()) {
    PrintNative("Quorvel Native: ERROR - d3d_device_ is null");
    return false;
  }
  // Refused input leaves the current content in place, as nothing has been released yet. The
  // product is 64-bit: 32768x32768 needs 2^32 bytes, which would wrap to 0 in 32 bits. A buffer
  // larger than needed is accepted.
  if (pixels.empty() || width < 1 || height < 1 ||
      pixels.size() < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
    PrintNative("Quorvel Native: ERROR - Invalid pixel data");
    return false;
  }
  ReleaseImage();
  StopWebpage();
  image_width_ = static_cast<uint32_t>(width);
  image_height_ = static_cast<uint32_t>(height);
  // The pixels are copied, so the caller may reuse its buffer afterwards.
  image_pixels_ = std::make_shared<const PixelBuffer>(pixels);
  ++image_serial_;
  // Set after StopWebpage, so that whatever that call leaves in content_type_ is replaced.
  content_type_ = LiveContentType::Image;
  fit_mode_ = fitMode;
  if (surface_) surface_->ScheduleFrame();
  return true;
}

bool NativeLiveWindow::LoadAnimatedImage(std::shared_ptr<const FrameList> frames, const std::vector<uint32_t>& delays,
                                         int32_t width, int32_t height, int32_t fitMode) {
  // Each frame needs its own delay, because the two lists are walked by the same index. All frame
  // sizes are checked before anything on screen is replaced.
  if (!frames || frames->size() < 2 || frames->size() != delays.size() || width < 1 || height < 1) return false;
  const uint64_t frameBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  for (const auto& f : *frames) {
    if (f.size() < frameBytes) return false;
  }
  // Held across the nested load and the fields below, so RenderFrame cannot see the first frame as
  // a still image or a half-filled animation.
  std::lock_guard lock(image_mutex_);
  if (!LoadImageFromPixels((*frames)[0], width, height, fitMode)) return false;
  // The frames are shared with the plug-in's cache; the first one is drawn from the list too.
  image_pixels_.reset();
  anim_frames_ = std::move(frames);
  anim_delays_ms_ = delays;
  anim_total_ms_ = 0;
  for (uint32_t d : delays) anim_total_ms_ += d;
  anim_current_frame_ = 0;
  // If all delays are 0 there is no cycle to divide by, and the first frame is shown as a still
  // picture.
  is_animated_ = anim_total_ms_ != 0;
  anim_start_ms_ = frame_clock_();
  return true;
}

// Drops the picture but leaves content_type_ alone. With the type still Image and no pixels,
// RenderFrame falls through to an attached video.
void NativeLiveWindow::ReleaseImage() {
  std::lock_guard lock(image_mutex_);
  image_pixels_.reset();
  image_width_ = image_height_ = 0;
  is_animated_ = false;
  anim_frames_.reset();
  anim_delays_ms_.clear();
  anim_total_ms_ = 0;
  anim_current_frame_ = 0;
  ++image_serial_;
}

void NativeLiveWindow::StopImage() {
  std::lock_guard lock(image_mutex_);
  ReleaseImage();
  LiveContentType expected = LiveContentType::Image;
  // Changes the type only if it is Image, so stopping an image does not disturb a web page that is
  // showing.
  content_type_.compare_exchange_strong(expected, LiveContentType::None);
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
}

// ---- crop, blank, fades ----

void NativeLiveWindow::SetCropRect(float left, float top, float width, float height, int32_t canvasWidth,
                                   int32_t canvasHeight) {
  {
    std::lock_guard lock(image_mutex_);
    crop_ = CropRect{true, left, top, width, height, canvasWidth, canvasHeight};
  }
  char line[200];
  std::snprintf(line, sizeof(line), "Quorvel: SetCropRect(%f, %f, %f, %f) canvas=%dx%d", left, top, width, height,
                canvasWidth, canvasHeight);
  Trace(line);
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
}

void NativeLiveWindow::ClearCropRect() {
  {
    std::lock_guard lock(image_mutex_);
    crop_ = CropRect{};
  }
  Trace("Quorvel: ClearCropRect");
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
}

// The content is kept and merely left out of the frames, so Unblank can bring it back without
// loading. The web page is a layer of its own and has to be hidden separately.
void NativeLiveWindow::Blank() {
  {
    std::lock_guard lock(fade_mutex_);
    is_blanked_ = true;
  }
  {
    std::lock_guard lock(webview_mutex_);
    if (webview_) webview_->SetVisible(false);
  }
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
}

void NativeLiveWindow::Unblank() {
  {
    std::lock_guard lock(fade_mutex_);
    is_blanked_ = false;
  }
  {
    std::lock_guard lock(webview_mutex_);
    // A page still loading, or one loaded under an earlier generation, stays hidden.
    if (webview_ && content_type_.load() == LiveContentType::Webpage && !webview_loading_ &&
        loaded_generation_ == webview_generation_) {
      webview_->SetVisible(true);
    }
  }
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
}

bool NativeLiveWindow::IsBlanked() const {
  std::lock_guard lock(fade_mutex_);
  return is_blanked_;
}

uint8_t NativeLiveWindow::overlay_alpha() const {
  std::lock_guard lock(fade_mutex_);
  return overlay_alpha_;
}

bool NativeLiveWindow::fade_active() const {
  std::lock_guard lock(fade_mutex_);
  return fade_active_;
}

void NativeLiveWindow::FadeToBlack(int32_t durationMs, std::function<void()> completion) {
  StartFade(true, durationMs, std::move(completion));
}

void NativeLiveWindow::FadeFromBlack(int32_t durationMs, std::function<void()> completion) {
  StartFade(false, durationMs, std::move(completion));
}

void NativeLiveWindow::StartFade(bool toBlack, int32_t durationMs, std::function<void()> completion) {
  if (!shown()) {
    // No overlay without a window: the fade ends at once without a visible change.
    if (completion) completion();
    return;
  }
  std::function<void()> replaced;
  std::function<void()> immediate;
  {
    std::lock_guard lock(fade_mutex_);
    // A running fade gives up its completion here. Both completions are called after the lock is
    // released, because they may start another fade.
    replaced = std::move(fade_callback_);
    fade_callback_ = nullptr;
    if (durationMs > 0) {
      fade_to_black_ = toBlack;
      fade_duration_ms_ = durationMs;
      fade_callback_ = std::move(completion);
      fade_start_ms_ = frame_clock_();
      // The starting alpha is set only when no fade is running. Otherwise the present alpha stays
      // until UpdateFade computes the next one.
      if (!fade_active_) overlay_alpha_ = toBlack ? 0 : 255;
      fade_active_ = true;
    } else {
      // A duration of 0 or less jumps straight to the end value, 255 for black or 0 for clear.
      overlay_alpha_ = toBlack ? 255 : 0;
      fade_active_ = false;
      immediate = std::move(completion);
    }
  }
  if (durationMs > 0) {
    // Should no frame come (window hidden, presentation stalled, loop crashed), the fade is still
    // finished shortly after its end, so its caller is answered.
    fade_guard_ = qv::Clock::instance().singleShot(durationMs + kFadeGraceMs, [this] { FinishFadeWithoutFrames(); });
  } else {
    fade_guard_.cancel();
  }
  surface_->ScheduleFrame();
  // A replaced fade is answered too: its caller must not wait forever.
  if (replaced) replaced();
  if (immediate) immediate();
}

// The completion is returned, not called, because the lock is held. Clearing fade_active_ here
// makes a guard timer that fires later return without effect.
std::function<void()> NativeLiveWindow::UpdateFade(double nowMs) {
  std::lock_guard lock(fade_mutex_);
  if (!fade_active_) return nullptr;
  FadeStep step = FadeAlphaAt(fade_to_black_, nowMs - fade_start_ms_, fade_duration_ms_);
  overlay_alpha_ = step.alpha;
  if (!step.finished) return nullptr;
  fade_active_ = false;
  auto cb = std::move(fade_callback_);
  fade_callback_ = nullptr;
  return cb;
}

void NativeLiveWindow::FinishFadeWithoutFrames() {
  std::function<void()> cb;
  {
    std::lock_guard lock(fade_mutex_);
    // The last frame or Close may have ended the fade already, and then its caller has been
    // answered.
    if (!fade_active_) return;
    overlay_alpha_ = fade_to_black_ ? 255 : 0;
    fade_active_ = false;
    cb = std::move(fade_callback_);
    fade_callback_ = nullptr;
  }
  Log().Warning("RENDER", "Fade on %s finished without frames", name().c_str());
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
  if (cb) cb();
}

// ---- video ----

void NativeLiveWindow::AttachVideo(std::shared_ptr<VideoFrameSource> source) {
  std::shared_ptr<VideoFrameSource> old;
  {
    std::lock_guard lock(image_mutex_);
    old = std::exchange(video_, source);
  }
  // The old source stops waking this window before the new one starts: a picture change of the
  // video (new frame, fade step, crop) asks for exactly one frame, from the compositor's thread.
  if (old && old != source) old->setChangeListener(nullptr);
  if (source && old != source && surface_) {
    // The listener holds a plain pointer to the surface, so it must be removed before the surface
    // goes; Close and a change of source both do this.
    OutputSurface* surface = surface_.get();
    source->setChangeListener([surface] { surface->RequestFrame(); });
  }
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
}

// ---- input ----

void NativeLiveWindow::RequestExit() {
  // The callback runs before Close, so it can still read the window's name and displays. It must
  // not delete this object, since Close follows.
  if (on_exit_requested_) on_exit_requested_();
  Close();
}

void NativeLiveWindow::OnKeyPress(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_Escape) {
    RequestExit();
    return;
  }
  if (key == Qt::Key_H && (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier)) {
    if (on_hud_toggle_) on_hud_toggle_();
    return;
  }
  // Escape and Ctrl+Shift+H are handled above, so they work without an interval callback.
  if (!on_interval_control_) return;
  if (key == Qt::Key_Left) {
    on_interval_control_("prev");
  } else if (key == Qt::Key_Right) {
    on_interval_control_("next");
  } else if (!(modifiers & Qt::KeypadModifier)) {
    // Digits are sent as zero-based positions: key 1 sends "0", key 9 sends "8" and key 0 sends
    // "9". Digits on the keypad are ignored, arrows there are not.
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
      on_interval_control_(std::to_string(key - Qt::Key_1));
    } else if (key == Qt::Key_0) {
      on_interval_control_("9");
    }
  }
}

void NativeLiveWindow::RevealCursor() {
  if (!cursor_visible_) {
    cursor_visible_ = true;
    if (surface_) surface_->SetCursorVisible(true);
  }
  if (!shown()) return;
  // Started again on each movement or press. The surface is tested once more when the timer fires,
  // as the window may be gone by then.
  cursor_timer_ = qv::Clock::instance().singleShot(kCursorHideMs, [this] {
    cursor_visible_ = false;
    if (surface_ && surface_->exists()) surface_->SetCursorVisible(false);
  });
}

void NativeLiveWindow::OnMouseMove(int x, int y) {
  // A window shown under a resting cursor gets a move to the same place: that is no movement.
  if (x == last_mouse_x_ && y == last_mouse_y_) return;
  last_mouse_x_ = x;
  last_mouse_y_ = y;
  RevealCursor();
}

void NativeLiveWindow::OnMousePress(Qt::MouseButton button) {
  // Comes before RequestExit, so that the hide timer it starts is cancelled by Close.
  RevealCursor();
  if (button == Qt::LeftButton) RequestExit();
}

void NativeLiveWindow::OnResize(int width, int height) {
  // A size without area is ignored, and the web view keeps its last real size. The image needs no
  // update here, because its quad is computed anew for each frame.
  if (width < 1 || height < 1) return;
  {
    std::lock_guard lock(webview_mutex_);
    if (webview_) webview_->Resize(width, height);
  }
  Log().Info("RESIZE", "Window resized to %dx%d", width, height);
  if (surface_ && surface_->exists()) surface_->ScheduleFrame();
}

}  // namespace native_live_window
