// The web view channel over fake web views: ids, the three id states, argument readings and
// every error code and message.
#include <QtWidgets/QWidget>
#include <optional>

#include "host/native_webview/native_webview_plugin.h"
#include "support/live_window/live_fakes.h"
#include "support/qv_test.h"

namespace {

using livetest::FakeWebView;
using native_webview::NativeWebViewPlugin;

qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

// A call travels from `ch` on the app side of `m` to the plugin on the host side, which asks the
// factory lambda in `make` for a view. Each fake is also recorded in `views`, so a test can finish
// its start by hand and inspect what reached it.
class WebViewChannel : public ::testing::Test {
 protected:
  void SetUp() override { make(&parent); }
  void make(QWidget* p) {
    // Assignment alone would build the new plugin while the old one still exists on the same
    // messenger; the reset makes sure the old one is gone first.
    plugin.reset();
    plugin = std::make_unique<NativeWebViewPlugin>(
        m.host(), [p] { return p; },
        [this](QWidget*) {
          auto v = std::make_unique<FakeWebView>();
          // The raw pointer is taken before ownership leaves with the return. `views` only grows,
          // so `back()` is the newest view made, and an entry must not be used once the plugin has
          // dropped its view.
          views.push_back(v.get());
          return v;
        });
  }
  // The slot is shared with the reply callback because an answer may come long after this returns,
  // as with an `initialize` whose view is still starting. An empty optional means not answered
  // yet.
  std::shared_ptr<std::optional<qv::MethodResponse>> send(const std::string& method, qv::Value args = {}) {
    auto out = std::make_shared<std::optional<qv::MethodResponse>>();
    ch.invokeMethod(method, std::move(args), [out](qv::MethodResponse r) { *out = std::move(r); });
    qvtest::drainEvents();
    return out;
  }
  qv::MethodResponse call(const std::string& method, qv::Value args = {}) {
    auto r = send(method, std::move(args));
    // Dereferencing an empty optional would be undefined, so a missing answer throws with the
    // method name. Use `send` for a call that waits on `FinishInit`.
    if (!r->has_value()) throw std::runtime_error(method + " not answered");
    return **r;
  }
  // Initialises `id` and lets its web view come up.
  FakeWebView* ready(const char* id) {
    // The id must have no entry yet. For a known id no view is made, and `views.back()` would be
    // some other view, or nothing at all.
    auto r = send("initialize", Map({{"id", qv::Value(id)}}));
    FakeWebView* v = views.back();
    v->FinishInit(true);
    qvtest::drainEvents();
    EXPECT_TRUE(r->has_value() && (*r)->ok());
    return v;
  }
  QWidget parent;
  qv::Messenger m;
  qv::MethodChannel ch{m.app(), "quorvel/native_webview"};
  // Declared after `parent`, `m` and `ch`, so it is destroyed before them.
  std::unique_ptr<NativeWebViewPlugin> plugin;
  std::vector<FakeWebView*> views;
};

void ExpectError(const qv::MethodResponse& r, const char* code, const std::string& message, const std::string& what) {
  EXPECT_EQ(r.kind, qv::MethodResponse::Kind::Error) << what;
  EXPECT_EQ(r.error.code, code) << what;
  EXPECT_EQ(r.error.message, message) << what;
}

TEST_F(WebViewChannel, InitializeTwiceMakesOneViewAndAnswersBoth) {
  auto first = send("initialize");
  EXPECT_FALSE(first->has_value()) << "answered when the view is up";
  // Text is not a map, so no id can be read and the call falls to "default", the same entry as the
  // first call. It gets true although that view is still starting.
  auto second = send("initialize", qv::Value("not a map"));
  ASSERT_TRUE(second->has_value()) << "an id with an entry is answered at once";
  EXPECT_EQ((*second)->value, qv::Value(true));
  ASSERT_EQ(views.size(), 1u);
  // While it starts, the id is not usable; with no id given it is "default".
  ExpectError(call("navigate", Map({{"url", qv::Value("https://a/")}})), "NOT_INITIALIZED",
              "WebView not initialized for id: default", "starting");
  views[0]->FinishInit(true);
  qvtest::drainEvents();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->value, qv::Value(true));
  EXPECT_TRUE(call("navigate", Map({{"id", qv::Value(7)}, {"url", qv::Value("https://a/")}})).ok())
      << "a non-text id is the default id";
  EXPECT_EQ(views[0]->navigations, (std::vector<std::string>{"https://a/"}));
}

// Arguments that are no map are refused first, then an id that is not ready, then a missing
// argument, then one of the wrong type. So id "other" without a url reports NOT_INITIALIZED, not
// the missing url.
TEST_F(WebViewChannel, ArgumentErrorsInTheirOrder) {
  FakeWebView* v = ready("p");
  const qv::Value p = qv::Value("p");
  struct Case {
    const char* method;
    qv::Value args;
    const char* code;
    std::string message;
  } cases[] = {
      {"navigate", qv::Value(qv::ValueList{}), "INVALID_ARGS", "Arguments required"},
      {"navigate", Map({{"id", qv::Value("other")}}), "NOT_INITIALIZED", "WebView not initialized for id: other"},
      {"navigate", Map({{"id", p}}), "INVALID_ARGS", "url argument required"},
      {"navigate", Map({{"id", p}, {"url", qv::Value(1)}}), "INVALID_ARGS", "url must be a string"},
      {"navigateToFile", qv::Value(), "INVALID_ARGS", "Arguments required"},
      {"navigateToFile", Map({{"id", p}}), "INVALID_ARGS", "path argument required"},
      {"navigateToFile", Map({{"id", p}, {"path", qv::Value(true)}}), "INVALID_ARGS", "path must be a string"},
      {"setBounds", Map({{"id", p}, {"x", qv::Value(1)}, {"y", qv::Value(1)}, {"width", qv::Value(1)}}), "INVALID_ARGS",
       "x, y, width, height arguments required"},
      {"setVisible", Map({{"id", p}}), "INVALID_ARGS", "visible argument required"},
      {"setVisible", Map({{"id", p}, {"visible", qv::Value(1)}}), "INVALID_ARGS", "visible must be a boolean"},
      {"setZoom", Map({{"id", p}}), "INVALID_ARGS", "zoom argument required"},
      {"reload", Map({{"id", qv::Value("nope")}}), "NOT_INITIALIZED", "WebView not initialized for id: nope"},
      {"captureScreenshot", qv::Value(), "NOT_INITIALIZED", "WebView not initialized for id: default"},
  };
  for (const auto& c : cases) ExpectError(call(c.method, c.args), c.code, c.message, c.method + c.args.debugString());
  // Method names match exactly, case included: "Initialize" is not "initialize".
  for (const char* name : {"Initialize", "navigateto", "close"}) {
    EXPECT_EQ(call(name, Map({})).kind, qv::MethodResponse::Kind::NotImplemented) << name;
  }
  // None of the refused calls got as far as navigating the view.
  EXPECT_TRUE(v->navigations.empty());
}

TEST_F(WebViewChannel, NumbersAreReadByTheirWidth) {
  FakeWebView* v = ready("p");
  const qv::Value p = qv::Value("p");
  // Fractions are cut toward zero: 10.7 gives 10 and -3.9 gives -3, where rounding down would give
  // -4.
  EXPECT_TRUE(call("setBounds", Map({{"id", p},
                                     {"x", qv::Value(10.7)},
                                     {"y", qv::Value(-3.9)},
                                     {"width", qv::Value(800)},
                                     {"height", qv::Value(600)}}))
                  .ok());
  EXPECT_EQ(v->bounds, (std::vector<int>{10, -3, 800, 600}));
  // A key that is present but unreadable as an int counts as 0 and the call still succeeds; only
  // an absent key is an error. Here that covers the text "2" and 1e12, which is beyond the int
  // range.
  EXPECT_TRUE(call("setBounds", Map({{"id", p},
                                     {"x", qv::Value(1)},
                                     {"y", qv::Value("2")},
                                     {"width", qv::Value(1e12)},
                                     {"height", qv::Value(int64_t{1} << 40)}}))
                  .ok());
  EXPECT_EQ(v->bounds, (std::vector<int>{1, 0, 0, 0}));
  // A zoom that is text, null or too large an integer falls back to 1.0. A null value still counts
  // as given, unlike a missing key. The 1.5 before "x" and the 3.0 before 2^40 show that the
  // fallback really overwrites the earlier zoom.
  struct Zoom {
    qv::Value value;
    double want;
  } zooms[] = {{qv::Value(2), 2.0}, {qv::Value(1.5), 1.5},        {qv::Value("x"), 1.0},
               {qv::Value(), 1.0},  {qv::Value(int64_t{3}), 3.0}, {qv::Value(int64_t{1} << 40), 1.0}};
  for (const auto& z : zooms) {
    ASSERT_TRUE(call("setZoom", Map({{"id", p}, {"zoom", z.value}})).ok());
    EXPECT_EQ(v->zoom, z.want) << z.value.debugString();
  }
  EXPECT_TRUE(call("setVisible", Map({{"id", p}, {"visible", qv::Value(false)}})).ok());
  EXPECT_FALSE(v->visible);
  // The space becomes %20 and the # becomes %23; left bare, the # would start a fragment and cut
  // the path to "/tmp/a b".
  EXPECT_TRUE(call("navigateToFile", Map({{"id", p}, {"path", qv::Value("/tmp/a b#1.html")}})).ok());
  EXPECT_EQ(v->navigations.back(), "file:///tmp/a%20b%231.html") << "a proper file URL";
  EXPECT_TRUE(call("reload", Map({{"id", p}})).ok());
  EXPECT_EQ(v->reloads, 1);
}

TEST_F(WebViewChannel, CaptureDisposeAndFailedStarts) {
  FakeWebView* v = ready("p");
  ExpectError(call("captureScreenshot", Map({{"id", qv::Value("p")}})), "CAPTURE_FAILED",
              "Failed to capture screenshot", "no bytes is a failure");
  v->capture = {0x89, 'P', 'N', 'G'};
  auto shot = call("captureScreenshot", Map({{"id", qv::Value("p")}}));
  EXPECT_EQ(shot.value, qv::Value(qv::Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_TRUE(call("dispose", Map({{"id", qv::Value("p")}})).ok());
  // Disposing an id that is already gone succeeds too.
  EXPECT_TRUE(call("dispose", Map({{"id", qv::Value("p")}})).ok());
  EXPECT_EQ(plugin->size(), 0u);

  auto r = send("initialize", Map({{"id", qv::Value("q")}}));
  views.back()->FinishInit(false, "Failed to create WebView2 environment");
  qvtest::drainEvents();
  ASSERT_TRUE(r->has_value());
  ExpectError(**r, "INIT_FAILED", "Failed to create WebView2 environment", "failed start");
  ExpectError(call("navigate", Map({{"id", qv::Value("q")}, {"url", qv::Value("x")}})), "NOT_INITIALIZED",
              "WebView not initialized for id: q", "after INIT_FAILED");
  ready("q");
  EXPECT_EQ(plugin->size(), 1u) << "a new initialize starts over";
  // A start that fails after its entry was disposed and replaced leaves the newer view alone.
  auto old = send("initialize", Map({{"id", qv::Value("r")}}));
  FakeWebView* stale = views.back();
  // The callback is moved out because `disposeAll` gives up the view that holds it; after that
  // call `stale` must not be touched.
  auto pending = std::move(stale->pending_init);
  EXPECT_TRUE(call("disposeAll").ok());
  EXPECT_EQ(plugin->size(), 0u);
  ready("r");
  // The late failure belongs to the first "r", while the id now names its replacement. Removing
  // the entry by id alone would take down the new view.
  pending(false, "late failure");
  qvtest::drainEvents();
  EXPECT_EQ(plugin->size(), 1u);
  EXPECT_NE(plugin->GetWebView("r"), nullptr);
  ASSERT_TRUE(old->has_value());
  // The first caller still gets its answer, even though its entry was disposed long before.
  EXPECT_EQ((*old)->error.code, "INIT_FAILED");
}

TEST_F(WebViewChannel, NoWindowForTheEngineView) {
  // Replaces the plugin from `SetUp` with one whose window lookup yields null.
  make(nullptr);
  auto r = call("initialize", Map({{"id", qv::Value("p")}}));
  EXPECT_EQ(r.error.code, "NO_WINDOW");
  EXPECT_FALSE(r.error.message.empty());
  // The window is checked before the factory runs, so no view is made.
  EXPECT_TRUE(views.empty());
}

}  // namespace

namespace {

// A local page may carry the network clock offset; the view runs it at every document creation,
// and any other navigation takes it away.
TEST_F(WebViewChannel, ALocalPageCarriesTheClockOffsetOtherNavigationsClearIt) {
  FakeWebView* v = ready("p");
  const qv::Value p = qv::Value("p");
  EXPECT_TRUE(
      call("navigateToFile",
           Map({{"id", p}, {"path", qv::Value("/tmp/clock.html")}, {"clockOffsetMs", qv::Value(int64_t{-1234})}}))
          .ok());
  // The offset is read from a 32-bit integer as well as from the 64-bit one above.
  EXPECT_TRUE(call("navigateToFile",
                   Map({{"id", p}, {"path", qv::Value("/tmp/clock.html")}, {"clockOffsetMs", qv::Value(int32_t{7})}}))
                  .ok());
  EXPECT_TRUE(call("navigateToFile", Map({{"id", p}, {"path", qv::Value("/tmp/plain.html")}})).ok());
  EXPECT_TRUE(call("navigate", Map({{"id", p}, {"url", qv::Value("https://example.org")}})).ok());
  // One entry per navigation, in order: the two offsets, then an empty one for the file without an
  // offset and one for the plain url.
  EXPECT_EQ(v->clockOffsets, (std::vector<std::optional<int64_t>>{-1234, 7, std::nullopt, std::nullopt}));
  EXPECT_EQ(native_webview::ClockOffsetScript(-1234), "window.qvClockOffset = -1234;");
}

}  // namespace
