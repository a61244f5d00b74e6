// The overlay alpha of a fade to or from black along the ease-in-out curve, truncated to 8 bits.
#pragma once

#include <cstdint>

namespace native_live_window {

struct FadeStep {
  uint8_t alpha = 0;
  bool finished = false;
};

inline FadeStep FadeAlphaAt(bool toBlack, double elapsedMs, int32_t durationMs) {
  if (elapsedMs >= durationMs) return {static_cast<uint8_t>(toBlack ? 255 : 0), true};
  const float t = static_cast<float>(elapsedMs / durationMs);
  const float eased = t < 0.5f ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) * 0.5f;
  const float alpha = toBlack ? eased * 255 : (1 - eased) * 255;
  return {static_cast<uint8_t>(static_cast<int>(alpha)), false};
}

}  // namespace native_live_window
