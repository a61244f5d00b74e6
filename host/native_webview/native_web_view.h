// One web view locked down for display only: no input, no focus, no context menu, no dialogs, no
// error page, no scroll bars. A page keeps its own background; where it has none the view's own
// background, black, shows through. Two owners use it: the web view channel (off-screen
// previews captured as PNG) and the output windows (a page layer under the fade overlay). The
// toolkit part lives in the implementations; this class keeps the callbacks and the rules both
// share. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace native_webview {

// Run at the creation of every document (single lines). The background script gives html and
// body no margin or padding, as defaults the page's own styles override; the black behind a page
// without a background of its own is the view's background colour, which any background the page
// sets paints over. The lock-down script takes input, selection and scroll bars away.
extern const char* const kBackgroundScript;
extern const char* const kLockdownScript;

// The script that gives a page the network clock offset as the global `qvClockOffset`.
std::string ClockOffsetScript(int64_t offset_ms);

// A proper file URL for a local path (spaces and other characters escaped).
std::string FileUrlForPath(const std::string& path);
// "BROWSER", "RENDER", "RENDER_UNRESPONSIVE" or "OTHER", then " (kind=N)".
std::string ProcessFailureText(int kind);

class NativeWebView {
 public:
  using InitCompletion = std::function<void(bool success, const std::string& message)>;
  using CaptureCompletion = std::function<void(bool success, std::vector<uint8_t> png)>;

  virtual ~NativeWebView() = default;
  NativeWebView(const NativeWebView&) = delete;
  NativeWebView& operator=(const NativeWebView&) = delete;

  // Starts the browser side; `completion` runs exactly once (possibly before this returns). After
  // a completion the owner may destroy the view inside it.
  virtual void Initialize(InitCompletion completion) = 0;
  bool initialized() const { return initialized_; }

  // Act only once initialised.
  virtual void Navigate(const std::string& url) = 0;
  void NavigateToFile(const std::string& path) {
    if (initialized_) Navigate(FileUrlForPath(path));
  }
  virtual void Reload() = 0;
  // Gives every document created from now on the clock offset (none: no offset), so a reload
  // keeps it. Acts whenever the view exists.
  virtual void SetClockOffset(std::optional<int64_t> offset_ms) = 0;
  // Act whenever the view exists.
  void Resize(int width, int height) { SetBounds(0, 0, width, height); }
  virtual void SetBounds(int x, int y, int width, int height) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetZoom(double factor) = 0;
  // PNG of the current page; false with no bytes when not initialised, while no page is there to
  // show (its document is not ready yet, or its load failed), or on any failure.
  virtual void CaptureScreenshot(CaptureCompletion completion) = 0;

  // Asks the page's renderer to run a trivial script; `answered` runs once it has, never while the
  // renderer is stuck (a page script that does not return), and at once when no renderer runs.
  // Never called after the view is destroyed.
  virtual void Ping(std::function<void()> answered) = 0;
  // The process id of the page's renderer, 0 when none runs.
  virtual int64_t RendererPid() const = 0;
  // Ends the page's renderer at once (a renderer that no longer answers cannot be asked to stop).
  virtual void KillRenderer() = 0;

  void SetNavigationCompletedCallback(std::function<void(bool)> cb) { navigation_completed_callback_ = std::move(cb); }
  void SetContentLoadedCallback(std::function<void()> cb) { content_loaded_callback_ = std::move(cb); }
  void SetProcessFailedCallback(std::function<void(const std::string&)> cb) {
    process_failed_callback_ = std::move(cb);
  }

 protected:
  NativeWebView() = default;
  // For implementations: report page events to the owner.
  void NotifyNavigationCompleted(bool ok) {
    if (auto cb = navigation_completed_callback_) cb(ok);
  }
  void NotifyContentLoaded() {
    if (auto cb = content_loaded_callback_) cb();
  }
  void NotifyProcessFailed(int kind) {
    if (auto cb = process_failed_callback_) cb(ProcessFailureText(kind));
  }

  bool initialized_ = false;
  std::function<void(bool)> navigation_completed_callback_;
  std::function<void()> content_loaded_callback_;
  std::function<void(const std::string&)> process_failed_callback_;
};

}  // namespace native_webview
