// Playing time of video files by path, so sync groups can be formed before any preview player
// has opened them: from opened players (put), the extended-loop service's record of the source
// length, or one probe of the file. Concurrent probes of one path share one probe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <qcoro/qcorotask.h>

#include "engine/one_shot.h"

namespace quorvel {

class MediaDurationCache {
 public:
  // What a probe found: a duration (may be ≤ 0) or an error text.
  struct ProbeResult {
    std::optional<int64_t> durationMs;
    std::string error;
  };
  using Prober = std::function<QCoro::Task<ProbeResult>(std::string path)>;
  using OriginalDurationLookup = std::function<std::optional<int64_t>(const std::string& path)>;

  MediaDurationCache();
  static MediaDurationCache& instance();

  std::optional<int64_t> lookup(const std::string& path);
  void put(const std::string& path, int64_t ms);
  void addAlias(const std::string& path, const std::string& alias);
  QCoro::Task<std::optional<int64_t>> probe(std::string path);

  // The extended-loop service's unextended durations.
  void setOriginalDurationLookup(OriginalDurationLookup lookup) { original_ = std::move(lookup); }
  // Replaces the file probe (tests).
  void setProber(Prober prober) { prober_ = std::move(prober); }

  // Opens the file with libavformat on a worker thread and reads its duration in whole ms.
  static QCoro::Task<ProbeResult> probeWithLibav(std::string path);

 private:
  std::map<std::string, int64_t> durations_;
  std::map<std::string, qv::OneShot<std::optional<int64_t>>> inFlight_;  // running probes, shared by callers
  std::set<std::string> failed_;
  OriginalDurationLookup original_;
  Prober prober_;
};

}  // namespace quorvel
