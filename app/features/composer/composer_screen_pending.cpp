// Operations of the main screen whose windows and dialogs are still to be built: the heads-up feed
// and window, and demo mode. Each is already reachable from the slot, key or view input that
// will call it, so building one changes only its body here; until then each writes one console
// line the first time it is asked for and does nothing (an asked question answers with its
// cautious answer).
#include <algorithm>

#include "app/features/composer/composer_screen_state.h"
#include "engine/log.h"

namespace quorvel {

void ComposerScreenState::pending(const char* operation) {
  if (std::find(pendingAsked_.begin(), pendingAsked_.end(), operation) != pendingAsked_.end()) return;
  pendingAsked_.push_back(operation);
  qv::Log::console(QString("Quorvel: %1 is not available yet").arg(operation));
}

void ComposerScreenState::_startHudUpdates() { pending("_startHudUpdates"); }
QCoro::Task<void> ComposerScreenState::_toggleHudWindow() {
  pending("_toggleHudWindow");
  co_return;
}
void ComposerScreenState::_handleDemoModeToggle() { pending("_handleDemoModeToggle"); }

}  // namespace quorvel
