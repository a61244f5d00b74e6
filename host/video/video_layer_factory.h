// Makes the live output's video layer: decoders over libmpv, the compositor on a shared GL
// device, the video topology handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/native_live_window/video_layer.h"
#include "host/video/mpv_media_player.h"

namespace video {

std::unique_ptr<native_live_window::VideoLayer> CreateVideoLayer(native_live_window::VideoLayerHost& host);
// With explicit player options (tests and benchmarks: null audio, software decoding).
std::unique_ptr<native_live_window::VideoLayer> CreateVideoLayer(native_live_window::VideoLayerHost& host,
                                                                 const MpvPlayerOptions& options);
// The first one as the factory the host's plug-in registration hands the live output plug-in.
std::function<std::unique_ptr<native_live_window::VideoLayer>(native_live_window::VideoLayerHost&)>
RealVideoLayerFactory();

}  // namespace video
