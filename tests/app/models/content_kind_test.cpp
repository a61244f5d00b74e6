// The table of content kinds: which files and addresses are which kind, and the texts and icon
// each kind shows.
#include <gtest/gtest.h>

#include <set>

#include "app/core/models/content_kind.h"
#include "app/core/models/media_item.h"
#include "app/core/models/model_labels.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"

using namespace quorvel;

TEST(ContentKindTest, FilesAreRecognisedByTheirExtensionInAnyLetterCase) {
  struct Case {
    const char* path;
    std::optional<ContentType> type;
  };
  const Case cases[] = {
      {"/shows/clip.mp4", ContentType::video},
      {"/shows/CLIP.MP4", ContentType::video},
      {"/shows/take.Mov", ContentType::video},
      {"/shows/loop.webm", ContentType::video},
      {"/shows/photo.JPEG", ContentType::image},
      {"/shows/scan.TiF", ContentType::image},
      {"/shows/logo.Svg", ContentType::image},
      {"C:\\shows\\still.png", ContentType::image},
      {"/shows/index.html", ContentType::webpage},
      {"/shows/index.HTM", ContentType::webpage},
      {"/shows/readme.txt", std::nullopt},
      {"/shows/clip.mp4.part", std::nullopt},  // only the last extension counts
      {"/shows/mp4", std::nullopt},            // a name without the dot is not an extension
      {"/shows/page.htmlx", std::nullopt},
      {"https://example.org/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeOfExtension(c.path), c.type) << c.path;
}

TEST(ContentKindTest, AddressesAreRecognisedByTheirSchemeInAnyLetterCase) {
  struct Case {
    const char* text;
    std::optional<ContentType> type;
  };
  const Case cases[] = {
      {"https://example.org", ContentType::webpage},
      {"http://example.org/a.mp4", ContentType::webpage},  // the scheme decides, not the extension
      {"HTTPS://EXAMPLE.ORG", ContentType::webpage},
      {"hTtP://example.org", ContentType::webpage},
      {"https://", ContentType::webpage},
      {"https:/example.org", std::nullopt},
      {"ftp://example.org", std::nullopt},
      {"file:///var/www/index.html", std::nullopt},
      {" https://example.org", std::nullopt},
      {"/shows/https://x", std::nullopt},
      {"http", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeOfScheme(c.text), c.type) << c.text;
}

// Every kind has its own row, reached by its type, and each extension names exactly one kind, so
// a file can never be taken for two kinds whatever the order they are looked up in.
TEST(ContentKindTest, EachKindHasOneRowAndEachExtensionOneKind) {
  std::set<std::string> seen;
  std::vector<std::string> pickerOrder;
  for (const ContentKind& kind : contentKinds()) {
    EXPECT_EQ(&contentKind(kind.type), &kind);
    EXPECT_EQ(contentTypeDisplayName(kind.type), kind.displayName);
    for (std::string_view e : kind.extensions) {
      ASSERT_GE(e.size(), 2u);
      EXPECT_EQ(e.front(), '.') << e;
      for (char ch : e) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << e << " must be written in lower case";
      EXPECT_TRUE(seen.insert(std::string(e)).second) << e << " belongs to two kinds";
      EXPECT_EQ(contentTypeOfExtension("/x/name" + std::string(e)), kind.type) << e;
      pickerOrder.emplace_back(e.substr(1));
    }
    EXPECT_EQ(contentExtensionsWithoutDots(kind.type),
              std::vector<std::string>(pickerOrder.end() - static_cast<ptrdiff_t>(kind.extensions.size()),
                                       pickerOrder.end()));
  }
  EXPECT_EQ(contentExtensionsWithoutDots(), pickerOrder);
  EXPECT_EQ(MediaItem::allSupportedExtensions(), pickerOrder);
}

// What the interface shows for each kind, read from the English catalogue.
TEST(ContentKindTest, EachKindShowsItsOwnTextsAndIcon) {
  const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale::parse("en"));
  struct Case {
    ContentType type;
    const char* label;
    const char* failure;
    const char* logLine;
    ContentIcon icon;
  };
  const Case cases[] = {
      {ContentType::video, "Video", "Error loading video: gone", "Failed to load video", ContentIcon::camera},
      {ContentType::image, "Image", "Error loading image: gone", "Failed to load image", ContentIcon::picture},
      {ContentType::webpage, "Web Page", "Error loading webpage: gone", "Failed to load webpage", ContentIcon::globe},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentTypeLabel(c.type, *en).toStdString(), c.label);
    EXPECT_EQ(contentLoadFailedText(c.type, "gone", *en).toStdString(), c.failure);
    EXPECT_EQ(contentKind(c.type).loadFailedLog, c.logLine);
    EXPECT_EQ(contentKind(c.type).icon, c.icon);
  }
}
