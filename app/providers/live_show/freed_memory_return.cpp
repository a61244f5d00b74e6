/*
 * Runs a hand-back of freed heap memory on a worker thread while nothing is live, and logs
 * resident memory before and after. Changes of the live state cancel and set the timers, and each
 * timer that fires tries to start one worker. A start that comes during a live run or while a
 * worker is still busy is dropped, not queued.
 */
#include "app/providers/live_show/freed_memory_return.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdio>

#include "app/providers/live_show/live_display_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// Resident memory of the process in MB (-1 when it cannot be read).
double residentMb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long size = 0, resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  if (read != 2) return -1;
  // statm counts pages, not bytes: 25600 pages of 4096 bytes give 100 MB.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// For example, 12.34 becomes 123.9, is cut to 123 and gives 12.3.
double roundedTenth(double v) { return static_cast<double>(static_cast<int64_t>(v * 10.0 + 0.5)) / 10.0; }

}  // namespace

void FreedMemoryReturn::handBackFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

FreedMemoryReturn::FreedMemoryReturn(LiveDisplayNotifier& live, qv::Clock& clock, HandBack handBack)
    : clock_(clock), handBack_(std::move(handBack)) {
  listening_ = live.addListener([this](const LiveDisplayState& before, const LiveDisplayState& now) {
    if (before.isLive != now.isLive) liveChanged(now.isLive);
  });
  live_ = live.state().isLive;
  if (!live_) idle_ = clock_.periodic(kIdleEveryMs, [this] { startHandBack("idle"); });
}

FreedMemoryReturn::~FreedMemoryReturn() {
  listening_.cancel();
  afterRun_.cancel();
  settled_.cancel();
  idle_.cancel();
  // The worker uses members of this object, so destruction waits for a running hand-back to end.
  if (worker_.joinable()) worker_.join();
}

void FreedMemoryReturn::liveChanged(bool live) {
  live_ = live;
  afterRun_.cancel();
  settled_.cancel();
  idle_.cancel();
  if (live) return;
  afterRun_ = clock_.singleShot(kAfterRunMs, [this] { startHandBack("after a live run"); });
  settled_ = clock_.singleShot(kSettledMs, [this] { startHandBack("after a live run, settled"); });
  idle_ = clock_.periodic(kIdleEveryMs, [this] { startHandBack("idle"); });
}

void FreedMemoryReturn::startHandBack(const char* when) {
  // live_ is tested first, so a start skipped for a live run leaves busy_ unset and cannot block
  // later ones.
  if (live_ || busy_.exchange(true)) return;
  // The thread before has ended (it cleared the flag last): joining it does not wait.
  if (worker_.joinable()) worker_.join();
  ++started_;
  // Only the pointer is captured; callers must pass text that outlives the thread, as the string
  // literals here do.
  worker_ = std::thread([this, when] {
    const double before = residentMb();
    const auto start = std::chrono::steady_clock::now();
    handBack_();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double after = residentMb();
    qv::Log::info("MEMORY", "Freed memory handed back to the system",
                  {{"when", qv::Value(std::string(when))},
                   {"residentBeforeMb", qv::Value(roundedTenth(before))},
                   {"residentAfterMb", qv::Value(roundedTenth(after))},
                   {"ms", qv::Value(roundedTenth(ms))}});
    ++finished_;
    busy_ = false;
  });
}

}  // namespace quorvel
