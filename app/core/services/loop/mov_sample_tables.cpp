/*
 * Rewrites a track's sample tables so that its samples play n times over. rewriteVideo and
 * processTrack look the tables up under an stbl atom, and repeatTables hands each one to a
 * multiply method, which builds a new payload and swaps it in. The media bytes are not repeated:
 * each pass points at the same chunk offsets, and only chunk and sample numbers grow.
 * adjustChunkOffsets is a separate step that moves the offsets by a fixed shift. Entry counts are
 * checked against the payload before the entries are read, and a failed check throws LoopError.
 */
#include "app/core/services/loop/mov_sample_tables.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quorvel::loop {

namespace detail {

namespace {

// Repeats every sample table of a track n times, the numbers of chunks and samples that the
// chunk map and the sync table count from read before any table changes.
void repeatTables(const TrackTables& t, uint64_t n) {
  uint32_t chunkCount = 0;
  if (t.stco)
    chunkCount = readU32(t.stco->payload(), 4);
  else if (t.co64)
    chunkCount = readU32(t.co64->payload(), 4);
  // Has to be read before multiplyStsz below changes the count in the atom; taken afterwards, the
  // shift for the sync samples would be n times too large.
  const uint32_t sampleCount = t.stsz ? readU32(t.stsz->payload(), 8) : 0;
  if (t.stts) MovExtender::multiplyStts(*t.stts, n);
  if (t.stsc) MovExtender::multiplyStsc(*t.stsc, n, chunkCount);
  if (t.stsz) MovExtender::multiplyStsz(*t.stsz, n);
  if (t.stco) MovExtender::multiplyStco(*t.stco, n);
  // A co64 entry is 8 bytes wide like an stts entry, and offsets repeat unchanged, so the same
  // plain copy serves both.
  if (t.co64) MovExtender::multiplyStts(*t.co64, n);
  if (t.stss) MovExtender::multiplyStss(*t.stss, n, sampleCount);
  if (t.ctts) MovExtender::multiplyStts(*t.ctts, n);
}

}  // namespace

std::vector<Run> readRuns(ByteView p) {
  uint32_t n = readU32(p, 4);
  // The product is taken in 64 bits so that a large count cannot wrap and pass the check. The
  // check also comes before the reserve, which is thereby bounded by the payload's real size.
  ByteView body = slice(p, 8, uint64_t(n) * 8, "entry count larger than its table");
  std::vector<Run> runs;
  runs.reserve(n);
  for (uint32_t i = 0; i < n; ++i) runs.push_back({readU32(body, i * 8ull), readU32(body, i * 8ull + 4)});
  return runs;
}

ChunkLayout expandStsc(ByteView p, uint32_t chunkCount) {
  uint32_t n = readU32(p, 4);
  ByteView body = slice(p, 8, uint64_t(n) * 12, "entry count larger than its table");
  ChunkLayout layout;
  // Chunks that no entry covers keep 0 samples and description 1.
  layout.samples.assign(chunkCount, 0);
  layout.desc.assign(chunkCount, 1);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t first = readU32(body, i * 12ull);
    uint32_t spc = readU32(body, i * 12ull + 4);
    uint32_t desc = readU32(body, i * 12ull + 8);
    // An entry holds until the next one's first chunk, and the last holds to the end. With 5
    // chunks and entries starting at 1 and 4, chunks 1 to 3 follow the first entry and chunks 4
    // and 5 the second.
    uint32_t next = i + 1 < n ? readU32(body, (i + 1) * 12ull) : chunkCount + 1;
    need(first >= 1 && next >= first, "chunk map out of order");
    for (uint64_t c = first; c < next && c <= chunkCount; ++c) {
      layout.samples[c - 1] = spc;
      layout.desc[c - 1] = desc;
    }
  }
  return layout;
}

TrackTables findTables(Atom& stbl) {
  TrackTables t;
  t.stts = stbl.find(kStts);
  t.ctts = stbl.find(kCtts);
  t.stsc = stbl.find(kStsc);
  t.stsz = stbl.find(kStsz);
  t.stco = stbl.find(kStco);
  t.co64 = stbl.find(kCo64);
  t.stss = stbl.find(kStss);
  return t;
}

Bytes tablePayload(ByteView old, uint64_t count, const Bytes& body) {
  need(count <= kU32Max, "table count no longer fits");
  Bytes out;
  out.reserve(8 + body.size());
  writeU32(out, readU32(old, 0));
  writeU32(out, uint32_t(count));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TableOut::TableOut(ByteView old, uint64_t expectedBytes, std::optional<uint32_t> sharedSize) {
  // The cap limits only the reservation; appended entries can still grow the vector. The 12 extra
  // bytes cover the longest header: version/flags, shared size and count.
  bytes.reserve(size_t(std::min<uint64_t>(expectedBytes, kMaxTableBytes) + 12));
  writeU32(bytes, readU32(old, 0));
  if (sharedSize) {
    writeU32(bytes, *sharedSize);
    countAt_ = 8;
  }
  writeU32(bytes, 0);
}

// To be called once, after the last entry: it fills in the count left at 0 by the constructor and
// moves the bytes out.
Bytes TableOut::finish(uint64_t count) {
  need(count <= kU32Max, "table count no longer fits");
  putU32(bytes, countAt_, uint32_t(count));
  return std::move(bytes);
}

void rewriteVideo(Atom& trak, uint64_t n, uint64_t passTicks) {
  Atom* stbl = trak.findPath({kMdia, kMinf, kStbl});
  if (!stbl) return;
  TrackTables t = findTables(*stbl);
  if (t.stts) {
    std::vector<Run> runs = readRuns(t.stts->payload());
    // A single count times duration can nearly fill 64 bits, so the sum is kept in 128.
    unsigned __int128 total = 0;
    for (const Run& r : runs) total += (unsigned __int128)r.count * r.value;
    if (!runs.empty() && total != passTicks) {
      // Splits the last sample off its run so that only that sample changes. One run of 3 samples
      // of 1000 with passTicks 3010 has a total of 3000 and becomes 2 samples of 1000 and 1 of
      // 1010.
      const Run last = runs.back();
      runs.pop_back();
      if (last.count > 1) runs.push_back({last.count - 1, last.value});
      // Signed, because samples that add up to more than passTicks take time away from the last
      // one; if less than 1 tick would remain, the rewrite is refused.
      const __int128 adjusted = (__int128)last.value + (__int128)passTicks - (__int128)total;
      need(adjusted >= 1 && adjusted <= (__int128)kU32Max, "the video's samples do not fit its media header");
      runs.push_back({1, uint32_t(adjusted)});
    }
    Bytes pass;
    for (const Run& r : runs) {
      writeU32(pass, r.count);
      writeU32(pass, r.value);
    }
    t.stts->setPayload(tablePayload(t.stts->payload(), runs.size(), pass));
  }
  // Comes after the correction, so that each copied pass carries it.
  repeatTables(t, n);
  if (Atom* mdhd = trak.findPath({kMdia, kMdhd})) {
    // Computed from passTicks, not from the old header value, so that the header agrees with the
    // corrected durations.
    unsigned __int128 total = (unsigned __int128)passTicks * n;
    need(total <= std::numeric_limits<uint64_t>::max(), "duration no longer fits");
    writeDuration(*mdhd, DurationBox::Mdhd, uint64_t(total));
  }
}

void processTrack(Atom& trak, uint64_t n) {
  Atom* stbl = trak.findPath({kMdia, kMinf, kStbl});
  if (!stbl) return;
  repeatTables(findTables(*stbl), n);
  if (Atom* tkhd = trak.find(kTkhd)) MovExtender::multiplyDuration(*tkhd, n, DurationBox::Tkhd);
  if (Atom* mdhd = trak.findPath({kMdia, kMdhd})) MovExtender::multiplyDuration(*mdhd, n, DurationBox::Mdhd);
  if (Atom* edts = trak.find(kEdts)) MovExtender::multiplyElst(*edts, n);
}

void checkChunksInside(const Atom& stbl, uint64_t begin, uint64_t end) {
  for (const auto& [type, width] : {std::pair{kStco, 4u}, std::pair{kCo64, 8u}}) {
    const Atom* table = stbl.find(type);
    if (!table) continue;
    ByteView p = table->payload();
    uint32_t n = readU32(p, 4);
    ByteView body = slice(p, 8, uint64_t(n) * width, "entry count larger than its table");
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t o = width == 4 ? readU32(body, i * 4ull) : readU64(body, i * 8ull);
      // Compares where the chunk starts, not how long it is; an offset equal to end is already
      // outside.
      need(o >= begin && o < end, "a chunk lies outside the media data");
    }
  }
}

uint64_t tableBytes(const Atom& stbl) {
  uint64_t total = 0;
  for (uint32_t t : {kStts, kCtts, kStsc, kStsz, kStco, kCo64, kStss}) {
    if (const Atom* a = stbl.find(t)) total += a->payload().size();
  }
  return total;
}

}  // namespace detail

using namespace detail;

// ---- table rewriters ----

namespace {

// Repeats a table of `stride`-byte entries n times. With a `delta`, the u32 at the start of each
// entry (a chunk or sample number) grows by it with every pass; without, each pass is a copy.
void repeatShiftedTable(Atom& atom, uint64_t n, uint32_t stride, uint32_t delta, const char* overflowMessage) {
  ByteView p = atom.payload();
  uint32_t vf = readU32(p, 0);
  uint32_t count = readU32(p, 4);
  ByteView block = slice(p, 8, uint64_t(count) * stride, "entry count larger than its table");
  Bytes out;
  out.reserve(8 + block.size() * n);
  writeU32(out, vf);
  writeU32(out, mul32(count, n, "entry count no longer fits"));
  if (delta == 0) {
    appendBlock(out, block, n);
  } else {
    Bytes pass(block.begin(), block.end());
    for (uint64_t k = 0; k < n; ++k) {
      for (uint32_t i = 0; i < count; ++i) {
        // Pass k adds k * delta to the original number, read from block so that shifts do not pile
        // up. With 6 chunks, entries at 1 and 5 and n = 2, the numbers become 1, 5, 7, 11. The
        // rest of each entry stays as copied.
        uint64_t v = uint64_t(readU32(block, uint64_t(i) * stride)) + k * delta;
        need(v <= kU32Max, overflowMessage);
        putU32(pass, uint64_t(i) * stride, uint32_t(v));
      }
      out.insert(out.end(), pass.begin(), pass.end());
    }
  }
  // p and block look into the old payload, so it is replaced only when both are done with.
  atom.setPayload(std::move(out));
}

}  // namespace

void MovExtender::multiplyStts(Atom& atom, uint64_t n) { repeatShiftedTable(atom, n, 8, 0, nullptr); }

void MovExtender::multiplyStco(Atom& atom, uint64_t n) { repeatShiftedTable(atom, n, 4, 0, nullptr); }

void MovExtender::multiplyStsc(Atom& atom, uint64_t n, uint32_t chunkCount) {
  repeatShiftedTable(atom, n, 12, chunkCount, "chunk number no longer fits");
}

void MovExtender::multiplyStss(Atom& atom, uint64_t n, uint32_t sampleCount) {
  repeatShiftedTable(atom, n, 4, sampleCount, "sample number no longer fits");
}

void MovExtender::multiplyStsz(Atom& atom, uint64_t n) {
  ByteView p = atom.payload();
  uint32_t vf = readU32(p, 0);
  uint32_t sampleSize = readU32(p, 4);
  uint32_t count = readU32(p, 8);
  Bytes out;
  writeU32(out, vf);
  writeU32(out, sampleSize);
  writeU32(out, mul32(count, n, "sample count no longer fits"));
  // A nonzero size is shared by all samples and no list follows it, so only the count grows.
  if (sampleSize == 0) {
    ByteView block = slice(p, 12, uint64_t(count) * 4, "sample count larger than its table");
    out.reserve(12 + block.size() * n);
    appendBlock(out, block, n);
  }
  atom.setPayload(std::move(out));
}

void MovExtender::adjustChunkOffsets(Atom& stbl, int64_t shift) {
  if (Atom* stco = stbl.find(kStco)) {
    auto p = stco->mutablePayload();
    uint32_t n = readU32(p, 4);
    // Called for its bounds check alone; the entries are changed in place through p.
    slice(p, 8, uint64_t(n) * 4, "entry count larger than its table");
    for (uint32_t i = 0; i < n; ++i) {
      int64_t v = int64_t(readU32(p, 8 + i * 4ull)) + shift;
      // The table stays 32 bits wide: an offset pushed past that is refused, not widened. Entries
      // before it have been changed by then.
      need(v >= 0 && uint64_t(v) <= kU32Max, "chunk offset no longer fits");
      putU32(p, 8 + i * 4ull, uint32_t(v));
    }
  }
  if (Atom* co64 = stbl.find(kCo64)) {
    auto p = co64->mutablePayload();
    uint32_t n = readU32(p, 4);
    slice(p, 8, uint64_t(n) * 8, "entry count larger than its table");
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t o = readU64(p, 8 + i * 8ull);
      // Checked before the conversion, which would turn a larger offset negative.
      need(o <= uint64_t(std::numeric_limits<int64_t>::max()), "chunk offset out of range");
      int64_t v = int64_t(o) + shift;
      need(v >= 0, "chunk offset out of range");
      putU64(p, 8 + i * 8ull, uint64_t(v));
    }
  }
}

}  // namespace quorvel::loop
