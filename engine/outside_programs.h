// The environment of the programs this one opens for the user (a web page in the browser, a
// folder in the file manager): the user's own, not what this process set for itself.
//
// The program keeps the GL driver's disk shader cache off for itself and the processes that are
// part of it (host/shell/driver_shader_cache.cpp): a full disk must not end a show. A browser or
// file manager it opens is none of that, and would otherwise run without its shader cache for as
// long as it stays open.
#pragma once

#include <QtCore/QProcessEnvironment>
#include <QtCore/QUrl>

#include "engine/export.h"

namespace qv {

// Set to "1" beside the variable by the process that turned the driver's shader cache off (and
// inherited by the processes it starts): the variable is then this program's, not the user's.
inline constexpr const char* kShaderCacheKeptOffMarker = "QUORVEL_SHADER_CACHE_KEPT_OFF";
// The variable that turns it off.
inline constexpr const char* kShaderCacheOffVariable = "MESA_SHADER_CACHE_DISABLE";

// `own` without what this program set for itself alone.
QV_ENGINE_API QProcessEnvironment environmentForOtherPrograms(QProcessEnvironment own);

// Opens `url` for the user (a web page, a folder) with the desktop's opener, xdg-open, in that
// environment. Where there is no xdg-open, the toolkit's own way (QDesktopServices), which can be
// given no environment: what it starts gets this program's. False when nothing could be started.
QV_ENGINE_API bool openForUser(const QUrl& url);

}  // namespace qv
