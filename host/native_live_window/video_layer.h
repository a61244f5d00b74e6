// The seam between the live output plug-in (output windows, channel dispatch) and the video layer
// (decoders, the compositor thread, video topology).
//
// Who calls what:
//   - The live output plug-in decodes the channel call, checks "Expected map argument", and hands
//     the video methods to `VideoLayer` on the GUI thread. The layer answers through a
//     `VideoAnswer` (exactly once) so an opacity fade can be parked and answered later.
//   - The layer reaches the output windows only through `VideoLayerHost`, which the plug-in
//     implements (GUI thread only).
//   - An output window draws its assigned decoder picture by pulling from a `VideoFrameSource`
//     on its own render thread, and only when the source said that its picture changed.
//
// Threads: every `VideoLayer` and `VideoLayerHost` call runs on the GUI thread. `VideoAnswer` and
// `VideoDone` may be invoked from any thread; the plug-in posts them to the GUI thread before it
// answers the channel. `VideoFrameSource` is pulled on a window's render thread; its change
// listener is set on the GUI thread and called on the compositor's thread.
//
// The real layer lives in host/video/ (`CreateVideoLayer`, host/video/video_layer_factory.h);
// its DisplayVisual is the VideoFrameSource each output window draws. The plug-in never reaches
// it by itself: the host's plug-in registration hands it the factory, and tests hand it a fake
// layer's instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec.h"
#include "engine/value.h"

namespace native_live_window {

// One answer of a video call: a success value or an error code and message (no details).
// Invoked exactly once per call, from any thread.
using VideoAnswer = std::function<void(qv::MethodResponse)>;
// The end of a timed change (an opacity fade). Invoked exactly once, from any thread: when the
// fade has ended, and also when it is replaced, cancelled or the layer shuts down.
using VideoDone = std::function<void()>;

// What an output window shows of the video layer for one display.
struct VideoFrame {
  // GL texture name in the shared context group (Qt::AA_ShareOpenGLContexts); 0 = nothing yet.
  // Its content is the decoder's whole canvas; texture row 0 is the top of the picture (the
  // QImage upload convention).
  unsigned int texture = 0;
  int textureWidth = 0;
  int textureHeight = 0;
  // The region of the texture to show on the whole window, in texture pixels (the crop of the
  // assignment; the whole texture when there is none).
  double sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
  // The global video opacity, 0..1, already eased when an opacity fade runs.
  float opacity = 1.0f;
  // Counts the decoder pictures presented into the texture's pipeline: a window that drew
  // serial N before and draws N again shows no new picture.
  uint64_t serial = 0;
};

// Pulled by one output window on its render thread, with the window's GL context current.
class VideoFrameSource {
 public:
  virtual ~VideoFrameSource() = default;
  // The frame to draw now. Returns false when there is nothing to draw (the window shows black).
  // The texture stays valid and unchanged until `releaseFrame` (the layer may wait on a GL fence
  // here so the texture is complete when sampled). Must not block for long.
  virtual bool acquireFrame(VideoFrame& out) = 0;
  // After the window's draw that sampled the texture has been submitted.
  virtual void releaseFrame() = 0;
  // `changed` runs, on any thread, each time what `acquireFrame` gives has changed (a new
  // picture, the opacity, the crop, the assignment): the window draws then, and only then. It
  // must be quick (post, never draw). Null removes it; once this returns, the previous listener
  // is neither running nor called again.
  virtual void setChangeListener(std::function<void()> changed) = 0;
};

// What a display's decoder has played since it started its file: the media time of the frames it
// drew, and how many times a looping file started over. Both only grow while the decoder plays,
// across every pass of a loop, where the position comes back to the same values; a decoder that
// draws nothing new leaves both where they were. `drawableMs`: the time the output's render loop
// gave the decoder to draw while it played (VideoDecoder::PlayedSoFar).
struct VideoPlayed {
  int64_t playedMs = 0;
  int64_t passes = 0;
  int64_t drawableMs = 0;
};

// One display's geometry, as the output window holds it (its first display target).
struct VideoDisplayGeometry {
  int width = 0;
  int height = 0;
  bool isPrimary = false;
};

// The output windows, as the video layer sees them. Implemented by the live output plug-in.
class VideoLayerHost {
 public:
  virtual ~VideoLayerHost() = default;
  // Display ids of every window the plug-in holds, in key order.
  virtual std::vector<std::string> windowDisplayIds() const = 0;
  // Before attaching a display to a decoder: stops the window's image, web page and own render
  // loop and clears it to black, in that order. False when the plug-in has no shown window for
  // the display (the layer logs "SetVideoTopology: window not found for display '%s'" and skips
  // it); otherwise fills `geometry`.
  virtual bool prepareWindowForVideo(const std::string& displayId, VideoDisplayGeometry* geometry) = 0;
  // For a window the new topology leaves without a decoder: stops its render loop unless it
  // shows its own image or web page.
  virtual void releaseWindowFromVideo(const std::string& displayId) = 0;
  // Gives a window the picture it draws under its image, web page and fade layers; null detaches.
  virtual void attachVideo(const std::string& displayId, std::shared_ptr<VideoFrameSource> source) = 0;
};

// The video methods of the live output channel. GUI thread only.
class VideoLayer {
 public:
  virtual ~VideoLayer() = default;

  // `setVideoTopology`: `args` is the call's map (the plug-in has already refused a non-map).
  // Validates every key before changing anything, then applies the topology through `host`.
  // Answers true, or "INVALID_ARGS" / "D3D11_FAILED" / "DCOMP_FAILED" with their messages.
  virtual void setVideoTopology(const qv::ValueMap& args, VideoAnswer answer) = 0;
  // `prepareVideoDecoders`: opens the listed decoders (entries as in a topology) beside the ones
  // on air, shown on no display and paused on their first frame, and answers true once each has
  // its first picture (or after a bounded wait). A later topology listing them keeps them.
  virtual void prepareVideoDecoders(const qv::ValueMap& args, VideoAnswer answer) = 0;

  // `setVideoOpacity` after the plug-in read the arguments. With no active topology or a
  // duration <= 0 the change is immediate and `done` runs at once; otherwise `done` runs when the
  // fade ends. A fade started while another runs cancels the first, whose `done` runs at once.
  virtual void setVideoOpacity(float opacity, int64_t durationMs, VideoDone done) = 0;

  virtual void setVolumeForDisplay(const std::string& displayId, double volume) = 0;
  virtual void setVideoPausedForDisplay(const std::string& displayId, bool paused) = 0;
  virtual void setVideoPausedAll(bool paused) = 0;
  // 0 when the display has no decoder.
  virtual int64_t getPositionForDisplay(const std::string& displayId) = 0;
  // None when the display has no decoder.
  virtual std::optional<VideoPlayed> getPlayedForDisplay(const std::string& displayId) = 0;
  virtual void seekToForDisplay(const std::string& displayId, int64_t positionMs) = 0;
  // The display's position on screen `dueInMs` from now, as seekToAllHeld does for one display
  // (local sync's corrections): `landed` runs once its seek has finished, or at once when it has
  // none to make.
  virtual void seekToForDisplayHeld(const std::string& displayId, int64_t positionMs, int64_t dueInMs,
                                    VideoDone landed) = 0;
  virtual void seekToAll(int64_t positionMs) = 0;
  // A seek whose position must be on screen `dueInMs` from now: playback holds while it seeks
  // and resumes so that it is (the network sync's corrections). `landed` runs once every
  // decoder's seek has finished (landed, failed, replaced, or gone with its player); the caller
  // learns so that a seek still under way is not taken for a decoder that stopped.
  virtual void seekToAllHeld(int64_t positionMs, int64_t dueInMs, VideoDone landed) = 0;

  // `nudgeAll`: every decoder on air plays `gainMs` more of its file than the time that passes
  // (less, when negative) over the next `overMs`, then at its own rate again: the network sync's
  // small corrections, which move the picture without stopping it. False when no decoder plays
  // (`done` never runs); otherwise `done` runs once the time is over (or a later nudge ended it).
  virtual bool nudgeAll(int64_t gainMs, int64_t overMs, VideoDone done) {
    (void)gainMs;
    (void)overMs;
    (void)done;
    return false;
  }

  // True while at least one decoder exists.
  virtual bool topologyActive() const = 0;
  // `closeAll`: tears down compositor and decoders (no blocking join on the GUI thread; wedged
  // decoders are finished elsewhere) and detaches every window. Returns true when there was
  // something to tear down, so the plug-in logs "Video topology torn down during CloseAll".
  // Pending opacity fades run their `done`.
  virtual bool shutdown() = 0;
  // A window is about to be destroyed (close, replace): the layer stops feeding it.
  virtual void windowClosed(const std::string& displayId) = 0;
};

}  // namespace native_live_window
