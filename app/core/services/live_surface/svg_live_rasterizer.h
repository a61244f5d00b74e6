// SVG images go to the live output as PNG renderings at a size fit for the displays that show
// them, rasterised once per path and size per process. The renderings live in the per-user
// cache folder, named by a SHA-256 of the SVG's path, and are written whole (qv::writeWholeFile),
// so a reader never sees half a file; a rendering that cannot be written (a full disk) leaves the
// item's own path to the live output.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/core/models/media_item.h"

namespace quorvel {

class SvgLiveRasterizer {
 public:
  // The path to send to the live output: a PNG rendering for an SVG item, else the item's path.
  // The rendering is made on a file thread (app/core/utils/file_threads.h); this only awaits it.
  static QCoro::Task<std::string> resolveImagePath(MediaItem item, int maxDimension);
  // Reads, draws and writes one rendering (none when the SVG is not there or has no size; throws
  // when it cannot be parsed or written). Blocking: only on a file thread.
  static std::optional<std::string> rasterize(const std::string& svgPath, int maxDimension);
  static QString pngPath(const std::string& svgPath, int maxDimension);
  // Output size for a natural size and maximum dimension (halves away from zero, 1..8192).
  static std::pair<int, int> outputSize(double width, double height, int maxDimension);
  static void clearCacheForTests();
};

}  // namespace quorvel
