// The video layer over the video topology: it maps the live output plug-in's window seam onto
// the topology's window interface and hands each output window its display's frames.
#include "host/video/gl_video_layer.h"

#include "host/native_log/native_file_logger.h"
#include "host/video/gl_render_device.h"
#include "host/video/video_log.h"
#include "host/video/video_layer_factory.h"

namespace native_live_window {
namespace {

// What one output window pulls on its render thread: its display's visual.
class VisualFrameSource final : public VideoFrameSource {
 public:
  explicit VisualFrameSource(std::shared_ptr<DisplayVisual> visual) : visual_(std::move(visual)) {}
  bool acquireFrame(VideoFrame& out) override {
    VisualFrame f;
    if (!visual_->Acquire(&f)) return false;
    out.texture = f.texture;
    out.textureWidth = f.textureWidth;
    out.textureHeight = f.textureHeight;
    out.sourceX = f.sourceX;
    out.sourceY = f.sourceY;
    out.sourceWidth = f.sourceWidth;
    out.sourceHeight = f.sourceHeight;
    out.opacity = f.opacity;
    return true;
  }
  void releaseFrame() override { visual_->Release(); }
  bool animating() const override { return visual_->Animating(); }

 private:
  std::shared_ptr<DisplayVisual> visual_;
};

}  // namespace

GlVideoLayer::GlVideoLayer(VideoLayerHost& host, const MpvPlayerOptions& options)
    : host_(host),
      players_(options),
      topology_(
          *this, []() -> std::shared_ptr<RenderDevice> { return GlRenderDevice::Create(); }, players_,
          BackgroundPlayerReaper::Instance()) {
  // The video path's lines go to the host's native log, with their categories.
  NativeFileLogger::PlugIntoLogPort();
}

GlVideoLayer::~GlVideoLayer() { topology_.Shutdown(); }

std::vector<std::string> GlVideoLayer::DisplayIds() const { return host_.windowDisplayIds(); }

bool GlVideoLayer::PrepareForVideo(const std::string& displayId, Geometry* geometry) {
  VideoDisplayGeometry g;
  if (!host_.prepareWindowForVideo(displayId, &g)) return false;
  geometry->width = g.width;
  geometry->height = g.height;
  geometry->isPrimary = g.isPrimary;
  return true;
}

void GlVideoLayer::ReleaseFromVideo(const std::string& displayId) { host_.releaseWindowFromVideo(displayId); }

void GlVideoLayer::AttachVisual(const std::string& displayId, std::shared_ptr<DisplayVisual> visual) {
  host_.attachVideo(displayId, visual ? std::make_shared<VisualFrameSource>(std::move(visual)) : nullptr);
}

void GlVideoLayer::setVideoTopology(const qv::ValueMap& args, VideoAnswer answer) {
  topology_.SetVideoTopology(args, answer);
}

void GlVideoLayer::setVideoOpacity(float opacity, int64_t durationMs, VideoDone done) {
  topology_.SetVideoOpacity(opacity, durationMs, std::move(done));
}

void GlVideoLayer::setVolumeForDisplay(const std::string& displayId, double volume) {
  topology_.SetVolumeForDisplay(displayId, volume);
}

void GlVideoLayer::setVideoPausedForDisplay(const std::string& displayId, bool paused) {
  topology_.SetVideoPausedForDisplay(displayId, paused);
}

void GlVideoLayer::setVideoPausedAll(bool paused) { topology_.SetVideoPausedAll(paused); }

int64_t GlVideoLayer::getPositionForDisplay(const std::string& displayId) {
  return topology_.GetPositionForDisplay(displayId);
}

void GlVideoLayer::seekToForDisplay(const std::string& displayId, int64_t positionMs) {
  topology_.SeekToForDisplay(displayId, positionMs);
}

void GlVideoLayer::seekToAll(int64_t positionMs) { topology_.SeekToAll(positionMs); }

bool GlVideoLayer::topologyActive() const { return topology_.TopologyActive(); }

bool GlVideoLayer::shutdown() { return topology_.Shutdown(); }

void GlVideoLayer::windowClosed(const std::string& displayId) { topology_.WindowClosed(displayId); }

std::unique_ptr<VideoLayer> CreateVideoLayer(VideoLayerHost& host) {
  return std::make_unique<GlVideoLayer>(host, MpvPlayerOptions{});
}

std::unique_ptr<VideoLayer> CreateVideoLayer(VideoLayerHost& host, const MpvPlayerOptions& options) {
  return std::make_unique<GlVideoLayer>(host, options);
}

}  // namespace native_live_window
