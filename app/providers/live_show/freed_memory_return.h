// Hands the memory a live run freed back to the system once the run has ended, and again while the
// program stays without a run.
//
// A live run's decoders, render and worker threads free hundreds of MB of video frames and
// buffers; malloc keeps what they freed (in its arenas' free lists and the free tops of their
// heaps) for later use, so after Stop the idle editor stays that much larger than before the run.
// Handing it back (glibc's malloc_trim) walks every arena, one at a time with that arena's lock
// held, and tells the kernel which pages are free: it runs on a thread of its own, never on the
// GUI thread, and a thread that allocates meanwhile waits at most for the one arena being walked.
// Nothing is handed back while a run goes on: its decoders would take the memory again at once,
// and fresh pages are slow to touch.
//
// When: kAfterRunMs after a run has ended (its windows and decoders have gone by then), again
// kSettledMs after it (the worker threads Qt's pool kept for the run end after 30 s without work,
// and what they held is free only then), then every kIdleEveryMs while no run starts. Each
// hand-back is logged with the resident memory before and after and how long it took.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/clock.h"
#include "engine/notifier.h"

namespace quorvel {

class LiveDisplayNotifier;

class FreedMemoryReturn {
 public:
  // What handing back is: by default malloc_trim(0). Called on the hand-back thread.
  using HandBack = std::function<void()>;

  static constexpr int64_t kAfterRunMs = 5000;
  static constexpr int64_t kSettledMs = 45000;
  static constexpr int64_t kIdleEveryMs = 10 * 60 * 1000;

  FreedMemoryReturn(LiveDisplayNotifier& live, qv::Clock& clock, HandBack handBack = handBackFreedMemory);
  // Waits for a hand-back under way.
  ~FreedMemoryReturn();
  FreedMemoryReturn(const FreedMemoryReturn&) = delete;
  FreedMemoryReturn& operator=(const FreedMemoryReturn&) = delete;

  // The hand-backs started so far, and those finished (tests and diagnostics).
  int started() const { return started_; }
  int finished() const { return finished_.load(); }

  // malloc_trim(0) where the C library has it; nothing elsewhere.
  static void handBackFreedMemory();

 private:
  void liveChanged(bool live);
  // Starts a hand-back on its thread unless one is still under way.
  void startHandBack(const char* when);

  qv::Clock& clock_;
  HandBack handBack_;
  qv::Subscription listening_;
  bool live_ = false;
  qv::Timer afterRun_;
  qv::Timer settled_;
  qv::Timer idle_;
  std::thread worker_;
  std::atomic<bool> busy_{false};
  int started_ = 0;
  std::atomic<int> finished_{0};
};

}  // namespace quorvel
