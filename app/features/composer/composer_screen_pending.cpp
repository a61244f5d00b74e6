// Operations of the main screen whose windows and dialogs are still to be built: demo mode, the
// server selection, the question about extra local scenes and the content import from a server. Each is already
// reachable from the slot, key or view input that will call it, so building one changes only its body here; until then
// each writes one console line the first time it is asked for and does nothing (an asked question answers with its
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

void ComposerScreenState::_handleDemoModeToggle() { pending("_handleDemoModeToggle"); }
void ComposerScreenState::_showServerSelectionDialog(bool) { pending("_showServerSelectionDialog"); }
QCoro::Task<std::optional<bool>> ComposerScreenState::_showDeleteExtraScenesDialog(int, int) {
  pending("_showDeleteExtraScenesDialog");
  co_return std::optional<bool>(false);
}
void ComposerScreenState::_importDisplayContentFromServer(int) { pending("_importDisplayContentFromServer"); }
void ComposerScreenState::_importSceneContentFromServer(int) { pending("_importSceneContentFromServer"); }

}  // namespace quorvel
