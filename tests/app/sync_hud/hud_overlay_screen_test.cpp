// The heads-up window's view over its own multi-window service: a "syncHudData" message replaces
// what it shows, the graph is painted in the colour of the recent drift, the expander folds the
// details, Escape or Control+Shift+H sends the toggle request to the main window, the window is
// shaped to the panel, and every line fits the window in every language.
#include <QtGui/QImage>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/sync_hud/hud_overlay_screen.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "support/fake_multi_window.h"
#include "support/qv_test.h"
#include "support/visual_order.h"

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

// Every line of the panel is shown whole within the 360 px window, in each of the 50 catalogues
// in its own font, whatever the client says: each reason it does not follow (three-digit seconds,
// a two-digit scene), the rate of corrections beside it, a recovery, a server, a machine alone,
// folded and unfolded. A line that cannot fit beside another wraps within the panel; none makes
// the panel wider than the window (which cut its right edge, the rate and the header's mode).
// In the right-to-left languages each line of the drift and the rate reads as written: the
// average drift's words, its figure with its unit whole ("~13ms", "<1ms"), then, to their left,
// the rate with its own figure. Read from where the glyphs land, not from the text: the drift's
// Latin "ms" and the rate's first digit once ran together left to right and the figures swapped.
TEST_F(HudOverlayScreenTest, RightToLeftEachFigureKeepsItsUnitAndItsPlace) {
  SyncHudDataEvent d;
  d.isClient = true;
  d.networkQualityName = "Excellent";
  d.networkMeanDriftMs = 13;
  d.networkSampleCount = 40;
  d.networkCorrectionsPerMinute = 5;
  d.localMeanDriftMs = 0.2;
  d.localSampleCount = 40;
  d.localCorrectionsPerMinute = 7;
  struct Line {
    QString figure;  // the drift's
    QString rate;    // the rate's count
  };
  const std::vector<Line> expected{{"~13ms", "5"}, {"<1ms", "7"}};
  for (const char* tag : {"ar", "fa", "he", "ur", "ps"}) {
    SCOPED_TRACE(tag);
    QWidget window;
    LocalizationScope::install(&window, L10nLocale::parse(tag));
    window.resize(360, 400);
    auto* hud = new HudOverlayScreen(*service, &window);
    hud->resize(360, 400);
    window.show();
    send(d);
    std::vector<QLabel*> lines;  // the drift-and-rate labels, the only rich-text ones
    for (QLabel* l : hud->findChildren<QLabel*>())
      if (l->textFormat() == Qt::RichText) lines.push_back(l);
    ASSERT_EQ(lines.size(), expected.size());
    std::sort(lines.begin(), lines.end(), [hud](QLabel* a, QLabel* b) {
      return a->mapTo(hud, QPoint(0, 0)).y() < b->mapTo(hud, QPoint(0, 0)).y();
    });
    for (size_t i = 0; i < lines.size(); ++i) {
      QTextDocument document;
      document.setHtml(lines[i]->text());
      const QString text = document.toPlainText();
      ASSERT_EQ(document.begin().textDirection(), Qt::RightToLeft) << text.toStdString();
      const qsizetype figureAt = text.indexOf(expected[i].figure);
      ASSERT_GE(figureAt, 0) << text.toStdString();
      const qsizetype figureEnd = figureAt + expected[i].figure.size();
      const qsizetype rateAt = text.indexOf(expected[i].rate, figureEnd);
      ASSERT_GT(rateAt, 0) << text.toStdString();
      const auto edges = qvtest::glyphLeftEdges(text, lines[i]->font(), Qt::RightToLeft);
      EXPECT_TRUE(qvtest::readsLeftToRight(text, expected[i].figure, lines[i]->font(), Qt::RightToLeft))
          << text.toStdString();
      double figureLeft = 1e9, figureRight = -1e9;
      for (qsizetype c = figureAt; c < figureEnd; ++c) {
        ASSERT_TRUE(edges[size_t(c)].has_value());
        figureLeft = std::min(figureLeft, *edges[size_t(c)]);
        figureRight = std::max(figureRight, *edges[size_t(c)]);
      }
      // The words before the figure stand to its right, everything after it to its left: no
      // glyph of the rate lands inside the figure.
      ASSERT_TRUE(edges[0].has_value());
      EXPECT_GT(*edges[0], figureRight) << "the drift's words start the line: " << text.toStdString();
      for (qsizetype c = figureEnd; c < text.size(); ++c) {
        if (!edges[size_t(c)] || text[c].category() == QChar::Other_Format) continue;  // isolates, joiners
        EXPECT_LT(*edges[size_t(c)], figureLeft)
            << "character " << c << " of the rate lands inside or beside the drift's figure: " << text.toStdString();
      }
    }
  }
}

TEST_F(HudOverlayScreenTest, EveryLineFitsTheWindowInEveryLanguage) {
  auto client = [](const char* issue) {
    SyncHudDataEvent d;
    d.isClient = true;
    d.networkQualityName = "Excellent";
    d.networkMeanDriftMs = 13;
    d.networkCorrectionsPerMinute = 12;
    d.localCorrectionsPerMinute = 12;
    d.connectedServerName = "Stage";
    d.clockOffsetMs = -1234;
    d.networkSampleCount = 12;
    d.networkDriftHistory = std::vector<int64_t>(120, 4);
    d.networkFollowIssue = issue;
    d.serverSilentSeconds = 100;
    d.serverSceneNumber = 12;
    return d;
  };
  std::vector<SyncHudDataEvent> views{client(""), client("serverSilent"), client("noPositions"),
                                      client("serverSceneMissing"), client("durationsDiffer")};
  SyncHudDataEvent recovering = client("");
  recovering.isNetworkRecovering = true;
  recovering.networkCorrectionsPerMinute = 0;
  views.push_back(recovering);
  SyncHudDataEvent server;
  server.isServer = true;
  server.isAutomaticMode = false;
  server.localCorrectionsPerMinute = 3;
  server.localDriftHistory = {7, 8};
  views.push_back(server);
  SyncHudDataEvent alone;
  alone.requiresLocalSync = false;
  views.push_back(alone);

  // What of the panel in view of `hud` does not show its whole text.
  auto cut = [](HudOverlayScreen* hud) {
    QStringList out;
    const auto* area = hud->findChild<QScrollArea*>();
    const QWidget* view = area->viewport();
    if (area->widget()->width() > view->width())
      out << QString("the panel %1 px wide in %2").arg(area->widget()->width()).arg(view->width());
    const auto* panel = hud->findChild<QFrame*>("hudPanel");
    const QRect inside(panel->mapTo(hud, QPoint(0, 0)), panel->size());
    for (const QLabel* l : panel->findChildren<QLabel*>()) {
      if (!l->isVisibleTo(panel) || l->text().isEmpty()) continue;
      const QRect at(l->mapTo(hud, QPoint(0, 0)), l->size());
      const bool whole =
          l->wordWrap() ? l->height() >= l->heightForWidth(l->width()) : l->width() >= l->minimumSizeHint().width();
      if (!whole || at.left() < inside.left() || at.right() > inside.right() || at.right() > view->width())
        out << l->text();
    }
    return out;
  };
  // A window of the language's own, as the heads-up process makes it: its scope (and the
  // language's font) before its view.
  for (const L10nLocale& locale : supportedLocales()) {
    QWidget window;
    LocalizationScope::install(&window, locale);
    window.resize(360, 400);
    auto* hud = new HudOverlayScreen(*service, &window);
    hud->resize(360, 400);
    window.show();
    for (bool details : {false, true}) {
      if (hud->showsDetails() != details) hud->toggleDetails();
      for (const SyncHudDataEvent& d : views) {
        send(d);
        const QStringList lines = cut(hud);
        EXPECT_TRUE(lines.isEmpty()) << locale.toString().toStdString() << (details ? " unfolded: " : ": ")
                                     << lines.join(" | ").toStdString();
      }
    }
  }
}

}  // namespace
