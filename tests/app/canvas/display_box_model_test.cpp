// A display box's decisions: which state it shows, where a picture lies for each fit mode (also
// spanned over the canvas), which parts of its states fit its height, and short path texts.
#include "app/features/canvas/display_box_model.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;

namespace {

// Builds an item from its type directly, so no type has to be derived from the path.
MediaItem item(ContentType type, const std::string& path, ContentFitMode fit = ContentFitMode::fill) {
  return MediaItem(type, path, fit);
}

::testing::AssertionResult rectNear(const QRectF& a, const QRectF& b) {
  // Ratios such as 4/3 have no exact double, so each edge and size may differ by less than 1e-6.
  // The comparison is written as "less than", so a NaN in either rectangle fails instead of
  // passing.
  const double e = 1e-6;
  if (std::abs(a.x() - b.x()) < e && std::abs(a.y() - b.y()) < e && std::abs(a.width() - b.width()) < e &&
      std::abs(a.height() - b.height()) < e)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x() << "," << a.y() << " " << a.width() << "x" << a.height()
                                       << ") vs (" << b.x() << "," << b.y() << " " << b.width() << "x" << b.height()
                                       << ")";
}

}  // namespace

// The rows fix the order of the checks. Missing beats an item that could be shown, and a ready
// player matters only for a video: without an item the box is empty even when the player is ready,
// and web pages and images appear without one.
TEST(DisplayBoxState, FirstMatchWins) {
  struct Row {
    const char* name;
    bool missing;
    std::optional<MediaItem> item;
    bool playerReady;
    BoxView expected;
  };
  const std::vector<Row> rows = {
      {"missing with an item", true, item(ContentType::video, "/a.mp4"), true, BoxView::missing},
      {"missing without one", true, std::nullopt, false, BoxView::missing},
      {"nothing", false, std::nullopt, true, BoxView::empty},
      {"web page", false, item(ContentType::webpage, "https://x.org"), false, BoxView::webpage},
      {"image", false, item(ContentType::image, "/a.png"), false, BoxView::image},
      {"ready video", false, item(ContentType::video, "/a.mp4"), true, BoxView::video},
      {"video not yet initialised", false, item(ContentType::video, "/a.mp4"), false, BoxView::empty},
  };
  for (const Row& r : rows) EXPECT_EQ(selectBoxView(r.missing, r.item, r.playerReady), r.expected) << r.name;
}

TEST(DisplayBoxFit, FitFillAndStretchInABox) {
  const QRectF box(0, 0, 160, 90);  // b = 16/9
  struct Row {
    ContentFitMode fit;
    double aspect;
    QRectF expected;
  };
  // Fill at 4:3 keeps the width of 160 and gets a height of 160 / (4/3) = 120, so the top lies at
  // (90 - 120) / 2 = -15. Fit at 32:9 gets a height of 45 and a top of 22.5. NaN, negative and
  // infinite ratios count as 16:9, which is this box's own ratio, so fit and fill both return the
  // box itself.
  const std::vector<Row> rows = {
      {ContentFitMode::stretch, 4.0 / 3, box},
      {ContentFitMode::fill, 4.0 / 3, QRectF(0, -15, 160, 120)},  // a < b: as wide as the box
      {ContentFitMode::fill, 21.0 / 9, QRectF(-25, 0, 210, 90)},  // a > b: as high as the box
      {ContentFitMode::fit, 4.0 / 3, QRectF(20, 0, 120, 90)},     // pillar-boxed
      {ContentFitMode::fit, 32.0 / 9, QRectF(0, 22.5, 160, 45)},  // letter-boxed
      {ContentFitMode::fit, std::nan(""), box},                   // unusable ratio: 16/9
      {ContentFitMode::fill, -2, box},
      {ContentFitMode::fit, INFINITY, box},
  };
  for (const Row& r : rows)
    EXPECT_TRUE(rectNear(fittedRect(r.fit, box, r.aspect), r.expected)) << int(r.fit) << " " << r.aspect;
}

TEST(DisplayBoxFit, SpannedHalvesShowTheLeftAndRightOfOnePicture) {
  const QSizeF box(160, 90);
  // The four numbers are left, top, right and bottom as fractions of the canvas, not a position
  // and a size.
  const DisplayRect left{0, 0, 0.5, 1};
  const DisplayRect right{0.5, 0, 1, 1};
  // Two 16:9 boxes side by side make 32:9.
  const double canvas = 32.0 / 9;
  // A video of the canvas's own ratio fills the canvas exactly in all three modes.
  for (ContentFitMode fit : {ContentFitMode::fit, ContentFitMode::fill, ContentFitMode::stretch}) {
    EXPECT_TRUE(rectNear(spannedVideoRect(fit, box, left, canvas, canvas), QRectF(0, 0, 320, 90))) << int(fit);
    // The box shows half the canvas width, so the whole canvas is 160 / 0.5 = 320 wide. For the
    // right half it starts 0.5 * 320 = 160 to the left of the box.
    EXPECT_TRUE(rectNear(spannedVideoRect(fit, box, right, canvas, canvas), QRectF(-160, 0, 320, 90))) << int(fit);
  }
  // A 16:9 video over a 32:9 canvas: fill covers it (320 × 180, centred), fit stands in its middle (160 × 90).
  EXPECT_TRUE(rectNear(spannedVideoRect(ContentFitMode::fill, box, left, canvas, 16.0 / 9), QRectF(0, -45, 320, 180)));
  // The video is 160 wide in a canvas of 320, so it starts at 80 on the canvas and at 80 - 160 =
  // -80 in the right box, which shows its right half.
  EXPECT_TRUE(rectNear(spannedVideoRect(ContentFitMode::fit, box, right, canvas, 16.0 / 9), QRectF(-80, 0, 160, 90)));
  // Stretch fills the canvas whatever the video's ratio, so it gives a result even when the canvas
  // ratio is unknown.
  EXPECT_TRUE(
      rectNear(spannedVideoRect(ContentFitMode::stretch, box, right, std::nullopt, 1.0), QRectF(-160, 0, 320, 90)));
  // Left and right are both 0.5, so the crop is 0 wide and there is no canvas width to work out
  // from it.
  EXPECT_TRUE(spannedVideoRect(ContentFitMode::fill, box, DisplayRect{0.5, 0, 0.5, 1}, canvas, 1).isEmpty())
      << "a crop without area draws nothing";
  // The canvas rectangle alone matches what a video of the canvas's ratio gets above.
  EXPECT_TRUE(rectNear(spannedCanvasRect(box, right), QRectF(-160, 0, 320, 90)));
}

TEST(DisplayBoxText, ShortTextsOfPathsAndAddresses) {
  // 36 + 4 characters make exactly 40, the longest name shown whole. At 41 the name is cut to 37
  // characters plus three dots, which is 40 again.
  const QString name40 = QString(36, 'a') + ".mp4";
  const QString name41 = QString(37, 'a') + ".mp4";
  struct Row {
    QString path;
    QString expected;
  };
  // Only https addresses keep host and path, losing the scheme and a closing slash. An http
  // address is treated like a file path and shrinks to its last part; both kinds of slash separate
  // parts.
  const std::vector<Row> rows = {
      {"https://example.org/", "example.org"},
      {"https://example.org", "example.org"},
      {"https://example.org/news/today", "example.org/news/today"},
      {"http://example.org/news/today", "today"},
      {"C:\\shows\\intro.html", "intro.html"},
      {"/home/op/shows/intro.html", "intro.html"},
      {"/x/" + name40, name40},
      {"/x/" + name41, name41.left(37) + "..."},
  };
  for (const Row& r : rows) EXPECT_EQ(urlDisplayText(r.path), r.expected) << r.path.toStdString();
}

TEST(DisplayBoxStates, PartsAppearAsTheBoxGrows) {
  // 60 is not enough for the audio button or "File not found"; a little more is.
  EXPECT_FALSE(missingStateModel(60, std::string("/a/b.mp4"), false).showFileNotFound);
  // The limits are exclusive: a height of exactly 60 still hides the part.
  EXPECT_TRUE(missingStateModel(60.5, std::string("/a/b.mp4"), false).showFileNotFound);
  const MediaItem video = item(ContentType::video, "/a.mp4");
  EXPECT_FALSE(labelBarModel(60, video, false, true, true).showAudioButton);
  EXPECT_TRUE(labelBarModel(60.5, video, false, true, true).showAudioButton);
  // Height alone is not enough for the audio button. It also needs a ready player and a video, so
  // an image never gets one even in a tall box.
  EXPECT_FALSE(labelBarModel(200, video, false, false, true).showAudioButton) << "player not ready";
  EXPECT_FALSE(labelBarModel(200, item(ContentType::image, "/a.png"), false, true, true).showAudioButton);
  // The type icon needs more than 80: a web page at 81 gets its globe, a video at exactly 80 gets
  // none.
  EXPECT_EQ(labelBarModel(81, item(ContentType::webpage, "https://a.org"), false, false, false).typeIcon,
            LabelIcon::globe);
  EXPECT_EQ(labelBarModel(80, video, false, true, false).typeIcon, LabelIcon::none);

  EXPECT_FALSE(emptyStateModel(80, true, false).showName);
  EXPECT_TRUE(emptyStateModel(80.5, true, false).showName);
  // The badge needs more room than the name: the name appears above 80, the badge is still hidden
  // at 100.
  EXPECT_FALSE(emptyStateModel(100, true, false).showPrimaryBadge);
  EXPECT_TRUE(emptyStateModel(101, true, false).showPrimaryBadge);
  // The drop hint depends on the third argument as well as on the height; at 61 only that argument
  // differs between the two checks.
  EXPECT_TRUE(emptyStateModel(61, false, true).showDropToLoad);
  EXPECT_FALSE(emptyStateModel(61, false, false).showDropToLoad);

  // The name is worked out even when it is not shown, and a backslash path is split whatever
  // system the test runs on.
  const MissingStateModel small = missingStateModel(90, std::string("C:\\media\\clip.mp4"), false);
  EXPECT_EQ(small.fileName, "clip.mp4");
  EXPECT_FALSE(small.showFileName) << "the name needs more than 100";
  EXPECT_TRUE(small.showClickToSelect);
  // While something is dragged over the box, the hint to drop replaces the hint to click; the two
  // do not show together.
  const MissingStateModel dragged = missingStateModel(130, std::string("/m/clip.mp4"), true);
  EXPECT_TRUE(dragged.showDropToReplace);
  EXPECT_FALSE(dragged.showClickToSelect);
  EXPECT_EQ(dragged.iconSize, 32);
  EXPECT_EQ(dragged.fileNotFoundSize, 12);
  // Without a path there is no name to show, however tall the box is.
  EXPECT_FALSE(missingStateModel(200, std::nullopt, false).showFileName);
}

TEST(DisplayBoxWeb, PreviewParametersFromTheDisplayAndItem) {
  DisplayInfo d;
  d.id = "7";
  // Fractions are cut off, not rounded: 1920.9 becomes 1920, where rounding would give 1921.
  d.bounds = {0, 0, 1920.9, 1080.4};
  MediaItem web = MediaItem::fromUrl("https://example.org", WebRefreshInterval::thirtyMinutes);
  WebPreviewParams p = webPreviewParams(d, web, 12);
  EXPECT_EQ(p.url, std::optional<std::string>("https://example.org"));
  // An address fills url and leaves filePath empty; the local page below does the reverse.
  EXPECT_FALSE(p.filePath);
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  EXPECT_EQ(p.refreshInterval, std::chrono::minutes(30));
  // The prefix joins "display_" and the display's id.
  EXPECT_EQ(p.idPrefix, "display_7");
  EXPECT_EQ(p.clockOffsetMs, 12);
  p = webPreviewParams(d, MediaItem::webpage("/pages/clock.html"), std::nullopt);
  EXPECT_EQ(p.filePath, std::optional<std::string>("/pages/clock.html"));
  EXPECT_FALSE(p.url);
  // A local page made without an interval carries none, so the field stays empty and not zero.
  EXPECT_FALSE(p.refreshInterval);
}
