/*
 * Ties decoders to displays and runs the loop that carries frames between them. Both maps are
 * guarded by treeMutex_; a pass of the loop copies the pipelines, lets the decoders render,
 * presents new frames into the surfaces and wakes the visuals, then steps a running fade and
 * serves device tasks. Initialize comes before pipelines and displays are added, and both must
 * exist before one is assigned to the other. Fade state has fadeMutex_ and the loop's end has
 * loopMutex_; attach_ and fade completions are called with none of these held.
 */
#include "host/video/video_coordinator.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "host/native_log/gl_diagnostics.h"
#include "host/video/video_decoder.h"
#include "host/video/video_log.h"

namespace video {
namespace {

constexpr const char* kCat = "DCOMP";
#define CLOG_INFO(...) VideoLog(VideoLogLevel::Info, kCat, __VA_ARGS__)
#define CLOG_WARN(...) VideoLog(VideoLogLevel::Warning, kCat, __VA_ARGS__)
#define CLOG_ERROR(...) VideoLog(VideoLogLevel::Error, kCat, __VA_ARGS__)

}  // namespace

VideoCoordinator::VideoCoordinator(AttachFn attach, qv::Clock& clock) : attach_(std::move(attach)), clock_(clock) {}

VideoCoordinator::~VideoCoordinator() {
  // An explicit Shutdown leaves all four conditions false, so it is not run a second time here.
  if (device_ || running_.load() || !displays_.empty() || !pipelines_.empty()) Shutdown();
}

bool VideoCoordinator::Initialize(RenderDevice* device) {
  if (!device) {
    CLOG_ERROR("Initialize called with null device or context");
    return false;
  }
  device_ = device;
  CLOG_INFO("Initialized");
  return true;
}

// Like the other methods ending in Locked that touch the displays, this expects the caller to hold
// treeMutex_, which is not recursive.
void VideoCoordinator::CommitLocked() {
  for (auto& [id, d] : displays_) {
    if (d.visual) d.visual->Commit();
  }
}

// Leaves the commit to the caller, so that clearing several displays of one pipeline takes a
// single commit at the end.
void VideoCoordinator::ClearDisplayContentLocked(Display& d) {
  d.decoderKey.clear();
  if (d.visual) {
    d.visual->SetContent(nullptr);
    if (d.hasCrop) d.visual->ClearCrop();
  }
  if (d.hasCrop) {
    d.hasCrop = false;
    d.cropX = d.cropY = d.cropWidth = d.cropHeight = 0;
  }
}

// The decoder comes as a plain pointer: its owner must keep it alive while the render loop can
// still reach the pipeline. A surface handed in, such as one from TakeDecoderPipeline, is used
// instead of creating buffers.
bool VideoCoordinator::AddDecoderPipeline(const std::string& key, VideoDecoder* decoder, int32_t width, int32_t height,
                                          std::shared_ptr<PipelineSurface> surface) {
  if (!device_) {
    CLOG_ERROR("AddDecoderPipeline before Initialize");
    return false;
  }
  if (key.empty()) {
    CLOG_ERROR("AddDecoderPipeline: decoder_key is empty");
    return false;
  }
  if (!decoder) {
    CLOG_ERROR("AddDecoderPipeline: decoder is null (key='%s')", key.c_str());
    return false;
  }
  if (width < 1 || height < 1) {
    CLOG_ERROR("AddDecoderPipeline: invalid canvas size %dx%d (key='%s')", width, height, key.c_str());
    return false;
  }
  if (!surface) {
    uint32_t error = 0;
    // Created before treeMutex_ is taken, so the render thread can go on using that mutex in the
    // meantime.
    surface = device_->CreatePipelineSurface(width, height, &error);
    if (!surface) {
      CLOG_ERROR("CreatePipelineSwapChain failed, hr=0x%08X", error);
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    // Displays that showed a replaced pipeline keep their key; the caller assigns them again.
    pipelines_[key] = Pipeline{decoder, std::move(surface), width, height};
  }
  CLOG_INFO("Added decoder pipeline '%s' (%dx%d)", key.c_str(), width, height);
  return true;
}

bool VideoCoordinator::AddDisplay(const std::string& id, int32_t width, int32_t height, bool primary) {
  if (!device_) {
    CLOG_ERROR("AddDisplay called before Initialize");
    return false;
  }
  std::shared_ptr<DisplayVisual> visual;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    // An id added again starts over: its old entry goes, with decoder key and crop, and attach_
    // then gets the new visual.
    displays_.erase(id);
    // A new display starts transparent, without content and without crop.
    visual = std::make_shared<DisplayVisual>(id, width, height);
    visual->SetOpacity(0.f);
    Display d;
    d.id = id;
    d.width = width;
    d.height = height;
    d.primary = primary;
    d.visual = visual;
    displays_[id] = std::move(d);
    CommitLocked();
    CLOG_INFO("Added display '%s' (%dx%d, primary=%d)", id.c_str(), width, height, primary ? 1 : 0);
  }
  // Outside treeMutex_, so the callback may call this class again without locking the mutex twice.
  if (attach_) attach_(id, visual);
  return true;
}

bool VideoCoordinator::AssignDisplayToDecoder(const std::string& id, const std::string& key) {
  std::lock_guard<std::mutex> lock(treeMutex_);
  auto d = displays_.find(id);
  if (d == displays_.end()) {
    CLOG_WARN("AssignDisplayToDecoder: unknown display '%s'", id.c_str());
    return false;
  }
  auto p = pipelines_.find(key);
  if (p == pipelines_.end()) {
    CLOG_WARN("AssignDisplayToDecoder: unknown decoder key '%s'", key.c_str());
    return false;
  }
  Display& disp = d->second;
  if (disp.visual) {
    // The crop belonged to the previous assignment. A caller that wants one for the new decoder
    // has to call SetDisplayCrop after this method, not before.
    if (disp.hasCrop) {
      disp.visual->ClearCrop();
      disp.hasCrop = false;
      disp.cropX = disp.cropY = disp.cropWidth = disp.cropHeight = 0;
    }
    // The whole canvas, stretched to the display.
    disp.visual->SetContent(p->second.surface);
  }
  disp.decoderKey = key;
  CommitLocked();
  CLOG_INFO("Assigned display '%s' to decoder '%s'", id.c_str(), key.c_str());
  return true;
}

void VideoCoordinator::SetDisplayCrop(const std::string& id, int32_t x, int32_t y, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(treeMutex_);
  auto d = displays_.find(id);
  if (d == displays_.end()) return;
  Display& disp = d->second;
  disp.cropX = x;
  disp.cropY = y;
  disp.cropWidth = width;
  disp.cropHeight = height;
  disp.hasCrop = true;
  // Shown from the next commit, which the next presented frame makes.
  if (disp.visual) disp.visual->SetCrop(x, y, width, height);
}

void VideoCoordinator::UnassignDisplay(const std::string& id) {
  std::lock_guard<std::mutex> lock(treeMutex_);
  auto d = displays_.find(id);
  if (d == displays_.end() || d->second.decoderKey.empty()) return;
  ClearDisplayContentLocked(d->second);
  CommitLocked();
  CLOG_INFO("Unassigned display '%s'", id.c_str());
}

void VideoCoordinator::RemoveDecoderPipeline(const std::string& key) { TakeDecoderPipeline(key); }

std::shared_ptr<PipelineSurface> VideoCoordinator::TakeDecoderPipeline(const std::string& key) {
  std::shared_ptr<PipelineSurface> surface;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    auto p = pipelines_.find(key);
    if (p == pipelines_.end()) return nullptr;
    surface = std::move(p->second.surface);
    pipelines_.erase(p);
    // The displays stay, but without key, content and crop; they show a decoder again only after
    // another AssignDisplayToDecoder.
    for (auto& [id, d] : displays_) {
      if (d.decoderKey == key) ClearDisplayContentLocked(d);
    }
    CommitLocked();
  }
  if (surface) surface->Clear();
  CLOG_INFO("Removed decoder pipeline '%s'", key.c_str());
  return surface;
}

void VideoCoordinator::RemoveAllDecoderPipelines() {
  std::vector<std::shared_ptr<PipelineSurface>> surfaces;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    for (auto& [k, p] : pipelines_) surfaces.push_back(std::move(p.surface));
    pipelines_.clear();
    for (auto& [id, d] : displays_) {
      if (!d.decoderKey.empty()) ClearDisplayContentLocked(d);
    }
    if (device_) CommitLocked();
  }
  const size_t n = surfaces.size();
  // Surfaces whose last reference is held here are destroyed now, after treeMutex_ is released, so
  // their teardown holds up no other user of the maps.
  surfaces.clear();
  CLOG_INFO("Removed all decoder pipelines (%zu)", n);
}

void VideoCoordinator::RemoveAllDisplays() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    for (auto& [id, d] : displays_) {
      if (d.visual) {
        // Emptied and committed before the entry goes: whoever received the visual through attach_
        // may hold it longer than this map does.
        d.visual->SetContent(nullptr);
        d.visual->Commit();
      }
      ids.push_back(id);
    }
    displays_.clear();
    CLOG_INFO("Removed all displays");
  }
  if (attach_) {
    for (const auto& id : ids) attach_(id, nullptr);
  }
}

void VideoCoordinator::RemoveDisplay(const std::string& id) {
  bool had = false;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    auto d = displays_.find(id);
    if (d != displays_.end()) {
      if (d->second.visual) {
        d->second.visual->SetContent(nullptr);
        d->second.visual->Commit();
      }
      displays_.erase(d);
      had = true;
    }
  }
  if (had && attach_) attach_(id, nullptr);
}

std::string VideoCoordinator::GetDecoderKeyForDisplay(const std::string& id) {
  std::lock_guard<std::mutex> lock(treeMutex_);
  auto d = displays_.find(id);
  return d == displays_.end() ? std::string() : d->second.decoderKey;
}

void VideoCoordinator::SetAllOpacityLocked(float opacity) {
  for (auto& [id, d] : displays_) {
    if (d.visual) d.visual->SetOpacity(opacity);
  }
}

void VideoCoordinator::SetOpacity(float opacity) {
  // A running fade is not cancelled: its next step writes its own value over this one.
  std::lock_guard<std::mutex> lock(treeMutex_);
  SetAllOpacityLocked(opacity);
  if (device_) CommitLocked();
}

void VideoCoordinator::Shutdown() {
  // The loop ends first, since its passes use device_ and the surfaces that the next steps take
  // away.
  StopRenderLoop();
  RemoveAllDecoderPipelines();
  RemoveAllDisplays();
  device_ = nullptr;
  CLOG_INFO("Shutdown");
}

std::map<std::string, VideoCoordinator::Display> VideoCoordinator::displays() {
  std::lock_guard<std::mutex> lock(treeMutex_);
  // The map is a copy made under the lock, but the visuals in it are shared with the live
  // displays.
  return displays_;
}

std::map<std::string, VideoCoordinator::Pipeline> VideoCoordinator::pipelines() {
  std::lock_guard<std::mutex> lock(treeMutex_);
  return pipelines_;
}

// ---- render loop ----

void VideoCoordinator::StartRenderLoop() {
  if (running_.load()) return;
  {
    // A loop that ended by itself has finished its body by now or finishes shortly.
    std::unique_lock<std::mutex> lock(loopMutex_);
    // Without this wait a second body could be posted while the first still runs, and the first
    // one's end would clear loopActive_ for both.
    loopCv_.wait(lock, [this] { return !loopActive_; });
    loopActive_ = true;
  }
  running_ = true;
  deviceLostReported_ = false;
  if (device_) {
    device_->Post([this] { RenderLoop(); });
  } else {
    std::lock_guard<std::mutex> lock(loopMutex_);
    // Nothing was posted, so no loop body will clear the flag; left set, it would make
    // StopRenderLoop wait forever.
    loopActive_ = false;
  }
  CLOG_INFO("Render loop started");
}

void VideoCoordinator::StopRenderLoop() {
  // Comes before the loop is told to stop: no further step would finish the fade, so its
  // completion is run here.
  CancelFade();
  running_ = false;
  {
    std::unique_lock<std::mutex> lock(loopMutex_);
    // Waits for the loop body to end, so this must not be called on the render thread. That
    // includes a fade completion run by UpdateFade, which would wait for itself.
    loopCv_.wait(lock, [this] { return !loopActive_; });
  }
  CLOG_INFO("Render loop stopped");
}

void VideoCoordinator::RenderLoop() {
  try {
    int64_t windowStart = clock_.steadyNowMs();
    int64_t frames = 0;
    while (running_.load()) {
      RenderPipelines();
      if (fadeActive_.load()) UpdateFade();
      ++frames;
      const int64_t now = clock_.steadyNowMs();
      // Whole seconds, rounded down: 59,999 ms give 59 and no heartbeat, while 3000 frames in
      // 60,400 ms are reported as 3000 / 60 = 50.0 fps.
      const int64_t seconds = (now - windowStart) / 1000;
      if (seconds >= 60) {
        CLOG_INFO("Render heartbeat: %lld frames, ~%.1f fps", static_cast<long long>(frames),
                  static_cast<double>(frames) / static_cast<double>(seconds));
        frames = 0;
        windowStart = now;
      }
      // Served between passes, with none of this class's mutexes held; a thread waiting in
      // RunOnDevice gets its turn once per pass.
      if (device_) device_->ServeDeviceTasks();
      // Keeps the loop from spinning at full speed when no decoder has a new frame.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (const std::exception& e) {
    // Running stays set: nothing is presented until the next stop and start.
    CLOG_ERROR("Render loop SEH exception: 0x%08X", 0u);
    CLOG_ERROR("Render loop exception: %s", e.what());
  } catch (...) {
    CLOG_ERROR("Render loop SEH exception: 0x%08X", 0u);
  }
  std::lock_guard<std::mutex> lock(loopMutex_);
  loopActive_ = false;
  // Notified with the mutex still held: a waiter, which may be the destructor, cannot go on and
  // destroy loopCv_ before this call has returned.
  loopCv_.notify_all();
}

void VideoCoordinator::RenderPipelines() {
  std::vector<Pipeline> list;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    list.reserve(pipelines_.size());
    // The copies let decoders render and surfaces present without treeMutex_, which
    // PresentPipeline takes itself. They also share each surface, so one removed during the pass
    // lives until the pass is over.
    for (auto& [k, p] : pipelines_) list.push_back(p);
  }
  for (auto& p : list) {
    if (!p.decoder || !p.decoder->renderTarget() || !p.surface) continue;
    if (p.decoder->RenderFrame()) {
      // Asked for again after RenderFrame rather than kept from the check above, so a target
      // changed by that call is not used in its old form.
      if (RenderTarget* tex = p.decoder->renderTarget()) {
        PresentPipeline(p.surface.get(), p.width, p.height, tex, p.decoder->width(), p.decoder->height());
      }
    }
  }
}

bool VideoCoordinator::PresentPipeline(PipelineSurface* surface, int32_t width, int32_t height, RenderTarget* texture,
                                       int32_t textureWidth, int32_t textureHeight) {
  if (!surface || !texture || !device_) return false;
  (void)width;
  (void)height;
  uint32_t error = 0;
  const PresentStatus status = surface->Present(*texture, textureWidth, textureHeight, &error);
  if (status == PresentStatus::Ok) {
    // The windows that show this pipeline draw the new frame; the others are not woken.
    std::lock_guard<std::mutex> lock(treeMutex_);
    // Committed before the visuals are told, so a crop set since the last commit already applies
    // to the frame they draw.
    CommitLocked();
    for (auto& [id, d] : displays_) {
      if (d.visual) d.visual->FramePresented(surface);
    }
    return true;
  }
  if (status == PresentStatus::DeviceLost) {
    // Later presents fail the same way on each pass; the exchange lets only the first of them
    // write the report. StartRenderLoop clears the flag.
    if (deviceLostReported_.exchange(true)) return false;
    const uint32_t reason = device_->RemovedReason();
    std::string ids;
    {
      std::lock_guard<std::mutex> lock(treeMutex_);
      for (auto& [id, d] : displays_) {
        if (!ids.empty()) ids += ",";
        ids += id;
      }
    }
    CLOG_ERROR("Device lost during pipeline Present (displays=[%s])! HRESULT=0x%08X, Reason: %s (0x%08X)", ids.c_str(),
               error, native_log::GraphicsResetName(reason), reason);
    return false;
  }
  CLOG_WARN("Pipeline Present failed with HRESULT=0x%08X", error);
  return false;
}

// ---- fades ----

bool VideoCoordinator::CanAnimateLocked() const { return !displays_.empty(); }

// Ends a fade where it stands: the opacity keeps its last value, and the completion still runs, on
// the calling thread. Without a running fade nothing happens.
void VideoCoordinator::CancelFade() {
  if (!fadeActive_.load()) return;
  fadeActive_ = false;
  Completion done;
  {
    std::lock_guard<std::mutex> lock(fadeMutex_);
    done = std::move(fadeCompletion_);
    fadeCompletion_ = nullptr;
    // Makes a step already under way out of date. If UpdateFade read 4 and this makes it 5, the
    // step may still write its opacity but no longer ends the fade.
    ++fadeSeq_;
  }
  if (done) done();
  CLOG_INFO("Fade cancelled");
}

void VideoCoordinator::FadeIn(int32_t durationMs, Completion completion) {
  Fade(false, durationMs, std::move(completion));
}

void VideoCoordinator::FadeOut(int32_t durationMs, Completion completion) {
  Fade(true, durationMs, std::move(completion));
}

void VideoCoordinator::Fade(bool out, int32_t durationMs, Completion completion) {
  bool canAnimate;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    canAnimate = CanAnimateLocked();
  }
  if (durationMs < 1 || !canAnimate) {
    // Runs the older fade's completion before the new end value is written and before the new
    // completion is called.
    CancelFade();
    {
      std::lock_guard<std::mutex> lock(treeMutex_);
      SetAllOpacityLocked(out ? 0.f : 1.f);
      CommitLocked();
    }
    // Runs on the caller's thread before Fade returns; the completion of an animated fade that
    // reaches its end runs on the render thread instead.
    if (completion) completion();
    return;
  }
  CancelFade();
  if (!out) {
    std::lock_guard<std::mutex> lock(treeMutex_);
    // A fade-in starts from 0 whatever the displays showed before, as the curve does; otherwise
    // the old opacity would stay visible until the first step.
    SetAllOpacityLocked(0.f);
    CommitLocked();
  }
  // A fade-out writes no opacity here: its first step writes the curve's value, close to 1.
  {
    std::lock_guard<std::mutex> lock(fadeMutex_);
    fadeCompletion_ = std::move(completion);
    fadeOut_ = out;
    fadeDurationMs_ = durationMs;
    fadeStartMs_ = clock_.steadyNowMs();
    ++fadeSeq_;
  }
  // Raised only after duration, start and completion are stored, so the loop does not step a
  // half-prepared fade. The steps come from the render loop alone: without it the fade stays
  // pending until it is cancelled.
  fadeActive_ = true;
  if (out) {
    CLOG_INFO("Fade-out started (%d ms)", durationMs);
  } else {
    CLOG_INFO("Fade-in started (%d ms)", durationMs);
  }
}

void VideoCoordinator::UpdateFade() {
  bool out;
  int32_t duration;
  int64_t start;
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(fadeMutex_);
    out = fadeOut_;
    duration = fadeDurationMs_;
    start = fadeStartMs_;
    seq = fadeSeq_;
  }
  if (duration < 1) return;
  const int64_t elapsed = clock_.steadyNowMs() - start;
  float t = static_cast<float>(elapsed) / static_cast<float>(duration);
  // A late step, say 450 ms into a 400 ms fade, counts as exactly 1, so the last opacity written
  // is exactly 1 or 0 and the end test below holds.
  if (t > 1.f) t = 1.f;
  if (t < 0.f) t = 0.f;
  // Slow at both ends and fastest in the middle. 100 ms into a 400 ms fade t is 0.25 and eased 2 *
  // 0.0625 = 0.125; at 300 ms it is 1 - 0.5 * 0.5 / 2 = 0.875. The halves meet at 0.5, and a
  // fade-out uses the complement.
  const float eased = t < 0.5f ? 2.f * t * t : 1.f - (2.f - 2.f * t) * (2.f - 2.f * t) / 2.f;
  const float opacity = out ? 1.f - eased : eased;
  {
    std::lock_guard<std::mutex> lock(treeMutex_);
    SetAllOpacityLocked(opacity);
    CommitLocked();
  }
  if (t >= 1.f) {
    Completion done;
    bool mine = false;
    {
      std::lock_guard<std::mutex> lock(fadeMutex_);
      if (seq == fadeSeq_) {
        mine = true;
        // Cleared before the completion runs, so a completion that starts the next fade finds none
        // to cancel.
        fadeActive_ = false;
        done = std::move(fadeCompletion_);
        fadeCompletion_ = nullptr;
      }
    }
    if (!mine) return;  // a newer fade started meanwhile; its completion is its own
    CLOG_INFO("Fade-%s complete", out ? "out" : "in");
    if (done) done();
  }
}

}  // namespace video
