// The display canvas as a widget (no media): boxes follow the displays, the grid is painted again
// only when its inputs change, a pan of the group reports previews and one change, a press that
// moves on a box drags the group instead of tapping the box, and secondary taps go to the
// background menu only off the boxes.
#include <QtTest/QTest>

#include "app/core/services/display_service.h"
#include "app/features/canvas/display_arrangement_widget.h"
#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/l10n/localization_scope.h"
#include "engine/messenger.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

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

class CanvasWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalizationScope::install(&root, L10nLocale::parse("en"));
    root.resize(1000, 500);
    displays.enterDemoMode({2, 1});
    canvas = new DisplayArrangementWidget(CanvasEnvironment{nullptr, &clock, &dialogs}, &root);
    canvas->setGeometry(root.rect());
    root.show();
  }
  DisplayArrangementInputs inputs() {
    DisplayArrangementInputs in;
    in.displays = displays.displays();
    in.displayService = &displays;
    in.displayMode = DisplayMode::spanned;
    in.canvasExtension = extension;
    in.showGlobalCanvas = true;
    in.onExtensionPreview = [this](const GlobalCanvasExtension& e) {
      previews.push_back(e);
      extension = e;
      canvas->setInputs(inputs());
    };
    in.onExtensionChanged = [this](const GlobalCanvasExtension& e) { changes.push_back(e); };
    in.onBackgroundSecondaryTap = [this](QPoint p) { backgroundTaps.push_back(p); };
    in.callbacks.onDisplayTap = [this](const std::string& id) { taps.push_back(id); };
    return in;
  }

  QWidget root;
  qv::Messenger messenger;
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
  EXPECT_EQ(canvas->boxes()[0]->geometry(), l.boxes[0].rect.toAlignedRect());
  EXPECT_EQ(canvas->gridPaints(), 1);
  canvas->setInputs(inputs());
  canvas->setInputs(inputs());
  EXPECT_EQ(canvas->gridPaints(), 1) << "same bounds, scale, offset, drag flag and count";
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
  const double s = canvas->currentLayout().s;
  canvas->panStart();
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
  EXPECT_EQ(previews.size(), 2u);
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(CanvasWidgetTest, APressThatMovesOnABoxDragsTheGroupAndDoesNotTap) {
  canvas->setInputs(inputs());
  DisplayBoxWidget* box = canvas->boxes()[0];
  const QPoint start(box->width() / 2, box->height() / 2);
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, start);
  for (int i = 1; i <= 5; ++i) {
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-10 * i, 0)),
                     box->mapToGlobal(QPointF(start + QPoint(-10 * i, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(box, &move);
  }
  EXPECT_TRUE(canvas->drag().isDragging());
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, start + QPoint(-50, 0));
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
  QTest::mousePress(canvas, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  ASSERT_EQ(backgroundTaps.size(), 1u);
  EXPECT_EQ(backgroundTaps[0], canvas->mapToGlobal(QPoint(5, 5)));
  DisplayBoxWidget* box = canvas->boxes()[1];
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  qvtest::drainEvents();
  EXPECT_EQ(backgroundTaps.size(), 1u) << "a box opens its own menu";
  EXPECT_TRUE(box->openMenu());
}

TEST_F(CanvasWidgetTest, NoDisplaysShowTheMessage) {
  displays.exitDemoMode();
  canvas->setInputs(inputs());
  EXPECT_TRUE(canvas->currentLayout().noDisplays);
  EXPECT_TRUE(canvas->boxes().empty());
}
