// A recording video layer for tests of the live output plug-in: it remembers every call, answers
// the topology from a settable response, and keeps opacity fades pending until the test ends them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/native_live_window/video_layer.h"

namespace native_live_window {

// A still frame source: reports a texture id the test chose and counts pulls.
class FakeFrameSource final : public VideoFrameSource {
 public:
  explicit FakeFrameSource(VideoFrame frame = {}) : frame_(frame) {}
  bool acquireFrame(VideoFrame& out) override {
    ++acquired;
    out = frame_;
    return frame_.texture != 0;
  }
  void releaseFrame() override { ++released; }
  void setChangeListener(std::function<void()> changed) override { listener = std::move(changed); }
  // The picture changed, as the compositor would tell it.
  void change() {
    if (listener) listener();
  }
  int acquired = 0;
  int released = 0;
  std::function<void()> listener;

 private:
  VideoFrame frame_;
};

class FakeVideoLayer final : public VideoLayer {
 public:
  struct Call {
    std::string method;
    std::string displayId;
    double number = 0;  // volume, opacity, position
    bool flag = false;  // paused
  };

  void setVideoTopology(const qv::ValueMap& args, VideoAnswer answer) override {
    calls.push_back({"setVideoTopology", {}, 0, false});
    lastTopology = args;
    active = true;
    answer(topologyResponse);
  }
  void prepareVideoDecoders(const qv::ValueMap& args, VideoAnswer answer) override {
    calls.push_back({"prepareVideoDecoders", {}, 0, false});
    lastPreparation = args;
    answer(qv::MethodResponse::success(true));
  }
  void setVideoOpacity(float opacity, int64_t durationMs, VideoDone done) override {
    calls.push_back({"setVideoOpacity", {}, opacity, false});
    if (durationMs <= 0 || !active) {
      done();
      return;
    }
    endFades();  // a new fade cancels the running one
    pendingFades.push_back(std::move(done));
  }
  void setVolumeForDisplay(const std::string& id, double v) override {
    calls.push_back({"setVolumeForDisplay", id, v, false});
  }
  void setVideoPausedForDisplay(const std::string& id, bool p) override {
    calls.push_back({"setVideoPausedForDisplay", id, 0, p});
  }
  void setVideoPausedAll(bool p) override { calls.push_back({"setVideoPausedAll", {}, 0, p}); }
  int64_t getPositionForDisplay(const std::string& id) override {
    calls.push_back({"getPositionForDisplay", id, 0, false});
    auto it = positions.find(id);
    return it == positions.end() ? 0 : it->second;
  }
  std::optional<VideoPlayed> getPlayedForDisplay(const std::string& id) override {
    calls.push_back({"getPlayedForDisplay", id, 0, false});
    auto it = played.find(id);
    if (it == played.end()) return std::nullopt;
    return it->second;
  }
  void seekToForDisplay(const std::string& id, int64_t pos) override {
    calls.push_back({"seekToForDisplay", id, static_cast<double>(pos), false});
  }
  // The due time goes in displayId after the display, as "<id> <due>"; the landing waits in
  // `landings`.
  void seekToForDisplayHeld(const std::string& id, int64_t pos, int64_t dueInMs, VideoDone landed) override {
    calls.push_back({"seekToForDisplayHeld", id + " " + std::to_string(dueInMs), static_cast<double>(pos), false});
    landings.push_back(std::move(landed));
  }
  void seekToAll(int64_t pos) override { calls.push_back({"seekToAll", {}, static_cast<double>(pos), false}); }
  // The due time goes in displayId, as text; the landing waits in `landings` for the test.
  void seekToAllHeld(int64_t pos, int64_t dueInMs, VideoDone landed) override {
    calls.push_back({"seekToAllHeld", std::to_string(dueInMs), static_cast<double>(pos), false});
    landings.push_back(std::move(landed));
  }
  // The time it lasts goes in displayId, as text; its end waits in `landings`. Refused (false)
  // while no topology is active.
  bool nudgeAll(int64_t gainMs, int64_t overMs, VideoDone done) override {
    calls.push_back({"nudgeAll", std::to_string(overMs), static_cast<double>(gainMs), false});
    if (!active) return false;
    landings.push_back(std::move(done));
    return true;
  }
  bool topologyActive() const override { return active; }
  bool shutdown() override {
    calls.push_back({"shutdown", {}, 0, false});
    endFades();
    bool was = active;
    active = false;
    return was;
  }
  void windowClosed(const std::string& id) override { calls.push_back({"windowClosed", id, 0, false}); }

  // Ends every pending opacity fade.
  void endFades() {
    auto fades = std::move(pendingFades);
    pendingFades.clear();
    for (auto& d : fades) d();
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.method);
    return out;
  }

  std::vector<Call> calls;
  std::vector<VideoDone> landings;
  qv::ValueMap lastTopology;
  qv::ValueMap lastPreparation;
  qv::MethodResponse topologyResponse = qv::MethodResponse::success(true);
  std::map<std::string, int64_t> positions;
  std::map<std::string, VideoPlayed> played;
  std::vector<VideoDone> pendingFades;
  bool active = false;
};

}  // namespace native_live_window
