/*
 * Turns raw display-service changes into a decision on whether a live run may go on. The notifier
 * waits for a burst of changes to settle, captures the list as a snapshot and publishes it when
 * its digest is new. The supervisor, listening to the notifier, is armed by reconcileLifecycle,
 * which freezes the current snapshot as baseline; later snapshots are classified against that
 * baseline, not against one another. A structuralStop result tells the screen and then starts the
 * stop, while an ignore result is just recorded and logged.
 */
#include "app/providers/display_topology/display_topology.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/primary_display.h"
#include "app/core/services/sync_log_service.h"
#include "engine/log.h"

namespace quorvel {
namespace {

// Rounding hides sub-pixel noise in the edges: 1919.6 and 1920.4 both become 1920 and so compare
// equal.
int64_t roundEdge(double v) { return static_cast<int64_t>(std::llround(v)); }  // halves away from zero

// to_chars gives the shortest text that reads back as the same double. A whole number gets ".0" (1
// becomes "1.0", 1.25 stays as it is); the searched letters leave exponents, "nan" and "inf"
// without it.
std::string shortestDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

const DisplayInfo* byId(const std::vector<DisplayInfo>& l, const std::string& id) {
  for (const auto& d : l)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace

// Each display becomes one text part, and the parts are sorted, so the order in which displays are
// reported has no effect. A display "A" with edges 0, 0, 1920.4 and 1080 and scale 1 starts as
// "A|0,0,1920,1080|1.0|". An empty list gives an empty digest.
std::string DisplayTopologySnapshot::digestOf(const std::vector<DisplayInfo>& displays) {
  std::vector<std::string> parts;
  for (const auto& d : displays) {
    parts.push_back(d.id + "|" + std::to_string(roundEdge(d.bounds.left)) + "," +
                    std::to_string(roundEdge(d.bounds.top)) + "," + std::to_string(roundEdge(d.bounds.right)) + "," +
                    std::to_string(roundEdge(d.bounds.bottom)) + "|" + shortestDouble(d.scaleFactor) + "|" +
                    std::to_string(d.dpi) + "|" + (d.isPrimary ? "true" : "false"));
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ";" : "") + parts[i];
  return out;
}

DisplayTopologySnapshot DisplayTopologySnapshot::capture(const std::vector<DisplayInfo>& displays) {
  return {displays, digestOf(displays)};
}

const char* topologyChangeBucketName(TopologyChangeBucket b) {
  return b == TopologyChangeBucket::ignore ? "ignore" : "structuralStop";
}

const char* topologyChangeReasonName(TopologyChangeReason r) {
  switch (r) {
    case TopologyChangeReason::noChange: return "noChange";
    case TopologyChangeReason::displaySetChanged: return "displaySetChanged";
    case TopologyChangeReason::primaryChanged: return "primaryChanged";
    case TopologyChangeReason::boundsChanged: return "boundsChanged";
    case TopologyChangeReason::dpiOnlyChanged: return "dpiOnlyChanged";
  }
  return "?";
}

std::string TopologyChangeClassification::toString() const {
  return std::string("TopologyChangeClassification(") + topologyChangeBucketName(bucket) + ", " +
         topologyChangeReasonName(reason) + ")";
}

// The checks run from the gravest change down and the first match wins, so a display that vanished
// while others moved is reported as displaySetChanged.
TopologyChangeClassification classifyTopologyChange(const DisplayTopologySnapshot& b,
                                                    const DisplayTopologySnapshot& c) {
  using B = TopologyChangeBucket;
  using R = TopologyChangeReason;
  if (b.digest == c.digest) return {B::ignore, R::noChange};
  if (b.displays.size() != c.displays.size()) return {B::structuralStop, R::displaySetChanged};
  std::set<std::string> bIds, cIds;
  for (const auto& d : b.displays) bIds.insert(d.id);
  for (const auto& d : c.displays) cIds.insert(d.id);
  // With equal set sizes, inclusion means equality: {A, B} against {A, C} passes the size test and
  // fails here.
  if (bIds.size() != cIds.size() || !std::includes(bIds.begin(), bIds.end(), cIds.begin(), cIds.end()))
    return {B::structuralStop, R::displaySetChanged};
  const DisplayInfo* bp = primaryOrFirstDisplay(b.displays);
  const DisplayInfo* cp = primaryOrFirstDisplay(c.displays);
  // Tested before the bounds, so a change of primary that also shifts the edges is reported as
  // primaryChanged.
  if (bp && cp && bp->id != cp->id) return {B::structuralStop, R::primaryChanged};
  for (const auto& bd : b.displays) {
    const DisplayInfo* cd = byId(c.displays, bd.id);
    // The id sets match by now, so the lookup should succeed; the check guards the dereferences
    // below.
    if (!cd) return {B::structuralStop, R::displaySetChanged};
    if (roundEdge(bd.bounds.left) != roundEdge(cd->bounds.left) ||
        roundEdge(bd.bounds.top) != roundEdge(cd->bounds.top) ||
        roundEdge(bd.bounds.right) != roundEdge(cd->bounds.right) ||
        roundEdge(bd.bounds.bottom) != roundEdge(cd->bounds.bottom))
      return {B::structuralStop, R::boundsChanged};
  }
  return {B::ignore, R::dpiOnlyChanged};
}

// The base class is built first, so it reads the initial list through the parameter before that is
// moved into displays_. Subscribing waits for the body, when the members the callback uses exist.
DisplayTopologyNotifier::DisplayTopologyNotifier(std::function<std::vector<DisplayInfo>()> displays,
                                                 std::function<std::function<void()>(std::function<void()>)> subscribe,
                                                 qv::Clock& clock)
    : qv::Notifier<DisplayTopologySnapshot>(DisplayTopologySnapshot::capture(displays())),
      displays_(std::move(displays)),
      clock_(clock) {
  unsubscribe_ = subscribe([this]() { onDisplayServiceChange(); });
}

std::unique_ptr<DisplayTopologyNotifier> DisplayTopologyNotifier::forDisplayService(DisplayService& service,
                                                                                    qv::Clock& clock) {
  // The lambdas hold the service by reference, so it must outlive the notifier, whose dispose
  // still calls removeListener.
  return std::make_unique<DisplayTopologyNotifier>([&service]() { return service.displays(); },
                                                   [&service](std::function<void()> cb) -> std::function<void()> {
                                                     int id = service.addListener(std::move(cb));
                                                     return [&service, id]() { service.removeListener(id); };
                                                   },
                                                   clock);
}

DisplayTopologyNotifier::~DisplayTopologyNotifier() { dispose(); }

void DisplayTopologyNotifier::dispose() {
  debounce_.cancel();
  // The exchange empties unsubscribe_ before calling it, so an explicit dispose followed by the
  // destructor removes the listener once.
  if (unsubscribe_) std::exchange(unsubscribe_, nullptr)();
  qv::Notifier<DisplayTopologySnapshot>::dispose();
}

void DisplayTopologyNotifier::onDisplayServiceChange() {
  // A new change replaces the pending timer: changes at 0, 100 and 250 ms lead to one settle at
  // 550 ms.
  debounce_ = clock_.singleShot(300, [this]() { settle(); });
}

void DisplayTopologyNotifier::settle() {
  // The list is read now, not when the change came, so a display that dropped out and returned
  // within the burst yields the old digest and publishes nothing.
  auto snapshot = DisplayTopologySnapshot::capture(displays_());
  if (snapshot.digest != state().digest) setState(std::move(snapshot));
}

LiveTopologySupervisorState LiveTopologySupervisorState::copyWith(std::optional<bool> a,
                                                                  std::optional<DisplayTopologySnapshot> baseline,
                                                                  std::optional<TopologyChangeClassification> last,
                                                                  bool clearBaseline, bool clearLast) const {
  // An empty optional means "keep", so clearing needs its own flags; they are applied last and win
  // over a value passed along.
  LiveTopologySupervisorState s = *this;
  if (a) s.armed = *a;
  if (baseline) s.baselineSnapshot = std::move(baseline);
  if (last) s.lastClassification = last;
  if (clearBaseline) s.baselineSnapshot.reset();
  if (clearLast) s.lastClassification.reset();
  return s;
}

LiveTopologySupervisor::LiveTopologySupervisor(DisplayTopologyNotifier& topology, std::function<void()> stopLive)
    : topology_(topology), stopLive_(std::move(stopLive)) {
  topologySub_ = topology_.addListener(
      [this](const DisplayTopologySnapshot&, const DisplayTopologySnapshot& next) { onTopologySnapshot(next); });
}

void LiveTopologySupervisor::reconcileLifecycle(bool isLive, bool isControllerMode, bool isTransitioning) {
  // Acts only when the wanted state differs from the armed flag, so repeated calls do not move the
  // baseline. Arming waits until the transition is over and drops the previous classification;
  // disarming drops the baseline but keeps the classification.
  const bool shouldArm = isLive && !isControllerMode && !isTransitioning;
  if (shouldArm && !state().armed) {
    auto baseline = topology_.state();
    setState(state().copyWith(true, baseline, std::nullopt, false, true));
    qv::Log::info("TOPOLOGY", "Supervisor armed",
                  {{"displayCount", qv::Value(static_cast<int64_t>(baseline.displays.size()))},
                   {"digestPrefix", qv::Value(baseline.digest.substr(0, 32))}});
  } else if (!shouldArm && state().armed) {
    setState(state().copyWith(false, std::nullopt, std::nullopt, true, false));
    qv::Log::verbose("TOPOLOGY", "Supervisor disarmed");
  }
}

void LiveTopologySupervisor::onTopologySnapshot(const DisplayTopologySnapshot& snapshot) {
  const auto& s = state();
  // An empty baseline is no basis for comparison: the first display to appear would count as a
  // changed set and stop the run.
  if (!s.armed || !s.baselineSnapshot || s.baselineSnapshot->displays.empty()) return;
  if (snapshot.digest == s.baselineSnapshot->digest) return;
  auto classification = classifyTopologyChange(*s.baselineSnapshot, snapshot);
  // Counted before setState, because s refers to the state being replaced.
  const auto baselineCount = static_cast<int64_t>(s.baselineSnapshot->displays.size());
  setState(s.copyWith(std::nullopt, std::nullopt, classification));
  qv::Log::info("TOPOLOGY", "Topology change observed during live",
                {{"reason", qv::Value(topologyChangeReasonName(classification.reason))},
                 {"bucket", qv::Value(topologyChangeBucketName(classification.bucket))},
                 {"baselineDisplays", qv::Value(baselineCount)},
                 {"currentDisplays", qv::Value(static_cast<int64_t>(snapshot.displays.size()))}});
  if (classification.bucket == TopologyChangeBucket::structuralStop) handleStructuralStop(classification.reason);
}

void LiveTopologySupervisor::handleStructuralStop(TopologyChangeReason reason) {
  SyncLogService::instance().info("Structural topology change — stopping live");
  // The screen hears the reason before the stop starts; either callback may be empty.
  if (screen_.onStructuralStop) screen_.onStructuralStop(reason);
  if (stopLive_) stopLive_();
}

}  // namespace quorvel
