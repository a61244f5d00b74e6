// For the few tests that leave a coroutine suspended for good on purpose (a completion dropped
// before it completes, an answer that never comes): the frame of such a coroutine is never freed,
// by design, and the leak checker of the sanitizer build would report it as lost. Allocations made
// while a LeaksIgnored lives are not reported; in any other build it does nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qvtest {

class LeaksIgnored {
 public:
#if defined(__SANITIZE_ADDRESS__)
  LeaksIgnored() { __lsan_disable(); }
  ~LeaksIgnored() { __lsan_enable(); }
#else
  // User-provided, so that a guard nobody reads is no unused variable.
  LeaksIgnored() {}
  ~LeaksIgnored() {}
#endif
  LeaksIgnored(const LeaksIgnored&) = delete;
  LeaksIgnored& operator=(const LeaksIgnored&) = delete;
};

}  // namespace qvtest
