#include "engine/paths.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QtGlobal>

namespace qv::paths {
namespace {
QString g_root;

QString xdg(const char* var, const QString& fallbackBelowHome) {
  QString v = qEnvironmentVariable(var);
  if (!v.isEmpty() && QDir::isAbsolutePath(v)) return v;
  return QDir::homePath() + "/" + fallbackBelowHome;
}

QString product(const QString& base) { return base + "/" + kCompany + "/" + kProduct; }
}  // namespace

void setOverrideRoot(const QString& root) { g_root = root; }
QString overrideRoot() { return g_root; }

QString dataDir() {
  if (!g_root.isEmpty()) return product(g_root + "/data");
  return product(xdg("XDG_DATA_HOME", ".local/share"));
}

QString cacheDir() {
  if (!g_root.isEmpty()) return product(g_root + "/cache");
  return product(xdg("XDG_CACHE_HOME", ".cache"));
}

QString tempDir() {
  if (!g_root.isEmpty()) return g_root + "/tmp";
  return QDir::tempPath() + "/quorvel-" + qEnvironmentVariable("USER", "user");
}

QString logDir() { return dataDir() + "/logs"; }

QString autostartDir() {
  if (!g_root.isEmpty()) return g_root + "/config/autostart";
  return xdg("XDG_CONFIG_HOME", ".config") + "/autostart";
}

QString homeDir() {
  if (!g_root.isEmpty()) return g_root + "/home";
  return QDir::homePath();
}

QString ensureDir(const QString& path) {
  QDir().mkpath(path);
  return path;
}

}  // namespace qv::paths
