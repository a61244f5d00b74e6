// The toolbar's server and client controls: starting and stopping the network sync roles.
#include "app/features/composer/composer_screen_state.h"
#include "app/providers/network_sync/network_sync_notifier.h"

namespace quorvel {

QCoro::Task<void> ComposerScreenState::_startAsServer() { co_await s_.networkSync.startAsServer(); }

void ComposerScreenState::_stopSync() { s_.networkSync.stopSync(); }

QCoro::Task<void> ComposerScreenState::_startAsClient(bool autoReconnect) {
  // This copy lives in the coroutine's frame, so after the wait the check can tell that the screen
  // is gone without reading a member.
  std::weak_ptr<bool> alive = alive_;
  co_await s_.networkSync.startAsClient(autoReconnect);
  if (!alive.lock()) co_return;
  // An automatic reconnect stays silent, and so does a start that left the client role off.
  if (attached_ && !autoReconnect && networkSyncState().isClient) _showServerSelectionDialog();
}

void ComposerScreenState::_onClientIconPressed() {
  if (s_.networkSync.onClientIconPressed()) _showServerSelectionDialog(networkSyncState().isSearchingForServer);
}

}  // namespace quorvel
