// The preview of a web page (a web address or a local HTML file) inside a display box. The host
// renders the page in an off-screen browser view at the display's full size (channel
// "quorvel/native_webview"); this controller loads it there, fetches PNG captures at a fixed
// cadence (every 250 ms for 5 s after a load, then every 10 s), reloads a page that does not
// come up (three times, 10 s apart), refreshes it on its interval and disposes the view.
//
// A known network clock offset reaches a local ".html" page as the global `qvClockOffset`,
// set by a script the host runs at the creation of every document of that view: the page is
// shown from its own file (no temporary copy), and a reload keeps the offset.
//
// Its console lines keep the wording the field logs use ("WindowsWebView: ...").
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/features/canvas/display_box_model.h"
#include "engine/clock.h"
#include "engine/method_channel.h"

namespace quorvel {

inline constexpr const char* kWebViewChannel = "quorvel/native_webview";

class WebPagePreview {
 public:
  static constexpr int64_t kRapidCaptureMs = 250;
  static constexpr int64_t kRapidPhaseMs = 5000;
  static constexpr int64_t kNormalCaptureMs = 10000;
  static constexpr int64_t kLoadTimeoutMs = 10000;
  static constexpr int kMaxRetries = 3;
  static constexpr int64_t kFirstCaptureDelayMs = 800;
  static constexpr int64_t kBoundsCaptureDelayMs = 500;
  static constexpr int kOffscreenPosition = -10000;

  // `onChanged` asks the view to redraw; `afterNextFrame` runs a function once the view has
  // been drawn (the production view posts it after its next paint).
  WebPagePreview(std::shared_ptr<qv::MethodChannel> channel, qv::Clock& clock, WebPreviewParams params,
                 std::function<void()> onChanged, std::function<void(std::function<void()>)> afterNextFrame);
  ~WebPagePreview();
  WebPagePreview(const WebPagePreview&) = delete;
  WebPagePreview& operator=(const WebPagePreview&) = delete;

  // Mounting: builds the view id, starts initialisation and the refresh timer.
  void start();
  // New parameters: a changed address or path loads again and restarts rapid capture; a changed
  // refresh interval restarts the refresh timer; anything else leaves the preview as it is.
  void update(const WebPreviewParams& params);
  // Unmounting: cancels the timers and disposes the native view (when one was made).
  void dispose();

  const std::string& viewId() const { return viewId_; }
  bool isInitialized() const { return initialized_; }
  bool isLoading() const { return loading_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const QByteArray& lastCapture() const { return lastCapture_; }
  bool hasCapture() const { return hasCapture_; }
  bool loadSucceeded() const { return loadSucceeded_; }
  const WebPreviewParams& params() const { return params_; }

 private:
  QCoro::Task<void> initializeWebView();
  QCoro::Task<void> loadContent();
  QCoro::Task<void> loadUrl();
  QCoro::Task<void> loadFile();
  QCoro::Task<void> updateOffscreenBounds();
  QCoro::Task<void> captureScreenshot();
  QCoro::Task<void> refresh();
  void startRapidScreenshotCapture();
  void switchToNormalScreenshotCapture();
  void startLoadTimeoutTimer();
  void handleLoadTimeout();
  void startRefreshTimer();
  void markLoadSucceeded();
  void changed();
  void spawn(QCoro::Task<void>&& task);
  qv::Value idArgs() const;

  std::shared_ptr<qv::MethodChannel> channel_;
  qv::Clock& clock_;
  WebPreviewParams params_;
  std::function<void()> onChanged_;
  std::function<void(std::function<void()>)> afterNextFrame_;

  std::string viewId_;
  bool mounted_ = false;
  bool initialized_ = false;
  bool loading_ = true;
  std::optional<QString> errorMessage_;
  QByteArray lastCapture_;
  bool hasCapture_ = false;
  int retryCount_ = 0;
  bool loadSucceeded_ = false;
  qv::Timer refreshTimer_;
  qv::Timer captureTimer_;
  qv::Timer rapidPhaseTimer_;
  qv::Timer loadTimer_;
  // Expires with the preview; tasks suspended on the channel check it when they resume.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
