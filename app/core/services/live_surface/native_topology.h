// The video topology sent to the host whenever the video on the live output changes: one
// decoder per distinct played file, canvas size and fit; which displays show which decoder,
// with a crop per display in spanned mode. A pure function of its inputs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/insertion_map.h"
#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"
#include "app/core/services/display_info.h"
#include "engine/value.h"

namespace quorvel {

// What the extended-loop cache knows of an original video path.
struct LoopCacheEntry {
  std::string loopPath;
  int64_t originalDurationMs = 0;
};
using LoopCacheLookup = std::function<std::optional<LoopCacheEntry>(const std::string& originalPath)>;

// Fit codes of the live output channel: fill 0, fit 1, stretch 2.
int fitCode(ContentFitMode mode);

class WindowsTopologyStrategy {
 public:
  WindowsTopologyStrategy(std::vector<DisplayInfo> displays, std::vector<std::string> decoderPriority)
      : displays_(std::move(displays)), decoderPriority_(std::move(decoderPriority)) {}
  const std::vector<std::string>& decoderPriority() const { return decoderPriority_; }
  // Largest display width and, independently, largest height.
  std::pair<int, int> mirroredCanvas() const;
  static std::pair<int, int> spannedCanvas(const DisplayRect& r);
  // cropX, cropY, cropWidth, cropHeight in this order.
  static std::vector<std::pair<std::string, int64_t>> spannedCrop(const DisplayInfo& d, const DisplayRect& r);

 private:
  std::vector<DisplayInfo> displays_;
  std::vector<std::string> decoderPriority_;
};

struct NativeTopology {
  qv::ValueList decoders;
  qv::ValueList assignments;
  InsertionMap<std::string, std::string> decoderKeyByDisplay;
  InsertionMap<std::string, std::string> pathByDisplay;
  InsertionMap<std::string, int64_t> originalDurationByDisplay;
};

DisplayRect calculateSpanningBounds(const std::vector<DisplayInfo>& displays);

NativeTopology buildNativeTopology(const std::optional<GlobalCanvasExtension>& canvasExtension, DisplayMode displayMode,
                                   const std::vector<DisplayInfo>& displays, const LoopCacheLookup& loopCache,
                                   const WindowsTopologyStrategy& strategy,
                                   const InsertionMap<std::string, MediaItem>& videoByDisplay);

}  // namespace quorvel
