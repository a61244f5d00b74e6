// One output window per display: content (still or animated image, web page, or the video layer's
// picture), crop, blank and fades to and from black, the render loop's state with its heartbeat
// and crash guard, the blank cursor with its 5 s rule, and the key and click notifications.
// GUI thread for every public operation except RenderFrame/OnFramePresented (render thread).
// A window draws when something it shows changed (content, crop, blank, a fade step, a new video
// picture, an animated image's next frame, a resize), never in a free-running loop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "host/native_live_window/fade_curve.h"
#include "host/native_live_window/image_quad.h"
#include "host/native_live_window/live_types.h"
#include "host/native_live_window/output_surface.h"
#include "host/native_live_window/video_layer.h"
#include "host/native_webview/native_web_view.h"

namespace native_live_window {

class NativeLiveWindow : public OutputSurfaceClient {
 public:
  // Milliseconds of a steady clock, read on the render thread; tests drive it by hand.
  using FrameClock = std::function<double()>;

  explicit NativeLiveWindow(std::unique_ptr<OutputSurface> surface, FrameClock frameClock = {});
  ~NativeLiveWindow() override;
  NativeLiveWindow(const NativeLiveWindow&) = delete;
  NativeLiveWindow& operator=(const NativeLiveWindow&) = delete;

  void SetExitRequestedCallback(std::function<void()> cb) { on_exit_requested_ = std::move(cb); }
  void SetIntervalControlCallback(std::function<void(const std::string&)> cb) { on_interval_control_ = std::move(cb); }
  void SetHudToggleCallback(std::function<void()> cb) { on_hud_toggle_ = std::move(cb); }

  // Makes and shows the window over the targets. `completion` runs once: when the window's
  // graphics have started (true), when they cannot start or the window cannot be made (false and
  // the reason), or when the window is closed first (false). A window whose graphics neither start
  // nor fail within kGraphicsStartMs counts as shown (with a warning): it may still be exposed.
  void Create(const std::vector<LiveDisplayTarget>& displays, std::function<void(bool, const std::string&)> completion);
  void Close();

  bool shown() const { return surface_ && surface_->exists(); }
  const std::vector<LiveDisplayTarget>& displays() const { return displays_; }
  LiveContentType content_type() const { return content_type_.load(); }
  std::string name() const;

  // Render loop (presentation).
  void StopRenderLoop();
  void RestartRenderLoop();
  void ClearToBlack();
  bool render_running() const { return render_running_.load(); }

  // Images.
  bool LoadImageFromPixels(const PixelBuffer& pixels, int32_t width, int32_t height, int32_t fitMode);
  bool LoadAnimatedImage(std::shared_ptr<const FrameList> frames, const std::vector<uint32_t>& delays, int32_t width,
                         int32_t height, int32_t fitMode);
  void ReleaseImage();
  void StopImage();

  // Web pages. A page whose document is not ready within kPageLoadLimitMs has its renderer checked
  // (again every kPageLoadLimitMs while it loads); so has the view's renderer before it takes a new
  // page and after a page is stopped. A renderer that does not answer within kRendererAnswerMs is
  // killed: a page still to show gets a new web view (at most kMaxPageRecoveries times for one
  // load, then the window stays black), a stopped one leaves no view behind.
  bool LoadWebpage(const std::string& url, bool isLocalFile);
  bool ReloadWebpage();
  void StopWebpage();
  uint32_t webview_generation() const { return webview_generation_; }
  bool webview_loading() const { return webview_loading_; }
  bool webview_ready() const { return webview_ready_; }

  // Crop, blank, fades. A fade's completion runs exactly once: at its end, or at once when it is
  // replaced, cut short, the window closes or the window cannot present.
  void SetCropRect(float left, float top, float width, float height, int32_t canvasWidth, int32_t canvasHeight);
  void ClearCropRect();
  void Blank();
  void Unblank();
  bool IsBlanked() const;
  void FadeToBlack(int32_t durationMs, std::function<void()> completion);
  void FadeFromBlack(int32_t durationMs, std::function<void()> completion);
  uint8_t overlay_alpha() const;
  bool fade_active() const;

  // The video layer's picture for this display (null detaches).
  void AttachVideo(std::shared_ptr<VideoFrameSource> source);

  // OutputSurfaceClient.
  void RenderFrame(FrameOutput& out) override;
  void OnFramePresented(const FrameOutput& shown) override;
  int NextFrameDelayMs() const override;
  void OnGraphicsError(const std::string& message) override;
  void OnKeyPress(int key, Qt::KeyboardModifiers modifiers) override;
  void OnMouseMove(int x, int y) override;
  void OnMousePress(Qt::MouseButton button) override;
  void OnResize(int width, int height) override;

  bool cursor_visible() const { return cursor_visible_; }
  uint64_t frames_presented() const { return frame_count_.load(); }
  // Presented frames that showed a video picture the window had not shown before.
  uint64_t video_frames_presented() const { return video_frame_count_.load(); }
  OutputSurface* surface() const { return surface_.get(); }

  // How long past its end a fade may wait for a frame before it is finished without one.
  static constexpr int64_t kFadeGraceMs = 1000;
  static constexpr int64_t kCursorHideMs = 5000;
  static constexpr uint64_t kHeartbeatMs = 60000;
  static constexpr int64_t kGraphicsStartMs = 5000;
  static constexpr int64_t kPageLoadLimitMs = 10000;
  static constexpr int64_t kRendererAnswerMs = 5000;
  static constexpr int kMaxPageRecoveries = 3;

 private:
  void FinishCreate(bool ok, const std::string& error);
  void StartFade(bool toBlack, int32_t durationMs, std::function<void()> completion);
  // Under fade_mutex_: the alpha now and, when the fade ended, its completion.
  std::function<void()> UpdateFade(double nowMs);
  void FinishFadeWithoutFrames();
  void RevealCursor();
  void RequestExit();
  void InstallPageCallbacks(uint32_t generation);
  void OnWebViewInitialized(bool ok, const std::string& error, const std::string& url, bool isLocal,
                            uint32_t generation);
  void OnContentLoaded(uint32_t generation);
  void Navigate(const std::string& url, bool isLocal);
  void StartWebView();
  void ArmPageGuard(uint32_t generation);
  void CheckRenderer();
  void OnRendererSilent(uint64_t ping);
  void DropWebView();

  std::unique_ptr<OutputSurface> surface_;
  FrameClock frame_clock_;
  std::vector<LiveDisplayTarget> displays_;
  std::function<void()> on_exit_requested_;
  std::function<void(const std::string&)> on_interval_control_;
  std::function<void()> on_hud_toggle_;
  // The creation's completion while the window's graphics are starting.
  std::function<void(bool, const std::string&)> pending_create_;
  qv::Timer graphics_guard_;

  // Render loop state: running; ended after a crash (flag stays set); the heartbeat's counters.
  std::atomic<bool> render_running_{false};
  std::atomic<bool> render_crashed_{false};
  std::atomic<bool> device_lost_reported_{false};
  std::atomic<uint64_t> frame_count_{0};
  std::atomic<uint64_t> video_frame_count_{0};
  std::atomic<uint64_t> last_video_serial_{0};
  std::atomic<uint64_t> run_frames_{0};
  double run_start_ms_ = 0;
  double last_heartbeat_ms_ = 0;

  std::atomic<LiveContentType> content_type_{LiveContentType::None};

  // Image, animation and crop: image_mutex_.
  mutable std::recursive_mutex image_mutex_;
  int32_t fit_mode_ = 0;
  std::shared_ptr<const PixelBuffer> image_pixels_;
  uint32_t image_width_ = 0;
  uint32_t image_height_ = 0;
  uint64_t image_serial_ = 0;
  bool is_animated_ = false;
  std::shared_ptr<const FrameList> anim_frames_;
  std::vector<uint32_t> anim_delays_ms_;
  uint32_t anim_total_ms_ = 0;
  size_t anim_current_frame_ = 0;
  double anim_start_ms_ = 0;
  CropRect crop_;
  std::shared_ptr<VideoFrameSource> video_;

  // Web page: GUI thread; webview_mutex_ guards calls made under other locks.
  std::unique_ptr<native_webview::NativeWebView> webview_;
  std::mutex webview_mutex_;
  bool webview_ready_ = false;
  std::string current_url_;
  bool current_is_local_ = false;
  bool webview_loading_ = false;
  uint32_t webview_generation_ = 0;
  uint32_t loaded_generation_ = 0;
  // The load limit of the page being loaded, the renderer check under way (its serial; 0 none),
  // and the web views made again for the current load.
  qv::Timer page_guard_;
  bool page_guard_warned_ = false;
  qv::Timer ping_timer_;
  uint64_t ping_serial_ = 0;
  uint64_t ping_pending_ = 0;
  int64_t ping_pid_ = 0;
  int page_recoveries_ = 0;

  // Blank and fade: fade_mutex_.
  mutable std::recursive_mutex fade_mutex_;
  bool is_blanked_ = false;
  bool fade_active_ = false;
  bool fade_to_black_ = true;
  double fade_start_ms_ = 0;
  int32_t fade_duration_ms_ = 0;
  std::function<void()> fade_callback_;
  uint8_t overlay_alpha_ = 0;
  qv::Timer fade_guard_;

  // Cursor (GUI thread).
  bool cursor_visible_ = false;
  int last_mouse_x_ = -1;
  int last_mouse_y_ = -1;
  qv::Timer cursor_timer_;
};

}  // namespace native_live_window
