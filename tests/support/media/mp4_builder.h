// Builds small synthetic MP4/MOV files atom by atom, so each rewritten table can be checked
// against values chosen by the test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/core/services/loop/mov_extender.h"

namespace mp4 {

using quorvel::loop::Bytes;

// Appends big-endian fields to byte vectors and wraps them into atoms from the inside out. A
// payload is finished first and then given to box, which puts the size and type in front, so sizes
// never need patching. Tests build the sample tables, place them in a Track, and let moov and trak
// nest them with the matching headers. The functions share no state, and counts and sizes that a
// caller passes are written unchecked.
inline void u8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void u32(Bytes& b, uint32_t v) { quorvel::loop::writeU32(b, v); }
inline void u64(Bytes& b, uint64_t v) { quorvel::loop::writeU64(b, v); }
inline void tag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

inline Bytes box(const char* type, const Bytes& payload) {
  Bytes b;
  // The size includes its own 4 bytes and the 4 of the type: a 16-byte payload gives an atom of
  // 24.
  u32(b, uint32_t(payload.size() + 8));
  tag(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

inline Bytes fullHeader(uint8_t version = 0, uint32_t flags = 0) {
  Bytes b;
  // The version takes the top byte and the flags the low 24 bits: version 1 with flags 3 gives
  // 0x01000003.
  u32(b, (uint32_t(version) << 24) | flags);
  return b;
}

// mvhd / mdhd: version 0 has 32-bit times and duration, version 1 64-bit.
inline Bytes timeHeader(const char* type, uint8_t version, uint32_t timescale, uint64_t duration) {
  Bytes p = fullHeader(version);
  if (version == 0) {
    u32(p, 0), u32(p, 0), u32(p, timescale), u32(p, uint32_t(duration));
  } else {
    u64(p, 0), u64(p, 0), u32(p, timescale), u64(p, duration);
  }
  for (int i = 0; i < 20; ++i) u8(p, 0);
  return box(type, p);
}

inline Bytes tkhd(uint8_t version, uint64_t duration) {
  Bytes p = fullHeader(version, 3);
  if (version == 0) {
    u32(p, 0), u32(p, 0), u32(p, 1), u32(p, 0), u32(p, uint32_t(duration));
  } else {
    u64(p, 0), u64(p, 0), u32(p, 1), u32(p, 0), u64(p, duration);
  }
  for (int i = 0; i < 60; ++i) u8(p, 0);
  return box("tkhd", p);
}

inline Bytes hdlr(const char* handler) {
  Bytes p = fullHeader();
  u32(p, 0);
  tag(p, handler);
  for (int i = 0; i < 13; ++i) u8(p, 0);
  return box("hdlr", p);
}

inline Bytes stsd(const char* format) {
  Bytes p = fullHeader();
  u32(p, 1);
  // Size of the one sample entry: 4 bytes for this field, 4 for the format and 8 zeros make 16.
  u32(p, 16);
  tag(p, format);
  for (int i = 0; i < 8; ++i) u8(p, 0);
  return box("stsd", p);
}

// The count is passed separately because an entry may span several values: an stts with the single
// entry {30, 512} has two values but count 1.
inline Bytes table32(const char* type, const std::vector<uint32_t>& values, uint32_t count) {
  Bytes p = fullHeader();
  u32(p, count);
  for (uint32_t v : values) u32(p, v);
  return box(type, p);
}

inline Bytes co64(const std::vector<uint64_t>& offsets) {
  Bytes p = fullHeader();
  u32(p, uint32_t(offsets.size()));
  for (uint64_t v : offsets) u64(p, v);
  return box("co64", p);
}

// With a nonzero constant size the list is normally empty, yet the count must still give the
// number of samples, so it can't be taken from the list.
inline Bytes stsz(uint32_t constant, const std::vector<uint32_t>& sizes, uint32_t count) {
  Bytes p = fullHeader();
  u32(p, constant);
  u32(p, count);
  for (uint32_t v : sizes) u32(p, v);
  return box("stsz", p);
}

struct Edit {
  uint64_t duration;
  int64_t mediaTime;
};

inline Bytes edts(uint8_t version, const std::vector<Edit>& edits) {
  Bytes p = fullHeader(version);
  u32(p, uint32_t(edits.size()));
  for (const auto& e : edits) {
    if (version == 0) {
      // A media time of -1, which marks an empty edit, is written as 0xFFFFFFFF here and as eight
      // 0xFF bytes in version 1.
      u32(p, uint32_t(e.duration)), u32(p, uint32_t(e.mediaTime));
    } else {
      u64(p, e.duration), u64(p, uint64_t(e.mediaTime));
    }
    // Media rate 1.0 as a 16.16 fixed-point number.
    u32(p, 0x00010000);
  }
  return box("edts", box("elst", p));
}

// One track. Tables are given as finished atoms so tests can vary each one.
struct Track {
  const char* handler = "vide";
  const char* format = "avc1";
  uint8_t version = 0;
  uint32_t timescale = 512 * 30;
  uint64_t duration = 0;  // media duration; tkhd gets duration / timescale * 1000
  Bytes tables;           // stts, stsc, stsz, stco/co64, ... (inside stbl, after stsd)
  Bytes edits;            // an edts atom or nothing
  bool noStbl = false;
};

inline Bytes trak(const Track& t, uint32_t movieTimescale = 1000) {
  Bytes stbl = box("stbl", cat({stsd(t.format), t.tables}));
  Bytes minf = t.noStbl ? box("minf", Bytes{}) : box("minf", stbl);
  Bytes mdia = box("mdia", cat({timeHeader("mdhd", t.version, t.timescale, t.duration), hdlr(t.handler), minf}));
  // Multiplying first keeps fractions of a second: 7680 units at timescale 15360 give 7680 * 1000
  // / 15360 = 500, where dividing first would give 0. A zero timescale gives 0 instead of a
  // division by zero.
  uint64_t movieDuration = t.timescale ? t.duration * movieTimescale / t.timescale : 0;
  return box("trak", cat({tkhd(t.version, movieDuration), t.edits, mdia}));
}

inline Bytes ftyp() {
  Bytes p;
  tag(p, "isom");
  u32(p, 0x200);
  tag(p, "isom");
  tag(p, "mp41");
  return box("ftyp", p);
}

inline Bytes moov(const std::vector<Track>& tracks, uint64_t movieDuration, uint8_t version = 0,
                  uint32_t movieTimescale = 1000) {
  Bytes p = timeHeader("mvhd", version, movieTimescale, movieDuration);
  // The version given to moov applies to mvhd alone; each track brings its own for tkhd and mdhd.
  for (const auto& t : tracks) p = cat({p, trak(t, movieTimescale)});
  return box("moov", p);
}

}  // namespace mp4
