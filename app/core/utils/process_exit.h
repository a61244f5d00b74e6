// Ending the process from the main program: the close sequence and the another-instance notice
// end it with a code and nothing after that runs (no teardown of windows, decoders or web views
// that could hang). A watchdog ends it after a limit even when the event loop is blocked.
#pragma once

#include <cstdint>

namespace quorvel {

// Flushes the standard streams and ends the process at once with `code`.
[[noreturn]] void exitProcessNow(int code);
// Ends the process with 0 after `ms`, from a thread of its own (armed once; later calls are ignored).
void armExitWatchdog(int64_t ms);

}  // namespace quorvel
