// Makes the live output's video layer: decoders over libmpv, the compositor on a shared GL
// device, the video topology handlers.
#pragma once

#include <memory>
#include <string>

#include "host/native_live_window/video_layer.h"
#include "host/video/mpv_media_player.h"

namespace native_live_window {

std::unique_ptr<VideoLayer> CreateVideoLayer(VideoLayerHost& host);
// With explicit player options (tests and benchmarks: null audio, software decoding).
std::unique_ptr<VideoLayer> CreateVideoLayer(VideoLayerHost& host, const MpvPlayerOptions& options);

}  // namespace native_live_window
