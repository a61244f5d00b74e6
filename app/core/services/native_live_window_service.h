// The main program's client of the live output channel: every call to the host's output
// windows goes through one operation here; calls from the host become broadcast events. The only
// state of its own is one web page refresh timer per display.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/insertion_map.h"
#include "app/core/services/display_info.h"
#include "app/core/services/live_surface/video_played.h"
#include "engine/broadcast.h"
#include "engine/clock.h"
#include "engine/method_channel.h"

namespace quorvel {

inline constexpr const char* kLiveWindowChannel = "com.quorvel.native_live_window";

class NativeLiveWindowService {
 public:
  NativeLiveWindowService(qv::BinaryMessenger& messenger, qv::Clock& clock);
  static NativeLiveWindowService& instance();

  qv::Broadcast<int>& exitRequestStream() { return exitRequests_; }
  qv::Broadcast<std::string>& intervalControlStream() { return intervalControl_; }
  qv::Broadcast<int>& hudToggleStream() { return hudToggle_; }

  QCoro::Task<bool> initializeLogger(std::string logDirectory);
  QCoro::Task<bool> showForDisplay(DisplayInfo display);
  QCoro::Task<bool> closeAll();
  QCoro::Task<bool> setVideoTopology(qv::ValueList decoders, qv::ValueList assignments);
  // Opens these decoders (entries as in a topology) beside the ones on air, shown nowhere and
  // paused on their first frame; returns once their first pictures are drawn (the host bounds the
  // wait). A topology that lists them later keeps them.
  QCoro::Task<bool> prepareVideoDecoders(qv::ValueList decoders);
  QCoro::Task<bool> setVideoOpacity(double opacity, int64_t durationMs = 0);
  QCoro::Task<bool> setVolumeForDisplay(std::string displayId, double volume);
  QCoro::Task<std::optional<int64_t>> getPositionForDisplay(std::string displayId);
  // What the display's decoder has played; none when it has no decoder or the output cannot tell.
  QCoro::Task<std::optional<VideoPlayed>> getPlayedForDisplay(std::string displayId);
  // With `dueInMs`, the position must be on screen that long after the call: the output holds
  // playback while it seeks and resumes so that it is (local sync's and the network sync's
  // corrections); answered once the seek has landed.
  QCoro::Task<bool> seekToForDisplay(std::string displayId, int64_t positionMs,
                                     std::optional<int64_t> dueInMs = std::nullopt);
  QCoro::Task<bool> seekToAll(int64_t positionMs, std::optional<int64_t> dueInMs = std::nullopt);
  // Every video plays `gainMs` more of its file than the time that passes (less, when negative)
  // over the next `overMs`, then at its own rate again; answered true once that is over, false when
  // no video plays (the network sync's small corrections, which never stop the picture).
  QCoro::Task<bool> nudgeAll(int64_t gainMs, int64_t overMs);
  QCoro::Task<bool> setVideoPausedAll(bool paused);
  QCoro::Task<bool> setCropRectForDisplay(std::string displayId, double left, double top, double width, double height,
                                          int64_t canvasWidth, int64_t canvasHeight);
  QCoro::Task<bool> clearCropRectForDisplay(std::string displayId);
  QCoro::Task<bool> loadImageForDisplay(std::string displayId, std::string path, int64_t fitMode);
  // The same, answering why the image is not shown (the output's error), none when it is.
  QCoro::Task<std::optional<std::string>> tryLoadImageForDisplay(std::string displayId, std::string path,
                                                                 int64_t fitMode);
  QCoro::Task<bool> stopImageForDisplay(std::string displayId);
  // A refresh interval above zero reloads the page periodically after a successful load.
  QCoro::Task<bool> loadWebpageForDisplay(std::string displayId, std::string url, bool isLocalFile,
                                          std::optional<std::chrono::milliseconds> refreshInterval = std::nullopt);
  QCoro::Task<bool> reloadWebpageForDisplay(std::string displayId);
  QCoro::Task<bool> stopWebpageForDisplay(std::string displayId);
  QCoro::Task<bool> blankAll();
  QCoro::Task<bool> unblankAll();
  QCoro::Task<bool> fadeToBlackAll(int64_t durationMs);
  QCoro::Task<bool> fadeFromBlackAll(int64_t durationMs);

  bool hasRefreshTimer(const std::string& displayId) const { return refreshTimers_.count(displayId) > 0; }

  // The loudest request per decoder: decoder key → (first display showing it, volume).
  static InsertionMap<std::string, std::pair<std::string, double>> effectiveVolumesByDecoder(
      const InsertionMap<std::string, std::string>& decoderKeyByDisplay,
      const InsertionMap<std::string, double>& volumeByDisplay);

 private:
  // Sends one call; a failure prints `message` and the error and gives nullopt.
  QCoro::Task<std::optional<qv::Value>> invoke(std::string method, qv::Value args, const char* message);
  // The same, with the failure's text in place of nullopt.
  QCoro::Task<std::pair<std::optional<qv::Value>, std::string>> invokeWithFailure(std::string method, qv::Value args,
                                                                                  const char* message);
  QCoro::Task<bool> invokeBool(std::string method, qv::Value args, bool nullAnswer, const char* message);
  void cancelRefresh(const std::string& displayId);
  void handleCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result);

  qv::MethodChannel channel_;
  qv::Clock& clock_;
  qv::Broadcast<int> exitRequests_;
  qv::Broadcast<std::string> intervalControl_;
  qv::Broadcast<int> hudToggle_;
  std::map<std::string, std::shared_ptr<qv::Timer>> refreshTimers_;
};

}  // namespace quorvel
