/*
 * Wires one VideoTopology to a GL device maker, a player factory and the shared reaper, then
 * forwards the video layer interface to it. No playback state is kept here: calls go straight
 * through, answers come straight back, and completion callbacks are moved on. The functions at the
 * end build the layer with default or given player options.
 */
#include "host/video/gl_video_layer.h"

#include "host/native_log/native_file_logger.h"
#include "host/video/gl_render_device.h"
#include "host/video/video_layer_factory.h"
#include "host/video/video_log.h"

namespace video {

using native_live_window::VideoAnswer;
using native_live_window::VideoDone;
using native_live_window::VideoLayer;
using native_live_window::VideoLayerHost;
using native_log::NativeFileLogger;

// The topology is given players_ by reference, so players_ must stay declared before it in the
// class. The device comes through a lambda because Create has a defaulted parameter, which a plain
// function pointer would lose; it yields null when no GL context can be made.
GlVideoLayer::GlVideoLayer(VideoLayerHost& host, const MpvPlayerOptions& options)
    : players_(options),
      topology_(
          host, []() -> std::shared_ptr<RenderDevice> { return GlRenderDevice::Create(); }, players_,
          BackgroundPlayerReaper::Instance()) {
  // The video path's lines go to the host's native log, with their categories.
  NativeFileLogger::PlugIntoLogPort();
}

// Shuts down in the body, while both members still exist; topology_ is then destroyed before
// players_. After an explicit shutdown() this is a second call, which Shutdown must tolerate.
GlVideoLayer::~GlVideoLayer() { topology_.Shutdown(); }

void GlVideoLayer::setVideoTopology(const qv::ValueMap& args, VideoAnswer answer) {
  topology_.SetVideoTopology(args, answer);
}

void GlVideoLayer::prepareVideoDecoders(const qv::ValueMap& args, VideoAnswer answer) {
  topology_.PrepareVideoDecoders(args, answer);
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

std::optional<native_live_window::VideoPlayed> GlVideoLayer::getPlayedForDisplay(const std::string& displayId) {
  return topology_.GetPlayedForDisplay(displayId);
}

void GlVideoLayer::seekToForDisplay(const std::string& displayId, int64_t positionMs) {
  topology_.SeekToForDisplay(displayId, positionMs);
}

// No clock is read here: dueInMs goes on unchanged, whereas a HeldSeek takes its due time as a
// point on the steady clock.
void GlVideoLayer::seekToForDisplayHeld(const std::string& displayId, int64_t positionMs, int64_t dueInMs,
                                        VideoDone landed) {
  topology_.SeekToForDisplayHeld(displayId, positionMs, dueInMs, std::move(landed));
}

void GlVideoLayer::seekToAll(int64_t positionMs) { topology_.SeekToAll(positionMs); }

void GlVideoLayer::seekToAllHeld(int64_t positionMs, int64_t dueInMs, VideoDone landed) {
  topology_.SeekToAllHeld(positionMs, dueInMs, std::move(landed));
}

// The callback is moved away before the answer is known, so this layer cannot run it when the
// answer is false.
bool GlVideoLayer::nudgeAll(int64_t gainMs, int64_t overMs, VideoDone done) {
  return topology_.NudgeAll(gainMs, overMs, std::move(done));
}

bool GlVideoLayer::topologyActive() const { return topology_.TopologyActive(); }

bool GlVideoLayer::shutdown() { return topology_.Shutdown(); }

void GlVideoLayer::windowClosed(const std::string& displayId) { topology_.WindowClosed(displayId); }

std::unique_ptr<VideoLayer> CreateVideoLayer(VideoLayerHost& host) {
  return std::make_unique<GlVideoLayer>(host, MpvPlayerOptions{});
}

std::unique_ptr<VideoLayer> CreateVideoLayer(VideoLayerHost& host, const MpvPlayerOptions& options) {
  return std::make_unique<GlVideoLayer>(host, options);
}

// The lambda picks the one-argument overload, which the bare name could not do, and captures
// nothing, so each call builds a separate layer.
std::function<std::unique_ptr<VideoLayer>(VideoLayerHost&)> RealVideoLayerFactory() {
  return [](VideoLayerHost& host) { return CreateVideoLayer(host); };
}

}  // namespace video
