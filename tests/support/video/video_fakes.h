// Fakes for the video path: a scripted media player, a recording render device with pipeline
// surfaces, a log recorder and recording output windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/video/media_player.h"
#include "host/video/player_reaper.h"
#include "host/video/render_device.h"
#include "host/video/video_log.h"
#include "host/video/video_topology.h"
#include "support/recording_log_sink.h"

namespace vtest {

using namespace native_live_window;
using namespace video;

// Everything the fake players did, shared by all players of one factory.
struct PlayerJournal {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::thread::id> destroyedOn;
  // The threads that sat out a wait for a wedged player (see FakePlayer::waitBlocks).
  std::vector<std::thread::id> blockedOn;
  int created = 0;
  int destroyed = 0;
  std::atomic<int> stateReads{0};  // State() asked of any player: a reaper's looks at them
  void add(std::string s) {
    std::lock_guard<std::mutex> l(mutex);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> l(mutex);
    return calls;
  }
  bool has(const std::string& s) {
    std::lock_guard<std::mutex> l(mutex);
    for (auto& c : calls)
      if (c == s) return true;
    return false;
  }
  int count(const std::string& prefix) {
    std::lock_guard<std::mutex> l(mutex);
    int n = 0;
    for (auto& c : calls)
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

class FakePlayer : public MediaPlayer {
 public:
  explicit FakePlayer(std::shared_ptr<PlayerJournal> j) : j_(std::move(j)) {
    std::lock_guard<std::mutex> l(j_->mutex);
    ++j_->created;
  }
  ~FakePlayer() override {
    std::lock_guard<std::mutex> l(j_->mutex);
    ++j_->destroyed;
    j_->destroyedOn.push_back(std::this_thread::get_id());
  }
  void SetVolume(float v) override {
    volume = v;
    j_->add("volume " + std::to_string(v));
  }
  void OnStateChanged(std::function<void(PlayerState)> cb) override { stateCb = std::move(cb); }
  void OnMediaStatusChanged(std::function<bool(uint32_t)> cb) override { statusCb = std::move(cb); }
  void OnEvent(std::function<bool(const MediaEvent&)> cb) override { eventCb = std::move(cb); }
  void SetRenderCallback(std::function<void()> cb) override {
    std::lock_guard<std::mutex> l(cbMutex);
    renderCb = std::move(cb);
  }
  void OnCurrentMediaChanged(std::function<void()> cb) override { currentCb = std::move(cb); }
  void SetVideoDecoders(const std::vector<std::string>& names) override {
    std::string s = "decoders";
    for (auto& n : names) s += " " + n;
    j_->add(s);
  }
  void SetRenderTarget(RenderTarget* t) override {
    target = t;
    j_->add(t ? "target" : "no target");
  }
  void SetRenderDevice(std::shared_ptr<RenderDevice>) override { j_->add("device"); }
  void SetVideoSurfaceSize(int w, int h) override { j_->add("surface " + std::to_string(w) + "x" + std::to_string(h)); }
  void SetLoop(int c) override { j_->add("loop " + std::to_string(c)); }
  void SetDisplayRatio(float v) override {
    ratio = v;
    j_->add("ratio");
  }
  void SetMedia(const std::string& p) override { j_->add("media " + p); }
  void SetState(PlayerState s) override {
    j_->add("state " + std::to_string(static_cast<int>(s)));
    if (s != PlayerState::Stopped || stopsOnRequest) state = s;
  }
  void SetSpeed(double s) override {
    speed = s;
    j_->add("speed " + std::to_string(static_cast<int>(std::lround(s * 100))) + "%");
  }
  void SetNextMedia(const std::string& p, int64_t pos, int flags) override {
    j_->add("next " + p + " " + std::to_string(pos) + " " + std::to_string(flags));
  }
  int64_t DurationMs() override { return durationMs; }
  bool RenderVideo() override {
    ++rendered;
    if (onRender) onRender();
    return true;
  }
  bool DrawAhead() override {
    j_->add("draw ahead");
    drewAheadOn = std::this_thread::get_id();
    return true;
  }
  int64_t PositionMs() override { return position; }
  void Seek(int64_t pos, int flags, std::function<void(int64_t)> done) override {
    j_->add("seek " + std::to_string(pos) + " " + std::to_string(flags));
    seeks.push_back(std::move(done));
  }
  PlayerState State() override {
    ++j_->stateReads;
    return state.load();
  }
  bool WaitFor(PlayerState s, int timeoutMs) override {
    // A wedged player makes its waiter sit out the whole time-out, as a real one would.
    if (state.load() != s && waitBlocks && timeoutMs > 0) {
      {
        std::lock_guard<std::mutex> l(j_->mutex);
        j_->blockedOn.push_back(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
    return state.load() == s;
  }

  // Test side.
  void frameReady() {
    std::lock_guard<std::mutex> l(cbMutex);
    if (renderCb) renderCb();
  }

  std::shared_ptr<PlayerJournal> j_;
  std::atomic<PlayerState> state{PlayerState::Stopped};
  bool stopsOnRequest = true;
  bool waitBlocks = false;
  float volume = -1.f;
  std::optional<float> ratio;
  RenderTarget* target = nullptr;
  std::atomic<int> rendered{0};
  std::thread::id drewAheadOn;
  int64_t position = 0;
  int64_t durationMs = 5000;
  double speed = 1.0;
  std::mutex cbMutex;
  std::function<void(PlayerState)> stateCb;
  std::function<bool(uint32_t)> statusCb;
  std::function<bool(const MediaEvent&)> eventCb;
  std::function<void()> renderCb;
  std::function<void()> currentCb;
  std::vector<std::function<void(int64_t)>> seeks;
  // Runs inside RenderVideo (with the decoder's lock held): what happens while a frame is drawn.
  std::function<void()> onRender;
};

class FakePlayerFactory : public MediaPlayerFactory {
 public:
  std::unique_ptr<MediaPlayer> CreatePlayer() override {
    auto p = std::make_unique<FakePlayer>(journal);
    p->stopsOnRequest = stopsOnRequest;
    p->waitBlocks = waitBlocks;
    players.push_back(p.get());
    return p;
  }
  FakePlayer* last() { return players.empty() ? nullptr : players.back(); }
  std::shared_ptr<PlayerJournal> journal = std::make_shared<PlayerJournal>();
  std::vector<FakePlayer*> players;  // not owned; may dangle once destroyed
  bool stopsOnRequest = true;
  bool waitBlocks = false;
};

// Destroys adopted players at once when stopped, on the calling thread, keeping the rest.
class InlineReaper : public PlayerReaper {
 public:
  void Adopt(std::unique_ptr<MediaPlayer> p) override {
    if (p->State() == PlayerState::Stopped) {
      p.reset();
    } else {
      kept.push_back(std::move(p));
    }
  }
  std::vector<std::unique_ptr<MediaPlayer>> kept;
};

class FakeTarget : public RenderTarget {
 public:
  FakeTarget(int w, int h) : w_(w), h_(h) {}
  int Width() const override { return w_; }
  int Height() const override { return h_; }

 private:
  int w_, h_;
};

struct DeviceJournal {
  std::mutex mutex;
  std::vector<std::string> presents;
  std::atomic<int> targetsCreated{0};
  std::atomic<int> surfacesCreated{0};
};

class FakeSurface : public PipelineSurface {
 public:
  FakeSurface(int w, int h, std::shared_ptr<DeviceJournal> j, std::shared_ptr<std::atomic<int>> status)
      : w_(w), h_(h), j_(std::move(j)), status_(std::move(status)) {}
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  PresentStatus Present(RenderTarget& src, int sw, int sh, uint32_t* error) override {
    std::lock_guard<std::mutex> l(j_->mutex);
    j_->presents.push_back(std::to_string(std::min(sw, w_)) + "x" + std::to_string(std::min(sh, h_)));
    auto s = static_cast<PresentStatus>(status_->load());
    if (s != PresentStatus::Ok) *error = s == PresentStatus::DeviceLost ? 0x887A0005u : 0x80004005u;
    if (s == PresentStatus::Ok) presented = true;
    return s;
  }
  bool AcquireFront(SurfaceFrame* out) override {
    if (!presented) return false;
    out->slot = 0;
    out->texture = 7;
    out->width = w_;
    out->height = h_;
    return true;
  }
  void ReleaseFront(int) override {}
  void Clear() override { presented = false; }

 private:
  int w_, h_;
  std::shared_ptr<DeviceJournal> j_;
  std::shared_ptr<std::atomic<int>> status_;
  std::atomic<bool> presented{false};
};

class FakeDevice : public RenderDevice {
 public:
  ~FakeDevice() override {
    for (auto& t : threads) t.join();
  }
  std::unique_ptr<RenderTarget> CreateRenderTarget(int w, int h, uint32_t* error) override {
    if (failTargets) {
      *error = 0x0506;
      return nullptr;
    }
    ++journal->targetsCreated;
    return std::make_unique<FakeTarget>(w, h);
  }
  void RunOnDevice(const std::function<void()>& fn) override { fn(); }
  std::unique_ptr<PipelineSurface> CreatePipelineSurface(int w, int h, uint32_t* error) override {
    {
      std::unique_lock<std::mutex> l(holdMutex_);
      if (holding_ && std::this_thread::get_id() == holder_) {
        ++surfacesOnHolder;  // held there, it could never be released
      } else if (holding_) {
        ++surfacesHeld;
        holdCv_.wait(l, [this] { return !holding_; });
      }
    }
    if (failSurfaces) {
      *error = 0x0505;
      return nullptr;
    }
    ++journal->surfacesCreated;
    return std::make_unique<FakeSurface>(w, h, journal, presentStatus);
  }
  void Post(std::function<void()> body) override { threads.emplace_back(std::move(body)); }
  uint32_t RemovedReason() const override { return 0x8253; }
  bool Lost() const override { return lost.load(); }

  // Pipeline buffers asked for from now on wait until ReleaseSurfaces (the slow device work of
  // a decoder being opened). Not on the calling thread: a call there only counts.
  void HoldSurfaces() {
    std::lock_guard<std::mutex> l(holdMutex_);
    holding_ = true;
    holder_ = std::this_thread::get_id();
  }
  void ReleaseSurfaces() {
    {
      std::lock_guard<std::mutex> l(holdMutex_);
      holding_ = false;
    }
    holdCv_.notify_all();
  }
  std::atomic<int> surfacesHeld{0};
  std::atomic<int> surfacesOnHolder{0};

  std::shared_ptr<DeviceJournal> journal = std::make_shared<DeviceJournal>();
  std::shared_ptr<std::atomic<int>> presentStatus = std::make_shared<std::atomic<int>>(0);
  bool failTargets = false;
  bool failSurfaces = false;
  std::atomic<bool> lost{false};
  std::vector<std::thread> threads;

 private:
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  bool holding_ = false;
  std::thread::id holder_;
};

// Records every log line of the video path while it lives, as "I|W|E category message".
class LogRecorder {
 public:
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& l : sink_.lines()) {
      if (l.file != qv::LogFile::native) continue;
      const char* name = l.level == qv::LogLevel::warning ? "W" : l.level == qv::LogLevel::error ? "E" : "I";
      out.push_back(std::string(name) + " " + l.category + " " + l.message);
    }
    return out;
  }
  int count(const std::string& line) {
    int n = 0;
    for (auto& l : lines())
      if (l == line) ++n;
    return n;
  }
  int countContaining(const std::string& part) {
    int n = 0;
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
  // Index of the first line equal to `line` at or after `from`; -1 when none.
  int indexOf(const std::string& line, int from = 0) {
    auto ls = lines();
    for (int i = from; i < static_cast<int>(ls.size()); ++i)
      if (ls[i] == line) return i;
    return -1;
  }
  void clear() { sink_.clear(); }

 private:
  qvtest::RecordingLogSink sink_;
};

// Output windows by display id, recording what the topology does to them.
class FakeWindows : public VideoLayerHost {
 public:
  struct Win {
    VideoDisplayGeometry geometry;
    bool shown = true;
    bool ownContent = false;  // shows an image or web page of its own
    std::shared_ptr<DisplayVisual> visual;
  };
  std::vector<std::string> windowDisplayIds() const override {
    std::vector<std::string> ids;
    for (auto& [id, w] : windows) ids.push_back(id);
    return ids;
  }
  bool prepareWindowForVideo(const std::string& id, VideoDisplayGeometry* g) override {
    auto it = windows.find(id);
    if (it == windows.end() || !it->second.shown) return false;
    events.push_back("prepare " + id);
    *g = it->second.geometry;
    return true;
  }
  void releaseWindowFromVideo(const std::string& id) override { events.push_back("release " + id); }
  void attachVideo(const std::string& id, std::shared_ptr<VideoFrameSource> source) override {
    events.push_back(std::string(source ? "attach " : "detach ") + id);
    windows[id].visual = std::dynamic_pointer_cast<DisplayVisual>(std::move(source));
  }
  std::map<std::string, Win> windows;
  std::vector<std::string> events;
};

// Polls until pred holds or a second of real time passed.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 1000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Waits until a reaper polling `players` of `journal` has finished one whole look at each and
// acted on what it read (it reads each in turn, so twice as many reads from now), or has
// destroyed one of them, which ends its looks at it.
inline bool waitForAWholeLook(PlayerJournal& journal, int players, int ms = 5000) {
  const auto destroyed = [&] {
    std::lock_guard<std::mutex> l(journal.mutex);
    return journal.destroyed;
  };
  const int reads = journal.stateReads.load(), wasDestroyed = destroyed();
  return waitUntil([&] { return journal.stateReads.load() >= reads + 2 * players || destroyed() != wasDestroyed; }, ms);
}

}  // namespace vtest
