// One helper for every per-user path. Tests point it at a temporary folder.
#pragma once

#include <QtCore/QString>

#include "engine/export.h"

namespace qv::paths {

inline constexpr const char* kCompany = "Korvanth LLC";
inline constexpr const char* kProduct = "Quorvel";

// $XDG_DATA_HOME/Korvanth LLC/Quorvel (default ~/.local/share/...): the application-support
// folder (preferences, lock file, clean-exit marker, logs).
QV_ENGINE_API QString dataDir();
// $XDG_CACHE_HOME/Korvanth LLC/Quorvel: caches that may be rebuilt (extended loops, SVG PNGs).
QV_ENGINE_API QString cacheDir();
// A per-user temporary folder below the system temp folder.
QV_ENGINE_API QString tempDir();
// <dataDir>/logs
QV_ENGINE_API QString logDir();
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart): the desktop's launch-at-login entries.
QV_ENGINE_API QString autostartDir();
// The user's home folder (for searches that start there).
QV_ENGINE_API QString homeDir();

// Redirects every folder above below `root` (data/, cache/, tmp/, config/, home/); empty restores.
QV_ENGINE_API void setOverrideRoot(const QString& root);
QV_ENGINE_API QString overrideRoot();

// Creates the folder (and parents) when missing; returns the path.
QV_ENGINE_API QString ensureDir(const QString& path);

}  // namespace qv::paths
