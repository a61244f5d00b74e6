// The live output channel end to end over the engine's messenger: every method's argument
// rules and error codes, parked fades answered once through the GUI thread, the image caches,
// the video layer's calls and the notifications to the main program; an image file that cannot be
// read yet (a stalled share) holds only its own call.
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "host/native_live_window/native_live_window_plugin.h"
#include "support/live_window/fake_video_layer.h"
#include "support/live_window/live_fakes.h"
#include "support/qv_test.h"

namespace {

using namespace native_live_window;
using livetest::FakeSurface;

// Map({}) builds an empty map, which is not the same as a null Value: the tests rely on the first
// passing the "Expected map argument" check and failing on its missing key, while the second fails
// that check itself.
qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

// Puts the plugin on the host side of one messenger and a channel playing the main program on the
// app side, so calls and notifications cross the real message path. Surfaces and the video layer
// are fakes. Use send() where an answer may stay parked and call() where it has to come.
class PluginTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    plugin = std::make_unique<NativeLiveWindowPlugin>(
        m.host(), [this] { return std::make_unique<FakeSurface>(log); },
        [this](VideoLayerHost&) {
          auto v = std::make_unique<FakeVideoLayer>();
          // A borrowed pointer: the plugin owns the layer, so `video` is valid only while that
          // plugin lives. A test that resets the plugin must not touch it afterwards.
          video = v.get();
          return v;
        });
    app = std::make_unique<qv::MethodChannel>(m.app(), "com.quorvel.native_live_window");
    app->setMethodCallHandler([this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) {
      notifications.push_back(c);
      // Answers with null so that the plugin's outgoing call is completed; the test looks at the
      // recorded call instead.
      r->success(qv::Value());
    });
  }
  // Both ends of the channel go before the base class tears down, and before the members they use.
  // Left to the destructor they would outlive the base TearDown.
  void TearDown() override {
    app.reset();
    plugin.reset();
    qvtest::UserDirTest::TearDown();
  }
  // Sends a call; the answer (if any yet) after the event loop has run.
  std::shared_ptr<std::optional<qv::MethodResponse>> send(const std::string& method, qv::Value args = {}) {
    // Shared with the callback, because an answer may arrive long after send() has returned: the
    // callback then still writes to live storage and the test sees it through its own pointer. An
    // empty optional means not answered yet.
    auto out = std::make_shared<std::optional<qv::MethodResponse>>();
    app->invokeMethod(method, std::move(args), [out](qv::MethodResponse r) { *out = std::move(r); });
    qvtest::drainEvents();
    return out;
  }
  // Sends a call and waits for its answer (an image is read off the GUI thread first).
  qv::MethodResponse call(const std::string& method, qv::Value args = {}) {
    auto r = send(method, std::move(args));
    // Throws instead of asserting: a gtest ASSERT needs a void function, and going on would read
    // an empty optional. The exception fails the test and names the method that hung.
    if (!qvtest::waitFor([&] { return r->has_value(); }, 20000)) throw std::runtime_error(method + " was not answered");
    return **r;
  }
  // The 640x360 size at the origin is what later tests compare the surface rectangle and the video
  // geometry with. A failed ASSERT leaves only this helper, so the test body goes on after it.
  void show(const std::string& id) {
    auto r = call("showForDisplay", Map({{"displayId", qv::Value(id)},
                                         {"name", qv::Value("Screen " + id)},
                                         {"x", qv::Value(0)},
                                         {"y", qv::Value(0)},
                                         {"width", qv::Value(640)},
                                         {"height", qv::Value(360)},
                                         {"isPrimary", qv::Value(true)}}));
    ASSERT_TRUE(r.ok()) << r.error.message;
  }
  // Needs a display that was shown, since the window is dereferenced unchecked, and relies on the
  // fixture's factory making FakeSurface objects. Fetch it again after a second show of the same
  // id, which brings a new surface.
  FakeSurface* surface(const std::string& id) { return static_cast<FakeSurface*>(plugin->window(id)->surface()); }

  // Declared first and so destroyed last: the plugin and the app channel are both built on it.
  qv::Messenger m;
  // One log for the surfaces of the fixture's factory, so its counts run across windows and
  // survive the replacement of one.
  std::shared_ptr<livetest::SurfaceLog> log = std::make_shared<livetest::SurfaceLog>();
  std::unique_ptr<NativeLiveWindowPlugin> plugin;
  FakeVideoLayer* video = nullptr;
  std::unique_ptr<qv::MethodChannel> app;
  std::vector<qv::MethodCall> notifications;
};

void ExpectError(const qv::MethodResponse& r, const std::string& code, const std::string& message,
                 const std::string& what) {
  EXPECT_EQ(r.kind, qv::MethodResponse::Kind::Error) << what;
  EXPECT_EQ(r.error.code, code) << what;
  EXPECT_EQ(r.error.message, message) << what;
  EXPECT_TRUE(r.error.details.isNull()) << what;
}

TEST_F(PluginTest, ArgumentRulesAndErrorCodes) {
  const qv::Value none;
  const qv::Value empty = Map({});
  // No window is ever shown in this test, so this id passes the displayId check and then shows
  // what is tested next. seekToForDisplay reports its missing position rather than the missing
  // window, while loadImageForDisplay and loadWebpageForDisplay report the window before their
  // missing path or url.
  const qv::Value d = Map({{"displayId", qv::Value("X")}});
  // Codes are compared letter by letter: the fade methods answer in lower case, the other methods
  // in upper case. For fades an empty displayId and one of the wrong type, such as the number 5,
  // count as missing. The crop case leaves out canvasHeight alone, which shows that one absent
  // field refuses the whole rectangle.
  struct Case {
    const char* method;
    qv::Value args;
    const char* code;
    const char* message;
  } cases[] = {
      {"initializeLogger", none, "INVALID_ARGS", "Expected map argument"},
      {"initializeLogger", empty, "INVALID_ARGS", "Missing 'logDirectory' argument"},
      {"showForDisplay", qv::Value("X"), "INVALID_ARGS", "Expected map argument"},
      {"showForDisplay", empty, "INVALID_ARGS", "Missing 'displayId' argument"},
      {"closeForDisplay", empty, "INVALID_ARGS", "Missing 'displayId' argument"},
      {"setVolumeForDisplay", d, "INVALID_ARGS", "Missing 'volume' argument"},
      {"getPositionForDisplay", none, "INVALID_ARGS", "Expected map argument"},
      {"getPlayedForDisplay", none, "INVALID_ARGS", "Expected map argument"},
      {"getPlayedForDisplay", empty, "INVALID_ARGS", "Missing 'displayId' argument"},
      {"seekToForDisplay", d, "INVALID_ARGS", "Missing 'positionMs' argument"},
      {"seekToAll", empty, "INVALID_ARGS", "Missing 'positionMs' argument"},
      {"nudgeAll", Map({{"overMs", qv::Value(200)}}), "INVALID_ARGS", "Missing 'gainMs' argument"},
      {"nudgeAll", Map({{"gainMs", qv::Value(20)}}), "INVALID_ARGS", "Missing 'overMs' argument"},
      {"setVideoPausedForDisplay", d, "INVALID_ARGS", "Missing 'paused' argument"},
      {"setVideoPausedAll", empty, "INVALID_ARGS", "Missing 'paused' argument"},
      {"setCropRectForDisplay",
       Map({{"displayId", qv::Value("X")},
            {"left", qv::Value(0.0)},
            {"top", qv::Value(0.0)},
            {"width", qv::Value(1.0)},
            {"height", qv::Value(1.0)},
            {"canvasWidth", qv::Value(100)}}),
       "INVALID_ARGS", "Missing crop rect arguments"},
      {"clearCropRectForDisplay", empty, "INVALID_ARGS", "Missing 'displayId' argument"},
      {"loadImageForDisplay", d, "NOT_SHOWING", "Window for display is not showing"},
      {"stopImageForDisplay", none, "INVALID_ARGS", "Expected map argument"},
      {"loadWebpageForDisplay", d, "NOT_FOUND", "No window for display: X"},
      {"reloadWebpageForDisplay", empty, "INVALID_ARGS", "Missing 'displayId' argument"},
      {"stopWebpageForDisplay", empty, "INVALID_ARGS", "Missing 'displayId' argument"},
      {"blankForDisplay", none, "INVALID_ARGS", "Expected map argument"},
      {"unblankForDisplay", empty, "INVALID_ARGS", "Missing 'displayId' argument"},
      {"fadeToBlackForDisplay", none, "invalid_args", "displayId is required"},
      {"fadeFromBlackForDisplay", Map({{"displayId", qv::Value("")}}), "invalid_args", "displayId is required"},
      {"fadeToBlackForDisplay", Map({{"displayId", qv::Value(5)}}), "invalid_args", "displayId is required"},
      {"fadeFromBlackForDisplay", d, "not_found", "No window found for display: X"},
      {"setVideoOpacity", empty, "INVALID_ARGS", "Missing 'opacity' argument"},
      {"setVideoTopology", qv::Value(qv::ValueList{}), "INVALID_ARGS", "Expected map argument"},
  };
  for (const auto& c : cases) {
    ExpectError(call(c.method, c.args), c.code, c.message, std::string(c.method) + " " + c.args.debugString());
  }
  // Method names are case sensitive, and an unknown one is answered as not implemented, not as an
  // error.
  for (const char* name : {"BlankAll", "blankall", "showfordisplay", "nope"}) {
    EXPECT_EQ(call(name, empty).kind, qv::MethodResponse::Kind::NotImplemented) << name;
  }
  // A refused call must not leave a map entry behind, not even the showForDisplay cases.
  EXPECT_EQ(plugin->window_count(), 0u);
}

// A show is answered once the window's graphics have started, or with the show failure when they
// cannot start (no OpenGL), or when the window is closed first; never true for a window that
// draws nothing. Graphics that neither start nor fail count as started after 5 s.
TEST_F(PluginTest, ShowIsAnsweredWhenTheWindowsGraphicsStartOrFail) {
  // Has to be set before the first show: the surfaces made from here on leave their start open
  // until the test calls StartGraphics.
  log->holdGraphics = true;
  auto args = [](const std::string& id) {
    return Map({{"displayId", qv::Value(id)},
                {"x", qv::Value(0)},
                {"y", qv::Value(0)},
                {"width", qv::Value(64)},
                {"height", qv::Value(36)}});
  };
  auto failed = send("showForDisplay", args("A"));
  EXPECT_FALSE(failed->has_value()) << "answered before the graphics started";
  // The surface's own reason does not reach the caller; the answer carries the fixed text checked
  // below.
  surface("A")->StartGraphics(false, "Failed to initialize graphics backend for OpenGL.");
  qvtest::drainEvents();
  ASSERT_TRUE(failed->has_value());
  ExpectError(**failed, "SHOW_FAILED", "Failed to initialize D3D11", "no graphics");
  // The failed window keeps its entry in the map, which is why it can still be looked up here.
  EXPECT_FALSE(plugin->window("A")->shown());
  EXPECT_FALSE(plugin->window("A")->render_running());

  auto started = send("showForDisplay", args("B"));
  EXPECT_FALSE(started->has_value());
  surface("B")->StartGraphics(true);
  qvtest::drainEvents();
  ASSERT_TRUE(started->has_value());
  EXPECT_TRUE((*started)->ok());

  auto closed = send("showForDisplay", args("C"));
  EXPECT_TRUE(call("closeForDisplay", Map({{"displayId", qv::Value("C")}})).ok());
  // No further drain is needed: the parked show was answered by the time the close had its own
  // answer.
  ASSERT_TRUE(closed->has_value());
  ExpectError(**closed, "SHOW_FAILED", "Window closed before its graphics started", "closed first");
  // A second show of the same display replaces the first window, which answers the same way.
  auto first = send("showForDisplay", args("D"));
  auto second = send("showForDisplay", args("D"));
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->error.code, "SHOW_FAILED");
  EXPECT_FALSE(second->has_value());

  // The bound is tested from both sides: at 4999 ms the show is still open, and one more
  // millisecond of the hand-driven clock answers it with success.
  clock.advance(NativeLiveWindow::kGraphicsStartMs - 1);
  qvtest::drainEvents();
  EXPECT_FALSE(second->has_value());
  clock.advance(1);
  qvtest::drainEvents();
  ASSERT_TRUE(second->has_value()) << "a window that is never exposed still gets an answer";
  EXPECT_TRUE((*second)->ok());
  surface("D")->StartGraphics(true);  // a late start answers nothing more
  qvtest::drainEvents();
}

TEST_F(PluginTest, CommandsWithoutAWindowSucceedWithoutEffect) {
  const qv::Value d = Map({{"displayId", qv::Value("none")}});
  for (const char* m : {"closeForDisplay", "clearCropRectForDisplay", "stopImageForDisplay", "stopWebpageForDisplay",
                        "blankForDisplay", "unblankForDisplay"}) {
    auto r = call(m, d);
    EXPECT_TRUE(r.ok() && r.value == qv::Value(true)) << m;
  }
  // Reload answers whether a page was reloaded, so without a window it is false, where the plain
  // commands above answer true.
  EXPECT_EQ(call("reloadWebpageForDisplay", d).value, qv::Value(false));
  EXPECT_EQ(call("getPositionForDisplay", d).value.toInt64(), 0);
  // Sent with no arguments at all, so a missing durationMs is accepted too. With zero windows
  // there is no last fade to wait for; a fade parked here would make call() throw after 20 s.
  for (const char* m : {"closeAll", "blankAll", "unblankAll", "fadeToBlackAll", "fadeFromBlackAll"}) {
    EXPECT_EQ(call(m).value, qv::Value(true)) << m;
  }
}

TEST_F(PluginTest, ShowForDisplayReplacesTheWindowOfItsDisplay) {
  show("A");
  show("A");
  EXPECT_EQ(plugin->window_count(), 1u);
  // Two surfaces made and one destroyed, with one entry in the map: the second show closed the
  // first window instead of leaving it behind.
  EXPECT_EQ(log->created, 2);
  EXPECT_EQ(log->destroyed, 1);
  EXPECT_EQ(surface("A")->rect, (std::vector<int>{0, 0, 640, 360}));
  EXPECT_EQ(video->methods().back(), "windowClosed");

  // A window that cannot be shown stays in the map without a native window.
  plugin.reset();
  // The old plugin was reset first because a plain assignment would build the new one while the
  // old still held the same channel on the host messenger, and destroy the old one only then. From
  // here on `video` points to a layer that is gone.
  plugin = std::make_unique<NativeLiveWindowPlugin>(
      m.host(),
      [] {
        auto s = std::make_unique<FakeSurface>();
        s->failGraphics = true;
        return s;
      },
      [](VideoLayerHost&) { return std::make_unique<FakeVideoLayer>(); });
  // Only the displayId is given. The position, size and name are optional, so the failure comes
  // from the graphics and not from the arguments.
  ExpectError(call("showForDisplay", Map({{"displayId", qv::Value("B")}})), "SHOW_FAILED", "Failed to initialize D3D11",
              "graphics failure");
  EXPECT_EQ(plugin->window_count(), 1u);
  ExpectError(call("loadImageForDisplay", Map({{"displayId", qv::Value("B")}})), "NOT_SHOWING",
              "Window for display is not showing", "no native window, no path");
}

TEST_F(PluginTest, SingleFadesAreParkedAndAnsweredOnce) {
  show("A");
  auto r = send("fadeToBlackForDisplay", Map({{"displayId", qv::Value("A")}, {"durationMs", qv::Value(400)}}));
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(plugin->pending_count(), 1u);
  // Render frames on the window: the fade ends on the render side, the answer on the GUI thread.
  NativeLiveWindow* w = plugin->window("A");
  clock.advance(100);
  EXPECT_FALSE(r->has_value());
  clock.advance(1300);  // no frames came at all: finished after its grace period
  qvtest::drainEvents();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->value, qv::Value(true));
  // Ending without frames still puts the overlay at the fade's target, fully black, rather than
  // leaving it where the last frame would have been.
  EXPECT_EQ(w->overlay_alpha(), 255);
  EXPECT_EQ(plugin->pending_count(), 0u);

  // A 0 ms fade still travels through the GUI thread, whichever width the sender held it in (it
  // crosses as 32 bits); a duration that needs 64 bits counts as 500 ms.
  auto zero = send("fadeFromBlackForDisplay", Map({{"displayId", qv::Value("A")}, {"durationMs", qv::Value(0)}}));
  ASSERT_TRUE(zero->has_value());
  EXPECT_EQ(w->overlay_alpha(), 0);
  auto zero64 =
      send("fadeToBlackForDisplay", Map({{"displayId", qv::Value("A")}, {"durationMs", qv::Value(int64_t{0})}}));
  ASSERT_TRUE(zero64->has_value());
  EXPECT_EQ(w->overlay_alpha(), 255);
  // 1 << 32 has only zeros in its low 32 bits, so a plugin that cut the value down would run a 0
  // ms fade and answer at once. The missing answer and the active fade show that the default
  // duration was taken instead.
  auto wide = send("fadeFromBlackForDisplay",
                   Map({{"displayId", qv::Value("A")}, {"durationMs", qv::Value(int64_t{1} << 32)}}));
  EXPECT_FALSE(wide->has_value());
  EXPECT_TRUE(w->fade_active());
  // Closing the window answers the parked fade (it would hang otherwise).
  EXPECT_TRUE(call("closeForDisplay", Map({{"displayId", qv::Value("A")}})).ok());
  qvtest::drainEvents();
  ASSERT_TRUE(wide->has_value());
  EXPECT_EQ((*wide)->value, qv::Value(true));
  // A stray id changes nothing.
  plugin->OnCallbackWindowMessage(12345);
}

TEST_F(PluginTest, FadeAllIsAnsweredAfterTheLastWindow) {
  show("A");
  show("B");
  show("C");
  // One parked answer waits for three windows, and each finishes in a different way: B is replaced
  // by another fade, A is closed, and C runs out of time without a frame.
  auto r = send("fadeToBlackAll", Map({{"durationMs", qv::Value(400)}}));
  EXPECT_FALSE(r->has_value());
  plugin->window("B")->FadeFromBlack(0, [] {});  // B's fade is cut short: its part is done
  qvtest::drainEvents();
  EXPECT_FALSE(r->has_value());
  // Closed directly and not through the channel, so A keeps its entry in the map and takes part in
  // the second fade below as a closed window.
  plugin->window("A")->Close();
  qvtest::drainEvents();
  EXPECT_FALSE(r->has_value());
  // C is the last one open: 1400 ms cover its 400 ms fade and the grace period after it.
  clock.advance(1400);
  qvtest::drainEvents();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->value, qv::Value(true));

  // A is closed by now and B and C fade in 0 ms, so the three parts finish at once; a closed
  // window must not hold up the common answer.
  auto zero = send("fadeFromBlackAll", Map({{"durationMs", qv::Value(0)}}));
  ASSERT_TRUE(zero->has_value());
  EXPECT_EQ(plugin->pending_count(), 0u);
}

TEST_F(PluginTest, NotificationsReachTheMainProgram) {
  show("A");
  show("B");
  FakeSurface* a = surface("A");
  // Keys enter through the surface's client, the way a real surface would deliver them. The digit
  // key 3 becomes action "2", because actions count from zero.
  a->client->OnKeyPress(Qt::Key_3, {});
  a->client->OnKeyPress(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
  // Escape comes last because it closes A's window; `a` must not be used after it.
  a->client->OnKeyPress(Qt::Key_Escape, {});
  qvtest::drainEvents();
  ASSERT_EQ(notifications.size(), 3u);
  EXPECT_EQ(notifications[0].method, "onIntervalControl");
  EXPECT_EQ(notifications[0].arguments, Map({{"action", qv::Value("2")}}));
  EXPECT_EQ(notifications[1].method, "onHudToggle");
  EXPECT_TRUE(notifications[1].arguments.isNull());
  EXPECT_EQ(notifications[2].method, "onExitRequested");
  EXPECT_EQ(notifications[2].arguments, Map({{"displayId", qv::Value("A")}}));
  EXPECT_FALSE(plugin->window("A")->shown());
  EXPECT_TRUE(plugin->window("B")->shown()) << "the other windows stay";
  EXPECT_EQ(plugin->window_count(), 2u) << "the entry stays until the main program closes it";
}

TEST_F(PluginTest, VideoCallsReachTheVideoLayer) {
  show("A");
  EXPECT_TRUE(call("setVolumeForDisplay", Map({{"displayId", qv::Value("A")}, {"volume", qv::Value(0.5)}})).ok());
  EXPECT_TRUE(call("setVideoPausedAll", Map({{"paused", qv::Value(true)}})).ok());
  EXPECT_TRUE(
      call("setVideoPausedForDisplay", Map({{"displayId", qv::Value("A")}, {"paused", qv::Value(false)}})).ok());
  // Chosen to be larger than 32 bits can hold: cut to 32 bits, 5,000,000,000 would come back as
  // 705,032,704.
  video->positions["A"] = int64_t{5'000'000'000};
  auto pos = call("getPositionForDisplay", Map({{"displayId", qv::Value("A")}}));
  EXPECT_EQ(pos.value, qv::Value(int64_t{5'000'000'000}));
  // What a display's decoder played, as a map; null where the display has none.
  video->played["A"] = VideoPlayed{7'000'000'000, 42};
  const qv::Value played = call("getPlayedForDisplay", Map({{"displayId", qv::Value("A")}})).value;
  ASSERT_TRUE(played.isMap());
  EXPECT_EQ(played.find("playedMs")->toInt64(), int64_t{7'000'000'000});
  EXPECT_EQ(played.find("passes")->toInt64(), 42);
  // B was not shown in this test. The answer is a success holding null, so the caller can tell
  // "nothing played" from a position of zero.
  auto nothing = call("getPlayedForDisplay", Map({{"displayId", qv::Value("B")}}));
  EXPECT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing.value.isNull());
  EXPECT_TRUE(call("seekToAll", Map({{"positionMs", qv::Value(1234.0)}})).ok());
  EXPECT_TRUE(call("seekToForDisplay", Map({{"displayId", qv::Value("A")}, {"positionMs", qv::Value(-5)}})).ok());
  EXPECT_TRUE(call("seekToAll", Map({{"positionMs", qv::Value(int64_t{1} << 40)}})).ok());
  // A held seek is answered once the layer says every decoder's seek has landed, not before.
  auto held = send("seekToAll", Map({{"positionMs", qv::Value(2500)}, {"dueInMs", qv::Value(330)}}));
  EXPECT_FALSE(held->has_value());
  // The fake keeps the completion callbacks in the order in which they were handed over: index 0
  // is this seek, 1 the seek of one display, 2 the accepted nudge. A held call added in between
  // shifts the later indexes.
  ASSERT_EQ(video->landings.size(), 1u);
  video->landings[0]();
  qvtest::drainEvents();
  ASSERT_TRUE(held->has_value());
  EXPECT_TRUE((*held)->ok());
  // So is one display's.
  auto heldOne =
      send("seekToForDisplay",
           Map({{"displayId", qv::Value("A")}, {"positionMs", qv::Value(7000)}, {"dueInMs", qv::Value(900)}}));
  EXPECT_FALSE(heldOne->has_value());
  ASSERT_EQ(video->landings.size(), 2u);
  video->landings[1]();
  qvtest::drainEvents();
  ASSERT_TRUE(heldOne->has_value());
  EXPECT_TRUE((*heldOne)->ok());
  // A nudge is answered once the layer says it is over; false at once when no video plays.
  auto refused = send("nudgeAll", Map({{"gainMs", qv::Value(20)}, {"overMs", qv::Value(200)}}));
  qvtest::drainEvents();
  ASSERT_TRUE(refused->has_value());
  EXPECT_EQ((*refused)->value, qv::Value(false));
  video->active = true;
  auto nudge = send("nudgeAll", Map({{"gainMs", qv::Value(-30)}, {"overMs", qv::Value(300)}}));
  EXPECT_FALSE(nudge->has_value());
  ASSERT_EQ(video->landings.size(), 3u);
  video->landings[2]();
  qvtest::drainEvents();
  ASSERT_TRUE(nudge->has_value());
  EXPECT_EQ((*nudge)->value, qv::Value(true));
  video->active = false;
  ASSERT_GE(video->calls.size(), 8u);
  // Finds the nth call of a method, counted from 0. nth is lowered only on a match, because &&
  // skips the decrement otherwise: with nth 1 the first match brings it to 0 and the second is
  // returned. Too few matches give an empty Call, whose method "" the checks below use to prove
  // that a plain seek was not made.
  auto at = [&](const std::string& method, size_t nth = 0) {
    for (const auto& c : video->calls) {
      if (c.method == method && nth-- == 0) return c;
    }
    return FakeVideoLayer::Call{};
  };
  EXPECT_EQ(at("setVolumeForDisplay").number, 0.5);
  EXPECT_TRUE(at("setVideoPausedAll").flag);
  EXPECT_EQ(at("seekToAll").number, 0) << "a double position counts as 0";
  EXPECT_EQ(at("seekToForDisplay").number, -5) << "32-bit values are sign-extended";
  // 2 to the power of 40 is exact in a double, so the comparison needs no tolerance.
  EXPECT_EQ(at("seekToAll", 1).number, static_cast<double>(int64_t{1} << 40));
  EXPECT_EQ(at("seekToAll", 2).method, "") << "a due time makes it a held seek";
  EXPECT_EQ(at("seekToAllHeld").number, 2500);
  EXPECT_EQ(at("seekToAllHeld").displayId, "330") << "the due time, in ms from the call";
  EXPECT_EQ(at("seekToForDisplay", 1).method, "") << "a due time makes it a held seek";
  EXPECT_EQ(at("seekToForDisplayHeld").number, 7000);
  // The fake packs its further arguments into displayId as text, here the display and the due time
  // with a space between them.
  EXPECT_EQ(at("seekToForDisplayHeld").displayId, "A 900");
  EXPECT_EQ(at("nudgeAll", 1).number, -30);
  EXPECT_EQ(at("nudgeAll", 1).displayId, "300");

  // Opacity: at once without a topology; parked while one is active and answered when it ends.
  EXPECT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(0.5)}, {"durationMs", qv::Value(400)}})).ok());
  // Empty lists are enough: the layer is a fake, and the test only needs a topology to be active
  // and the map to arrive unchanged.
  qv::Value topo = Map({{"decoders", qv::Value(qv::ValueList{})}, {"assignments", qv::Value(qv::ValueList{})}});
  EXPECT_TRUE(call("setVideoTopology", topo).ok());
  EXPECT_EQ(qv::Value(video->lastTopology), topo);
  auto first = send("setVideoOpacity", Map({{"opacity", qv::Value(0.0)}, {"durationMs", qv::Value(400)}}));
  EXPECT_FALSE(first->has_value());
  // The duration is sent as 64 bits here and as 32 bits above; either width is accepted.
  auto second = send("setVideoOpacity", Map({{"opacity", qv::Value(1.0)}, {"durationMs", qv::Value(int64_t{400})}}));
  ASSERT_TRUE(first->has_value()) << "a second fade answers the first at once";
  EXPECT_FALSE(second->has_value());
  video->endFades();
  qvtest::drainEvents();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->value, qv::Value(true));

  // The topology's errors come back as the layer gives them.
  video->topologyResponse = qv::MethodResponse::failure("D3D11_FAILED", "Failed to create shared D3D11 device");
  ExpectError(call("setVideoTopology", topo), "D3D11_FAILED", "Failed to create shared D3D11 device", "layer error");

  // closeAll tears the topology down (pending opacity fades end with it) and closes every window.
  auto pending = send("setVideoOpacity", Map({{"opacity", qv::Value(0.0)}, {"durationMs", qv::Value(400)}}));
  EXPECT_TRUE(call("closeAll").ok());
  qvtest::drainEvents();
  EXPECT_TRUE(pending->has_value());
  // closeAll removes the entries as well, unlike a window that closes itself on Escape, whose
  // entry stays in the map.
  EXPECT_EQ(plugin->window_count(), 0u);
  EXPECT_FALSE(video->topologyActive());
}

TEST_F(PluginTest, HostSideOfTheVideoTopologyPreparesAndReleasesWindows) {
  show("A");
  show("B");
  PixelBuffer px(16, 0xff);
  // Gives B content of its own, which decides what releasing it from video does to its render loop
  // below.
  ASSERT_TRUE(plugin->window("B")->LoadImageFromPixels(px, 2, 2, 0));
  VideoDisplayGeometry g;
  // These functions are called directly and not over the channel, since they are the side of the
  // plugin that the video layer uses. Preparing A fills in its geometry, stops its render loop and
  // clears its surface once.
  EXPECT_TRUE(plugin->prepareWindowForVideo("A", &g));
  EXPECT_EQ(g.width, 640);
  EXPECT_TRUE(g.isPrimary);
  EXPECT_FALSE(plugin->window("A")->render_running());
  EXPECT_EQ(log->cleared, 1);
  EXPECT_FALSE(plugin->prepareWindowForVideo("missing", &g));
  plugin->releaseWindowFromVideo("B");
  EXPECT_TRUE(plugin->window("B")->render_running()) << "a window showing its own image keeps its loop";
  auto src = std::make_shared<FakeFrameSource>(VideoFrame{7, 64, 32, 0, 0, 32, 32, 0.5f});
  plugin->attachVideo("A", src);
  FrameOutput out;
  plugin->window("A")->RenderFrame(out);
  // The frame carries the attached source itself, not a copy: the two shared pointers are
  // compared.
  EXPECT_EQ(out.video, src);
  EXPECT_EQ(plugin->windowDisplayIds(), (std::vector<std::string>{"A", "B"}));
}

// A small PNG and GIFs written for the image tests.
void WritePng(const QString& path, QColor color, int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(color);
  ASSERT_TRUE(img.save(path, "PNG"));
}

void WriteTwoFrameGif(const std::string& path) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  ASSERT_NE(gif, nullptr);
  // Frame f is filled with palette index f + 1, so the first picture is red and the second green.
  // giflib wants the number of colours to be a power of two.
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Has to come before the screen descriptor, which writes the file header: the delay extension
  // below belongs to the 89a format.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 4, 4, 2, 0, map);
  for (int f = 0; f < 2; ++f) {
    // The delay is in hundredths of a second, so 10 means 100 ms; -1 means no transparent colour.
    // The block applies to the image that follows it, so it is written before the image
    // descriptor.
    GraphicsControlBlock gcb{0, false, 10, -1};
    GifByteType ext[4];
    size_t len = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    EGifPutImageDesc(gif, 0, 0, 4, 4, false, nullptr);
    for (int y = 0; y < 4; ++y) {
      GifPixelType line[4] = {static_cast<GifPixelType>(f + 1), static_cast<GifPixelType>(f + 1),
                              static_cast<GifPixelType>(f + 1), static_cast<GifPixelType>(f + 1)};
      EGifPutLine(gif, line, 4);
    }
  }
  EGifCloseFile(gif, &err);
  // The screen descriptor took a copy of the map, so closing the file does not free this one.
  GifFreeMapObject(map);
}

TEST_F(PluginTest, ImagesAreDecodedOnceAndSharedBetweenDisplays) {
  show("A");
  show("B");
  const std::string png = (root() + "/still.png").toStdString();
  const std::string gif = (root() + "/anim.gif").toStdString();
  WritePng(QString::fromStdString(png), QColor(10, 20, 30), 8, 4);
  WriteTwoFrameGif(gif);

  auto load = [&](const std::string& id, const std::string& path, int fit = 1) {
    return call("loadImageForDisplay",
                Map({{"displayId", qv::Value(id)}, {"path", qv::Value(path)}, {"fitMode", qv::Value(fit)}}));
  };
  ASSERT_TRUE(load("A", gif).ok());
  // Taken as a base line instead of a fixed number, so the test holds however many decodes one
  // load counts.
  const int afterFirst = plugin->decode_count();
  ASSERT_TRUE(load("B", gif).ok());
  EXPECT_EQ(plugin->decode_count(), afterFirst) << "the same GIF on a second display is not decoded again";
  FrameOutput a, b;
  plugin->window("A")->RenderFrame(a);
  plugin->window("B")->RenderFrame(b);
  // Compares the pointers, not the pixels: equal content decoded twice would fail.
  EXPECT_EQ(a.animationFrames, b.animationFrames) << "both windows share the frames";
  EXPECT_EQ(a.animationFrames, plugin->cached_animation().frames);

  ASSERT_TRUE(load("A", png).ok());
  FrameOutput s;
  plugin->window("A")->RenderFrame(s);
  ASSERT_TRUE(s.drawImage && s.stillPixels);
  EXPECT_EQ(s.imageWidth, 8u);
  const uint8_t* px = s.imagePixels();
  // The three colour parts differ, so a wrong byte order cannot pass: red 10, green 20, blue 30
  // are stored as 30, 20, 10 and then alpha 255.
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{30, 20, 10, 255})) << "BGRA order";
  EXPECT_FALSE(plugin->cached_animation().frames) << "a failed GIF attempt empties the animation cache";

  QFile bad(root() + "/bad.png");
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not an image");
  bad.close();
  ExpectError(load("A", (root() + "/bad.png").toStdString()), "DECODE_FAILED", "Failed to decode image", "garbage");
  ExpectError(load("A", (root() + "/missing.png").toStdString()), "DECODE_FAILED", "Failed to decode image", "missing");
  // A is showing, so the missing path is what gets reported; for a display without a window the
  // same call answers NOT_SHOWING.
  ExpectError(call("loadImageForDisplay", Map({{"displayId", qv::Value("A")}})), "INVALID_ARGS",
              "Missing 'path' argument", "no path");

  // Web pages through the channel.
  auto page = call(
      "loadWebpageForDisplay",
      Map({{"displayId", qv::Value("B")}, {"url", qv::Value("https://x.example/")}, {"isLocalFile", qv::Value(1)}}));
  EXPECT_TRUE(page.ok());
  EXPECT_EQ(plugin->window("B")->content_type(), LiveContentType::None) << "the view is still starting";
  ExpectError(call("loadWebpageForDisplay", Map({{"displayId", qv::Value("B")}})), "INVALID_ARGS",
              "Missing 'url' argument", "no url");
}

TEST_F(PluginTest, CropAndBlankCommandsReachTheWindow) {
  show("A");
  // The right half of a 1280x360 canvas, as for the second of two 640x360 displays. With the image
  // stretched over that canvas, this window's left edge falls on the middle of the picture, u =
  // 0.5.
  EXPECT_TRUE(call("setCropRectForDisplay", Map({{"displayId", qv::Value("A")},
                                                 {"left", qv::Value(0.5)},
                                                 {"top", qv::Value(0.0)},
                                                 {"width", qv::Value(0.5)},
                                                 {"height", qv::Value(1.0)},
                                                 {"canvasWidth", qv::Value(1280)},
                                                 {"canvasHeight", qv::Value(360)}}))
                  .ok());
  ASSERT_TRUE(plugin->window("A")->LoadImageFromPixels(PixelBuffer(16 * 4, 0), 4, 4, kFitStretch));
  FrameOutput f;
  plugin->window("A")->RenderFrame(f);
  EXPECT_FLOAT_EQ(f.quad.uL, 0.5f);
  EXPECT_TRUE(call("clearCropRectForDisplay", Map({{"displayId", qv::Value("A")}})).ok());
  // Clearing the crop takes effect on the next frame without loading the image again.
  plugin->window("A")->RenderFrame(f);
  EXPECT_FLOAT_EQ(f.quad.uL, 0.0f);
  EXPECT_TRUE(call("blankAll").ok());
  EXPECT_TRUE(plugin->window("A")->IsBlanked());
  // Blanking all windows and unblanking one work on the same state of the window, so the two forms
  // can be mixed.
  EXPECT_TRUE(call("unblankForDisplay", Map({{"displayId", qv::Value("A")}})).ok());
  EXPECT_FALSE(plugin->window("A")->IsBlanked());
}

}  // namespace

namespace {

// A file whose reader waits until it is fed, as a file on a network share that stopped answering
// does: a FIFO, written by a thread of its own once feed() is called (or, so that a fault can fail
// a test but never hang it, after a time bound).
class HeldFile {
 public:
  // The thread starts only if the FIFO could be made, for example not when the name is taken;
  // check ok() before using the file.
  HeldFile(std::string path, QByteArray content) : path_(std::move(path)), content_(std::move(content)) {
    ok_ = mkfifo(path_.c_str(), 0600) == 0;
    if (ok_) writer_ = std::thread([this] { write(); });
  }
  ~HeldFile() {
    // Feeding first keeps the join from sitting out the writer's 30 s wait. The join itself is a
    // must: destroying a joinable std::thread ends the program.
    feed();
    if (writer_.joinable()) writer_.join();
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  void feed() {
    {
      // Set under the mutex, so that the change cannot fall between the writer's check of the flag
      // and its going to sleep, where the notification would be lost.
      std::lock_guard lock(mutex_);
      fed_ = true;
    }
    cv_.notify_all();
  }

 private:
  void write() {
    {
      std::unique_lock lock(mutex_);
      // The predicate covers a feed() that came before this wait, as well as spurious wake-ups.
      // The result is ignored: after 30 s the content is written as if it had been fed.
      cv_.wait_for(lock, std::chrono::seconds(30), [this] { return fed_; });
    }
    // The reader is waiting in its open by now; without one (a test that failed before) the
    // writer gives up after a while instead of waiting for good.
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
      // Opening a FIFO for writing with O_NONBLOCK fails while it has no reader, where a blocking
      // open would wait. The loop tries up to 500 times with 10 ms between, about 5 s.
      fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    // Back to blocking writes: content larger than the pipe's buffer then waits for the reader,
    // where a non-blocking write would return -1 and end the loop below with half a file.
    fcntl(fd, F_SETFL, 0);
    for (qsizetype done = 0; done < content_.size();) {
      // A write may take only part of the data, so the loop goes on from what was accepted.
      // Closing the descriptor afterwards is what gives the reader its end of file.
      const ssize_t n = ::write(fd, content_.constData() + done, static_cast<size_t>(content_.size() - done));
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
  }
  std::string path_;
  QByteArray content_;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool fed_ = false;
  std::thread writer_;
};

}  // namespace

// An image file that cannot be read yet holds only its own call: the channel goes on answering
// (the GUI thread, which every window of the program shares, is not held), the picture shows once
// the file is read, and a read that ends after the display was given other content is not shown.
TEST_F(PluginTest, AnImageThatCannotBeReadYetHoldsOnlyItsOwnCall) {
  show("A");
  show("B");
  const std::string gif = (root() + "/anim.gif").toStdString();
  WriteTwoFrameGif(gif);
  QFile source(QString::fromStdString(gif));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  const auto load = [&](const std::string& path) {
    // Uses send() because call() would wait for an answer that cannot come before the test feeds
    // the file.
    return send("loadImageForDisplay", Map({{"displayId", qv::Value("A")}, {"path", qv::Value(path)}}));
  };

  // The held files are locals of the test body, so their destructors feed them and join their
  // writers before TearDown destroys the plugin, also when an ASSERT leaves the test early.
  HeldFile shown(root().toStdString() + "/held.gif", bytes);
  ASSERT_TRUE(shown.ok());
  auto answer = load(shown.path());
  EXPECT_FALSE(answer->has_value()) << "answered before its file was read";
  EXPECT_TRUE(call("getPositionForDisplay", Map({{"displayId", qv::Value("B")}})).ok())
      << "another call is answered while the read waits";
  shown.feed();
  ASSERT_TRUE(qvtest::waitFor([&] { return answer->has_value(); }, 20000));
  EXPECT_TRUE((*answer)->ok()) << (*answer)->error.message;
  FrameOutput f;
  plugin->window("A")->RenderFrame(f);
  EXPECT_TRUE(f.animationFrames) << "the animation shows";

  HeldFile late(root().toStdString() + "/late.gif", bytes);
  ASSERT_TRUE(late.ok());
  auto lateAnswer = load(late.path());
  // The stop arrives while the read is still waiting. It must make the pending load outdated, so
  // that the bytes fed next are not shown, and the load is still answered, with an error of its
  // own.
  EXPECT_TRUE(call("stopImageForDisplay", Map({{"displayId", qv::Value("A")}})).ok());
  late.feed();
  ASSERT_TRUE(qvtest::waitFor([&] { return lateAnswer->has_value(); }, 20000));
  ExpectError(**lateAnswer, "SUPERSEDED", "The display was given other content while the image was read",
              "a read that ends after the image was stopped");
  EXPECT_NE(plugin->window("A")->content_type(), LiveContentType::Image);
}
