// Fakes of the platform side of output windows: a surface whose frames the test renders by hand
// with a frame clock it sets, and web views whose start-up and page events the test triggers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/native_live_window/native_live_window.h"
#include "host/native_live_window/output_surface.h"
#include "host/native_webview/native_web_view.h"

namespace livetest {

// Lets a test stand where the platform would: calls from the window are recorded in plain fields,
// and answers go back only when the test triggers them. TestWindow hands a FakeSurface to the real
// NativeLiveWindow and keeps a raw pointer to it. The surface counts its work in a SurfaceLog that
// it shares with TestWindow, and also lists there the web views it makes. A view has to be brought
// up with FinishInit before it records navigations or gives a screenshot.
class FakeWebView final : public native_webview::NativeWebView {
 public:
  void Initialize(InitCompletion completion) override { pending_init = std::move(completion); }
  // The browser side comes up (or fails).
  void FinishInit(bool ok, const std::string& error = {}) {
    // Set before the completion runs, so a Navigate made from inside the completion is already
    // recorded. A failed start leaves the flag alone.
    if (ok) initialized_ = true;
    // Taken out before the call: a completion that calls Initialize again stores a new one, which
    // must not be wiped afterwards. A second FinishInit finds nothing to call.
    auto c = std::move(pending_init);
    pending_init = nullptr;
    if (c) c(ok, error);
  }
  void Navigate(const std::string& url) override {
    // A URL given before start-up has finished is dropped, not queued, so it never shows up in the
    // list.
    if (initialized_) navigations.push_back(url);
  }
  void Reload() override { ++reloads; }
  void SetClockOffset(std::optional<int64_t> offset) override { clockOffsets.push_back(offset); }
  void SetBounds(int x, int y, int w, int h) override { bounds = {x, y, w, h}; }
  void SetVisible(bool v) override { visible = v; }
  void SetZoom(double z) override { zoom = z; }
  void CaptureScreenshot(CaptureCompletion completion) override {
    if (!initialized_) return completion(false, {});
    // An empty capture counts as a failed screenshot; a test that wants success fills in some
    // bytes first.
    completion(!capture.empty(), capture);
  }
  // Page events.
  void ContentLoaded() { NotifyContentLoaded(); }
  void NavigationDone(bool ok) { NotifyNavigationCompleted(ok); }
  void ProcessFailed(int kind) { NotifyProcessFailed(kind); }

  InitCompletion pending_init;
  std::vector<std::string> navigations;
  std::vector<int> bounds;
  bool visible = true;
  double zoom = 1.0;
  int reloads = 0;
  std::vector<std::optional<int64_t>> clockOffsets;
  std::vector<uint8_t> capture;
};

struct SurfaceLog {
  // Surfaces made while set hold their graphics start back (FakeSurface::StartGraphics).
  bool holdGraphics = false;
  int created = 0;
  int destroyed = 0;
  int scheduled = 0;
  // Atomic, unlike the other counters, so RequestFrame can be counted from another thread.
  std::atomic<int> requested{0};
  int cleared = 0;
  // Not owned: an entry is usable only while the window side keeps that view alive, and entries
  // are not removed when a view goes.
  std::vector<FakeWebView*> webviews;
};

class FakeSurface final : public native_live_window::OutputSurface {
 public:
  explicit FakeSurface(std::shared_ptr<SurfaceLog> log = std::make_shared<SurfaceLog>())
      : holdGraphics(log->holdGraphics), log_(std::move(log)) {}
  void SetClient(native_live_window::OutputSurfaceClient* c) override { client = c; }
  bool CreateNativeWindow(int x, int y, int w, int h, const std::string& t) override {
    // Leaves before anything is recorded, so a refused window has no size and is not in the
    // created count.
    if (failCreate) return false;
    exists_ = true;
    rect = {x, y, w, h};
    width = w;
    height = h;
    title = t;
    ++log_->created;
    return true;
  }
  bool InitGraphics() override { return !failGraphics; }
  void Show() override { shownCount++; }
  // Graphics start at once unless the test holds them back and settles them with StartGraphics.
  void WhenGraphicsStarted(std::function<void(bool, const std::string&)> done) override {
    if (holdGraphics) {
      graphicsDone = std::move(done);
      return;
    }
    done(true, "");
  }
  void StartGraphics(bool ok, const std::string& error = {}) {
    // The slot is emptied before the call, so each held start is settled once. Without a held
    // start this does nothing.
    if (auto d = std::exchange(graphicsDone, nullptr)) d(ok, error);
  }
  void Destroy() override {
    // Only a window that exists is counted, so repeated Destroy calls add one at most per created
    // window.
    if (exists_) ++log_->destroyed;
    exists_ = false;
    // A start still held back is forgotten here, and a later StartGraphics reports nothing.
    graphicsDone = nullptr;
  }
  bool exists() const override { return exists_; }
  int clientWidth() const override { return width; }
  int clientHeight() const override { return height; }
  bool CursorPosition(int* x, int* y) const override {
    *x = cursorX;
    *y = cursorY;
    return true;
  }
  void SetCursorVisible(bool v) override { cursorVisible = v; }
  void ScheduleFrame() override { ++log_->scheduled; }
  void RequestFrame() override { ++log_->requested; }
  void ClearToBlack() override { ++log_->cleared; }
  std::unique_ptr<native_webview::NativeWebView> CreateWebView() override {
    auto v = std::make_unique<FakeWebView>();
    log_->webviews.push_back(v.get());
    return v;
  }

  // Copied from the log at construction; changing the log afterwards affects only surfaces made
  // later.
  bool holdGraphics;
  native_live_window::OutputSurfaceClient* client = nullptr;
  bool failCreate = false;
  bool failGraphics = false;
  std::function<void(bool, const std::string&)> graphicsDone;
  bool exists_ = false;
  std::vector<int> rect;
  int width = 0, height = 0;
  std::string title;
  int shownCount = 0;
  int cursorX = 10, cursorY = 20;
  bool cursorVisible = true;

 private:
  std::shared_ptr<SurfaceLog> log_;
};

// A window over a fake surface whose frame clock the test moves.
struct TestWindow {
  std::shared_ptr<SurfaceLog> log = std::make_shared<SurfaceLog>();
  FakeSurface* surface = nullptr;
  double now = 1000;
  std::unique_ptr<native_live_window::NativeLiveWindow> window;

  explicit TestWindow(bool create = true, int w = 1920, int h = 1080) {
    auto s = std::make_unique<FakeSurface>(log);
    // Taken before ownership moves into the window, and valid only as long as the window keeps the
    // surface.
    surface = s.get();
    // The clock reads `now` through `this` at each call, so assigning `now` moves time. It also
    // means a TestWindow must stay where it was built.
    window = std::make_unique<native_live_window::NativeLiveWindow>(std::move(s), [this] { return now; });
    if (create) {
      bool ok = false;
      window->Create({{"D1", "Left", 0, 0, w, h, true}}, [&](bool success, const std::string&) { ok = success; });
      // The completion has to run before Create returns; otherwise `ok` is still false here and
      // the constructor throws.
      if (!ok) throw std::runtime_error("window not created");
    }
  }
  native_live_window::FrameOutput frame() {
    native_live_window::FrameOutput out;
    window->RenderFrame(out);
    window->OnFramePresented(out);
    return out;
  }
  FakeWebView* webview() const { return log->webviews.empty() ? nullptr : log->webviews.back(); }
};

}  // namespace livetest
