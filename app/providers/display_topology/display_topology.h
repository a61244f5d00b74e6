// Display topology supervision during a fullscreen live run: display-service changes become
// debounced, de-duplicated snapshots; the supervisor compares each with the baseline taken when
// live was established and stops live on a structural change (display set, primary, bounds).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/services/display_info.h"
#include "engine/clock.h"
#include "engine/notifier.h"

namespace quorvel {

class DisplayService;

struct DisplayTopologySnapshot {
  std::vector<DisplayInfo> displays;
  std::string digest;

  static DisplayTopologySnapshot capture(const std::vector<DisplayInfo>& displays);
  // Order-, name- and work-area-independent summary of the list.
  static std::string digestOf(const std::vector<DisplayInfo>& displays);
  bool operator==(const DisplayTopologySnapshot& o) const { return digest == o.digest; }
};

enum class TopologyChangeBucket { ignore, structuralStop };
enum class TopologyChangeReason { noChange, displaySetChanged, primaryChanged, boundsChanged, dpiOnlyChanged };
const char* topologyChangeBucketName(TopologyChangeBucket b);
const char* topologyChangeReasonName(TopologyChangeReason r);

struct TopologyChangeClassification {
  TopologyChangeBucket bucket = TopologyChangeBucket::ignore;
  TopologyChangeReason reason = TopologyChangeReason::noChange;
  std::string toString() const;
  bool operator==(const TopologyChangeClassification&) const = default;
};

TopologyChangeClassification classifyTopologyChange(const DisplayTopologySnapshot& baseline,
                                                    const DisplayTopologySnapshot& current);

// Publishes a new snapshot 300 ms after the last of a burst of display changes, and only when
// its digest differs from the published one.
class DisplayTopologyNotifier : public qv::Notifier<DisplayTopologySnapshot> {
 public:
  // `displays` reads the current list; `subscribe` registers the change callback and returns
  // the function that removes it.
  DisplayTopologyNotifier(std::function<std::vector<DisplayInfo>()> displays,
                          std::function<std::function<void()>(std::function<void()>)> subscribe,
                          qv::Clock& clock = qv::Clock::instance());
  static std::unique_ptr<DisplayTopologyNotifier> forDisplayService(DisplayService& service,
                                                                    qv::Clock& clock = qv::Clock::instance());
  ~DisplayTopologyNotifier() override;
  void dispose() override;

 private:
  void onDisplayServiceChange();
  void settle();

  std::function<std::vector<DisplayInfo>()> displays_;
  std::function<void()> unsubscribe_;
  qv::Clock& clock_;
  qv::Timer debounce_;
};

struct LiveTopologySupervisorState {
  bool armed = false;
  std::optional<DisplayTopologySnapshot> baselineSnapshot;
  std::optional<TopologyChangeClassification> lastClassification;

  LiveTopologySupervisorState copyWith(std::optional<bool> armed = std::nullopt,
                                       std::optional<DisplayTopologySnapshot> baselineSnapshot = std::nullopt,
                                       std::optional<TopologyChangeClassification> lastClassification = std::nullopt,
                                       bool clearBaseline = false, bool clearLastClassification = false) const;
};

// What the main screen lends while it is shown (empty: no screen, and a stop tells nobody).
struct LiveTopologyScreenPort {
  // Shows the "live stopped" warning.
  std::function<void(TopologyChangeReason)> onStructuralStop;
};

class LiveTopologySupervisor : public qv::Notifier<LiveTopologySupervisorState> {
 public:
  // `stopLive` starts the Go Live orchestrator's stop (not awaited).
  LiveTopologySupervisor(DisplayTopologyNotifier& topology, std::function<void()> stopLive);

  // Run whenever the live display state or the Go Live state changes.
  void reconcileLifecycle(bool isLive, bool isControllerMode, bool isTransitioning);

  void setScreenPort(LiveTopologyScreenPort port) { screen_ = std::move(port); }
  const LiveTopologyScreenPort& screenPort() const { return screen_; }

 private:
  void onTopologySnapshot(const DisplayTopologySnapshot& snapshot);
  void handleStructuralStop(TopologyChangeReason reason);

  DisplayTopologyNotifier& topology_;
  std::function<void()> stopLive_;
  LiveTopologyScreenPort screen_;
  qv::Subscription topologySub_;
};

}  // namespace quorvel
