/*
 * Keeps one path per key in the preferences store and hands it back only while the caller still
 * names the same path. Scene keys are built from a prefix, a scene id and a position, and the
 * sweep after schedule edits takes them apart again, so both sides must agree on that form. The
 * sweep looks each scene up in the schedule and removes the entries it does not confirm, without
 * looking at the files themselves.
 */
#include "app/core/services/file_bookmark_service.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <vector>

#include "app/core/models/combined_schedule.h"
#include "app/core/preferences/preferences_service.h"
#include "engine/log.h"

namespace quorvel {

namespace {

constexpr const char* kSceneKeyPrefix = "scene_";
constexpr const char* kIntervalSceneKeyPrefix = "interval_scene_";

std::string keyFor(const QString& key) { return std::string(prefkeys::kPathPrefix) + key.toStdString(); }

// Compares the text only, after tidying: "/a/x/../b.mp4" equals "/a/b.mp4". The disk is not
// touched, so symbolic links are not resolved.
bool samePath(const QString& a, const QString& b) { return QDir::cleanPath(a) == QDir::cleanPath(b); }

// The path a scene's item at `position` names, when it is a local file.
std::optional<std::string> localPathAt(const ContentItems& items, int position) {
  // Two layers can be empty: the pointer and the optional it points to. Both count as no item, as
  // do URLs and empty paths.
  const std::optional<MediaItem>* found = items.find(position);
  if (!found || !*found || (*found)->isUrl() || (*found)->path.empty()) return std::nullopt;
  return (*found)->path;
}

}  // namespace

FileBookmarkService& FileBookmarkService::instance() {
  static FileBookmarkService service;
  return service;
}

QString FileBookmarkService::sceneKey(bool interval, const std::string& sceneId, int position) {
  return QString("%1%2_%3")
      .arg(interval ? kIntervalSceneKeyPrefix : kSceneKeyPrefix, QString::fromStdString(sceneId))
      .arg(position);
}

bool FileBookmarkService::saveBookmark(const QString& key, const QString& path) {
  bool ok = PreferencesService::instance().setString(keyFor(key), path.toStdString());
  qv::Log::console("Quorvel: Path saved - key=" + key + ", path=" + path);
  return ok;
}

std::optional<QString> FileBookmarkService::storedBookmark(const QString& key, const QString& namedPath) {
  const std::optional<std::string> stored = PreferencesService::instance().getString(keyFor(key));
  if (!stored) return std::nullopt;
  const QString path = QString::fromStdString(*stored);
  // Made for another path: the item was imported, relocated or edited since.
  if (!samePath(path, namedPath)) return std::nullopt;
  return path;
}

void FileBookmarkService::logResolution(const QString& key, const QString& path, bool found) {
  qv::Log::console((found ? "Quorvel: Path resolved - key=" : "Quorvel: Path not found - key=") + key +
                   ", path=" + path);
}

std::optional<QString> FileBookmarkService::resolveBookmark(const QString& key, const QString& namedPath) {
  // A missing or differing bookmark returns without a debug line; only a look at the file is
  // logged.
  const std::optional<QString> stored = storedBookmark(key, namedPath);
  if (!stored) return std::nullopt;
  const QString path = *stored;
  if (QFileInfo(path).isFile()) {
    logResolution(key, path, true);
    return path;
  }
  logResolution(key, path, false);
  return std::nullopt;
}

void FileBookmarkService::removeBookmark(const QString& key) { PreferencesService::instance().remove(keyFor(key)); }

void FileBookmarkService::forgetBookmarksNotNamedBy(PreferencesService& prefs, const CombinedSchedule& schedule) {
  if (!prefs.isOpen()) return;
  const std::string prefix = prefkeys::kPathPrefix;
  // Stale keys are gathered first and removed once the walk over the settings has ended.
  std::vector<std::string> stale;
  for (const auto& [key, value] : prefs.snapshot()) {
    if (key.rfind(prefix, 0) != 0) continue;
    const std::string name = key.substr(prefix.size());
    bool interval = false;
    std::string rest;
    if (name.rfind(kIntervalSceneKeyPrefix, 0) == 0) {
      interval = true;
      rest = name.substr(std::string(kIntervalSceneKeyPrefix).size());
    } else if (name.rfind(kSceneKeyPrefix, 0) == 0) {
      rest = name.substr(std::string(kSceneKeyPrefix).size());
    } else {
      continue;  // not a scene's bookmark ("video_0", ...)
    }
    // The id may itself hold underscores, so the last one is the separator: "a_b_2" gives id "a_b"
    // and position 2. Names without an id or a numeric position are left stored.
    const auto cut = rest.rfind('_');
    if (cut == std::string::npos || cut == 0) continue;
    const std::string id = rest.substr(0, cut);
    bool isNumber = false;
    const int position = QString::fromStdString(rest.substr(cut + 1)).toInt(&isNumber);
    if (!isNumber) continue;

    std::optional<std::string> named;
    if (interval) {
      if (const IntervalScene* scene = schedule.intervalSchedule.findScene(id))
        named = localPathAt(scene->contentItems, position);
    } else {
      // The search spans all days and keeps the first local path found; a matching scene without a
      // local file at this position does not end it.
      for (const auto& [type, day] : schedule.timeOfDaySchedule.daySchedules) {
        for (const auto& scene : day.scenes)
          if (scene.id == id && !named) named = localPathAt(scene.contentItems, position);
      }
    }
    // A value that is not text, a scene that is gone and a position that now names another path or
    // none all make the key stale.
    const bool holds =
        value.isString() && named && samePath(QString::fromStdString(value.asString()), QString::fromStdString(*named));
    if (!holds) stale.push_back(key);
  }
  for (const auto& key : stale) prefs.remove(key);
}

}  // namespace quorvel
