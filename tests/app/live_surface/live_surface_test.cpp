// The live display surface against a recording host end of the live output channel: the exact
// call sequences it sends for windows, content, volumes, fades, display modes and decoder
// rebuilds, completion polling on virtual time, and the events it passes on.
#include "app/core/constants/video_decoders.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/live_surface/svg_live_rasterizer.h"
#include "app/core/services/live_surface/windows_live_display_surface.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

#include <QtCore/QFile>
#include <QtGui/QImage>

using namespace quorvel;
using qv::MethodResponse;
using qv::Value;
using qv::ValueMap;
using Methods = std::vector<std::string>;

namespace {

// Takes a position and a size and stores edges: left 1920 with width 1280 gives a right edge of
// 3200.
DisplayInfo display(const std::string& id, double left, double top, double width, double height, bool primary = false) {
  DisplayInfo d;
  d.id = id;
  d.name = "Display " + id;
  d.bounds = {left, top, left + width, top + height};
  d.isPrimary = primary;
  return d;
}

// Starts an operation; the flag turns true when it has finished.
std::shared_ptr<bool> begin(QCoro::Task<void>&& task) {
  // The flag is shared between the caller and the running coroutine, so it stays valid whichever
  // of the two ends first.
  auto done = std::make_shared<bool>(false);
  // The lambda captures nothing and takes the task and flag by value. Parameters are kept in the
  // coroutine's frame, whereas captures would belong to the temporary lambda, which is gone once
  // this statement ends.
  [](QCoro::Task<void> t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
    co_await std::move(t);
    *flag = true;
  }(std::move(task), done);
  return done;
}

// The result refers into the recorded call, so read it before the recording is cleared. A missing
// argument throws with the method and key; a test that expects an argument to be absent must use
// find instead.
const Value& arg(const qv::MethodCall& c, const char* key) {
  const Value* v = c.arguments.find(key);
  if (!v) throw std::runtime_error(c.method + " has no " + key);
  return *v;
}

class LiveSurfaceTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    // Methods without an answer of their own succeed with true, so a test sets answers just for
    // the calls whose result matters to it.
    host.setFallback(MethodResponse::success(Value(true)));
  }

  // The lookups read the fixture's maps when they are called and not when the surface is built, so
  // a test can fill the maps in its body. An unknown path gives no value, which the surface must
  // handle.
  WindowsLiveDisplaySurface::Sources sources() {
    WindowsLiveDisplaySurface::Sources s;
    s.loopCache = [this](const std::string& path) -> std::optional<LoopCacheEntry> {
      auto it = loops.find(path);
      if (it == loops.end()) return std::nullopt;
      return it->second;
    };
    // The path is taken by value because the coroutine may suspend in the delay, and a reference
    // could be dangling when it resumes.
    s.mediaDuration = [this](std::string path) -> QCoro::Task<std::optional<int64_t>> {
      // The wait runs on the virtual clock, so a probe with a delay stays open until the test
      // advances time that far.
      if (probeDelayMs > 0) co_await qv::delay(clock, probeDelayMs);
      auto it = mediaDurations.find(path);
      if (it == mediaDurations.end()) co_return std::nullopt;
      co_return it->second;
    };
    return s;
  }

  // Shows the surface and lets its half-second settle pass; the recording starts afresh.
  void showOn(std::vector<DisplayInfo> displays, DisplayMode mode,
              std::optional<GlobalCanvasExtension> extension = std::nullopt) {
    // The first drain lets the window calls be answered, so that the surface starts its 500 ms
    // wait before the clock moves. Advancing first would leave that wait still to run, and the
    // flag would stay false.
    auto done = begin(surface.show(std::move(displays), mode, extension));
    qvtest::drainEvents();
    clock.advance(500);
    qvtest::drainEvents();
    // A failed ASSERT returns from this helper and not from the calling test, and it then skips
    // the clear below.
    ASSERT_TRUE(*done);
    host.clear();
  }
  void run(QCoro::Task<void>&& task) { qvtest::runTask(std::move(task)); }
  // The decoder and assignment lists of the recorded topology call number `n`.
  std::pair<qv::ValueList, qv::ValueList> topology(size_t n) const {
    // Counts topology calls from zero since the recording was last cleared. Both lists are
    // returned as copies, so they remain usable after the next clear.
    for (const auto& c : host.calls()) {
      if (c.method != "setVideoTopology") continue;
      if (n-- == 0) return {arg(c, "decoders").asList(), arg(c, "assignments").asList()};
    }
    throw std::runtime_error("no such topology call");
  }
  const qv::MethodCall& lastCall(const std::string& method) const {
    // Searches from the newest call backwards, so repeated calls of one method give the latest.
    for (auto it = host.calls().rbegin(); it != host.calls().rend(); ++it)
      if (it->method == method) return *it;
    throw std::runtime_error("no call " + method);
  }

  std::vector<DisplayInfo> threeSideBySide() {
    return {display("A", 0, 0, 1920, 1080, true), display("B", 1920, 0, 1920, 1080), display("C", 3840, 0, 1920, 1080)};
  }

  // Members are built in this order and destroyed in reverse. The surface comes last because it
  // uses the service, and its lookups use the maps and the delay above it; the service and the
  // host in turn need the messenger.
  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), kLiveWindowChannel};
  NativeLiveWindowService service{messenger.app(), clock};
  std::map<std::string, LoopCacheEntry> loops;
  std::map<std::string, int64_t> mediaDurations;
  int64_t probeDelayMs = 0;  // how long finding a file's length takes
  WindowsLiveDisplaySurface surface{service, clock, sources()};
};

TEST_F(LiveSurfaceTest, ShowOpensOneWindowPerDisplayInOrderAndReturnsHalfASecondAfterTheLastAnswer) {
  auto done = begin(surface.show({display("L", 0, 0, 1920.6, 1080), display("R", 1920.6, 0, 1280, 720)},
                                 DisplayMode::independent, std::nullopt));
  qvtest::drainEvents();
  // Both windows are asked for before any time has passed; the half second comes once, after the
  // answers, and not between windows.
  EXPECT_EQ(host.methods(), (Methods{"showForDisplay", "showForDisplay"}));
  EXPECT_EQ(arg(host.calls()[0], "displayId"), Value("L"));
  // The width 1920.6 arrives as 1920: the fraction is cut off, not rounded. The same holds for the
  // x position of the second display.
  EXPECT_EQ(arg(host.calls()[0], "width"), Value(int32_t{1920}));
  EXPECT_EQ(arg(host.calls()[1], "displayId"), Value("R"));
  EXPECT_EQ(arg(host.calls()[1], "x"), Value(int32_t{1920}));
  clock.advance(499);
  qvtest::drainEvents();
  EXPECT_FALSE(*done);
  // The surface counts as showing while show is still in its settle time, one millisecond before
  // it returns.
  EXPECT_TRUE(surface.isShowing());
  clock.advance(1);
  qvtest::drainEvents();
  EXPECT_TRUE(*done);
  EXPECT_TRUE(surface.requiresLocalSync());

  // Shown again with video on the windows: the video goes, then the windows, then new ones.
  run(surface.loadContent("L", MediaItem::video("/v/a.mp4")));
  host.clear();
  // The mode changes from independent to mirrored here, which is why local sync, required after
  // the first show, is no longer required after this one.
  auto again = begin(surface.show({display("L", 0, 0, 1920, 1080)}, DisplayMode::mirrored, std::nullopt));
  qvtest::drainEvents();
  clock.advance(500);
  qvtest::drainEvents();
  ASSERT_TRUE(*again);
  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology", "closeAll", "showForDisplay"}));
  EXPECT_TRUE(topology(0).first.empty() && topology(0).second.empty());
  EXPECT_TRUE(surface.videoContent().empty());
  EXPECT_FALSE(surface.requiresLocalSync());
}

TEST_F(LiveSurfaceTest, PrimaryDisplayIsTheFirstFlaggedElseTheFirst) {
  struct Case {
    std::vector<DisplayInfo> displays;
    std::optional<std::string> primary;
  };
  // In the first row both B and C carry the flag and B wins by order. The second row has no flag,
  // so A, the first in the list, is taken. Without displays there is no primary.
  const std::vector<Case> cases = {
      {{display("A", 0, 0, 10, 10), display("B", 10, 0, 10, 10, true), display("C", 20, 0, 10, 10, true)}, "B"},
      {{display("A", 0, 0, 10, 10), display("B", 10, 0, 10, 10)}, "A"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    showOn(c.displays, DisplayMode::mirrored);
    EXPECT_EQ(surface.primaryDisplayId(), c.primary);
  }
  // No displays: no primary position, and nothing asked of the host.
  EXPECT_FALSE(qvtest::runTask(surface.getPrimaryPosition()).has_value());
  EXPECT_TRUE(host.calls().empty());

  // With video on the primary, its position comes from the host; an error answer is absent.
  showOn(cases[0].displays, DisplayMode::mirrored);
  // In mirrored mode a video loaded for A also runs on B. That gives the primary display B a
  // video, and so a position to ask for.
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  host.answer("getPositionForDisplay", MethodResponse::success(Value(int64_t{4321})));
  EXPECT_EQ(qvtest::runTask(surface.getPrimaryPosition()), std::chrono::milliseconds(4321));
  EXPECT_EQ(arg(lastCall("getPositionForDisplay"), "displayId"), Value("B"));
  host.answer("getPositionForDisplay", MethodResponse::failure("NOT_FOUND", "no window"));
  EXPECT_FALSE(qvtest::runTask(surface.getPositionFromDisplay("A")).has_value());
  // What a video display played comes from the host too; a display without video (here one the
  // surface does not show) asks nothing.
  host.answer("getPlayedForDisplay",
              MethodResponse::success(Value(qv::ValueMap{{"playedMs", int64_t{12000}}, {"passes", int64_t{4}}})));
  EXPECT_EQ(qvtest::runTask(surface.getPlayedFromDisplay("A")), std::optional<VideoPlayed>(VideoPlayed{12000, 4}));
  EXPECT_EQ(arg(lastCall("getPlayedForDisplay"), "displayId"), Value("A"));
  // The number of calls is compared before and after, since an absent result alone would not show
  // whether the host had been asked.
  const size_t asked = host.calls().size();
  EXPECT_FALSE(qvtest::runTask(surface.getPlayedFromDisplay("Z")).has_value());
  EXPECT_EQ(host.calls().size(), asked);
}

TEST_F(LiveSurfaceTest, MirroredVideoOnThreeDisplaysIsOneDecoderWithThreeAssignments) {
  ASSERT_TRUE(PreferencesService::instance().initialize());
  // The choice has to be stored before the load, because the decoder list is sent as part of the
  // topology which that load produces.
  PreferencesService::instance().setString(prefkeys::kVideoDecoder, "vt_auto");
  showOn(threeSideBySide(), DisplayMode::mirrored);
  MediaItem item = MediaItem::video("/v/show.mp4");
  item.fitMode = ContentFitMode::fit;
  run(surface.loadContent("B", item));
  // The preferences are one instance for the whole process; resetting them here keeps the decoder
  // choice out of later tests.
  PreferencesService::resetForTests();

  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology", "setVideoOpacity"}));
  auto [decoders, assignments] = topology(0);
  ASSERT_EQ(decoders.size(), 1u);
  ASSERT_EQ(assignments.size(), 3u);
  const Value& decoder = decoders[0];
  // The key joins path, size and fit mode, with f1 for fit. Three displays of equal size mirroring
  // one file give the same key, and so they share one decoder.
  EXPECT_EQ(*decoder.find("key"), Value("/v/show.mp4|1920x1080|f1"));
  qv::ValueList priority;
  for (const auto& name : VideoDecoders::getDecodersForKey("vt_auto")) priority.push_back(Value(name));
  // Lists compare element by element, so the order of preference has to arrive unchanged as well
  // as the names.
  EXPECT_EQ(*decoder.find("decoderPriority"), Value(priority));
  Methods ids;
  for (const auto& a : assignments) ids.push_back(a.find("displayId")->asString());
  EXPECT_EQ(ids, (Methods{"A", "B", "C"}));
  EXPECT_EQ(surface.videoContent().keys(), (Methods{"A", "B", "C"}));
  // The picture is made visible in a second call after the topology, with duration 0, so it
  // appears without a fade.
  EXPECT_EQ(arg(host.calls()[1], "opacity"), Value(1.0));
  EXPECT_EQ(arg(host.calls()[1], "durationMs"), Value(int32_t{0}));
}

TEST_F(LiveSurfaceTest, ImageReplacesVideoOnItsDisplayInIndependentModeAndOnEveryDisplayOtherwise) {
  showOn({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1280, 720)}, DisplayMode::independent);
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  run(surface.loadContent("B", MediaItem::video("/v/b.mp4")));
  host.clear();
  MediaItem image = MediaItem::fromPath("/img/slide.png");
  image.fitMode = ContentFitMode::stretch;
  run(surface.loadContent("A", image));
  // A loses its video before its image is loaded. The opacity call follows because B still has a
  // video to show; compare the empty topology further down, which is sent without one.
  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology", "setVideoOpacity", "loadImageForDisplay"}));
  auto [decoders, assignments] = topology(0);
  ASSERT_EQ(assignments.size(), 1u);
  EXPECT_EQ(*assignments[0].find("displayId"), Value("B"));
  EXPECT_EQ(arg(host.calls()[2], "displayId"), Value("A"));
  EXPECT_EQ(arg(host.calls()[2], "path"), Value("/img/slide.png"));
  // The fit mode travels as its number, and stretch is 2.
  EXPECT_EQ(arg(host.calls()[2], "fitMode"), Value(int32_t{2}));

  // Spanned: the last video goes, the crops are set, then one image call per display.
  run(surface.setDisplayMode(DisplayMode::spanned));
  run(surface.loadContent("B", MediaItem::video("/v/b.mp4")));
  host.clear();
  run(surface.loadContent("A", image));
  // The display's own video goes first (B keeps it for a moment), then all of it.
  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology", "setVideoOpacity", "setVideoTopology", "setCropRectForDisplay",
                                     "setCropRectForDisplay", "loadImageForDisplay", "loadImageForDisplay"}));
  // The first topology has taken A out and still lists B; the second lists nothing. The crops and
  // images follow after that.
  EXPECT_EQ(topology(0).second.size(), 1u);
  EXPECT_TRUE(topology(1).second.empty());
  EXPECT_EQ(arg(host.calls()[5], "displayId"), Value("A"));
  EXPECT_EQ(arg(host.calls()[6], "displayId"), Value("B"));
}

// An image the output cannot show used to go on air as black with nothing said: each display
// that refused it gets a warning line with the reason, and the load reports it once.
TEST_F(LiveSurfaceTest, AnImageTheOutputCannotShowIsLoggedAndReportedOncePerLoad) {
  // The sink has to exist before the load, as it is what collects the warning lines checked below.
  qvtest::RecordingLogSink log;
  std::vector<LiveContentFailure> failures;
  auto subscription =
      surface.contentFailedStream().subscribe([&](const LiveContentFailure& f) { failures.push_back(f); });
  // This answer holds for each image call until it is replaced, so both displays refuse the image.
  host.answer("loadImageForDisplay", MethodResponse::failure("DECODE_FAILED", "Failed to decode image"));
  showOn({display("A", 0, 0, 1920, 1080, true), display("B", 1920, 0, 1920, 1080)}, DisplayMode::mirrored);
  // Mirrored mode sends the image to A and B. Two refusals therefore come from one load, which
  // gives two log lines but a single event.
  run(surface.loadContent("A", MediaItem::fromPath("/img/broken.png")));
  qvtest::drainEvents();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].displayId, "A");
  EXPECT_EQ(failures[0].path, "/img/broken.png");
  // The reason is the host's error code and message joined by a colon and a space.
  EXPECT_EQ(failures[0].reason, "DECODE_FAILED: Failed to decode image");
  int warnings = 0;
  for (const auto& line : log.lines()) {
    if (line.message != "Image could not be shown") continue;
    ++warnings;
    EXPECT_EQ(line.level, qv::LogLevel::warning);
    EXPECT_EQ(line.file, qv::LogFile::program);
    // This stops the test if the entry is missing, since the next line dereferences the result.
    ASSERT_NE(line.data.find("path"), nullptr);
    EXPECT_EQ(*line.data.find("path"), Value("/img/broken.png"));
    EXPECT_EQ(*line.data.find("reason"), Value("DECODE_FAILED: Failed to decode image"));
  }
  EXPECT_EQ(warnings, 2) << "one line per display that refused it";

  // An image that shows says nothing.
  host.answer("loadImageForDisplay", MethodResponse::success(Value(true)));
  run(surface.loadContent("A", MediaItem::fromPath("/img/fine.png")));
  qvtest::drainEvents();
  EXPECT_EQ(failures.size(), 1u);
  // The count includes the broken image above, so an unchanged 2 means that the good image added
  // no line.
  EXPECT_EQ(log.count("Image could not be shown"), 2);
}

TEST_F(LiveSurfaceTest, SvgImagesAreRasterisedForThePhysicalSizeOfTheDisplaysThatShowThem) {
  // The drawing is a real file in the test's own directory because the rasterizer reads it and
  // writes a PNG.
  const QString svgPath = root() + "/logo.svg";
  QFile f(svgPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'>"
      "<rect width='100' height='50' fill='rgb(0,128,255)'/></svg>");
  f.close();
  DisplayInfo a = display("A", 0, 0, 1920, 1080);
  a.scaleFactor = 1.5;
  DisplayInfo c = display("C", 3200, 0, 1281, 100);
  c.scaleFactor = 0.5;
  showOn({a, display("B", 1920, 0, 1280, 720), c}, DisplayMode::independent);
  // The longer side is multiplied by the display's scale: 1920 × 1.5 = 2880 for A and 1280 × 1 =
  // 1280 for B. An id that is not on the surface gets 1920, and the maximum over the displays is
  // A's 2880.
  EXPECT_EQ(surface.maxDimensionForDisplay("A"), 2880);
  EXPECT_EQ(surface.maxDimensionForDisplay("B"), 1280);
  EXPECT_EQ(surface.maxDimensionForDisplay("C"), 641);  // 640.5, halves away from zero
  EXPECT_EQ(surface.maxDimensionForDisplay("gone"), 1920);
  EXPECT_EQ(surface.maxDimensionAllDisplays(), 2880);

  const MediaItem svg = MediaItem::fromPath(svgPath.toStdString());
  run(surface.loadContent("B", svg));
  // The PNG path depends on the source and the size, so the test can work out which rendering the
  // surface should have sent.
  const QString forB = SvgLiveRasterizer::pngPath(svgPath.toStdString(), 1280);
  ASSERT_EQ(host.methods(), (Methods{"loadImageForDisplay"}));
  EXPECT_EQ(arg(host.calls()[0], "path"), Value(forB.toStdString()));
  // The 100 by 50 drawing keeps its shape: a longer side of 1280 gives a height of 640.
  EXPECT_EQ(QImage(forB).size(), QSize(1280, 640));

  // Mirrored: one rendering, for the largest display, sent to every display.
  run(surface.setDisplayMode(DisplayMode::mirrored));
  // Clears what the mode change sent, so that the three image calls below belong to the load
  // alone.
  host.clear();
  run(surface.loadContent("A", svg));
  const Value forAll(SvgLiveRasterizer::pngPath(svgPath.toStdString(), 2880).toStdString());
  ASSERT_EQ(host.methods(), (Methods{"loadImageForDisplay", "loadImageForDisplay", "loadImageForDisplay"}));
  for (const auto& call : host.calls()) EXPECT_EQ(arg(call, "path"), forAll);
}

TEST_F(LiveSurfaceTest, WebPagesCarryTheirRefreshIntervalAndWhetherTheyAreLocal) {
  struct Case {
    MediaItem item;
    bool local;
    bool refreshes;
  };
  // The second address has its scheme in capitals and must still count as remote. A refresh timer
  // is expected just for the row with an interval; "never" and the local page get none.
  const std::vector<Case> cases = {
      {MediaItem::fromUrl("https://example.org/board", WebRefreshInterval::never), false, false},
      {MediaItem::fromUrl("HTTPS://example.org/board", WebRefreshInterval::fifteenMinutes), false, true},
      {MediaItem::webpage("/pages/menu.html"), true, false},
  };
  for (const auto& c : cases) {
    // Showing again gives each row fresh windows and an empty recording, so the one call expected
    // below comes from this row's load.
    showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::independent);
    run(surface.loadContent("A", c.item));
    ASSERT_EQ(host.methods(), (Methods{"loadWebpageForDisplay"})) << c.item.path;
    EXPECT_EQ(arg(host.calls()[0], "isLocalFile"), Value(c.local)) << c.item.path;
    EXPECT_EQ(service.hasRefreshTimer("A"), c.refreshes) << c.item.path;
  }
  // The fifteen-minute page is reloaded every fifteen minutes (the second case's timer was
  // replaced by the third load, so load it again).
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::independent);
  run(surface.loadContent("A", cases[1].item));
  host.clear();
  // The interval is 15 × 60 × 1000 = 900000 ms from the load. At 899999 nothing may have been
  // sent, and the next millisecond brings the reload.
  clock.advance(15 * 60 * 1000 - 1);
  qvtest::drainEvents();
  EXPECT_TRUE(host.calls().empty());
  clock.advance(1);
  qvtest::drainEvents();
  EXPECT_EQ(host.methods(), (Methods{"reloadWebpageForDisplay"}));
}

TEST_F(LiveSurfaceTest, ClearContentSendsATopologyOnlyWhenTheVideoChanges) {
  struct Case {
    const char* name;
    DisplayMode mode;
    std::vector<std::pair<std::string, std::string>> videos;  // display → file before the clear
    std::string cleared;
    Methods expected;
    size_t assignmentsLeft;
  };
  // The image and the web page are stopped first in every row. If B alone has video, clearing A
  // sends no topology; if nothing has video, the empty one is still sent. An opacity call follows
  // just in the row where a video is left on another display.
  const std::vector<Case> cases = {
      {"independent, others keep video",
       DisplayMode::independent,
       {{"B", "/v/b.mp4"}},
       "A",
       {"stopImageForDisplay", "stopWebpageForDisplay"},
       0},
      {"independent, no video anywhere",
       DisplayMode::independent,
       {},
       "A",
       {"stopImageForDisplay", "stopWebpageForDisplay", "setVideoTopology"},
       0},
      {"independent, its own video",
       DisplayMode::independent,
       {{"A", "/v/a.mp4"}, {"B", "/v/b.mp4"}},
       "A",
       {"stopImageForDisplay", "stopWebpageForDisplay", "setVideoTopology", "setVideoOpacity"},
       1},
      {"mirrored clears every display",
       DisplayMode::mirrored,
       {{"A", "/v/a.mp4"}},
       "A",
       {"stopImageForDisplay", "stopWebpageForDisplay", "stopImageForDisplay", "stopWebpageForDisplay",
        "setVideoTopology"},
       0},
  };
  for (const auto& c : cases) {
    showOn({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)}, c.mode);
    for (const auto& [id, path] : c.videos) run(surface.loadContent(id, MediaItem::video(path)));
    host.clear();
    run(surface.clearContent(c.cleared));
    EXPECT_EQ(host.methods(), c.expected) << c.name;
    // Looking up a topology throws when none was sent, so the row that expects none must skip this
    // check.
    if (std::count(c.expected.begin(), c.expected.end(), "setVideoTopology")) {
      EXPECT_EQ(topology(0).second.size(), c.assignmentsLeft) << c.name;
    }
  }
  // clearAllContent: stops every display, then the empty topology since there was video.
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  host.clear();
  run(surface.clearAllContent());
  EXPECT_EQ(host.methods(), (Methods{"stopImageForDisplay", "stopWebpageForDisplay", "stopImageForDisplay",
                                     "stopWebpageForDisplay", "setVideoTopology"}));
}

TEST_F(LiveSurfaceTest, VolumeOfASharedDecoderIsTheLoudestRequest) {
  showOn({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)}, DisplayMode::mirrored);
  // Both displays show the same decoder, which can have just one volume. The requests of A and B
  // therefore have to be combined.
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  EXPECT_TRUE(surface.isAudible()) << "a video whose volume nobody set is heard";
  run(surface.setVolume("A", 0.0));
  // Silence needs both requests at zero: a display for which no volume was set counts as heard, as
  // the check above shows.
  run(surface.setVolume("B", 0.0));
  EXPECT_FALSE(surface.isAudible()) << "every display showing a video is muted";
  run(surface.setVolume("A", 0.8));
  EXPECT_TRUE(surface.isAudible());
  host.clear();
  // The requests are now 0.8 for A and 0.2 for B. The call is addressed to B but carries 0.8, the
  // larger, because a lower value would also turn down the sound A asked for.
  run(surface.setVolume("B", 0.2));
  ASSERT_EQ(host.methods(), (Methods{"setVolumeForDisplay"}));
  EXPECT_EQ(arg(host.calls()[0], "displayId"), Value("B"));
  EXPECT_EQ(arg(host.calls()[0], "volume"), Value(0.8));

  // A new topology re-applies one volume per decoder, through the decoder's first display.
  host.clear();
  run(surface.loadContent("A", MediaItem::video("/v/next.mp4")));
  // The volume goes out between the topology and the opacity, so it is set before the new video is
  // made visible.
  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology", "setVolumeForDisplay", "setVideoOpacity"}));
  EXPECT_EQ(arg(host.calls()[1], "displayId"), Value("A"));
  EXPECT_EQ(arg(host.calls()[1], "volume"), Value(0.8));

  // A display without a decoder gets its own volume; the empty topology forgets all volumes.
  run(surface.clearAllContent());
  EXPECT_TRUE(surface.volumeByDisplay().empty());
  host.clear();
  // A's earlier 0.8 was forgotten with the empty topology and B has no decoder to share, so 0.3 is
  // sent as asked.
  run(surface.setVolume("B", 0.3));
  EXPECT_EQ(arg(host.calls()[0], "volume"), Value(0.3));
}

TEST_F(LiveSurfaceTest, VideoLoadedWhileFadedToBlackStaysHiddenUntilTheFadeBack) {
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::mirrored);
  // Without video the windows fade themselves.
  run(surface.fadeToBlackAll(400));
  run(surface.fadeFromBlackAll(400));
  EXPECT_EQ(host.methods(), (Methods{"fadeToBlackAll", "fadeFromBlackAll"}));
  EXPECT_EQ(arg(host.calls()[0], "durationMs"), Value(int32_t{400}));

  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  host.clear();
  // With video the fade moves to the video itself: its opacity falls over 400 ms, and the windows
  // get duration 0 so that the two fades do not run on top of each other.
  run(surface.fadeToBlackAll(400));
  EXPECT_EQ(host.methods(), (Methods{"setVideoOpacity", "fadeToBlackAll"}));
  EXPECT_EQ(arg(host.calls()[0], "opacity"), Value(0.0));
  EXPECT_EQ(arg(host.calls()[0], "durationMs"), Value(int32_t{400}));
  EXPECT_EQ(arg(host.calls()[1], "durationMs"), Value(int32_t{0}));
  EXPECT_TRUE(surface.videoHidden());

  host.clear();
  run(surface.loadContent("A", MediaItem::video("/v/b.mp4")));
  // A load normally ends with an opacity call. Here it is left out, as it would bring the new
  // video up while the output is meant to be black.
  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology"}));

  host.clear();
  run(surface.fadeFromBlackAll(400));
  // The order is the reverse of the fade out. The windows come back at once, still without a
  // visible picture, and then the video rises over 400 ms.
  EXPECT_EQ(host.methods(), (Methods{"fadeFromBlackAll", "setVideoOpacity"}));
  EXPECT_EQ(arg(host.calls()[0], "durationMs"), Value(int32_t{0}));
  EXPECT_EQ(arg(host.calls()[1], "opacity"), Value(1.0));
  EXPECT_EQ(arg(host.calls()[1], "durationMs"), Value(int32_t{400}));
  EXPECT_FALSE(surface.videoHidden());

  // Blanking with video hides it, drops it and blanks the windows.
  host.clear();
  run(surface.blankAll());
  // Hiding comes first, so the picture is already gone when its decoders are dropped and the
  // windows are blanked.
  EXPECT_EQ(host.methods(), (Methods{"setVideoOpacity", "setVideoTopology", "blankAll"}));
  EXPECT_EQ(arg(host.calls()[0], "opacity"), Value(0.0));
  EXPECT_TRUE(topology(0).first.empty());
}

TEST_F(LiveSurfaceTest, SpannedModeWithVideoHidesItDropsItAndSetsOneCropPerDisplay) {
  GlobalCanvasExtension ext;
  // The margin widens the canvas to the left: two displays of 1920 plus 100 make 3940, and each
  // display's left edge moves 100 further into it.
  ext.left = 100;
  showOn({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)}, DisplayMode::mirrored, ext);
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  host.clear();
  run(surface.setDisplayMode(DisplayMode::spanned));
  EXPECT_EQ(host.methods(),
            (Methods{"setVideoOpacity", "setVideoTopology", "setCropRectForDisplay", "setCropRectForDisplay"}));
  // The video is hidden before the topology removes it, so the change of mode does not show on the
  // displays.
  EXPECT_EQ(arg(host.calls()[0], "opacity"), Value(0.0));
  EXPECT_TRUE(topology(0).second.empty());
  const auto& b = host.calls()[3];
  EXPECT_EQ(arg(b, "displayId"), Value("B"));
  // B starts at 1920 + 100 = 2020 on a canvas 3940 wide. The crops are fractions of the canvas,
  // and the full height gives 1.0.
  EXPECT_DOUBLE_EQ(arg(b, "left").asDouble(), 2020.0 / 3940.0);
  EXPECT_DOUBLE_EQ(arg(b, "width").asDouble(), 1920.0 / 3940.0);
  EXPECT_DOUBLE_EQ(arg(b, "height").asDouble(), 1.0);
  EXPECT_EQ(arg(b, "canvasWidth"), Value(int32_t{3940}));
  EXPECT_EQ(arg(b, "canvasHeight"), Value(int32_t{1080}));

  // A wider margin on the right moves every crop at once.
  host.clear();
  ext.right = 100;
  run(surface.setCanvasExtension(ext));
  ASSERT_EQ(host.methods(), (Methods{"setCropRectForDisplay", "setCropRectForDisplay"}));
  // The right margin adds another 100, which makes 4040. A still starts at pixel 100, but its
  // fraction changes with the canvas, so its crop has to be sent again too.
  EXPECT_EQ(arg(host.calls()[1], "canvasWidth"), Value(int32_t{4040}));
  EXPECT_DOUBLE_EQ(arg(host.calls()[0], "left").asDouble(), 100.0 / 4040.0);

  // Video in spanned mode: one decoder over the grown canvas, each display its crop.
  host.clear();
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  auto [decoders, assignments] = topology(0);
  ASSERT_EQ(decoders.size(), 1u);
  EXPECT_EQ(*decoders[0].find("canvasWidth"), Value(int32_t{4040}));
  // The topology gives crops in canvas pixels, unlike the window crops above: B starts at 1920 +
  // 100 = 2020.
  EXPECT_EQ(*assignments[1].find("cropX"), Value(int32_t{2020}));

  // Leaving spanned mode clears the crops, display by display.
  host.clear();
  run(surface.setDisplayMode(DisplayMode::independent));
  EXPECT_EQ(host.methods(),
            (Methods{"setVideoOpacity", "setVideoTopology", "clearCropRectForDisplay", "clearCropRectForDisplay"}));
}

// A scene change opens the new video beside the one on air; the blank that takes the old one down
// keeps it open, shown nowhere, and the load takes it over without another open. What no load
// took is closed by the release; with nothing prepared a blank leaves no video at all.
TEST_F(LiveSurfaceTest, APreparedVideoOutlivesTheBlankThatTakesTheOldOneDownAndTheLoadTakesItOver) {
  showOn({display("A", 0, 0, 1920, 1080, true)}, DisplayMode::independent);
  run(surface.loadContent("A", MediaItem::video("/v/old.mp4")));
  // The prepared decoder and the one the load asks for must have this same key; the match is what
  // lets the load take over the open video.
  const std::string newKey = "/v/new.mp4|1920x1080|f0";  // fill
  auto keys = [](const qv::ValueList& decoders) {
    std::vector<std::string> out;
    for (const Value& d : decoders) out.push_back(d.find("key")->asString());
    return out;
  };
  host.clear();
  // Of the two items just A's video leads to a decoder. The still image needs none, so the list
  // sent has a single entry.
  run(surface.prepareContent(DisplayMode::independent,
                             {{"A", MediaItem::video("/v/new.mp4")}, {"B", MediaItem::fromPath("/i/still.png")}},
                             std::nullopt));
  ASSERT_EQ(host.methods(), (Methods{"prepareVideoDecoders"}));
  EXPECT_EQ(keys(arg(host.calls()[0], "decoders").asList()), (std::vector<std::string>{newKey}));

  run(surface.blankAll());
  // The recording was not cleared after the preparation, so its call still comes first in this
  // list.
  EXPECT_EQ(host.methods(), (Methods{"prepareVideoDecoders", "setVideoOpacity", "setVideoTopology", "blankAll"}));
  // The old video is gone from the decoders while the prepared one stays, although no display is
  // assigned to it.
  EXPECT_EQ(keys(topology(0).first), (std::vector<std::string>{newKey}));
  EXPECT_TRUE(topology(0).second.empty()) << "the prepared video is shown nowhere before its load";

  run(surface.loadContent("A", MediaItem::video("/v/new.mp4")));
  // Topology 0 is the one the blank sent, and 1 comes from this load. The key has not changed, but
  // now A is assigned to it.
  EXPECT_EQ(keys(topology(1).first), (std::vector<std::string>{newKey}));
  ASSERT_EQ(topology(1).second.size(), 1u);
  host.clear();
  run(surface.releasePreparedContent());
  EXPECT_TRUE(host.methods().empty()) << "the load took the prepared video over";

  // A prepared video no load takes is closed by the release.
  run(surface.prepareContent(DisplayMode::independent, {{"A", MediaItem::video("/v/unused.mp4")}}, std::nullopt));
  // Sets a volume so that the release below also has one to apply again; this is where its volume
  // call comes from.
  run(surface.setVolume("A", 1.0));
  host.clear();
  run(surface.releasePreparedContent());
  ASSERT_EQ(host.methods(), (Methods{"setVideoTopology", "setVolumeForDisplay", "setVideoOpacity"}));
  // The release sends the topology without the unused video, and the one that is on air stays in
  // it.
  EXPECT_EQ(keys(topology(0).first), (std::vector<std::string>{newKey}));

  // Nothing prepared: the blank takes every video down.
  host.clear();
  run(surface.blankAll());
  EXPECT_EQ(host.methods(), (Methods{"setVideoOpacity", "setVideoTopology", "blankAll"}));
  EXPECT_TRUE(topology(0).first.empty() && topology(0).second.empty());
  EXPECT_TRUE(surface.preparedContent().empty());
}

TEST_F(LiveSurfaceTest, RebuildingDecodersSendsTheEmptyTopologyThenTheFullOneAndNothingWithoutVideo) {
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::mirrored);
  // Without video there is nothing to rebuild, so not even an empty topology may be sent.
  run(surface.rebuildVideoDecoders());
  EXPECT_TRUE(host.calls().empty());
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  host.clear();
  run(surface.rebuildVideoDecoders());
  // The full topology alone would repeat what the host was last told. The empty one before it
  // takes the decoder out, so that the second call asks for it anew.
  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology", "setVideoTopology", "setVideoOpacity"}));
  EXPECT_TRUE(topology(0).first.empty());
  EXPECT_EQ(topology(1).first.size(), 1u);
}

TEST_F(LiveSurfaceTest, NothingIsSentForTransportOrFadesBeforeShow) {
  // The operations are wrapped in functions so that each one starts inside the loop, and a call
  // that does go out is reported under its own name.
  const std::vector<std::pair<const char*, std::function<QCoro::Task<void>()>>> ops = {
      {"seekTo", [&] { return surface.seekTo(std::chrono::milliseconds(1000)); }},
      {"seekDisplay", [&] { return surface.seekDisplay("A", std::chrono::milliseconds(1000)); }},
      {"play", [&] { return surface.play(); }},
      {"pause", [&] { return surface.pause(); }},
      {"clearContent", [&] { return surface.clearContent("A"); }},
      {"clearAllContent", [&] { return surface.clearAllContent(); }},
      {"blankAll", [&] { return surface.blankAll(); }},
      {"unblankAll", [&] { return surface.unblankAll(); }},
      {"fadeToBlackAll", [&] { return surface.fadeToBlackAll(400); }},
      {"fadeFromBlackAll", [&] { return surface.fadeFromBlackAll(400); }},
      {"updateCropRects", [&] { return surface.updateCropRects(); }},
      {"setDisplayMode", [&] { return surface.setDisplayMode(DisplayMode::spanned); }},
      {"rebuildVideoDecoders", [&] { return surface.rebuildVideoDecoders(); }},
  };
  for (const auto& [name, op] : ops) {
    run(op());
    EXPECT_TRUE(host.calls().empty()) << name;
  }
  // Once shown they go out; the seek in whole milliseconds.
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::mirrored);
  run(surface.seekTo(std::chrono::milliseconds(1500)));
  run(surface.play());
  // Play has no method of its own on the channel; it is the pause call with false.
  EXPECT_EQ(host.methods(), (Methods{"seekToAll", "setVideoPausedAll"}));
  EXPECT_EQ(arg(host.calls()[0], "positionMs"), Value(int32_t{1500}));
  // Looked up with find because the argument must be absent here, and the arg helper would throw.
  EXPECT_EQ(host.calls()[0].arguments.find("dueInMs"), nullptr) << "a plain seek";
  EXPECT_EQ(arg(host.calls()[1], "paused"), Value(false));
  // A held seek carries its due time, in ms from the call.
  run(surface.seekTo(std::chrono::milliseconds(2500), std::chrono::milliseconds(330)));
  // The recording runs on from the first seek: 0 is that seek, 1 is play and 2 is this one. The
  // two seeks for a single display below are 3 and 4.
  EXPECT_EQ(arg(host.calls()[2], "positionMs"), Value(int32_t{2500}));
  EXPECT_EQ(arg(host.calls()[2], "dueInMs"), Value(int32_t{330}));
  // So does one display's.
  run(surface.seekDisplay("A", std::chrono::milliseconds(4000)));
  run(surface.seekDisplay("A", std::chrono::milliseconds(7000), std::chrono::milliseconds(900)));
  EXPECT_EQ(host.calls()[3].arguments.find("dueInMs"), nullptr) << "a plain seek";
  EXPECT_EQ(arg(host.calls()[4], "positionMs"), Value(int32_t{7000}));
  EXPECT_EQ(arg(host.calls()[4], "dueInMs"), Value(int32_t{900}));
}

TEST_F(LiveSurfaceTest, CloseRemovesVideoThenWindowsAndForgetsEverything) {
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::mirrored);
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  // The volume and the fade give the surface more to forget than its content: a volume entry and
  // the hidden flag, both checked after the close.
  run(surface.setVolume("A", 0.5));
  run(surface.fadeToBlackAll(400));
  host.clear();
  run(surface.close());
  // The empty topology goes before the windows, so no decoder is still assigned to a window that
  // has closed.
  EXPECT_EQ(host.methods(), (Methods{"setVideoTopology", "closeAll"}));
  EXPECT_FALSE(surface.isShowing());
  EXPECT_FALSE(surface.videoHidden());
  EXPECT_TRUE(surface.videoContent().empty());
  EXPECT_TRUE(surface.volumeByDisplay().empty());
  EXPECT_TRUE(surface.decoderKeyByDisplay().empty());
  // Closing again sends nothing.
  host.clear();
  run(surface.close());
  EXPECT_TRUE(host.calls().empty());
}

// A stop that interrupts a scene change: the change's video load comes while the windows are
// being closed, or after. Decoders opened then would play for windows that are gone, holding
// their threads and memory until the next Go Live.
TEST_F(LiveSurfaceTest, AVideoLoadThatComesWhileOrAfterTheWindowsCloseOpensNoDecoder) {
  // Plays both orders in turn: a load that starts while the close waits for its answer, and one
  // that starts when the close is done.
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::mirrored);
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  // The host holds its answer to closeAll until released, as a busy host does.
  Methods sent;
  std::unique_ptr<qv::MethodResult> closing;
  // This handler replaces the recording one, so calls are collected in the local list and the
  // host's own recording is not used from here on.
  host.channel().setMethodCallHandler([&](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> r) {
    sent.push_back(call.method);
    if (call.method != "closeAll") return r->success(Value(true));
    closing = std::move(r);
  });
  auto closed = begin(surface.close());
  qvtest::drainEvents();
  ASSERT_TRUE(closing) << "close is waiting for the windows to go";
  // The close is suspended at this point. The load has to notice that on its own, because the
  // answer that ends the close is not given until afterwards.
  auto loaded = begin(surface.loadContent("A", MediaItem::video("/v/b.mp4")));
  qvtest::drainEvents();
  closing->success(Value(true));
  qvtest::drainEvents();
  // The refused load must also finish; one that stayed suspended would block whoever awaits it.
  ASSERT_TRUE(*closed && *loaded);
  EXPECT_EQ(sent, (Methods{"setVideoTopology", "closeAll"})) << "only the empty topology, then the windows go";
  EXPECT_TRUE(surface.videoContent().empty());
  sent.clear();
  run(surface.loadContent("A", MediaItem::video("/v/c.mp4")));
  // The surface stays closed, so the second load sends no call and records no content either.
  EXPECT_TRUE(sent.empty() && surface.videoContent().empty()) << "nor after the close";
}

// Adds a host that is slow to answer position questions. A test decides when each answer arrives,
// so it can look at the poll while a question is still open.
class CompletionPollTest : public LiveSurfaceTest {
 protected:
  void SetUp() override {
    // The base class goes first; the handler set after it takes the place of its recording host
    // and of the default answers.
    LiveSurfaceTest::SetUp();
    // Position answers are held until the test releases them, so a slow host can be played.
    host.channel().setMethodCallHandler([this](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> r) {
      if (call.method != "getPositionForDisplay") {
        r->success(Value(true));
        return;
      }
      // Asked keeps the full history of display ids, while held has just the questions still open.
      // Both grow together, so the newest entries of asked belong to held.
      asked.push_back(call.arguments.find("displayId")->asString());
      held.push_back(std::move(r));
    });
  }
  void answerHeld() {
    // The open answers are moved out first, because answering one can make the surface ask again,
    // and that adds to held.
    auto pending = std::move(held);
    held.clear();
    for (size_t i = 0; i < pending.size(); ++i) {
      // Finds the display by counting back from the end: with A and B asked and one answer
      // pending, index 2 - 1 + 0 = 1 gives B.
      const std::string& id = asked[asked.size() - pending.size() + i];
      auto p = positions.find(id);
      if (p == positions.end()) {
        // A display without an entry in positions gets an error, which is how a test plays a
        // failed answer.
        pending[i]->error("NOT_FOUND", "no window");
      } else {
        pending[i]->success(Value(p->second));
      }
    }
    // Lets the surface take the answers in and put its next question, which the next call to this
    // helper can then answer.
    qvtest::drainEvents();
  }
  std::vector<std::string> asked;
  std::vector<std::unique_ptr<qv::MethodResult>> held;
  std::map<std::string, int64_t> positions;
};

TEST_F(CompletionPollTest, ReportsEachDisplayOnceNearTheEndOfAPassModuloItsLength) {
  // The three files cover the three sources of a length: A has a loop cache entry of 10000 ms, B
  // gets its own 4000 ms from the probe, and C is found in neither.
  loops["/v/a.mp4"] = {"/cache/a_loop.mp4", 10000};
  mediaDurations["/v/b.mp4"] = 4000;  // standard looping: the file's own length
  std::vector<std::string> looped;
  auto sub = surface.videoLoopedStream().subscribe([&](const std::string& id) { looped.push_back(id); });
  showOn({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080), display("C", 3840, 0, 1920, 1080)},
         DisplayMode::independent);
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  run(surface.loadContent("B", MediaItem::video("/v/b.mp4")));
  run(surface.loadContent("C", MediaItem::video("/v/c.mp4")));
  // The decoder plays the cached loop file and not the original, so the key holds the cache path.
  EXPECT_EQ(*surface.decoderKeyByDisplay().find("A"), "/cache/a_loop.mp4|1920x1080|f0");

  run(surface.setLooping(false));
  qvtest::drainEvents();
  EXPECT_EQ(looped, (Methods{"C"})) << "a video of unknown length counts as finished at once";
  ASSERT_TRUE(surface.isCompletionPolling());

  // Both are just short of the last half second: 29400 is 9400 into a pass of 10000, under 9500,
  // and 3400 is under 3500.
  positions = {{"A", 29400}, {"B", 3400}};
  clock.advance(100);
  qvtest::drainEvents();
  // The displays are asked one after the other. B's question waits for A's answer.
  EXPECT_EQ(asked, (Methods{"A"}));
  // While the first answer is out, further ticks ask nothing.
  clock.advance(300);
  qvtest::drainEvents();
  EXPECT_EQ(asked, (Methods{"A"}));
  // Answers A, whereupon B is asked; the next line answers B and ends the round.
  answerHeld();
  answerHeld();
  EXPECT_EQ(asked, (Methods{"A", "B"}));
  answerHeld();
  EXPECT_EQ(looped, (Methods{"C"}));

  // 29 600 is 9 600 into the third pass of A; 3 600 is past 3 500 for B.
  positions = {{"A", 29600}, {"B", 3600}};
  clock.advance(100);
  answerHeld();
  answerHeld();
  EXPECT_EQ(looped, (Methods{"C", "A", "B"}));
  // The poll ends by itself once A and B are reported too; C was reported at the start.
  EXPECT_FALSE(surface.isCompletionPolling());
  clock.advance(1000);
  // Two rounds of two displays make four questions, and the extra second has added none.
  EXPECT_EQ(asked.size(), 4u);
}

TEST_F(CompletionPollTest, AFailedPositionSkipsTheDisplayAndLoopingOrDisposeStopsThePoll) {
  loops["/v/a.mp4"] = {"/cache/a_loop.mp4", 10000};
  std::vector<std::string> looped;
  auto sub = surface.videoLoopedStream().subscribe([&](const std::string& id) { looped.push_back(id); });
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::mirrored);
  run(surface.loadContent("A", MediaItem::video("/v/a.mp4")));
  run(surface.setLooping(false));
  clock.advance(100);
  // The length of A is known but its position is not, so this round can report nothing and must
  // still leave the poll running.
  answerHeld();  // no position for A: an error answer
  clock.advance(100);
  EXPECT_EQ(asked.size(), 2u) << "polling goes on after a failed answer";
  EXPECT_TRUE(looped.empty());

  // Looping again stops the poll; the late answer to the running tick reports nothing.
  run(surface.setLooping(true));
  // 9900 lies in the last half second of 10000 and would count as a finished pass if the late
  // answer were still used.
  positions["A"] = 9900;
  answerHeld();
  clock.advance(500);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(looped.empty());

  // After dispose nothing is polled and nothing is reported.
  run(surface.setLooping(false));
  surface.dispose();
  clock.advance(500);
  answerHeld();
  qvtest::drainEvents();
  EXPECT_TRUE(looped.empty());
  EXPECT_FALSE(surface.isCompletionPolling());
}

TEST_F(CompletionPollTest, LoopingAgainWhileAFileLengthIsBeingFoundStartsNoPoll) {
  mediaDurations["/v/b.mp4"] = 4000;
  // Finding the length takes one virtual second, which leaves time to change the looping setting
  // in between.
  probeDelayMs = 1000;
  std::vector<std::string> looped;
  auto sub = surface.videoLoopedStream().subscribe([&](const std::string& id) { looped.push_back(id); });
  showOn({display("A", 0, 0, 1920, 1080)}, DisplayMode::mirrored);
  run(surface.loadContent("A", MediaItem::video("/v/b.mp4")));
  // Stays suspended in the probe, so the next line runs while this request is still unfinished.
  auto starting = begin(surface.setLooping(false));
  run(surface.setLooping(true));
  // Two seconds let the probe finish and leave time for ticks. The first request has to see that
  // looping is on again and end without starting its poll.
  clock.advance(2000);
  qvtest::drainEvents();
  EXPECT_TRUE(*starting);
  EXPECT_FALSE(surface.isCompletionPolling());
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(looped.empty());
}

TEST_F(LiveSurfaceTest, OutputWindowEventsArePassedOnUntilDispose) {
  std::vector<std::string> actions;
  int exits = 0, toggles = 0;
  auto s1 = surface.intervalControlStream().subscribe([&](const std::string& a) { actions.push_back(a); });
  auto s2 = surface.exitRequestStream().subscribe([&](const LiveSurfaceSignal&) { ++exits; });
  auto s3 = surface.hudToggleStream().subscribe([&](const LiveSurfaceSignal&) { ++toggles; });
  // The host calls the main program on the live output channel itself.
  auto fromHost = [&](const char* method, Value args) {
    // Calls in the opposite direction to the rest of the tests, from the host's end to the
    // program, and waits for the reply.
    qvtest::runTask(host.channel().call(method, std::move(args)));
  };
  // The host sends the action inside a map; listeners get just the string.
  ValueMap prev;
  prev["action"] = Value("prev");
  fromHost("onIntervalControl", Value(prev));
  fromHost("onExitRequested", Value());
  fromHost("onHudToggle", Value());
  qvtest::drainEvents();
  EXPECT_EQ(actions, (Methods{"prev"}));
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(toggles, 1);
  surface.dispose();
  // The call still completes after dispose, but the event goes nowhere and the count stays at 1.
  fromHost("onExitRequested", Value());
  qvtest::drainEvents();
  EXPECT_EQ(exits, 1);
}

TEST(LiveDisplayFactoryTest, ATestMakerReplacesTheDefault) {
  int made = 0;
  // The maker is kept by the factory beyond this statement and counts through a reference to a
  // local, so it has to be taken out again before the test ends.
  LiveDisplayFactory::setMakerForTesting([&]() -> QCoro::Task<std::unique_ptr<LiveDisplaySurface>> {
    ++made;
    co_return std::unique_ptr<LiveDisplaySurface>();
  });
  auto surface = qvtest::runTask(LiveDisplayFactory::create());
  // An empty maker removes the replacement, so later uses of the factory in this process do not
  // get it.
  LiveDisplayFactory::setMakerForTesting({});
  EXPECT_EQ(made, 1);
  // The null pointer made above comes back as it is, which shows that the result is the maker's
  // own.
  EXPECT_EQ(surface, nullptr);
}

}  // namespace
