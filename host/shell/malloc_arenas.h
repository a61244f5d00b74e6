#pragma once

namespace host {

// How many malloc arenas the program allows itself (the main one included).
inline constexpr int kMallocArenas = 4;

// The arena bound to set for an environment whose MALLOC_ARENA_MAX and GLIBC_TUNABLES are these
// (null when unset): kMallocArenas, or 0 (set none) when the user has chosen a bound there.
int MallocArenaBoundFor(const char* mallocArenaMax, const char* glibcTunables);

// Bounds malloc's arenas unless the user chose a bound. It bounds only the arenas made after it,
// and only while no more than a few exist: it belongs at the very start, before other threads.
void BoundMallocArenas();

}  // namespace host
