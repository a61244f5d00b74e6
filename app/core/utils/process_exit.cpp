/*
 * Ends the process through _exit, which skips static destructors and exit handlers; that is why
 * the stdio buffers are flushed by hand first.
 */
#include "app/core/utils/process_exit.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace quorvel {

void exitProcessNow(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

void armExitWatchdog(int64_t ms) {
  static std::atomic<bool> armed{false};
  // exchange returns the previous value, so of several simultaneous callers just one starts the
  // thread.
  if (armed.exchange(true)) return;
  std::thread([ms]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::fputs("Quorvel: close sequence did not finish in time - exiting\n", stderr);
    exitProcessNow(0);
  }).detach();
}

}  // namespace quorvel
