// Value types shared by the live output plug-in and its output windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace native_live_window {

// One display covered by an output window (virtual-screen pixels).
struct LiveDisplayTarget {
  std::string id;
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool is_primary = false;
};

// What an output window draws itself.
enum class LiveContentType : int32_t { None = 0, Image = 2, Webpage = 3 };

// 32-bit BGRA pixels, straight alpha, rows top to bottom, width * 4 bytes per row.
using PixelBuffer = std::vector<uint8_t>;
using FrameList = std::vector<PixelBuffer>;

struct DecodedImage {
  std::string path;
  PixelBuffer pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct DecodedAnimation {
  std::string path;
  std::shared_ptr<const FrameList> frames;  // every frame a whole canvas
  std::vector<uint32_t> delays_ms;
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace native_live_window
