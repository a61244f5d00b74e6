// Where an image lands in an output window: one quad in normalised device coordinates and the
// texture range it shows, for the three fit modes, with or without a crop of a larger canvas.
// All arithmetic is 32-bit float so results match the drawing exactly.
#pragma once

#include <cstdint>

namespace native_live_window {

enum FitMode : int32_t { kFitFill = 0, kFitFit = 1, kFitStretch = 2 };

struct ImageQuad {
  // Positions: x -1 (left) .. 1 (right), y 1 (top) .. -1 (bottom).
  float xL = -1, xR = 1, yT = 1, yB = -1;
  // Texture coordinates: 0 top-left .. 1 bottom-right.
  float uL = 0, uR = 1, vT = 0, vB = 1;
  bool empty() const { return xL == 0 && xR == 0 && yT == 0 && yB == 0 && uL == 0 && uR == 0 && vT == 0 && vB == 0; }
};

struct CropRect {
  bool enabled = false;
  float left = 0, top = 0, width = 1, height = 1;
  int32_t canvasWidth = 0, canvasHeight = 0;
};

ImageQuad ComputeImageQuad(uint32_t imageWidth, uint32_t imageHeight, int32_t fitMode, int windowWidth,
                           int windowHeight, const CropRect& crop);

}  // namespace native_live_window
