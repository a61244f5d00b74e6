// A track's sample tables (stbl): time-to-sample runs, the chunk map, sample sizes, chunk
// offsets and sync samples; repeating them for n passes, and the checks made before rewriting.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/services/loop/mov_internal.h"

namespace quorvel::loop::detail {

// One entry of a time-to-sample (stts) or composition offset (ctts) table.
struct Run {
  uint32_t count;
  uint32_t value;
};

// The entries of an stts or ctts payload.
std::vector<Run> readRuns(ByteView p);

// Per-chunk sample counts and description indexes from stsc, for `chunkCount` chunks.
struct ChunkLayout {
  std::vector<uint32_t> samples;
  std::vector<uint32_t> desc;
};

ChunkLayout expandStsc(ByteView p, uint32_t chunkCount);

// The sample tables of one stbl; each absent one is null.
struct TrackTables {
  Atom* stts = nullptr;
  Atom* ctts = nullptr;
  Atom* stsc = nullptr;
  Atom* stsz = nullptr;
  Atom* stco = nullptr;
  Atom* co64 = nullptr;
  Atom* stss = nullptr;
};

TrackTables findTables(Atom& stbl);

// Writes a table payload: version/flags of the old one, the entry count, the entries.
Bytes tablePayload(ByteView old, uint64_t count, const Bytes& body);

// A table's payload built in place, so that its entries are never copied: the version/flags of
// the old table and room for the entry count first (a sample size table also its shared size),
// the entries appended to `bytes`, then `finish` writes the count. `expectedBytes` is reserved
// (memory that is reserved but never written costs nothing).
struct TableOut {
  TableOut(ByteView old, uint64_t expectedBytes, std::optional<uint32_t> sharedSize = std::nullopt);
  Bytes finish(uint64_t count);
  Bytes bytes;

 private:
  size_t countAt_ = 4;
};

// The video track: every table repeated n times as written, except that each pass lasts exactly
// `passTicks`, the media header's length from which the repeat count came. A variable frame rate
// clip whose sample durations add up to less (or more) than that would otherwise let the passes
// drift from the declared length, and their composition times overlap the next pass; the last
// sample of each pass takes up the difference.
void rewriteVideo(Atom& trak, uint64_t n, uint64_t passTicks);

// The plain rewrite, for a track that cannot be kept in step: every table repeated n times.
void processTrack(Atom& trak, uint64_t n);

// Every chunk must lie in the media data we keep, or the output would point at nothing.
void checkChunksInside(const Atom& stbl, uint64_t begin, uint64_t end);

// The bytes of the stbl's sample tables (what each pass adds to the file).
uint64_t tableBytes(const Atom& stbl);

}  // namespace quorvel::loop::detail
