// The canvas on the X display with real content: a generated red|blue video, a PNG, an SVG, an
// animated GIF, a local HTML page and a web page from a server on 127.0.0.1 each show in their
// box (pixels read from the drawn canvas); mirrored and spanned modes show the right parts of one
// shared player; a dropped file loads; a missing file shows its state; displays that go away
// while previews play take nothing down with them.
#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QDropEvent>
#include <QtHttpServer/QHttpServer>
#include <QtHttpServer/QHttpServerResponse>
#include <QtQuick/QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>
#include <QtWidgets/QApplication>

#include "canvas_harness.h"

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

  // Every display goes, then one comes back, while frames arrive and a web view starts.
  h.displays.exitDemoMode();
  h.rebuild();
  EXPECT_TRUE(h.canvas->boxes().empty());
  EXPECT_TRUE(h.canvas->currentLayout().noDisplays);
  qvtest::waitFor([] { return false; }, 1500);
  h.displays.enterDemoMode({1, 1});
  h.rebuild();
  ASSERT_EQ(h.canvas->boxes().size(), 1u);
  qvtest::waitFor([] { return false; }, 1500);
  h.editor->dispose();
  h.rebuild();
  qvtest::waitFor([] { return false; }, 500);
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
