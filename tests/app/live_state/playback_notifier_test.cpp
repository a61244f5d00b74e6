/*
 * Tests how PlaybackNotifier groups displays by video length, picks each group's source, learns
 * lengths from content, publishes state and hands out preview players. Displays come from the
 * fixture's faked plug-in, lengths from fake players or from a fake prober behind a real duration
 * cache. Probes wait on the virtual clock, so a test has to advance it before a content update can
 * finish. The notifier borrows the display service, the settings and the cache from the fixture,
 * so what the cache learns outlives a single notifier.
 */
#include "app/providers/playback/playback_notifier.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "app/core/preferences/device_preferences.h"
#include "app/core/services/media_duration_cache.h"
#include "support/live/live_state_fixture.h"
#include "support/stalled_share.h"

using namespace quorvel;
using livestate::FakeDisplay;

namespace {

// Preview player with a fixed length whose operations complete at once. Its fields are public so
// that a test can change the length or readiness of a player the notifier already holds.
class FakePlayer : public PreviewVideoPlayer {
 public:
  explicit FakePlayer(int64_t durationMs, bool initialized = true)
      : durationMs_(durationMs), initialized_(initialized) {}
  bool isInitialized() const override { return initialized_; }
  int64_t position() const override { return 0; }
  int64_t duration() const override { return durationMs_; }
  QCoro::Task<void> setVolume(double) override { co_return; }
  QCoro::Task<void> play() override { co_return; }
  QCoro::Task<void> pause() override { co_return; }
  QCoro::Task<void> seekTo(int64_t) override { co_return; }
  QCoro::Task<void> dispose() override {
    ++disposed;
    co_return;
  }
  int64_t durationMs_;
  bool initialized_;
  // A count, not a flag, so that a second disposal of the same player would show.
  int disposed = 0;
};

std::shared_ptr<FakePlayer> player(int64_t ms, bool initialized = true) {
  return std::make_shared<FakePlayer>(ms, initialized);
}

// Ends each group with a semicolon, so expected texts carry a trailing one and no groups give an
// empty string.
std::string groupsText(const std::vector<SyncGroup>& groups) {
  std::string out;
  for (const auto& g : groups) out += g.toString() + ";";
  return out;
}

// Adds a duration cache whose prober answers from probeAnswers and records every path it is asked
// for, in order.
class PlaybackNotifierTest : public livestate::LiveStateTest {
 protected:
  void SetUp() override {
    livestate::LiveStateTest::SetUp();
    cache.setOriginalDurationLookup({});
    // The path is taken by value because the coroutine suspends at the delay, when a caller's
    // string might already be gone.
    cache.setProber([this](std::string path) -> QCoro::Task<MediaDurationCache::ProbeResult> {
      probes.push_back(path);
      ++inFlight;
      // The count goes up before the delay and down after it, so two overlapping probes would
      // raise maxInFlight to 2.
      maxInFlight = std::max(maxInFlight, inFlight);
      co_await qv::delay(clock, 50);
      --inFlight;
      MediaDurationCache::ProbeResult r;
      auto it = probeAnswers.find(path);
      // A path without a prepared answer stands for a file that cannot be opened.
      if (it == probeAnswers.end()) {
        r.error = "cannot open";
      } else {
        r.durationMs = it->second;
      }
      co_return r;
    });
  }
  std::unique_ptr<PlaybackNotifier> make() { return std::make_unique<PlaybackNotifier>(displays, prefs(), cache); }

  // Runs a content update to its end on virtual time.
  void runContentUpdate(PlaybackNotifier& n, const DisplayContentMap& items, const DisplayFlagMap& missing) {
    bool done = false;
    // The closure is a named local because the coroutine reaches its captures through it after
    // suspending; a temporary would be gone by then.
    auto wrapper = [&]() -> QCoro::Task<void> {
      co_await n.updateDurationsFromContent(items, missing);
      done = true;
    };
    auto t = wrapper();
    // Each step covers one 50 ms probe. The limit of 50 steps, 2500 ms of virtual time, turns an
    // update that never ends into a failed assertion instead of a hang.
    for (int i = 0; i < 50 && !done; ++i) clock.advance(50);
    ASSERT_TRUE(done);
  }

  MediaDurationCache cache;
  std::map<std::string, int64_t> probeAnswers;
  std::vector<std::string> probes;
  int inFlight = 0;
  int maxInFlight = 0;
};

}  // namespace

// A length joins a group when it is less than 100 ms or so from the group's first length, not from
// its average or latest member. The primary display is the source where it belongs to the group,
// otherwise the first member is.
TEST_F(PlaybackNotifierTest, GroupsDisplaysAgainstEachGroupsFirstDuration) {
  struct Case {
    const char* what;
    std::vector<int64_t> durations;  // per display a..e; ≤ 0 means no usable player
    std::string expected;
  };
  // In the first case 10120 is only 70 ms from 10050 but 120 ms from 10000, so it opens its own
  // group. In the second, 30159 / 3 is cut to 10053. In the third, 10198 is 99 ms from 10099 but
  // 198 ms from 10000.
  const std::vector<Case> cases = {
      {"120 ms from the first record opens a second group",
       {10000, 10050, 10120},
       "SyncGroup(10025ms, source=b, displays=[a, b]);SyncGroup(10120ms, source=c, displays=[c]);"},
      {"all within 100 ms of the first: one group, truncated average",
       {10000, 10060, 10099},
       "SyncGroup(10053ms, source=b, displays=[a, b, c]);"},
      {"near the second but not the first: a group of its own",
       {10000, 10099, 10198},
       "SyncGroup(10049ms, source=b, displays=[a, b]);SyncGroup(10198ms, source=c, displays=[c]);"},
      {"a later record rejoins an earlier group",
       {5000, 9000, 5090, 9050},
       "SyncGroup(5045ms, source=a, displays=[a, c]);SyncGroup(9025ms, source=b, displays=[b, d]);"},
      {"players without a length are skipped", {0, -1, 7000}, "SyncGroup(7000ms, source=c, displays=[c]);"},
      {"no videos anywhere", {}, ""},
  };
  setDisplays({{"a"}, {"b", true}, {"c"}, {"d"}, {"e"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new notifier for each case, since a group's source can carry over from one update to the
    // next.
    auto n = make();
    const char* ids[] = {"a", "b", "c", "d", "e"};
    for (size_t i = 0; i < c.durations.size(); ++i) n->videoControllers.set(ids[i], player(c.durations[i]));
    // Display e has a length but an uninitialized player, so no expected text may contain it. The
    // cases fill at most a to d.
    n->videoControllers.set("e", player(8000, /*initialized=*/false));
    n->updateDurations();
    EXPECT_EQ(groupsText(n->state().syncGroups), c.expected);
    if (c.durations.empty()) {
      EXPECT_FALSE(n->state().masterGroup());
      EXPECT_EQ(n->state().longestDuration(), std::chrono::milliseconds(0));
    }
  }
}

TEST_F(PlaybackNotifierTest, MasterGroupIsTheLongestAndTheEarliestOnATie) {
  PlaybackState s;
  // The state is built by hand, so no grouping is involved. The first group is the shortest, which
  // rules out simply taking the first; b and c tie at 9000 and the earlier one wins.
  s.syncGroups = {SyncGroup{5000, {"a"}, "a"}, SyncGroup{9000, {"b"}, "b"}, SyncGroup{9000, {"c"}, "c"}};
  ASSERT_TRUE(s.masterGroup());
  EXPECT_EQ(s.masterGroup()->source, "b");
  EXPECT_EQ(s.longestDuration(), std::chrono::milliseconds(9000));
}

TEST_F(PlaybackNotifierTest, AGroupKeepsItsSourceUntilItsLengthMovesAHundredMilliseconds) {
  setDisplays({{"a"}, {"b", true}, {"c"}});
  auto n = make();
  auto pa = player(10000), pb = player(10000, false), pc = player(3000);
  n->videoControllers.set("a", pa);
  n->videoControllers.set("b", pb);
  n->videoControllers.set("c", pc);
  n->updateDurations();
  EXPECT_EQ(n->state().syncGroups[0].source, "a");  // the primary has no player yet

  // The notifier shares this player object, so changing its fields and updating again is enough.
  pb->initialized_ = true;
  pb->durationMs_ = 10090;
  n->updateDurations();  // average 10045: within 100 ms, the old source stays
  EXPECT_EQ(groupsText(n->state().syncGroups),
            "SyncGroup(10045ms, source=a, displays=[a, b]);SyncGroup(3000ms, source=c, displays=[c]);");

  // The two lengths stay 50 ms apart, so the group holds together while its average goes from
  // 10045 to 10175.
  pa->durationMs_ = 10150;
  pb->durationMs_ = 10200;
  n->updateDurations();  // average moved by 130 ms: the primary takes over
  EXPECT_EQ(n->state().syncGroups[0].source, "b");
  EXPECT_EQ(n->state().syncGroups[0].durationMs, 10175);
}

TEST_F(PlaybackNotifierTest, ContentDurationsComeFromTheCacheAndOneProbeAtATime) {
  setDisplays({{"a", true}, {"b"}, {"c"}, {"d"}, {"e"}});
  auto n = make();
  cache.put("/v/known.mp4", 20000);
  probeAnswers = {{"/v/one.mp4", 20040}, {"/v/two.mp4", 4000}};
  DisplayContentMap items;
  items["a"] = MediaItem::video("/v/one.mp4");
  items["b"] = MediaItem::video("/v/known.mp4");
  items["c"] = MediaItem::video("/v/two.mp4");
  items["d"] = MediaItem::video("/v/gone.mp4");    // marked missing: never probed
  items["e"] = MediaItem::video("/v/broken.mp4");  // probe fails
  // Neither x, which is not a connected display, nor z, which has no item, may cause a probe or
  // appear in a group.
  items["x"] = MediaItem::video("/v/nodisplay.mp4");
  items["z"] = std::nullopt;
  DisplayFlagMap missing{{"d", true}};
  runContentUpdate(*n, items, missing);
  // The cache answers for b, so only a, c and e reach the prober.
  EXPECT_EQ(probes, (std::vector<std::string>{"/v/one.mp4", "/v/two.mp4", "/v/broken.mp4"}));
  EXPECT_EQ(maxInFlight, 1);
  // 20040 and the cached 20000 are 40 ms apart and average 20020. Displays d and e have no known
  // length and join no group.
  EXPECT_EQ(groupsText(n->state().syncGroups),
            "SyncGroup(20020ms, source=a, displays=[a, b]);SyncGroup(4000ms, source=c, displays=[c]);");

  // A second run asks the cache only: the failed file is not probed again.
  probes.clear();
  runContentUpdate(*n, items, missing);
  EXPECT_TRUE(probes.empty());
}

TEST_F(PlaybackNotifierTest, ANotifierGoneDuringAProbeIsLeftAlone) {
  setDisplays({{"a"}});
  auto n = make();
  probeAnswers = {{"/v/one.mp4", 1000}};
  DisplayContentMap items;
  items["a"] = MediaItem::video("/v/one.mp4");
  // Runs up to the delay inside the probe and suspends there, so the reset below happens in the
  // middle of it.
  auto t = n->updateDurationsFromContent(items, {});
  n.reset();
  clock.advance(100);
  // The probe still ran to its end and its result was kept, although the notifier that asked for
  // it is gone.
  EXPECT_EQ(cache.lookup("/v/one.mp4"), 1000);
}

TEST_F(PlaybackNotifierTest, SettersPublishOneStateEachAndKeepPublishedMapsIntact) {
  setDisplays({{"a"}, {"b"}});
  auto n = make();
  int published = 0;
  auto sub = n->addListener([&](const PlaybackState&, const PlaybackState&) { ++published; });
  auto content = n->contentItemsInternal();
  auto missing = n->missingContentInternal();
  auto audio = n->audioEnabledMapInternal();

  content.set("a", MediaItem::video("/v/a.mp4"));
  missing.set("a", true);
  auto before = content.toMap();
  EXPECT_EQ(before.get(), &n->state().contentItems);  // the state's own map, not a copy
  EXPECT_EQ(published, 2);

  // Changes two maps of the state but publishes once.
  content.remove("a");  // no item: the id stays listed, and its missing mark goes
  EXPECT_EQ(published, 3);
  EXPECT_TRUE(n->state().contentItems.count("a"));
  EXPECT_FALSE(content["a"]);
  EXPECT_FALSE(missing["a"]);
  EXPECT_TRUE(n->state().missingContent.empty());
  ASSERT_TRUE(before->at("a"));  // an earlier state's map did not change
  EXPECT_EQ(before->at("a")->path, "/v/a.mp4");

  EXPECT_FALSE(audio["b"]);  // never set
  audio.set("b", true);
  EXPECT_TRUE(audio["b"]);
  missing.set("b", true);
  missing.set("b", false);  // false removes the entry
  EXPECT_TRUE(missing.toMap()->empty());

  content.set("b", MediaItem::video("/v/b.mp4"));
  // Counts a, which is listed without an item, as well as b.
  EXPECT_EQ(content.entries().size(), 2u);
  content.clear();
  audio.clear();
  EXPECT_TRUE(n->state().contentItems.empty());
  EXPECT_TRUE(n->state().audioEnabled.empty());

  n->setPosition(std::chrono::milliseconds(1500));
  n->setIsPlaying(true);
  EXPECT_EQ(n->state().position, std::chrono::milliseconds(1500));
  EXPECT_TRUE(n->state().isPlaying);
  // Three up to the removal of a, then one each for audio.set, the two missing.set calls,
  // content.set, the two clears, the position and the playing flag. Reads publish nothing.
  EXPECT_EQ(published, 11);
}

TEST_F(PlaybackNotifierTest, DisplayModeComesFromTheDevicePreferencesClamped) {
  struct Case {
    std::optional<int64_t> stored;
    DisplayMode expected;
  };
  // The unset case has to come first, because a stored index stays in the settings for the cases
  // after it. Out-of-range values go to the nearest end: 7 becomes spanned, -3 independent.
  for (const Case& c :
       {Case{std::nullopt, DisplayMode::independent}, Case{1, DisplayMode::mirrored}, Case{2, DisplayMode::spanned},
        Case{7, DisplayMode::spanned}, Case{-3, DisplayMode::independent}}) {
    SCOPED_TRACE(c.stored.value_or(-100));
    if (c.stored) {
      ASSERT_TRUE(prefs().device().setDisplayModeIndex(*c.stored));
    }
    EXPECT_EQ(make()->displayMode(), c.expected);
  }
}

TEST_F(PlaybackNotifierTest, PreviewPlayersFollowTheDisplayMode) {
  setDisplays({{"a"}, {"b"}, {"c"}});
  auto n = make();
  auto pa = player(1000), pb = player(1000), shared = player(1000);
  // Set before a on purpose, so that assignment order and display order differ.
  n->videoControllers.set("b", pb);
  n->videoControllers.set("a", pa);
  // A null player keeps its place in the map, which has three entries, but is not an active
  // controller.
  n->videoControllers.set("c", nullptr);
  n->sharedVideoController = shared;

  EXPECT_EQ(n->getControllerForDisplay("a"), pa);
  EXPECT_EQ(n->getControllerForDisplay("c"), nullptr);
  EXPECT_EQ(n->getActiveControllers(), (std::vector<PreviewPlayerPtr>{pb, pa}));  // assignment order
  EXPECT_EQ(n->getVideoControllersMap().size(), 3u);

  int published = 0;
  auto sub = n->addListener([&](const PlaybackState&, const PlaybackState&) { ++published; });
  for (DisplayMode m : {DisplayMode::mirrored, DisplayMode::spanned}) {
    n->setDisplayMode(m);
    EXPECT_EQ(n->getControllerForDisplay("a"), shared);
    EXPECT_EQ(n->getActiveControllers(), (std::vector<PreviewPlayerPtr>{shared}));
    auto map = n->getVideoControllersMap();
    // With a shared player the map has one entry per connected display, in display order, not in
    // the b, a, c order of assignment.
    ASSERT_EQ(map.keys(), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& [id, p] : map) EXPECT_EQ(p, shared) << id;
  }
  EXPECT_EQ(published, 0);  // the mode is not part of the published state
  n->sharedVideoController = nullptr;
  EXPECT_TRUE(n->getActiveControllers().empty());
  n->sharedVideoController = shared;

  // The mode is still spanned here, yet the players of the single displays are disposed along with
  // the shared one.
  n->disposeControllers();
  EXPECT_EQ(pa->disposed + pb->disposed + shared->disposed, 3);
  EXPECT_TRUE(n->videoControllers.empty());
  EXPECT_EQ(n->sharedVideoController, nullptr);

  // The test keeps its own reference, so the count can be read after the notifier is gone.
  auto late = player(1000);
  n->videoControllers.set("a", late);
  n.reset();  // disposing the notifier disposes its players
  EXPECT_EQ(late->disposed, 1);
}

// Videos on a share that stops answering: learning their durations holds its own look at the
// files, not the window (the GUI thread runs meanwhile and nothing is probed); once the share
// answers they are probed as any other, a file not there is left alone, and a notifier gone while
// a look is held is not touched by its answer.
TEST_F(PlaybackNotifierTest, LearningDurationsOnAStalledShareHoldsOnlyItsOwnLook) {
  const QString shareFolder = root() + "/share/";
  ASSERT_TRUE(QDir().mkpath(shareFolder));
  for (const bool notifierGoes : {false, true}) {
    SCOPED_TRACE(notifierGoes ? "the notifier goes meanwhile" : "the notifier stays");
    // Each run uses its own file name, because the cache outlives the first run and would already
    // know the length of a shared one.
    const std::string there = (shareFolder + (notifierGoes ? "a.mp4" : "b.mp4")).toStdString();
    const std::string gone = (shareFolder + "gone.mp4").toStdString();
    {
      QFile f(QString::fromStdString(there));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The absent file has an answer too, so a probe of it would show up instead of passing as a
    // failed one.
    probeAnswers = {{there, 5000}, {gone, 7000}};
    probes.clear();
    auto n = make();
    bool done = false;
    const std::vector<std::string> paths{there, gone};
    auto learn = [&]() -> QCoro::Task<void> {
      co_await n->learnDurations(paths);
      done = true;
    };
    qvtest::StalledShare share(shareFolder);
    auto task = learn();
    ASSERT_TRUE(qvtest::waitFor([&] { return share.waiting() == 1; }, 20000))
        << "the GUI thread stood still while the file was looked at";
    EXPECT_TRUE(probes.empty());
    // Gone before the share answers, so the held look returns to a notifier that no longer exists.
    if (notifierGoes) n.reset();
    share.release();
    // The look ends in real time but the probe waits on the virtual clock, so the clock is
    // advanced on every check.
    ASSERT_TRUE(qvtest::waitFor([&] {
      clock.advance(50);
      return done;
    }));
    // Without its notifier the learning still completes, but it starts no probe and the cache
    // stays without a length.
    EXPECT_EQ(probes, notifierGoes ? std::vector<std::string>{} : std::vector<std::string>{there});
    EXPECT_EQ(cache.lookup(there), notifierGoes ? std::nullopt : std::optional<int64_t>(5000));
  }
}
