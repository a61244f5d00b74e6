// The display canvas as a widget (no media): boxes follow the displays, the grid is painted again
// only when its inputs change, a pan of the group reports previews and one change, a press that
// moves on a box drags the group instead of tapping the box, and secondary taps go to the
// background menu only off the boxes; a picture on a share that stops answering holds its read,
// not the canvas.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include "app/core/services/display_service.h"
#include "app/features/canvas/display_arrangement_widget.h"
#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/l10n/localization_scope.h"
#include "engine/messenger.h"
#include "support/qv_test.h"
#include "support/stalled_share.h"

using namespace quorvel;

namespace {

// Answers each dialog as if the user had cancelled it. Only the content type picker is counted, so
// a test can tell whether a press on a box went on to open it.
class CountingDialogs : public CanvasDialogPort {
 public:
  int opened = 0;
  QCoro::Task<std::optional<QString>> pickFile(QStringList) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showContentTypePicker() override {
    ++opened;
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<MediaItem>> showUrlInput() override { co_return std::nullopt; }
  QCoro::Task<std::optional<ContentSettingsResult>> showContentSettings(MediaItem, DisplayMode, QString) override {
    co_return std::nullopt;
  }
};

// Gives each test a shown window of 1000 by 500 with the canvas filling it and two demo displays
// side by side. The lists at the end record what the canvas reports; nothing empties them within a
// test, so later checks compare totals.
class CanvasWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalizationScope::install(&root, L10nLocale::parse("en"));
    root.resize(1000, 500);
    displays.enterDemoMode({2, 1});
    // The window is the canvas's parent and deletes it. A test that deletes the canvas itself must
    // do so while the window lives, which also takes it out of the window's children.
    canvas = new DisplayArrangementWidget(CanvasEnvironment{nullptr, &clock, &dialogs}, &root);
    canvas->setGeometry(root.rect());
    root.show();
  }
  // Reads the displays and the extension as they are at the moment of the call, so it has to be
  // called again after either changes.
  DisplayArrangementInputs inputs() {
    DisplayArrangementInputs in;
    in.displays = displays.displays();
    in.displayService = &displays;
    in.displayMode = DisplayMode::spanned;
    in.canvasExtension = extension;
    in.showGlobalCanvas = true;
    // Plays the part of the owner: the preview is stored and handed straight back. The canvas thus
    // gets setInputs from inside its own callback, in the middle of a drag, and has to keep the
    // drag going.
    in.onExtensionPreview = [this](const GlobalCanvasExtension& e) {
      previews.push_back(e);
      extension = e;
      canvas->setInputs(inputs());
    };
    // Only records and hands nothing back, so the length of changes is the number of finished
    // drags that reported.
    in.onExtensionChanged = [this](const GlobalCanvasExtension& e) { changes.push_back(e); };
    in.onBackgroundSecondaryTap = [this](QPoint p) { backgroundTaps.push_back(p); };
    in.callbacks.onDisplayTap = [this](const std::string& id) { taps.push_back(id); };
    return in;
  }

  QWidget root;
  qv::Messenger messenger;
  // Built from the messenger, which therefore has to be declared before it.
  DisplayService displays{messenger.app()};
  qv::QtClock clock;
  CountingDialogs dialogs;
  DisplayArrangementWidget* canvas = nullptr;
  GlobalCanvasExtension extension{960, 0, 960, 0};
  std::vector<GlobalCanvasExtension> previews;
  std::vector<GlobalCanvasExtension> changes;
  std::vector<QPoint> backgroundTaps;
  std::vector<std::string> taps;
};

}  // namespace

TEST_F(CanvasWidgetTest, BoxesFollowTheLayoutAndTheGridRepaintsOnlyOnChange) {
  canvas->setInputs(inputs());
  ASSERT_EQ(canvas->boxes().size(), 2u);
  const CanvasLayout& l = canvas->currentLayout();
  ASSERT_TRUE(l.globalCanvasShown);
  // The layout's rectangles are fractional and a widget's geometry is whole pixels; toAlignedRect
  // takes the smallest whole rectangle that contains the box.
  EXPECT_EQ(canvas->boxes()[0]->geometry(), l.boxes[0].rect.toAlignedRect());
  EXPECT_EQ(canvas->gridPaints(), 1);
  // Each call to inputs() makes new callback objects, so a repaint must depend on the values that
  // are drawn and not on the callbacks.
  canvas->setInputs(inputs());
  canvas->setInputs(inputs());
  EXPECT_EQ(canvas->gridPaints(), 1) << "same bounds, scale, offset, drag flag and count";
  // Kept to compare identity later. The canvas gets no inputs between leaving and entering the
  // demo, so it is handed three displays after two, never an empty list.
  DisplayBoxWidget* first = canvas->boxes()[0];
  displays.exitDemoMode();
  displays.enterDemoMode({3, 1});
  canvas->setInputs(inputs());
  EXPECT_EQ(canvas->gridPaints(), 2);
  EXPECT_EQ(canvas->boxes().size(), 3u);
  EXPECT_EQ(canvas->boxes()[0], first) << "a box stays with its display";
}

TEST_F(CanvasWidgetTest, APanReportsPreviewsAndOneChangeKeepingTheSums) {
  canvas->setInputs(inputs());
  // Stays valid for the whole pan: what leaves one margin goes to the other, so the canvas keeps
  // its width and its scale.
  const double s = canvas->currentLayout().s;
  canvas->panStart();
  // Multiplying by s makes the step exactly 300 display pixels: 960 - 300 = 660 on the left and
  // 960 + 300 = 1260 on the right. The next step adds to it, 400 in all, which gives 560 and 1360.
  canvas->panUpdate(QPointF(-300 * s, 0), true);
  canvas->panUpdate(QPointF(-100 * s, 0), true);
  canvas->panEnd();
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0], (GlobalCanvasExtension{660, 0, 1260, 0}));
  EXPECT_EQ(previews[1], (GlobalCanvasExtension{560, 0, 1360, 0}));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], previews[1]);
  EXPECT_FALSE(canvas->drag().isDragging());

  // Without the global canvas a pan does nothing.
  DisplayArrangementInputs plain = inputs();
  plain.showGlobalCanvas = false;
  canvas->setInputs(plain);
  canvas->panStart();
  canvas->panUpdate(QPointF(-50, 0), false);
  canvas->panEnd();
  // The first pan's two previews and one change are still in the lists, so unchanged totals mean
  // that this pan reported nothing.
  EXPECT_EQ(previews.size(), 2u);
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(CanvasWidgetTest, APressThatMovesOnABoxDragsTheGroupAndDoesNotTap) {
  canvas->setInputs(inputs());
  DisplayBoxWidget* box = canvas->boxes()[0];
  const QPoint start(box->width() / 2, box->height() / 2);
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, start);
  for (int i = 1; i <= 5; ++i) {
    // No button causes a move, hence NoButton, but the held left button has to be in the button
    // state, which is what tells a drag from a hover. The global point comes from the box's place
    // at that moment, and the box travels with the group, so the test checks that previews arrived
    // and not their values.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-10 * i, 0)),
                     box->mapToGlobal(QPointF(start + QPoint(-10 * i, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(box, &move);
  }
  EXPECT_TRUE(canvas->drag().isDragging());
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, start + QPoint(-50, 0));
  // Lets anything the release has queued run first; otherwise a late tap or dialog would escape
  // the checks for none.
  qvtest::drainEvents();
  EXPECT_FALSE(previews.empty());
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_TRUE(taps.empty()) << "the drag is no tap";
  EXPECT_EQ(dialogs.opened, 0);

  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, start);
  qvtest::drainEvents();
  EXPECT_EQ(taps.size(), 1u) << "a press that does not move is the box's tap";
}

TEST_F(CanvasWidgetTest, SecondaryTapsOffTheBoxesOpenTheBackgroundMenu) {
  canvas->setInputs(inputs());
  // The layout leaves at least 24 pixels free on each side of the view, so (5, 5) is off the
  // boxes. The tap is reported on the press, in global coordinates.
  QTest::mousePress(canvas, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  ASSERT_EQ(backgroundTaps.size(), 1u);
  EXPECT_EQ(backgroundTaps[0], canvas->mapToGlobal(QPoint(5, 5)));
  DisplayBoxWidget* box = canvas->boxes()[1];
  // Qt passes a mouse press that a child ignores on to its parent, so the box has to accept this
  // one or the canvas would report a second background tap.
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  qvtest::drainEvents();
  EXPECT_EQ(backgroundTaps.size(), 1u) << "a box opens its own menu";
  EXPECT_TRUE(box->openMenu());
}

TEST_F(CanvasWidgetTest, NoDisplaysShowTheMessage) {
  // Done before the first setInputs, so the canvas starts without displays instead of losing them.
  displays.exitDemoMode();
  canvas->setInputs(inputs());
  EXPECT_TRUE(canvas->currentLayout().noDisplays);
  EXPECT_TRUE(canvas->boxes().empty());
}

namespace {

// Creates the folder first, as saving an image does not. A failed save returns an empty path,
// which lets the caller check its three pictures in one assertion.
QString solidPng(const QString& path, QColor colour) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(colour);
  return image.save(path) ? path : QString();
}

}  // namespace

// A picture on a share that stops answering: its read is held, the canvas is not (its event loop
// runs; the boxes show black and the background its dark fill meanwhile), and the picture shows
// in the boxes and behind the canvas once the share answers. A picture from elsewhere chosen
// while a read is held shows at once, and the held read's late answer is dropped; a canvas
// destroyed while a read is held is not touched by its answer.
TEST_F(CanvasWidgetTest, APictureOnAStalledShareHoldsItsReadNotTheCanvas) {
  QTemporaryDir dir;
  const QString shareFolder = dir.path() + "/share/";
  const QColor green(0, 200, 0), blue(0, 0, 255), red(255, 0, 0);
  const QString onShare = solidPng(shareFolder + "green.png", green);
  const QString alsoOnShare = solidPng(shareFolder + "blue.png", blue);
  const QString local = solidPng(dir.path() + "/local/red.png", red);
  ASSERT_FALSE(onShare.isEmpty() || alsoOnShare.isEmpty() || local.isEmpty());
  // Puts the same picture on each display, so one call starts a read for each box and one for the
  // background.
  const auto show = [&](const QString& path) {
    DisplayArrangementInputs in = inputs();
    for (const DisplayInfo& d : in.displays) in.contentItems[d.id] = MediaItem::fromPath(path.toStdString());
    canvas->setInputs(in);
  };
  const auto boxColour = [&] {
    const QImage shot = root.grab().toImage();
    return shot.pixelColor(canvas->boxes()[0]->geometry().center());
  };
  // Samples near the left edge of the extended canvas, in the margin where no box covers the
  // background.
  const auto backgroundColour = [&] {
    const QRectF area = canvas->currentLayout().extendedCanvasRect;
    const QImage shot = root.grab().toImage();
    return shot.pixelColor((area.topLeft() + QPointF(area.width() * 0.05, area.height() * 0.3)).toPoint());
  };
  // Every read answered has reached the canvas.
  const auto answered = [] {
    // The order matters: the reads finish on their threads first, then the event loop delivers
    // their answers. The share has to be released before this, since waiting for a held read would
    // not end.
    fileThreads()->waitForDone();
    qvtest::drainEvents();
  };

  {
    qvtest::StalledShare share(shareFolder);
    show(onShare);
    ASSERT_TRUE(qvtest::waitFor([&] { return share.waiting() == 3; }, 20000))
        << "two boxes and the background read the picture while the canvas goes on; held: " << share.waiting();
    EXPECT_TRUE(canvas->boxes()[0]->imageLoading());
    EXPECT_TRUE(qvtest::nearColour(boxColour(), Qt::black, 20)) << qvtest::describeColour(boxColour());
    share.release();
    answered();
  }
  EXPECT_FALSE(canvas->boxes()[0]->imageLoading());
  EXPECT_TRUE(qvtest::nearColour(boxColour(), green, 20)) << qvtest::describeColour(boxColour());
  EXPECT_TRUE(qvtest::nearColour(backgroundColour(), green, 40)) << qvtest::describeColour(backgroundColour());

  {
    qvtest::StalledShare share(shareFolder);
    // Blue differs from the green shown before and the red chosen next, so a late answer that got
    // through would be visible in the colour.
    show(alsoOnShare);
    ASSERT_TRUE(qvtest::waitFor([&] { return share.waiting() == 3; }, 20000));
    show(local);
    // The share is still holding its three reads here, so they must not keep the local picture's
    // reads from running.
    ASSERT_TRUE(qvtest::waitFor([&] {
      return !canvas->boxes()[0]->imageLoading() && !canvas->boxes()[1]->imageLoading();
    })) << "the local picture is read while the share's reads are held";
    EXPECT_TRUE(qvtest::nearColour(boxColour(), red, 20)) << qvtest::describeColour(boxColour());
    share.release();
    answered();
  }
  EXPECT_TRUE(qvtest::nearColour(boxColour(), red, 20))
      << "the held read answered late: " << qvtest::describeColour(boxColour());
  EXPECT_TRUE(qvtest::nearColour(backgroundColour(), red, 40)) << qvtest::describeColour(backgroundColour());

  {
    qvtest::StalledShare share(shareFolder);
    show(onShare);
    ASSERT_TRUE(qvtest::waitFor([&] { return share.waiting() == 3; }, 20000));
    // The reads are still held when their receiver goes. There is no check after the release:
    // getting through answered() without touching the deleted canvas is the test.
    delete canvas;
    canvas = nullptr;
    share.release();
    answered();
  }
}
