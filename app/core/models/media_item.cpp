#include "app/core/models/media_item.h"

#include <QtCore/QUrl>
#include <algorithm>
#include <cctype>

namespace quorvel {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool endsWithAny(const std::string& lowered, const std::vector<std::string>& exts) {
  return std::any_of(exts.begin(), exts.end(), [&](const std::string& e) { return endsWith(lowered, e); });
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

MediaItem MediaItem::fromUrl(const std::string& address, WebRefreshInterval refreshInterval) {
  return MediaItem(ContentType::webpage, address, ContentFitMode::fill, refreshInterval);
}

MediaItem MediaItem::copyWith(const Changes& c) const {
  MediaItem m = *this;
  if (c.path) m.path = *c.path;
  if (c.fitMode) m.fitMode = *c.fitMode;
  if (c.refreshInterval) m.refreshInterval = *c.refreshInterval;
  if (c.fileSize) m.fileSize = c.fileSize;
  if (c.fileHash) m.fileHash = c.fileHash;
  return m;
}

const std::vector<std::string>& MediaItem::videoExtensions() {
  static const std::vector<std::string> v = {".mp4", ".mov", ".avi", ".mkv", ".webm", ".m4v", ".wmv", ".flv"};
  return v;
}

const std::vector<std::string>& MediaItem::imageExtensions() {
  static const std::vector<std::string> v = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tiff", ".tif", ".webp", ".svg"};
  return v;
}

const std::vector<std::string>& MediaItem::htmlExtensions() {
  static const std::vector<std::string> v = {".html", ".htm"};
  return v;
}

ContentType MediaItem::typeFromExtension(const std::string& path) {
  const std::string l = lower(path);
  if (endsWithAny(l, imageExtensions())) return ContentType::image;
  if (endsWithAny(l, htmlExtensions())) return ContentType::webpage;
  return ContentType::video;
}

bool MediaItem::isSupportedFile(const std::string& path) {
  const std::string l = lower(path);
  return endsWithAny(l, videoExtensions()) || endsWithAny(l, imageExtensions()) || endsWithAny(l, htmlExtensions());
}

std::vector<std::string> MediaItem::allSupportedExtensions() {
  std::vector<std::string> out;
  for (const auto* list : {&videoExtensions(), &imageExtensions(), &htmlExtensions()}) {
    for (const auto& e : *list) out.push_back(e.substr(1));
  }
  return out;
}

bool MediaItem::hasWebScheme(const std::string& text) {
  const std::string head = lower(text.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::optional<std::string> MediaItem::localPathOfFileUrl(const std::string& text) {
  if (lower(text.substr(0, 7)) != "file://") return std::nullopt;
  const QUrl url(QString::fromStdString(text), QUrl::TolerantMode);  // a hand-written space is a space
  if (!url.isValid() || !url.isLocalFile()) return std::string();
  const QString path = url.toLocalFile();
  if (path.isEmpty() || path == "/") return std::string();
  return path.toStdString();
}

bool MediaItem::isSvg() const { return type == ContentType::image && endsWith(lower(path), ".svg"); }

bool MediaItem::isUrl() const { return type == ContentType::webpage && hasWebScheme(path); }

std::string MediaItem::toString() const {
  return "MediaItem(type: " + contentTypeDisplayName(type) + ", path: " + path +
         ", fitMode: " + contentFitModeDisplayName(fitMode) + ", refresh: " + webRefreshDisplayName(refreshInterval) +
         ")";
}

}  // namespace quorvel
