// Remembers single file paths under named keys ("video_1", "scene_<id>_2", ...) in the settings
// store, as the setting "path_" + key. A bookmark whose file has gone reads as none but stays
// stored. Debug lines go to the debug console only.
#pragma once

#include <QtCore/QString>
#include <optional>

namespace quorvel {

class FileBookmarkService {
 public:
  static FileBookmarkService& instance();

  // False when the store is not open or the write failed.
  bool saveBookmark(const QString& key, const QString& path);
  std::optional<QString> resolveBookmark(const QString& key);
  void removeBookmark(const QString& key);

 private:
  FileBookmarkService() = default;
};

}  // namespace quorvel
