/*
 * Builds media items and classifies what they point to. Extension and scheme knowledge comes from
 * content_kind.h, so the factories and the support checks here follow the same definitions. The
 * type is set at construction and copyWith keeps it, while the web address and SVG checks combine
 * that type with the current path.
 */
#include "app/core/models/media_item.h"

#include <algorithm>
#include <cctype>

#include "app/core/models/content_kind.h"

namespace quorvel {

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, and bytes above 127 can be negative
  // as plain char, hence the unsigned parameter.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

MediaItem::MediaItem(ContentType type, std::string path, ContentFitMode fitMode, WebRefreshInterval refreshInterval,
                     std::optional<int64_t> fileSize, std::optional<std::string> fileHash,
                     std::optional<int64_t> originalDurationMs)
    : type(type),
      path(std::move(path)),
      fitMode(fitMode),
      refreshInterval(refreshInterval),
      fileSize(fileSize),
      fileHash(std::move(fileHash)),
      originalDurationMs(originalDurationMs) {}

MediaItem MediaItem::video(const std::string& path) { return MediaItem(ContentType::video, path); }

MediaItem MediaItem::webpage(const std::string& pathOrAddress) {
  return MediaItem(ContentType::webpage, pathOrAddress);
}

MediaItem MediaItem::fromPath(const std::string& path) { return MediaItem(typeFromExtension(path), path); }

// The address is stored unchecked; isUrl examines the scheme later.
MediaItem MediaItem::fromUrl(const std::string& address, WebRefreshInterval refreshInterval) {
  return MediaItem(ContentType::webpage, address, ContentFitMode::fill, refreshInterval);
}

MediaItem MediaItem::copyWith(const Changes& c) const {
  MediaItem m = *this;
  if (c.path) m.path = *c.path;
  if (c.fitMode) m.fitMode = *c.fitMode;
  if (c.refreshInterval) m.refreshInterval = *c.refreshInterval;
  // A new path alone leaves the recorded size and hash of the previous file in place, so a change
  // of file has to supply them too.
  if (c.fileSize) m.fileSize = c.fileSize;
  if (c.fileHash) m.fileHash = c.fileHash;
  return m;
}

ContentType MediaItem::typeFromExtension(const std::string& path) {
  return contentTypeOfExtension(path).value_or(ContentType::video);
}

// Has no fallback, unlike typeFromExtension: an unknown extension is typed as video there but
// reported as unsupported here.
bool MediaItem::isSupportedFile(const std::string& path) { return contentTypeOfExtension(path).has_value(); }

std::vector<std::string> MediaItem::allSupportedExtensions() { return contentExtensionsWithoutDots(); }

bool MediaItem::hasWebScheme(const std::string& text) { return contentTypeOfScheme(text) == ContentType::webpage; }

// The path is lowered first, so "logo.SVG" matches too; a path ending in .svg counts only when the
// item is an image.
bool MediaItem::isSvg() const { return isImage() && endsWith(lower(path), ".svg"); }

// Local HTML pages share the webpage type, so the path's scheme makes the difference.
bool MediaItem::isUrl() const { return isWebpage() && hasWebScheme(path); }

std::string MediaItem::toString() const {
  return "MediaItem(type: " + contentTypeDisplayName(type) + ", path: " + path +
         ", fitMode: " + contentFitModeDisplayName(fitMode) + ", refresh: " + webRefreshDisplayName(refreshInterval) +
         ")";
}

}  // namespace quorvel
