#pragma once

namespace host {

// Whether this environment (a null-terminated array of "NAME=value" entries, as `environ`) holds
// a choice of the user's about the GL driver's shader cache: any of Mesa's MESA_SHADER_CACHE_*,
// MESA_GLSL_CACHE_* or MESA_DISK_CACHE_* variables set to something.
bool UserChoseDriverShaderCache(const char* const* environment);

// Turns the GL driver's disk shader cache off for this process and every process it starts,
// unless the user chose how it runs. It must come before the first GL context of the process:
// the driver reads it when it opens its cache.
void KeepDriverShaderCacheOffDisk();

}  // namespace host
