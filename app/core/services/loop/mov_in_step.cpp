#include "app/core/services/loop/mov_in_step.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

#include "app/core/services/loop/mov_sample_tables.h"

namespace quorvel::loop::detail {

namespace {

constexpr uint32_t kMaxInStepSamples = 4'000'000;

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

// Start of video pass j in a track counting `timescale` ticks a second: j passes converted
// exactly and rounded once, so the rounding never accumulates over the passes.
uint64_t passBoundary(uint64_t j, uint64_t refPassTicks, uint32_t refTimescale, uint32_t timescale) {
  unsigned __int128 num = (unsigned __int128)j * refPassTicks * timescale;
  unsigned __int128 q = (num + refTimescale / 2) / refTimescale;
  need(q <= (unsigned __int128)std::numeric_limits<int64_t>::max(), "track too long");
  return uint64_t(q);
}

}  // namespace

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

  // The new tables, frame by frame, each written in place. About as many frames and chunks as
  // the source's in every pass.
  const uint64_t framesExpected = first + n * (contentFrames + 1);
  const uint64_t chunksExpected = (n + 1) * (uint64_t(chunkCount) + 1);
  TableOut sttsOut(t.stts->payload(), 64);
  TableOut stszOut(szp, constSize == 0 ? framesExpected * 4 : 0, constSize);
  TableOut chunkOut(cp, chunksExpected * (wide ? 8 : 4));
  TableOut stscOut(t.stsc->payload(), chunksExpected * 12);
  TableOut stssOut(t.stss ? t.stss->payload() : szp, t.stss ? framesExpected * 4 : 0);
  uint64_t sttsN = 0, samplesN = 0, chunkN = 0, stscN = 0, stssN = 0;
  uint32_t runValue = 0;
  uint64_t runCount = 0;
  auto flushRun = [&] {
    for (uint64_t left = runCount; left > 0;) {
      const uint32_t part = uint32_t(std::min<uint64_t>(left, kU32Max));
      writeU32(sttsOut.bytes, part);
      writeU32(sttsOut.bytes, runValue);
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
      writeU64(chunkOut.bytes, openAt);
    } else {
      need(openAt <= kU32Max, "chunk offset no longer fits");
      writeU32(chunkOut.bytes, uint32_t(openAt));
    }
    const uint32_t desc = layout.desc[openSource];
    if (stscN == 0 || openSamples != lastSpc || desc != lastDesc) {
      need(chunkN <= kU32Max, "chunk number no longer fits its field");
      writeU32(stscOut.bytes, uint32_t(chunkN));
      writeU32(stscOut.bytes, openSamples);
      writeU32(stscOut.bytes, desc);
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
    if (constSize == 0) writeU32(stszOut.bytes, readU32(sizes, i * 4ull));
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
      writeU32(stssOut.bytes, uint32_t(samplesN));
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

  t.stts->setPayload(sttsOut.finish(sttsN));
  t.stsz->setPayload(stszOut.finish(samplesN));
  chunkAtom->setPayload(chunkOut.finish(chunkN));
  t.stsc->setPayload(stscOut.finish(stscN));
  if (t.stss) t.stss->setPayload(stssOut.finish(stssN));
  writeDuration(*mdhd, DurationBox::Mdhd, pos);
  *mediaTotal = pos;
  return true;
}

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
  // Each table written in place; a pass holds at most the source's entries and one more.
  auto expected = [&](const Atom* table, uint64_t entryBytes) {
    return table ? n * (table->payload().size() + entryBytes) : 0;
  };
  TableOut stts(t.stts->payload(), expected(t.stts, 8));
  TableOut ctts(t.ctts ? t.ctts->payload() : szp, expected(t.ctts, 8));
  TableOut stsz(szp, constSize == 0 ? expected(t.stsz, 0) : 0, constSize);
  TableOut stco(cp, expected(chunkAtom, 0));
  TableOut stscOut(t.stsc->payload(), expected(t.stsc, 12));
  TableOut stssOut(t.stss ? t.stss->payload() : szp, expected(t.stss, 0));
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
    stts.bytes.insert(stts.bytes.end(), pt.stts.begin(), pt.stts.end());
    sttsN += pt.sttsEntries;
    ctts.bytes.insert(ctts.bytes.end(), pt.ctts.begin(), pt.ctts.end());
    cttsN += pt.cttsEntries;
    stsz.bytes.insert(stsz.bytes.end(), pt.stsz.begin(), pt.stsz.end());
    stszN += pt.samples;
    stco.bytes.insert(stco.bytes.end(), pt.stco.begin(), pt.stco.end());
    chunkN += pt.chunkEntries;
    for (const auto& e : pt.stsc) {
      need(chunkBase + e[0] <= kU32Max, "chunk number no longer fits its field");
      writeU32(stscOut.bytes, uint32_t(chunkBase + e[0]));
      writeU32(stscOut.bytes, e[1]);
      writeU32(stscOut.bytes, e[2]);
      ++stscN;
    }
    for (uint32_t s : pt.stss) {
      need(sampleBase + s <= kU32Max, "sample number no longer fits its field");
      writeU32(stssOut.bytes, uint32_t(sampleBase + s));
      ++stssN;
    }
    sampleBase += pt.samples;
    chunkBase += pt.chunks;
  }
  for (uint64_t v : {sttsN, cttsN, stszN, chunkN, stscN, stssN}) need(v <= kU32Max, "table count no longer fits");

  t.stts->setPayload(stts.finish(sttsN));
  if (t.ctts) t.ctts->setPayload(ctts.finish(cttsN));
  t.stsz->setPayload(stsz.finish(stszN));
  chunkAtom->setPayload(stco.finish(chunkN));
  t.stsc->setPayload(stscOut.finish(stscN));
  if (t.stss) t.stss->setPayload(stssOut.finish(stssN));

  // The media now lasts exactly n video passes.
  writeDuration(*mdhd, DurationBox::Mdhd, prev);
  *mediaTotal = prev;
  return true;
}

}  // namespace quorvel::loop::detail
