/*
 * Turns the videos chosen per display into the decoder and assignment lists for the host, plus
 * lookup maps by display id. buildNativeTopology picks a canvas for each display from the mode,
 * forms a key from the played path, canvas and fit, and adds a decoder only when a key is first
 * seen, so displays with equal keys share one. The strategy object supplies the mirrored canvas
 * and the decoder priority, while the static helpers place a display inside the grown spanning
 * rectangle.
 */
#include "app/core/services/live_surface/native_topology.h"

// g++ 12 reports maybe-uninitialized on copies of the channel value variant at -O1 and above, a
// known false positive of that compiler.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>

namespace quorvel {

using qv::Value;

int fitCode(ContentFitMode mode) {
  switch (mode) {
    case ContentFitMode::fill: return 0;
    case ContentFitMode::fit: return 1;
    case ContentFitMode::stretch: return 2;
  }
  // Reached only by a value outside the three cases, which then counts as fill.
  return 0;
}

std::pair<int, int> WindowsTopologyStrategy::mirroredCanvas() const {
  double w = 0, h = 0;
  for (const auto& d : displays_) {
    w = std::max(w, d.bounds.width());
    h = std::max(h, d.bounds.height());
  }
  // Displays of 1920x1200 and 2560x1080 give 2560x1200, a size neither has. With no displays the
  // result is 0x0, which buildNativeTopology skips.
  return {static_cast<int>(w), static_cast<int>(h)};
}

std::pair<int, int> WindowsTopologyStrategy::spannedCanvas(const DisplayRect& r) {
  return {static_cast<int>(r.width()), static_cast<int>(r.height())};
}

std::vector<std::pair<std::string, int64_t>> WindowsTopologyStrategy::spannedCrop(const DisplayInfo& d,
                                                                                  const DisplayRect& r) {
  // Offsets count from the canvas corner, not the desktop origin: a display whose left is 0 on a
  // canvas starting at -1920 gets cropX 1920.
  return {{"cropX", static_cast<int64_t>(d.bounds.left - r.left)},
          {"cropY", static_cast<int64_t>(d.bounds.top - r.top)},
          {"cropWidth", static_cast<int64_t>(d.bounds.width())},
          {"cropHeight", static_cast<int64_t>(d.bounds.height())}};
}

DisplayRect calculateSpanningBounds(const std::vector<DisplayInfo>& displays) {
  if (displays.empty()) return {};
  // Starting from a real display keeps the origin out of the union: a lone display from 1920 to
  // 3840 keeps left 1920, not 0.
  DisplayRect u = displays.front().bounds;
  for (const auto& d : displays) {
    u.left = std::min(u.left, d.bounds.left);
    u.top = std::min(u.top, d.bounds.top);
    u.right = std::max(u.right, d.bounds.right);
    u.bottom = std::max(u.bottom, d.bounds.bottom);
  }
  return u;
}

NativeTopology buildNativeTopology(const std::optional<GlobalCanvasExtension>& canvasExtension, DisplayMode displayMode,
                                   const std::vector<DisplayInfo>& displays, const LoopCacheLookup& loopCache,
                                   const WindowsTopologyStrategy& strategy,
                                   const InsertionMap<std::string, MediaItem>& videoByDisplay) {
  NativeTopology out;
  const bool spanned = displayMode == DisplayMode::spanned;
  std::optional<DisplayRect> grown;
  if (spanned) {
    const GlobalCanvasExtension ext = canvasExtension.value_or(GlobalCanvasExtension{});
    DisplayRect b = calculateSpanningBounds(displays);
    DisplayRect g{b.left - ext.left, b.top - ext.top, b.right + ext.right, b.bottom + ext.bottom};
    // An extension that leaves no area keeps grown empty; the spanned canvas then stays 0x0 and
    // the size check below skips the display.
    if (g.left < g.right && g.top < g.bottom) grown = g;
  }
  qv::ValueList priority;
  for (const auto& p : strategy.decoderPriority()) priority.push_back(Value(p));
  std::vector<std::string> keys;

  for (const auto& [displayId, item] : videoByDisplay) {
    auto d = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& x) { return x.id == displayId; });
    if (d == displays.end()) continue;
    std::optional<LoopCacheEntry> cached = loopCache ? loopCache(item.path) : std::nullopt;
    const std::string played = cached ? cached->loopPath : item.path;
    std::pair<int, int> canvas{0, 0};
    switch (displayMode) {
      case DisplayMode::independent: canvas = {d->width(), d->height()}; break;
      case DisplayMode::mirrored: canvas = strategy.mirroredCanvas(); break;
      case DisplayMode::spanned:
        if (grown) canvas = WindowsTopologyStrategy::spannedCanvas(*grown);
        break;
    }
    if (canvas.first < 1 || canvas.second < 1) continue;
    const int fit = fitCode(item.fitMode);
    // A file a.mp4 on a 1920x1080 canvas with fit 1 gives "a.mp4|1920x1080|f1". Prepared decoders
    // are matched to those on air by this text, so a change to its parts changes which decoders
    // are shared or taken over.
    const std::string key =
        played + "|" + std::to_string(canvas.first) + "x" + std::to_string(canvas.second) + "|f" + std::to_string(fit);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(key);
      // Keys of the decoder entry, in the order the host reads them.
      qv::ValueMap e;
      e["key"] = Value(key);
      e["path"] = Value(played);
      e["fitMode"] = Value(int64_t{fit});
      e["loop"] = Value(true);
      e["decoderPriority"] = Value(priority);
      e["canvasWidth"] = Value(int64_t{canvas.first});
      e["canvasHeight"] = Value(int64_t{canvas.second});
      out.decoders.push_back(Value(std::move(e)));
    }
    qv::ValueMap a;
    a["displayId"] = Value(displayId);
    a["decoderKey"] = Value(key);
    if (spanned && grown)
      for (const auto& [k, v] : WindowsTopologyStrategy::spannedCrop(*d, *grown)) a[k] = Value(v);
    out.assignments.push_back(Value(std::move(a)));
    out.decoderKeyByDisplay.set(displayId, key);
    // The item's own path is kept here even when an extended loop is played; completion polling
    // measures this file when no original duration is known.
    out.pathByDisplay.set(displayId, item.path);
    if (cached) out.originalDurationByDisplay.set(displayId, cached->originalDurationMs);
  }
  return out;
}

}  // namespace quorvel
