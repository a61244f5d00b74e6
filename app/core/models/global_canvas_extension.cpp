/*
 * Grows a rectangle outwards by a margin on each side.
 */
#include "app/core/models/global_canvas_extension.h"

namespace quorvel {

QRect GlobalCanvasExtension::getGlobalBounds(const QRect& u) const {
  // Work on edges, not QRect's inclusive right()/bottom(), so (0,0)-(3840,1080) grows exactly.
  const int x1 = u.x() - left;
  // A union at x 0 with width 3840, left 100 and right 50 gives edges -100 and 3890, so a width of
  // 3990.
  const int y1 = u.y() - top;
  const int x2 = u.x() + u.width() + right;
  const int y2 = u.y() + u.height() + bottom;
  return QRect(x1, y1, x2 - x1, y2 - y1);
}

std::string GlobalCanvasExtension::toString() const {
  return "GlobalCanvasExtension(left: " + std::to_string(left) + ", top: " + std::to_string(top) +
         ", right: " + std::to_string(right) + ", bottom: " + std::to_string(bottom) + ")";
}

}  // namespace quorvel
