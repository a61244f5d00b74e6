#include "host/shell/driver_shader_cache.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/outside_programs.h"

namespace host {

bool UserChoseDriverShaderCache(const char* const* environment) {
  if (!environment) return false;
  for (const char* const* entry = environment; *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals + 1 == text.size()) continue;  // set to nothing: no choice
    const std::string_view name = text.substr(0, equals);
    for (std::string_view prefix : {"MESA_SHADER_CACHE_", "MESA_GLSL_CACHE_", "MESA_DISK_CACHE_"})
      if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Mesa keeps the index of its disk shader cache in a sparse file of about 1.3 MB that it maps
// into memory (mesa_shader_cache/index under the cache folder). A page of it is first given disk
// space when the driver writes to it; on a full file system there is none, and the kernel answers
// the write with SIGBUS, which ends the process in the middle of drawing, whenever it comes: at
// the first frame of an output, or hours into a show once logs or imports have filled the disk.
// No file system the cache could move to is safe from filling, and the driver has no setting
// that keeps the index out of memory-mapped pages, so the program does without it: each process
// compiles its shaders once per run. What that costs at start is in docs/performance.md. The
// variable is inherited, so the web engine's processes and the heads-up window (another process
// of this executable, which runs this too) get the same. The marker beside it says the variable
// is the program's: the programs it opens for the user (a browser, a file manager) are started
// without either (qv::environmentForOtherPrograms).
void KeepDriverShaderCacheOffDisk() {
  if (UserChoseDriverShaderCache(environ)) return;
  ::setenv(qv::kShaderCacheOffVariable, "true", 1);
  ::setenv(qv::kShaderCacheKeptOffMarker, "1", 1);
}

}  // namespace host
