// The display channel over Qt's offscreen platform with a two-screen layout, and its change
// events over an injected display list.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "host/quorvel_display/quorvel_display_plugin.h"
#include "support/qv_test.h"

// Qt picks its platform when the application object is constructed, so both the layout file and
// the variable have to be in place before that. If the file can't be written the variable is still
// set, and the screen count check in the channel test reports the problem.
extern "C" void qvTestBeforeApplication(int&, char**) {
  // Two side-by-side screens; the second sits left of the first, with negative coordinates.
  const QString path = QDir::tempPath() + "/quorvel_display_test_screens.json";
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    f.write(R"({"screens": [
      {"name": "OUT-A", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
      {"name": "OUT-B", "x": -1280, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96, "dpr": 1}
    ]})");
  }
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8());
}

namespace {

using quorvel_display::BuildDisplaySignature;
using quorvel_display::QuorvelDisplayPlugin;

// Takes edges, not a size: a screen at x -1280 that is 1280 wide has its right edge at 0.
qv::ValueMap rect(int l, int t, int r, int b) {
  return {{"left", qv::Value(l)}, {"top", qv::Value(t)}, {"right", qv::Value(r)}, {"bottom", qv::Value(b)}};
}

// The scale follows from the dpi, so 96 gives 1.0 and 144 gives 1.5. The name comes last with a
// default because only the rename test cares about it.
qv::Value display(std::string id, bool primary, int dpi, qv::ValueMap bounds, qv::ValueMap work,
                  std::string name = "Panel") {
  return qv::Value(qv::ValueMap{{"id", qv::Value(std::move(id))},
                                {"name", qv::Value(std::move(name))},
                                {"isPrimary", qv::Value(primary)},
                                {"dpi", qv::Value(dpi)},
                                {"scaleFactor", qv::Value(dpi / 96.0)},
                                {"bounds", qv::Value(std::move(bounds))},
                                {"workArea", qv::Value(std::move(work))}});
}

// Goes through the messenger as an app call would and blocks until the reply is in, so callers can
// check the response directly.
qv::MethodResponse callDisplay(qv::Messenger& m, const std::string& method, qv::Value args = {}) {
  qv::MethodChannel ch(m.app(), "com.quorvel.quorvel_display");
  return qvtest::runTask(ch.call(method, std::move(args)));
}

// One line per display: id, primary flag and dpi separated by bars, then the two rectangles, each
// closed by a semicolon. The name is not part of it, which is why a rename alone counts as no
// change in the event tests.
TEST(DisplaySignature, LinesOfIdPrimaryDpiBoundsAndWorkArea) {
  EXPECT_EQ(BuildDisplaySignature({display("ABC", true, 144, rect(0, 0, 2560, 1440), rect(0, 0, 2560, 1392))}),
            "ABC|1|144|0,0,2560,1440;0,0,2560,1392;\n");
  EXPECT_EQ(BuildDisplaySignature({}), "");
  // Missing keys: empty id, "0" flag, 0 dpi, no rectangles.
  EXPECT_EQ(BuildDisplaySignature({qv::Value(qv::ValueMap{})}), "|0|0|\n");
  EXPECT_EQ(BuildDisplaySignature({display("L", false, 96, rect(-1920, -10, 0, 1070), rect(-1920, -10, 0, 1030))}),
            "L|0|96|-1920,-10,0,1070;-1920,-10,0,1030;\n");
}

TEST(DisplayChannel, ReportsEveryOffscreenScreenInPhysicalPixels) {
  // Stops here if the layout was not applied, since the lookups by id below depend on both
  // screens.
  ASSERT_EQ(QGuiApplication::screens().size(), 2) << "offscreen screen list not applied";
  qv::Messenger m;
  QuorvelDisplayPlugin plugin(m.host());
  auto r = callDisplay(m, "getAllDisplays");
  ASSERT_TRUE(r.ok());
  // A reference into r.value, so r has to stay alive while the list is used.
  const auto& list = r.value.find("displays")->asList();
  ASSERT_EQ(list.size(), 2u);
  std::map<std::string, qv::Value> byId;
  for (const auto& d : list) byId[d.find("id")->asString()] = d;
  ASSERT_TRUE(byId.count("OUT-A") && byId.count("OUT-B"));
  const qv::Value& b = byId["OUT-B"];
  // The layout's x of -1280 plus the width of 1280 gives right 0; the height of 720 gives the
  // bottom.
  EXPECT_EQ(*b.find("bounds"), qv::Value(rect(-1280, 0, 0, 720)));
  EXPECT_EQ(*b.find("dpi"), qv::Value(96));
  EXPECT_EQ(*b.find("scaleFactor"), qv::Value(1.0));
  EXPECT_TRUE(b.find("name")->isString());
  int primaries = 0;
  for (const auto& d : list) primaries += d.find("isPrimary")->asBool() ? 1 : 0;
  EXPECT_EQ(primaries, 1);

  // Arguments to a method that needs none are accepted and make no difference.
  auto p = callDisplay(m, "getPrimaryDisplay", qv::Value(qv::ValueMap{{"ignored", qv::Value(1)}}));
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p.value.find("isPrimary")->asBool());
  // Ids stay the same across calls while the screens stay connected.
  auto again = callDisplay(m, "getAllDisplays");
  EXPECT_EQ(again.value, r.value);
  // Method names are case-sensitive: a capital G makes it an unknown method.
  EXPECT_EQ(callDisplay(m, "GetAllDisplays").kind, qv::MethodResponse::Kind::NotImplemented);
}

// Replaces the real screens with a list that the tests edit between checks. The messenger is
// declared first and so destroyed last, after the plugin and the event channel that were built on
// it.
class DisplayEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    displays = {display("A", true, 96, rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1040))};
    // The callback reads the member afresh on each call, so an edit to the list is seen by the
    // next check without telling the plugin.
    plugin = std::make_unique<QuorvelDisplayPlugin>(m.host(), [this] { return displays; });
    events = std::make_unique<qv::EventChannel>(m.app(), "com.quorvel.quorvel_display/events");
  }
  void listen() {
    events->listen([this](const qv::Value& v) {
      ++count;
      EXPECT_TRUE(v.isNull());
    });
    qvtest::drainEvents();
  }
  // Returns how many events this one check produced. The queue is drained before counting, so a
  // late event can't be credited to the next check.
  int check() {
    int before = count;
    plugin->CheckForDisplayChanges();
    qvtest::drainEvents();
    return count - before;
  }
  qv::Messenger m;
  qv::ValueList displays;
  std::unique_ptr<QuorvelDisplayPlugin> plugin;
  std::unique_ptr<qv::EventChannel> events;
  int count = 0;
};

TEST_F(DisplayEvents, OneChangeReportsOnceAndNameAloneIsNoChange) {
  listen();
  EXPECT_EQ(check(), 0) << "listening sends nothing and sets the baseline";
  displays[0] = display("A", true, 96, rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1040), "Renamed");
  EXPECT_EQ(check(), 0);
  // The cases build on each other: each entry differs from the state before it in the one field it
  // names, so a field missing from the comparison shows up under its own name.
  struct Case {
    const char* what;
    qv::Value next;
  } cases[] = {
      {"work area", display("A", true, 96, rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1000))},
      {"dpi", display("A", true, 144, rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1000))},
      {"bounds", display("A", true, 144, rect(0, 0, 2560, 1440), rect(0, 0, 1920, 1000))},
      {"primary", display("A", false, 144, rect(0, 0, 2560, 1440), rect(0, 0, 1920, 1000))},
  };
  for (auto& c : cases) {
    displays[0] = c.next;
    EXPECT_EQ(check(), 1) << c.what;
    EXPECT_EQ(check(), 0) << c.what << ": a repeated signal for one change";
  }
  displays.push_back(display("B", false, 96, rect(2560, 0, 3840, 720), rect(2560, 0, 3840, 720)));
  EXPECT_EQ(check(), 1) << "added display";
  // The signature has its lines in list order, so swapping two otherwise unchanged displays gives
  // a different text.
  std::swap(displays[0], displays[1]);
  EXPECT_EQ(check(), 1) << "changed order";
}

TEST_F(DisplayEvents, GetAllDisplaysMovesTheBaselineButGetPrimaryDoesNot) {
  listen();
  displays[0] = display("A", true, 96, rect(0, 0, 800, 600), rect(0, 0, 800, 600));
  ASSERT_TRUE(callDisplay(m, "getAllDisplays").ok());
  // The reply already carried the 800 x 600 list, so reporting the same change again would be
  // redundant.
  EXPECT_EQ(check(), 0);
  displays[0] = display("A", true, 96, rect(0, 0, 640, 480), rect(0, 0, 640, 480));
  ASSERT_TRUE(callDisplay(m, "getPrimaryDisplay").ok());
  // The baseline is still the 800 x 600 list, because asking for the primary display left it
  // alone; the step to 640 x 480 is therefore reported.
  EXPECT_EQ(check(), 1);
}

TEST_F(DisplayEvents, ChangesWhileNobodyListensAreNeverReported) {
  displays[0] = display("A", true, 96, rect(0, 0, 800, 600), rect(0, 0, 800, 600));
  EXPECT_EQ(check(), 0);
  listen();
  // Listening took the changed list as its baseline, so the earlier change is not made up for.
  EXPECT_EQ(check(), 0);
  events->cancel();
  qvtest::drainEvents();
  // Empties the list after the cancel, which serves two checks: no event without a listener, and
  // the replies when there is no display at all.
  displays.clear();
  EXPECT_EQ(check(), 0);
  auto r = callDisplay(m, "getPrimaryDisplay");
  // Having no primary display is a successful reply with a null value, not an error.
  EXPECT_TRUE(r.ok() && r.value.isNull());
  EXPECT_EQ(callDisplay(m, "getAllDisplays").value, qv::Value(qv::ValueMap{{"displays", qv::Value(qv::ValueList{})}}));
}

}  // namespace
