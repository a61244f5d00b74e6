// Margins in physical pixels that extend the global canvas beyond the union of the displays.
#pragma once

#include <string>

#include <QtCore/QRect>

namespace quorvel {

struct GlobalCanvasExtension {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  // The union of the display bounds grown by the margins.
  QRect getGlobalBounds(const QRect& displaysUnion) const;
  bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

  bool operator==(const GlobalCanvasExtension&) const = default;
  std::string toString() const;
};

}  // namespace quorvel
