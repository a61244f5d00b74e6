/*
 * Turns a buffer into a tree of atoms and back. parseAtoms leaves the payload of a leaf as a view,
 * so the source buffer must outlive the tree until setPayload or mutablePayload gives an atom its
 * own bytes. Writing computes each header's size from the current payloads, so an edit needs no
 * size bookkeeping. The time header functions choose their offsets by the version byte and move to
 * the 64-bit layout when a duration outgrows 32 bits.
 */
#include "app/core/services/loop/mov_atoms.h"

#include <algorithm>
#include <array>

#include "app/core/services/loop/mov_internal.h"

namespace quorvel::loop {

using namespace detail;

// ---- byte access ----

std::string fourccText(uint32_t type) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((type >> (24 - 8 * i)) & 0xff);
  return s;
}

uint32_t readU32(ByteView b, size_t off) {
  // Testing the offset first keeps the subtraction from wrapping, while off + 4 could overflow for
  // a huge offset.
  need(off <= b.size() && b.size() - off >= 4, "read beyond the end of the data");
  return (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (uint32_t(b[off + 2]) << 8) | uint32_t(b[off + 3]);
}

uint64_t readU64(ByteView b, size_t off) {
  need(off <= b.size() && b.size() - off >= 8, "read beyond the end of the data");
  return (uint64_t(readU32(b, off)) << 32) | readU32(b, off + 4);
}

void writeU32(Bytes& out, uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

void writeU64(Bytes& out, uint64_t v) {
  writeU32(out, uint32_t(v >> 32));
  writeU32(out, uint32_t(v));
}

void putU32(std::span<uint8_t> b, size_t off, uint32_t v) {
  need(off <= b.size() && b.size() - off >= 4, "write beyond the end of the data");
  b[off] = uint8_t(v >> 24);
  b[off + 1] = uint8_t(v >> 16);
  b[off + 2] = uint8_t(v >> 8);
  b[off + 3] = uint8_t(v);
}

void putU64(std::span<uint8_t> b, size_t off, uint64_t v) {
  putU32(b, off, uint32_t(v >> 32));
  putU32(b, off + 4, uint32_t(v));
}

// ---- atoms ----

bool isContainerType(uint32_t t) {
  static constexpr uint32_t kContainers[] = {
      fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("dinf"), fourcc("edts"),
      fourcc("udta"), fourcc("meta"), fourcc("ilst"), fourcc("sinf"), fourcc("schi"), fourcc("tref")};
  return std::find(std::begin(kContainers), std::end(kContainers), t) != std::end(kContainers);
}

std::span<uint8_t> Atom::mutablePayload() {
  // Later calls return the same copy. The span is no longer valid once setPayload or setView
  // replaces those bytes.
  if (!owned_) owned_ = Bytes(view_.begin(), view_.end());
  return std::span<uint8_t>(*owned_);
}

// Looks at direct children only and returns the first match. The pointer holds until the children
// vector changes.
Atom* Atom::find(uint32_t t) {
  for (auto& c : children)
    if (c.type == t) return &c;
  return nullptr;
}

// The non-const search changes nothing, so both forms can share it.
const Atom* Atom::find(uint32_t t) const { return const_cast<Atom*>(this)->find(t); }

Atom* Atom::findPath(std::initializer_list<uint32_t> types) {
  Atom* cur = this;
  for (uint32_t t : types) {
    cur = cur->find(t);
    if (!cur) return nullptr;
  }
  return cur;
}

const Atom* Atom::findPath(std::initializer_list<uint32_t> types) const {
  return const_cast<Atom*>(this)->findPath(types);
}

uint64_t Atom::writtenSize() const {
  // The header is written in its 8-byte form even when the source used 16 bytes, so an unchanged
  // atom can come out 8 bytes shorter.
  uint64_t size = 8;
  if (container) {
    for (const auto& c : children) size += c.writtenSize();
  } else {
    size += payload().size();
  }
  need(size <= kU32Max, "atom too large for its 32-bit size");
  return size;
}

void Atom::serializeInto(Bytes& out) const {
  BufferSink sink(out);
  writeTo(sink);
}

void Atom::writeTo(ByteSink& out) const {
  std::array<uint8_t, 8> header{};
  // A total that does not fit throws here, before any byte of this atom reaches the sink.
  putU32(header, 0, uint32_t(writtenSize()));
  putU32(header, 4, type);
  out.write(header);
  if (container) {
    for (const auto& c : children) c.writeTo(out);
  } else {
    out.write(payload());
  }
}

Bytes Atom::serialize() const {
  Bytes out;
  out.reserve(size_t(writtenSize()));
  serializeInto(out);
  return out;
}

std::vector<Atom> parseAtoms(ByteView bytes, size_t start, size_t end, int depth) {
  std::vector<Atom> atoms;
  end = std::min(end, bytes.size());
  size_t pos = start;
  // Testing pos first keeps end - pos from wrapping when the start lies past the end. A tail of
  // fewer than 8 bytes cannot hold a header and is left out.
  while (pos <= end && end - pos >= 8) {
    uint64_t size = readU32(bytes, pos);
    uint32_t header = 8;
    // Size 1 means that a 64-bit size follows the type; size 0 means that the atom runs to the end
    // of the range.
    if (size == 1) {
      if (end - pos < 16) break;
      size = readU64(bytes, pos + 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // The size counts its own header, so a 64-bit size of 12 is refused against a header of 16. An
    // accepted atom moves pos on by at least 8, which guarantees that the loop ends.
    if (size < 8 || size < header || size > end - pos) break;
    Atom a;
    a.type = readU32(bytes, pos + 4);
    a.sourceOffset = pos;
    a.headerSize = header;
    if (isContainerType(a.type) && depth < kMaxDepth) {
      a.container = true;
      // Children are parsed from the whole buffer at absolute positions, so their sourceOffset
      // also counts from its start.
      a.children = parseAtoms(bytes, pos + header, pos + size_t(size), depth + 1);
    } else {
      a.setView(bytes.subspan(pos + header, size_t(size) - header));
    }
    atoms.push_back(std::move(a));
    pos += size_t(size);
  }
  return atoms;
}

std::optional<uint32_t> trackHandler(const Atom& trak) {
  const Atom* hdlr = trak.findPath({kMdia, kHdlr});
  if (!hdlr || hdlr->container || hdlr->payload().size() < 12) return std::nullopt;
  return readU32(hdlr->payload(), 8);
}

// ---- time headers ----

namespace detail {

namespace {

// Version and flags take 4 bytes and the two times 4 or 8 each; then comes the timescale, or for
// tkhd the track id and a reserved word. Version 0 mdhd: 4 + 4 + 4 + 4 = 16. Version 1 tkhd: 4 + 8
// + 8 + 4 + 4 = 28.
size_t durationOffset(uint8_t version, MovExtender::DurationBox box) {
  switch (box) {
    case MovExtender::DurationBox::Mvhd:
    case MovExtender::DurationBox::Mdhd: return version == 0 ? 16 : 24;
    case MovExtender::DurationBox::Tkhd: return version == 0 ? 20 : 28;
  }
  return 16;
}

// Rewrites a version-0 time header (mvhd, mdhd, tkhd) in its version-1 form, whose times and
// duration are 64-bit; every field keeps its value. A duration that no longer fits 32 bits is
// widened this way instead of refusing the file.
void widenToVersion1(Atom& atom, DurationBox box) {
  ByteView p = atom.payload();
  if (readU8(p, 0) != 0) return;
  const size_t fixed = box == DurationBox::Tkhd ? 24 : 20;  // the fields that change width
  need(p.size() >= fixed, "time header too short");
  Bytes out;
  // Three fields grow by 4 bytes each.
  out.reserve(p.size() + 12);
  writeU32(out, (1u << 24) | (readU32(p, 0) & 0xffffffu));
  writeU64(out, readU32(p, 4));  // creation time
  writeU64(out, readU32(p, 8));  // modification time
  if (box == DurationBox::Tkhd) {
    writeU32(out, readU32(p, 12));  // track id
    writeU32(out, readU32(p, 16));  // reserved
  } else {
    writeU32(out, readU32(p, 12));  // timescale
  }
  writeU64(out, readU32(p, fixed - 4));  // duration
  out.insert(out.end(), p.begin() + ptrdiff_t(fixed), p.end());
  // This must come last, because p may point into the bytes that setPayload replaces.
  atom.setPayload(std::move(out));
}

}  // namespace

// Also fits mvhd, whose timescale and duration sit at the same offsets, but not tkhd, which has no
// timescale.
MediaHeader readMediaHeader(ByteView p) {
  MediaHeader h;
  if (readU8(p, 0) == 0) {
    h.timescale = readU32(p, 12);
    h.duration = readU32(p, 16);
  } else {
    h.timescale = readU32(p, 20);
    h.duration = readU64(p, 24);
  }
  return h;
}

uint64_t readDuration(const Atom& atom, DurationBox box) {
  ByteView p = atom.payload();
  uint8_t version = readU8(p, 0);
  size_t off = durationOffset(version, box);
  return version == 0 ? readU32(p, off) : readU64(p, off);
}

void writeDuration(Atom& atom, DurationBox box, uint64_t value) {
  // Widening replaces the payload, so it has to happen before the span and the version are taken.
  // A header already in version 1 stays there for small values too.
  if (readU8(atom.payload(), 0) == 0 && value > kU32Max) widenToVersion1(atom, box);
  auto p = atom.mutablePayload();
  uint8_t version = readU8(p, 0);
  size_t off = durationOffset(version, box);
  if (version == 0) {
    putU32(p, off, uint32_t(value));
  } else {
    putU64(p, off, value);
  }
}

uint64_t rescale(uint64_t value, uint64_t num, uint64_t den) {
  need(den != 0, "timescale 0");
  // The product is taken in 128 bits, and den / 2 rounds to the nearest tick. Value 100, num 600
  // and den 90000 give (60000 + 45000) / 90000 = 1, where plain division would give 0.
  unsigned __int128 q = ((unsigned __int128)value * num + den / 2) / den;
  need(q <= (unsigned __int128)std::numeric_limits<int64_t>::max(), "duration out of range");
  return uint64_t(q);
}

}  // namespace detail

void MovExtender::multiplyDuration(Atom& atom, uint64_t n, DurationBox box) {
  const uint64_t d = readDuration(atom, box);
  // Dividing the limit by n tests the product without computing it; n == 0 is let through first to
  // avoid a division by zero.
  need(n == 0 || d <= std::numeric_limits<uint64_t>::max() / n, "duration no longer fits");
  writeDuration(atom, box, d * n);
}

}  // namespace quorvel::loop
