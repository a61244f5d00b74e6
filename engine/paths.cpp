/*
 * Works out the per-user folders as plain strings: the override root wins when it is set,
 * otherwise the environment is read anew on each call. Making a folder is left to ensureDir, so a
 * path goes through it before the first write there. The override root is one global without a
 * lock, so set it before other threads ask for paths.
 */
#include "engine/paths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QtGlobal>

#include "engine/whole_file.h"

namespace qv::paths {
namespace {
QString g_root;

QString xdg(const char* var, const QString& fallbackBelowHome) {
  QString v = qEnvironmentVariable(var);
  // A relative value counts as unset, since its meaning would change with the current directory.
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

QString stateDir() {
  if (!g_root.isEmpty()) return product(g_root + "/state");
  return product(xdg("XDG_STATE_HOME", ".local/state"));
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

QString runtimeDir() {
  if (!g_root.isEmpty()) return g_root + "/runtime";
  const QString v = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // An unset variable reads as empty, which is not absolute either, so both cases answer empty.
  return QDir::isAbsolutePath(v) ? v : QString();
}

QString ensureDir(const QString& path) {
  // Whoever makes a folder first makes it for everyone: every folder the program makes has its
  // name synced in the folder above it, or a power cut can take it, and what was written in it.
  (void)qv::makeFolders(path);
  // The path comes back even when the folder could not be made; the caller finds out on using it.
  return path;
}

QString resolvedPath(const QString& path) {
  QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QString rest;
  for (;;) {
    // Empty for a path that does not exist, so the loop climbs until something does. With /a/link
    // leading to /b and no "new" in it, /a/link/new/x climbs twice, gathers "/new/x" and gives
    // /b/new/x.
    const QString canonical = QFileInfo(at).canonicalFilePath();
    if (!canonical.isEmpty()) return QDir::cleanPath(canonical + rest);
    const QString above = QFileInfo(at).absolutePath();
    // The root is its own parent; without this stop the loop would never end.
    if (above == at) return QDir::cleanPath(at + rest);
    rest.prepend("/" + QFileInfo(at).fileName());
    at = above;
  }
}

}  // namespace qv::paths
