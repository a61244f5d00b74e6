#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <ostream>

#include "app/core/services/loop/loop_worker.h"
#include "app/core/services/loop/mov_extender.h"
#include "support/media/mp4_builder.h"

using namespace quorvel::loop;
using mp4::Bytes;

namespace {

ByteView view(const Bytes& b) { return ByteView(b.data(), b.size()); }

enum class Layout { FtypMdatMoov, FtypMoovMdat, FtypFreeMdatMoov };

// A clip of a 10 s video track (300 samples of 512 ticks at 15360/s, 10 samples per chunk,
// varying sizes, a sync sample every 30) and optionally an AAC-like audio track (by default 469
// frames of 1024 ticks at 48 kHz, the first one the encoder's priming that the edit skips: 10 s
// of sound as encoders make it), both in one mdat.
struct Clip {
  Bytes file;
  uint64_t mdatPayloadPos = 0;
  Bytes mdatPayload;
  std::vector<uint64_t> videoOffsets;        // source chunk offsets
  std::vector<uint64_t> audioSampleOffsets;  // where each audio frame lies in the file
};

struct ClipOptions {
  Layout layout = Layout::FtypMdatMoov;
  bool audio = false;
  const char* audioFormat = "mp4a";
  uint32_t audioFrames = 469;
  bool constantVideoSize = false;
  bool stss = true;
  bool videoCo64 = false;
  uint32_t videoSamples = 300;
  uint32_t videoDelta = 512;
  uint32_t videoTimescale = 15360;
  uint8_t version = 0;
  std::function<void(std::vector<mp4::Track>&)> tweak = nullptr;
};

uint32_t videoSize(uint32_t i) { return 100 + i % 7; }

Clip makeClip(const ClipOptions& o) {
  const uint32_t vs = o.videoSamples, perChunk = 10, vChunks = (vs + perChunk - 1) / perChunk;
  const uint32_t as = o.audioFrames, aPerChunk = 20, aChunks = (as + aPerChunk - 1) / aPerChunk;
  Clip c;
  // Media data: video samples filled with their index, then audio samples with 0xAA.
  std::vector<uint64_t> vRel, aRel, aSampleRel;
  for (uint32_t i = 0; i < vs; ++i) {
    if (i % perChunk == 0) vRel.push_back(c.mdatPayload.size());
    uint32_t sz = o.constantVideoSize ? 120 : videoSize(i);
    c.mdatPayload.insert(c.mdatPayload.end(), sz, uint8_t(i & 0xff));
  }
  if (o.audio) {
    for (uint32_t i = 0; i < as; ++i) {
      if (i % aPerChunk == 0) aRel.push_back(c.mdatPayload.size());
      aSampleRel.push_back(c.mdatPayload.size());
      c.mdatPayload.insert(c.mdatPayload.end(), 200, 0xAA);
    }
  }
  auto tracks = [&](uint64_t base) {
    std::vector<mp4::Track> t;
    mp4::Track v;
    v.version = o.version;
    v.timescale = o.videoTimescale;
    v.duration = uint64_t(vs) * o.videoDelta;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < vs; ++i) sizes.push_back(videoSize(i));
    std::vector<uint32_t> stsc = {1, perChunk, 1};
    if (vs % perChunk) stsc.insert(stsc.end(), {vChunks, vs % perChunk, 1});
    std::vector<uint32_t> sync;
    for (uint32_t i = 1; i <= vs; i += 30) sync.push_back(i);
    std::vector<uint64_t> offs;
    for (auto r : vRel) offs.push_back(base + r);
    std::vector<uint32_t> offs32(offs.begin(), offs.end());
    v.tables =
        mp4::cat({mp4::table32("stts", {vs, o.videoDelta}, 1), mp4::table32("stsc", stsc, uint32_t(stsc.size() / 3)),
                  o.constantVideoSize ? mp4::stsz(120, {}, vs) : mp4::stsz(0, sizes, vs),
                  o.videoCo64 ? mp4::co64(offs) : mp4::table32("stco", offs32, uint32_t(offs32.size())),
                  o.stss ? mp4::table32("stss", sync, uint32_t(sync.size())) : Bytes{}});
    v.edits = mp4::edts(0, {{10000, 0}});
    t.push_back(v);
    if (o.audio) {
      mp4::Track a;
      a.handler = "soun";
      a.format = o.audioFormat;
      a.timescale = 48000;
      a.duration = uint64_t(as) * 1024;
      std::vector<uint32_t> aoffs;
      for (auto r : aRel) aoffs.push_back(uint32_t(base + r));
      a.tables = mp4::cat({mp4::table32("stts", {as, 1024}, 1),
                           as % aPerChunk ? mp4::table32("stsc", {1, aPerChunk, 1, aChunks, as % aPerChunk, 1}, 2)
                                          : mp4::table32("stsc", {1, aPerChunk, 1}, 1),
                           mp4::stsz(200, {}, as), mp4::table32("stco", aoffs, aChunks)});
      a.edits = mp4::edts(0, {{10005, 1024}});
      t.push_back(a);
    }
    if (o.tweak) o.tweak(t);
    return t;
  };
  Bytes ft = mp4::ftyp();
  Bytes mdatBox = mp4::box("mdat", c.mdatPayload);
  Bytes freeBox = mp4::box("free", Bytes(92, 0));
  uint64_t moovSize = mp4::moov(tracks(0), 10000, o.version).size();
  switch (o.layout) {
    case Layout::FtypMdatMoov:
      c.mdatPayloadPos = ft.size() + 8;
      c.file = mp4::cat({ft, mdatBox, mp4::moov(tracks(c.mdatPayloadPos), 10000, o.version)});
      break;
    case Layout::FtypMoovMdat:
      c.mdatPayloadPos = ft.size() + moovSize + 8;
      c.file = mp4::cat({ft, mp4::moov(tracks(c.mdatPayloadPos), 10000, o.version), mdatBox});
      break;
    case Layout::FtypFreeMdatMoov:
      c.mdatPayloadPos = ft.size() + freeBox.size() + 8;
      c.file = mp4::cat({ft, freeBox, mdatBox, mp4::moov(tracks(c.mdatPayloadPos), 10000, o.version)});
      break;
  }
  for (auto r : vRel) c.videoOffsets.push_back(c.mdatPayloadPos + r);
  for (auto r : aSampleRel) c.audioSampleOffsets.push_back(c.mdatPayloadPos + r);
  return c;
}

// Reads tables back from an output file.
struct Parsed {
  Bytes bytes;
  std::vector<Atom> top;
  explicit Parsed(Bytes b) : bytes(std::move(b)) { top = parseAtoms(view(bytes), 0, bytes.size()); }
  const Atom* moov() const {
    for (const auto& a : top)
      if (a.type == fourcc("moov")) return &a;
    return nullptr;
  }
  const Atom* trak(uint32_t handler) const {
    for (const auto& c : moov()->children)
      if (c.type == fourcc("trak") && trackHandler(c) == handler) return &c;
    return nullptr;
  }
  const Atom* table(uint32_t handler, const char (&type)[5]) const {
    const Atom* t = trak(handler);
    return t ? t->findPath({fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc(type)}) : nullptr;
  }
};

std::vector<uint32_t> u32s(const Atom* a, size_t from) {
  std::vector<uint32_t> v;
  ByteView p = a->payload();
  for (size_t o = from; o + 4 <= p.size(); o += 4) v.push_back(readU32(p, o));
  return v;
}

uint64_t mdhdDuration(const Atom* trak) {
  ByteView p = trak->findPath({fourcc("mdia"), fourcc("mdhd")})->payload();
  return p[0] == 0 ? readU32(p, 16) : readU64(p, 24);
}

uint64_t sttsTotal(const Atom* stts) {
  auto v = u32s(stts, 8);
  uint64_t t = 0;
  for (size_t i = 0; i + 1 < v.size(); i += 2) t += uint64_t(v[i]) * v[i + 1];
  return t;
}

constexpr uint32_t kVide = fourcc("vide");
constexpr uint32_t kSoun = fourcc("soun");

struct EditEntry {
  uint64_t duration;
  int64_t mediaTime;
  bool operator==(const EditEntry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const EditEntry& e) {
  return os << "(" << e.duration << ", " << e.mediaTime << ")";
}

std::vector<EditEntry> editList(const Atom* trak) {
  std::vector<EditEntry> v;
  const Atom* elst = trak->findPath({fourcc("edts"), fourcc("elst")});
  if (!elst) return v;
  ByteView p = elst->payload();
  const bool v0 = p[0] == 0;
  for (uint32_t i = 0; i < readU32(p, 4); ++i) {
    if (v0) {
      v.push_back({readU32(p, 8 + 12 * i), int32_t(readU32(p, 12 + 12 * i))});
    } else {
      v.push_back({readU64(p, 8 + 20 * i), int64_t(readU64(p, 16 + 20 * i))});
    }
  }
  return v;
}

std::vector<uint32_t> sampleDeltas(const Atom* stts) {
  auto v = u32s(stts, 8);
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 1 < v.size(); i += 2) out.insert(out.end(), v[i], v[i + 1]);
  return out;
}

// Where each sample of a track lies in the output, from its chunk map, offsets and sizes.
std::vector<uint64_t> sampleOffsets(const Parsed& out, uint32_t handler) {
  auto stsc = u32s(out.table(handler, "stsc"), 4);
  auto stco = u32s(out.table(handler, "stco"), 4);
  auto stsz = u32s(out.table(handler, "stsz"), 4);
  const uint32_t chunks = stco[0];
  std::vector<uint64_t> offsets;
  for (uint32_t e = 0; e < stsc[0]; ++e) {
    const uint32_t first = stsc[1 + 3 * e];
    const uint32_t next = e + 1 < stsc[0] ? stsc[1 + 3 * (e + 1)] : chunks + 1;
    for (uint32_t c = first; c < next; ++c) {
      uint64_t at = stco[c];
      for (uint32_t s = 0; s < stsc[2 + 3 * e]; ++s) {
        offsets.push_back(at);
        at += stsz[0] ? stsz[0] : stsz[2 + offsets.size() - 1];
      }
    }
  }
  return offsets;
}

// The source frame each output audio sample plays (the clip laid out ftyp, mdat, moov keeps the
// offsets).
std::vector<uint32_t> audioFrames(const Parsed& out, const Clip& clip) {
  std::map<uint64_t, uint32_t> index;
  for (uint32_t i = 0; i < clip.audioSampleOffsets.size(); ++i) index[clip.audioSampleOffsets[i]] = i;
  std::vector<uint32_t> frames;
  for (uint64_t at : sampleOffsets(out, fourcc("soun"))) {
    auto it = index.find(at);
    EXPECT_NE(it, index.end()) << "a sample at " << at << " is no source frame";
    frames.push_back(it == index.end() ? UINT32_MAX : it->second);
  }
  return frames;
}

}  // namespace

TEST(MovExtender, RewritesEveryVideoTableAndKeepsChunksOnTheirDataInAllLayouts) {
  for (Layout layout : {Layout::FtypMdatMoov, Layout::FtypMoovMdat, Layout::FtypFreeMdatMoov}) {
    SCOPED_TRACE(int(layout));
    Clip clip = makeClip({.layout = layout});
    auto r = MovExtender::generate(view(clip.file), false);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->isNotNeeded);
    EXPECT_EQ(r->originalDurationMs, 10000);
    const uint64_t n = 2160;
    Parsed out(r->bytes);
    ASSERT_EQ(out.top.size(), 3u);
    EXPECT_EQ(out.top[0].type, fourcc("ftyp"));
    EXPECT_EQ(out.top[1].type, fourcc("mdat"));
    EXPECT_EQ(out.top[2].type, fourcc("moov"));
    ASSERT_TRUE(std::equal(out.top[1].payload().begin(), out.top[1].payload().end(), clip.mdatPayload.begin(),
                           clip.mdatPayload.end()));
    // Whole file: ftyp + mdat + moov, the media data exactly once.
    EXPECT_LT(r->bytes.size(), clip.file.size() + 3'000'000);

    // stts: one entry (300 x 512) repeated.
    auto stts = u32s(out.table(kVide, "stts"), 4);
    ASSERT_EQ(stts[0], n);
    for (uint64_t k = 0; k < n; ++k) ASSERT_EQ((std::pair{stts[1 + 2 * k], stts[2 + 2 * k]}), (std::pair{300u, 512u}));
    // stsz: the sizes repeated.
    auto stsz = u32s(out.table(kVide, "stsz"), 4);
    ASSERT_EQ(stsz[0], 0u);
    ASSERT_EQ(stsz[1], 300 * n);
    ASSERT_EQ(stsz.size(), 2 + 300 * n);
    for (uint64_t i : std::initializer_list<uint64_t>{0, 299, 300, 301, 300 * n - 1})
      EXPECT_EQ(stsz[2 + i], videoSize(uint32_t(i % 300)));
    // stsc: first chunk advanced by 30 chunks per pass.
    auto stsc = u32s(out.table(kVide, "stsc"), 4);
    ASSERT_EQ(stsc[0], n);
    for (uint64_t k : std::initializer_list<uint64_t>{0, 1, n - 1}) {
      EXPECT_EQ(stsc[1 + 3 * k], 1 + 30 * k);
      EXPECT_EQ(stsc[2 + 3 * k], 10u);
    }
    // stss: sync samples advanced by 300 per pass.
    auto stss = u32s(out.table(kVide, "stss"), 4);
    ASSERT_EQ(stss[0], 10 * n);
    EXPECT_EQ(stss[1], 1u);
    EXPECT_EQ(stss[1 + 10], 301u);
    EXPECT_EQ(stss[10 * n], 300 * (n - 1) + 271);
    // stco: every pass points at the same chunks, which still hold their samples' bytes.
    auto stco = u32s(out.table(kVide, "stco"), 4);
    ASSERT_EQ(stco[0], 30 * n);
    const int64_t shift = int64_t(mp4::ftyp().size() + 8) - int64_t(clip.mdatPayloadPos);
    if (layout == Layout::FtypMdatMoov) {
      EXPECT_EQ(shift, 0);
    }
    for (uint64_t k : std::initializer_list<uint64_t>{0, 7, n - 1}) {
      for (uint32_t c = 0; c < 30; ++c) {
        uint32_t off = stco[1 + k * 30 + c];
        ASSERT_EQ(int64_t(off), int64_t(clip.videoOffsets[c]) + shift);
        ASSERT_LT(off, r->bytes.size());
        EXPECT_EQ(r->bytes[off], uint8_t((c * 10) & 0xff));
      }
    }
    // Durations: mvhd, tkhd, mdhd and the edit multiplied.
    const Atom* moov = out.moov();
    EXPECT_EQ(readU32(moov->find(fourcc("mvhd"))->payload(), 16), 10000 * n);
    const Atom* trak = out.trak(kVide);
    EXPECT_EQ(readU32(trak->find(fourcc("tkhd"))->payload(), 20), 10000 * n);
    EXPECT_EQ(mdhdDuration(trak), 153600 * n);
    EXPECT_EQ(readU32(trak->findPath({fourcc("edts"), fourcc("elst")})->payload(), 8), 10000 * n);
  }
}

TEST(MovExtender, RepeatCountAndNotNeeded) {
  struct Case {
    uint32_t samples, delta, ts;
    uint64_t movie;  // mvhd duration in ms
    std::optional<uint64_t> n;
  };
  // 10 s, 7 s, 10 800 s, 21 600 s of video; a long mvhd alone is enough.
  for (const Case& c : std::vector<Case>{{300, 512, 15360, 10000, 2160},
                                         {210, 512, 15360, 7000, 3086},
                                         {30, 360000, 1000, 10'800'000, 2},
                                         {30, 720000, 1000, 10000, std::nullopt},
                                         {300, 512, 15360, 21'600'000, std::nullopt}}) {
    ClipOptions o{.videoSamples = c.samples, .videoDelta = c.delta, .videoTimescale = c.ts};
    Clip clip = makeClip(o);
    // Patch the mvhd duration (version 0, payload offset 16).
    auto top = parseAtoms(view(clip.file), 0, clip.file.size());
    for (auto& a : top)
      if (a.type == fourcc("moov")) putU32(std::span(clip.file), a.sourceOffset + 8 + 8 + 16, uint32_t(c.movie));
    auto r = MovExtender::generate(view(clip.file), false);
    ASSERT_TRUE(r.has_value());
    if (!c.n) {
      EXPECT_TRUE(r->isNotNeeded);
      EXPECT_TRUE(r->bytes.empty());
      EXPECT_EQ(r->originalDurationMs, 0);
      continue;
    }
    EXPECT_FALSE(r->isNotNeeded);
    Parsed out(r->bytes);
    EXPECT_EQ(u32s(out.table(kVide, "stts"), 4)[0], *c.n);
    EXPECT_EQ(mdhdDuration(out.trak(kVide)), uint64_t(c.samples) * c.delta * *c.n);
  }
}

TEST(MovExtender, ConstantSizesCo64Version1AndMissingSyncTable) {
  Clip clip = makeClip(
      {.layout = Layout::FtypMoovMdat, .constantVideoSize = true, .stss = false, .videoCo64 = true, .version = 1});
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  const uint64_t n = 2160;
  Parsed out(r->bytes);
  auto stsz = u32s(out.table(kVide, "stsz"), 4);
  ASSERT_EQ(stsz.size(), 2u);  // no per-sample table
  EXPECT_EQ(stsz[0], 120u);
  EXPECT_EQ(stsz[1], 300 * n);
  EXPECT_EQ(out.table(kVide, "stss"), nullptr);
  const Atom* co = out.table(kVide, "co64");
  ASSERT_NE(co, nullptr);
  EXPECT_EQ(readU32(co->payload(), 4), 30 * n);
  uint64_t first = readU64(co->payload(), 8);
  uint64_t lastPassFirst = readU64(co->payload(), 8 + 8 * 30 * (n - 1));
  EXPECT_EQ(first, lastPassFirst);
  EXPECT_EQ(first, mp4::ftyp().size() + 8);
  const Atom* trak = out.trak(kVide);
  EXPECT_EQ(readU64(trak->find(fourcc("tkhd"))->payload(), 28), 10000 * n);
  EXPECT_EQ(mdhdDuration(trak), 153600 * n);
  EXPECT_EQ(readU64(out.moov()->find(fourcc("mvhd"))->payload(), 24), 10000 * n);
}

TEST(MovExtender, EmptyEditIsKeptOnceAndTheMediaEditSpansAllPasses) {
  // The remux of a fragmented file with B-frames starts its video with an empty edit; multiplied,
  // the picture would start minutes after the sound.
  ClipOptions o;
  o.tweak = [](std::vector<mp4::Track>& t) {
    t[0].edits = mp4::edts(1, {{500, -1}, {10000, 1024}});
    t[0].tables = mp4::cat({t[0].tables, mp4::table32("ctts", {150, 1024, 150, 0}, 2)});
  };
  Clip clip = makeClip(o);
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  Parsed out(r->bytes);
  const Atom* trak = out.trak(kVide);
  auto edits = editList(trak);
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0], (EditEntry{500, -1}));
  EXPECT_EQ(edits[1], (EditEntry{10000ull * 2160, 1024}));
  EXPECT_EQ(readU32(trak->find(fourcc("tkhd"))->payload(), 20), 500 + 10000u * 2160);
  EXPECT_EQ(readU32(out.moov()->find(fourcc("mvhd"))->payload(), 16), 500 + 10000u * 2160);
  auto ctts = u32s(out.table(kVide, "ctts"), 4);
  ASSERT_EQ(ctts[0], 2u * 2160);
  EXPECT_EQ((std::vector<uint32_t>(ctts.end() - 4, ctts.end())), (std::vector<uint32_t>{150, 1024, 150, 0}));

  // The plain rewrite (a track that cannot be kept in step) keeps empty edits once as well.
  const Bytes edtsBytes = mp4::edts(0, {{66, -1}, {4000, 1024}});  // the parsed atom views it
  Atom edts = parseAtoms(view(edtsBytes), 0, edtsBytes.size())[0];
  MovExtender::multiplyElst(edts, 3);
  Atom holder;
  holder.container = true;
  holder.children.push_back(edts);
  EXPECT_EQ(editList(&holder), (std::vector<EditEntry>{{66, -1}, {12000, 1024}}));
}

TEST(MovExtender, CutListIsGivenToEveryPass) {
  ClipOptions o;
  o.tweak = [](std::vector<mp4::Track>& t) { t[0].edits = mp4::edts(0, {{4000, 0}, {6000, 76800}}); };
  Clip clip = makeClip(o);
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  Parsed out(r->bytes);
  auto edits = editList(out.trak(kVide));
  ASSERT_EQ(edits.size(), 2u * 2160);
  for (int64_t k : {0, 1, 2159}) {
    EXPECT_EQ(edits[size_t(2 * k)], (EditEntry{4000, 153600 * k}));
    EXPECT_EQ(edits[size_t(2 * k + 1)], (EditEntry{6000, 76800 + 153600 * k}));
  }
}

// A variable frame rate clip whose sample durations do not add up to its media header: every
// pass lasts what the header says (the repeat count came from it), the last sample of each pass
// taking up the difference; the sound follows those passes.
TEST(MovExtender, VideoPassesLastTheMediaHeaderLength) {
  struct Case {
    int64_t headerMinusSamples;
    std::optional<uint32_t> lastDelta;  // none: refused
  };
  for (const Case& c : std::vector<Case>{{1014, 512 + 1014}, {-200, 312}, {-512, std::nullopt}}) {
    SCOPED_TRACE(c.headerMinusSamples);
    ClipOptions o{.audio = true, .audioFrames = 480};
    o.tweak = [&](std::vector<mp4::Track>& t) { t[0].duration = uint64_t(153600 + c.headerMinusSamples); };
    Clip clip = makeClip(o);
    auto r = runGenerate({QByteArray(reinterpret_cast<const char*>(clip.file.data()), qsizetype(clip.file.size()))});
    if (!c.lastDelta) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r && !r->isNotNeeded);
    Parsed out(r->bytes);
    const uint64_t pass = uint64_t(153600 + c.headerMinusSamples);
    const uint64_t n = uint64_t(std::ceil(21600.0 / (double(pass) / 15360)));
    auto deltas = sampleDeltas(out.table(kVide, "stts"));
    ASSERT_EQ(deltas.size(), 300 * n);
    uint64_t t = 0;
    for (uint64_t i = 0; i < deltas.size(); ++i) {
      if (i % 300 == 0) {
        ASSERT_EQ(t, (i / 300) * pass) << "pass " << i / 300;
      }
      ASSERT_EQ(deltas[i], i % 300 == 299 ? *c.lastDelta : 512u) << "sample " << i;
      t += deltas[i];
    }
    EXPECT_EQ(t, n * pass);
    EXPECT_EQ(mdhdDuration(out.trak(kVide)), n * pass);
    // The sound's content starts each pass where the video's pass starts (within half a frame).
    auto frames = audioFrames(out, clip);
    auto audioDeltas = sampleDeltas(out.table(kSoun, "stts"));
    uint64_t at = 0, k = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] == 1) {
        const double videoStart = double(k * pass) / 15360 * 48000 + 1024;
        ASSERT_LE(std::abs(double(at) - videoStart), 512 + 1) << "pass " << k;  // + the rounding of the pass
        ++k;
      }
      at += audioDeltas[i];
    }
    EXPECT_EQ(k, n);
  }
}

// The sound of each pass is a run of whole AAC frames: the decoder plays every frame whole, so
// the frames, not the table, decide how long a pass sounds. The priming plays once; each pass
// keeps as many frames as end nearest to the next video pass; a pass the content does not fill
// is made up with the priming frame. Sound shorter than that is refused: a gap in the table is
// not played by the decoder, and the sound would run ahead of the picture.
TEST(MovExtender, SoundPassesAreWholeFramesInStepWithTheVideo) {
  struct Case {
    const char* name;
    uint32_t frames;  // in the source, the first one priming
    bool refused;     // content + priming shorter than a pass
  };
  const uint64_t n = 2160, pass = 480000, frame = 1024, priming = 1024;
  for (const Case& c : std::vector<Case>{{"longer than the video", 480, false},
                                         {"shorter by less than the priming", 469, false},
                                         {"much shorter", 460, true}}) {
    SCOPED_TRACE(c.name);
    Clip clip = makeClip({.audio = true, .audioFrames = c.frames});
    auto r = runGenerate({QByteArray(reinterpret_cast<const char*>(clip.file.data()), qsizetype(clip.file.size()))});
    if (c.refused) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r && !r->isNotNeeded);
    Parsed out(r->bytes);
    auto frames = audioFrames(out, clip);
    auto deltas = sampleDeltas(out.table(kSoun, "stts"));
    ASSERT_EQ(frames.size(), deltas.size());
    ASSERT_EQ(frames[0], 0u);  // the priming, once, at the start
    uint64_t at = 0, k = 0, sounding = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint32_t f = frames[i];
      const uint32_t next = i + 1 < frames.size() ? frames[i + 1] : 1;
      if (f == 1) {
        // Pass k's content starts where the video's pass k starts, within half a frame.
        ASSERT_LE(std::abs(double(at) - double(k * pass + priming)), frame / 2.0) << "pass " << k;
        ++k;
      }
      // Within a pass the frames follow the source; the priming frame only leads into a pass.
      if (f == 0 && i > 0) {
        ASSERT_EQ(next, 1u) << "at " << i;
      }
      if (next != f + 1) {
        ASSERT_TRUE(next == 0 || next == 1) << "at " << i;
      }
      ASSERT_EQ(deltas[i], frame) << "at " << i;  // the table says what the decoder plays
      at += deltas[i];
      sounding += frame;
    }
    EXPECT_EQ(k, n);
    EXPECT_EQ(mdhdDuration(out.trak(kSoun)), at);
    // The last pass runs to the end of the video and not a frame more.
    EXPECT_GE(at - priming, n * pass);
    EXPECT_LT(at - priming, n * pass + frame);
    // What the decoder plays, per pass over the whole file, is the video pass within a sample.
    EXPECT_NEAR(double(sounding - priming) / double(n), double(pass), 1.0);
    // The sound's edit skips the priming and ends with the video.
    EXPECT_EQ(editList(out.trak(kSoun)), (std::vector<EditEntry>{{10000 * n, 1024}}));
    EXPECT_EQ(readU32(out.trak(kSoun)->find(fourcc("tkhd"))->payload(), 20), 10000 * n);
  }
}

// A subtitle track (timescale 1 MHz, so six hours overflow 32 bits) with a zero-length end
// marker: kept in step by its timeline, in a widened media header.
TEST(MovExtender, SubtitleTrackFollowsThePassesInAWidenedHeader) {
  ClipOptions o;
  uint64_t textAt = 0;
  o.tweak = [&](std::vector<mp4::Track>& t) {
    mp4::Track text;
    text.handler = "sbtl";
    text.format = "tx3g";
    text.timescale = 1'000'000;
    text.duration = 3'900'000;
    // The four text samples (2 bytes each) lie at the start of the media data.
    const auto& tb = t[0].tables;
    auto atoms = parseAtoms(ByteView(tb.data(), tb.size()), 0, tb.size());
    textAt = readU32(atoms[3].payload(), 8);
    text.tables = mp4::cat({mp4::table32("stts", {1, 1'500'000, 1, 500'000, 1, 1'900'000, 1, 0}, 4),
                            mp4::table32("stsc", {1, 4, 1}, 1), mp4::stsz(2, {}, 4),
                            mp4::table32("stco", {uint32_t(textAt)}, 1)});
    text.edits = mp4::edts(0, {{3900, 0}});
    t.push_back(text);
  };
  Clip clip = makeClip(o);
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  Parsed out(r->bytes);
  const Atom* text = out.trak(fourcc("sbtl"));
  ASSERT_NE(text, nullptr);
  const uint64_t n = 2160;
  ByteView mdhd = text->findPath({fourcc("mdia"), fourcc("mdhd")})->payload();
  EXPECT_EQ(mdhd[0], 1);
  EXPECT_EQ(readU32(mdhd, 20), 1'000'000u);  // timescale kept
  EXPECT_EQ(readU64(mdhd, 24), 10'000'000 * n);
  auto deltas = sampleDeltas(out.table(fourcc("sbtl"), "stts"));
  ASSERT_EQ(deltas.size(), 4 * n);
  for (uint64_t k : std::initializer_list<uint64_t>{0, 1, n - 1}) {
    EXPECT_EQ((std::vector<uint32_t>(deltas.begin() + ptrdiff_t(4 * k), deltas.begin() + ptrdiff_t(4 * k + 4))),
              (std::vector<uint32_t>{1'500'000, 500'000, 1'900'000, 6'100'000}));  // to the end of the 10 s pass
  }
  EXPECT_EQ(editList(text), (std::vector<EditEntry>{{10000 * n, 0}}));
  EXPECT_EQ(readU32(text->find(fourcc("tkhd"))->payload(), 20), 10000 * n);
}

// A header whose multiplied duration no longer fits version 0 is written as version 1, every
// other field kept; a one-frame clip declares the length of its media, not its rounded edit
// times the repeat count.
TEST(MovExtender, DurationsAreTotalsInHeadersWideEnoughForThem) {
  {
    Clip clip = makeClip({.videoSamples = 300, .videoDelta = 100000, .videoTimescale = 3000000});
    auto r = MovExtender::generate(view(clip.file), false);
    ASSERT_TRUE(r && !r->isNotNeeded);
    Parsed out(r->bytes);
    ByteView mdhd = out.trak(kVide)->findPath({fourcc("mdia"), fourcc("mdhd")})->payload();
    ASSERT_EQ(mdhd.size(), 40u + 12);  // the builder's 40 bytes, times and duration 64-bit
    EXPECT_EQ(mdhd[0], 1);
    EXPECT_EQ(readU32(mdhd, 20), 3000000u);
    EXPECT_EQ(readU64(mdhd, 24), 30'000'000ull * 2160);
    EXPECT_EQ(sttsTotal(out.table(kVide, "stts")), 30'000'000ull * 2160);
  }
  {
    ClipOptions o{.videoSamples = 1, .videoDelta = 512};
    o.tweak = [](std::vector<mp4::Track>& t) { t[0].edits = mp4::edts(0, {{33, 0}}); };
    Clip clip = makeClip(o);
    auto r = MovExtender::generate(view(clip.file), false);
    ASSERT_TRUE(r && !r->isNotNeeded);
    Parsed out(r->bytes);
    const uint64_t media = mdhdDuration(out.trak(kVide));
    const uint64_t n = media / 512;
    EXPECT_GE(n, 648000u);
    const uint64_t length = (media * 1000 + 7680) / 15360;  // the whole media, rounded once
    EXPECT_EQ(editList(out.trak(kVide)), (std::vector<EditEntry>{{length, 0}}));
    EXPECT_EQ(readU32(out.trak(kVide)->find(fourcc("tkhd"))->payload(), 20), length);
    EXPECT_EQ(readU32(out.moov()->find(fourcc("mvhd"))->payload(), 16), length);
    EXPECT_LT(length, 21'600'100u);  // 33 ms x n would say 21 384 s
  }
}

TEST(MovExtender, StripAudioRemovesSoundTracks) {
  Clip clip = makeClip({.audio = true});
  auto r = MovExtender::generate(view(clip.file), true);
  ASSERT_TRUE(r && !r->isNotNeeded);
  Parsed out(r->bytes);
  EXPECT_EQ(out.trak(kSoun), nullptr);
  EXPECT_NE(out.trak(kVide), nullptr);
}

TEST(MovExtender, TrackWithoutSampleTableKeepsItsDurations) {
  ClipOptions o;
  o.tweak = [](std::vector<mp4::Track>& t) {
    mp4::Track extra;
    extra.handler = "tmcd";
    extra.timescale = 1000;
    extra.duration = 10000;
    extra.noStbl = true;
    t.push_back(extra);
  };
  Clip clip = makeClip(o);
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  Parsed out(r->bytes);
  const Atom* tc = out.trak(fourcc("tmcd"));
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(mdhdDuration(tc), 10000u);
  EXPECT_EQ(readU32(tc->find(fourcc("tkhd"))->payload(), 20), 10000u);
}

TEST(MovExtender, RefusesWhatCannotBeRewrittenSoundly) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  auto withTweak = [](std::function<void(std::vector<mp4::Track>&)> f, bool audio = false) {
    return [f, audio] {
      ClipOptions o{.audio = audio};
      o.tweak = f;
      return makeClip(o).file;
    };
  };
  std::vector<Case> cases = {
      {"no ftyp",
       [] {
         Clip c = makeClip({});
         return Bytes(c.file.begin() + mp4::ftyp().size(), c.file.end());
       }},
      {"no moov",
       [] {
         Clip c = makeClip({});
         return Bytes(c.file.begin(), c.file.begin() + mp4::ftyp().size() + 8 + c.mdatPayload.size());
       }},
      {"no video track", withTweak([](auto& t) { t[0].handler = "soun"; })},
      {"video timescale 0", withTweak([](auto& t) { t[0].timescale = 0; })},
      {"stts count larger than its table", withTweak([](auto& t) {
         auto atoms = parseAtoms(ByteView(t[0].tables.data(), t[0].tables.size()), 0, t[0].tables.size());
         putU32(std::span(t[0].tables), atoms[0].sourceOffset + 12, 100000);
       })},
      {"compact sample sizes", withTweak([](auto& t) {
         auto& tb = t[0].tables;
         auto atoms = parseAtoms(ByteView(tb.data(), tb.size()), 0, tb.size());
         std::memcpy(tb.data() + atoms[2].sourceOffset + 4, "stz2", 4);
       })},
      {"tiny duration (unbounded repeat)",
       [] { return makeClip({.videoSamples = 1, .videoDelta = 1, .videoTimescale = 1000000}).file; }},
      {"chunk outside the media data", withTweak([](auto& t) {
         auto& tb = t[0].tables;
         auto atoms = parseAtoms(ByteView(tb.data(), tb.size()), 0, tb.size());
         putU32(std::span(tb), atoms[3].sourceOffset + 16, 5);
       })},
      {"video samples outlasting the media header by more than the last one",
       withTweak([](auto& t) { t[0].duration = 153600 - 600; })},
      {"a video track without sample table", withTweak([](auto& t) { t[0].noStbl = true; })},
      {"a sound track with a cut list", withTweak(
                                            [](auto& t) {
                                              t[1].edits = mp4::edts(0, {{4000, 1024}, {4000, 300000}});
                                            },
                                            true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.make();
    GenerateRequest req;
    req.bytes = QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    EXPECT_FALSE(runGenerate(req).has_value());
  }
}

TEST(MovExtender, TruncatedAndCorruptFilesNeverCrash) {
  Clip clip = makeClip({.layout = Layout::FtypMoovMdat, .audio = true});
  // Every prefix: either refused or a consistent file, never a crash or an exception.
  for (size_t len = 0; len < clip.file.size(); len += (len < 2000 ? 1 : 97)) {
    QByteArray b(reinterpret_cast<const char*>(clip.file.data()), qsizetype(len));
    auto r = runGenerate({b, kTargetSeconds, false});
    if (r && !r->isNotNeeded) {
      EXPECT_GT(r->bytes.size(), 0u);
    }
    runIsFragmented(b);
    runHasUncompressedAudio(b);
  }
  // Single corrupted bytes in the moov.
  size_t moovAt = mp4::ftyp().size();
  for (size_t i = moovAt; i < moovAt + 1500; ++i) {
    Bytes f = clip.file;
    f[i] ^= 0xFF;
    QByteArray b(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
    runGenerate({b, kTargetSeconds, false});
    runHasUncompressedAudio(b);
  }
  // Hostile nesting: 100 000 nested moov atoms.
  Bytes nest;
  const size_t depth = 100000;
  for (size_t i = 0; i < depth; ++i) {
    mp4::u32(nest, uint32_t((depth - i) * 8));
    mp4::tag(nest, "moov");
  }
  EXPECT_FALSE(MovExtender::hasUncompressedAudio(view(nest)));
  EXPECT_FALSE(runGenerate({QByteArray(reinterpret_cast<const char*>(nest.data()), qsizetype(nest.size())),
                            kTargetSeconds, false})
                   .has_value());
}

TEST(MovExtender, ParserStopsAtBadSizesAndHandlesSizeZeroAnd64Bit) {
  Bytes b = mp4::cat({mp4::box("free", Bytes(4, 1))});
  // 64-bit size atom of 24 bytes (16 header + 8 payload).
  mp4::u32(b, 1);
  mp4::tag(b, "skip");
  mp4::u64(b, 24);
  mp4::u64(b, 0x1122334455667788ull);
  // size 0: to the end.
  mp4::u32(b, 0);
  mp4::tag(b, "wide");
  b.insert(b.end(), 5, 2);
  auto atoms = parseAtoms(view(b), 0, b.size());
  ASSERT_EQ(atoms.size(), 3u);
  EXPECT_EQ(atoms[1].headerSize, 16u);
  EXPECT_EQ(atoms[1].payload().size(), 8u);
  EXPECT_EQ(atoms[2].payload().size(), 5u);
  // Written back always in the 32-bit form with explicit sizes.
  EXPECT_EQ(atoms[1].serialize().size(), 16u);
  EXPECT_EQ(readU32(view(atoms[2].serialize()), 0), 13u);
  // A size below 8 or beyond the range stops parsing; what was read stays.
  Bytes bad = mp4::cat({mp4::box("free", {}), Bytes{0, 0, 0, 4, 'x', 'x', 'x', 'x'}, mp4::box("skip", {})});
  EXPECT_EQ(parseAtoms(view(bad), 0, bad.size()).size(), 1u);
  Bytes past = mp4::cat({mp4::box("free", {}), Bytes{0, 0, 1, 0, 'x', 'x', 'x', 'x'}});
  EXPECT_EQ(parseAtoms(view(past), 0, past.size()).size(), 1u);
}

TEST(MovExtender, FragmentedAndUncompressedAudioChecks) {
  Bytes moovThenMoof = mp4::cat({mp4::ftyp(), mp4::box("moov", {}), mp4::box("moof", {}), mp4::box("mdat", {})});
  EXPECT_TRUE(MovExtender::isFragmentedMp4(view(moovThenMoof)));
  Bytes sizeZeroFirst = {0, 0, 0, 0, 'f', 't', 'y', 'p', 0, 0, 0, 8, 'm', 'o', 'o', 'f'};
  EXPECT_FALSE(MovExtender::isFragmentedMp4(view(sizeZeroFirst)));
  EXPECT_FALSE(MovExtender::isFragmentedMp4(view(makeClip({}).file)));

  for (auto [format, expected] : std::vector<std::pair<const char*, bool>>{
           {"sowt", true}, {"raw ", true}, {"lpcm", true}, {"alaw", true}, {"mp4a", false}}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(MovExtender::hasUncompressedAudio(view(makeClip({.audio = true, .audioFormat = format}).file)), expected);
  }
  EXPECT_FALSE(MovExtender::hasUncompressedAudio(view(makeClip({}).file)));
}
