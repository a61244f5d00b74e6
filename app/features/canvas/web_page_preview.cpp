/*
 * Runs an off-screen web view through a method channel and keeps its newest screenshot. Starting
 * creates the view, loads the URL or file, moves the view off screen and then captures on a timer,
 * quickly at first and slowly later. A load that yields no capture in time is reloaded a limited
 * number of times before an error is set. The steps are coroutines nobody waits for, so after a
 * wait they consult a shared alive flag and the mounted state before they touch members. Disposal
 * clears the mounted state, cancels the stored timers and closes the view.
 */
#include "app/features/canvas/web_page_preview.h"
#include "app/core/utils/file_threads.h"
#include "engine/log.h"

#include <QtCore/QFile>
#include <QtCore/QtDebug>
#include <atomic>
#include <stdexcept>

namespace quorvel {

namespace {

// Whether the preview a deferred step was made for has gone. A suspended step of the preview holds
// a copy of its flag, so the flag can outlive the preview: it is read, not only checked for expiry.
bool previewGone(const std::weak_ptr<bool>& alive) {
  const std::shared_ptr<bool> flag = alive.lock();
  return !flag || !*flag;
}

// A refused call or an unreadable file, with the text the error panel shows.
class PreviewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An error with code "a" and message "b" reads "a: b".
QString errorText(const qv::MethodResponse& r) {
  if (r.kind == qv::MethodResponse::Kind::NotImplemented) return "MissingPluginException: not implemented";
  return QString::fromStdString(r.error.code + ": " + r.error.message);
}

void throwUnlessOk(const qv::MethodResponse& r) {
  if (!r.ok()) throw PreviewError(errorText(r).toStdString());
}

// A duration as the field logs print it: hours:minutes:seconds.microseconds.
QString durationText(std::chrono::minutes m) {
  // 90 minutes gives "1:30:00.000000" and 5 minutes "0:05:00.000000"; the seconds are constant
  // because the input is in whole minutes.
  return QString("%1:%2:00.000000").arg(m.count() / 60).arg(m.count() % 60, 2, 10, QChar('0'));
}

// Shared by all previews of the process: two started in the same millisecond with the same prefix
// still get different view ids.
std::atomic<uint64_t> gPreviewSerial{0};

}  // namespace

WebPagePreview::WebPagePreview(std::shared_ptr<qv::MethodChannel> channel, qv::Clock& clock, WebPreviewParams params,
                               std::function<void()> onChanged,
                               std::function<void(std::function<void()>)> afterNextFrame)
    : channel_(std::move(channel)),
      clock_(clock),
      params_(std::move(params)),
      onChanged_(std::move(onChanged)),
      afterNextFrame_(std::move(afterNextFrame)) {}

// Disposes if the owner has not, then clears the flag. Suspended coroutines hold copies of the
// shared pointer, so its mere expiry would not tell them that the members are gone.
WebPagePreview::~WebPagePreview() {
  if (mounted_) dispose();
  *alive_ = false;
}

qv::Value WebPagePreview::idArgs() const {
  qv::ValueMap m;
  m["id"] = qv::Value(viewId_);
  return qv::Value(std::move(m));
}

// Silent once unmounted, so the owner gets no callback after dispose.
void WebPagePreview::changed() {
  if (mounted_ && onChanged_) onChanged_();
}

void WebPagePreview::spawn(QCoro::Task<void>&& task) {
  // Runs on to its end without a waiter; every step checks the mount state itself.
  auto running = std::move(task);
}

void WebPagePreview::start() {
  if (mounted_) return;
  // Set before the coroutine is spawned, which runs at once up to its first wait; loadContent and
  // changed do nothing while this is false.
  mounted_ = true;
  // Unique for the life of the preview, so two previews of one display never share a view.
  viewId_ = params_.idPrefix + "_" + std::to_string(clock_.wallNowMs() * 1000) + "_" + std::to_string(++gPreviewSerial);
  spawn(initializeWebView());
  startRefreshTimer();
}

QCoro::Task<void> WebPagePreview::initializeWebView() {
  // The flag, the channel and the id are copied into the coroutine because the preview may be
  // destroyed during the wait. The flag is tested before mounted_, which is itself a member.
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<qv::MethodChannel> channel = channel_;
  const std::string id = viewId_;
  qv::Log::console(QString("WindowsWebView: Initializing with id: %1 (previewMode: %2)")
                       .arg(QString::fromStdString(id), params_.previewMode ? "true" : "false"));
  QString failure;
  try {
    const qv::Value args = idArgs();
    qv::MethodResponse r = co_await channel->call("initialize", args);
    // An ok answer that is not the boolean true counts as no view made.
    const bool viewMade = r.ok() && r.value.isBool() && r.value.asBool();
    if (!*alive || !mounted_) {
      // Unmounted meanwhile: a view that was made is disposed at once, nothing is navigated.
      if (viewMade) {
        qv::ValueMap m;
        m["id"] = qv::Value(id);
        // dispose sent nothing for this view, since initialized_ was still false then. The
        // callback captures nothing and may run after the preview has gone.
        channel->invokeMethod("dispose", qv::Value(std::move(m)), [](qv::MethodResponse d) {
          if (!d.ok()) qv::Log::console("WindowsWebView: Failed to dispose orphaned WebView: " + errorText(d));
        });
      }
      co_return;
    }
    throwUnlessOk(r);
    if (!viewMade) throw PreviewError("Initialize returned false");
    // Must be set before loadContent: loadUrl and loadFile return without navigating while it is
    // false.
    initialized_ = true;
    changed();
    // loadContent reports its own failures and does not throw them on, so the capture timers start
    // even when the page could not be loaded.
    co_await loadContent();
    if (!*alive || !mounted_) co_return;
    std::weak_ptr<bool> weak = alive;
    if (afterNextFrame_) {
      afterNextFrame_([this, weak] {
        if (previewGone(weak) || !mounted_) return;
        spawn(updateOffscreenBounds());
      });
    }
    startRapidScreenshotCapture();
    qv::Log::console("WindowsWebView: Initialized successfully");
    co_return;
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  qv::Log::console("WindowsWebView: Failed to initialize: " + failure);
  // Up to here only locals were used; the members below need a living preview.
  if (!*alive || !mounted_) co_return;
  errorMessage_ = "Failed to initialize WebView: " + failure;
  loading_ = false;
  changed();
}

// Loads the current source, with the URL taking precedence over the file. It runs at
// initialisation and again when update brings another source, and turns a failure into the error
// message.
QCoro::Task<void> WebPagePreview::loadContent() {
  if (!mounted_) co_return;
  std::shared_ptr<bool> alive = alive_;
  loading_ = true;
  errorMessage_.reset();
  loadSucceeded_ = false;
  changed();
  // Started before the navigation, so a call that is slow to answer is covered by the time-out
  // too.
  startLoadTimeoutTimer();
  QString failure;
  try {
    if (params_.url) {
      co_await loadUrl();
    } else if (params_.filePath) {
      co_await loadFile();
    }
    if (!*alive || !mounted_) co_return;
    std::weak_ptr<bool> weak = alive;
    // No handle to this timer is kept, so dispose cannot cancel it; the two checks make a late
    // firing do nothing.
    clock_
        .singleShot(kFirstCaptureDelayMs,
                    [this, weak] {
                      if (previewGone(weak) || !mounted_) return;
                      spawn(captureScreenshot());
                    })
        .detach();
    co_return;
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!*alive || !mounted_) co_return;
  errorMessage_ = "Failed to load content: " + failure;
  loading_ = false;
  changed();
}

QCoro::Task<void> WebPagePreview::loadUrl() {
  if (!initialized_) co_return;
  std::shared_ptr<qv::MethodChannel> channel = channel_;
  qv::ValueMap m;
  m["id"] = qv::Value(viewId_);
  m["url"] = qv::Value(*params_.url);
  const qv::Value args(std::move(m));
  qv::MethodResponse r = co_await channel->call("navigate", args);
  // Only the local answer is used after the wait, so no alive check is needed here. The exception
  // ends up in loadContent.
  throwUnlessOk(r);
}

QCoro::Task<void> WebPagePreview::loadFile() {
  if (!initialized_) co_return;
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<qv::MethodChannel> channel = channel_;
  // Copied, since update may replace params_ during the wait; the copy is also what the current
  // source is compared with.
  const std::string path = *params_.filePath;
  // Opened on a file thread: a page on a network share that stops answering holds that thread,
  // not the window. By the answer the preview may be gone or show another source.
  std::function<QString(const QString&)> tryOpen = [](const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString()
                                          : QString("Cannot open file: %1 (%2)").arg(name, file.errorString());
  };
  const QString failure = co_await onFileThread(QString::fromStdString(path), std::move(tryOpen));
  if (!*alive || !mounted_) co_return;
  // The preview shows another source by now: that source's own load navigates.
  if (params_.url || params_.filePath != path) co_return;
  // Thrown only after the source check, so a failure to open an abandoned file does not show as an
  // error of the new source.
  if (!failure.isEmpty()) throw PreviewError(failure.toStdString());
  qv::ValueMap m;
  m["id"] = qv::Value(viewId_);
  m["path"] = qv::Value(path);
  // The test ignores case: "Page.HTML" passes, "page.htm" does not and gets no clock offset.
  const bool html = QString::fromStdString(path).toLower().endsWith(".html");
  // The host runs the offset script at the creation of every document of this view.
  if (params_.clockOffsetMs && html) m["clockOffsetMs"] = qv::Value(static_cast<int64_t>(*params_.clockOffsetMs));
  const qv::Value args(std::move(m));
  qv::MethodResponse r = co_await channel->call("navigateToFile", args);
  throwUnlessOk(r);
}

QCoro::Task<void> WebPagePreview::updateOffscreenBounds() {
  if (!initialized_) co_return;
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<qv::MethodChannel> channel = channel_;
  qv::ValueMap m;
  m["id"] = qv::Value(viewId_);
  m["x"] = qv::Value(int32_t(kOffscreenPosition));
  m["y"] = qv::Value(int32_t(kOffscreenPosition));
  m["width"] = qv::Value(int32_t(params_.width));
  m["height"] = qv::Value(int32_t(params_.height));
  const qv::Value args(std::move(m));
  // Copied before the wait, so the log names the size that was sent even if update has changed it
  // or the preview has gone.
  const int width = params_.width;
  const int height = params_.height;
  qv::MethodResponse r = co_await channel->call("setBounds", args);
  if (!r.ok()) {
    qv::Log::console("WindowsWebView: Failed to set offscreen bounds: " + errorText(r));
    co_return;
  }
  // The first arg fills both %1 places, as x and y are the same constant.
  qv::Log::console(QString("WindowsWebView: Positioned offscreen at (%1, %1) with size %2x%3")
                       .arg(kOffscreenPosition)
                       .arg(width)
                       .arg(height));
  // The clock is reached through a member, so the flag is tested first; mounted_ is tested when
  // the timer fires.
  if (!*alive) co_return;
  std::weak_ptr<bool> weak = alive;
  clock_
      .singleShot(kBoundsCaptureDelayMs,
                  [this, weak] {
                    if (previewGone(weak) || !mounted_) return;
                    spawn(captureScreenshot());
                  })
      .detach();
}

// Cancels both timers first, so a source change in the middle of a rapid phase begins a full new
// phase and leaves no second capture timer running.
void WebPagePreview::startRapidScreenshotCapture() {
  captureTimer_.cancel();
  rapidPhaseTimer_.cancel();
  qv::Log::console("WindowsWebView: Starting rapid capture mode (250ms for 5s)");
  // Captures plain this without the alive flag: dispose, which the destructor also runs, cancels
  // the stored timers.
  captureTimer_ = clock_.periodic(kRapidCaptureMs, [this] { spawn(captureScreenshot()); });
  rapidPhaseTimer_ = clock_.singleShot(kRapidPhaseMs, [this] {
    if (mounted_) switchToNormalScreenshotCapture();
  });
}

void WebPagePreview::switchToNormalScreenshotCapture() {
  captureTimer_.cancel();
  qv::Log::console("WindowsWebView: Switching to normal capture mode (10s)");
  captureTimer_ = clock_.periodic(kNormalCaptureMs, [this] { spawn(captureScreenshot()); });
}

// Fetches one screenshot. A refused, null or unexpected answer leaves the last capture in place,
// and the periodic timer simply tries again at its next tick.
QCoro::Task<void> WebPagePreview::captureScreenshot() {
  if (!initialized_ || !mounted_) co_return;
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<qv::MethodChannel> channel = channel_;
  const qv::Value args = idArgs();
  qv::MethodResponse r = co_await channel->call("captureScreenshot", args);
  if (!r.ok()) {
    qv::Log::console("WindowsWebView: Screenshot capture failed: " + errorText(r));
    co_return;
  }
  if (r.value.isNull() || !*alive || !mounted_) co_return;
  QByteArray bytes;
  if (r.value.isBytes()) {
    const qv::Bytes& b = r.value.asBytes();
    bytes = QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
  } else if (r.value.isList()) {
    // The picture may also come as a list of numbers, one per byte: 137 becomes the byte 0x89, and
    // an element without an integer value becomes 0.
    for (const qv::Value& v : r.value.asList()) bytes.append(static_cast<char>(v.toInt64().value_or(0)));
  } else {
    qv::Log::console("WindowsWebView: Screenshot capture failed: unexpected answer " +
                     QString::fromStdString(r.value.debugString()));
    co_return;
  }
  // The first capture is the sign that the page loaded. Later captures end a pending load by
  // clearing loading_, which the time-out timer also tests.
  if (!hasCapture_) markLoadSucceeded();
  lastCapture_ = std::move(bytes);
  hasCapture_ = true;
  loading_ = false;
  changed();
}

void WebPagePreview::markLoadSucceeded() {
  loadSucceeded_ = true;
  retryCount_ = 0;
  loadTimer_.cancel();
}

void WebPagePreview::startLoadTimeoutTimer() {
  loadTimer_.cancel();
  loadTimer_ = clock_.singleShot(kLoadTimeoutMs, [this] {
    // A load that failed outright has cleared loading_, so its error message stays and no retry
    // begins.
    if (!mounted_ || loadSucceeded_ || !loading_) return;
    qv::Log::console("WindowsWebView: Load timeout - page did not load within 10s");
    handleLoadTimeout();
  });
}

// Each time-out uses up one retry, reloads the page and arms the timer again. loading_ stays true
// throughout, so the next time-out counts as well. With a limit of 3, the fourth time-out in a row
// gives up and sets the error.
void WebPagePreview::handleLoadTimeout() {
  if (retryCount_ < kMaxRetries) {
    ++retryCount_;
    qv::Log::console(QString("WindowsWebView: Retry attempt %1 of %2").arg(retryCount_).arg(kMaxRetries));
    spawn(refresh());
    startLoadTimeoutTimer();
    return;
  }
  qv::Log::console("WindowsWebView: Max retry attempts reached, giving up");
  if (!mounted_) return;
  errorMessage_ = "Page failed to load after 3 attempts";
  loading_ = false;
  changed();
}

// Asks the host to reload the page, for the refresh timer and for retries. A failure is only
// logged, and no member is touched after the wait.
QCoro::Task<void> WebPagePreview::refresh() {
  if (!initialized_) co_return;
  std::shared_ptr<qv::MethodChannel> channel = channel_;
  const qv::Value args = idArgs();
  qv::MethodResponse r = co_await channel->call("reload", args);
  if (!r.ok()) qv::Log::console("WindowsWebView: Refresh failed - " + errorText(r));
}

void WebPagePreview::startRefreshTimer() {
  refreshTimer_.cancel();
  const auto interval = params_.refreshInterval;
  // No interval, or one of 0 minutes, means no automatic refresh; the old timer is already
  // cancelled by then, so update can switch refreshing off this way.
  if (!interval || std::chrono::duration_cast<std::chrono::seconds>(*interval).count() < 1) return;
  qv::Log::console("WindowsWebView: Starting refresh timer with interval: " + durationText(*interval));
  // An interval of 5 minutes gives 300000 ms.
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(*interval).count();
  refreshTimer_ = clock_.periodic(ms, [this] {
    qv::Log::console("WindowsWebView: Auto-refreshing webpage");
    spawn(refresh());
  });
}

void WebPagePreview::update(const WebPreviewParams& params) {
  // Both comparisons must come before params_ is overwritten below.
  const bool sourceChanged = params.url != params_.url || params.filePath != params_.filePath;
  const bool refreshChanged = params.refreshInterval != params_.refreshInterval;
  // Size, clock offset and id prefix changes are only remembered: a running preview keeps its
  // view id, bounds and page; a later load reads them.
  params_ = params;
  if (!mounted_) return;
  if (sourceChanged) {
    // If the view is not initialised yet, this load does not navigate; initializeWebView later
    // loads the source stored in params_.
    spawn(loadContent());
    startRapidScreenshotCapture();
  }
  if (refreshChanged) startRefreshTimer();
}

void WebPagePreview::dispose() {
  if (!mounted_) return;
  // Cleared first, which makes a second call return at once and stops coroutines that resume
  // later.
  mounted_ = false;
  refreshTimer_.cancel();
  captureTimer_.cancel();
  rapidPhaseTimer_.cancel();
  loadTimer_.cancel();
  // While the initialize call is still unanswered there is nothing to close here;
  // initializeWebView disposes the view when the answer arrives.
  if (initialized_) {
    channel_->invokeMethod("dispose", idArgs(), [](qv::MethodResponse r) {
      if (!r.ok()) qv::Log::console("WindowsWebView: Failed to dispose: " + errorText(r));
    });
  }
}

}  // namespace quorvel
