#include "app/core/services/file_bookmark_service.h"

#include <QtCore/QFileInfo>

#include "app/core/preferences/preferences_service.h"
#include "engine/log.h"

namespace quorvel {

namespace {
std::string keyFor(const QString& key) { return std::string(prefkeys::kPathPrefix) + key.toStdString(); }
}  // namespace

FileBookmarkService& FileBookmarkService::instance() {
  static FileBookmarkService service;
  return service;
}

bool FileBookmarkService::saveBookmark(const QString& key, const QString& path) {
  bool ok = PreferencesService::instance().setString(keyFor(key), path.toStdString());
  qv::Log::console("Quorvel: Path saved - key=" + key + ", path=" + path);
  return ok;
}

std::optional<QString> FileBookmarkService::resolveBookmark(const QString& key) {
  std::optional<std::string> stored;
  try {
    stored = PreferencesService::instance().getString(keyFor(key));
  } catch (const std::exception&) {
    // A value of another kind under the key is no path.
    return std::nullopt;
  }
  if (!stored) return std::nullopt;
  const QString path = QString::fromStdString(*stored);
  if (QFileInfo(path).isFile()) {
    qv::Log::console("Quorvel: Path resolved - key=" + key + ", path=" + path);
    return path;
  }
  qv::Log::console("Quorvel: Path not found - key=" + key + ", path=" + path);
  return std::nullopt;
}

void FileBookmarkService::removeBookmark(const QString& key) { PreferencesService::instance().remove(keyFor(key)); }

}  // namespace quorvel
