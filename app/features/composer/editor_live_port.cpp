/*
 * Forwards the editor's live calls to the live display notifier, the network sync notifier and the
 * live show director, keeping no playback state of its own. Play, pause, volume and display mode
 * go straight to the surface and complete with nothing done when there is none. Seeks and sync
 * broadcasts go through the notifiers instead.
 */
#include "app/features/composer/editor_live_port.h"

#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/network_sync/network_sync_notifier.h"

namespace quorvel {

const LiveDisplayState& NotifierEditorLivePort::liveState() const { return live_.state(); }
bool NotifierEditorLivePort::hasLiveSurface() const { return live_.surface() != nullptr; }

// Each surface call holds the surface for as long as it runs.
QCoro::Task<void> NotifierEditorLivePort::surfacePlay() {
  // The surface is asked for anew on each call, so none is remembered between calls.
  if (auto surface = live_.surface()) co_await surface->play();
}
QCoro::Task<void> NotifierEditorLivePort::surfacePause() {
  if (auto surface = live_.surface()) co_await surface->pause();
}
QCoro::Task<void> NotifierEditorLivePort::surfaceSetVolume(std::string displayId, double volume) {
  if (auto surface = live_.surface()) co_await surface->setVolume(std::move(displayId), volume);
}
QCoro::Task<void> NotifierEditorLivePort::surfaceSetDisplayMode(DisplayMode mode) {
  if (auto surface = live_.surface()) co_await surface->setDisplayMode(mode);
}
QCoro::Task<void> NotifierEditorLivePort::liveSeekTo(std::chrono::milliseconds position,
                                                     std::optional<std::chrono::milliseconds> dueIn) {
  // No surface check here: a seek reaches the notifier even while surface() is null.
  co_await live_.seekTo(position, dueIn);
}
bool NotifierEditorLivePort::isSyncServer() const { return sync_.state().isServer; }
void NotifierEditorLivePort::broadcastPlaybackState(SyncPlaybackState state, std::optional<int64_t> seekPositionMs) {
  sync_.broadcastPlaybackState(state, seekPositionMs);
}

void NotifierEditorLivePort::videoLooped(const std::string& displayId) { liveShow_.videoLooped(displayId); }

}  // namespace quorvel
