/*
 * Answers questions about content kinds from one constant table, so a new extension or scheme is
 * added in a single place. The two lookups walk the table row by row and return the first kind
 * whose suffix or prefix fits, while contentKind() jumps straight to a row by enumeration value.
 * The comparisons lower the caller's text but not the table's, so table entries must be lower
 * case.
 */
#include "app/core/models/content_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr std::string_view kVideoExtensions[] = {".mp4", ".mov", ".avi", ".mkv", ".webm", ".m4v", ".wmv", ".flv"};
constexpr std::string_view kImageExtensions[] = {".png",  ".jpg", ".jpeg", ".gif", ".bmp",
                                                 ".tiff", ".tif", ".webp", ".svg"};
constexpr std::string_view kWebpageExtensions[] = {".html", ".htm"};
constexpr std::string_view kWebpageSchemes[] = {"http://", "https://"};

// In ContentType order: contentKind() indexes it by the enumeration's value.
constexpr std::array<ContentKind, 3> kKinds = {{
    {ContentType::video,
     "Video",
     kVideoExtensions,
     {},
     ContentIcon::camera,
     &ModelLabelTexts::content_typeVideo,
     &ContentFailureTexts::error_loadingVideo,
     "Failed to load video"},
    {ContentType::image,
     "Image",
     kImageExtensions,
     {},
     ContentIcon::picture,
     &ModelLabelTexts::content_typeImage,
     &ContentFailureTexts::error_loadingImage,
     "Failed to load image"},
    {ContentType::webpage, "Web Page", kWebpageExtensions, kWebpageSchemes, ContentIcon::globe,
     &ModelLabelTexts::content_typeWebpage, &ContentFailureTexts::error_loadingWebpage, "Failed to load webpage"},
}};
// This guards the number of rows; their order is checked at run time in contentKind().
static_assert(kKinds.size() == static_cast<size_t>(enumCount<ContentType>()), "one row per content type");

// Sizes are compared first because std::equal reads as many characters from the second text as the
// first one has. The cast to unsigned char is needed since std::tolower is undefined for negative
// char values.
bool equalsIgnoringCase(std::string_view a, std::string_view lowered) {
  return a.size() == lowered.size() && std::equal(a.begin(), a.end(), lowered.begin(), [](char x, char y) {
           return static_cast<char>(std::tolower(static_cast<unsigned char>(x))) == y;
         });
}

// The size test keeps the subtraction from wrapping around when the text is shorter than the
// suffix.
bool endsWithIgnoringCase(std::string_view text, std::string_view loweredSuffix) {
  return text.size() >= loweredSuffix.size() &&
         equalsIgnoringCase(text.substr(text.size() - loweredSuffix.size()), loweredSuffix);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view loweredPrefix) {
  return text.size() >= loweredPrefix.size() && equalsIgnoringCase(text.substr(0, loweredPrefix.size()), loweredPrefix);
}

// Drops the first character unconditionally, so each table entry must begin with its dot: ".mp4"
// becomes "mp4".
void appendWithoutDots(const ContentKind& kind, std::vector<std::string>& out) {
  for (std::string_view e : kind.extensions) out.emplace_back(e.substr(1));
}

}  // namespace

std::span<const ContentKind> contentKinds() { return kKinds; }

// Throws std::out_of_range for a value outside the table, and also when the row found there
// belongs to another type, which catches a table out of enumeration order.
const ContentKind& contentKind(ContentType type) {
  const auto i = static_cast<size_t>(enumIndex(type));
  if (i >= kKinds.size() || kKinds[i].type != type) throw std::out_of_range("unknown content type");
  return kKinds[i];
}

// Looks at the ending of the whole text: "clip.MP4" is a video, but "page.html?x=1" matches
// nothing.
std::optional<ContentType> contentTypeOfExtension(std::string_view path) {
  for (const ContentKind& kind : kKinds) {
    for (std::string_view e : kind.extensions) {
      if (endsWithIgnoringCase(path, e)) return kind.type;
    }
  }
  return std::nullopt;
}

std::optional<ContentType> contentTypeOfScheme(std::string_view text) {
  for (const ContentKind& kind : kKinds) {
    for (std::string_view s : kind.schemes) {
      if (startsWithIgnoringCase(text, s)) return kind.type;
    }
  }
  return std::nullopt;
}

std::vector<std::string> contentExtensionsWithoutDots(ContentType type) {
  std::vector<std::string> out;
  appendWithoutDots(contentKind(type), out);
  return out;
}

std::vector<std::string> contentExtensionsWithoutDots() {
  std::vector<std::string> out;
  for (const ContentKind& kind : kKinds) appendWithoutDots(kind, out);
  return out;
}

}  // namespace quorvel
