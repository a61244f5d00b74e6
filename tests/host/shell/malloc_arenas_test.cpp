// The bound on malloc's arenas: set unless the user chose one, through either of glibc's ways.
#include "host/shell/malloc_arenas.h"
#include "support/qv_test.h"

TEST(MallocArenasTest, TheProgramBoundsTheArenasUnlessTheUserChoseABound) {
  struct Case {
    const char* mallocArenaMax;
    const char* glibcTunables;
    int bound;
  };
  const Case cases[] = {
      {nullptr, nullptr, host::kMallocArenas},
      {"", nullptr, host::kMallocArenas},  // set to nothing: no choice
      {"8", nullptr, 0},
      {"1", nullptr, 0},
      {nullptr, "glibc.malloc.arena_max=16", 0},
      {nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=2", 0},
      {nullptr, "glibc.malloc.tcache_count=0", host::kMallocArenas},
      {nullptr, "glibc.malloc.arena_test=2", host::kMallocArenas},
      {"3", "glibc.malloc.arena_max=5", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::MallocArenaBoundFor(c.mallocArenaMax, c.glibcTunables), c.bound)
        << "MALLOC_ARENA_MAX=" << (c.mallocArenaMax ? c.mallocArenaMax : "(unset)")
        << " GLIBC_TUNABLES=" << (c.glibcTunables ? c.glibcTunables : "(unset)");
}
