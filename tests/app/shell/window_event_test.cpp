// Window events: the wire format of the 17 kinds, their defaults and their type rules.
#include "app/core/services/window_event.h"
#include "support/qv_test.h"

namespace {

using namespace quorvel;

// A missing key takes the event's default, a key the event does not know is ignored, and an
// unknown method gives an empty optional instead of an exception.
TEST(WindowEvent, DecodesEachKindWithItsDefaults) {
  EXPECT_EQ(windowEventFromWireFormat("seek", {}), std::optional<WindowEvent>(SeekEvent{0}));
  EXPECT_EQ(windowEventFromWireFormat("setVolume", {}), std::optional<WindowEvent>(VolumeEvent{1.0}));
  // An integer volume reads as a floating point number.
  EXPECT_EQ(windowEventFromWireFormat("setVolume", {{"volume", qv::Value(int32_t{1})}}),
            std::optional<WindowEvent>(VolumeEvent{1.0}));
  EXPECT_EQ(windowEventFromWireFormat("videoLooped", {{"displayId", qv::Value("d2")}}),
            std::optional<WindowEvent>(VideoLoopedEvent{"d2"}));
  EXPECT_EQ(windowEventFromWireFormat("localDrift", {{"driftMs", qv::Value(int64_t{-14})}}),
            std::optional<WindowEvent>(LocalDriftEvent{-14}));
  EXPECT_EQ(windowEventFromWireFormat("toggleHud", {{"anything", qv::Value(true)}}),
            std::optional<WindowEvent>(ToggleHudEvent{}));
  // Null reads as absent.
  EXPECT_EQ(windowEventFromWireFormat("intervalControl", {{"action", qv::Value()}}),
            std::optional<WindowEvent>(IntervalControlEvent{""}));
  EXPECT_FALSE(windowEventFromWireFormat("noSuchMessage", {}).has_value());
}

// A value of the wrong type throws and does not fall back to the default. Widening goes one way:
// an integer volume is accepted, but 20.0 for an integer key is refused although it is whole. List
// elements are checked too.
TEST(WindowEvent, WrongTypesAreRefused) {
  struct Case {
    const char* method;
    qv::ValueMap args;
  };
  const std::vector<Case> cases = {
      {"seek", {{"position", qv::Value("12")}}},
      {"seek", {{"position", qv::Value(1.5)}}},  // a floating point number in an integer key
      {"setLooping", {{"looping", qv::Value(int32_t{1})}}},
      {"syncHudData", {{"networkDriftHistory", qv::Value(qv::ValueList{qv::Value("x")})}}},
      {"syncHudData", {{"localToleranceMs", qv::Value(20.0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + qv::Value(c.args).debugString());
    EXPECT_THROW(windowEventFromWireFormat(c.method, c.args), WindowEventDecodeError);
  }
}

TEST(WindowEvent, HeadsUpDataDefaultsTruncationAndRoundTrip) {
  // Two checks are implied here: the optional must hold a value before it is dereferenced, and
  // std::get throws if the event is of another kind.
  const auto empty = std::get<SyncHudDataEvent>(*windowEventFromWireFormat("syncHudData", {}));
  EXPECT_TRUE(empty.isAutomaticMode);
  EXPECT_EQ(empty.aggressivenessName, "Balanced");
  EXPECT_EQ(empty.localToleranceMs, 20);
  EXPECT_EQ(empty.networkToleranceMs, 50);
  EXPECT_EQ(empty.networkQualityName, "Good");
  EXPECT_TRUE(empty.requiresLocalSync);
  EXPECT_TRUE(empty.networkDriftHistory.empty());

  // Numbers inside a history list are read more loosely than a single integer key: fractions are
  // cut towards zero, so -2.7 becomes -2, where rounding down would give -3.
  const auto truncated = std::get<SyncHudDataEvent>(*windowEventFromWireFormat(
      "syncHudData", {{"networkDriftHistory", qv::Value(qv::ValueList{qv::Value(1.9), qv::Value(-2.7)})}}));
  EXPECT_EQ(truncated.networkDriftHistory, (std::vector<int64_t>{1, -2}));

  SyncHudDataEvent e;
  e.isServer = true;
  e.connectedServerName = "stage-left";
  e.clockOffsetMs = -3;
  e.localJitterMs = 1.25;
  e.localDriftHistory = {4, -5, 6};
  e.isCompactMode = true;
  const auto [method, map] = toWireFormat(e);
  EXPECT_EQ(method, "syncHudData");
  // Six fields are set above, yet the map has 29 entries: fields left at their defaults are
  // written as well. A field added to the wire format changes this count.
  EXPECT_EQ(map.size(), 29u);
  EXPECT_EQ(SyncHudDataEvent::fromJson(map), e);
  EXPECT_EQ(describeWindowEvent(e), "SyncHudDataEvent(...)");
}

// The item's own keys share one flat map with displayId, so the two sets of names must not
// collide. Decoding the same map has to rebuild both the item and the display.
TEST(WindowEvent, ContentEventsCarryAMediaItemAtTheTopLevel) {
  const MediaItem item = MediaItem::fromPath("/media/show.mp4");
  const auto [method, map] = toWireFormat(LoadContentEvent{item, std::string("d1")});
  EXPECT_EQ(method, "loadContent");
  EXPECT_TRUE(map.count("path"));
  const auto back = std::get<LoadContentEvent>(*windowEventFromWireFormat(method, map));
  EXPECT_EQ(back.content, item);
  EXPECT_EQ(back.displayId, std::optional<std::string>("d1"));
  EXPECT_EQ(describeWindowEvent(SeekEvent{1500}), "SeekEvent(positionMs: 1500)");
}

}  // namespace
