#include "app/core/services/loop/mov_extender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace quorvel::loop {

namespace {

constexpr uint32_t kFtyp = fourcc("ftyp");
constexpr uint32_t kMdat = fourcc("mdat");
constexpr uint32_t kMoov = fourcc("moov");
constexpr uint32_t kMoof = fourcc("moof");
constexpr uint32_t kMvhd = fourcc("mvhd");
constexpr uint32_t kTrak = fourcc("trak");
constexpr uint32_t kTkhd = fourcc("tkhd");
constexpr uint32_t kMdia = fourcc("mdia");
constexpr uint32_t kMdhd = fourcc("mdhd");
constexpr uint32_t kHdlr = fourcc("hdlr");
constexpr uint32_t kMinf = fourcc("minf");
constexpr uint32_t kStbl = fourcc("stbl");
constexpr uint32_t kStsd = fourcc("stsd");
constexpr uint32_t kStts = fourcc("stts");
constexpr uint32_t kCtts = fourcc("ctts");
constexpr uint32_t kStsc = fourcc("stsc");
constexpr uint32_t kStsz = fourcc("stsz");
constexpr uint32_t kStz2 = fourcc("stz2");
constexpr uint32_t kStco = fourcc("stco");
constexpr uint32_t kCo64 = fourcc("co64");
constexpr uint32_t kStss = fourcc("stss");
constexpr uint32_t kEdts = fourcc("edts");
constexpr uint32_t kElst = fourcc("elst");
constexpr uint32_t kVide = fourcc("vide");
constexpr uint32_t kSoun = fourcc("soun");

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kMaxInStepSamples = 4'000'000;

void need(bool ok, const char* what) {
  if (!ok) throw LoopError(what);
}

// n * m, refusing a result that does not fit 32 bits.
uint32_t mul32(uint64_t a, uint64_t n, const char* what) {
  need(n == 0 || a <= kU32Max / n, what);
  return uint32_t(a * n);
}

uint8_t readU8(ByteView b, size_t off) {
  need(off < b.size(), "read beyond the end of the data");
  return b[off];
}

void appendBlock(Bytes& out, ByteView block, uint64_t times) {
  for (uint64_t k = 0; k < times; ++k) out.insert(out.end(), block.begin(), block.end());
}

// Bytes [from, from + len) of a table payload, checked.
ByteView slice(ByteView p, size_t from, uint64_t len, const char* what) {
  need(from <= p.size() && len <= p.size() - from, what);
  return p.subspan(from, size_t(len));
}

struct MediaHeader {
  uint32_t timescale = 0;
  uint64_t duration = 0;
};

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

size_t durationOffset(uint8_t version, MovExtender::DurationBox box) {
  switch (box) {
    case MovExtender::DurationBox::Mvhd:
    case MovExtender::DurationBox::Mdhd:
      return version == 0 ? 16 : 24;
    case MovExtender::DurationBox::Tkhd:
      return version == 0 ? 20 : 28;
  }
  return 16;
}

void writeDuration(Atom& atom, MovExtender::DurationBox box, uint64_t value) {
  auto p = atom.mutablePayload();
  uint8_t version = readU8(p, 0);
  size_t off = durationOffset(version, box);
  if (version == 0) {
    need(value <= kU32Max, "duration no longer fits its 32-bit field");
    putU32(p, off, uint32_t(value));
  } else {
    putU64(p, off, value);
  }
}

// ---- a track's sample tables, decoded for the in-step rewrite of non-reference tracks ----

struct Run {
  uint32_t count;
  uint32_t value;
};

std::vector<Run> readRuns(ByteView p) {
  uint32_t n = readU32(p, 4);
  ByteView body = slice(p, 8, uint64_t(n) * 8, "entry count larger than its table");
  std::vector<Run> runs;
  runs.reserve(n);
  for (uint32_t i = 0; i < n; ++i) runs.push_back({readU32(body, i * 8ull), readU32(body, i * 8ull + 4)});
  return runs;
}

// Per-chunk sample counts and description indexes from stsc, for `chunkCount` chunks.
struct ChunkLayout {
  std::vector<uint32_t> samples;
  std::vector<uint32_t> desc;
};

ChunkLayout expandStsc(ByteView p, uint32_t chunkCount) {
  uint32_t n = readU32(p, 4);
  ByteView body = slice(p, 8, uint64_t(n) * 12, "entry count larger than its table");
  ChunkLayout layout;
  layout.samples.assign(chunkCount, 0);
  layout.desc.assign(chunkCount, 1);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t first = readU32(body, i * 12ull);
    uint32_t spc = readU32(body, i * 12ull + 4);
    uint32_t desc = readU32(body, i * 12ull + 8);
    uint32_t next = i + 1 < n ? readU32(body, (i + 1) * 12ull) : chunkCount + 1;
    need(first >= 1 && next >= first, "chunk map out of order");
    for (uint64_t c = first; c < next && c <= chunkCount; ++c) {
      layout.samples[c - 1] = spc;
      layout.desc[c - 1] = desc;
    }
  }
  return layout;
}

// The parts of one pass of a track that is kept in step with the reference video: the first
// `samples` samples, the last one lasting `lastDelta` ticks.
struct PassTables {
  Bytes stts, ctts, stsz, stco;  // entry bodies, without version/flags and count
  uint32_t sttsEntries = 0, cttsEntries = 0, stszEntries = 0, chunkEntries = 0;
  std::vector<std::array<uint32_t, 3>> stsc;  // first chunk relative to the pass (1-based)
  std::vector<uint32_t> stss;                 // sync samples relative to the pass (1-based)
  uint32_t samples = 0;
  uint32_t chunks = 0;
};

struct TrackTables {
  Atom* stts = nullptr;
  Atom* ctts = nullptr;
  Atom* stsc = nullptr;
  Atom* stsz = nullptr;
  Atom* stco = nullptr;
  Atom* co64 = nullptr;
  Atom* stss = nullptr;
};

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

// Rewrites a non-reference track so that every pass lasts exactly as long as the reference
// video's pass (rounded per pass, so the error never accumulates): samples that start after the
// end of the video pass are left out of that pass, and the last kept sample is shortened or
// lengthened to meet it. Returns false when the tables are not consistent enough to do this;
// the caller then repeats the track as it is.
bool rewriteInStep(Atom& trak, Atom& stbl, uint64_t n, uint64_t refPassTicks, uint32_t refTimescale) {
  Atom* mdhd = trak.findPath({kMdia, kMdhd});
  if (!mdhd) return false;
  MediaHeader mh = readMediaHeader(mdhd->payload());
  if (mh.timescale == 0 || refTimescale == 0 || refPassTicks == 0) return false;
  TrackTables t = findTables(stbl);
  if (!t.stts || !t.stsz || !t.stsc || (!t.stco && !t.co64)) return false;

  // Per-sample deltas and sizes.
  std::vector<Run> sttsRuns = readRuns(t.stts->payload());
  ByteView szp = t.stsz->payload();
  uint32_t constSize = readU32(szp, 4);
  uint32_t sampleCount = readU32(szp, 8);
  ByteView sizes;
  if (constSize == 0) sizes = slice(szp, 12, uint64_t(sampleCount) * 4, "sample count larger than its table");
  uint64_t sttsTotal = 0;
  for (const Run& r : sttsRuns) sttsTotal += r.count;
  if (sttsTotal != sampleCount || sampleCount == 0) return false;
  // Per-sample arrays are built below; a count beyond this (a hostile header, or uncompressed
  // audio with one sample per audio frame) is repeated as written instead.
  if (sampleCount > kMaxInStepSamples) return false;
  std::vector<uint32_t> deltas;
  deltas.reserve(sampleCount);
  for (const Run& r : sttsRuns) deltas.insert(deltas.end(), r.count, r.value);
  std::vector<uint64_t> starts(sampleCount);
  uint64_t acc = 0;
  for (uint32_t i = 0; i < sampleCount; ++i) {
    starts[i] = acc;
    acc += deltas[i];
  }

  Atom* chunkAtom = t.stco ? t.stco : t.co64;
  const bool wide = !t.stco;
  ByteView cp = chunkAtom->payload();
  uint32_t chunkCount = readU32(cp, 4);
  ByteView offsets = slice(cp, 8, uint64_t(chunkCount) * (wide ? 8 : 4), "entry count larger than its table");
  ChunkLayout layout = expandStsc(t.stsc->payload(), chunkCount);
  uint64_t laidOut = 0;
  for (uint32_t s : layout.samples) laidOut += s;
  if (laidOut < sampleCount) return false;

  std::vector<uint32_t> cttsPerSample;
  if (t.ctts) {
    std::vector<Run> runs = readRuns(t.ctts->payload());
    for (const Run& r : runs) {
      if (cttsPerSample.size() + r.count > sampleCount) return false;
      cttsPerSample.insert(cttsPerSample.end(), r.count, r.value);
    }
    if (cttsPerSample.size() != sampleCount) return false;
  }
  std::vector<uint32_t> sync;
  if (t.stss) {
    ByteView sp = t.stss->payload();
    uint32_t c = readU32(sp, 4);
    ByteView body = slice(sp, 8, uint64_t(c) * 4, "entry count larger than its table");
    for (uint32_t i = 0; i < c; ++i) sync.push_back(readU32(body, i * 4ull));
  }

  // One pass for a given length in this track's ticks.
  auto buildPass = [&](uint64_t ticks) {
    PassTables pt;
    uint32_t m = uint32_t(std::upper_bound(starts.begin(), starts.end(), ticks - 1) - starts.begin());
    m = std::max<uint32_t>(m, 1);
    uint64_t last = ticks > starts[m - 1] ? ticks - starts[m - 1] : 1;
    need(last <= kU32Max, "sample duration no longer fits its field");
    pt.samples = m;
    // stts: runs over the first m - 1 samples, then the adjusted last sample.
    uint32_t i = 0;
    while (i + 1 < m) {
      uint32_t j = i;
      while (j + 1 < m && deltas[j] == deltas[i]) ++j;
      writeU32(pt.stts, j - i);
      writeU32(pt.stts, deltas[i]);
      ++pt.sttsEntries;
      i = j;
    }
    writeU32(pt.stts, 1);
    writeU32(pt.stts, uint32_t(last));
    ++pt.sttsEntries;
    if (!cttsPerSample.empty()) {
      uint32_t a = 0;
      while (a < m) {
        uint32_t b = a;
        while (b < m && cttsPerSample[b] == cttsPerSample[a]) ++b;
        writeU32(pt.ctts, b - a);
        writeU32(pt.ctts, cttsPerSample[a]);
        ++pt.cttsEntries;
        a = b;
      }
    }
    if (constSize == 0) {
      pt.stsz.assign(sizes.begin(), sizes.begin() + size_t(m) * 4);
      pt.stszEntries = m;
    }
    // Chunks holding the first m samples; the last one may be used only in part.
    uint64_t covered = 0;
    uint32_t c = 0;
    uint32_t lastSamples = 0;
    while (covered < m) {
      lastSamples = uint32_t(std::min<uint64_t>(layout.samples[c], m - covered));
      covered += lastSamples;
      ++c;
    }
    pt.chunks = c;
    size_t width = wide ? 8 : 4;
    pt.stco.assign(offsets.begin(), offsets.begin() + size_t(c) * width);
    pt.chunkEntries = c;
    for (uint32_t k = 0; k < c; ++k) {
      uint32_t spc = k + 1 == c ? lastSamples : layout.samples[k];
      if (pt.stsc.empty() || pt.stsc.back()[1] != spc || pt.stsc.back()[2] != layout.desc[k]) {
        pt.stsc.push_back({k + 1, spc, layout.desc[k]});
      }
    }
    for (uint32_t s : sync) {
      if (s >= 1 && s <= m) pt.stss.push_back(s);
    }
    return pt;
  };

  // Pass k spans [R(k), R(k + 1)) where R(j) = round(j * refPass * timescale / refTimescale).
  auto boundary = [&](uint64_t j) -> uint64_t {
    unsigned __int128 num = (unsigned __int128)j * refPassTicks * mh.timescale;
    unsigned __int128 q = (num + refTimescale / 2) / refTimescale;
    need(q <= (unsigned __int128)std::numeric_limits<int64_t>::max(), "track too long");
    return uint64_t(q);
  };

  std::map<uint64_t, PassTables> passes;  // by length; the lengths of all passes differ by at most one tick
  Bytes stts, ctts, stsz, stco, stscOut, stssOut;
  uint64_t sttsN = 0, cttsN = 0, stszN = 0, chunkN = 0, stscN = 0, stssN = 0;
  uint64_t sampleBase = 0, chunkBase = 0;
  uint64_t prev = 0;
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t next = boundary(k + 1);
    uint64_t ticks = next - prev;
    prev = next;
    if (ticks == 0) return false;
    auto it = passes.find(ticks);
    if (it == passes.end()) it = passes.emplace(ticks, buildPass(ticks)).first;
    const PassTables& pt = it->second;
    stts.insert(stts.end(), pt.stts.begin(), pt.stts.end());
    sttsN += pt.sttsEntries;
    ctts.insert(ctts.end(), pt.ctts.begin(), pt.ctts.end());
    cttsN += pt.cttsEntries;
    stsz.insert(stsz.end(), pt.stsz.begin(), pt.stsz.end());
    stszN += pt.samples;
    stco.insert(stco.end(), pt.stco.begin(), pt.stco.end());
    chunkN += pt.chunkEntries;
    for (const auto& e : pt.stsc) {
      need(chunkBase + e[0] <= kU32Max, "chunk number no longer fits its field");
      writeU32(stscOut, uint32_t(chunkBase + e[0]));
      writeU32(stscOut, e[1]);
      writeU32(stscOut, e[2]);
      ++stscN;
    }
    for (uint32_t s : pt.stss) {
      need(sampleBase + s <= kU32Max, "sample number no longer fits its field");
      writeU32(stssOut, uint32_t(sampleBase + s));
      ++stssN;
    }
    sampleBase += pt.samples;
    chunkBase += pt.chunks;
  }
  for (uint64_t v : {sttsN, cttsN, stszN, chunkN, stscN, stssN}) need(v <= kU32Max, "table count no longer fits");

  auto table = [](ByteView old, uint64_t count, const Bytes& body) {
    Bytes out;
    out.reserve(8 + body.size());
    writeU32(out, readU32(old, 0));
    writeU32(out, uint32_t(count));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  t.stts->setPayload(table(t.stts->payload(), sttsN, stts));
  if (t.ctts) t.ctts->setPayload(table(t.ctts->payload(), cttsN, ctts));
  {
    Bytes out;
    writeU32(out, readU32(szp, 0));
    writeU32(out, constSize);
    writeU32(out, uint32_t(stszN));
    if (constSize == 0) out.insert(out.end(), stsz.begin(), stsz.end());
    t.stsz->setPayload(std::move(out));
  }
  chunkAtom->setPayload(table(cp, chunkN, stco));
  t.stsc->setPayload(table(t.stsc->payload(), stscN, stscOut));
  if (t.stss) t.stss->setPayload(table(t.stss->payload(), stssN, stssOut));

  // The media now lasts exactly n reference passes; the movie-timescale durations follow the
  // usual multiplication.
  writeDuration(*mdhd, MovExtender::DurationBox::Mdhd, prev);
  if (Atom* tkhd = trak.find(kTkhd)) MovExtender::multiplyDuration(*tkhd, n, MovExtender::DurationBox::Tkhd);
  if (Atom* edts = trak.find(kEdts)) MovExtender::multiplyElst(*edts, n);
  return true;
}

// The Part-of-the-format rewrite: every table repeated n times.
void processTrack(Atom& trak, uint64_t n) {
  Atom* stbl = trak.findPath({kMdia, kMinf, kStbl});
  if (!stbl) return;
  TrackTables t = findTables(*stbl);
  uint32_t chunkCount = 0;
  if (t.stco) chunkCount = readU32(t.stco->payload(), 4);
  else if (t.co64) chunkCount = readU32(t.co64->payload(), 4);
  uint32_t sampleCount = t.stsz ? readU32(t.stsz->payload(), 8) : 0;
  if (t.stts) MovExtender::multiplyStts(*t.stts, n);
  if (t.stsc) MovExtender::multiplyStsc(*t.stsc, n, chunkCount);
  if (t.stsz) MovExtender::multiplyStsz(*t.stsz, n);
  if (t.stco) MovExtender::multiplyStco(*t.stco, n);
  if (t.co64) MovExtender::multiplyStts(*t.co64, n);
  if (t.stss) MovExtender::multiplyStss(*t.stss, n, sampleCount);
  if (t.ctts) MovExtender::multiplyStts(*t.ctts, n);
  if (Atom* tkhd = trak.find(kTkhd)) MovExtender::multiplyDuration(*tkhd, n, MovExtender::DurationBox::Tkhd);
  if (Atom* mdhd = trak.findPath({kMdia, kMdhd})) MovExtender::multiplyDuration(*mdhd, n, MovExtender::DurationBox::Mdhd);
  if (Atom* edts = trak.find(kEdts)) MovExtender::multiplyElst(*edts, n);
}

uint64_t sttsTicks(const Atom* stts) {
  if (!stts) return 0;
  uint64_t total = 0;
  for (const Run& r : readRuns(stts->payload())) total += uint64_t(r.count) * r.value;
  return total;
}

// Every chunk must lie in the media data we keep, or the output would point at nothing.
void checkChunksInside(const Atom& stbl, uint64_t begin, uint64_t end) {
  if (const Atom* stco = stbl.find(kStco)) {
    ByteView p = stco->payload();
    uint32_t n = readU32(p, 4);
    ByteView body = slice(p, 8, uint64_t(n) * 4, "entry count larger than its table");
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t o = readU32(body, i * 4ull);
      need(o >= begin && o < end, "a chunk lies outside the media data");
    }
  }
  if (const Atom* co64 = stbl.find(kCo64)) {
    ByteView p = co64->payload();
    uint32_t n = readU32(p, 4);
    ByteView body = slice(p, 8, uint64_t(n) * 8, "entry count larger than its table");
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t o = readU64(body, i * 8ull);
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

}  // namespace

// ---- byte access ----

std::string fourccText(uint32_t type) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((type >> (24 - 8 * i)) & 0xff);
  return s;
}

uint32_t readU32(ByteView b, size_t off) {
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
  static constexpr uint32_t kContainers[] = {fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"),
                                             fourcc("stbl"), fourcc("dinf"), fourcc("edts"), fourcc("udta"),
                                             fourcc("meta"), fourcc("ilst"), fourcc("sinf"), fourcc("schi"),
                                             fourcc("tref")};
  return std::find(std::begin(kContainers), std::end(kContainers), t) != std::end(kContainers);
}

std::span<uint8_t> Atom::mutablePayload() {
  if (!owned_) owned_ = Bytes(view_.begin(), view_.end());
  return std::span<uint8_t>(*owned_);
}

Atom* Atom::find(uint32_t t) {
  for (auto& c : children)
    if (c.type == t) return &c;
  return nullptr;
}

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
  writeU32(out, uint32_t(writtenSize()));
  writeU32(out, type);
  if (container) {
    for (const auto& c : children) c.serializeInto(out);
  } else {
    ByteView p = payload();
    out.insert(out.end(), p.begin(), p.end());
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
  while (pos <= end && end - pos >= 8) {
    uint64_t size = readU32(bytes, pos);
    uint32_t header = 8;
    if (size == 1) {
      if (end - pos < 16) break;
      size = readU64(bytes, pos + 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size < 8 || size < header || size > end - pos) break;
    Atom a;
    a.type = readU32(bytes, pos + 4);
    a.sourceOffset = pos;
    a.headerSize = header;
    if (isContainerType(a.type) && depth < kMaxDepth) {
      a.container = true;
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

// ---- table rewriters ----

void MovExtender::multiplyStts(Atom& atom, uint64_t n) {
  ByteView p = atom.payload();
  uint32_t vf = readU32(p, 0);
  uint32_t count = readU32(p, 4);
  ByteView block = slice(p, 8, uint64_t(count) * 8, "entry count larger than its table");
  Bytes out;
  out.reserve(8 + block.size() * n);
  writeU32(out, vf);
  writeU32(out, mul32(count, n, "entry count no longer fits"));
  appendBlock(out, block, n);
  atom.setPayload(std::move(out));
}

void MovExtender::multiplyStco(Atom& atom, uint64_t n) {
  ByteView p = atom.payload();
  uint32_t vf = readU32(p, 0);
  uint32_t count = readU32(p, 4);
  ByteView block = slice(p, 8, uint64_t(count) * 4, "entry count larger than its table");
  Bytes out;
  out.reserve(8 + block.size() * n);
  writeU32(out, vf);
  writeU32(out, mul32(count, n, "entry count no longer fits"));
  appendBlock(out, block, n);
  atom.setPayload(std::move(out));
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
  if (sampleSize == 0) {
    ByteView block = slice(p, 12, uint64_t(count) * 4, "sample count larger than its table");
    out.reserve(12 + block.size() * n);
    appendBlock(out, block, n);
  }
  atom.setPayload(std::move(out));
}

namespace {
// Repeats a table of `stride`-byte entries n times; the u32 at the start of each entry (a chunk
// or sample number) grows by `delta` with every pass.
void repeatShiftedTable(Atom& atom, uint64_t n, uint32_t stride, uint32_t delta, const char* overflowMessage) {
  ByteView p = atom.payload();
  uint32_t vf = readU32(p, 0);
  uint32_t count = readU32(p, 4);
  ByteView block = slice(p, 8, uint64_t(count) * stride, "entry count larger than its table");
  Bytes out;
  out.reserve(8 + block.size() * n);
  writeU32(out, vf);
  writeU32(out, mul32(count, n, "entry count no longer fits"));
  Bytes pass(block.begin(), block.end());
  for (uint64_t k = 0; k < n; ++k) {
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t v = uint64_t(readU32(block, uint64_t(i) * stride)) + k * delta;
      need(v <= kU32Max, overflowMessage);
      putU32(pass, uint64_t(i) * stride, uint32_t(v));
    }
    out.insert(out.end(), pass.begin(), pass.end());
  }
  atom.setPayload(std::move(out));
}
}  // namespace

void MovExtender::multiplyStsc(Atom& atom, uint64_t n, uint32_t chunkCount) {
  repeatShiftedTable(atom, n, 12, chunkCount, "chunk number no longer fits");
}

void MovExtender::multiplyStss(Atom& atom, uint64_t n, uint32_t sampleCount) {
  repeatShiftedTable(atom, n, 4, sampleCount, "sample number no longer fits");
}

void MovExtender::multiplyElst(Atom& edts, uint64_t n) {
  Atom* elst = edts.find(kElst);
  if (!elst || elst->container) return;
  auto p = elst->mutablePayload();
  uint8_t version = readU8(p, 0);
  uint32_t count = readU32(p, 4);
  size_t entry = version == 0 ? 12 : 20;
  slice(p, 8, uint64_t(count) * entry, "entry count larger than its table");
  for (uint32_t i = 0; i < count; ++i) {
    size_t off = 8 + size_t(i) * entry;
    if (version == 0) {
      putU32(p, off, mul32(readU32(p, off), n, "edit duration no longer fits"));
    } else {
      uint64_t d = readU64(p, off);
      need(n == 0 || d <= std::numeric_limits<uint64_t>::max() / n, "edit duration no longer fits");
      putU64(p, off, d * n);
    }
  }
}

void MovExtender::multiplyDuration(Atom& atom, uint64_t n, DurationBox box) {
  ByteView p = atom.payload();
  uint8_t version = readU8(p, 0);
  size_t off = durationOffset(version, box);
  uint64_t d = version == 0 ? readU32(p, off) : readU64(p, off);
  need(n == 0 || d <= std::numeric_limits<uint64_t>::max() / n, "duration no longer fits");
  writeDuration(atom, box, d * n);
}

void MovExtender::adjustChunkOffsets(Atom& stbl, int64_t shift) {
  if (Atom* stco = stbl.find(kStco)) {
    auto p = stco->mutablePayload();
    uint32_t n = readU32(p, 4);
    slice(p, 8, uint64_t(n) * 4, "entry count larger than its table");
    for (uint32_t i = 0; i < n; ++i) {
      int64_t v = int64_t(readU32(p, 8 + i * 4ull)) + shift;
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
      need(o <= uint64_t(std::numeric_limits<int64_t>::max()), "chunk offset out of range");
      int64_t v = int64_t(o) + shift;
      need(v >= 0, "chunk offset out of range");
      putU64(p, 8 + i * 8ull, uint64_t(v));
    }
  }
}

// ---- entry operations ----

std::optional<GenerateResult> MovExtender::generate(ByteView bytes, bool stripAudio, double targetSeconds) {
  std::vector<Atom> top = parseAtoms(bytes, 0, bytes.size());
  Atom* ftyp = nullptr;
  Atom* mdat = nullptr;
  Atom* moov = nullptr;
  for (auto& a : top) {
    if (a.type == kFtyp) ftyp = &a;
    else if (a.type == kMdat) mdat = &a;
    else if (a.type == kMoov) moov = &a;
  }
  if (!ftyp || !mdat || !moov || !moov->container) return std::nullopt;
  const uint64_t mdatPayloadPos = mdat->sourceOffset + mdat->headerSize;
  const uint64_t mdatEnd = mdatPayloadPos + mdat->payload().size();

  Atom* video = nullptr;
  for (auto& c : moov->children) {
    if (c.type == kTrak && trackHandler(c) == kVide) {
      video = &c;
      break;
    }
  }
  if (!video) return std::nullopt;
  Atom* videoMdhd = video->findPath({kMdia, kMdhd});
  if (!videoMdhd) return std::nullopt;
  MediaHeader vh = readMediaHeader(videoMdhd->payload());
  if (vh.timescale == 0 || vh.duration == 0) return std::nullopt;
  const double playSeconds = double(vh.duration) / double(vh.timescale);

  if (Atom* mvhd = moov->find(kMvhd)) {
    MediaHeader mh = readMediaHeader(mvhd->payload());
    if (mh.timescale > 0 && mh.duration > 0 && double(mh.duration) / double(mh.timescale) >= targetSeconds) {
      return GenerateResult::notNeeded();
    }
  }
  const double repeat = std::ceil(targetSeconds / playSeconds);
  if (repeat <= 1.0) return GenerateResult::notNeeded();
  if (!(repeat <= double(kMaxRepeatCount))) throw LoopError("clip too short: the repeat count would be unbounded");
  const uint64_t n = uint64_t(repeat);

  if (stripAudio) {
    std::erase_if(moov->children, [](const Atom& c) { return c.type == kTrak && trackHandler(c) == kSoun; });
    video = nullptr;
    for (auto& c : moov->children) {
      if (c.type == kTrak && trackHandler(c) == kVide) {
        video = &c;
        break;
      }
    }
  }

  // Refuse what cannot be rewritten soundly before touching anything.
  uint64_t growth = 0;
  for (auto& c : moov->children) {
    if (c.type != kTrak) continue;
    const Atom* stbl = c.findPath({kMdia, kMinf, kStbl});
    if (!stbl) continue;
    if (stbl->find(kStz2) && !stbl->find(kStsz)) throw LoopError("compact sample sizes (stz2) are not supported");
    checkChunksInside(*stbl, mdatPayloadPos, mdatEnd);
    growth += tableBytes(*stbl) * n;
  }
  if (growth > kMaxTableBytes) throw LoopError("the repeated sample tables would be too large");
  // Durations that would overflow their fields refuse the file before any table is rebuilt.
  {
    Atom probe;
    auto check = [&](const Atom* a, DurationBox box) {
      if (!a || a->container) return;
      probe = *a;
      multiplyDuration(probe, n, box);
    };
    check(moov->find(kMvhd), DurationBox::Mvhd);
    for (auto& c : moov->children) {
      if (c.type != kTrak) continue;
      check(c.find(kTkhd), DurationBox::Tkhd);
      check(c.findPath({kMdia, kMdhd}), DurationBox::Mdhd);
      if (const Atom* edts = c.find(kEdts)) {
        Atom copy = *edts;
        multiplyElst(copy, n);
      }
    }
  }

  // The reference pass: the video track's own sample durations (what is actually repeated),
  // or its media duration when it has no stts.
  uint64_t refPass = vh.duration;
  if (Atom* vstts = video->findPath({kMdia, kMinf, kStbl, kStts})) {
    uint64_t ticks = sttsTicks(vstts);
    if (ticks > 0) refPass = ticks;
  }

  for (auto& c : moov->children) {
    if (c.type != kTrak) continue;
    Atom* stbl = c.findPath({kMdia, kMinf, kStbl});
    if (&c != video && stbl && rewriteInStep(c, *stbl, n, refPass, vh.timescale)) continue;
    processTrack(c, n);
  }
  if (Atom* mvhd = moov->find(kMvhd)) multiplyDuration(*mvhd, n, DurationBox::Mvhd);

  const uint64_t ftypSize = ftyp->writtenSize();
  const int64_t shift = int64_t(ftypSize + 8) - int64_t(mdatPayloadPos);
  if (shift != 0) {
    for (auto& c : moov->children) {
      if (c.type != kTrak) continue;
      if (Atom* stbl = c.findPath({kMdia, kMinf, kStbl})) adjustChunkOffsets(*stbl, shift);
    }
  }

  Atom outMdat;
  outMdat.type = kMdat;
  outMdat.setView(mdat->payload());
  const uint64_t total = ftypSize + outMdat.writtenSize() + moov->writtenSize();
  GenerateResult result;
  result.bytes.reserve(size_t(total));
  ftyp->serializeInto(result.bytes);
  outMdat.serializeInto(result.bytes);
  moov->serializeInto(result.bytes);
  result.originalDurationMs = std::llround(playSeconds * 1000.0);
  result.isNotNeeded = false;
  return result;
}

bool MovExtender::isFragmentedMp4(ByteView b) {
  size_t pos = 0;
  while (pos <= b.size() && b.size() - pos >= 8) {
    uint64_t size = readU32(b, pos);
    if (size == 1 && b.size() - pos >= 16) size = readU64(b, pos + 8);
    if (size < 8) return false;
    if (readU32(b, pos + 4) == kMoof) return true;
    if (size > b.size() - pos) return false;
    pos += size_t(size);
  }
  return false;
}

bool MovExtender::hasUncompressedAudio(ByteView bytes) {
  static constexpr uint32_t kPcm[] = {fourcc("sowt"), fourcc("twos"), fourcc("in24"), fourcc("in32"), fourcc("lpcm"),
                                      fourcc("raw "), fourcc("NONE"), fourcc("ulaw"), fourcc("alaw")};
  std::vector<Atom> top = parseAtoms(bytes, 0, bytes.size());
  const Atom* moov = nullptr;
  for (const auto& a : top) {
    if (a.type == kMoov) {
      moov = &a;
      break;
    }
  }
  if (!moov) return false;
  for (const auto& c : moov->children) {
    if (c.type != kTrak || trackHandler(c) != kSoun) continue;
    const Atom* stsd = c.findPath({kMdia, kMinf, kStbl, kStsd});
    if (!stsd || stsd->container || stsd->payload().size() < 16) continue;
    uint32_t code = readU32(stsd->payload(), 12);
    if (std::find(std::begin(kPcm), std::end(kPcm), code) != std::end(kPcm)) return true;
  }
  return false;
}

}  // namespace quorvel::loop
