// The video half of the live output channel: `setVideoTopology` diffs decoders by key (kept
// decoders keep their open file; removed ones shut down; new ones open), adds and assigns every
// display anew, applies crops; `prepareVideoDecoders` opens the next scene's decoders beside the
// ones on air, shown nowhere, so that a scene change finds their first picture ready (opened off
// the GUI thread while the render loop goes on drawing the pictures on air);
// `setVideoOpacity` sets the composed video's opacity at once or fades it; the per-display
// playback calls find a display's decoder through the coordinator. GUI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/clock.h"
#include "engine/codec.h"
#include "engine/value.h"
#include "host/video/display_visual.h"
#include "host/video/media_player.h"
#include "host/video/player_reaper.h"
#include "host/video/render_device.h"
#include "host/video/video_coordinator.h"
#include "host/video/video_decoder.h"

namespace video {

class VideoTopology {
 public:
  using Answer = std::function<void(qv::MethodResponse)>;
  using DeviceFactory = std::function<std::shared_ptr<RenderDevice>()>;

  struct DecoderEntry {
    std::string key;
    std::string path;
    int32_t fitMode = 0;
    bool loop = true;
    std::vector<std::string> decoderPriority;
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    int64_t startPositionMs = 0;
  };
  struct DisplayAssignment {
    std::string displayId;
    std::string decoderKey;
    bool hasCrop = false;
    int32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
  };

  // `windows`: the output windows (the live output plug-in); each assigned display's window gets
  // its DisplayVisual as the frame source it draws.
  VideoTopology(native_live_window::VideoLayerHost& windows, DeviceFactory deviceFactory, MediaPlayerFactory& players,
                PlayerReaper& reaper, qv::Clock& clock = qv::Clock::instance());
  ~VideoTopology();

  void SetVideoTopology(const qv::ValueMap& args, const Answer& answer);
  // Opens the listed decoders (entries as in a topology) whose key is not open yet, paused on
  // their first frame and assigned to no display; the displays and the decoders on air are left
  // as they are. Answers true once each new decoder has its first frame to draw, or after
  // kPrepareDeadlineMs (a file that is slow to open never holds a scene change longer). A later
  // topology that lists a prepared key keeps it, one that does not removes it.
  // The decoders, their players and their buffers are made on a thread of their own, not on the
  // GUI thread and without stopping the render loop (the device work is served between two of
  // its passes, one buffer at a time), so the pictures on air go on moving; each joins the
  // composition at the first check after it is ready. A topology that comes before that waits
  // for it. Its first picture is drawn only once a topology takes it (VideoDecoder::HoldDrawing):
  // that first draw is long too, and falls into the change's own black.
  void PrepareVideoDecoders(const qv::ValueMap& args, const Answer& answer);
  static constexpr int64_t kPrepareDeadlineMs = 1500;
  // Completion runs exactly once (at once, or when the fade ends or is cancelled; any thread).
  void SetVideoOpacity(float opacity, int64_t durationMs, std::function<void()> done);
  void SetVolumeForDisplay(const std::string& displayId, double volume);
  void SetVideoPausedForDisplay(const std::string& displayId, bool paused);
  void SetVideoPausedAll(bool paused);
  int64_t GetPositionForDisplay(const std::string& displayId);
  // What the display's decoder has played (VideoDecoder::Played); none without a decoder.
  std::optional<native_live_window::VideoPlayed> GetPlayedForDisplay(const std::string& displayId);
  void SeekToForDisplay(const std::string& displayId, int64_t positionMs);
  // The display's decoder seeks held (HeldSeek) so that the position is on screen `dueInMs` from
  // now; `landed` runs once (on any thread) when its seek has finished, or at once when the
  // display has no decoder or holds without seeking. A correction of one display.
  void SeekToForDisplayHeld(const std::string& displayId, int64_t positionMs, int64_t dueInMs,
                            std::function<void()> landed = nullptr);
  void SeekToAll(int64_t positionMs);
  // Every decoder seeks held (HeldSeek) so that the position is on screen `dueInMs` from now;
  // all resume at the same moment. `landed` runs once (on any thread) when every decoder's seek
  // has finished: landed, failed, replaced by a later seek, or gone with its player. A seek that
  // never finishes (a wedged player) leaves it waiting.
  void SeekToAllHeld(int64_t positionMs, int64_t dueInMs, std::function<void()> landed = nullptr);
  // Every decoder on air plays `gainMs` more of its file than the time that passes (less, when
  // negative) over the next `overMs`, and at the file's own rate again after that
  // (VideoDecoder::SetRate): the picture moves by those frames without a seek, never standing
  // still (the network sync's small corrections). False when no decoder plays (`done` never
  // runs); otherwise `done` runs once, on this thread, when the time is over or a later nudge or
  // the shutdown ended it.
  bool NudgeAll(int64_t gainMs, int64_t overMs, std::function<void()> done = nullptr);
  // A nudge lasts at least this long, and plays at most this much faster or slower.
  static constexpr int64_t kMinNudgeMs = 20;
  static constexpr double kMaxNudgeRate = 0.5;
  bool TopologyActive() const { return topologyActive_; }
  // True while prepared decoders are still being opened on their thread.
  bool PreparationOpening() const;
  // Tears down coordinator first, decoders next, device last. True when there was something.
  bool Shutdown();
  void WindowClosed(const std::string& displayId);

  // Read-outs.
  VideoCoordinator* coordinator() { return coordinator_.get(); }
  const std::map<std::string, std::unique_ptr<VideoDecoder>>& decoders() const { return decoders_; }
  RenderDevice* device() { return device_.get(); }

 private:
  VideoDecoder* DecoderForDisplay(const std::string& displayId);
  // The compositor over the shared device, made on first need; false when it cannot start (the
  // caller answers DCOMP_FAILED).
  bool EnsureCoordinator();
  // The render targets and pipeline buffers of decoders that leave in a topology change, for the
  // new decoders of the same size in the same change. Their memory is in use already; new
  // buffers are touched afresh on the device thread (a hundred milliseconds and more per 1080p
  // buffer on a loaded machine).
  struct Spares {
    std::vector<std::unique_ptr<RenderTarget>> targets;
    std::vector<std::shared_ptr<PipelineSurface>> surfaces;
    std::unique_ptr<RenderTarget> Target(int32_t width, int32_t height);
    std::shared_ptr<PipelineSurface> Surface(int32_t width, int32_t height);
  };
  // A new decoder for `entry` with its pipeline, started, on spare buffers where there are;
  // null on failure, logged. The render loop must be stopped.
  VideoDecoder* OpenDecoder(const DecoderEntry& entry, Spares& spares);
  // A prepared decoder's render target and pipeline, spare ones where there are; false on
  // failure, logged. The render loop must be stopped.
  bool GiveBuffers(const std::string& key, VideoDecoder& decoder, int32_t width, int32_t height, Spares& spares);
  // True while a display shows a decoder's picture.
  bool PictureOnAir();
  // Answers the preparations whose decoders all have a picture drawn ahead, are gone, or ran out
  // of time.
  void CheckPrepared(bool all);
  // True once a prepared decoder's first picture has been drawn ahead (VideoDecoder::DrawAhead)
  // on a thread of its own, which this starts once the picture has come.
  bool DrawnAhead(const std::string& key, VideoDecoder& decoder);
  // Waits for the drawing ahead still going on and forgets it all.
  void JoinDrawingAhead();

  // Decoders of one preparation, opened in order on a thread of their own.
  struct Opening {
    std::vector<DecoderEntry> entries;
    // Opened without buffers: they come with the topology that takes the decoders.
    bool withoutBuffers = false;
    std::vector<std::unique_ptr<VideoDecoder>> decoders;  // null where opening failed
    std::vector<std::shared_ptr<PipelineSurface>> surfaces;
    std::thread worker;
    std::atomic<bool> done{false};
  };
  // Worker thread: a prepared decoder for `entry`, started and paused at once, and its
  // pipeline's buffers; null on failure, logged. It counts as at its start until it plays or is
  // sought.
  std::unique_ptr<VideoDecoder> StartPrepared(const DecoderEntry& entry, const std::shared_ptr<RenderDevice>& device,
                                              bool withoutBuffers, std::shared_ptr<PipelineSurface>* surface);
  // Puts the decoders of finished openings (every opening with `wait`, joined) in the
  // composition, paused at their start. True when one was added.
  bool AdoptOpened(bool wait);
  bool IsOpening(const std::string& key) const;
  std::vector<std::unique_ptr<Opening>> openings_;

  struct PendingPreparation {
    std::vector<std::string> keys;
    int64_t deadlineMs = 0;
    Answer answer;
  };
  std::vector<PendingPreparation> preparations_;
  // Prepared decoders still paused on their first frame.
  std::set<std::string> atStart_;
  // Prepared decoders whose first picture is drawn ahead, off the GUI and render threads (its
  // first conversion sets the converter up: hundreds of milliseconds on a loaded machine).
  struct Ahead {
    std::thread worker;
    std::atomic<bool> done{false};
  };
  std::map<std::string, std::unique_ptr<Ahead>> ahead_;
  // Prepared decoders waiting for their buffers, with their canvas size.
  std::map<std::string, std::pair<int32_t, int32_t>> unbuffered_;
  qv::Timer preparationTimer_;
  // The nudge under way: its end and whom to tell.
  qv::Timer nudgeTimer_;
  std::function<void()> nudgeDone_;
  void EndNudge();

  native_live_window::VideoLayerHost& windows_;
  DeviceFactory deviceFactory_;
  MediaPlayerFactory& players_;
  PlayerReaper& reaper_;
  qv::Clock& clock_;
  std::shared_ptr<RenderDevice> device_;
  std::unique_ptr<VideoCoordinator> coordinator_;
  std::map<std::string, std::unique_ptr<VideoDecoder>> decoders_;
  bool topologyActive_ = false;
};

}  // namespace video
