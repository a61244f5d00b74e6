// The editor fade: every visible change of the editor's content runs with the canvas faded out.
#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "engine/log.h"

namespace quorvel {

// Takes the canvas to 0.0, awaits the action and brings the canvas back to 1.0, then asks for the
// keyboard focus on the next frame. An action that throws still leaves an attached screen visible,
// and its exception goes on to the caller.
QCoro::Task<void> ComposerScreenState::_withFadeTransition(std::function<QCoro::Task<void>()> action) {
  std::weak_ptr<bool> alive = alive_;
  // A newer fade takes the controller over; the older one's action still runs.
  if (isFading_) fadeController_->stop();
  isFading_ = true;
  // False only when live with live fades switched off: the value then jumps to 0.0 and back to
  // 1.0. When not live the preference has no effect and the fade is animated.
  const bool animate = !(liveDisplayState().isLive && !CloudPreferences(s_.prefs).liveFadeTransitions());
  std::exception_ptr failure;
  std::string failureText;
  try {
    if (animate) {
      co_await fadeController_->reverse();
    } else {
      fadeController_->setValue(0.0);
    }
    co_await action();
    if (alive.lock()) {
      if (animate) {
        co_await fadeController_->forward();
      } else {
        fadeController_->setValue(1.0);
      }
    }
  } catch (const std::exception& e) {
    failure = std::current_exception();
    failureText = e.what();
  } catch (...) {
    failure = std::current_exception();
    failureText = "unknown error";
  }
  // The screen went away during the action: no member may be touched any more, but the caller
  // still gets the failure.
  if (!alive.lock()) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    const double before = fadeController_->value();
    qv::Log::error("LIVE", "Fade transition action failed, forcing preview visible",
                   {{"error", failureText}, {"fadeValueBefore", before}});
    if (attached_) fadeController_->setValue(1.0);
    isFading_ = false;
    std::rethrow_exception(failure);
  }
  afterNextFrame([this, alive]() {
    if (alive.lock() && attached_ && focusRequest_) focusRequest_();
  });
  isFading_ = false;
}

}  // namespace quorvel
