// The live output plug-in: the host end of "com.quorvel.native_live_window". It owns the output
// windows by display id, the video layer, one-entry caches of the last decoded still image and
// animated GIF, and the calls parked until a fade, an opacity change or an image read ends (image
// files are read and decoded off the GUI thread). Completions may run
// on render threads: they only post the request id to the GUI thread, which answers the parked
// call (exactly once; an id with no parked call is ignored).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/native_live_window/live_types.h"
#include "host/native_live_window/native_live_window.h"
#include "host/native_live_window/output_surface.h"
#include "host/native_live_window/video_layer.h"

namespace native_live_window {

class NativeLiveWindowPlugin : public qv::Plugin, public VideoLayerHost {
 public:
  using SurfaceFactory = std::function<std::unique_ptr<OutputSurface>()>;
  using VideoLayerFactory = std::function<std::unique_ptr<VideoLayer>(VideoLayerHost&)>;

  // Creates the plug-in over the video layer the factory makes, opens its channels and hands it to
  // the registrar.
  static void RegisterWithRegistrar(qv::PluginRegistrar& registrar, VideoLayerFactory videoLayer);

  // Empty `surfaces`: the real output windows. The video layer factory is always given (the host's
  // is host/video's `RealVideoLayerFactory`).
  NativeLiveWindowPlugin(qv::BinaryMessenger& messenger, SurfaceFactory surfaces, VideoLayerFactory videoLayer);
  ~NativeLiveWindowPlugin() override;

  void HandleMethodCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result);
  // Answers the call parked under `requestId` with true; other ids are ignored. GUI thread.
  void OnCallbackWindowMessage(uint32_t requestId);

  // The one-entry caches of decoded images.
  const DecodedImage& cached_image() const { return cached_image_; }
  const DecodedAnimation& cached_animation() const { return cached_animation_; }
  int decode_count() const { return decode_count_; }

  NativeLiveWindow* window(const std::string& displayId) const;
  size_t window_count() const { return windows_.size(); }
  size_t pending_count() const;
  VideoLayer& video_layer() { return *video_; }

  // VideoLayerHost.
  std::vector<std::string> windowDisplayIds() const override;
  bool prepareWindowForVideo(const std::string& displayId, VideoDisplayGeometry* geometry) override;
  void releaseWindowFromVideo(const std::string& displayId) override;
  void attachVideo(const std::string& displayId, std::shared_ptr<VideoFrameSource> source) override;

 private:
  using Result = std::unique_ptr<qv::MethodResult>;
  using Args = const qv::ValueMap*;

  void InitializeLogger(Args args, Result result);
  void ShowForDisplay(Args args, Result result);
  void CloseForDisplay(Args args, Result result);
  void CloseAll(Result result);
  void SetVolumeForDisplay(Args args, Result result);
  void GetPositionForDisplay(Args args, Result result);
  // {playedMs, passes, drawableMs} of the display's decoder (VideoLayer::getPlayedForDisplay), null without one.
  void GetPlayedForDisplay(Args args, Result result);
  void SeekToForDisplay(Args args, Result result);
  void SeekToAll(Args args, Result result);
  void NudgeAll(Args args, Result result);
  void SetVideoPausedForDisplay(Args args, Result result);
  void SetVideoPausedAll(Args args, Result result);
  void SetCropRectForDisplay(Args args, Result result);
  void LoadImageForDisplay(Args args, Result result);
  void LoadWebpageForDisplay(Args args, Result result);
  void FadeForDisplay(Args args, Result result, bool toBlack);
  void FadeAll(Args args, Result result, bool toBlack);
  void SetVideoOpacity(Args args, Result result);
  void SetVideoTopology(Args args, Result result);
  void PrepareVideoDecoders(Args args, Result result);
  // Window operations by display id that answer true (or the operation's boolean).
  void ForWindow(Args args, Result result, const std::function<qv::Value(NativeLiveWindow*)>& op, qv::Value absent);

  // An image read and decoded off the GUI thread, handed to the GUI thread to be shown.
  struct PendingDecode {
    bool animated = false;
    bool still = false;
    DecodedAnimation animation;
    DecodedImage image;
  };
  void FinishImageLoad(PendingDecode& decoded, const std::string& id, int32_t fit, uint64_t change, uint32_t requestId);
  // Shows the cached animation or still image in the display's window and answers the call.
  void ShowImage(const std::string& id, int32_t fit, bool animated, Result result);
  // Counts a change of the display's content; the count after it.
  uint64_t ContentChanged(const std::string& displayId);

  uint32_t Park(Result result);
  // Takes a parked result back (null when it was answered already).
  Result Unpark(uint32_t id);
  std::function<void()> SingleCompletion(uint32_t id) const;
  std::function<void()> CountedCompletion(uint32_t id, int32_t total) const;
  void SendNotification(const std::string& method, qv::Value args);
  void CloseWindow(std::map<std::string, std::unique_ptr<NativeLiveWindow>>::iterator it);

  // The GUI-thread mailbox completions post to; cut off when the plug-in goes away.
  struct Mailbox;

  SurfaceFactory surfaces_;
  qv::MethodChannel channel_;
  std::map<std::string, std::unique_ptr<NativeLiveWindow>> windows_;
  DecodedImage cached_image_;
  DecodedAnimation cached_animation_;
  int decode_count_ = 0;
  // Changes of each display's content, so that an image read that answers late is not shown
  // over what the display was given since.
  std::map<std::string, uint64_t> content_changes_;
  std::unique_ptr<VideoLayer> video_;
  std::atomic<uint32_t> next_request_id_{1};
  mutable std::mutex pending_mutex_;
  std::map<uint32_t, Result> pending_results_;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace native_live_window
