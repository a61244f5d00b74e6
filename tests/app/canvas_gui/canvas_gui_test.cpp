// The canvas on the X display with real content: a generated red|blue video, a PNG, an SVG, an
// animated GIF, a local HTML page and a web page from a server on 127.0.0.1 each show in their
// box (pixels read from the drawn canvas); mirrored and spanned modes show the right parts of one
// shared player; a dropped file loads; a missing file shows its state; displays that go away
// while previews play take nothing down with them.
#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QDropEvent>
#include <QtHttpServer/QHttpServer>
#include <QtHttpServer/QHttpServerResponse>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtQuick/QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>
#include <QtWidgets/QApplication>

#include "app/core/theme/app_colors.h"
#include "app/features/canvas/platform_web_view.h"
#include "canvas_harness.h"
#include "host/native_webview/quick_web_view.h"

extern "C" void qvTestBeforeApplication(int&, char**) {
  QtWebEngineQuick::initialize();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

namespace {

using namespace quorvel;
using canvastest::CanvasHarness;

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 200, 0);
const QColor kYellow(255, 220, 0);
const QColor kMagenta(255, 0, 255);
const QColor kTeal(0, 128, 128);
const QColor kOrange(255, 128, 0);

// Keeps the pointer off the canvas (a hovered web page box shows its placeholder instead).
void parkPointer() { QCursor::setPos(1, 1); }

std::string describe(QColor c) { return qvtest::describeColour(c); }

}  // namespace

TEST(CanvasGui, EveryKindOfContentShowsInItsBox) {
  CanvasHarness h({3, 2}, {1400, 700});
  h.root.move(200, 200);
  parkPointer();

  QHttpServer server;
  server.route("/", [] {
    return QHttpServerResponse("text/html",
                               "<!doctype html><html><body><div style='position:fixed;inset:0;background:#ff8000'>"
                               "</div></body></html>");
  });
  const quint16 port = server.listen(QHostAddress::LocalHost, 0);
  ASSERT_NE(port, 0);

  const QString video = h.redBlueVideo();
  ASSERT_TRUE(QFile::exists(video));
  ASSERT_TRUE(QFile::exists(h.animatedGif()));
  ASSERT_TRUE(h.load(h.idAt(0), MediaItem::fromPath(video.toStdString())));
  ASSERT_TRUE(h.load(h.idAt(1), MediaItem::fromPath(h.png(kGreen).toStdString())));
  ASSERT_TRUE(h.load(h.idAt(2), MediaItem::fromPath(h.svg().toStdString())));
  ASSERT_TRUE(h.load(h.idAt(3), MediaItem::fromPath(h.animatedGif().toStdString())));
  ASSERT_TRUE(h.load(h.idAt(4), MediaItem::webpage(h.html(kTeal).toStdString())));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(h.load(h.idAt(5), MediaItem::webpage(url)));
  h.play();

  EXPECT_EQ(h.box(0)->currentView(), BoxView::video);
  EXPECT_TRUE(h.waitForBoxColour(0, 0.25, 0.4, kRed)) << describe(h.boxPixel(0, 0.25, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(0, 0.75, 0.4, kBlue)) << describe(h.boxPixel(0, 0.75, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(1, 0.5, 0.4, kGreen)) << describe(h.boxPixel(1, 0.5, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(2, 0.5, 0.4, kYellow)) << describe(h.boxPixel(2, 0.5, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(3, 0.5, 0.4, kMagenta)) << describe(h.boxPixel(3, 0.5, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(4, 0.5, 0.4, kTeal, 60000)) << describe(h.boxPixel(4, 0.5, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(5, 0.5, 0.4, kOrange, 60000)) << describe(h.boxPixel(5, 0.5, 0.4));

  // The video keeps moving in its box: frames keep arriving.
  auto* player = dynamic_cast<MpvPreviewVideoPlayer*>(h.playback->getControllerForDisplay(h.idAt(0)).get());
  ASSERT_TRUE(player);
  const int64_t frames = player->framesDelivered();
  EXPECT_TRUE(qvtest::waitFor([&] { return player->framesDelivered() > frames + 10; }));
  EXPECT_LE(player->currentFrame().width(), 320) << "frames no larger than the box needs";
}

TEST(CanvasGui, MirroredAndSpannedShowTheirPartsOfOneSharedPlayer) {
  CanvasHarness h({2, 1}, {1000, 400});
  h.root.move(200, 200);
  parkPointer();
  h.setMode(DisplayMode::mirrored);
  ASSERT_TRUE(h.load(h.idAt(0), MediaItem::fromPath(h.redBlueVideo().toStdString())));
  h.play();
  for (size_t i : {0u, 1u}) {
    EXPECT_TRUE(h.waitForBoxColour(i, 0.2, 0.4, kRed)) << i << " " << describe(h.boxPixel(i, 0.2, 0.4));
    EXPECT_TRUE(h.waitForBoxColour(i, 0.8, 0.4, kBlue)) << i << " " << describe(h.boxPixel(i, 0.8, 0.4));
  }
  EXPECT_EQ(h.playersMade.size(), 1u);
  EXPECT_EQ(h.box(0)->inputs().videoController, h.box(1)->inputs().videoController);

  // Spanned: the one picture lies across both displays; each box shows its half.
  bool done = false;
  auto change = [&]() -> QCoro::Task<void> {
    co_await h.editor->changeDisplayMode(DisplayMode::spanned);
    done = true;
  };
  auto task = change();
  ASSERT_TRUE(qvtest::waitFor([&] { return done; }));
  h.rebuild();
  ASSERT_TRUE(h.box(0)->inputs().cropRect);
  EXPECT_TRUE(h.waitForBoxColour(0, 0.3, 0.4, kRed)) << describe(h.boxPixel(0, 0.3, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(0, 0.8, 0.4, kRed)) << describe(h.boxPixel(0, 0.8, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(1, 0.2, 0.4, kBlue)) << describe(h.boxPixel(1, 0.2, 0.4));
  EXPECT_TRUE(h.waitForBoxColour(1, 0.7, 0.4, kBlue)) << describe(h.boxPixel(1, 0.7, 0.4));
  EXPECT_EQ(h.playersMade.size(), 1u) << "the shared player stays through the mode change";

  // With the global canvas shown, the background preview covers the extended canvas too.
  h.extension = {1920, 0, 0, 0};
  h.showGlobalCanvas = true;
  h.rebuild();
  const CanvasLayout& layout = h.canvas->currentLayout();
  ASSERT_TRUE(layout.globalCanvasShown);
  const QPoint leftMargin = (layout.extendedCanvasRect.topLeft() +
                             QPointF(layout.extendedCanvasRect.width() * 0.1, layout.extendedCanvasRect.height() * 0.4))
                                .toPoint();
  QColor margin;
  EXPECT_TRUE(qvtest::waitFor([&] {
    const QImage img = h.snapshot();
    margin = img.pixelColor(leftMargin * img.devicePixelRatio());
    return qvtest::nearColour(margin, kRed, 60);
  })) << "the spanned picture fills the margin: "
      << describe(margin);
}

TEST(CanvasGui, ADroppedFileLoadsIntoItsBox) {
  CanvasHarness h({2, 1}, {1000, 400});
  h.root.move(200, 200);
  parkPointer();
  DisplayBoxWidget* box = h.box(1);
  ASSERT_TRUE(box);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(h.png(kGreen)), QUrl::fromLocalFile(h.svg())});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &enter);
  EXPECT_TRUE(box->isDragOver());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &drop);
  EXPECT_FALSE(box->isDragOver());
  ASSERT_TRUE(qvtest::waitFor([&] {
    const auto& items = h.playback->state().contentItems;
    auto it = items.find(h.idAt(1));
    return it != items.end() && it->second.has_value();
  }));
  EXPECT_EQ(h.playback->state().contentItems.at(h.idAt(1))->path, h.png(kGreen).toStdString()) << "only the first file";
  EXPECT_TRUE(h.waitForBoxColour(1, 0.5, 0.4, kGreen)) << describe(h.boxPixel(1, 0.5, 0.4));
  EXPECT_FALSE(h.playback->state().contentItems.count(h.idAt(0)) && h.playback->state().contentItems.at(h.idAt(0)));
}

TEST(CanvasGui, AMissingFileShowsItsState) {
  CanvasHarness h({2, 1}, {1000, 400});
  parkPointer();
  EXPECT_FALSE(h.load(h.idAt(0), MediaItem::fromPath(h.path("gone.mp4").toStdString())))
      << "a video that is not there fails its load";
  // The scene loaders mark such a display missing; the box then shows the missing-file state.
  h.playback->setContentItem(h.idAt(0), MediaItem::fromPath(h.path("gone.mp4").toStdString()));
  h.playback->setMissingContent(h.idAt(0), true);
  h.rebuild();
  EXPECT_EQ(h.box(0)->currentView(), BoxView::missing);
  const QColor tint = h.boxPixel(0, 0.05, 0.9);
  EXPECT_GT(tint.red(), tint.blue() + 15) << "an orange tint " << describe(tint);
  EXPECT_EQ(h.box(1)->currentView(), BoxView::empty);
}

TEST(CanvasGui, DisplaysThatGoAwayWhilePreviewsPlayTakeNothingDown) {
  CanvasHarness h({3, 1}, {1200, 400});
  parkPointer();
  const QString video = h.redBlueVideo();
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(h.load(h.idAt(i), MediaItem::fromPath(video.toStdString())));
  h.play();
  ASSERT_TRUE(h.waitForBoxColour(0, 0.25, 0.4, kRed));
  ASSERT_TRUE(h.load(h.idAt(2), MediaItem::webpage(h.html(kTeal).toStdString())));

  // The players of the two displays that still show the video (held weakly: the editor owns them).
  std::vector<QPointer<MpvPreviewVideoPlayer>> players;
  for (size_t i : {0u, 1u}) {
    players.emplace_back(dynamic_cast<MpvPreviewVideoPlayer*>(h.playback->getControllerForDisplay(h.idAt(i)).get()));
    ASSERT_TRUE(players.back()) << i;
  }
  // Every player has delivered `more` frames beyond `since` (one count per player).
  auto framesArrived = [&](const std::vector<int64_t>& since, int64_t more) {
    for (size_t i = 0; i < players.size(); ++i)
      if (!players[i] || players[i]->framesDelivered() <= since[i] + more) return false;
    return true;
  };
  auto framesNow = [&] {
    std::vector<int64_t> n;
    for (const auto& p : players) n.push_back(p ? p->framesDelivered() : 0);
    return n;
  };

  // Every display goes, then one comes back, while frames arrive and a web view starts.
  h.displays.exitDemoMode();
  h.rebuild();
  EXPECT_TRUE(h.canvas->boxes().empty());
  EXPECT_TRUE(h.canvas->currentLayout().noDisplays);
  // With no box left the players play on unseen (a second of the clip), and the view the page's
  // box started (made at once, or only after the box went) is let go again.
  const std::vector<int64_t> unseen = framesNow();
  EXPECT_TRUE(qvtest::waitFor(
      [&] { return framesArrived(unseen, 25) && h.webViewsMade > 0 && h.webviews->size() == 0; }, 60000))
      << "frames since the displays went: " << framesNow()[0] - unseen[0] << ", " << framesNow()[1] - unseen[1]
      << "; web views made " << h.webViewsMade << ", still held " << h.webviews->size();

  h.displays.enterDemoMode({1, 1});
  h.rebuild();
  ASSERT_EQ(h.canvas->boxes().size(), 1u);
  // The box that came back draws the frames that keep arriving.
  const std::vector<int64_t> back = framesNow();
  EXPECT_TRUE(qvtest::waitFor([&] { return framesArrived(back, 25); }, 60000))
      << "frames since the display came back: " << framesNow()[0] - back[0];
  EXPECT_TRUE(h.waitForBoxColour(0, 0.25, 0.4, kRed)) << describe(h.boxPixel(0, 0.25, 0.4));

  h.editor->dispose();
  h.rebuild();
  for (const auto& p : players) EXPECT_TRUE(!p || p->isDisposed());
  // The cores end in the background while the loop runs; the frames they sent before that land on
  // disposed players, and the box, drawn again, no longer shows the picture.
  EXPECT_TRUE(qvtest::waitFor([] { return MpvPreviewVideoPlayer::pendingReleases() == 0; }, 30000));
  qvtest::drainEvents();
  EXPECT_EQ(h.box(0)->currentView(), BoxView::empty);
  EXPECT_FALSE(qvtest::nearColour(h.boxPixel(0, 0.25, 0.4), kRed, 60)) << describe(h.boxPixel(0, 0.25, 0.4));
  EXPECT_TRUE(MpvPreviewVideoPlayer::waitForReleases(10000));
}

// A local page learns the network clock offset from the script the host runs at the creation of
// its document: no copy of the page is made.
TEST(CanvasGui, ALocalPageReadsTheClockOffset) {
  CanvasHarness h({1, 1}, {800, 500});
  h.root.move(200, 200);
  parkPointer();
  h.clockOffsetMs = 4242;
  const QString page = h.path("clock.html");
  QFile f(page);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "<!doctype html><html><head></head><body><div id='layer' style='position:fixed;inset:0'></div><script>"
      "document.getElementById('layer').style.background ="
      " (window.qvClockOffset === 4242) ? 'rgb(0,200,0)' : 'rgb(200,0,0)';</script></body></html>");
  f.close();
  const QStringList before = QDir(QDir::tempPath()).entryList({"quorvel_temp_*"});
  ASSERT_TRUE(h.load(h.idAt(0), MediaItem::webpage(page.toStdString())));
  EXPECT_TRUE(h.waitForBoxColour(0, 0.5, 0.4, kGreen, 60000)) << describe(h.boxPixel(0, 0.5, 0.4));
  EXPECT_EQ(QDir(QDir::tempPath()).entryList({"quorvel_temp_*"}), before) << "no temporary copy of the page";
}

// A white page keeps its background in the preview, its dark text readable; a page without a
// background of its own is black.
TEST(CanvasGui, APreviewPageKeepsItsOwnBackground) {
  CanvasHarness h({2, 1}, {1000, 400});
  h.root.move(200, 200);
  parkPointer();
  const char* text = "<p style='margin:0;font:bold 300px sans-serif'>HHHH</p>";
  const QString white = h.path("white.html");
  const QString plain = h.path("plain.html");
  for (const auto& [path, html] : {std::pair{white, QString("<!doctype html><html><body style='background:#fff;"
                                                            "color:#111'>%1</body></html>")},
                                   std::pair{plain, QString("<!doctype html><html><body style='color:#fff'>%1"
                                                            "</body></html>")}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(html.arg(text).toUtf8());
  }
  ASSERT_TRUE(h.load(h.idAt(0), MediaItem::webpage(white.toStdString())));
  ASSERT_TRUE(h.load(h.idAt(1), MediaItem::webpage(plain.toStdString())));
  EXPECT_TRUE(h.waitForBoxColour(0, 0.9, 0.75, Qt::white, 60000)) << describe(h.boxPixel(0, 0.9, 0.75));
  EXPECT_TRUE(h.waitForBoxColour(1, 0.9, 0.75, Qt::black, 60000)) << describe(h.boxPixel(1, 0.9, 0.75));
  // The text: dark pixels in the band it is drawn in (the top third of the page).
  int dark = 0;
  qvtest::waitFor([&] {
    const QImage img = h.snapshot();
    DisplayBoxWidget* b = h.box(0);
    const QRect band = QRect(b->geometry().topLeft(), QSize(b->width(), b->height() / 4));
    dark = 0;
    for (int y = band.top(); y < band.bottom(); ++y)
      for (int x = band.left(); x < band.right(); ++x)
        dark += qGray(img.pixel(QPoint(x, y) * img.devicePixelRatio())) < 70;
    return dark > 100;
  });
  EXPECT_GT(dark, 100) << "the page's dark text does not show";
}

namespace {

// A self-signed certificate for 127.0.0.1 that no browser trusts.
const char* const kUntrustedCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfzCCASWgAwIBAgIUUBJFPrO3urFd1CGYleiEutUZPwgwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNTA0MjY1M1oYDzIxMjYxMTIx\n"
    "MDQyNjUzWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAROLSoaoh3P1wciFu+mOm45p1POx9H7NlawijjN+b0ojh9KeQAv/Bly\n"
    "5rQy4DOz8A0g7jhxxJ03siQM5omPQXyIo1MwUTAdBgNVHQ4EFgQU0Q4aAg+NmpFC\n"
    "0TquQw8y5M4+c+IwHwYDVR0jBBgwFoAU0Q4aAg+NmpFC0TquQw8y5M4+c+IwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiAl86LieqWa8zXf0mo1H8Wl\n"
    "pSozXkv55psC3lgrnNteQgIhAIYieU2BMpYGWdPymWNtm/ciU3dvXi7Etb6ZHqyG\n"
    "dk+y\n"
    "-----END CERTIFICATE-----\n";
const char* const kUntrustedKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQglfnOlfX6M/gkw0mQ\n"
    "9n8fx35h92/NHkFjpaujlRoHNrKhRANCAAROLSoaoh3P1wciFu+mOm45p1POx9H7\n"
    "NlawijjN+b0ojh9KeQAv/Bly5rQy4DOz8A0g7jhxxJ03siQM5omPQXyI\n"
    "-----END PRIVATE KEY-----\n";

// Servers on 127.0.0.1 whose pages never load, each counting the connections made to it.
struct FailingServers {
  FailingServers() {
    // Accepts and hangs up without an answer.
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [this] {
      while (QTcpSocket* s = silent.nextPendingConnection()) {
        ++silentConnections;
        s->close();
        s->deleteLater();
      }
    });
    silent.listen(QHostAddress::LocalHost, 0);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(QByteArray(kUntrustedCertificate)));
    config.setPrivateKey(QSslKey(QByteArray(kUntrustedKey), QSsl::Ec));
    tls.setSslConfiguration(config);
    QObject::connect(&tls, &QSslServer::startedEncryptionHandshake, &tls, [this](QSslSocket*) { ++tlsConnections; });
    tls.listen(QHostAddress::LocalHost, 0);
  }
  QTcpServer silent;
  QSslServer tls;
  int silentConnections = 0;
  int tlsConnections = 0;
};

}  // namespace

// A page that cannot load (the server hangs up, or its certificate is not trusted) shows the
// spinner, is reloaded three times 10 s apart, and then shows the error panel. It used to show a
// black box at once: the blank view was captured as if it were the page.
TEST(CanvasGui, APreviewPageThatCannotLoadShowsTheSpinnerThenTheErrorPanel) {
  QWidget root;
  root.resize(800, 500);
  root.show();
  FailingServers servers;
  qv::Messenger messenger;
  // The host's own web views, counting the loads that ended in failure.
  int failedLoads = 0;
  native_webview::NativeWebViewPlugin webviews(
      messenger.host(), [&] { return &root; },
      [&](QWidget* parent) {
        auto view = native_webview::CreateWidgetWebView(parent);
        view->SetNavigationCompletedCallback([&](bool ok) { failedLoads += ok ? 0 : 1; });
        return view;
      });
  auto channel = std::make_shared<qv::MethodChannel>(messenger.app(), "quorvel/native_webview");
  qv::VirtualClock clock;
  ASSERT_NE(servers.silent.serverPort(), 0);
  ASSERT_NE(servers.tls.serverPort(), 0);
  struct Case {
    std::string url;
    const int* connections;
  } cases[] = {{"http://127.0.0.1:" + std::to_string(servers.silent.serverPort()) + "/", &servers.silentConnections},
               {"https://127.0.0.1:" + std::to_string(servers.tls.serverPort()) + "/", &servers.tlsConnections}};
  auto settle = [&](int64_t ms) {
    for (int64_t t = 0; t < ms; t += 250) {
      clock.advance(std::min<int64_t>(250, ms - t));
      qvtest::drainEvents();
    }
  };
  auto pixels = [](QWidget& w, QColor colour, int tolerance) {
    const QImage img = w.grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += qvtest::nearColour(img.pixelColor(x, y), colour, tolerance);
    return n;
  };
  for (const Case& c : cases) {
    WebPreviewParams params;
    params.url = c.url;
    params.width = 640;
    params.height = 360;
    params.idPrefix = "display_failing";
    PlatformWebView view(channel, clock, params, &root);
    view.setGeometry(0, 0, 320, 180);
    view.show();
    // Each load reaches the server and fails there (the time-outs run on only once it has);
    // captures meanwhile find no page. Counted from the case's start: a reload may reach the
    // server while the clock is still being advanced.
    const int connectionsBefore = *c.connections;
    const int failedBefore = failedLoads;
    for (int attempt = 0; attempt <= WebPagePreview::kMaxRetries; ++attempt) {
      ASSERT_TRUE(qvtest::waitFor(
          [&] {
            clock.runDue();
            return *c.connections > connectionsBefore + attempt && failedLoads > failedBefore + attempt;
          },
          30000))
          << c.url << ": load " << attempt << " did not reach the server and fail there (connections "
          << *c.connections - connectionsBefore << ", failed loads " << failedLoads - failedBefore << ")";
      settle(WebPagePreview::kLoadTimeoutMs / 2);
      EXPECT_FALSE(view.preview().hasCapture()) << c.url;
      EXPECT_FALSE(view.preview().errorMessage().has_value()) << c.url;
      EXPECT_GT(pixels(view, AppColors::info(), 40), 20) << c.url << ": the spinner does not show";
      settle(WebPagePreview::kLoadTimeoutMs / 2);
    }
    ASSERT_TRUE(view.preview().errorMessage().has_value()) << c.url;
    EXPECT_EQ(*view.preview().errorMessage(), "Page failed to load after 3 attempts");
    view.repaint();
    EXPECT_GT(pixels(view, AppColors::error(), 40), 50) << c.url << ": the error panel does not show";
  }
}
