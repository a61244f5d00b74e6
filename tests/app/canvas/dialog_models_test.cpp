// The decisions of the URL input, content settings and canvas extension dialogs.
#include <gtest/gtest.h>

#include "app/features/canvas/canvas_extension_model.h"
#include "app/features/dialogs/content_settings_model.h"
#include "app/features/dialogs/url_input_model.h"
#include "support/qv_test.h"

using namespace quorvel;

TEST(UrlInput, SecureAddressesBecomeWebPageItems) {
  struct Row {
    QString text;
    // Holds the path of the expected item or the expected error; which of the two it holds selects
    // the checks below.
    std::variant<std::string, UrlInputError> expected;
  };
  const std::vector<Row> rows = {
      {"example.org", std::string("https://example.org")},
      {"  https://example.org/a?b=1  ", std::string("https://example.org/a?b=1")},
      {"example.org:8443/x", std::string("https://example.org:8443/x")},
      {"", UrlInputError::urlRequired},
      {"    ", UrlInputError::urlRequired},
      {"http://example.org", UrlInputError::httpsOnly},
      {"ftp://example.org", UrlInputError::httpsOnly},
      {"HTTPS://example.org", UrlInputError::httpsOnly},
      {"file:///home/op/page.html", UrlInputError::httpsOnly},
      {"https://", UrlInputError::invalidUrlFormat},
      {"https:///path-only", UrlInputError::invalidUrlFormat},
  };
  for (const Row& r : rows) {
    const auto got = submitUrlInput(r.text, WebRefreshInterval::fifteenMinutes);
    if (std::holds_alternative<std::string>(r.expected)) {
      // Has to be an ASSERT: going on with the other alternative would make std::get throw.
      ASSERT_TRUE(std::holds_alternative<MediaItem>(got)) << r.text.toStdString();
      const MediaItem& item = std::get<MediaItem>(got);
      EXPECT_EQ(item.path, std::get<std::string>(r.expected));
      EXPECT_EQ(item.type, ContentType::webpage);
      EXPECT_EQ(item.fitMode, ContentFitMode::fill);
      EXPECT_EQ(item.refreshInterval, WebRefreshInterval::fifteenMinutes);
    } else {
      ASSERT_TRUE(std::holds_alternative<UrlInputError>(got)) << r.text.toStdString();
      EXPECT_EQ(std::get<UrlInputError>(got), std::get<UrlInputError>(r.expected)) << r.text.toStdString();
    }
  }
  // A second interval shows that the item takes the one it is given and not a fixed value.
  const auto never = submitUrlInput("example.org", WebRefreshInterval::never);
  EXPECT_EQ(std::get<MediaItem>(never).refreshInterval, WebRefreshInterval::never);
}

TEST(ContentSettings, WebAddressesAreCheckedLocalPagesAcceptAnyText) {
  const MediaItem web = MediaItem::fromUrl("https://example.org", WebRefreshInterval::never);
  struct Row {
    MediaItem item;
    QString text;
    std::optional<ContentSettingsModel::Error> error;
    std::string path;
  };
  const std::vector<Row> rows = {
      {web, "", ContentSettingsModel::Error::urlRequired, ""},
      {web, "   ", ContentSettingsModel::Error::urlRequired, ""},
      {web, "http://example.org", ContentSettingsModel::Error::httpsOnly, ""},
      {web, "example.org", ContentSettingsModel::Error::httpsOnly, ""},
      {web, "HTTPS://example.org", ContentSettingsModel::Error::httpsOnly, ""},
      {web, " https://other.org/x ", std::nullopt, "https://other.org/x"},
      // A file address is no web address: it becomes the local page it names.
      {web, "file:///home/op/page.html", std::nullopt, "/home/op/page.html"},
      {web, "file://", ContentSettingsModel::Error::httpsOnly, ""},
      {MediaItem::webpage("/p/a.html"), "http://example.org", std::nullopt, "http://example.org"},
      {MediaItem::webpage("/p/a.html"), "/p/b.html", std::nullopt, "/p/b.html"},
      {MediaItem::webpage("/p/a.html"), "", ContentSettingsModel::Error::urlRequired, ""},
  };
  for (const Row& r : rows) {
    ContentSettingsModel m(r.item, DisplayMode::independent);
    m.textEdited(r.text);
    // Differs from the interval the web items were made with, so the check on the saved item shows
    // that the edited value is used.
    m.refreshInterval = WebRefreshInterval::thirtyMinutes;
    const auto result = m.save();
    EXPECT_EQ(m.error, r.error) << r.text.toStdString();
    // A refused save returns no result and leaves its reason in m.error until the next edit. There
    // is no item to look at, so the loop moves on.
    if (r.error) {
      EXPECT_FALSE(result);
      m.textEdited("x");
      EXPECT_FALSE(m.error) << "typing clears the error";
      continue;
    }
    ASSERT_TRUE(result && result->item) << r.text.toStdString();
    EXPECT_FALSE(result->clear);
    EXPECT_EQ(result->item->path, r.path);
    EXPECT_EQ(result->item->type, ContentType::webpage);
    EXPECT_EQ(result->item->refreshInterval, WebRefreshInterval::thirtyMinutes);
  }
}

TEST(ContentSettings, FitModeCaptionsPathTextAndClear) {
  MediaItem video = MediaItem::video("/v/clip.mp4");
  // Set to a value of its own to show that saving starts from the original item and replaces just
  // what was edited.
  video.fileSize = 1234;
  ContentSettingsModel spanned(video, DisplayMode::spanned);
  EXPECT_TRUE(spanned.sizingAppliesToCanvas());
  EXPECT_FALSE(ContentSettingsModel(video, DisplayMode::mirrored).sizingAppliesToCanvas());
  EXPECT_EQ(spanned.selectedFitMode, ContentFitMode::fill);
  spanned.selectedFitMode = ContentFitMode::fit;
  // Has to exist before save(), which writes the line checked below. That line names the old fit
  // mode as well, so the model must still hold the original item after the selection changes.
  qvtest::ConsoleCapture console;
  const auto saved = spanned.save();
  ASSERT_TRUE(saved && saved->item);
  EXPECT_EQ(saved->item->fitMode, ContentFitMode::fit);
  EXPECT_EQ(saved->item->path, "/v/clip.mp4");
  EXPECT_EQ(saved->item->fileSize, 1234) << "other fields are kept";
  EXPECT_TRUE(
      console.contains("Quorvel: ContentSettingsDialog._handleSave - returning fitMode=fit (original was fill)"));

  // 60 characters is the longest path shown whole. One more and it becomes three dots plus the
  // last 57 characters, which is 60 again, so the file name's end stays in view.
  const std::string p60 = "/" + std::string(59, 'a');
  const std::string p61 = "/" + std::string(60, 'b');
  EXPECT_EQ(ContentSettingsModel(MediaItem::video(p60), DisplayMode::independent).pathText(),
            QString::fromStdString(p60));
  EXPECT_EQ(ContentSettingsModel(MediaItem::video(p61), DisplayMode::independent).pathText(),
            "..." + QString::fromStdString(p61).right(57));
  EXPECT_TRUE(ContentSettingsModel::clearResult().clear);
  EXPECT_FALSE(ContentSettingsModel::clearResult().item);
  // Both items are web pages by type, so the caption has to depend on the path being local.
  EXPECT_TRUE(ContentSettingsModel(MediaItem::webpage("/a.html"), DisplayMode::independent).showsLocalFileCaption());
  EXPECT_FALSE(
      ContentSettingsModel(MediaItem::fromUrl("https://a.org", WebRefreshInterval::never), DisplayMode::independent)
          .showsLocalFileCaption());
}

TEST(CanvasExtensionDialog, FieldsStepsResetAndApply) {
  // The margins go in as left, top, right, bottom, so the right one starts at 98000.
  CanvasExtensionModel m({1000, 0, 98000, 5});
  EXPECT_EQ(m.text(CanvasExtensionModel::Side::left), "1000");
  // 1000 - 1920 would be -920, and the field stops at 0. On the right, 98000 + 3840 = 101840 stops
  // at 99999.
  m.adjustValue(CanvasExtensionModel::Side::left, -1920);
  EXPECT_EQ(m.text(CanvasExtensionModel::Side::left), "0") << "never negative";
  m.adjustValue(CanvasExtensionModel::Side::right, 3840);
  EXPECT_EQ(m.text(CanvasExtensionModel::Side::right), "99999") << "the steps stop at 99999";
  // The upper limit belongs to the step buttons alone: a typed 150000 is kept, and an emptied
  // field counts as 0.
  m.setText(CanvasExtensionModel::Side::top, "150000");
  m.setText(CanvasExtensionModel::Side::bottom, "");
  EXPECT_EQ(m.currentExtension(), (GlobalCanvasExtension{0, 150000, 99999, 0})) << "typed values apply as typed";

  struct Row {
    QString text;
    int value;
  };
  // Text that is no number, is negative or does not fit an int gives 0; the overlong one is not
  // cut down to the largest value. Leading zeros are accepted.
  for (const Row& r :
       std::vector<Row>{{"", 0}, {"12", 12}, {"abc", 0}, {"-5", 0}, {"99999999999999999999", 0}, {"007", 7}})
    EXPECT_EQ(CanvasExtensionModel::parseValue(r.text), r.value) << r.text.toStdString();

  m.resetAll();
  EXPECT_EQ(m.currentExtension(), GlobalCanvasExtension{});
  // A margin of 0 is shown as "0", not as an empty field, although both read back as 0.
  EXPECT_EQ(CanvasExtensionModel(GlobalCanvasExtension{}).text(CanvasExtensionModel::Side::bottom), "0");
}
