// The content server's description of a server's media: one entry per distinct piece of content
// that the schedule uses (a file with its size, a web address, or a local HTML page that is listed
// but never served), together with the whole schedule. Written by the server on every manifest
// request and read by the content import client.
//
// Public interface used by the content import flows of the main screen:
//   ContentManifest::fromJson / toJson, the derived lists (downloadableFiles, webUrls,
//   skippedLocalHtml, totalDownloadBytes) and ContentManifestEntry's fields.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/model_enums.h"

namespace quorvel {

// A manifest whose JSON has a value of the wrong type: the reader refuses it whole.
class ContentManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most entries a manifest may list. An entry is a distinct file or address that the server's
// schedule uses, so a real show stays far below this; a server that lists more is refused before
// anything plans, checks or shows that many names.
inline constexpr int64_t kMaxManifestEntries = 10'000;

// A manifest that lists more than kMaxManifestEntries entries: the reader refuses it whole.
class ContentManifestTooLarge : public ContentManifestError {
 public:
  explicit ContentManifestTooLarge(int64_t entries);
  int64_t entries() const { return entries_; }

 private:
  int64_t entries_;
};

struct ContentManifestEntry {
  QString serverPath;    // the item's path or web address exactly as the server's schedule holds it
  QString filename;      // last component of serverPath (split at "/" and "\"); empty for web addresses
  int64_t fileSize = 0;  // bytes when the manifest was built; 0 for web addresses and local HTML
  ContentType contentType = ContentType::video;
  bool isUrl = false;        // a web page whose path begins with "http://" or "https://"
  bool isLocalHtml = false;  // a web page that is a local file on the server: listed, never served

  bool isDownloadable() const { return !isUrl && !isLocalHtml; }
  bool operator==(const ContentManifestEntry&) const = default;

  nlohmann::ordered_json toJson() const;
  // Throws ContentManifestError on a value of the wrong JSON type.
  static ContentManifestEntry fromJson(const nlohmann::ordered_json& json);
};

struct ContentManifest {
  std::vector<ContentManifestEntry> entries;
  nlohmann::ordered_json schedule = nlohmann::ordered_json::object();  // the combined schedule, content included

  std::vector<ContentManifestEntry> downloadableFiles() const;
  std::vector<ContentManifestEntry> webUrls() const;
  std::vector<ContentManifestEntry> skippedLocalHtml() const;
  int64_t totalDownloadBytes() const;

  nlohmann::ordered_json toJson() const;
  // Throws ContentManifestError on a value of the wrong JSON type, and ContentManifestTooLarge on
  // more than kMaxManifestEntries entries.
  static ContentManifest fromJson(const nlohmann::ordered_json& json);
};

// The text after the last "/" or "\".
QString lastPathComponent(const QString& path);

// A file the manifest examined: the content server serves this very file (same device and
// inode) and nothing else, so a listed path later replaced by a link to another file is refused.
struct ServedFile {
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct BuiltContentManifest {
  ContentManifest manifest;
  std::map<QString, ServedFile> served;  // the downloadable paths, by server path
};

// Walks the schedule (the day schedules in stored order, then the interval scenes; each scene's
// content in map order), lists each distinct path once at its first use, and checks each video
// or image file on disk: a file that is missing, or is not a regular file, gets no entry.
BuiltContentManifest buildContentManifest(const CombinedSchedule& schedule);

}  // namespace quorvel
