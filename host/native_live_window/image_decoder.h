// Decoding of image files for output windows: animated GIFs composed frame by frame onto their
// logical screen (our own composition, within a memory budget), and still images of any format
// Qt reads. Both refuse images larger than the texture limit before allocating pixels.
#pragma once

#include <cstdint>
#include <string>

#include "host/native_live_window/live_types.h"

namespace native_live_window {

constexpr uint64_t kAnimationBudgetBytes = 0x10000000;  // 256 MB of composed frames
constexpr uint32_t kDefaultFrameDelayMs = 100;
constexpr uint32_t kMinFrameDelayMs = 20;
// The largest texture side the output windows draw.
constexpr uint32_t kMaxTextureSide = 16384;

// Fills `out` with every frame of a GIF with two or more frames. False (and `out` emptied) for
// anything else: not a GIF, one frame, no usable canvas, over the budget (logs a GIF warning),
// a damaged frame, or a canvas beyond the texture limit.
bool DecodeAnimatedGifFile(const std::string& path, DecodedAnimation& out);

// Fills `out` with the first frame of any image Qt reads, as BGRA. False (and `out` emptied)
// when the file cannot be read or is beyond the texture limit.
bool DecodeStaticImageFile(const std::string& path, DecodedImage& out);

// The frame delay of a GIF graphic control block, in ms (value in hundredths of a second).
inline uint32_t GifDelayMs(int hundredths, bool present) {
  if (!present) return kDefaultFrameDelayMs;
  uint32_t ms = static_cast<uint32_t>(hundredths) * 10;
  return ms < kMinFrameDelayMs ? kDefaultFrameDelayMs : ms;
}

}  // namespace native_live_window
