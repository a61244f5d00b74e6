/*
 * Places an image in a window by comparing aspect ratios: a wider image is limited by the width, a
 * taller one by the height. Without a usable crop the window itself is the frame. With one, the
 * image is first laid out on the canvas, then cut to the crop, and the part left is stretched over
 * the window.
 */
#include "host/native_live_window/image_quad.h"

#include <algorithm>

namespace native_live_window {

ImageQuad ComputeImageQuad(uint32_t imageWidth, uint32_t imageHeight, int32_t fitMode, int windowWidth,
                           int windowHeight, const CropRect& crop) {
  ImageQuad q;
  const float a = static_cast<float>(imageWidth) / static_cast<float>(imageHeight);
  if (!crop.enabled || crop.canvasWidth <= 0 || crop.canvasHeight <= 0) {
    const float b = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
    if (fitMode == kFitFit) {
      // A 1920x1080 image (1.78) in a 1024x768 window (1.33) gives yT = 0.75 and yB = -0.75, so
      // bars remain above and below.
      if (a > b) {
        q.yT = b / a;
        q.yB = -b / a;
      } else {
        q.xR = a / b;
        q.xL = -a / b;
      }
    } else if (fitMode == kFitFill) {
      if (a > b) {
        const float r = b / a;
        q.uL = (1 - r) * 0.5f;
        q.uR = 1 - (1 - r) * 0.5f;
      } else {
        const float r = a / b;
        q.vT = (1 - r) * 0.5f;
        q.vB = 1 - (1 - r) * 0.5f;
      }
    }
    return q;
  }

  // The image laid out on the whole canvas by its fit mode, in canvas fractions.
  float L = 0, T = 0, w = 1, h = 1;
  float uL = 0, uR = 1, vT = 0, vB = 1;
  const float c = static_cast<float>(crop.canvasWidth) / static_cast<float>(crop.canvasHeight);
  if (fitMode == kFitFit) {
    if (a > c) {
      h = c / a;
      T = (1 - h) * 0.5f;
    } else {
      w = a / c;
      L = (1 - w) * 0.5f;
    }
  } else if (fitMode == kFitFill) {
    if (a > c) {
      const float r = c / a;
      uL = (1 - r) * 0.5f;
      uR = 1 - (1 - r) * 0.5f;
    } else {
      const float r = a / c;
      vT = (1 - r) * 0.5f;
      vB = 1 - (1 - r) * 0.5f;
    }
  }
  const float cl = crop.left, ct = crop.top, cw = crop.width, ch = crop.height;
  const float ixL = std::max(L, cl), ixR = std::min(L + w, cl + cw);
  const float iyT = std::max(T, ct), iyB = std::min(T + h, ct + ch);
  // A crop without width or height also ends here, so the divisions by cw and ch below never meet
  // zero.
  if (ixR <= ixL || iyB <= iyT) {
    return ImageQuad{0, 0, 0, 0, 0, 0, 0, 0};
  }
  // A stretched image with crop left 0.5 and width 0.5 gives u 0.5 to 1 across x -1 to 1.
  q.uL = uL + (ixL - L) / w * (uR - uL);
  q.uR = uL + (ixR - L) / w * (uR - uL);
  q.vT = vT + (iyT - T) / h * (vB - vT);
  q.vB = vT + (iyB - T) / h * (vB - vT);
  q.xL = 2 * (ixL - cl) / cw - 1;
  q.xR = q.xL + 2 * (ixR - ixL) / cw;
  q.yT = 1 - 2 * (iyT - ct) / ch;
  q.yB = q.yT - 2 * (iyB - iyT) / ch;
  return q;
}

}  // namespace native_live_window
