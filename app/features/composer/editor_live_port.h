// The editor's view of the live output and network sync, over the notifiers that run them and the
// live show director.
#pragma once

#include "app/features/composer/editor_content.h"

namespace quorvel {

// Forward declarations are enough because the port holds only references to these.
class LiveDisplayNotifier;
class LiveShowDirector;
class NetworkSyncNotifier;

class NotifierEditorLivePort final : public EditorLivePort {
 public:
  // The three objects are borrowed, not owned, so they must outlive the port.
  NotifierEditorLivePort(LiveDisplayNotifier& live, NetworkSyncNotifier& sync, LiveShowDirector& liveShow)
      : live_(live), sync_(sync), liveShow_(liveShow) {}

  const LiveDisplayState& liveState() const override;
  bool hasLiveSurface() const override;
  QCoro::Task<void> surfacePlay() override;
  QCoro::Task<void> surfacePause() override;
  // The id is taken by value so that the coroutine keeps its own copy while suspended.
  QCoro::Task<void> surfaceSetVolume(std::string displayId, double volume) override;
  QCoro::Task<void> surfaceSetDisplayMode(DisplayMode mode) override;
  // Default arguments follow the static type: this one applies to calls made on this class, not to
  // calls through EditorLivePort.
  QCoro::Task<void> liveSeekTo(std::chrono::milliseconds position,
                               std::optional<std::chrono::milliseconds> dueIn = std::nullopt) override;
  bool isSyncServer() const override;
  void broadcastPlaybackState(SyncPlaybackState state, std::optional<int64_t> seekPositionMs) override;
  void videoLooped(const std::string& displayId) override;

 private:
  LiveDisplayNotifier& live_;
  NetworkSyncNotifier& sync_;
  LiveShowDirector& liveShow_;
};

}  // namespace quorvel
