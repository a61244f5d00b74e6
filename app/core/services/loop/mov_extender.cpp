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
    case MovExtender::DurationBox::Mdhd: return version == 0 ? 16 : 24;
    case MovExtender::DurationBox::Tkhd: return version == 0 ? 20 : 28;
  }
  return 16;
}

using DurationBox = MovExtender::DurationBox;

// Rewrites a version-0 time header (mvhd, mdhd, tkhd) in its version-1 form, whose times and
// duration are 64-bit; every field keeps its value. A duration that no longer fits 32 bits is
// widened this way instead of refusing the file.
void widenToVersion1(Atom& atom, DurationBox box) {
  ByteView p = atom.payload();
  if (readU8(p, 0) != 0) return;
  const size_t fixed = box == DurationBox::Tkhd ? 24 : 20;  // the fields that change width
  need(p.size() >= fixed, "time header too short");
  Bytes out;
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
  atom.setPayload(std::move(out));
}

uint64_t readDuration(const Atom& atom, DurationBox box) {
  ByteView p = atom.payload();
  uint8_t version = readU8(p, 0);
  size_t off = durationOffset(version, box);
  return version == 0 ? readU32(p, off) : readU64(p, off);
}

void writeDuration(Atom& atom, DurationBox box, uint64_t value) {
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

// value * num / den rounded to the nearest integer, checked.
uint64_t rescale(uint64_t value, uint64_t num, uint64_t den) {
  need(den != 0, "timescale 0");
  unsigned __int128 q = ((unsigned __int128)value * num + den / 2) / den;
  need(q <= (unsigned __int128)std::numeric_limits<int64_t>::max(), "duration out of range");
  return uint64_t(q);
}

// ---- edit lists ----

struct Edit {
  uint64_t duration = 0;  // movie timescale
  int64_t mediaTime = 0;  // track timescale; -1 for an empty edit
  uint32_t rate = 0x00010000;
};

struct EditList {
  uint32_t versionFlags = 0;
  std::vector<Edit> edits;
  // Empty edits before the first media edit: where the track starts in the presentation.
  size_t leadingEmpty() const {
    size_t i = 0;
    while (i < edits.size() && edits[i].mediaTime == -1) ++i;
    return i;
  }
  uint64_t emptyDuration() const {
    uint64_t d = 0;
    for (size_t i = 0; i < leadingEmpty(); ++i) d += edits[i].duration;
    return d;
  }
  // An optional start offset followed by exactly one media edit.
  bool simple() const { return edits.size() == leadingEmpty() + 1; }
  uint64_t total() const {
    uint64_t d = 0;
    for (const Edit& e : edits) {
      need(d + e.duration >= d, "edit list too long");
      d += e.duration;
    }
    return d;
  }
};

std::optional<EditList> readEdits(const Atom& trak) {
  const Atom* elst = trak.findPath({kEdts, kElst});
  if (!elst || elst->container) return std::nullopt;
  ByteView p = elst->payload();
  EditList list;
  list.versionFlags = readU32(p, 0);
  const bool v0 = readU8(p, 0) == 0;
  const uint32_t count = readU32(p, 4);
  const size_t entry = v0 ? 12 : 20;
  ByteView body = slice(p, 8, uint64_t(count) * entry, "entry count larger than its table");
  list.edits.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t o = size_t(i) * entry;
    Edit e;
    if (v0) {
      e.duration = readU32(body, o);
      e.mediaTime = int32_t(readU32(body, o + 4));
      e.rate = readU32(body, o + 8);
    } else {
      e.duration = readU64(body, o);
      e.mediaTime = int64_t(readU64(body, o + 8));
      e.rate = readU32(body, o + 16);
    }
    list.edits.push_back(e);
  }
  return list;
}

// Writes the list back into the track's elst, in version 0 unless a value needs version 1.
void writeEdits(Atom& trak, const EditList& list) {
  Atom* elst = trak.findPath({kEdts, kElst});
  if (!elst || elst->container) return;
  bool wide = (list.versionFlags >> 24) != 0;
  for (const Edit& e : list.edits) {
    if (e.duration > kU32Max || e.mediaTime < std::numeric_limits<int32_t>::min() ||
        e.mediaTime > std::numeric_limits<int32_t>::max())
      wide = true;
  }
  need(list.edits.size() <= kU32Max, "edit list too long");
  Bytes out;
  out.reserve(8 + list.edits.size() * (wide ? 20 : 12));
  writeU32(out, (uint32_t(wide ? 1 : 0) << 24) | (list.versionFlags & 0xffffffu));
  writeU32(out, uint32_t(list.edits.size()));
  for (const Edit& e : list.edits) {
    if (wide) {
      writeU64(out, e.duration);
      writeU64(out, uint64_t(e.mediaTime));
    } else {
      writeU32(out, uint32_t(e.duration));
      writeU32(out, uint32_t(int32_t(e.mediaTime)));
    }
    writeU32(out, e.rate);
  }
  elst->setPayload(std::move(out));
}

// ---- a track's sample tables ----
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

// Start of video pass j in a track counting `timescale` ticks a second: j passes converted
// exactly and rounded once, so the rounding never accumulates over the passes.
uint64_t passBoundary(uint64_t j, uint64_t refPassTicks, uint32_t refTimescale, uint32_t timescale) {
  unsigned __int128 num = (unsigned __int128)j * refPassTicks * timescale;
  unsigned __int128 q = (num + refTimescale / 2) / refTimescale;
  need(q <= (unsigned __int128)std::numeric_limits<int64_t>::max(), "track too long");
  return uint64_t(q);
}

// How a track other than the video follows it: n passes of the video's pass, starting its
// content where its edit says, and reaching far enough to end with the video.
struct StepPlan {
  uint64_t passes = 0;
  uint64_t refPassTicks = 0;  // the video pass, in the video's ticks
  uint32_t refTimescale = 0;
  uint64_t mediaStart = 0;  // media time of the track's edit (a sound track's priming)
  uint64_t mediaEnd = 0;    // the media time the track must reach; 0: the end of the last pass
};

// Writes a table payload: version/flags of the old one, the entry count, the entries.
Bytes tablePayload(ByteView old, uint64_t count, const Bytes& body) {
  need(count <= kU32Max, "table count no longer fits");
  Bytes out;
  out.reserve(8 + body.size());
  writeU32(out, readU32(old, 0));
  writeU32(out, uint32_t(count));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Writes a sample size table: version/flags of the old one, the size every sample shares (0:
// each has its own, listed after the count), the sample count, and the sizes when listed.
Bytes sampleSizePayload(ByteView old, uint32_t constSize, uint64_t count, const Bytes& sizes) {
  Bytes out;
  writeU32(out, readU32(old, 0));
  writeU32(out, constSize);
  writeU32(out, uint32_t(count));
  if (constSize == 0) out.insert(out.end(), sizes.begin(), sizes.end());
  return out;
}

// Rewrites a sound track whose samples are codec frames of one length F (AAC, for instance) in
// step with the video. A decoder plays every frame whole and back to back, so a pass sounds for
// its number of frames times F, whatever the table says of them; repeated as written, the
// encoder's priming (the frames before the edit's start) and a last frame the table shortens
// would play in every pass, and the sound would run slow against the picture. So:
//  - the priming frames play once, at the start; later passes start on the first frame of the
//    content, which the decoder takes on from the end of the previous pass;
//  - each pass keeps as many whole frames as bring the track nearest to where the next pass of
//    the video starts (the content then starts each pass where it starts the first one against
//    the picture) and leaves out the frames beyond; the last pass runs to the end of the video;
//  - a pass longer than the content is made up with the priming frames, which decode to near
//    silence and lead into the next pass as they lead into the content in the source; sound
//    shorter than the picture by more than that cannot be kept in step without a gap the
//    decoder would not play, and the file is refused;
//  - every frame of the content lasts F in the table, so the table and the sound agree.
// Returns false when the track is not such a run of frames (the caller then keeps it in step by
// its timeline). `mediaTotal` receives the track's new length in its own ticks.
bool rewriteFramesInStep(Atom& trak, Atom& stbl, const StepPlan& plan, uint64_t* mediaTotal) {
  const uint64_t n = plan.passes, refPassTicks = plan.refPassTicks, primingTicks = plan.mediaStart;
  const uint32_t refTimescale = plan.refTimescale;
  Atom* mdhd = trak.findPath({kMdia, kMdhd});
  if (!mdhd) return false;
  const MediaHeader mh = readMediaHeader(mdhd->payload());
  if (mh.timescale == 0 || refTimescale == 0 || refPassTicks == 0) return false;
  TrackTables t = findTables(stbl);
  if (!t.stts || !t.stsz || !t.stsc || (!t.stco && !t.co64) || t.ctts) return false;

  const std::vector<Run> runs = readRuns(t.stts->payload());
  ByteView szp = t.stsz->payload();
  const uint32_t constSize = readU32(szp, 4);
  const uint32_t s = readU32(szp, 8);
  ByteView sizes;
  if (constSize == 0) sizes = slice(szp, 12, uint64_t(s) * 4, "sample count larger than its table");
  uint64_t counted = 0;
  std::map<uint32_t, uint64_t> histogram;
  for (const Run& r : runs) {
    counted += r.count;
    histogram[r.value] += r.count;
  }
  if (counted != s || s == 0 || s > kMaxInStepSamples) return false;
  // The frame length: the most common sample duration.
  uint32_t frame = 0;
  uint64_t most = 0;
  for (const auto& [value, count] : histogram) {
    if (count > most) most = count, frame = value;
  }
  if (frame == 0) return false;
  std::vector<uint32_t> deltas;
  deltas.reserve(s);
  for (const Run& r : runs) deltas.insert(deltas.end(), r.count, r.value);

  // A run of equal frames, apart from a few whose table durations are off by the rounding of
  // the timestamps they were muxed from.
  if (most < uint64_t(s) - uint64_t(s) / 10) return false;
  // The lead-in, played once: the priming (the frames that end at or before the edit's start),
  // then any frame the table stretches beyond a frame's length, which holds a gap before the
  // content (a remuxed fragmented file puts the priming there).
  uint32_t first = 0;         // first frame of the content
  uint64_t contentStart = 0;  // where it starts in the source
  while (first < s && contentStart + deltas[first] <= primingTicks) contentStart += deltas[first++];
  while (first + 1 < s && deltas[first] > frame) contentStart += deltas[first++];
  if (first == s) return false;
  const uint64_t contentFrames = s - first;

  // Where each sample lies in the file, and its chunk.
  Atom* chunkAtom = t.stco ? t.stco : t.co64;
  const bool wide = !t.stco;
  ByteView cp = chunkAtom->payload();
  const uint32_t chunkCount = readU32(cp, 4);
  ByteView offsets = slice(cp, 8, uint64_t(chunkCount) * (wide ? 8 : 4), "entry count larger than its table");
  const ChunkLayout layout = expandStsc(t.stsc->payload(), chunkCount);
  auto sizeOf = [&](uint32_t i) -> uint64_t { return constSize ? constSize : readU32(sizes, i * 4ull); };
  std::vector<uint64_t> where(s);
  std::vector<uint32_t> chunkOf(s);
  {
    uint32_t i = 0;
    for (uint32_t c = 0; c < chunkCount && i < s; ++c) {
      uint64_t at = wide ? readU64(offsets, c * 8ull) : readU32(offsets, c * 4ull);
      for (uint32_t k = 0; k < layout.samples[c] && i < s; ++k, ++i) {
        where[i] = at;
        chunkOf[i] = c;
        at += sizeOf(i);
      }
    }
    if (i < s) return false;
  }
  std::vector<bool> sync;
  if (t.stss) {
    ByteView sp = t.stss->payload();
    const uint32_t c = readU32(sp, 4);
    ByteView body = slice(sp, 8, uint64_t(c) * 4, "entry count larger than its table");
    sync.assign(s, false);
    for (uint32_t k = 0; k < c; ++k) {
      const uint32_t number = readU32(body, k * 4ull);
      if (number >= 1 && number <= s) sync[number - 1] = true;
    }
  }

  // The new tables, frame by frame.
  Bytes sttsOut, stszOut, chunkOut, stscOut, stssOut;
  uint64_t sttsN = 0, samplesN = 0, chunkN = 0, stscN = 0, stssN = 0;
  uint32_t runValue = 0;
  uint64_t runCount = 0;
  auto flushRun = [&] {
    for (uint64_t left = runCount; left > 0;) {
      const uint32_t part = uint32_t(std::min<uint64_t>(left, kU32Max));
      writeU32(sttsOut, part);
      writeU32(sttsOut, runValue);
      ++sttsN;
      left -= part;
    }
    runCount = 0;
  };
  bool chunkOpen = false;
  uint32_t openSource = 0, openSamples = 0, lastSpc = 0, lastDesc = 0;
  uint64_t openAt = 0, openNext = 0;
  auto closeChunk = [&] {
    if (!chunkOpen) return;
    ++chunkN;
    if (wide) {
      writeU64(chunkOut, openAt);
    } else {
      need(openAt <= kU32Max, "chunk offset no longer fits");
      writeU32(chunkOut, uint32_t(openAt));
    }
    const uint32_t desc = layout.desc[openSource];
    if (stscN == 0 || openSamples != lastSpc || desc != lastDesc) {
      need(chunkN <= kU32Max, "chunk number no longer fits its field");
      writeU32(stscOut, uint32_t(chunkN));
      writeU32(stscOut, openSamples);
      writeU32(stscOut, desc);
      ++stscN;
      lastSpc = openSamples;
      lastDesc = desc;
    }
    chunkOpen = false;
  };
  uint64_t pos = 0;
  auto addFrame = [&](uint32_t i, uint64_t duration) {
    need(duration <= kU32Max, "sample duration no longer fits its field");
    if (runCount > 0 && runValue != uint32_t(duration)) flushRun();
    runValue = uint32_t(duration);
    ++runCount;
    if (constSize == 0) writeU32(stszOut, readU32(sizes, i * 4ull));
    ++samplesN;
    // A frame stays in the open chunk only when it follows the previous one there.
    if (!chunkOpen || chunkOf[i] != openSource || where[i] != openNext) {
      closeChunk();
      chunkOpen = true;
      openSource = chunkOf[i];
      openAt = where[i];
      openSamples = 0;
    }
    ++openSamples;
    openNext = where[i] + sizeOf(i);
    if (!sync.empty() && sync[i]) {
      need(samplesN <= kU32Max, "sample number no longer fits its field");
      writeU32(stssOut, uint32_t(samplesN));
      ++stssN;
    }
    pos += duration;
  };

  auto boundary = [&](uint64_t j) { return passBoundary(j, refPassTicks, refTimescale, mh.timescale); };
  for (uint32_t i = 0; i < first; ++i) addFrame(i, deltas[i]);
  for (uint64_t k = 0; k < n; ++k) {
    const bool lastPass = k + 1 == n;
    // Where the content of the next pass starts; after the last pass, where the video ends.
    const uint64_t target =
        lastPass ? std::max(boundary(n) + primingTicks, plan.mediaEnd) : boundary(k + 1) + contentStart;
    uint64_t want = 0;
    if (target > pos) want = lastPass ? (target - pos + frame - 1) / frame : (target - pos + frame / 2) / frame;
    const uint64_t content = std::min(want, contentFrames);
    const uint64_t fill = std::min<uint64_t>(want - content, first);
    need(content + fill == want, "the sound is shorter than the picture by more than its priming");
    for (uint64_t j = 0; j < content; ++j) addFrame(uint32_t(first + j), frame);
    for (uint64_t j = 0; j < fill; ++j) addFrame(uint32_t(first - fill + j), frame);
  }
  flushRun();
  closeChunk();
  need(samplesN <= kU32Max, "sample count no longer fits");

  t.stts->setPayload(tablePayload(t.stts->payload(), sttsN, sttsOut));
  t.stsz->setPayload(sampleSizePayload(szp, constSize, samplesN, stszOut));
  chunkAtom->setPayload(tablePayload(cp, chunkN, chunkOut));
  t.stsc->setPayload(tablePayload(t.stsc->payload(), stscN, stscOut));
  if (t.stss) t.stss->setPayload(tablePayload(t.stss->payload(), stssN, stssOut));
  writeDuration(*mdhd, DurationBox::Mdhd, pos);
  *mediaTotal = pos;
  return true;
}

// Rewrites a track whose samples are not played as one continuous stream (subtitles, timecode,
// and sound tracks that are not a run of equal codec frames) so that every pass lasts exactly as
// long as the video's pass (rounded per pass, so the error never accumulates): samples that start
// after the end of the video pass are left out of that pass, and the last kept sample is
// shortened or lengthened to meet it. Returns false when the tables are not consistent enough to
// do this; the caller then repeats the track as it is. `mediaTotal` receives the track's new
// length in its own ticks.
bool rewriteTimelineInStep(Atom& trak, Atom& stbl, const StepPlan& plan, uint64_t* mediaTotal) {
  const uint64_t n = plan.passes, refPassTicks = plan.refPassTicks;
  const uint32_t refTimescale = plan.refTimescale;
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

  auto boundary = [&](uint64_t j) { return passBoundary(j, refPassTicks, refTimescale, mh.timescale); };

  std::map<uint64_t, PassTables> passes;  // by length; the lengths of all passes differ by at most one tick
  Bytes stts, ctts, stsz, stco, stscOut, stssOut;
  uint64_t sttsN = 0, cttsN = 0, stszN = 0, chunkN = 0, stscN = 0, stssN = 0;
  uint64_t sampleBase = 0, chunkBase = 0;
  uint64_t prev = 0;
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t next = k + 1 == n ? std::max(boundary(n), plan.mediaEnd) : boundary(k + 1);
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

  t.stts->setPayload(tablePayload(t.stts->payload(), sttsN, stts));
  if (t.ctts) t.ctts->setPayload(tablePayload(t.ctts->payload(), cttsN, ctts));
  t.stsz->setPayload(sampleSizePayload(szp, constSize, stszN, stsz));
  chunkAtom->setPayload(tablePayload(cp, chunkN, stco));
  t.stsc->setPayload(tablePayload(t.stsc->payload(), stscN, stscOut));
  if (t.stss) t.stss->setPayload(tablePayload(t.stss->payload(), stssN, stssOut));

  // The media now lasts exactly n video passes.
  writeDuration(*mdhd, DurationBox::Mdhd, prev);
  *mediaTotal = prev;
  return true;
}

// The video track: every table repeated n times as written, except that each pass lasts exactly
// `passTicks`, the media header's length from which the repeat count came. A variable frame rate
// clip whose sample durations add up to less (or more) than that would otherwise let the passes
// drift from the declared length, and their composition times overlap the next pass; the last
// sample of each pass takes up the difference.
void rewriteVideo(Atom& trak, uint64_t n, uint64_t passTicks) {
  Atom* stbl = trak.findPath({kMdia, kMinf, kStbl});
  if (!stbl) return;
  TrackTables t = findTables(*stbl);
  uint32_t chunkCount = 0;
  if (t.stco)
    chunkCount = readU32(t.stco->payload(), 4);
  else if (t.co64)
    chunkCount = readU32(t.co64->payload(), 4);
  const uint32_t sampleCount = t.stsz ? readU32(t.stsz->payload(), 8) : 0;
  if (t.stts) {
    std::vector<Run> runs = readRuns(t.stts->payload());
    unsigned __int128 total = 0;
    for (const Run& r : runs) total += (unsigned __int128)r.count * r.value;
    if (!runs.empty() && total != passTicks) {
      const Run last = runs.back();
      runs.pop_back();
      if (last.count > 1) runs.push_back({last.count - 1, last.value});
      const __int128 adjusted = (__int128)last.value + (__int128)passTicks - (__int128)total;
      need(adjusted >= 1 && adjusted <= (__int128)kU32Max, "the video's samples do not fit its media header");
      runs.push_back({1, uint32_t(adjusted)});
    }
    Bytes block;
    for (const Run& r : runs) {
      writeU32(block, r.count);
      writeU32(block, r.value);
    }
    Bytes out;
    out.reserve(8 + block.size() * n);
    writeU32(out, readU32(t.stts->payload(), 0));
    writeU32(out, mul32(runs.size(), n, "entry count no longer fits"));
    appendBlock(out, block, n);
    t.stts->setPayload(std::move(out));
  }
  if (t.stsc) MovExtender::multiplyStsc(*t.stsc, n, chunkCount);
  if (t.stsz) MovExtender::multiplyStsz(*t.stsz, n);
  if (t.stco) MovExtender::multiplyStco(*t.stco, n);
  if (t.co64) MovExtender::multiplyStts(*t.co64, n);
  if (t.stss) MovExtender::multiplyStss(*t.stss, n, sampleCount);
  if (t.ctts) MovExtender::multiplyStts(*t.ctts, n);
  if (Atom* mdhd = trak.findPath({kMdia, kMdhd})) {
    unsigned __int128 total = (unsigned __int128)passTicks * n;
    need(total <= std::numeric_limits<uint64_t>::max(), "duration no longer fits");
    writeDuration(*mdhd, DurationBox::Mdhd, uint64_t(total));
  }
}

// The video's edit list for n passes of `passTicks`, and its presentation length in movie ticks.
// An empty edit (where the video starts) is kept once. The media edit becomes one edit over all
// passes, so that each pass plays its whole length; its length is computed from the total
// (rounding the pass into movie ticks and multiplying that would put the end off by as much as n
// ticks), and what it differs from the pass by is applied once, at the end. A cut list (several
// media edits) is given to every pass, each copy on its own pass's media.
uint64_t finishVideoEdits(Atom& trak, uint64_t n, uint64_t passTicks, uint32_t timescale, uint32_t movieScale) {
  const uint64_t perPass = rescale(passTicks, movieScale, timescale);
  unsigned __int128 mediaTotal = (unsigned __int128)passTicks * n;
  need(mediaTotal <= std::numeric_limits<uint64_t>::max(), "duration no longer fits");
  const uint64_t total = rescale(uint64_t(mediaTotal), movieScale, timescale);
  std::optional<EditList> edits = readEdits(trak);
  if (!edits) return total;
  const size_t lead = edits->leadingEmpty();
  EditList out;
  out.versionFlags = edits->versionFlags;
  out.edits.assign(edits->edits.begin(), edits->edits.begin() + ptrdiff_t(lead));
  const std::vector<Edit> rest(edits->edits.begin() + ptrdiff_t(lead), edits->edits.end());
  if (rest.size() == 1 && rest[0].mediaTime >= 0) {
    Edit e = rest[0];
    const __int128 length = (__int128)total + (__int128)e.duration - (__int128)perPass;
    need(length <= (__int128)std::numeric_limits<int64_t>::max(), "edit duration out of range");
    e.duration = length > 0 ? uint64_t(length) : 0;
    out.edits.push_back(e);
  } else if (!rest.empty()) {
    need(rest.size() * n <= kMaxRepeatCount, "the edit list would be too long");
    for (uint64_t k = 0; k < n; ++k) {
      for (Edit e : rest) {
        if (e.mediaTime >= 0) {
          const __int128 shifted = (__int128)e.mediaTime + (__int128)k * passTicks;
          need(shifted <= std::numeric_limits<int64_t>::max(), "edit media time no longer fits");
          e.mediaTime = int64_t(shifted);
        }
        out.edits.push_back(e);
      }
    }
  }
  writeEdits(trak, out);
  return out.total();
}

// A track kept in step with the video ends with it: its empty edit (its start) is kept once and
// its media edit lasts to the video's end. Only that form is understood; a track that cuts into
// its own media cannot be kept in step, and the file is refused.
uint64_t finishInStepEdits(Atom& trak, uint64_t videoEnd, uint64_t mediaTotal, uint32_t timescale,
                           uint32_t movieScale) {
  std::optional<EditList> edits = readEdits(trak);
  if (!edits) return rescale(mediaTotal, movieScale, timescale);
  need(edits->simple() && edits->edits.back().mediaTime >= 0, "a track other than the video has a cut list");
  EditList out = *edits;
  const uint64_t empty = out.emptyDuration();
  out.edits.back().duration = videoEnd > empty ? videoEnd - empty : 0;
  writeEdits(trak, out);
  return out.total();
}

// The plain rewrite, for a track that cannot be kept in step: every table repeated n times.
void processTrack(Atom& trak, uint64_t n) {
  Atom* stbl = trak.findPath({kMdia, kMinf, kStbl});
  if (!stbl) return;
  TrackTables t = findTables(*stbl);
  uint32_t chunkCount = 0;
  if (t.stco)
    chunkCount = readU32(t.stco->payload(), 4);
  else if (t.co64)
    chunkCount = readU32(t.co64->payload(), 4);
  uint32_t sampleCount = t.stsz ? readU32(t.stsz->payload(), 8) : 0;
  if (t.stts) MovExtender::multiplyStts(*t.stts, n);
  if (t.stsc) MovExtender::multiplyStsc(*t.stsc, n, chunkCount);
  if (t.stsz) MovExtender::multiplyStsz(*t.stsz, n);
  if (t.stco) MovExtender::multiplyStco(*t.stco, n);
  if (t.co64) MovExtender::multiplyStts(*t.co64, n);
  if (t.stss) MovExtender::multiplyStss(*t.stss, n, sampleCount);
  if (t.ctts) MovExtender::multiplyStts(*t.ctts, n);
  if (Atom* tkhd = trak.find(kTkhd)) MovExtender::multiplyDuration(*tkhd, n, MovExtender::DurationBox::Tkhd);
  if (Atom* mdhd = trak.findPath({kMdia, kMdhd}))
    MovExtender::multiplyDuration(*mdhd, n, MovExtender::DurationBox::Mdhd);
  if (Atom* edts = trak.find(kEdts)) MovExtender::multiplyElst(*edts, n);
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
  static constexpr uint32_t kContainers[] = {
      fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("dinf"), fourcc("edts"),
      fourcc("udta"), fourcc("meta"), fourcc("ilst"), fourcc("sinf"), fourcc("schi"), fourcc("tref")};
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

// Media edits last n times as long; an empty edit (where the track starts in the presentation)
// is kept once, or the track would start n times late. Values that no longer fit version 0
// widen the list to version 1.
void MovExtender::multiplyElst(Atom& edts, uint64_t n) {
  Atom* elst = edts.find(kElst);
  if (!elst || elst->container) return;
  Atom trak;
  trak.type = kTrak;
  trak.container = true;
  trak.children.push_back(edts);
  std::optional<EditList> list = readEdits(trak);
  if (!list) return;
  for (Edit& e : list->edits) {
    if (e.mediaTime == -1) continue;
    need(n == 0 || e.duration <= std::numeric_limits<uint64_t>::max() / n, "edit duration no longer fits");
    e.duration *= n;
  }
  writeEdits(trak, *list);
  edts = std::move(trak.children.front());
}

void MovExtender::multiplyDuration(Atom& atom, uint64_t n, DurationBox box) {
  const uint64_t d = readDuration(atom, box);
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
    if (a.type == kFtyp)
      ftyp = &a;
    else if (a.type == kMdat)
      mdat = &a;
    else if (a.type == kMoov)
      moov = &a;
  }
  if (!ftyp || !mdat || !moov || !moov->container) return std::nullopt;
  const uint64_t mdatPayloadPos = mdat->sourceOffset + mdat->headerSize;
  const uint64_t mdatEnd = mdatPayloadPos + mdat->payload().size();

  auto findVideo = [&]() -> Atom* {
    for (auto& c : moov->children) {
      if (c.type == kTrak && trackHandler(c) == kVide) return &c;
    }
    return nullptr;
  };
  Atom* video = findVideo();
  if (!video) return std::nullopt;
  Atom* videoMdhd = video->findPath({kMdia, kMdhd});
  if (!videoMdhd) return std::nullopt;
  const MediaHeader vh = readMediaHeader(videoMdhd->payload());
  if (vh.timescale == 0 || vh.duration == 0) return std::nullopt;
  const double playSeconds = double(vh.duration) / double(vh.timescale);

  Atom* mvhd = moov->find(kMvhd);
  uint32_t movieScale = 0;
  if (mvhd) {
    MediaHeader mh = readMediaHeader(mvhd->payload());
    movieScale = mh.timescale;
    if (mh.timescale > 0 && mh.duration > 0 && double(mh.duration) / double(mh.timescale) >= targetSeconds) {
      return GenerateResult::notNeeded();
    }
  }
  const double repeat = std::ceil(targetSeconds / playSeconds);
  if (repeat <= 1.0) return GenerateResult::notNeeded();
  if (!(repeat <= double(kMaxRepeatCount))) throw LoopError("clip too short: the repeat count would be unbounded");
  const uint64_t n = uint64_t(repeat);
  // Every pass lasts what the repeat count was computed from: the video's media header length.
  const uint64_t passTicks = vh.duration;

  if (stripAudio) {
    std::erase_if(moov->children, [](const Atom& c) { return c.type == kTrak && trackHandler(c) == kSoun; });
    video = findVideo();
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

  // The video first: the other tracks follow its passes and end where it ends. A video without
  // samples has no passes to follow.
  if (!video->findPath({kMdia, kMinf, kStbl})) throw LoopError("the video track has no sample table");
  rewriteVideo(*video, n, passTicks);
  uint64_t videoEnd = 0;
  if (movieScale > 0) {
    videoEnd = finishVideoEdits(*video, n, passTicks, vh.timescale, movieScale);
    if (Atom* tkhd = video->find(kTkhd)) writeDuration(*tkhd, DurationBox::Tkhd, videoEnd);
  } else {
    if (Atom* tkhd = video->find(kTkhd)) multiplyDuration(*tkhd, n, DurationBox::Tkhd);
    if (Atom* edts = video->find(kEdts)) multiplyElst(*edts, n);
  }

  for (auto& c : moov->children) {
    if (c.type != kTrak || &c == video) continue;
    Atom* stbl = c.findPath({kMdia, kMinf, kStbl});
    if (!stbl) continue;
    StepPlan plan{n, passTicks, vh.timescale};
    const std::optional<EditList> edits = readEdits(c);
    if (edits) {
      need(edits->simple() && edits->edits.back().mediaTime >= 0, "a track other than the video has a cut list");
      plan.mediaStart = uint64_t(edits->edits.back().mediaTime);
    }
    const Atom* trackMdhd = c.findPath({kMdia, kMdhd});
    const uint32_t trackScale = trackMdhd ? readMediaHeader(trackMdhd->payload()).timescale : 0;
    const uint64_t empty = edits ? edits->emptyDuration() : 0;
    if (movieScale > 0 && trackScale > 0 && videoEnd > empty) {
      plan.mediaEnd = plan.mediaStart + rescale(videoEnd - empty, trackScale, movieScale);
    }
    uint64_t mediaTotal = 0;
    const bool inStep = (trackHandler(c) == kSoun && rewriteFramesInStep(c, *stbl, plan, &mediaTotal)) ||
                        rewriteTimelineInStep(c, *stbl, plan, &mediaTotal);
    if (!inStep) {
      processTrack(c, n);
      continue;
    }
    const MediaHeader th = readMediaHeader(c.findPath({kMdia, kMdhd})->payload());
    if (movieScale > 0) {
      const uint64_t length = finishInStepEdits(c, videoEnd, mediaTotal, th.timescale, movieScale);
      if (Atom* tkhd = c.find(kTkhd)) writeDuration(*tkhd, DurationBox::Tkhd, length);
    } else {
      if (Atom* tkhd = c.find(kTkhd)) multiplyDuration(*tkhd, n, DurationBox::Tkhd);
      if (Atom* edts = c.find(kEdts)) multiplyElst(*edts, n);
    }
  }
  // The movie lasts as long as its longest track.
  if (mvhd && movieScale > 0) {
    uint64_t longest = 0;
    for (const auto& c : moov->children) {
      if (c.type != kTrak) continue;
      if (const Atom* tkhd = c.find(kTkhd); tkhd && !tkhd->container)
        longest = std::max(longest, readDuration(*tkhd, DurationBox::Tkhd));
    }
    writeDuration(*mvhd, DurationBox::Mvhd, longest);
  } else if (mvhd) {
    multiplyDuration(*mvhd, n, DurationBox::Mvhd);
  }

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

std::string MovExtender::checkLooped(ByteView bytes, double passSeconds) {
  std::vector<Atom> top = parseAtoms(bytes, 0, bytes.size());
  const Atom* moov = nullptr;
  for (const auto& a : top) {
    if (a.type == kMoov && a.container) moov = &a;
  }
  if (!moov) return "no movie atom";
  const Atom* mvhd = moov->find(kMvhd);
  if (!mvhd) return "no movie header";
  const MediaHeader movie = readMediaHeader(mvhd->payload());
  if (movie.timescale == 0) return "movie timescale 0";
  const double movieSeconds = double(movie.duration) / movie.timescale;
  auto text = [](double seconds) { return std::to_string(std::llround(seconds * 1000.0)) + " ms"; };
  int number = 0;
  for (const auto& trak : moov->children) {
    if (trak.type != kTrak) continue;
    ++number;
    const Atom* stbl = trak.findPath({kMdia, kMinf, kStbl});
    const Atom* mdhd = trak.findPath({kMdia, kMdhd});
    const Atom* stts = stbl ? stbl->find(kStts) : nullptr;
    if (!stbl || !mdhd || !stts) continue;  // not repeated
    const std::string name =
        "track " + std::to_string(number) + " (" + fourccText(trackHandler(trak).value_or(0)) + ")";
    const MediaHeader media = readMediaHeader(mdhd->payload());
    if (media.timescale == 0) return name + ": timescale 0";
    const std::vector<Run> runs = readRuns(stts->payload());
    uint64_t samples = 0, ticks = 0, largest = 0;
    std::map<uint32_t, uint64_t> histogram;
    for (const Run& r : runs) {
      samples += r.count;
      ticks += uint64_t(r.count) * r.value;
      largest = std::max<uint64_t>(largest, r.value);
      histogram[r.value] += r.count;
    }
    const double ts = media.timescale;
    if ((ticks > media.duration ? ticks - media.duration : media.duration - ticks) > largest) {
      return name + ": its samples last " + text(ticks / ts) + ", its media header says " + text(media.duration / ts);
    }
    double start = 0, end = double(media.duration) / ts;
    if (std::optional<EditList> edits = readEdits(trak)) {
      start = double(edits->emptyDuration()) / movie.timescale;
      end = double(edits->total()) / movie.timescale;
      for (const Edit& e : edits->edits) {
        if (e.mediaTime < 0) continue;
        const double seconds = double(e.duration) / movie.timescale;
        if (seconds > double(media.duration + largest) / ts + 1.0 / movie.timescale) {
          return name + ": an edit of " + text(seconds) + " reaches beyond its " + text(media.duration / ts) +
                 " of media";
        }
      }
    }
    if (passSeconds > 0 && start > passSeconds) {
      return name + ": starts at " + text(start) + ", after the first pass of " + text(passSeconds);
    }
    if (std::abs(end - movieSeconds) > 0.5) {
      return name + ": ends at " + text(end) + ", the movie at " + text(movieSeconds);
    }
    // A decoder plays every codec frame whole: the frames must last what the table says.
    if (trackHandler(trak) == kSoun && samples > 0) {
      uint32_t frame = 0;
      uint64_t most = 0;
      for (const auto& [value, count] : histogram) {
        if (count > most) most = count, frame = value;
      }
      if (most >= samples - samples / 10) {
        const double played = double(samples) * frame, listed = double(ticks);
        if (std::abs(played - listed) > 4.0 * frame) {
          return name + ": its frames play " + text(played / ts) + ", its table says " + text(listed / ts);
        }
      }
    }
  }
  return {};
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
