// The output window's web pages: the off-screen page view, its start, the guard that notices a
// renderer gone silent, reloads and the stop.
#include <cstdio>
#include <utility>

#include "host/native_live_window/native_live_window.h"
#include "host/native_log/native_file_logger.h"

namespace native_live_window {

namespace {

native_log::NativeFileLogger& Log() { return native_log::NativeFileLogger::Instance(); }

// Error lines go to standard output at once.
void PrintNative(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void NativeLiveWindow::Navigate(const std::string& url, bool isLocal) {
  if (isLocal) {
    webview_->NavigateToFile(url);
  } else {
    webview_->Navigate(url);
  }
}

// Both callbacks carry the generation they were installed for, so an event from a page since
// replaced or stopped is dropped: with the counter at 5, a callback made for 4 returns at once.
// Completion is merely logged; it is the content-loaded event that ends the load and shows the
// view.
void NativeLiveWindow::InstallPageCallbacks(uint32_t generation) {
  webview_->SetNavigationCompletedCallback([this, generation](bool ok) {
    if (webview_generation_ != generation) return;
    Log().Info("WEBVIEW", "NavigationCompleted (gen=%u, success=%d)", generation, ok ? 1 : 0);
  });
  webview_->SetContentLoadedCallback([this, generation] { OnContentLoaded(generation); });
}

// True means the load was accepted, not that the page arrived. With no view one is started; a
// ready view navigates now; a view still starting gets nothing here, because OnWebViewInitialized
// reads the new address and generation from the members.
bool NativeLiveWindow::LoadWebpage(const std::string& url, bool isLocalFile) {
  Log().Info("WEBVIEW", "LoadWebpage called (url=%s, gen=%u, webview=%s, ready=%d, pending=%d)", url.c_str(),
             webview_generation_, webview_ ? "exists" : "null", webview_ready_ ? 1 : 0, webview_loading_ ? 1 : 0);
  if (!shown()) {
    PrintNative("Quorvel Native: ERROR - No window for webpage");
    Log().Error("WEBVIEW", "LoadWebpage failed - no hwnd_");
    return false;
  }
  // The view must exist and be ready or loading: after the recovery limit is reached the address
  // is kept but the view is gone, so asking for the same page again starts a fresh attempt.
  if (url == current_url_ && webview_ && (webview_ready_ || webview_loading_)) {
    Log().Info("WEBVIEW", "Skipping duplicate load for same URL");
    return true;
  }
  StopImage();
  current_url_ = url;
  current_is_local_ = isLocalFile;
  // Raising the counter makes the previous page's callbacks and guard stale before anything of the
  // new load starts.
  const uint32_t generation = ++webview_generation_;
  webview_loading_ = true;
  page_recoveries_ = 0;
  page_guard_warned_ = false;
  // Armed before the view is started, so the time limit also runs during the view's start-up.
  ArmPageGuard(generation);
  if (!webview_) {
    StartWebView();
  } else if (webview_ready_) {
    // A renderer stuck in the old page would hold the new one (a page of the same site goes to the
    // same renderer): it is asked first.
    CheckRenderer();
    // Hidden until OnContentLoaded shows it again, so the old page is not seen while the new one
    // loads.
    webview_->SetVisible(false);
    webview_->SetNavigationCompletedCallback({});
    webview_->SetContentLoadedCallback({});
    webview_->SetBounds(0, 0, surface_->clientWidth(), surface_->clientHeight());
    InstallPageCallbacks(generation);
    Navigate(url, isLocalFile);
    content_type_ = LiveContentType::Webpage;
  }
  Log().Info("WEBVIEW", "LoadWebpage started navigation (gen=%u, url=%s)", generation, url.c_str());
  return true;
}

void NativeLiveWindow::StartWebView() {
  webview_ = surface_->CreateWebView();
  webview_ready_ = false;
  const uint32_t generation = webview_generation_;
  const std::string url = current_url_;
  const bool isLocal = current_is_local_;
  // A missing view takes the same failure path as a failed start, which ends the loading state and
  // clears the address.
  if (!webview_) {
    OnWebViewInitialized(false, "No web view available", url, isLocal, generation);
    return;
  }
  webview_->Initialize([this, url, isLocal, generation](bool ok, const std::string& error) {
    OnWebViewInitialized(ok, error, url, isLocal, generation);
  });
}

// The guard re-arms itself after each expiry and ends once the load finishes or the generation
// changes. A slow page is therefore not given up here: its renderer is asked again at each
// interval, and the warning is written once per load.
void NativeLiveWindow::ArmPageGuard(uint32_t generation) {
  page_guard_ = qv::Clock::instance().singleShot(kPageLoadLimitMs, [this, generation] {
    if (webview_generation_ != generation || !webview_loading_) return;
    if (!page_guard_warned_) {
      page_guard_warned_ = true;
      Log().Warning("WEBVIEW", "Page not loaded within %lld ms (url=%s, gen=%u); checking its renderer",
                    static_cast<long long>(kPageLoadLimitMs), current_url_.c_str(), generation);
    }
    CheckRenderer();
    ArmPageGuard(generation);
  });
}

// One question is open at a time, and ping_pending_ holds its serial, 0 meaning none. A view that
// is not ready is not asked, so a slow start-up does not count as a silent renderer.
void NativeLiveWindow::CheckRenderer() {
  if (!webview_ || !webview_ready_ || ping_pending_) return;
  const uint64_t ping = ++ping_serial_;
  ping_pending_ = ping;
  ping_pid_ = webview_->RendererPid();
  // The timer is set before the ping goes out, so even an immediate answer finds it there to
  // cancel.
  ping_timer_ = qv::Clock::instance().singleShot(kRendererAnswerMs, [this, ping] { OnRendererSilent(ping); });
  webview_->Ping([this, ping] {
    // A late answer must not settle a newer question: if ping 3 answers while 4 is pending, 4
    // keeps its timer.
    if (ping_pending_ != ping) return;
    ping_pending_ = 0;
    ping_timer_.cancel();
  });
}

void NativeLiveWindow::OnRendererSilent(uint64_t ping) {
  if (ping_pending_ != ping || !webview_) return;
  ping_pending_ = 0;
  // The page moved on to another renderer meanwhile: that one is asked at the next check.
  if (webview_->RendererPid() != ping_pid_) return;
  // Without a page still loading, the view is dropped and not replaced; the next LoadWebpage
  // creates one.
  const bool pageToShow = webview_loading_ && !current_url_.empty();
  Log().Error("WEBVIEW", "Renderer not answering after %lld ms (pid=%lld, url=%s, gen=%u); killed",
              static_cast<long long>(kRendererAnswerMs), static_cast<long long>(webview_->RendererPid()),
              pageToShow ? current_url_.c_str() : "none", webview_generation_);
  DropWebView();
  if (!pageToShow) return;
  // With a limit of 2, the first two silences each get a new view; at the third the count is
  // already 2, so loading ends and the log reports 3 times.
  if (page_recoveries_ >= kMaxPageRecoveries) {
    Log().Error("WEBVIEW", "Page stopped its renderer %d times; the window stays black (url=%s, gen=%u)",
                page_recoveries_ + 1, current_url_.c_str(), webview_generation_);
    webview_loading_ = false;
    page_guard_.cancel();
    return;
  }
  ++page_recoveries_;
  Log().Warning("WEBVIEW", "New web view for the page (url=%s, gen=%u, attempt %d of %d)", current_url_.c_str(),
                webview_generation_, page_recoveries_, kMaxPageRecoveries);
  // The generation stays the same because this is still the same load, so its guard goes on
  // watching the new view.
  StartWebView();
}

// Leaves the address, generation and loading flag alone, so the caller decides whether a new view
// follows.
void NativeLiveWindow::DropWebView() {
  ping_pending_ = 0;
  ping_timer_.cancel();
  if (!webview_) return;
  {
    std::lock_guard lock(webview_mutex_);
    // The callbacks go before the kill, so ending the renderer on purpose is not reported as a
    // process failure or a page event.
    webview_->SetProcessFailedCallback({});
    webview_->SetNavigationCompletedCallback({});
    webview_->SetContentLoadedCallback({});
    webview_->SetVisible(false);
    webview_->KillRenderer();
  }
  webview_.reset();
  webview_ready_ = false;
}

void NativeLiveWindow::OnWebViewInitialized(bool ok, const std::string& error, const std::string& url, bool isLocal,
                                            uint32_t generation) {
  (void)url;
  (void)isLocal;
  (void)generation;
  if (!ok) {
    PrintNative("Quorvel Native: ERROR - WebView init failed: " + error);
    webview_loading_ = false;
    // With the address cleared and the view released, a later request for the same page is not
    // taken for a duplicate and starts a new view.
    current_url_.clear();
    // Destroyed later: this may run inside the web view's own call.
    if (webview_) {
      auto* dying = webview_.release();
      qv::Clock::instance().singleShot(0, [dying] { delete dying; }).detach();
    }
    webview_ready_ = false;
    return;
  }
  // The view is ready whatever happened meanwhile; it shows the newest page (a load that arrived
  // during start-up replaced the address and the generation).
  webview_ready_ = true;
  webview_->SetProcessFailedCallback([this](const std::string& text) {
    Log().Error("WEBVIEW", "ProcessFailed: %s (url=%s, gen=%u)", text.c_str(), current_url_.c_str(),
                webview_generation_);
  });
  webview_->SetBounds(0, 0, surface_->clientWidth(), surface_->clientHeight());
  webview_->SetVisible(false);
  if (current_url_.empty()) return;  // stopped meanwhile
  InstallPageCallbacks(webview_generation_);
  Navigate(current_url_, current_is_local_);
  content_type_ = LiveContentType::Webpage;
}

void NativeLiveWindow::OnContentLoaded(uint32_t generation) {
  if (webview_generation_ != generation) return;
  webview_loading_ = false;
  page_guard_.cancel();
  // The renderer that delivered the page answers.
  ping_pending_ = 0;
  ping_timer_.cancel();
  loaded_generation_ = generation;
  const bool blanked = IsBlanked();
  std::lock_guard lock(webview_mutex_);
  // A page that finishes while the window is blanked, or after other content took over, stays
  // hidden although it counts as loaded.
  if (webview_ && !blanked && content_type_.load() == LiveContentType::Webpage) {
    webview_->SetVisible(true);
    Log().Info("WEBVIEW", "DOMContentLoaded showing webview (gen=%u)", generation);
  }
}

// The generation is unchanged, so the callbacks installed for the page still match when it loads
// again.
bool NativeLiveWindow::ReloadWebpage() {
  std::lock_guard lock(webview_mutex_);
  if (webview_ && content_type_.load() == LiveContentType::Webpage) {
    webview_->Reload();
    Log().Info("WEBVIEW", "ReloadWebpage (url=%s)", current_url_.c_str());
    return true;
  }
  return false;
}

void NativeLiveWindow::StopWebpage() {
  LiveContentType expected = LiveContentType::Webpage;
  // The exchange succeeds only while a web page is the content, so stopping the page does not
  // clear an image or other content that has replaced it.
  content_type_.compare_exchange_strong(expected, LiveContentType::None);
  // The empty address also tells a view still starting up that there is nothing to navigate to.
  current_url_.clear();
  webview_loading_ = false;
  {
    std::lock_guard lock(webview_mutex_);
    if (webview_) {
      // The view is hidden and kept, so the next page can reuse it without another start-up.
      webview_->SetVisible(false);
      webview_->SetNavigationCompletedCallback({});
      webview_->SetContentLoadedCallback({});
    }
  }
  ++webview_generation_;
  page_guard_.cancel();
  Log().Info("WEBVIEW", "StopWebpage complete, new generation=%u", webview_generation_);
  // A renderer stuck in the stopped page would run on out of sight.
  CheckRenderer();
}

}  // namespace native_live_window
