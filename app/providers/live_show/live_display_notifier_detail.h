// What the three files of LiveDisplayNotifier share (live_display_notifier.cpp: going live,
// stopping, transport, position timers; live_display_notifier_local_sync.cpp: local sync between
// the displays; live_display_notifier_watchdog.cpp: watchdog and decoder recovery). Private to
// them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"
#include "app/core/services/display_info.h"
#include "engine/log.h"
#include "engine/value.h"

namespace quorvel::live_display_detail {

constexpr int64_t kPositionTickMs = 200;
constexpr int64_t kSyncTickMs = 200;
// How long after it was read the master position is carried on (a few ticks).
constexpr int64_t kPositionCarryLimitMs = 1000;
// The moment a position answered between two times was read: halfway, whole ms.
inline int64_t readMidpoint(int64_t askedAtMs, int64_t answeredAtMs) {
  return askedAtMs + (answeredAtMs - askedAtMs) / 2;
}
constexpr int64_t kWatchdogTickMs = 5000;
constexpr int64_t kSceneTransitionBlockMs = 20000;
constexpr int64_t kRebuildTimeoutMs = 10000;
constexpr int kStuckLimit = 3;
constexpr int kOverToleranceTicks = 5;
constexpr int64_t kMaxDriftMs = 60000;
// A local sync correction is a held seek: the display shows where its group's source will be when
// the seek is due, and resumes then. The time until then must cover the seek, which decodes from
// the key frame before the position: a few hundred ms on all-intra clips, seconds for clips with
// key frames seconds apart on a loaded machine. It is learned from each display's landings (the
// slowest recent one, half again, and a margin), within these bounds; kDefaultCorrectionLeadMs
// before the first.
constexpr int64_t kDefaultCorrectionLeadMs = 600;
constexpr int64_t kMinCorrectionLeadMs = 300;
constexpr int64_t kMaxCorrectionLeadMs = 8000;
constexpr int64_t kCorrectionMarginMs = 100;
// A client's first Go Live held on the server's timeline, before any of its starts has landed: its
// seek comes right after its files were opened and takes 410 ms at load 6, 650 ms at load 15 and
// up to 950 ms at load 20, so the first picture is the server's only with a second's lead; the
// price is half a second more of dark outputs on a quiet machine, once.
constexpr int64_t kFirstGoLiveLeadMs = 1000;
// The slowest recent landing, with one more that took `tookMs`: a seek's time depends on how far
// its position lies from the key frame before it and on the load, so one quick landing does not
// shorten the next seek's time much.
inline int64_t slowestLanding(std::optional<int64_t> slowest, int64_t tookMs) {
  return slowest ? std::max(tookMs, *slowest * 3 / 4) : tookMs;
}
// The time a held seek is given to land after the slowest recent landing (`beforeAny` before the
// first).
inline int64_t leadAfterLandings(std::optional<int64_t> slowest, int64_t beforeAny = kDefaultCorrectionLeadMs) {
  if (!slowest) return beforeAny;
  return std::clamp(*slowest * 3 / 2 + kCorrectionMarginMs, kMinCorrectionLeadMs, kMaxCorrectionLeadMs);
}
// A display ahead of its source by up to this much is held (paused) until the source reaches it
// instead of being sent back; kAheadHoldMarginMs more leaves room for the time the request takes.
constexpr int64_t kMaxAheadHoldMs = 8000;
constexpr int64_t kAheadHoldMarginMs = 200;
// A correction that has not landed after this long no longer keeps its display from being judged
// (the watchdog sees to a decoder that stopped).
constexpr int64_t kCorrectionLandingLimitMs = 15000;
constexpr int64_t kAdvanceMs = 100;
constexpr size_t kHistorySize = 5;

inline std::string errorText(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
  }
  return "unknown error";
}

// Log data is built outside the coroutines: braced containers inside coroutine frames are not
// safe with this compiler.
inline qv::LogData dataOf(std::initializer_list<qv::LogData::Entry> entries) { return qv::LogData(entries); }

inline qv::LogData errorData(const std::string& error) { return qv::LogData{{"error", qv::Value(error)}}; }

inline qv::Value idList(const std::vector<std::string>& ids) {
  qv::ValueList l;
  for (const auto& id : ids) l.emplace_back(id);
  return qv::Value(std::move(l));
}

inline qv::Value intList(const std::deque<int64_t>& values) {
  qv::ValueList l;
  for (int64_t v : values) l.emplace_back(v);
  return qv::Value(std::move(l));
}

inline std::string displayLine(const DisplayInfo& d) {
  return "Display: " + d.name + " (" + d.id + ") - " + std::to_string(d.width()) + "x" + std::to_string(d.height()) +
         " at (" + std::to_string(static_cast<int64_t>(d.bounds.left)) + ", " +
         std::to_string(static_cast<int64_t>(d.bounds.top)) + "), isPrimary=" + (d.isPrimary ? "true" : "false");
}

inline bool isVideo(const std::optional<MediaItem>& item) { return item && item->isVideo(); }

}  // namespace quorvel::live_display_detail
