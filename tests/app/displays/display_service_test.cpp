/*
 * Drives DisplayService against a scripted host on the other end of an in-process messenger. A
 * test sets the host's answer, runs refresh or sends a change event, and then reads the list the
 * service holds. The cases cover ordering, rejected replies, overlapping refreshes, crop geometry
 * and demo mode. The answer has to be in place before the refresh that is meant to read it.
 */
#include "app/core/services/display_service.h"
#include "support/qv_test.h"

using namespace quorvel;
using qv::Value;
using qv::ValueList;
using qv::ValueMap;

namespace {

Value rect(double l, double t, double r, double b) {
  return Value(ValueMap{{"left", Value(l)}, {"top", Value(t)}, {"right", Value(r)}, {"bottom", Value(b)}});
}

// Builds one display as the host reports it, with edges instead of a size: left 1920 and the
// default width give right 3840. The work area ends 40 above the bottom of the bounds.
Value entry(const std::string& id, const std::string& name, double left, double top, bool primary = false,
            double w = 1920, double h = 1080) {
  return Value(ValueMap{{"id", Value(id)},
                        {"name", Value(name)},
                        {"isPrimary", Value(primary)},
                        {"bounds", rect(left, top, left + w, top + h)},
                        {"workArea", rect(left, top, left + w, top + h - 40)},
                        {"scaleFactor", Value(1.0)},
                        {"dpi", Value(int32_t{96})}});
}

class DisplayServiceTest : public qvtest::UserDirTest {
 protected:
  // Declared first because host and service are built from its two ends; members are destroyed in
  // reverse, so it also outlives them.
  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), kDisplayChannel};
  DisplayService service{messenger.app()};

  void reply(ValueList entries) {
    host.answer("getAllDisplays",
                qv::MethodResponse::success(Value(ValueMap{{"displays", Value(std::move(entries))}})));
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& d : service.displays()) out.push_back(d.id + ":" + d.name);
    return out;
  }
};

}  // namespace

TEST_F(DisplayServiceTest, NamesAndSortsTheReportedDisplays) {
  reply({entry("a", "\\\\.\\DISPLAY2", 0, 0), entry("b", "", -1920, 0), entry("c", "display3", 1920, 0),
         entry("d", "DELL U2720Q", 1920, -1080)});
  int told = 0;
  service.addListener([&] { ++told; });
  qvtest::runTask(service.refresh());
  // The order is by left edge, then by top: b at -1920, a at 0, then d before c, since both start
  // at 1920 but d's top is -1080.
  EXPECT_EQ(ids(), (std::vector<std::string>{"b:Display 2", "a:Display 1", "d:DELL U2720Q", "c:Display 4"}));
  EXPECT_EQ(told, 1);
}

TEST_F(DisplayServiceTest, MalformedOrFailedRepliesGiveAnEmptyList) {
  // One entry without bounds spoils the whole reply, so the well-formed b is not listed either.
  ValueMap bad = entry("a", "x", 0, 0).asMap();
  bad.erase("bounds");
  reply({entry("b", "y", 0, 0), Value(bad)});
  qvtest::runTask(service.refresh());
  EXPECT_TRUE(service.displays().empty());
  host.answer("getAllDisplays", qv::MethodResponse::failure("ERR", "boom"));
  qvtest::runTask(service.refresh());
  EXPECT_TRUE(service.displays().empty());
  EXPECT_EQ(service.totalBounds(), (DisplayRect{}));
  // With no displays there is no total area to take a share of, and the crop falls back to the
  // full 0 to 1 rectangle.
  EXPECT_EQ(service.getCropRectForDisplay(DisplayInfo{}, {}), (DisplayRect{0, 0, 1, 1}));
}

TEST_F(DisplayServiceTest, TheLatestStartedRefreshWinsEvenWhenItsReplyComesFirst) {
  // Keeps each request's result object unanswered, so the test decides the order in which the
  // replies arrive.
  std::vector<std::unique_ptr<qv::MethodResult>> parked;
  qv::MethodChannel slowHost(messenger.host(), kDisplayChannel);
  slowHost.setMethodCallHandler(
      [&](const qv::MethodCall&, std::unique_ptr<qv::MethodResult> r) { parked.push_back(std::move(r)); });
  auto first = service.refresh();
  auto second = service.refresh();
  qvtest::drainEvents();
  ASSERT_EQ(parked.size(), 2u);
  parked[1]->success(Value(ValueMap{{"displays", Value(ValueList{entry("new", "n", 0, 0)})}}));
  qvtest::drainEvents();
  // The first request is answered last. Its reply has to be dropped, or the older list would
  // overwrite the newer one.
  parked[0]->success(Value(ValueMap{{"displays", Value(ValueList{entry("old", "o", 0, 0)})}}));
  qvtest::drainEvents();
  ASSERT_EQ(service.displays().size(), 1u);
  EXPECT_EQ(service.displays()[0].id, "new");
}

TEST_F(DisplayServiceTest, CropRectanglesAndDemoMode) {
  reply({entry("a", "A", 0, 0, true), entry("b", "B", 1920, 0)});
  qvtest::runTask(service.refresh());
  // Crops are fractions of the total bounds. The two displays span 3840, so the second runs from
  // 1920 / 3840 = 0.5 to 1 and takes the full height.
  EXPECT_EQ(service.getCropRectForDisplay(service.displays()[1], {}), (DisplayRect{0.5, 0, 1, 1}));
  // A left margin of 100 pushes the total bounds outward, from 0 to -100.
  EXPECT_EQ(service.getGlobalBounds({100, 0, 0, 0}), (DisplayRect{-100, 0, 3840, 1080}));

  std::vector<bool> sink;
  service.setDemoModeSink([&](bool on) { sink.push_back(on); });
  auto real = service.displays();
  service.enterDemoMode({3, 2});
  service.enterDemoMode({1, 1});  // already on: the first saved list stays
  auto grid = service.displays();
  ASSERT_EQ(grid.size(), 6u);
  // The grid fills row by row: with three columns, index 3 opens the second row at left 0, top
  // 1080.
  EXPECT_EQ(grid[3].id, "demo_3");
  EXPECT_EQ(grid[3].bounds, (DisplayRect{0, 1080, 1920, 2160}));
  EXPECT_EQ(std::count_if(grid.begin(), grid.end(), [](const DisplayInfo& d) { return d.isPrimary; }), 1);
  EXPECT_TRUE(grid[0].isPrimary);
  qvtest::runTask(service.refresh());  // ignored in demo mode
  EXPECT_EQ(service.displays().size(), 6u);
  service.exitDemoMode();
  EXPECT_EQ(service.displays(), real);
  // The second enterDemoMode call added no entry, so the sink hears changes of mode and not calls.
  EXPECT_EQ(sink, (std::vector<bool>{true, false}));
}

TEST_F(DisplayServiceTest, ChangeEventsRefreshTheList) {
  qv::EventChannel events(messenger.host(), kDisplayEventChannel);
  std::unique_ptr<qv::EventSink> sink;
  // Runs when the service starts listening; keeping the sink lets the test send events later, and
  // nullopt accepts the listener.
  events.setStreamHandler({[&](const Value&, std::unique_ptr<qv::EventSink> s) -> std::optional<qv::MethodError> {
                             sink = std::move(s);
                             return std::nullopt;
                           },
                           {}});
  reply({entry("a", "A", 0, 0)});
  qvtest::runTask(service.initialize());
  qvtest::drainEvents();
  ASSERT_TRUE(sink);
  EXPECT_EQ(service.displays().size(), 1u);
  reply({entry("a", "A", 0, 0), entry("b", "B", 1920, 0)});
  // The event carries no display data. It only prompts the service to ask again, which is why the
  // two-display answer is set first.
  sink->success(Value());
  qvtest::drainEvents();
  EXPECT_EQ(service.displays().size(), 2u);
}
