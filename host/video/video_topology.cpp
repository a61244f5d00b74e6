#include "host/video/video_topology.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "host/video/video_log.h"

namespace video {

using native_live_window::VideoDisplayGeometry;
using native_live_window::VideoLayerHost;

namespace {

constexpr const char* kCat = "PLUGIN";
#define TLOG_INFO(...) VideoLog(VideoLogLevel::Info, kCat, __VA_ARGS__)
#define TLOG_ERROR(...) VideoLog(VideoLogLevel::Error, kCat, __VA_ARGS__)

// A 32-bit value as given, the low 32 bits of a 64-bit one, 0 for any other kind.
int32_t readInt32(const qv::Value* v) {
  if (!v) return 0;
  if (v->isInt32()) return v->asInt32();
  if (v->isInt64()) return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v->asInt64())));
  return 0;
}

int64_t readInt64(const qv::Value* v) {
  if (!v) return 0;
  if (v->isInt32()) return v->asInt32();
  if (v->isInt64()) return v->asInt64();
  return 0;
}

std::string readText(const qv::Value* v) { return v && v->isString() ? v->asString() : std::string(); }

qv::MethodResponse invalid(const char* message) { return qv::MethodResponse::failure("INVALID_ARGS", message); }

// The decoder entries of a call's "decoders" list; an error answer when the list is malformed.
std::optional<qv::MethodResponse> readDecoderEntries(const qv::ValueMap& args,
                                                     std::vector<VideoTopology::DecoderEntry>* entries) {
  auto dIt = args.find("decoders");
  if (dIt == args.end()) return invalid("Missing 'decoders' argument");
  if (!dIt->second.isList()) return invalid("'decoders' must be a list");
  for (const auto& item : dIt->second.asList()) {
    if (!item.isMap()) continue;
    const auto* key = item.find("key");
    const auto* path = item.find("path");
    const auto* cw = item.find("canvasWidth");
    const auto* ch = item.find("canvasHeight");
    if (!key || !path || !cw || !ch) {
      return invalid("Decoder entry missing required field (key/path/canvasWidth/canvasHeight)");
    }
    VideoTopology::DecoderEntry s;
    s.key = readText(key);
    s.path = readText(path);
    s.canvasWidth = readInt32(cw);
    s.canvasHeight = readInt32(ch);
    if (const auto* f = item.find("fitMode")) s.fitMode = readInt32(f);
    if (const auto* l = item.find("loop"); l && l->isBool()) s.loop = l->asBool();
    if (const auto* p = item.find("decoderPriority"); p && p->isList()) {
      for (const auto& n : p->asList()) {
        if (n.isString()) s.decoderPriority.push_back(n.asString());
      }
    }
    s.startPositionMs = readInt64(item.find("startPositionMs"));
    entries->push_back(std::move(s));
  }
  return std::nullopt;
}

}  // namespace

VideoTopology::VideoTopology(VideoLayerHost& windows, DeviceFactory deviceFactory, MediaPlayerFactory& players,
                             PlayerReaper& reaper, qv::Clock& clock)
    : windows_(windows), deviceFactory_(std::move(deviceFactory)), players_(players), reaper_(reaper), clock_(clock) {}

VideoTopology::~VideoTopology() { Shutdown(); }

bool VideoTopology::EnsureCoordinator() {
  if (coordinator_) return true;
  auto coordinator = std::make_unique<VideoCoordinator>(
      [this](const std::string& id, std::shared_ptr<DisplayVisual> visual) {
        windows_.attachVideo(id, std::move(visual));
      },
      clock_);
  if (!coordinator->Initialize(device_.get())) return false;
  coordinator_ = std::move(coordinator);
  return true;
}

void VideoTopology::SetVideoTopology(const qv::ValueMap& args, const Answer& answer) {
  // 1-2: read and check everything before anything changes.
  std::vector<DecoderEntry> entries;
  if (auto refused = readDecoderEntries(args, &entries)) return answer(*refused);
  auto aIt = args.find("assignments");
  if (aIt == args.end()) return answer(invalid("Missing 'assignments' argument"));
  if (!aIt->second.isList()) return answer(invalid("'assignments' must be a list"));
  std::vector<DisplayAssignment> assignments;
  for (const auto& item : aIt->second.asList()) {
    if (!item.isMap()) continue;
    const auto* id = item.find("displayId");
    const auto* key = item.find("decoderKey");
    if (!id || !key) return answer(invalid("Assignment entry missing required field (displayId/decoderKey)"));
    DisplayAssignment a;
    a.displayId = readText(id);
    a.decoderKey = readText(key);
    const auto* cx = item.find("cropX");
    const auto* cy = item.find("cropY");
    const auto* cw = item.find("cropWidth");
    const auto* ch = item.find("cropHeight");
    if (cx && cy && cw && ch) {
      a.cropX = readInt32(cx);
      a.cropY = readInt32(cy);
      a.cropWidth = readInt32(cw);
      a.cropHeight = readInt32(ch);
      a.hasCrop = a.cropWidth > 0 && a.cropHeight > 0;
    }
    assignments.push_back(std::move(a));
  }

  // 3
  TLOG_INFO("SetVideoTopology: %zu decoder(s), %zu assignment(s)", entries.size(), assignments.size());

  // 4: the shared device. A lost one (a GPU reset) shows nothing any more: everything on it,
  // kept decoders too, is torn down and built again on a new device.
  if (device_ && device_->Lost()) {
    TLOG_ERROR("SetVideoTopology: shared device was lost (reason 0x%08X), rebuilding every decoder on a new device",
               device_->RemovedReason());
    Shutdown();
  }
  if (!device_) {
    device_ = deviceFactory_ ? deviceFactory_() : nullptr;
    if (!device_) {
      TLOG_ERROR("Failed to create shared D3D11 device, hr=0x%08X", 0u);
      return answer(qv::MethodResponse::failure("D3D11_FAILED", "Failed to create shared D3D11 device"));
    }
    TLOG_INFO("Created shared D3D11 device for DComp");
    device_->LogAdapter();
  }
  // 5: the coordinator.
  if (!EnsureCoordinator()) {
    return answer(qv::MethodResponse::failure("DCOMP_FAILED", "Failed to initialize DCompCoordinator"));
  }

  // 6: from here until the restart no compositor pass touches a decoder.
  const bool wasRunning = coordinator_->renderLoopRunning();
  if (wasRunning) coordinator_->StopRenderLoop();
  // Prepared decoders still opening are waited for (the device serves their buffers at once
  // now) and join the composition like any other; so is a first picture being drawn ahead.
  AdoptOpened(true);
  JoinDrawingAhead();

  // 7: decoders whose key is gone: out of the compositor first, then destroyed; their buffers
  // are kept for the decoders this change adds.
  std::set<std::string> wanted;
  for (const auto& s : entries) wanted.insert(s.key);
  Spares spares;
  for (auto it = decoders_.begin(); it != decoders_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    const std::string key = it->first;
    if (auto surface = coordinator_->TakeDecoderPipeline(key)) spares.surfaces.push_back(std::move(surface));
    if (auto target = it->second->TakeRenderTarget()) spares.targets.push_back(std::move(target));
    it->second->Retire();
    atStart_.erase(key);
    unbuffered_.erase(key);
    it = decoders_.erase(it);
    TLOG_INFO("SetVideoTopology: removed decoder '%s'", key.c_str());
  }

  // 8: prepared decoders waiting for buffers get them (the leaving ones' first); new keys get new
  // decoders; kept ones are neither reopened nor changed.
  for (const auto& s : entries) {
    auto waiting = unbuffered_.find(s.key);
    if (waiting == unbuffered_.end()) continue;
    const auto [width, height] = waiting->second;
    unbuffered_.erase(waiting);
    auto it = decoders_.find(s.key);
    if (it == decoders_.end() || GiveBuffers(s.key, *it->second, width, height, spares)) continue;
    it->second->Retire();
    atStart_.erase(s.key);
    decoders_.erase(it);
  }
  for (const auto& s : entries) {
    if (!decoders_.count(s.key)) OpenDecoder(s, spares);
  }
  // Buffers nobody took go now, while the device has no loop to serve.
  spares = {};

  // 9-11: windows without an assignment lose their video.
  std::set<std::string> assigned;
  for (const auto& a : assignments) assigned.insert(a.displayId);
  for (const auto& id : windows_.windowDisplayIds()) {
    if (assigned.count(id)) continue;
    coordinator_->UnassignDisplay(id);
    windows_.releaseWindowFromVideo(id);
  }

  // 12: every assigned display is handed over, added anew and assigned.
  for (const auto& a : assignments) {
    VideoDisplayGeometry g;
    if (!windows_.prepareWindowForVideo(a.displayId, &g)) {
      TLOG_ERROR("SetVideoTopology: window not found for display '%s'", a.displayId.c_str());
      continue;
    }
    if (!coordinator_->AddDisplay(a.displayId, g.width, g.height, g.isPrimary)) {
      TLOG_ERROR("SetVideoTopology: AddDisplay failed for '%s'", a.displayId.c_str());
      continue;
    }
    if (!coordinator_->AssignDisplayToDecoder(a.displayId, a.decoderKey)) {
      TLOG_ERROR("SetVideoTopology: AssignDisplayToDecoder failed for '%s' -> '%s'", a.displayId.c_str(),
                 a.decoderKey.c_str());
      continue;
    }
    if (a.hasCrop) coordinator_->SetDisplayCrop(a.displayId, a.cropX, a.cropY, a.cropWidth, a.cropHeight);
  }

  // 14: every decoder of the topology, kept ones included, to its start position; a prepared
  // decoder that has not played yet is there already, paused on its first frame (a seek would
  // only decode that frame again and hold its start).
  for (const auto& s : entries) {
    auto it = decoders_.find(s.key);
    if (it == decoders_.end()) continue;
    // A prepared decoder draws its first picture from now on (the old picture is going).
    it->second->HoldDrawing(false);
    if (s.startPositionMs == 0 && atStart_.count(s.key)) continue;
    it->second->SeekTo(s.startPositionMs);
  }

  // 15-16
  if (!decoders_.empty()) {
    coordinator_->StartRenderLoop();
  } else if (wasRunning) {
    TLOG_INFO("SetVideoTopology: empty topology, render loop remains stopped");
  }
  topologyActive_ = !decoders_.empty();
  answer(qv::MethodResponse::success(true));
}

std::unique_ptr<RenderTarget> VideoTopology::Spares::Target(int32_t width, int32_t height) {
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    if ((*it)->Width() != width || (*it)->Height() != height) continue;
    std::unique_ptr<RenderTarget> out = std::move(*it);
    targets.erase(it);
    return out;
  }
  return nullptr;
}

std::shared_ptr<PipelineSurface> VideoTopology::Spares::Surface(int32_t width, int32_t height) {
  for (auto it = surfaces.begin(); it != surfaces.end(); ++it) {
    if ((*it)->Width() != width || (*it)->Height() != height) continue;
    std::shared_ptr<PipelineSurface> out = std::move(*it);
    surfaces.erase(it);
    return out;
  }
  return nullptr;
}

bool VideoTopology::GiveBuffers(const std::string& key, VideoDecoder& decoder, int32_t width, int32_t height,
                                Spares& spares) {
  std::unique_ptr<RenderTarget> target = spares.Target(width, height);
  if (!target) {
    uint32_t error = 0;
    target = device_->CreateRenderTarget(width, height, &error);
    if (!target) {
      TLOG_ERROR("SetVideoTopology: render target %dx%d for '%s' failed, hr=0x%08X", width, height, key.c_str(), error);
      return false;
    }
  }
  decoder.GiveRenderTarget(std::move(target));
  if (!coordinator_->AddDecoderPipeline(key, &decoder, width, height, spares.Surface(width, height))) {
    TLOG_ERROR("SetVideoTopology: AddDecoderPipeline failed for '%s'", key.c_str());
    return false;
  }
  return true;
}

bool VideoTopology::PictureOnAir() {
  if (!coordinator_) return false;
  for (const auto& [id, d] : coordinator_->displays())
    if (!d.decoderKey.empty()) return true;
  return false;
}

VideoDecoder* VideoTopology::OpenDecoder(const DecoderEntry& s, Spares& spares) {
  auto decoder = std::make_unique<VideoDecoder>(players_, reaper_, clock_);
  if (!decoder->Initialize(device_.get())) {
    TLOG_ERROR("SetVideoTopology: VideoDecoder::Initialize failed for '%s'", s.key.c_str());
    return nullptr;
  }
  decoder->GiveRenderTarget(spares.Target(s.canvasWidth, s.canvasHeight));
  VideoDecoder* raw = decoder.get();
  decoders_[s.key] = std::move(decoder);
  if (!coordinator_->AddDecoderPipeline(s.key, raw, s.canvasWidth, s.canvasHeight,
                                        spares.Surface(s.canvasWidth, s.canvasHeight))) {
    TLOG_ERROR("SetVideoTopology: AddDecoderPipeline failed for '%s'", s.key.c_str());
    raw->Shutdown();
    decoders_.erase(s.key);
    return nullptr;
  }
  TLOG_INFO("SetVideoTopology: prepared decoder '%s' (%dx%d, path=%s)", s.key.c_str(), s.canvasWidth, s.canvasHeight,
            s.path.c_str());
  if (!raw->PlayVideo(s.path, s.fitMode, s.loop, s.decoderPriority, s.canvasWidth, s.canvasHeight)) {
    TLOG_ERROR("SetVideoTopology: PlayVideo failed for '%s' (path=%s)", s.key.c_str(), s.path.c_str());
    coordinator_->RemoveDecoderPipeline(s.key);
    raw->Shutdown();
    decoders_.erase(s.key);
    return nullptr;
  }
  return raw;
}

void VideoTopology::PrepareVideoDecoders(const qv::ValueMap& args, const Answer& answer) {
  std::vector<DecoderEntry> entries;
  if (auto refused = readDecoderEntries(args, &entries)) return answer(*refused);
  PendingPreparation pending;
  std::vector<DecoderEntry> fresh;
  for (auto& e : entries) {
    // Keys open already need nothing; keys still opening are waited for, not opened again.
    if (decoders_.count(e.key) || std::count(pending.keys.begin(), pending.keys.end(), e.key)) continue;
    pending.keys.push_back(e.key);
    if (!IsOpening(e.key)) fresh.push_back(std::move(e));
  }
  // Nothing new to open (the keys are on air already): nothing to wait for.
  if (pending.keys.empty()) return answer(qv::MethodResponse::success(true));
  if (device_ && device_->Lost()) return answer(qv::MethodResponse::success(false));
  if (!device_) {
    device_ = deviceFactory_ ? deviceFactory_() : nullptr;
    if (!device_) return answer(qv::MethodResponse::failure("D3D11_FAILED", "Failed to create shared D3D11 device"));
  }
  if (!EnsureCoordinator()) {
    return answer(qv::MethodResponse::failure("DCOMP_FAILED", "Failed to initialize DCompCoordinator"));
  }
  TLOG_INFO("PrepareVideoDecoders: %zu decoder(s)", fresh.size());
  if (!fresh.empty()) {
    // Creating a player, its render context and the buffers takes hundreds of milliseconds on a
    // software renderer. Neither the GUI thread (which schedules the output windows' frames) nor
    // the render loop (which draws the pictures on air) waits for it: a thread of its own does
    // it, its device work served between two passes of the loop.
    // Beside a picture on air the buffers come with the change, where those of the decoders
    // that leave are handed over: new ones made now would hold the picture on air while their
    // memory is touched.
    auto opening = std::make_unique<Opening>();
    opening->withoutBuffers = PictureOnAir();
    opening->entries = std::move(fresh);
    Opening* op = opening.get();
    op->worker = std::thread([this, op, device = device_] {
      for (const auto& e : op->entries) {
        std::shared_ptr<PipelineSurface> surface;
        op->decoders.push_back(StartPrepared(e, device, op->withoutBuffers, &surface));
        op->surfaces.push_back(std::move(surface));
      }
      op->done = true;
    });
    openings_.push_back(std::move(opening));
  }
  pending.deadlineMs = clock_.steadyNowMs() + kPrepareDeadlineMs;
  pending.answer = answer;
  preparations_.push_back(std::move(pending));
  CheckPrepared(false);
  if ((!preparations_.empty() || !openings_.empty()) && !preparationTimer_.isActive())
    preparationTimer_ = clock_.periodic(5, [this] { CheckPrepared(false); });
}

std::unique_ptr<VideoDecoder> VideoTopology::StartPrepared(const DecoderEntry& s,
                                                           const std::shared_ptr<RenderDevice>& device,
                                                           bool withoutBuffers,
                                                           std::shared_ptr<PipelineSurface>* surface) {
  if (s.key.empty() || s.canvasWidth < 1 || s.canvasHeight < 1) {
    TLOG_ERROR("PrepareVideoDecoders: invalid decoder '%s' (%dx%d)", s.key.c_str(), s.canvasWidth, s.canvasHeight);
    return nullptr;
  }
  auto decoder = std::make_unique<VideoDecoder>(players_, reaper_, clock_);
  if (!decoder->Initialize(device.get())) return nullptr;
  decoder->HoldDrawing(true);
  TLOG_INFO("PrepareVideoDecoders: opening decoder '%s' (%dx%d, path=%s)", s.key.c_str(), s.canvasWidth, s.canvasHeight,
            s.path.c_str());
  // The player first: it opens the file and decodes its first frame on its own threads while the
  // pipeline's buffers are made here (unless they come with the change).
  const bool started =
      withoutBuffers
          ? decoder->PrepareVideo(device, s.path, s.fitMode, s.loop, s.decoderPriority, s.canvasWidth, s.canvasHeight)
          : decoder->PlayVideo(s.path, s.fitMode, s.loop, s.decoderPriority, s.canvasWidth, s.canvasHeight);
  if (!started) {
    TLOG_ERROR("PrepareVideoDecoders: PlayVideo failed for '%s' (path=%s)", s.key.c_str(), s.path.c_str());
    decoder->Retire();
    return nullptr;
  }
  decoder->SetPaused(true);
  if (withoutBuffers) return decoder;
  uint32_t error = 0;
  *surface = device->CreatePipelineSurface(s.canvasWidth, s.canvasHeight, &error);
  if (!*surface) {
    TLOG_ERROR("PrepareVideoDecoders: pipeline buffers for '%s' failed, hr=0x%08X", s.key.c_str(), error);
    decoder->Retire();
    return nullptr;
  }
  return decoder;
}

bool VideoTopology::AdoptOpened(bool wait) {
  bool added = false;
  for (auto it = openings_.begin(); it != openings_.end();) {
    Opening& op = **it;
    if (!wait && !op.done.load()) {
      ++it;
      continue;
    }
    op.worker.join();
    for (size_t i = 0; i < op.decoders.size(); ++i) {
      const DecoderEntry& s = op.entries[i];
      std::unique_ptr<VideoDecoder>& decoder = op.decoders[i];
      if (!decoder) continue;
      if (op.withoutBuffers) {
        // Drawn nowhere and drawing nothing until the topology that takes it gives it buffers.
        TLOG_INFO("PrepareVideoDecoders: prepared decoder '%s' (its buffers come with the change)", s.key.c_str());
        unbuffered_[s.key] = {s.canvasWidth, s.canvasHeight};
        decoders_[s.key] = std::move(decoder);
        atStart_.insert(s.key);
        added = true;
        continue;
      }
      if (!coordinator_ || !coordinator_->AddDecoderPipeline(s.key, decoder.get(), s.canvasWidth, s.canvasHeight,
                                                             std::move(op.surfaces[i]))) {
        TLOG_ERROR("PrepareVideoDecoders: AddDecoderPipeline failed for '%s'", s.key.c_str());
        decoder->Retire();
        continue;
      }
      TLOG_INFO("PrepareVideoDecoders: prepared decoder '%s'", s.key.c_str());
      decoders_[s.key] = std::move(decoder);
      atStart_.insert(s.key);
      added = true;
    }
    it = openings_.erase(it);
  }
  if (added) topologyActive_ = true;
  return added;
}

bool VideoTopology::IsOpening(const std::string& key) const {
  return std::any_of(openings_.begin(), openings_.end(), [&](const std::unique_ptr<Opening>& op) {
    return std::any_of(op->entries.begin(), op->entries.end(), [&](const DecoderEntry& e) { return e.key == key; });
  });
}

bool VideoTopology::PreparationOpening() const {
  return std::any_of(openings_.begin(), openings_.end(),
                     [](const std::unique_ptr<Opening>& op) { return !op->done.load(); });
}

void VideoTopology::CheckPrepared(bool all) {
  // Decoders ready to join the composition do so now; the render loop (stopped only when nothing
  // played) draws their first pictures.
  if (AdoptOpened(false) && coordinator_ && !coordinator_->renderLoopRunning()) coordinator_->StartRenderLoop();
  const int64_t now = clock_.steadyNowMs();
  std::vector<Answer> due;
  for (auto it = preparations_.begin(); it != preparations_.end();) {
    const bool ready = !all && std::all_of(it->keys.begin(), it->keys.end(), [this](const std::string& key) {
      auto d = decoders_.find(key);
      return d == decoders_.end() ? !IsOpening(key) : d->second->HasFrame() && DrawnAhead(key, *d->second);
    });
    if (all || ready || now >= it->deadlineMs) {
      if (!ready && !all) TLOG_INFO("PrepareVideoDecoders: answered before every first frame was drawn");
      due.push_back(std::move(it->answer));
      it = preparations_.erase(it);
    } else {
      ++it;
    }
  }
  if (preparations_.empty() && openings_.empty()) preparationTimer_.cancel();
  for (auto& a : due) a(qv::MethodResponse::success(true));
}

bool VideoTopology::DrawnAhead(const std::string& key, VideoDecoder& decoder) {
  auto it = ahead_.find(key);
  if (it != ahead_.end()) return it->second->done.load();
  auto ahead = std::make_unique<Ahead>();
  Ahead* raw = ahead.get();
  raw->worker = std::thread([raw, &decoder] {
    decoder.DrawAhead();
    raw->done = true;
  });
  ahead_[key] = std::move(ahead);
  return false;
}

void VideoTopology::JoinDrawingAhead() {
  for (auto& [key, ahead] : ahead_) ahead->worker.join();
  ahead_.clear();
}

void VideoTopology::SetVideoOpacity(float opacity, int64_t durationMs, std::function<void()> done) {
  if (!topologyActive_ || !coordinator_) {
    if (done) done();
    return;
  }
  if (durationMs <= 0) {
    coordinator_->SetOpacity(opacity);
    if (done) done();
    return;
  }
  const int32_t d = static_cast<int32_t>(std::min<int64_t>(durationMs, std::numeric_limits<int32_t>::max()));
  // Intermediate opacities are not animated: a fade always ends at 1 or at 0.
  if (opacity > 0.f) {
    coordinator_->FadeIn(d, std::move(done));
  } else {
    coordinator_->FadeOut(d, std::move(done));
  }
}

VideoDecoder* VideoTopology::DecoderForDisplay(const std::string& displayId) {
  if (!topologyActive_ || !coordinator_) return nullptr;
  const std::string key = coordinator_->GetDecoderKeyForDisplay(displayId);
  if (key.empty()) return nullptr;
  auto it = decoders_.find(key);
  return it == decoders_.end() ? nullptr : it->second.get();
}

void VideoTopology::SetVolumeForDisplay(const std::string& displayId, double volume) {
  if (auto* d = DecoderForDisplay(displayId)) d->SetVolume(volume);
}

void VideoTopology::SetVideoPausedForDisplay(const std::string& displayId, bool paused) {
  if (!paused && coordinator_) atStart_.erase(coordinator_->GetDecoderKeyForDisplay(displayId));
  if (auto* d = DecoderForDisplay(displayId)) d->SetPaused(paused);
}

void VideoTopology::SetVideoPausedAll(bool paused) {
  if (!paused) atStart_.clear();
  for (auto& [k, d] : decoders_) d->SetPaused(paused);
}

int64_t VideoTopology::GetPositionForDisplay(const std::string& displayId) {
  auto* d = DecoderForDisplay(displayId);
  return d ? d->GetPosition() : 0;
}

std::optional<native_live_window::VideoPlayed> VideoTopology::GetPlayedForDisplay(const std::string& displayId) {
  auto* d = DecoderForDisplay(displayId);
  if (!d) return std::nullopt;
  const VideoDecoder::PlayedSoFar played = d->Played();
  return native_live_window::VideoPlayed{played.playedMs, played.passes, played.drawableMs};
}

void VideoTopology::SeekToForDisplay(const std::string& displayId, int64_t positionMs) {
  if (coordinator_) atStart_.erase(coordinator_->GetDecoderKeyForDisplay(displayId));
  if (auto* d = DecoderForDisplay(displayId)) d->SeekTo(positionMs);
}

void VideoTopology::SeekToForDisplayHeld(const std::string& displayId, int64_t positionMs, int64_t dueInMs,
                                         std::function<void()> landed) {
  if (coordinator_) atStart_.erase(coordinator_->GetDecoderKeyForDisplay(displayId));
  std::shared_ptr<void> landing(nullptr, [landed = std::move(landed)](void*) {
    if (landed) landed();
  });
  VideoDecoder* d = DecoderForDisplay(displayId);
  if (!d) return;
  auto hold = std::make_shared<HeldSeek>(clock_, positionMs, clock_.steadyNowMs() + std::max<int64_t>(0, dueInMs));
  d->SeekToHeld(hold, std::move(landing));
  hold->Arm();
}

void VideoTopology::SeekToAll(int64_t positionMs) {
  atStart_.clear();
  for (auto& [k, d] : decoders_) d->SeekTo(positionMs);
}

void VideoTopology::SeekToAllHeld(int64_t positionMs, int64_t dueInMs, std::function<void()> landed) {
  atStart_.clear();
  auto hold = std::make_shared<HeldSeek>(clock_, positionMs, clock_.steadyNowMs() + std::max<int64_t>(0, dueInMs));
  // Each decoder's seek holds a share until it has finished; the last share to go says so.
  std::shared_ptr<void> landing(nullptr, [landed = std::move(landed)](void*) {
    if (landed) landed();
  });
  // The whole output's held seek (network sync's) is answered once its frames are drawn: the
  // client's start shows its picture then.
  for (auto& [k, d] : decoders_) d->SeekToHeld(hold, landing, true);
  hold->Arm();
}

bool VideoTopology::NudgeAll(int64_t gainMs, int64_t overMs, std::function<void()> done) {
  EndNudge();
  const int64_t over = std::max(overMs, kMinNudgeMs);
  const double rate =
      1.0 + std::clamp(static_cast<double>(gainMs) / static_cast<double>(over), -kMaxNudgeRate, kMaxNudgeRate);
  bool any = false;
  for (auto& [k, d] : decoders_) {
    if (atStart_.count(k)) continue;  // prepared for the next scene, paused on its first frame
    d->SetRate(rate);
    any = true;
  }
  if (!any) return false;
  nudgeDone_ = std::move(done);
  nudgeTimer_ = clock_.singleShot(over, [this] { EndNudge(); });
  return true;
}

void VideoTopology::EndNudge() {
  nudgeTimer_.cancel();
  // Whatever a seek or a new file did meanwhile, every decoder plays at its file's own rate.
  for (auto& [k, d] : decoders_) d->SetRate(1.0);
  if (auto done = std::exchange(nudgeDone_, nullptr)) done();
}

bool VideoTopology::Shutdown() {
  EndNudge();
  // Decoders still opening are waited for and go with the rest.
  for (auto& op : openings_) {
    op->worker.join();
    for (auto& d : op->decoders)
      if (d) d->Retire();
  }
  openings_.clear();
  CheckPrepared(true);
  JoinDrawingAhead();
  if (!topologyActive_ && !coordinator_ && decoders_.empty() && !device_) return false;
  const bool hadSomething = topologyActive_ || coordinator_ || !decoders_.empty();
  // Coordinator first (its loop joined, no pipeline left pointing at a decoder), decoders next,
  // device last.
  if (coordinator_) {
    coordinator_->Shutdown();
    coordinator_.reset();
  }
  // Every player is asked to stop at once and left to the reaper: a wedged one costs the GUI
  // thread no wait, and none is destroyed while it runs.
  for (auto& [k, d] : decoders_) d->Retire();
  decoders_.clear();
  atStart_.clear();
  unbuffered_.clear();
  topologyActive_ = false;
  device_.reset();
  return hadSomething;
}

void VideoTopology::WindowClosed(const std::string& displayId) {
  if (coordinator_) coordinator_->RemoveDisplay(displayId);
}

}  // namespace video
