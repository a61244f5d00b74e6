// Sanitizer build only: the software GL driver the tests draw with (Mesa's swrast_dri.so, loaded
// by libGL when the first GL context is made) is unloaded again when the display closes, before
// the leak checker runs at exit. The driver's own allocations it never frees then show as frames
// in no module, or are put down to whichever library now lies at that address, so they can be
// neither read nor suppressed by name. Loading it once more here, never to be unloaded, keeps its
// frames named (tests/lsan.supp lists it).
#if defined(QV_KEEP_GL_DRIVER_LOADED)
#include <dlfcn.h>

namespace {

struct KeepGlDriverLoaded {
  KeepGlDriverLoaded() { dlopen(QV_KEEP_GL_DRIVER_LOADED, RTLD_LAZY | RTLD_NODELETE); }
};

const KeepGlDriverLoaded keepGlDriverLoaded;

}  // namespace
#endif
