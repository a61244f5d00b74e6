// The content of one display: a video, an image, a local HTML page or a web address, with its
// fit mode and web refresh interval, and the file facts recorded for relocating it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/models/model_enums.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

class MediaItem {
 public:
  MediaItem() = default;
  MediaItem(ContentType type, std::string path, ContentFitMode fitMode = ContentFitMode::fill,
            WebRefreshInterval refreshInterval = WebRefreshInterval::never,
            std::optional<int64_t> fileSize = std::nullopt, std::optional<std::string> fileHash = std::nullopt,
            std::optional<int64_t> originalDurationMs = std::nullopt);

  ContentType type = ContentType::video;
  std::string path;
  ContentFitMode fitMode = ContentFitMode::fill;
  WebRefreshInterval refreshInterval = WebRefreshInterval::never;
  std::optional<int64_t> fileSize;
  std::optional<std::string> fileHash;
  std::optional<int64_t> originalDurationMs;

  // Factories; all give fit `fill` and set no size, hash or duration.
  static MediaItem video(const std::string& path);
  static MediaItem webpage(const std::string& pathOrAddress);
  static MediaItem fromPath(const std::string& path);
  static MediaItem fromUrl(const std::string& address, WebRefreshInterval refreshInterval);

  struct Changes {
    std::optional<std::string> path = {};
    std::optional<ContentFitMode> fitMode = {};
    std::optional<WebRefreshInterval> refreshInterval = {};
    std::optional<int64_t> fileSize = {};
    std::optional<std::string> fileHash = {};
  };
  // Absent changes keep the current value (size and hash can be replaced, not cleared); type and
  // original duration are always kept.
  MediaItem copyWith(const Changes& c) const;

  // The kind whose extension ends the path (content_kind.h), else `video` (any other file).
  static ContentType typeFromExtension(const std::string& path);
  static bool isSupportedFile(const std::string& path);
  // Video, image and HTML extensions in this order, without their leading dots.
  static std::vector<std::string> allSupportedExtensions();
  // True when the text begins with "http://" or "https://", the scheme in any letter case.
  static bool hasWebScheme(const std::string& text);

  bool isVideo() const { return type == ContentType::video; }
  bool isImage() const { return type == ContentType::image; }
  bool isWebpage() const { return type == ContentType::webpage; }
  bool isSvg() const;
  // A web page on the network: type `webpage` and an http(s) address (scheme in any case).
  bool isUrl() const;
  bool isLocalFile() const { return !isUrl(); }

  // Equal when type, path, fit mode and refresh interval are; size, hash and duration are ignored.
  bool operator==(const MediaItem& o) const {
    return type == o.type && path == o.path && fitMode == o.fitMode && refreshInterval == o.refreshInterval;
  }

  std::string toString() const;

  Json toJson() const;
  // Throws ScheduleFormatError on a member of the wrong type or a negative index.
  static MediaItem fromJson(const Json& json);
};

}  // namespace quorvel
