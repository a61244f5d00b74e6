// The web page preview on virtual time over a fake web view channel: its start-up sequence,
// capture cadence, load time-outs and retries, refresh timer, parameter changes, the clock
// offset for local pages, failures and disposal (also before the view has started); a local page
// on a share that stops answering holds its own load, not the window.
#include "app/features/canvas/web_page_preview.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstring>
#include <deque>

#include "support/qv_test.h"
#include "support/stalled_share.h"

using namespace quorvel;

namespace {

// The host end of "quorvel/native_webview": records calls, answers from rules, can park answers.
class FakeWebViewHost {
 public:
  explicit FakeWebViewHost(qv::BinaryMessenger& host) : channel_(host, kWebViewChannel) {
    channel_.setMethodCallHandler([this](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
      calls.push_back(call);
      if (parkInitialize && call.method == "initialize") {
        parked = std::move(result);
        return;
      }
      if (parkCaptures && call.method == "captureScreenshot") {
        parkedCaptures.push_back(std::move(result));
        return;
      }
      auto rule = rules.find(call.method);
      if (rule != rules.end()) return result->respond(rule->second(call));
      if (call.method == "initialize") return result->success(true);
      if (call.method == "captureScreenshot") {
        if (!captureBytes) return result->error("CAPTURE_FAILED", "Failed to capture screenshot");
        return result->success(qv::Value(*captureBytes));
      }
      result->success(true);
    });
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.method);
    return out;
  }
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& c : calls) n += c.method == method;
    return n;
  }
  const qv::MethodCall* last(const std::string& method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->method == method) return &*it;
    return nullptr;
  }

  std::vector<qv::MethodCall> calls;
  std::map<std::string, std::function<qv::MethodResponse(const qv::MethodCall&)>> rules;
  std::optional<qv::Bytes> captureBytes;
  bool parkInitialize = false;
  std::unique_ptr<qv::MethodResult> parked;
  bool parkCaptures = false;
  std::vector<std::unique_ptr<qv::MethodResult>> parkedCaptures;

 private:
  qv::MethodChannel channel_;
};

class WebPreviewTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    appChannel = std::make_shared<qv::MethodChannel>(messenger.app(), kWebViewChannel);
  }
  void TearDown() override {
    // The test's previews are gone, but their detached capture delays still wait on the clock:
    // let them run out (they find their preview gone and do nothing), so none is left behind.
    clock.advance(WebPagePreview::kFirstCaptureDelayMs);
    qvtest::UserDirTest::TearDown();
  }
  std::unique_ptr<WebPagePreview> make(WebPreviewParams p) {
    auto preview = std::make_unique<WebPagePreview>(
        appChannel, clock, std::move(p), [this] { ++changes; },
        [this](std::function<void()> fn) { afterFrame.push_back(std::move(fn)); });
    return preview;
  }
  static WebPreviewParams url(const std::string& u) {
    WebPreviewParams p;
    p.url = u;
    p.width = 1920;
    p.height = 1080;
    p.idPrefix = "display_0";
    return p;
  }
  // Lets posted channel messages run and the drawn frame happen.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      qvtest::drainEvents();
      auto pending = std::move(afterFrame);
      afterFrame.clear();
      for (auto& fn : pending) fn();
    }
  }
  void advance(int64_t ms, int64_t step = 50) {
    for (int64_t t = 0; t < ms; t += step) {
      clock.advance(std::min<int64_t>(step, ms - t));
      settle();
    }
  }

  qv::Messenger messenger;
  FakeWebViewHost host{messenger.host()};
  std::shared_ptr<qv::MethodChannel> appChannel;
  std::vector<std::function<void()>> afterFrame;
  int changes = 0;
};

const qv::Bytes kPng = {0x89, 'P', 'N', 'G', 1, 2, 3};

}  // namespace

TEST_F(WebPreviewTest, StartsLoadsPlacesOffscreenAndCapturesOnItsCadence) {
  host.captureBytes = kPng;
  qvtest::ConsoleCapture console;
  auto preview = make(url("https://example.org"));
  preview->start();
  settle();
  ASSERT_GE(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].method, "initialize");
  EXPECT_EQ(host.calls[0].arg("id")->asString(), preview->viewId());
  EXPECT_EQ(preview->viewId().rfind("display_0_", 0), 0u);
  EXPECT_EQ(host.calls[1].method, "navigate");
  EXPECT_EQ(host.calls[1].arg("url")->asString(), "https://example.org");
  const qv::MethodCall* bounds = host.last("setBounds");
  ASSERT_TRUE(bounds) << "bounds after the first drawn frame";
  EXPECT_EQ(bounds->arg("x")->asInt32(), -10000);
  EXPECT_EQ(bounds->arg("y")->asInt32(), -10000);
  EXPECT_EQ(bounds->arg("width")->asInt32(), 1920);
  EXPECT_EQ(bounds->arg("height")->asInt32(), 1080);
  EXPECT_TRUE(console.contains("WindowsWebView: Initialized successfully"));
  EXPECT_TRUE(preview->isLoading());

  advance(250);
  EXPECT_EQ(host.count("captureScreenshot"), 1);
  EXPECT_TRUE(preview->hasCapture());
  EXPECT_TRUE(preview->loadSucceeded());
  EXPECT_FALSE(preview->isLoading());
  EXPECT_EQ(preview->lastCapture(), QByteArray("\x89PNG\x01\x02\x03", 7));

  // Rapid phase: every 250 ms until the phase ends at 5 s, plus the captures 500 ms after the
  // bounds and 800 ms after the load; then every 10 s.
  advance(4750);
  const int rapid = host.count("captureScreenshot");
  EXPECT_EQ(rapid, 19 + 2);
  advance(10000);
  EXPECT_EQ(host.count("captureScreenshot"), rapid + 1);
  advance(20000);
  EXPECT_EQ(host.count("captureScreenshot"), rapid + 3);
  EXPECT_EQ(host.count("reload"), 0) << "captures arrived: no retries";

  preview->dispose();
  settle();
  EXPECT_EQ(host.calls.back().method, "dispose");
  const int after = int(host.calls.size());
  advance(30000);
  EXPECT_EQ(int(host.calls.size()), after) << "nothing runs after disposal";
}

TEST_F(WebPreviewTest, APageWithoutCapturesGetsThreeReloadsThenTheError) {
  qvtest::ConsoleCapture console;
  auto preview = make(url("https://slow.example.org"));
  preview->start();
  settle();
  advance(9950);
  EXPECT_EQ(host.count("reload"), 0);
  advance(100);
  EXPECT_EQ(host.count("reload"), 1);
  EXPECT_TRUE(console.contains("WindowsWebView: Retry attempt 1 of 3"));
  advance(20000);
  EXPECT_EQ(host.count("reload"), 3);
  EXPECT_FALSE(preview->errorMessage());
  advance(10000);
  ASSERT_TRUE(preview->errorMessage());
  EXPECT_EQ(*preview->errorMessage(), "Page failed to load after 3 attempts");
  EXPECT_TRUE(console.contains("WindowsWebView: Max retry attempts reached, giving up"));

  // Captures go on behind the panel; it stays until the address changes.
  host.captureBytes = kPng;
  advance(10000);
  EXPECT_TRUE(preview->hasCapture());
  EXPECT_TRUE(preview->errorMessage());
  preview->update(url("https://other.example.org"));
  settle();
  EXPECT_FALSE(preview->errorMessage());
  EXPECT_EQ(host.last("navigate")->arg("url")->asString(), "https://other.example.org");
}

TEST_F(WebPreviewTest, RemovedBeforeTheViewStartedDisposesItAndNeverNavigates) {
  host.parkInitialize = true;
  auto preview = make(url("https://example.org"));
  preview->start();
  settle();
  ASSERT_TRUE(host.parked);
  const std::string id = preview->viewId();
  preview.reset();
  host.parked->success(true);
  settle();
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"initialize", "dispose"}));
  EXPECT_EQ(host.calls.back().arg("id")->asString(), id);
}

TEST_F(WebPreviewTest, AFailedStartShowsItsErrorAndALaterAddressRetriesWithoutAView) {
  host.rules["initialize"] = [](const qv::MethodCall&) { return qv::MethodResponse::success(false); };
  auto preview = make(url("https://example.org"));
  preview->start();
  settle();
  ASSERT_TRUE(preview->errorMessage());
  EXPECT_EQ(*preview->errorMessage(), "Failed to initialize WebView: Initialize returned false");
  EXPECT_FALSE(preview->isLoading());

  preview->update(url("https://next.example.org"));
  settle();
  EXPECT_FALSE(preview->errorMessage()) << "the spinner shows again";
  EXPECT_TRUE(preview->isLoading());
  advance(40000);
  ASSERT_TRUE(preview->errorMessage());
  EXPECT_EQ(*preview->errorMessage(), "Page failed to load after 3 attempts");
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"initialize"})) << "no view: nothing else is sent";
  preview->dispose();
  settle();
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"initialize"})) << "disposal sends nothing either";
}

TEST_F(WebPreviewTest, LocalPagesGetTheClockOffsetFromTheHostNotFromACopy) {
  QTemporaryDir dir;
  const QString html = dir.path() + "/clock.html";
  const QString htm = dir.path() + "/clock.htm";
  for (const QString& p : {html, htm}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><head></head><body>t</body></html>");
  }
  struct Row {
    QString path;
    std::optional<int64_t> offset;
    bool sendsOffset;
  };
  for (const Row& r : std::vector<Row>{{html, 42, true}, {htm, 42, false}, {html, std::nullopt, false}}) {
    host.calls.clear();
    WebPreviewParams p;
    p.filePath = r.path.toStdString();
    p.idPrefix = "display_1";
    p.width = 800;
    p.height = 600;
    p.clockOffsetMs = r.offset;
    auto preview = make(p);
    preview->start();
    // The file is looked at off the GUI thread first.
    ASSERT_TRUE(qvtest::waitFor([&] {
      settle();
      return host.last("navigateToFile") != nullptr;
    })) << r.path.toStdString();
    const qv::MethodCall* nav = host.last("navigateToFile");
    ASSERT_TRUE(nav) << r.path.toStdString();
    EXPECT_EQ(nav->arg("path")->asString(), r.path.toStdString()) << "the page's own file";
    EXPECT_EQ(nav->arg("clockOffsetMs") != nullptr, r.sendsOffset) << r.path.toStdString();
    if (r.sendsOffset) {
      EXPECT_EQ(nav->arg("clockOffsetMs")->toInt64(), 42);
    }
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({"quorvel_temp_*"}).size(), 0) << "no temporary copy";
    preview->dispose();
    settle();
  }

  // A missing file fails the load with its panel; the timers go on.
  WebPreviewParams missing;
  missing.filePath = (dir.path() + "/gone.html").toStdString();
  missing.idPrefix = "display_2";
  auto preview = make(missing);
  preview->start();
  ASSERT_TRUE(qvtest::waitFor([&] {
    settle();
    return preview->errorMessage().has_value();
  }));
  EXPECT_TRUE(preview->errorMessage()->startsWith("Failed to load content: "));
}

TEST_F(WebPreviewTest, OnlyAChangedSourceReloadsAndOnlyAChangedIntervalRestartsTheRefresh) {
  host.captureBytes = kPng;
  qvtest::ConsoleCapture console;
  WebPreviewParams p = url("https://example.org");
  auto preview = make(p);
  preview->start();
  settle();
  advance(6000);
  EXPECT_FALSE(console.contains("WindowsWebView: Starting refresh timer")) << "never: no refresh timer";

  const size_t before = host.calls.size();
  WebPreviewParams resized = p;
  resized.width = 1280;
  resized.clockOffsetMs = 99;
  resized.idPrefix = "display_9";
  preview->update(resized);
  settle();
  EXPECT_EQ(host.calls.size(), before) << "size and offset changes send nothing";

  resized.refreshInterval = std::chrono::minutes(15);
  preview->update(resized);
  settle();
  EXPECT_TRUE(console.contains("WindowsWebView: Starting refresh timer with interval: 0:15:00.000000"));
  EXPECT_EQ(host.count("navigate"), 1) << "no reload of the page for a new interval";
  advance(15 * 60 * 1000, 1000);
  EXPECT_EQ(host.count("reload"), 1);
  EXPECT_TRUE(console.contains("WindowsWebView: Auto-refreshing webpage"));
  resized.refreshInterval.reset();
  preview->update(resized);
  advance(15 * 60 * 1000, 1000);
  EXPECT_EQ(host.count("reload"), 1) << "back to never: the timer stopped";
}

// A deferred capture that runs out after its preview has gone does nothing, also while another
// step of that preview still waits on the host (it holds the preview's flag, so the flag outlives
// the preview). The preview's memory is overwritten once it has gone, as a reuse by the next
// allocation would: a deferred step that still read it used to start a capture on that garbage
// (a crash, seen when a canvas test tore its previews down under load).
TEST_F(WebPreviewTest, ADeferredCaptureThatOutlivesItsPreviewDoesNothing) {
  host.parkCaptures = true;
  alignas(WebPagePreview) unsigned char storage[sizeof(WebPagePreview)];
  auto* preview = new (storage) WebPagePreview(
      appChannel, clock, url("https://example.org"), [] {}, [](std::function<void()>) {});
  preview->start();
  settle();
  ASSERT_EQ(host.count("navigate"), 1);
  // The rapid captures start after the first frame; without one the first capture delay is the
  // only deferred capture. A capture asked for now waits on the host.
  advance(WebPagePreview::kRapidCaptureMs);
  const int asked = host.count("captureScreenshot");
  ASSERT_GE(asked, 1);
  ASSERT_FALSE(host.parkedCaptures.empty());
  preview->~WebPagePreview();
  std::memset(storage, 0xff, sizeof storage);
  advance(WebPagePreview::kFirstCaptureDelayMs);
  EXPECT_EQ(host.count("captureScreenshot"), asked);
  for (auto& r : host.parkedCaptures) r->error("CAPTURE_FAILED", "gone");
  host.parkedCaptures.clear();
  settle();
}

// A local page on a share that stops answering: the preview waits for its file while the GUI
// thread goes on, and navigates nothing; an address chosen meanwhile loads at once, and the held
// look's late answer navigates nothing. Once the share answers, a page there loads as any other.
TEST_F(WebPreviewTest, ALocalPageOnAStalledShareHoldsItsOwnLoadNotTheWindow) {
  QTemporaryDir dir;
  const QString shareFolder = dir.path() + "/share/";
  QDir().mkpath(shareFolder);
  const QString page = shareFolder + "page.html";
  {
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body>p</body></html>");
  }
  WebPreviewParams local;
  local.filePath = page.toStdString();
  local.idPrefix = "display_1";
  {
    qvtest::StalledShare share(shareFolder);
    auto preview = make(local);
    preview->start();
    ASSERT_TRUE(qvtest::waitFor(
        [&] {
          settle();
          return share.waiting() == 1;
        },
        20000))
        << "the GUI thread stood still while the page's file was looked at";
    EXPECT_EQ(host.count("navigateToFile"), 0);
    preview->update(url("https://example.org"));
    ASSERT_TRUE(qvtest::waitFor([&] {
      settle();
      return host.count("navigate") == 1;
    }));
    share.release();
    fileThreads()->waitForDone();
    settle();
    EXPECT_EQ(host.count("navigateToFile"), 0) << "the held look answered for a source no longer shown";
    EXPECT_FALSE(preview->errorMessage());
  }
  auto preview = make(local);
  preview->start();
  EXPECT_TRUE(qvtest::waitFor([&] {
    settle();
    return host.count("navigateToFile") == 1;
  }));
}
