// Remembers single file paths under named keys ("video_1", "scene_<id>_2", ...) in the settings
// store, as the setting "path_" + key. A bookmark stands for the path it was made for: it is
// used only while the item asking for it still names that path, and edits of the schedule
// (imports, relocations, scene edits) remove the scene bookmarks whose scene no longer names
// their path. A bookmark whose file has gone reads as none but stays stored. Debug lines go to
// the debug console only.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <string>

namespace quorvel {

class CombinedSchedule;
class PreferencesService;

class FileBookmarkService {
 public:
  static FileBookmarkService& instance();

  // The key of a scene's item at a display position ("scene_<id>_<n>", "interval_scene_<id>_<n>").
  // The editor saves and removes under it and the outputs look it up: every side builds it here,
  // or the outputs would miss a file the editor found again.
  static QString sceneKey(bool interval, const std::string& sceneId, int position);

  // False when the store is not open or the write failed.
  bool saveBookmark(const QString& key, const QString& path);
  // The remembered path, only while it is the one `namedPath` names and its file is there. It
  // looks at the file on the calling thread, which a stalled share holds: the GUI thread takes
  // storedBookmark and looks at the file off itself (app/core/utils/file_threads.h).
  std::optional<QString> resolveBookmark(const QString& key, const QString& namedPath);
  // The remembered path while it is the one `namedPath` names, whether or not its file is there.
  std::optional<QString> storedBookmark(const QString& key, const QString& namedPath);
  // The debug line resolveBookmark writes for what it found.
  static void logResolution(const QString& key, const QString& path, bool found);
  void removeBookmark(const QString& key);

  // Removes every scene bookmark whose scene is gone or no longer names the bookmarked path at
  // its position.
  static void forgetBookmarksNotNamedBy(PreferencesService& prefs, const CombinedSchedule& schedule);

 private:
  FileBookmarkService() = default;
};

// The scene whose items' bookmarks a load reads: a schedule or an interval scene, by id.
struct SceneBookmarkKeys {
  bool interval = false;
  std::string sceneId;
  QString at(int position) const { return FileBookmarkService::sceneKey(interval, sceneId, position); }
};

}  // namespace quorvel
