// Real output windows on the X display: images with fit and crop, a fade to black and local and
// served HTML pages, each checked by reading back the pixels the windows presented, also as the
// main program's own client drives them; closes queued behind a page's start-up; and an
// off-screen web view captured as PNG through the web view channel.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>
#include <QtWidgets/QWidget>
#include <map>
#include <optional>

#include "app/core/services/native_live_window_service.h"
#include "engine/messenger.h"
#include "host/native_live_window/native_live_window_plugin.h"
#include "host/native_log/gl_diagnostics.h"
#include "host/native_log/native_file_logger.h"
#include "host/native_webview/native_webview_plugin.h"
#include "host/native_webview/quick_web_view.h"
#include "host/shell/host_entry.h"
#include "host/video/video_layer_factory.h"
#include "support/live_window/presented_pixels.h"
#include "support/qv_test.h"

// As the host starts (web views, shared GL contexts, reset notification).
extern "C" void qvTestBeforeApplication(int&, char**) { host::PrepareBeforeApplication(); }

namespace {

using namespace native_live_window;
using namespace video;

qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000) { return qvtest::waitFor(done, timeoutMs); }

bool Near(QColor a, QColor b, int tol = 12) { return qvtest::nearColour(a, b, tol); }
std::string Describe(QColor c) { return qvtest::describeColour(c); }

class LiveWindowGui : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = std::make_unique<NativeLiveWindowPlugin>(m.host(), NativeLiveWindowPlugin::SurfaceFactory{},
                                                      RealVideoLayerFactory());
    app = std::make_unique<qv::MethodChannel>(m.app(), "com.quorvel.native_live_window");
    ASSERT_TRUE(call("initializeLogger", Map({{"logDirectory", qv::Value(logs.path().toStdString())}})).ok());
  }
  // Everything the native log holds so far.
  QString NativeLog() {
    native_log::NativeFileLogger::Instance().Flush();
    QString text;
    for (const QString& day : QDir(logs.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      for (const QString& name : QDir(logs.path() + "/" + day).entryList(QDir::Files)) {
        QFile f(logs.path() + "/" + day + "/" + name);
        if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
      }
    }
    return text;
  }
  qv::MethodResponse call(const std::string& method, qv::Value args) {
    return qvtest::callAndWait(*app, method, std::move(args));
  }
  void show(const std::string& id, int x, int y, int w, int h) {
    auto r = call("showForDisplay", Map({{"displayId", qv::Value(id)},
                                         {"name", qv::Value(id)},
                                         {"x", qv::Value(x)},
                                         {"y", qv::Value(y)},
                                         {"width", qv::Value(w)},
                                         {"height", qv::Value(h)},
                                         {"isPrimary", qv::Value(x == 0)}}));
    ASSERT_TRUE(r.ok()) << r.error.message;
    NativeLiveWindow* win = plugin->window(id);
    ASSERT_TRUE(WaitFor([&] { return win->frames_presented() > 0; })) << "no frame presented";
  }
  // Waits until the presented pixel at (x, y) of a window has the colour.
  ::testing::AssertionResult PixelBecomes(const std::string& id, int x, int y, QColor want, int timeoutMs = 10000) {
    return qvtest::presentedPixelBecomes(*plugin, id, x, y, want, 12, timeoutMs);
  }
  // Sends a call without waiting; the answer lands in the returned slot.
  std::shared_ptr<std::optional<qv::MethodResponse>> send(const std::string& method, qv::Value args) {
    auto out = std::make_shared<std::optional<qv::MethodResponse>>();
    app->invokeMethod(method, std::move(args), [out](qv::MethodResponse r) { *out = std::move(r); });
    return out;
  }
  // A local page with the given document; empty when it cannot be written.
  QString writePage(const QString& name, const QByteArray& html) {
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(html) != html.size()) return {};
    return path;
  }
  // A local page whose whole area is one colour (from a layer that covers it).
  QString pageFile(const QString& name, const char* css) {
    return writePage(name, QByteArray("<!doctype html><html><body style='margin:0'><div "
                                      "style='position:fixed;inset:0;background:") +
                               css + "'></div></body></html>");
  }
  qv::MethodResponse loadLocalPage(const std::string& id, const QString& path) {
    return call(
        "loadWebpageForDisplay",
        Map({{"displayId", qv::Value(id)}, {"url", qv::Value(path.toStdString())}, {"isLocalFile", qv::Value(true)}}));
  }
  void TearDown() override {
    call("closeAll", {});
    app.reset();
    plugin.reset();
    qvtest::drainEvents();
  }
  qv::Messenger m;
  std::unique_ptr<NativeLiveWindowPlugin> plugin;
  std::unique_ptr<qv::MethodChannel> app;
  QTemporaryDir dir;
  QTemporaryDir logs;
};

TEST_F(LiveWindowGui, ImageWithFitOnOneWindowAndACropOnTheOther) {
  // 200x100: left half red, right half blue.
  QImage img(200, 100, QImage::Format_ARGB32);
  img.fill(Qt::red);
  for (int y = 0; y < 100; ++y)
    for (int x = 100; x < 200; ++x) img.setPixelColor(x, y, Qt::blue);
  const QString path = dir.path() + "/halves.png";
  ASSERT_TRUE(img.save(path));
  // The adapter and output snapshot is written once per run: this test's log gets it.
  native_log::ResetTopologySnapshotForTesting();
  show("A", 0, 0, 320, 180);
  show("B", 320, 0, 320, 180);
  // The renderer of each display is logged once its graphics are up, then whether the card that
  // drives its screen renders it: a virtual X server's screen has no card, which is said, not
  // guessed.
  EXPECT_TRUE(WaitFor([&] { return NativeLog().contains("Output adapter for B: "); }, 5000))
      << NativeLog().toStdString();
  {
    const QString log = NativeLog();
    EXPECT_TRUE(log.contains("INFO  [NATIVE] Native file logger initialized"));
    EXPECT_EQ(log.count("INFO  [VIDEO] --- GL adapter/output topology snapshot ---"), 1) << log.toStdString();
    EXPECT_EQ(log.count("INFO  [VIDEO] --- end of adapter/output topology ---"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("INFO  [VIDEO]   Output 0.0: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("INFO  [VIDEO] Render adapter for A: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("WARNING [VIDEO] Output adapter for A: could not resolve via DRM")) << log.toStdString();
    EXPECT_FALSE(log.contains("( )")) << log.toStdString();
  }

  ASSERT_TRUE(
      call("loadImageForDisplay",
           Map({{"displayId", qv::Value("A")}, {"path", qv::Value(path.toStdString())}, {"fitMode", qv::Value(1)}}))
          .ok());
  // Fit: 320 wide, 160 high, black bars of 10 pixels above and below.
  EXPECT_TRUE(PixelBecomes("A", 80, 90, Qt::red));
  EXPECT_TRUE(PixelBecomes("A", 240, 90, Qt::blue));
  EXPECT_TRUE(PixelBecomes("A", 160, 4, Qt::black));
  EXPECT_TRUE(PixelBecomes("A", 160, 175, Qt::black));

  // B shows the left quarter of a 640x180 canvas the image is stretched over: all red.
  ASSERT_TRUE(call("setCropRectForDisplay", Map({{"displayId", qv::Value("B")},
                                                 {"left", qv::Value(0.0)},
                                                 {"top", qv::Value(0.0)},
                                                 {"width", qv::Value(0.25)},
                                                 {"height", qv::Value(1.0)},
                                                 {"canvasWidth", qv::Value(640)},
                                                 {"canvasHeight", qv::Value(180)}}))
                  .ok());
  ASSERT_TRUE(
      call("loadImageForDisplay",
           Map({{"displayId", qv::Value("B")}, {"path", qv::Value(path.toStdString())}, {"fitMode", qv::Value(2)}}))
          .ok());
  EXPECT_TRUE(PixelBecomes("B", 10, 90, Qt::red));
  EXPECT_TRUE(PixelBecomes("B", 310, 90, Qt::red));
  // Moving the crop to the right quarter shows blue.
  ASSERT_TRUE(call("setCropRectForDisplay", Map({{"displayId", qv::Value("B")},
                                                 {"left", qv::Value(0.75)},
                                                 {"top", qv::Value(0.0)},
                                                 {"width", qv::Value(0.25)},
                                                 {"height", qv::Value(1.0)},
                                                 {"canvasWidth", qv::Value(640)},
                                                 {"canvasHeight", qv::Value(180)}}))
                  .ok());
  EXPECT_TRUE(PixelBecomes("B", 160, 90, Qt::blue));

  // A fade to black over the image, answered once it has ended; and back.
  auto r = call("fadeToBlackForDisplay", Map({{"displayId", qv::Value("A")}, {"durationMs", qv::Value(300)}}));
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(PixelBecomes("A", 80, 90, Qt::black, 2000));
  EXPECT_TRUE(PixelBecomes("B", 160, 90, Qt::blue, 2000)) << "the other window is not faded";
  EXPECT_TRUE(call("fadeFromBlackAll", Map({{"durationMs", qv::Value(200)}})).ok());
  EXPECT_TRUE(PixelBecomes("A", 80, 90, Qt::red, 2000));
}

TEST_F(LiveWindowGui, LocalHtmlPageInAnOutputWindow) {
  const QString html = pageFile("page with space.html", "rgb(0,200,0)");
  ASSERT_FALSE(html.isEmpty());
  show("W", 0, 0, 320, 180);
  ASSERT_TRUE(loadLocalPage("W", html).ok());
  EXPECT_TRUE(PixelBecomes("W", 160, 90, QColor(0, 200, 0), 30000));
  // Blanking hides the page at once.
  ASSERT_TRUE(call("blankForDisplay", Map({{"displayId", qv::Value("W")}})).ok());
  EXPECT_TRUE(PixelBecomes("W", 160, 90, Qt::black, 5000));
}

// A window closed, all windows closed, or a display shown again while the first page of a window
// is still starting: the late start-up finds nothing (it used to run on the destroyed window and
// bring the host down). Every call is answered, and a later page on a new window still shows.
TEST_F(LiveWindowGui, CloseCloseAllOrReShowQueuedBehindAFirstPageLoad) {
  const QString html = pageFile("green.html", "rgb(0,200,0)");
  auto load = [&](const std::string& id) {
    return send(
        "loadWebpageForDisplay",
        Map({{"displayId", qv::Value(id)}, {"url", qv::Value(html.toStdString())}, {"isLocalFile", qv::Value(true)}}));
  };
  const qv::Value showArgs = Map({{"displayId", qv::Value("W")},
                                  {"x", qv::Value(0)},
                                  {"y", qv::Value(0)},
                                  {"width", qv::Value(320)},
                                  {"height", qv::Value(180)}});
  using Slot = std::shared_ptr<std::optional<qv::MethodResponse>>;
  std::vector<std::pair<std::string, std::vector<Slot>>> rounds;
  show("W", 0, 0, 320, 180);
  rounds.push_back({"close", {load("W"), send("closeForDisplay", Map({{"displayId", qv::Value("W")}}))}});
  show("W", 0, 0, 320, 180);
  show("X", 320, 0, 320, 180);
  rounds.push_back({"closeAll", {load("W"), load("X"), send("closeAll", {})}});
  show("W", 0, 0, 320, 180);
  rounds.push_back({"re-show", {load("W"), send("showForDisplay", showArgs)}});
  for (auto& [what, answers] : rounds) {
    EXPECT_TRUE(WaitFor([&] {
      return std::all_of(answers.begin(), answers.end(), [](const Slot& s) { return s->has_value(); });
    })) << what
        << ": not every call was answered";
  }
  // Every start-up that was under way has come back (its answer is a posted call).
  ASSERT_TRUE(WaitFor([] { return qv::postedCallsPending() == 0; })) << "posted calls never ran";
  ASSERT_NE(plugin->window("W"), nullptr);
  auto last = load("W");
  ASSERT_TRUE(WaitFor([&] { return last->has_value(); }));
  EXPECT_TRUE((*last)->ok());
  EXPECT_TRUE(PixelBecomes("W", 160, 90, QColor(0, 200, 0), 30000));
}

// A web view destroyed before its browser side has come up never calls its owner.
TEST(QuickWebViewGui, StartUpCompletionOfADestroyedViewIsDropped) {
  QQuickItem parent;
  parent.setSize(QSizeF(100, 100));
  bool called = false;
  auto view = native_webview::CreateQuickWebView(&parent, 1.0);
  view->Initialize([&](bool, const std::string&) { called = true; });
  view.reset();
  // The same view kept alive, started after it, does come up: by then the first would have.
  auto kept = native_webview::CreateQuickWebView(&parent, 1.0);
  bool ok = false;
  kept->Initialize([&](bool success, const std::string&) { ok = success; });
  EXPECT_TRUE(WaitFor([&] { return ok; }, 5000));
  EXPECT_FALSE(called);
}

// The main program's own client drives the real plug-in: its fit modes and fade durations arrive
// as it means them (they travel as 32-bit values), read back from pixels and answer times.
TEST_F(LiveWindowGui, MainProgramClientFitModesAndFadeTimes) {
  quorvel::NativeLiveWindowService service(m.app(), qv::Clock::instance());
  // 200x100: left half red with a 20 pixel green band at the left edge, right half blue.
  QImage img(200, 100, QImage::Format_ARGB32);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) img.setPixelColor(x, y, x < 20 ? QColor(0, 200, 0) : x < 100 ? Qt::red : Qt::blue);
  const QString path = dir.path() + "/band.png";
  ASSERT_TRUE(img.save(path));
  quorvel::DisplayInfo display{"A", "A", {0, 0, 320, 180}};
  ASSERT_TRUE(qvtest::runTask(service.showForDisplay(display)));
  ASSERT_TRUE(WaitFor([&] { return plugin->window("A") && plugin->window("A")->frames_presented() > 0; }));
  struct Mode {
    int64_t fitMode;
    QColor top;   // (150, 4): black bars only when the image is fitted, else the red half
    QColor band;  // (24, 90): the band is 32 px wide when fitted or stretched, 16 px when filled
  } modes[] = {{1, Qt::black, QColor(0, 200, 0)},
               {0, Qt::red, Qt::red},
               {2, Qt::red, QColor(0, 200, 0)},
               {1, Qt::black, QColor(0, 200, 0)}};
  for (const auto& mode : modes) {
    ASSERT_TRUE(qvtest::runTask(service.loadImageForDisplay("A", path.toStdString(), mode.fitMode)));
    EXPECT_TRUE(PixelBecomes("A", 150, 4, mode.top, 5000)) << "fit mode " << mode.fitMode;
    EXPECT_TRUE(PixelBecomes("A", 24, 90, mode.band, 5000)) << "fit mode " << mode.fitMode;
  }
  // A 0 ms fade is instant; a 900 ms fade lasts 900 ms (both used to last 500 ms). Both answers
  // travel the same way, so a busy machine slows them alike: the instant one takes well under
  // half the time of the timed one.
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(qvtest::runTask(service.fadeToBlackAll(0)));
  const qint64 instant = t.elapsed();
  EXPECT_TRUE(PixelBecomes("A", 24, 90, Qt::black, 1000));
  t.restart();
  EXPECT_TRUE(qvtest::runTask(service.fadeFromBlackAll(900)));
  const qint64 timed = t.elapsed();
  EXPECT_GE(timed, 880) << "a 900 ms fade answered after " << timed << " ms";
  EXPECT_LT(2 * instant, timed) << "an instant fade took " << instant << " ms, a 900 ms one " << timed << " ms";
  EXPECT_TRUE(PixelBecomes("A", 24, 90, QColor(0, 200, 0), 1000));
  EXPECT_TRUE(qvtest::runTask(service.closeAll()));
}

// A small HTTP server on 127.0.0.1 that serves pages by path, counts the requests of each path,
// and never finishes "/stall.png".
class PageServer {
 public:
  using Pages = std::map<QByteArray, QByteArray>;
  explicit PageServer(Pages pages) : pages_(std::move(pages)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Serve(s); });
      }
    });
  }
  QString url(const QString& path) const {
    return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  void set(const QByteArray& path, QByteArray body) { pages_[path] = std::move(body); }
  int requests(const QByteArray& path) const {
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
  }

 private:
  void Serve(QTcpSocket* s) {
    const QByteArray request = s->readAll();
    const QList<QByteArray> words = request.split(' ');
    const QByteArray path = words.size() > 1 ? words[1] : QByteArray();
    ++requests_[path];
    if (path == "/stall.png") {
      // Headers and a few bytes of a much longer body, then nothing: the load never ends.
      s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000000\r\n\r\n\x89PNG");
      s->flush();
      return;
    }
    auto page = pages_.find(path);
    const QByteArray body = page == pages_.end() ? QByteArray() : page->second;
    s->write((page == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
             QByteArray("\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nConnection: close\r\n"
                        "Content-Length: ") +
             QByteArray::number(body.size()) + "\r\n\r\n" + body);
    s->disconnectFromHost();
  }
  QTcpServer server_;
  Pages pages_;
  std::map<QByteArray, int> requests_;
};

// A page is shown as soon as its document is ready, not when its last image has loaded: one image
// that never finishes used to keep the page black.
TEST_F(LiveWindowGui, PageWithAStalledImageShowsWhenItsDocumentIsReady) {
  PageServer server(PageServer::Pages{{"/page.html",
                                       "<!doctype html><html><body style='margin:0'><div style='position:fixed;inset:0;"
                                       "background:rgb(0,0,200)'></div><img src='/stall.png'></body></html>"}});
  show("W", 0, 0, 320, 180);
  NativeLiveWindow* w = plugin->window("W");
  ASSERT_TRUE(call("loadWebpageForDisplay",
                   Map({{"displayId", qv::Value("W")}, {"url", qv::Value(server.url("/page.html").toStdString())}}))
                  .ok());
  EXPECT_TRUE(PixelBecomes("W", 160, 90, QColor(0, 0, 200), 60000));
  EXPECT_GE(server.requests("/stall.png"), 1) << "the image was never asked for";
  EXPECT_FALSE(w->webview_loading()) << "the document counts as loaded";
  // A second page on the same view: the first document's lines no longer count, the new one shows.
  const QString next = pageFile("red.html", "rgb(200,0,0)");
  ASSERT_TRUE(loadLocalPage("W", next).ok());
  EXPECT_TRUE(PixelBecomes("W", 160, 90, QColor(200, 0, 0), 10000));
}

// Pages keep their own background; one without a background of its own is black. A white page's
// dark text reads on the output, whether the page sets its background on body or on html.
TEST_F(LiveWindowGui, PagesKeepTheirOwnBackground) {
  const char* text = "<p style='margin:0;font:bold 80px sans-serif'>HHHH</p>";
  struct Case {
    const char* name;
    QByteArray html;
    QColor background;
    QColor text;
    // A square in the bottom-left corner that tells this page from the one before.
    QColor marker;
  } cases[] = {
      {"white body",
       QByteArray("<!doctype html><html><body style='background:#fff;color:#111'>") + text + "</body></html>",
       Qt::white, QColor(0x11, 0x11, 0x11), QColor(200, 0, 0)},
      {"white html",
       QByteArray("<!doctype html><html style='background:#fff'><body style='color:#111'>") + text + "</body></html>",
       Qt::white, QColor(0x11, 0x11, 0x11), QColor(0, 200, 0)},
      {"no background", QByteArray("<!doctype html><html><body style='color:#fff'>") + text + "</body></html>",
       Qt::black, Qt::white, QColor(0, 0, 200)},
  };
  show("W", 0, 0, 320, 180);
  for (const Case& c : cases) {
    QByteArray html = c.html;
    html.replace("</body>", QString("<div style='position:fixed;left:0;bottom:0;width:40px;height:40px;"
                                    "background:%1'></div></body>")
                                .arg(c.marker.name())
                                .toUtf8());
    const QString path = writePage(QString(c.name).replace(' ', '_') + ".html", html);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(loadLocalPage("W", path).ok());
    // Once this page shows, the corner far from the text shows its background; the text's own
    // colour shows in the band it is drawn in.
    ASSERT_TRUE(PixelBecomes("W", 20, 160, c.marker, 30000)) << c.name;
    EXPECT_TRUE(PixelBecomes("W", 300, 170, c.background)) << c.name;
    int textPixels = 0;
    WaitFor([&] {
      const QImage img = qvtest::presentedPixels(*plugin, "W");
      textPixels = 0;
      for (int y = 0; y < std::min(img.height(), 90); ++y)
        for (int x = 0; x < img.width(); ++x) textPixels += Near(img.pixelColor(x, y), c.text, 40);
      return textPixels > 200;
    });
    EXPECT_GT(textPixels, 200) << c.name << ": the text does not show";
  }
}

// Output windows have no depth or stencil buffer. A page's clip that is neither a rectangle nor
// upright (a rotated circle) still cuts its content as the page draws it.
TEST_F(LiveWindowGui, APagesRotatedRoundClipShowsAsThePageDrawsIt) {
  const QString path =
      writePage("clip.html",
                "<!doctype html><html><body style='margin:0;background:#000'>"
                "<div style='position:fixed;left:80px;top:10px;width:160px;height:160px;border-radius:50%;"
                "overflow:hidden;transform:rotate(30deg)'>"
                "<div style='margin:-120px;width:400px;height:400px;background:rgb(200,0,0);will-change:transform'>"
                "</div></div>"
                "<div style='position:fixed;left:0;bottom:0;width:20px;height:20px;background:rgb(0,200,0)'></div>"
                "</body></html>");
  ASSERT_FALSE(path.isEmpty());
  show("W", 0, 0, 320, 180);
  ASSERT_TRUE(loadLocalPage("W", path).ok());
  ASSERT_TRUE(PixelBecomes("W", 10, 170, QColor(0, 200, 0), 30000));
  EXPECT_TRUE(PixelBecomes("W", 160, 90, QColor(200, 0, 0))) << "inside the circle";
  // The square's corners lie outside the circle, however it is turned.
  for (const QPoint& p : {QPoint(86, 16), QPoint(234, 16), QPoint(86, 164), QPoint(234, 164)}) {
    EXPECT_TRUE(PixelBecomes("W", p.x(), p.y(), Qt::black)) << "outside the circle at " << p.x() << "," << p.y();
  }
}

// A page whose script never returns holds its renderer, and a page of the same site goes to the
// same renderer: the next scene's page used to stay black for good. The stuck renderer is killed
// (the native log says so), and the next page shows.
TEST_F(LiveWindowGui, APageThatNeverReturnsDoesNotHoldTheNextPageOfItsSite) {
  // The page asks the server every 100 ms whether to loop; it loops once told to.
  PageServer server(PageServer::Pages{{"/loop.html",
                                       "<!doctype html><html><body style='margin:0;background:rgb(0,0,200)'><script>"
                                       "setInterval(function() { var x = new XMLHttpRequest();"
                                       "  x.open('GET', '/go', false); x.send();"
                                       "  if (x.responseText == 'loop') { while (true) {} } }, 100);"
                                       "</script></body></html>"},
                                      {"/go", "wait"},
                                      {"/next.html",
                                       "<!doctype html><html><body style='margin:0;background:rgb(0,200,0)'>"
                                       "</body></html>"}});
  show("W", 0, 0, 320, 180);
  ASSERT_TRUE(call("loadWebpageForDisplay",
                   Map({{"displayId", qv::Value("W")}, {"url", qv::Value(server.url("/loop.html").toStdString())}}))
                  .ok());
  EXPECT_TRUE(PixelBecomes("W", 160, 90, QColor(0, 0, 200), 30000));
  server.set("/go", "loop");
  const int asked = server.requests("/go");
  ASSERT_TRUE(WaitFor([&] { return server.requests("/go") > asked; }, 30000)) << "the page never began its loop";

  ASSERT_TRUE(call("loadWebpageForDisplay",
                   Map({{"displayId", qv::Value("W")}, {"url", qv::Value(server.url("/next.html").toStdString())}}))
                  .ok());
  EXPECT_TRUE(PixelBecomes("W", 160, 90, QColor(0, 200, 0), 60000));
  const QString log = NativeLog();
  const QRegularExpressionMatch killed =
      QRegularExpression("Renderer not answering after \\d+ ms \\(pid=(\\d+),").match(log);
  ASSERT_TRUE(killed.hasMatch()) << log.toStdString();
  EXPECT_TRUE(log.contains("New web view for the page")) << log.toStdString();
  // The stuck renderer is gone (or a zombie about to be reaped by its parent).
  const QString proc = "/proc/" + killed.captured(1) + "/stat";
  EXPECT_TRUE(WaitFor([&] {
    QFile stat(proc);
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
  })) << "the renderer still runs";
}

// The web view channel on a shown parent widget, as the main window's engine view is.
class WebViewChannelGui : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.resize(400, 300);
    parent.show();
  }
  qv::MethodResponse call(const std::string& method, qv::Value args) {
    return qvtest::callAndWait(channel, method, std::move(args));
  }
  // A page whose whole area is one colour (from a layer that covers it).
  QString page(const char* css) {
    const QString path = dir.path() + "/preview.html";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(QByteArray("<!doctype html><html><body><div style='position:fixed;inset:0;background:") + css +
            "'></div></body></html>");
    return path;
  }
  // Captures until the centre of the PNG has the colour (or the time runs out).
  ::testing::AssertionResult CaptureShows(const qv::Value& id, QColor want, QImage* shot) {
    QColor centre;
    const bool ok = WaitFor(
        [&] {
          auto r = call("captureScreenshot", Map({{"id", id}}));
          if (!r.ok() || !r.value.isBytes()) return false;
          const auto& bytes = r.value.asBytes();
          if (bytes.size() < 8 || std::string(bytes.begin() + 1, bytes.begin() + 4) != "PNG") return false;
          *shot = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "PNG");
          if (shot->isNull()) return false;
          centre = shot->pixelColor(shot->width() / 2, shot->height() / 2);
          return Near(centre, want);
        },
        30000);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "capture centre " << Describe(centre) << " size " << shot->width() << "x"
                                         << shot->height() << ", want " << Describe(want);
  }

  QWidget parent;
  qv::Messenger m;
  native_webview::NativeWebViewPlugin plugin{m.host(), [this] { return &parent; }};
  qv::MethodChannel channel{m.app(), "quorvel/native_webview"};
  QTemporaryDir dir;
};

TEST_F(WebViewChannelGui, OffscreenCaptureReturnsPng) {
  const QString html = page("rgb(200,0,0)");
  const qv::Value id = qv::Value("preview");
  auto nav = call("navigate", Map({{"id", id}, {"url", qv::Value("about:blank")}}));
  EXPECT_EQ(nav.error.code, "NOT_INITIALIZED");
  EXPECT_EQ(nav.error.message, "WebView not initialized for id: preview");
  ASSERT_TRUE(call("initialize", Map({{"id", id}})).ok());
  ASSERT_TRUE(call("setVisible", Map({{"id", id}, {"visible", qv::Value(true)}})).ok());
  ASSERT_TRUE(call("setBounds", Map({{"id", id},
                                     {"x", qv::Value(0)},
                                     {"y", qv::Value(0)},
                                     {"width", qv::Value(320)},
                                     {"height", qv::Value(200)}}))
                  .ok());
  ASSERT_TRUE(call("navigateToFile", Map({{"id", id}, {"path", qv::Value(html.toStdString())}})).ok());
  QImage shot;
  EXPECT_TRUE(CaptureShows(id, QColor(200, 0, 0), &shot));
  EXPECT_EQ(shot.width(), 320);
  EXPECT_TRUE(call("dispose", Map({{"id", id}})).ok());
  EXPECT_EQ(call("captureScreenshot", Map({{"id", id}})).error.code, "NOT_INITIALIZED");
}

// The main program's own order: initialize, setBounds far outside the window, navigateToFile,
// captureScreenshot, and never setVisible. The view must render off screen at that size.
TEST_F(WebViewChannelGui, OffscreenCaptureInTheMainProgramsCallOrder) {
  const QString html = page("rgb(0,160,160)");
  const qv::Value id = qv::Value("offscreen");
  ASSERT_TRUE(call("initialize", Map({{"id", id}})).ok());
  ASSERT_TRUE(call("setBounds", Map({{"id", id},
                                     {"x", qv::Value(-10000)},
                                     {"y", qv::Value(-10000)},
                                     {"width", qv::Value(320)},
                                     {"height", qv::Value(200)}}))
                  .ok());
  ASSERT_TRUE(call("navigateToFile", Map({{"id", id}, {"path", qv::Value(html.toStdString())}})).ok());
  QImage shot;
  EXPECT_TRUE(CaptureShows(id, QColor(0, 160, 160), &shot));
  EXPECT_EQ(shot.size(), QSize(320, 200));
  // Nothing of it is on the parent.
  QWidget* view = parent.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->geometry().intersects(parent.rect()));
}

}  // namespace
