/*
 * Checks how display mode, displays and videos are turned into a list of decoders and the
 * assignments that tie displays to them. Displays that need the same file at the same canvas size
 * and fit share a decoder, whose key joins these three parts. The mode decides the canvas: each
 * display's own size, one common size, or one area from which each display is cropped. A loop
 * cache may replace the file that is played.
 */
#include "app/core/services/live_surface/native_topology.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

DisplayInfo display(const std::string& id, double left, double top, double w, double h) {
  return {id, id, {left, top, left + w, top + h}, 1.0, 96, false};
}

std::vector<std::string> keys(const NativeTopology& t) {
  std::vector<std::string> out;
  for (const auto& d : t.decoders) out.push_back(d.find("key")->asString());
  return out;
}

// Extension and loop cache are optional, so a test names only what it varies. The "auto" passed to
// the strategy should come back as each decoder's decoderPriority.
NativeTopology build(DisplayMode mode, const std::vector<DisplayInfo>& displays,
                     const InsertionMap<std::string, MediaItem>& videos,
                     std::optional<GlobalCanvasExtension> ext = std::nullopt, LoopCacheLookup cache = {}) {
  return buildNativeTopology(ext, mode, displays, cache, WindowsTopologyStrategy(displays, {"auto"}), videos);
}

MediaItem video(const std::string& path, ContentFitMode fit = ContentFitMode::fit) {
  MediaItem m = MediaItem::video(path);
  m.fitMode = fit;
  return m;
}

}  // namespace

TEST(NativeTopology, IndependentModeSharesDecodersOnlyForTheSameSizeAndFit) {
  auto t = build(DisplayMode::independent, {display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1280, 720)},
                 {{"A", video("/m/intro.mp4")}, {"B", video("/m/intro.mp4")}});
  // The file is the same but the sizes differ, so the key "path|width x height|fit" differs and
  // two decoders are needed.
  EXPECT_EQ(keys(t), (std::vector<std::string>{"/m/intro.mp4|1920x1080|f1", "/m/intro.mp4|1280x720|f1"}));

  t = build(DisplayMode::independent, {display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)},
            {{"A", video("/m/intro.mp4")}, {"B", video("/m/intro.mp4")}});
  EXPECT_EQ(t.decoders.size(), 1u);
  EXPECT_EQ(t.assignments.size(), 2u);

  t = build(DisplayMode::independent, {display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)},
            {{"A", video("/m/x.mp4", ContentFitMode::fill)}, {"B", video("/m/x.mp4", ContentFitMode::fit)}});
  // The fit is part of the key, f0 for fill and f1 for fit, so equal files and sizes still get
  // separate decoders.
  EXPECT_EQ(keys(t), (std::vector<std::string>{"/m/x.mp4|1920x1080|f0", "/m/x.mp4|1920x1080|f1"}));
  const auto& entry = t.decoders[0];
  EXPECT_EQ(*entry.find("loop"), qv::Value(true));
  EXPECT_EQ(*entry.find("decoderPriority"), qv::Value(qv::ValueList{qv::Value("auto")}));
  // Independent mode shows the whole picture on each display, so the assignment carries no crop.
  EXPECT_EQ(t.assignments[0].find("cropX"), nullptr);
}

TEST(NativeTopology, MirroredCanvasIsTheLargestWidthByTheLargestHeight) {
  auto t = build(DisplayMode::mirrored, {display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1080, 1920)},
                 {{"A", video("/v.mp4")}, {"B", video("/v.mp4")}, {"C", video("/v.mp4")}});
  // Width and height are chosen separately: 1920 comes from A and 1920 from B, a square that
  // neither display has.
  EXPECT_EQ(keys(t), (std::vector<std::string>{"/v.mp4|1920x1920|f1"}));
  EXPECT_EQ(t.assignments.size(), 2u);  // C is not a display
}

TEST(NativeTopology, SpannedModeCropsEachDisplayOutOfTheGrownCanvas) {
  auto displays = std::vector<DisplayInfo>{display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)};
  auto t = build(DisplayMode::spanned, displays, {{"A", video("/v.mp4")}, {"B", video("/v.mp4")}},
                 GlobalCanvasExtension{100, 0, 0, 0});
  // The two displays span 3840 pixels and the first margin adds 100 on the left, which gives 3940.
  EXPECT_EQ(keys(t), (std::vector<std::string>{"/v.mp4|3940x1080|f1"}));
  auto crop = [&](size_t i) {
    const auto& a = t.assignments[i];
    return std::vector<int64_t>{*a.find("cropX")->toInt64(), *a.find("cropY")->toInt64(),
                                *a.find("cropWidth")->toInt64(), *a.find("cropHeight")->toInt64()};
  };
  // The left margin shifts both crops: A starts at 0 + 100 and B at 1920 + 100 = 2020, each at its
  // own size.
  EXPECT_EQ(crop(0), (std::vector<int64_t>{100, 0, 1920, 1080}));
  EXPECT_EQ(crop(1), (std::vector<int64_t>{2020, 0, 1920, 1080}));

  // Margins that swallow the whole area leave no canvas: nothing is sent for the videos.
  auto empty = build(DisplayMode::spanned, displays, {{"A", video("/v.mp4")}}, GlobalCanvasExtension{-4000, 0, 0, 0});
  EXPECT_TRUE(empty.decoders.empty());
  EXPECT_TRUE(empty.assignments.empty());
  EXPECT_EQ(calculateSpanningBounds({}), (DisplayRect{}));
}

TEST(NativeTopology, ExtendedLoopFilesArePlayedButTheOriginalPathIsRemembered) {
  // Looked up by the original path; the entry names the longer file and the duration of the
  // original, here 12000.
  LoopCacheLookup cache = [](const std::string& p) -> std::optional<LoopCacheEntry> {
    if (p == "/v.mp4") return LoopCacheEntry{"/cache/v_loop.mp4", 12000};
    return std::nullopt;
  };
  auto t =
      build(DisplayMode::independent, {display("A", 0, 0, 1920, 1080)}, {{"A", video("/v.mp4")}}, std::nullopt, cache);
  EXPECT_EQ(keys(t), (std::vector<std::string>{"/cache/v_loop.mp4|1920x1080|f1"}));
  EXPECT_EQ(t.decoders[0].find("path")->asString(), "/cache/v_loop.mp4");
  // The key and the decoder's path name the loop file, while the per-display maps keep the
  // original path and duration.
  EXPECT_EQ(*t.pathByDisplay.find("A"), "/v.mp4");
  EXPECT_EQ(*t.originalDurationByDisplay.find("A"), 12000);
}
