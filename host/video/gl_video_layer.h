// The video layer of the live output plug-in: the channel's video methods on VideoTopology over
// libmpv players and the shared GL device. The topology reaches the output windows through the
// plug-in's VideoLayerHost and hands each window its display's DisplayVisual to draw.
#pragma once

#include "host/native_live_window/video_layer.h"
#include "host/video/mpv_media_player.h"
#include "host/video/video_topology.h"

namespace video {

class GlVideoLayer final : public native_live_window::VideoLayer {
 public:
  GlVideoLayer(native_live_window::VideoLayerHost& host, const MpvPlayerOptions& options);
  ~GlVideoLayer() override;

  void setVideoTopology(const qv::ValueMap& args, native_live_window::VideoAnswer answer) override;
  void prepareVideoDecoders(const qv::ValueMap& args, native_live_window::VideoAnswer answer) override;
  void setVideoOpacity(float opacity, int64_t durationMs, native_live_window::VideoDone done) override;
  void setVolumeForDisplay(const std::string& displayId, double volume) override;
  void setVideoPausedForDisplay(const std::string& displayId, bool paused) override;
  void setVideoPausedAll(bool paused) override;
  int64_t getPositionForDisplay(const std::string& displayId) override;
  std::optional<native_live_window::VideoPlayed> getPlayedForDisplay(const std::string& displayId) override;
  void seekToForDisplay(const std::string& displayId, int64_t positionMs) override;
  void seekToForDisplayHeld(const std::string& displayId, int64_t positionMs, int64_t dueInMs,
                            native_live_window::VideoDone landed) override;
  void seekToAll(int64_t positionMs) override;
  void seekToAllHeld(int64_t positionMs, int64_t dueInMs, native_live_window::VideoDone landed) override;
  bool nudgeAll(int64_t gainMs, int64_t overMs, native_live_window::VideoDone done) override;
  bool topologyActive() const override;
  bool shutdown() override;
  void windowClosed(const std::string& displayId) override;

  VideoTopology& topology() { return topology_; }

 private:
  MpvMediaPlayerFactory players_;
  VideoTopology topology_;
};

}  // namespace video
