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
// $XDG_STATE_HOME/Korvanth LLC/Quorvel (default ~/.local/state/...): what the program keeps for
// the operator that is neither a setting nor a cache (the copy of a show a forced quit could not
// save in the data folder).
QV_ENGINE_API QString stateDir();
// A per-user temporary folder below the system temp folder.
QV_ENGINE_API QString tempDir();
// <dataDir>/logs
QV_ENGINE_API QString logDir();
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart): the desktop's launch-at-login entries.
QV_ENGINE_API QString autostartDir();
// The user's home folder (for searches that start there).
QV_ENGINE_API QString homeDir();
// $XDG_RUNTIME_DIR: the user's own runtime folder (only the user may make or open files in it;
// it goes with the user's last session). Empty when the variable is unset or not an absolute path.
QV_ENGINE_API QString runtimeDir();

// Redirects every folder above below `root` (data/, cache/, state/, tmp/, config/, home/, runtime/); empty
// restores.
QV_ENGINE_API void setOverrideRoot(const QString& root);
QV_ENGINE_API QString overrideRoot();

// Creates the folder (and parents) when missing, each one synced as qv::makeFolders does; returns
// the path.
QV_ENGINE_API QString ensureDir(const QString& path);

// The same file or folder however `path` spells it: absolute, cleaned, and with every link
// followed as far as the path exists (the nearest existing folder above a missing part is
// resolved, and the missing rest appended as spelled).
QV_ENGINE_API QString resolvedPath(const QString& path);

}  // namespace qv::paths
