/*
 * Answers how long a video file plays, from remembered values first, then the extended-loop
 * service, then a probe of the file. Durations found on the way are stored by path, and failed
 * probes are remembered so that the file is not opened again. The file is read on a worker thread
 * by a function that touches none of the cache's members.
 */
#include "app/core/services/media_duration_cache.h"

#include <vector>

#include "app/core/services/extended_loop_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/utils/file_threads.h"
#include "engine/log.h"
#include "engine/method_channel.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel {

MediaDurationCache::MediaDurationCache()
    : original_([](const std::string& path) {
        return ExtendedLoopService::instance().getOriginalDurationMs(QString::fromStdString(path));
      }),
      prober_(&MediaDurationCache::probeWithLibav) {}

MediaDurationCache& MediaDurationCache::instance() {
  static auto* c = new MediaDurationCache();
  return *c;
}

std::optional<int64_t> MediaDurationCache::lookup(const std::string& path) {
  if (auto it = durations_.find(path); it != durations_.end() && it->second > 0) return it->second;
  if (original_) {
    // A missing or nonpositive answer is not stored, so the next lookup asks again.
    if (auto ms = original_(path); ms && *ms >= 1) {
      durations_[path] = *ms;
      return *ms;
    }
  }
  return std::nullopt;
}

void MediaDurationCache::put(const std::string& path, int64_t ms) {
  if (ms <= 0) return;
  // A known duration lifts the mark of an earlier failed probe.
  failed_.erase(path);
  durations_[path] = ms;
}

void MediaDurationCache::addAlias(const std::string& path, const std::string& alias) {
  if (path == alias) return;
  // Copies the value as it is now; a later put for path does not reach the alias.
  if (auto ms = lookup(path)) durations_[alias] = *ms;
}

QCoro::Task<std::optional<int64_t>> MediaDurationCache::probe(std::string path) {
  if (auto ms = lookup(path)) co_return ms;
  if (failed_.count(path)) co_return std::nullopt;
  if (auto it = inFlight_.find(path); it != inFlight_.end()) {
    // Share the running probe.
    qv::OneShot<std::optional<int64_t>> flight = it->second;
    // Waits on a copy, since the map entry is erased before the flight completes.
    const std::optional<int64_t> shared = co_await flight;
    co_return shared;
  }
  qv::OneShot<std::optional<int64_t>> flight;
  inFlight_.emplace(path, flight);
  ProbeResult r;
  try {
    r = co_await prober_(path);
  } catch (const std::exception& e) {
    r.durationMs.reset();
    r.error = e.what();
  }
  std::optional<int64_t> result;
  if (!r.error.empty()) {
    failed_.insert(path);
    qv::Log::warning("DURATION", "Duration probe failed", {{"path", qv::Value(path)}, {"error", qv::Value(r.error)}});
  } else if (r.durationMs && *r.durationMs > 0) {
    durations_[path] = *r.durationMs;
    failed_.erase(path);
    result = r.durationMs;
  } else {
    // Neither an error nor a usable duration: marked as failed too, but without a warning.
    failed_.insert(path);
  }
  // The outcome is recorded and the entry removed before the waiters wake, so one that probes
  // again finds the outcome and not a finished flight.
  inFlight_.erase(path);
  flight.complete(result);
  co_return result;
}

QCoro::Task<MediaDurationCache::ProbeResult> MediaDurationCache::probeWithLibav(std::string path) {
  std::function<ProbeResult(const QString&)> open = [path](const QString&) {
    ProbeResult r;
    AVFormatContext* ctx = nullptr;
    int rc = avformat_open_input(&ctx, path.c_str(), nullptr, nullptr);
    // avformat_open_input frees the context itself on failure, so there is nothing to close here.
    if (rc < 0) {
      char buf[256];
      av_strerror(rc, buf, sizeof(buf));
      r.error = buf;
      return r;
    }
    rc = avformat_find_stream_info(ctx, nullptr);
    if (rc < 0) {
      char buf[256];
      av_strerror(rc, buf, sizeof(buf));
      r.error = buf;
    } else {
      int64_t ms = 0;
      const int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      // The video stream's own length is preferred to the container's, which may include longer
      // audio. A duration of 90000 in units of 1/30000 s gives 3000 ms.
      if (video >= 0 && ctx->streams[video]->duration > 0) {
        const AVStream* s = ctx->streams[video];
        ms = av_rescale_q(s->duration, s->time_base, AVRational{1, 1000});
      } else if (ctx->duration > 0) {
        // ctx->duration counts microseconds, so 2500999 becomes 2500 ms. With no known length ms
        // stays 0, which probe treats as a failure.
        ms = ctx->duration / (AV_TIME_BASE / 1000);
      }
      r.durationMs = ms;
    }
    avformat_close_input(&ctx);
    return r;
  };
  ProbeResult probed = co_await onFileThread(QString::fromStdString(path), std::move(open));
  co_return probed;
}

}  // namespace quorvel
