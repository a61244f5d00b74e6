// What the parts of the loop extender share and callers of MovExtender do not see: the atom
// types it looks for, the checked helpers every rewriter reads and writes with, and the fields of
// the time headers (mvhd, tkhd, mdhd).
#pragma once

#include <cstdint>
#include <limits>

#include "app/core/services/loop/mov_extender.h"

namespace quorvel::loop::detail {

inline constexpr uint32_t kFtyp = fourcc("ftyp");
inline constexpr uint32_t kMdat = fourcc("mdat");
inline constexpr uint32_t kMoov = fourcc("moov");
inline constexpr uint32_t kMoof = fourcc("moof");
inline constexpr uint32_t kMvhd = fourcc("mvhd");
inline constexpr uint32_t kTrak = fourcc("trak");
inline constexpr uint32_t kTkhd = fourcc("tkhd");
inline constexpr uint32_t kMdia = fourcc("mdia");
inline constexpr uint32_t kMdhd = fourcc("mdhd");
inline constexpr uint32_t kHdlr = fourcc("hdlr");
inline constexpr uint32_t kMinf = fourcc("minf");
inline constexpr uint32_t kStbl = fourcc("stbl");
inline constexpr uint32_t kStsd = fourcc("stsd");
inline constexpr uint32_t kStts = fourcc("stts");
inline constexpr uint32_t kCtts = fourcc("ctts");
inline constexpr uint32_t kStsc = fourcc("stsc");
inline constexpr uint32_t kStsz = fourcc("stsz");
inline constexpr uint32_t kStz2 = fourcc("stz2");
inline constexpr uint32_t kStco = fourcc("stco");
inline constexpr uint32_t kCo64 = fourcc("co64");
inline constexpr uint32_t kStss = fourcc("stss");
inline constexpr uint32_t kEdts = fourcc("edts");
inline constexpr uint32_t kElst = fourcc("elst");
inline constexpr uint32_t kVide = fourcc("vide");
inline constexpr uint32_t kSoun = fourcc("soun");

inline constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

inline void need(bool ok, const char* what) {
  if (!ok) throw LoopError(what);
}

// n * m, refusing a result that does not fit 32 bits.
inline uint32_t mul32(uint64_t a, uint64_t n, const char* what) {
  need(n == 0 || a <= kU32Max / n, what);
  return uint32_t(a * n);
}

inline uint8_t readU8(ByteView b, size_t off) {
  need(off < b.size(), "read beyond the end of the data");
  return b[off];
}

inline void appendBlock(Bytes& out, ByteView block, uint64_t times) {
  for (uint64_t k = 0; k < times; ++k) out.insert(out.end(), block.begin(), block.end());
}

// Bytes [from, from + len) of a table payload, checked.
inline ByteView slice(ByteView p, size_t from, uint64_t len, const char* what) {
  need(from <= p.size() && len <= p.size() - from, what);
  return p.subspan(from, size_t(len));
}

// ---- time headers ----

struct MediaHeader {
  uint32_t timescale = 0;
  uint64_t duration = 0;
};

// Timescale and duration of an mdhd or mvhd payload, in either version.
MediaHeader readMediaHeader(ByteView p);

using DurationBox = MovExtender::DurationBox;

uint64_t readDuration(const Atom& atom, DurationBox box);
// A value beyond 32 bits widens a version-0 header to version 1 first.
void writeDuration(Atom& atom, DurationBox box, uint64_t value);

// value * num / den rounded to the nearest integer, checked.
uint64_t rescale(uint64_t value, uint64_t num, uint64_t den);

}  // namespace quorvel::loop::detail
