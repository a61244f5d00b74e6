// A display as the main program sees it, and the rectangle type of display bounds.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Edges in desktop pixels as the host reports them (floating point).
struct DisplayRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool operator==(const DisplayRect&) const = default;
};

// One entry of the display plug-in's reply.
struct DisplayDescriptor {
  std::string id;
  std::string name;
  bool isPrimary = false;
  DisplayRect bounds;
  DisplayRect workArea;
  double scaleFactor = 1.0;
  int dpi = 96;
  int width() const { return static_cast<int>(bounds.width()); }
  int height() const { return static_cast<int>(bounds.height()); }
};

struct DisplayInfo {
  std::string id;
  std::string name;
  DisplayRect bounds;
  double scaleFactor = 1.0;
  int dpi = 96;
  bool isPrimary = false;

  // Truncated toward zero.
  int width() const { return static_cast<int>(bounds.width()); }
  int height() const { return static_cast<int>(bounds.height()); }
  double physicalWidth() const { return bounds.width() * scaleFactor; }
  double physicalHeight() const { return bounds.height() * scaleFactor; }
  bool operator==(const DisplayInfo&) const = default;
};

// Columns and rows of virtual 1920×1080 displays for demonstrations.
struct DemoDisplayConfig {
  int columns = 1;
  int rows = 1;
};

}  // namespace quorvel
