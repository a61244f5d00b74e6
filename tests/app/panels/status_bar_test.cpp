// The status bar: what each item reads and when it stands (tables over the model), and the widget
// over it (only changed items touched, hover colour, the update click, mirroring, scrolling).
#include <QtCore/QVariantAnimation>
#include <QtGui/QEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "app/features/composer/widgets/status_bar.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Covers the status bar in three layers: the functions that format its texts, buildStatusBar(),
// which turns a StatusBarInputs into a left and a right item list or a lone message, and the
// StatusBar widget that shows the result. Model tests start from base(), change the fields they
// need and read the items back through ids() and find(). Widget tests push inputs with setInputs()
// and read the row through item() and shownText(). Expected wording is mostly written out in
// English, so a changed English text has to be changed here too.
std::unique_ptr<AppLocalizations> catalogue(const char* tag = "en") {
  return lookupAppLocalizations(L10nLocale::parse(tag));
}

// An idle editor: a local canvas and two displays, which give two items on the left and none on
// the right. `now` is a fixed moment, so texts that count from it, such as the age of the last
// correction, come out the same on each run.
StatusBarInputs base() {
  StatusBarInputs in;
  in.localCanvasWidth = 3840;
  in.localCanvasHeight = 1080;
  in.displayCount = 2;
  in.now = QDateTime(QDate(2026, 3, 7), QTime(14, 0, 0));
  return in;
}

// The last check found `version` newer (none: found an update without its details).
UpdateCheckResult offered(std::optional<std::string> version) {
  UpdateCheckResult r;
  r.updateAvailable = true;
  r.currentVersion = "1.0.0";
  if (version) {
    // The item names updateInfo->current and not currentVersion: offered("1.2.0") leads to "Update
    // available (1.2.0)". With no version this block is skipped, and updateAvailable alone does
    // not bring the item up.
    r.updateInfo = UpdateInfo();
    r.updateInfo->current = *version;
  }
  return r;
}

std::vector<StatusItemId> ids(const std::vector<StatusItemModel>& items) {
  std::vector<StatusItemId> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// Searches the left list, then the right one, and returns a pointer into `m`. The pointer is good
// only while that model lives unchanged; nullptr means the inputs did not call for the item.
const StatusItemModel* find(const StatusBarModel& m, StatusItemId id) {
  for (const auto* group : {&m.left, &m.right})
    for (const StatusItemModel& i : *group)
      if (i.id == id) return &i;
  return nullptr;
}

}  // namespace

TEST(StatusBarTexts, FrameEquivalentOfTheJitter) {
  const auto en = catalogue();
  // A frame at 60 fps lasts 1000 / 60 = 16.67 ms, and the values sit on both sides of each switch.
  // Half a frame is 8.33 ms, so 8.3 and 8.4 differ. Above one frame the count goes to the nearest
  // whole: 41.6 / 16.67 = 2.496 gives 2 and 41.7 / 16.67 = 2.502 gives 3. Exactly one and a half
  // frames, 25.0, still reads as one.
  const std::pair<double, const char*> cases[] = {
      {8.0, "<½ frame @ 60fps"},    {8.3, "<½ frame @ 60fps"},   {8.4, "sub-frame @ 60fps"},
      {16.6, "sub-frame @ 60fps"},  {16.67, "~1 frame @ 60fps"}, {16.7, "~1 frame @ 60fps"},
      {25.0, "~1 frame @ 60fps"},   {25.1, "~2 frames @ 60fps"}, {41.6, "~2 frames @ 60fps"},
      {41.7, "~3 frames @ 60fps"},  {50.0, "~3 frames @ 60fps"}, {58.4, "~4 frames @ 60fps"},
      {100.0, "~6 frames @ 60fps"},
  };
  for (const auto& [jitter, text] : cases)
    EXPECT_EQ(formatFrameEquivalent(jitter, *en), QString::fromUtf8(text)) << jitter;
}

TEST(StatusBarTexts, OffsetsJittersDurationsAndTimes) {
  const auto en = catalogue();
  // Zero takes the plus sign of a positive offset. Jitters below keep one decimal, so 3.26 becomes
  // 3.3 and 0.04 becomes 0.0.
  EXPECT_EQ(formatClockOffset(0), "+0ms");
  EXPECT_EQ(formatClockOffset(35), "+35ms");
  EXPECT_EQ(formatClockOffset(-12), "-12ms");
  EXPECT_EQ(formatJitter(0.04), "0.0ms");
  EXPECT_EQ(formatJitter(25.0), "25.0ms");
  EXPECT_EQ(formatJitter(3.26), "3.3ms");

  // Zero stands for an unknown length and not for 00:00. Minutes are not folded into hours: 75 *
  // 60'000 ms stays 75:00, and 6'005'000 ms gives 100:05.
  const std::pair<int64_t, const char*> durations[] = {
      {0, "--:--"}, {61'000, "01:01"}, {75 * 60'000, "75:00"}, {100 * 60'000 + 5'000, "100:05"}};
  for (const auto& [ms, text] : durations) EXPECT_EQ(formatStatusDuration(ms), text) << ms;

  // Seconds are dropped, not rounded: 59 min 59 s is still "59m". From an hour on both parts are
  // shown, even a zero one ("1h 0m"), and a transition already 5 s past reads like one that is due
  // within the minute.
  const std::pair<std::chrono::seconds, const char*> remaining[] = {
      {0s, "<1m"},      {30s, "<1m"},     {59s, "<1m"},         {60s, "1m"},  {59min + 59s, "59m"},
      {60min, "1h 0m"}, {61min, "1h 1m"}, {3h + 5min, "3h 5m"}, {-5s, "<1m"},
  };
  for (const auto& [left, text] : remaining) EXPECT_EQ(formatTimeToTransition(left, *en), text) << left.count();

  const QDateTime now(QDate(2026, 3, 7), QTime(14, 0, 0));
  EXPECT_EQ(formatLastCorrection(std::nullopt, now, *en), "never");
  // The age is cut down to one whole unit: 3599 s is 59 full minutes, and 7300 s is 2 hours with
  // 100 s left over.
  const std::pair<int, const char*> ago[] = {{0, "0s ago"},    {59, "59s ago"},  {60, "1m ago"}, {3599, "59m ago"},
                                             {3600, "1h ago"}, {7300, "2h ago"}, {-4, "0s ago"}};
  // Negating `secs` puts the correction in the past. The -4 entry therefore lies 4 s after `now`,
  // and its age is held at zero instead of turning negative.
  for (const auto& [secs, text] : ago) EXPECT_EQ(formatLastCorrection(now.addSecs(-secs), now, *en), text) << secs;
}

// Which items stand, in which order, with which texts, tooltips and colours.
TEST(StatusBarModelTest, ItemsFollowTheirConditions) {
  const auto en = catalogue();
  // `set` is applied to a new base() for each case, so a case states only what differs from the
  // idle editor and leaves nothing behind for the next. Both lists are compared in order.
  struct Case {
    const char* name;
    std::function<void(StatusBarInputs&)> set;
    std::vector<StatusItemId> left;
    std::vector<StatusItemId> right;
  };
  using I = StatusItemId;
  const Case cases[] = {
      {"idle editor", [](StatusBarInputs&) {}, {I::localCanvas, I::displays}, {}},
      {"global equal to local",
       [](StatusBarInputs& in) {
         // The same 3840x1080 that base() gives the local canvas; an equal size adds no item.
         in.globalCanvasWidth = 3840;
         in.globalCanvasHeight = 1080;
       },
       {I::localCanvas, I::displays},
       {}},
      {"global grown, drag hint",
       [](StatusBarInputs& in) {
         // The width still matches, so the height alone, 1280 against 1080, is enough to bring up
         // the global canvas item.
         in.globalCanvasWidth = 3840;
         in.globalCanvasHeight = 1280;
         in.showDragHint = true;
       },
       {I::localCanvas, I::globalCanvas, I::displays, I::dragHint},
       {}},
      {"fullscreen live with video",
       [](StatusBarInputs& in) {
         // No length is set here, yet the duration item stands: hasVideo calls for it, and without
         // a length it reads "--:--".
         in.isLive = true;
         in.hasVideo = true;
       },
       {I::localCanvas, I::displays},
       {I::corrections, I::duration}},
      {"controller live: no corrections even with video",
       [](StatusBarInputs& in) {
         // Controller mode puts its own item where the corrections would be; the scene comes next
         // and the duration stays last.
         in.isLive = in.isControllerMode = in.hasVideo = true;
         in.activeSceneName = "Morning";
       },
       {I::localCanvas, I::displays},
       {I::controllerMode, I::scheduleScene, I::duration}},
      {"live on a schedule with pictures only",
       [](StatusBarInputs& in) {
         // Without hasVideo both the corrections and the duration stay away, although the show is
         // live.
         in.isLive = true;
         in.activeSceneName = "Morning";
       },
       {I::localCanvas, I::displays},
       {I::scheduleScene}},
      {"connected client",
       [](StatusBarInputs& in) {
         // isLive is not set: the network items and the update item stand in an editor that is not
         // live as well.
         in.networkQuality = SyncQuality::good;
         in.clockOffsetMs = 0;
         in.networkJitterMs = 25.0;
         in.networkSyncStatus = "Connected to Stage";
         in.updateResult = offered("1.2.0");
       },
       {I::localCanvas, I::displays},
       {I::syncQuality, I::clientMetrics, I::networkStatus, I::update}},
      {"update found without details, empty network text",
       [](StatusBarInputs& in) {
         // An empty status text counts as no text, and an update whose version is not known has
         // nothing to name, so the right side stays empty.
         in.networkSyncStatus = "";
         in.updateResult = offered(std::nullopt);
       },
       {I::localCanvas, I::displays},
       {}},
  };
  for (const Case& c : cases) {
    StatusBarInputs in = base();
    c.set(in);
    const StatusBarModel m = buildStatusBar(in, *en);
    EXPECT_EQ(ids(m.left), c.left) << c.name;
    EXPECT_EQ(ids(m.right), c.right) << c.name;
    // Dividers stand between items only: before every left item but the first, after every
    // right item but the last (whichever it is), so the row never ends in a bare divider.
    for (size_t i = 0; i < m.left.size(); ++i) EXPECT_EQ(m.left[i].dividerBefore, i > 0) << c.name;
    for (size_t i = 0; i < m.right.size(); ++i) {
      // With corrections and duration on the right, only corrections carries a divider; a lone
      // scheduleScene carries none.
      EXPECT_EQ(m.right[i].dividerAfter, i + 1 < m.right.size()) << c.name << " item " << i;
      // Right items draw their divider after themselves. One before as well would put two dividers
      // between neighbours.
      EXPECT_FALSE(m.right[i].dividerBefore) << c.name;
    }
  }
}

TEST(StatusBarModelTest, TextsTooltipsAndColours) {
  const auto en = catalogue();
  StatusBarInputs in = base();
  // Neither a count of zero nor a canvas without a size hides its item; they read "0 displays" and
  // "0x0".
  in.displayCount = 0;
  in.localCanvasWidth = in.localCanvasHeight = 0;
  // The first warning gives the item its text and the other two become the "(+2)"; the tooltip
  // lists all three, one per line. The one flag set to true goes with the error colour and icon.
  in.warnings = {{"1 missing file", true}, {"Duration mismatch", false}, {"No content loaded", false}};
  in.isLive = in.hasVideo = true;
  // Four is the highest count that keeps the warning colour; the 5 set further down gives the
  // error colour.
  in.totalSyncCorrections = 4;
  // Taken from in.now and not from the system clock, so the tooltip reads exactly "59s ago".
  in.lastSyncCorrectionTime = in.now.addSecs(-59);
  in.networkQuality = SyncQuality::good;
  in.clockOffsetMs = -12;
  in.networkJitterMs = 25.0;
  in.activeSceneName = "Morning";
  in.timeUntilNextTransition = 61min;
  in.updateResult = offered("1.2.0");
  StatusBarModel m = buildStatusBar(in, *en);

  EXPECT_EQ(find(m, StatusItemId::localCanvas)->text, "0x0");
  EXPECT_EQ(find(m, StatusItemId::displays)->text, "0 displays");
  const StatusItemModel* warn = find(m, StatusItemId::warnings);
  EXPECT_EQ(warn->text, "1 missing file (+2)");
  EXPECT_EQ(warn->tooltip, "1 missing file\nDuration mismatch\nNo content loaded");
  EXPECT_EQ(warn->colour, AppColors::error());
  EXPECT_EQ(warn->icon, Glyph::error);

  const StatusItemModel* scene = find(m, StatusItemId::scheduleScene);
  EXPECT_EQ(scene->text, "Morning (1h 1m)");
  EXPECT_EQ(scene->tooltip, "Active schedule scene\nNext transition in 1h 1m");

  const StatusItemModel* corrections = find(m, StatusItemId::corrections);
  EXPECT_EQ(corrections->text, "4 corrections");
  EXPECT_EQ(corrections->colour, AppColors::warning());
  EXPECT_EQ(corrections->tooltip, "Total sync corrections: 4\nLast correction: 59s ago");

  const StatusItemModel* quality = find(m, StatusItemId::syncQuality);
  EXPECT_EQ(quality->text, "Good");
  EXPECT_EQ(quality->signalBars, 3);
  EXPECT_EQ(quality->tooltip, "Sync quality: Good\nBased on measured network stability");

  const StatusItemModel* metrics = find(m, StatusItemId::clientMetrics);
  EXPECT_EQ(metrics->text, "-12ms / 25.0ms");
  // The frame count comes from the same rule as formatFrameEquivalent(): 25.0 ms is one and a half
  // frames and reads as one.
  EXPECT_EQ(metrics->tooltip,
            "Clock offset: -12ms (how far ahead/behind server)\nNetwork jitter: 25.0ms (~1 frame @ 60fps)");

  const StatusItemModel* update = find(m, StatusItemId::update);
  EXPECT_EQ(update->text, "Update available (1.2.0)");
  EXPECT_EQ(update->tooltip, "Click to download Quorvel 1.2.0");
  EXPECT_TRUE(update->clickable);
  EXPECT_EQ(find(m, StatusItemId::duration)->text, "--:--");

  // Five corrections turn red, none is green; a tolerance joins the quality's tooltip; a jitter
  // alone makes the metrics' only line.
  in.totalSyncCorrections = 5;
  in.networkToleranceMs = 45;
  in.clockOffsetMs.reset();
  in.networkJitterMs = 8.0;
  in.timeUntilNextTransition.reset();
  in.lastSyncCorrectionTime.reset();
  // Assigning to `m` replaces its lists, so `warn`, `scene`, `corrections` and the other pointers
  // taken above must not be used any more. From here on each item is looked up again.
  m = buildStatusBar(in, *en);
  EXPECT_EQ(find(m, StatusItemId::corrections)->colour, AppColors::error());
  EXPECT_EQ(find(m, StatusItemId::corrections)->tooltip, "Total sync corrections: 5\nLast correction: never");
  EXPECT_EQ(find(m, StatusItemId::syncQuality)->tooltip,
            "Sync quality: Good (45ms)\nBased on measured network stability");
  EXPECT_EQ(find(m, StatusItemId::clientMetrics)->text, "8.0ms");
  EXPECT_EQ(find(m, StatusItemId::clientMetrics)->tooltip,
            QString::fromUtf8("Network jitter: 8.0ms (<½ frame @ 60fps)"));
  EXPECT_EQ(find(m, StatusItemId::scheduleScene)->text, "Morning");
  EXPECT_EQ(find(m, StatusItemId::scheduleScene)->tooltip, "Active schedule scene");
  in.totalSyncCorrections = 0;
  // find() points into a temporary model here. The model lives until the end of this full
  // expression, so the colour can be read on the spot, but the pointer could not be kept.
  EXPECT_EQ(find(buildStatusBar(in, *en), StatusItemId::corrections)->colour, AppColors::success());

  // A message hides every item.
  in.statusMessage = StatusMessage{"Saved", StatusMessageType::success};
  m = buildStatusBar(in, *en);
  EXPECT_TRUE(m.left.empty() && m.right.empty());
  // An ASSERT and not an EXPECT, because the next line reads through m.message.
  ASSERT_TRUE(m.message);
  EXPECT_EQ(m.message->text, "Saved");
}

// A client that does not follow its server says why where its quality stood ("Excellent" from
// samples of before would claim a sync that is not there), in red.
TEST(StatusBarModelTest, AClientThatDoesNotFollowSaysWhyInPlaceOfItsQuality) {
  const auto en = catalogue();
  StatusBarInputs in = base();
  in.networkQuality = SyncQuality::excellent;
  in.networkSyncStatus = "Connected to Stage";
  struct Case {
    SyncFollowIssue issue;
    const char* text;
  };
  // Each kind takes its detail from its own field. The fourth is a number of seconds shown as it
  // is, 40 giving "40 s"; the fifth is a scene index counted from zero, so 4 reads as scene 5. The
  // two durations, 60'000 and 59'500, do not appear in the item's text.
  for (const Case& c : std::vector<Case>{
           {SyncFollowIssue{SyncFollowIssue::Kind::durationsDiffer, 60'000, 59'500, 0, 0},
            "Not in sync: durations differ"},
           {SyncFollowIssue{SyncFollowIssue::Kind::serverSilent, 0, 0, 40, 0}, "No word from the server for 40 s"},
           {SyncFollowIssue{SyncFollowIssue::Kind::noPositions, 0, 0, 24, 0},
            "No playback position from the server for 24 s"},
           {SyncFollowIssue{SyncFollowIssue::Kind::serverSceneMissing, 0, 0, 0, 4},
            "Not in sync: the server's scene 5 is not in this show"}}) {
    in.followIssue = c.issue;
    const StatusBarModel m = buildStatusBar(in, *en);
    EXPECT_EQ(ids(m.right), (std::vector<StatusItemId>{StatusItemId::syncQuality, StatusItemId::networkStatus}));
    const StatusItemModel* sync = find(m, StatusItemId::syncQuality);
    EXPECT_EQ(sync->text, c.text);
    EXPECT_EQ(sync->colour, AppColors::error());
    EXPECT_EQ(sync->signalBars, 0);
  }
  // networkQuality stayed at excellent through the whole loop, so the issue only took its place,
  // and removing the issue brings the quality back.
  in.followIssue.reset();
  EXPECT_EQ(find(buildStatusBar(in, *en), StatusItemId::syncQuality)->text, "Excellent");
}

TEST(StatusBarModelTest, TextsComeFromTheOperatorsLanguage) {
  const auto ar = catalogue("ar");
  const auto en = catalogue();
  StatusBarInputs in = base();
  in.displayCount = 2;
  // The text is copied out of the temporary model within this statement, so it stays valid for the
  // two comparisons below.
  const QString arabic = find(buildStatusBar(in, *ar), StatusItemId::displays)->text;
  EXPECT_NE(arabic, find(buildStatusBar(in, *en), StatusItemId::displays)->text);
  // Being different from English would also hold for a wrong Arabic text, so the item is compared
  // with the catalogue's own form for 2, a number for which Arabic has a separate plural form.
  EXPECT_EQ(arabic, ar->status_displayCount(2));
}

// Hosts a StatusBar in a bare root widget. The language scope is installed on `root` before the
// bar is built, so the catalogue is in place from the start. The bar is a child of `root` and is
// deleted with it; tests must not delete it themselves.
class StatusBarWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalizationScope::install(&root, L10nLocale::parse("en"));
    bar = new StatusBar(&root);
    root.resize(1400, 28);
    bar->resize(1400, 28);
  }
  QWidget root;
  StatusBar* bar = nullptr;
};

TEST_F(StatusBarWidget, OnlyChangedItemsAreTouched) {
  StatusBarInputs in = base();
  in.hasVideo = true;
  in.longestDurationMs = 61'000;
  bar->setInputs(in);
  // The item pointers are kept to compare identity later: an equal pointer shows that the item was
  // updated in place and not built anew.
  HoverableStatusItem* canvas = bar->item(StatusItemId::localCanvas);
  HoverableStatusItem* duration = bar->item(StatusItemId::duration);
  ASSERT_TRUE(canvas && duration);
  EXPECT_EQ(bar->shownText(), "3840x1080 | 2 displays | 01:01");

  in.longestDurationMs = 75 * 60'000;
  bar->setInputs(in);
  EXPECT_EQ(bar->item(StatusItemId::duration), duration) << "the same item shows the new duration";
  EXPECT_EQ(duration->text(), "75:00");

  // A new warning lays the leading group out anew; the trailing group keeps its items.
  in.warnings = {{"No content loaded", false}};
  // `canvas` belongs to the left group, which is laid out anew here, so the pointer is not used
  // after this step.
  bar->setInputs(in);
  EXPECT_EQ(bar->item(StatusItemId::duration), duration);
  EXPECT_EQ(bar->shownText(), "3840x1080 | 2 displays | No content loaded | 75:00");

  // A message stands alone and the row comes back as it was when it goes.
  in.statusMessage = StatusMessage{"Content imported", StatusMessageType::success};
  bar->setInputs(in);
  EXPECT_EQ(bar->shownText(), "Content imported");
  // The window is not shown in this test, so isVisible() would be false for the row at all times.
  // isVisibleTo(bar) asks whether the row itself was hidden inside the bar.
  EXPECT_FALSE(bar->row()->isVisibleTo(bar));
  in.statusMessage.reset();
  bar->setInputs(in);
  EXPECT_TRUE(bar->row()->isVisibleTo(bar));
  EXPECT_EQ(bar->item(StatusItemId::duration), duration);
}

TEST_F(StatusBarWidget, PlainItemsLightenUnderThePointerAndTheUpdateItemIsClicked) {
  StatusBarInputs in = base();
  int taps = 0;
  // Counts into a local variable, so the clicks have to come while this test body runs.
  in.onUpdateTap = [&taps]() { ++taps; };
  in.updateResult = offered("1.2.0");
  bar->setInputs(in);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

  HoverableStatusItem* displays = bar->item(StatusItemId::displays);
  auto* label = displays->findChild<QLabel*>();
  auto* fade = displays->findChild<QVariantAnimation*>();
  ASSERT_TRUE(label && fade);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), HoverableStatusItem::plainColour());
  // sendEvent() delivers at once and leaves the event with the caller, so events on the stack are
  // fine, and this one serves for the update item further down too.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QCoreApplication::sendEvent(displays, &enter);
  EXPECT_TRUE(displays->isHovered());
  EXPECT_EQ(fade->duration(), 120);
  // The colour moves over the 120 ms of the fade, so it is compared only after the animation has
  // stopped; before that it may lie between the two colours.
  ASSERT_TRUE(qvtest::waitFor([&]() { return fade->state() == QAbstractAnimation::Stopped; }));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), HoverableStatusItem::plainHoverColour());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(displays, &leave);
  ASSERT_TRUE(qvtest::waitFor([&]() { return fade->state() == QAbstractAnimation::Stopped; }));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), HoverableStatusItem::plainColour());

  // A fixed-colour item keeps its colour under the pointer.
  HoverableStatusItem* update = bar->item(StatusItemId::update);
  QCoreApplication::sendEvent(update, &enter);
  EXPECT_FALSE(update->isHovered());
  EXPECT_EQ(update->findChild<QLabel*>()->palette().color(QPalette::WindowText), AppColors::info());
  EXPECT_EQ(update->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(update, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  QTest::mouseClick(displays, Qt::LeftButton);
  EXPECT_EQ(taps, 1) << "only the update item answers a click";
}

// The row is never squeezed: in a narrow bar it scrolls sideways and every item keeps its width.
TEST_F(StatusBarWidget, ANarrowBarScrollsInsteadOfSqueezing) {
  StatusBarInputs in = base();
  in.warnings = {{"1 missing file", true}, {"Duration mismatch", false}};
  in.isLive = in.hasVideo = true;
  in.networkQuality = SyncQuality::excellent;
  in.clockOffsetMs = 3;
  in.networkJitterMs = 1.5;
  in.networkSyncStatus = "Connected to Stage";
  bar->setInputs(in);
  root.resize(300, 28);
  bar->resize(300, 28);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  // A maximum above zero means that the row's content is wider than the 300 px it is shown in. The
  // wait gives the layout time to settle.
  ASSERT_TRUE(qvtest::waitFor([&]() { return bar->row()->horizontalScrollBar()->maximum() > 0; }));
  // At least the size hint and not exactly it, since a layout may give an item more room than it
  // asks for.
  for (HoverableStatusItem* i : bar->items()) EXPECT_GE(i->width(), i->sizeHint().width()) << i->text().toStdString();
}

// A message is cut only when the bar has no room for it, also the first time one is shown (the
// message page had not been laid out then, and "Configuration exported to: …" showed as
// "Config…" on a wide bar).
TEST_F(StatusBarWidget, AMessageIsCutOnlyWhenTheBarIsTooNarrow) {
  const QString text = "Configuration exported to: /home/operator/shows/spring-gala/quorvel-config.qvl";
  StatusBarInputs in = base();
  // As in the program: the row comes first, in a bar that only later gets its full width.
  bar->setInputs(in);
  root.resize(300, 28);
  bar->resize(300, 28);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  root.resize(1400, 28);
  bar->resize(1400, 28);
  in.statusMessage = StatusMessage{text, StatusMessageType::success};
  bar->setInputs(in);
  // No events are processed between the resize and this line, so the text has to fit the new width
  // right away and not after a later layout pass.
  EXPECT_EQ(bar->shownText(), text);

  root.resize(300, 28);
  bar->resize(300, 28);
  const QString cut = bar->shownText();
  EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
  // chopped(1) takes off the ellipsis. What is left must be the beginning of the message, so the
  // cut is at its end and not in the middle.
  EXPECT_TRUE(text.startsWith(cut.chopped(1))) << cut.toStdString();
  EXPECT_LE(bar->findChild<QLabel*>("statusMessage")->fontMetrics().horizontalAdvance(cut), 300);

  root.resize(1400, 28);
  bar->resize(1400, 28);
  // The shortened text could not yield this, so the whole message has to survive the narrow phase.
  EXPECT_EQ(bar->shownText(), text);
}

// The leading group starts at the leading edge: the left in English, the right in Arabic.
TEST(StatusBarMirroring, TheRowMirrorsRightToLeft) {
  for (const char* tag : {"en", "ar"}) {
    QWidget root;
    LocalizationScope::install(&root, L10nLocale::parse(tag));
    auto* bar = new StatusBar(&root);
    root.resize(900, 28);
    bar->resize(900, 28);
    StatusBarInputs in = base();
    in.hasVideo = true;
    bar->setInputs(in);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    // Lets pending layout work finish, since the positions read next depend on it.
    qvtest::drainEvents();
    const int canvasX = bar->item(StatusItemId::localCanvas)->mapTo(bar, QPoint(0, 0)).x();
    const int durationX = bar->item(StatusItemId::duration)->mapTo(bar, QPoint(0, 0)).x();
    const bool rtl = std::string(tag) == "ar";
    // 450 is the middle of the 900 px bar. In English the canvas item must not lie beyond it, nor
    // the duration item before it; in Arabic both comparisons turn round. Comparing with `rtl`
    // covers both languages in one line.
    EXPECT_EQ(rtl, canvasX > 450) << tag << " canvas item at " << canvasX;
    EXPECT_EQ(rtl, durationX < 450) << tag << " duration item at " << durationX;
  }
}
