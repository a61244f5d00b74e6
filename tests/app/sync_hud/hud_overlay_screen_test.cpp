// The heads-up window's view over its own multi-window service: a "syncHudData" message replaces
// what it shows, the graph is painted in the colour of the recent drift, the expander folds the
// details, Escape or Control+Shift+H sends the toggle request to the main window, and the window
// is shaped to the panel.
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/sync_hud/hud_overlay_screen.h"
#include "app/l10n/localization_scope.h"
#include "support/fake_multi_window.h"
#include "support/qv_test.h"

namespace {

using namespace quorvel;

class HudOverlayScreenTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    SyncLogService::resetForTests();
    LocalizationScope::install(&root, L10nLocale::parse("en"));
    root.resize(360, 400);
    service =
        std::make_unique<MultiWindowService>(&facility, PreferencesService::instance(), SyncLogService::instance());
    qvtest::runTask(service->initializeAsHudWindow({{"masterId", qv::Value("0")}}));
    screen = new HudOverlayScreen(*service, &root);
    screen->resize(360, 400);
    root.show();
  }
  void TearDown() override {
    delete screen;
    service.reset();
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  void send(const SyncHudDataEvent& data) {
    ASSERT_TRUE(facility.self->handler);
    facility.self->handler(qv::MethodCall{"syncHudData", qv::Value(data.toMap())}, nullptr);
    qvtest::drainEvents();
  }
  // The drift plots shown (the widgets carry no meta-object of their own: found by name).
  QList<QWidget*> plots() const { return screen->findChildren<QWidget*>("driftHistoryPlot"); }
  QStringList texts() const {
    QStringList out;
    for (const QLabel* l : screen->findChildren<QLabel*>()) out << l->text();
    return out;
  }

  QWidget root;
  qvtest::FakeMultiWindow facility;
  std::unique_ptr<MultiWindowService> service;
  HudOverlayScreen* screen = nullptr;
};

TEST_F(HudOverlayScreenTest, EachMessageReplacesTheViewAndTheGraphTakesTheDriftColour) {
  EXPECT_TRUE(texts().contains("Local Sync")) << "defaults before the first message";
  EXPECT_TRUE(plots().isEmpty());

  SyncHudDataEvent server;
  server.isServer = true;
  server.localDriftHistory = std::vector<int64_t>(30, 50);  // red: far above 40 ms
  server.localToleranceMs = 30;
  send(server);
  EXPECT_TRUE(texts().contains("Broadcasting as server"));
  EXPECT_TRUE(texts().contains("30s"));
  ASSERT_EQ(plots().size(), 1);
  QWidget* plot = plots().front();
  qvtest::waitFor([&]() { return plot->isVisible() && plot->width() > 100; });
  const QImage image = plot->grab().toImage();
  // The line of a flat history at 50 of 55 ms runs about a tenth below the top edge.
  const int lineY = static_cast<int>(image.height() * (1 - 50.0 / 55.0));
  bool red = false;
  for (int y = std::max(0, lineY - 2); y <= lineY + 2; ++y) {
    const QColor c = image.pixelColor(image.width() / 2, y);
    red = red || (c.red() > 180 && c.green() < 120 && c.blue() < 120);
  }
  EXPECT_TRUE(red) << "the line is drawn in the colour of a drift above 40 ms";

  SyncHudDataEvent alone;
  alone.requiresLocalSync = false;
  send(alone);
  EXPECT_TRUE(texts().contains("All displays synced"));
  EXPECT_FALSE(texts().contains("Broadcasting as server"));
  EXPECT_TRUE(plots().isEmpty());
}

TEST_F(HudOverlayScreenTest, ExpanderFoldsTheDetailsAndKeysAskTheMainWindowToToggle) {
  EXPECT_FALSE(texts().contains("Local Details"));
  screen->toggleDetails();
  EXPECT_TRUE(screen->showsDetails());
  EXPECT_TRUE(texts().contains("Local Details"));
  screen->toggleDetails();
  EXPECT_FALSE(texts().contains("Local Details"));

  QTest::keyClick(screen, Qt::Key_Escape);
  QTest::keyClick(screen, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(screen, Qt::Key_H, Qt::ControlModifier);  // not the combination
  qvtest::waitFor([&]() { return facility.mainWindowCalls.size() >= 2; });
  qvtest::drainEvents();
  EXPECT_EQ(facility.mainWindowCalls, (std::vector<std::string>{"toggleHud", "toggleHud"}));
}

// Around the panel the page is transparent: the window is shaped to the panel, so beneath the
// folded panel the windows under it show and take the pointer (an opaque black box used to hide
// the main window's top right corner), and the shape follows the panel as it unfolds or scrolls.
TEST_F(HudOverlayScreenTest, TheWindowIsShapedToThePanelInView) {
  const QFrame* panel = screen->findChild<QFrame*>("hudPanel");
  ASSERT_NE(panel, nullptr);
  auto panelRect = [&] {
    const QFrame* p = screen->findChild<QFrame*>("hudPanel");
    return QRect(p->mapTo(&root, QPoint(0, 0)), p->size());
  };
  qvtest::waitFor([&] { return !root.mask().isEmpty() && root.mask().boundingRect() == panelRect(); });
  const QRect folded = panelRect();
  ASSERT_LT(folded.bottom(), 300) << "the folded panel fills only the top of the window";
  QRegion shape = root.mask();
  EXPECT_EQ(shape.boundingRect(), folded);
  EXPECT_TRUE(shape.contains(folded.center()));
  EXPECT_FALSE(shape.contains(folded.topLeft())) << "the rounded corner is left out";
  EXPECT_FALSE(shape.contains(QPoint(180, 390)));

  screen->toggleDetails();
  qvtest::waitFor([&] { return panelRect().height() > folded.height() && root.mask().boundingRect() == panelRect(); });
  EXPECT_EQ(root.mask().boundingRect(), panelRect());

  // A window too short for the panel: the part in view and the scroll bar beside it.
  root.resize(360, 90);
  screen->resize(360, 90);
  const QScrollBar* bar = screen->findChild<QScrollArea*>()->verticalScrollBar();
  qvtest::waitFor([&] { return bar->isVisible() && root.mask().boundingRect().bottom() < 90; });
  shape = root.mask();
  EXPECT_LT(shape.boundingRect().bottom(), 90);
  EXPECT_TRUE(shape.contains(QRect(bar->mapTo(&root, QPoint(0, 0)), bar->size()).center()));
  EXPECT_TRUE(shape.contains(QPoint(panelRect().center().x(), 60)));
}

}  // namespace
