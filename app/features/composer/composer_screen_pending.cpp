// Operations of the main screen whose windows and dialogs are still to be built: demo mode. It is
// already reachable from the slot, key or view input that will call it, so building it changes
// only its body here; until then it writes one console line the first time it is asked for and
// does nothing.
#include <algorithm>

#include "app/features/composer/composer_screen_state.h"
#include "engine/log.h"

namespace quorvel {

void ComposerScreenState::pending(const char* operation) {
  if (std::find(pendingAsked_.begin(), pendingAsked_.end(), operation) != pendingAsked_.end()) return;
  pendingAsked_.push_back(operation);
  qv::Log::console(QString("Quorvel: %1 is not available yet").arg(operation));
}

void ComposerScreenState::_handleDemoModeToggle() { pending("_handleDemoModeToggle"); }

}  // namespace quorvel
