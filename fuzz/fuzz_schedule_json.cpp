// Fuzzes the stored schedule reader: any text must either parse or be refused with a reason,
// and what parses must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/models/combined_schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = quorvel::parseCombinedSchedule(text);
  if (!parsed.schedule) {
    if (parsed.error.empty()) __builtin_trap();  // a refusal must say why
    return 0;
  }
  const std::string written = parsed.schedule->toJsonText();
  const auto again = quorvel::parseCombinedSchedule(written);
  if (!again.schedule || again.schedule->toJsonText() != written) __builtin_trap();
  return 0;
}
