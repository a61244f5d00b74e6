#include "host/shell/malloc_arenas.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace host {

int MallocArenaBoundFor(const char* mallocArenaMax, const char* glibcTunables) {
  if (mallocArenaMax && *mallocArenaMax) return 0;
  if (glibcTunables && std::strstr(glibcTunables, "glibc.malloc.arena_max=")) return 0;
  return kMallocArenas;
}

// glibc gives a thread that first allocates while every arena is taken by a live thread an arena
// of its own, up to eight per core. Decoder, render and worker threads come and go with every
// scene change of a live run, so the arenas soon number 64 on an 8-core machine. An arena other
// than the main one hands memory back only from the top of its heap, and only once that free top
// exceeds twice the largest block freed so far (some MB with video frames); malloc_trim leaves
// those tops alone. So each arena keeps its high-water mark resident, and over a live run with a
// cue every few seconds resident memory climbed for as long as the run went on and stayed high
// after Stop. With a few arenas the threads share them, the memory freed in one is taken again,
// and resident memory stays level (bench_live_soak; the figures are in docs/performance.md). Two
// arenas measured no lower than four, and four leave the decoder threads fewer chances to wait
// on one another's lock. A fixed mmap threshold lowered memory further but cost more processor
// time in the same runs.
void BoundMallocArenas() {
#if defined(__GLIBC__)
  if (const int bound = MallocArenaBoundFor(std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES")))
    mallopt(M_ARENA_MAX, bound);
#endif
}

}  // namespace host
