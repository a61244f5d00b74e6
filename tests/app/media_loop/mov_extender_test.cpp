#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "app/core/services/loop/loop_worker.h"
#include "app/core/services/loop/mov_extender.h"
#include "support/media/mp4_builder.h"

using namespace quorvel::loop;
using mp4::Bytes;

namespace {

ByteView view(const Bytes& b) { return ByteView(b.data(), b.size()); }

enum class Layout { FtypMdatMoov, FtypMoovMdat, FtypFreeMdatMoov };

// A clip of a 10 s video track (300 samples of 512 ticks at 15360/s, 10 samples per chunk,
// varying sizes, a sync sample every 30) and optionally an AAC-like audio track (469 frames of
// 1024 ticks at 48 kHz: 10.005 s, longer than the video as encoders make it), both in one mdat.
struct Clip {
  Bytes file;
  uint64_t mdatPayloadPos = 0;
  Bytes mdatPayload;
  std::vector<uint64_t> videoOffsets;  // source chunk offsets
};

struct ClipOptions {
  Layout layout = Layout::FtypMdatMoov;
  bool audio = false;
  const char* audioFormat = "mp4a";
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
  const uint32_t as = 469, aPerChunk = 20, aChunks = (as + aPerChunk - 1) / aPerChunk;
  Clip c;
  // Media data: video samples filled with their index, then audio samples with 0xAA.
  std::vector<uint64_t> vRel, aRel;
  for (uint32_t i = 0; i < vs; ++i) {
    if (i % perChunk == 0) vRel.push_back(c.mdatPayload.size());
    uint32_t sz = o.constantVideoSize ? 120 : videoSize(i);
    c.mdatPayload.insert(c.mdatPayload.end(), sz, uint8_t(i & 0xff));
  }
  if (o.audio) {
    for (uint32_t i = 0; i < as; ++i) {
      if (i % aPerChunk == 0) aRel.push_back(c.mdatPayload.size());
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
    v.tables = mp4::cat({mp4::table32("stts", {vs, o.videoDelta}, 1),
                         mp4::table32("stsc", stsc, uint32_t(stsc.size() / 3)),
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
                           mp4::table32("stsc", {1, aPerChunk, 1, aChunks, as % aPerChunk, 1}, 2),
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
    for (uint64_t i : std::initializer_list<uint64_t>{0, 299, 300, 301, 300 * n - 1}) EXPECT_EQ(stsz[2 + i], videoSize(uint32_t(i % 300)));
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
  Clip clip = makeClip({.layout = Layout::FtypMoovMdat, .constantVideoSize = true, .stss = false, .videoCo64 = true,
                        .version = 1});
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

TEST(MovExtender, EditListWithEmptyEditAndCttsAreRepeated) {
  ClipOptions o;
  o.tweak = [](std::vector<mp4::Track>& t) {
    t[0].edits = mp4::edts(1, {{500, -1}, {10000, 1024}});
    t[0].tables = mp4::cat({t[0].tables, mp4::table32("ctts", {150, 1024, 150, 0}, 2)});
  };
  Clip clip = makeClip(o);
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  Parsed out(r->bytes);
  ByteView elst = out.trak(kVide)->findPath({fourcc("edts"), fourcc("elst")})->payload();
  EXPECT_EQ(readU32(elst, 4), 2u);
  EXPECT_EQ(readU64(elst, 8), 500u * 2160);
  EXPECT_EQ(int64_t(readU64(elst, 16)), -1);  // media time kept
  EXPECT_EQ(readU64(elst, 28), 10000u * 2160);
  EXPECT_EQ(readU64(elst, 36), 1024u);
  auto ctts = u32s(out.table(kVide, "ctts"), 4);
  ASSERT_EQ(ctts[0], 2u * 2160);
  EXPECT_EQ((std::vector<uint32_t>(ctts.end() - 4, ctts.end())), (std::vector<uint32_t>{150, 1024, 150, 0}));
}

TEST(MovExtender, AudioStaysInStepWithEveryVideoPass) {
  Clip clip = makeClip({.layout = Layout::FtypMoovMdat, .audio = true});
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  const uint64_t n = 2160;
  Parsed out(r->bytes);
  const Atom* audio = out.trak(kSoun);
  ASSERT_NE(audio, nullptr);
  // Each pass of audio lasts exactly one video pass (10 s = 480 000 ticks), not 469 frames
  // (480 256 ticks), which would drift 0.55 s per hour against the picture.
  EXPECT_EQ(sttsTotal(out.table(kSoun, "stts")), 480000 * n);
  EXPECT_EQ(mdhdDuration(audio), 480000 * n);
  auto stts = u32s(out.table(kSoun, "stts"), 8);
  // Start of the first sample of pass k must be exactly k * 480 000.
  uint64_t t = 0, sample = 0;
  std::vector<uint64_t> passStarts;
  for (size_t i = 0; i + 1 < stts.size(); i += 2) {
    for (uint32_t j = 0; j < stts[i]; ++j) {
      if (sample % 469 == 0) passStarts.push_back(t);
      t += stts[i + 1];
      ++sample;
    }
  }
  ASSERT_EQ(sample, 469 * n);
  ASSERT_EQ(passStarts.size(), n);
  for (uint64_t k : std::initializer_list<uint64_t>{1, 2, 1000, n - 1}) EXPECT_EQ(passStarts[k], 480000 * k);
  // Sample sizes, chunk map and chunk offsets agree with each other.
  EXPECT_EQ(u32s(out.table(kSoun, "stsz"), 4)[1], 469 * n);
  auto stsc = u32s(out.table(kSoun, "stsc"), 4);
  auto stco = u32s(out.table(kSoun, "stco"), 4);
  ASSERT_EQ(stco[0], 24 * n);
  uint64_t laid = 0;
  for (uint32_t e = 0; e < stsc[0]; ++e) {
    uint64_t first = stsc[1 + 3 * e];
    uint64_t next = e + 1 < stsc[0] ? stsc[1 + 3 * (e + 1)] : stco[0] + 1;
    laid += (next - first) * stsc[2 + 3 * e];
  }
  EXPECT_EQ(laid, 469 * n);
  for (uint32_t c = 1; c <= stco[0]; ++c) ASSERT_EQ(r->bytes[stco[c]], 0xAA);
  // The video track itself is repeated as written.
  EXPECT_EQ(sttsTotal(out.table(kVide, "stts")), 153600 * n);
}

TEST(MovExtender, AudioShorterThanVideoIsPaddedToThePass) {
  ClipOptions o{.audio = true};
  o.tweak = [](std::vector<mp4::Track>& t) {
    // Make the audio 460 frames (9.81 s): the last frame of each pass is lengthened.
    Bytes& tb = t[1].tables;
    auto atoms = parseAtoms(ByteView(tb.data(), tb.size()), 0, tb.size());
    Bytes stco(tb.begin() + atoms[3].sourceOffset, tb.end());
    tb = mp4::cat({mp4::table32("stts", {460, 1024}, 1), mp4::table32("stsc", {1, 20, 1}, 1), mp4::stsz(200, {}, 460),
                   stco});
    t[1].duration = 460 * 1024;
  };
  Clip clip = makeClip(o);
  auto r = MovExtender::generate(view(clip.file), false);
  ASSERT_TRUE(r && !r->isNotNeeded);
  Parsed out(r->bytes);
  EXPECT_EQ(sttsTotal(out.table(kSoun, "stts")), 480000ull * 2160);
  EXPECT_EQ(u32s(out.table(kSoun, "stsz"), 4)[1], 460u * 2160);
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
      {"stts count larger than its table",
       withTweak([](auto& t) {
         auto atoms = parseAtoms(ByteView(t[0].tables.data(), t[0].tables.size()), 0, t[0].tables.size());
         putU32(std::span(t[0].tables), atoms[0].sourceOffset + 12, 100000);
       })},
      {"compact sample sizes",
       withTweak([](auto& t) {
         auto& tb = t[0].tables;
         auto atoms = parseAtoms(ByteView(tb.data(), tb.size()), 0, tb.size());
         std::memcpy(tb.data() + atoms[2].sourceOffset + 4, "stz2", 4);
       })},
      {"tiny duration (unbounded repeat)",
       [] { return makeClip({.videoSamples = 1, .videoDelta = 1, .videoTimescale = 1000000}).file; }},
      {"chunk outside the media data",
       withTweak([](auto& t) {
         auto& tb = t[0].tables;
         auto atoms = parseAtoms(ByteView(tb.data(), tb.size()), 0, tb.size());
         putU32(std::span(tb), atoms[3].sourceOffset + 16, 5);
       })},
      {"version-0 duration overflow",
       [] { return makeClip({.videoSamples = 300, .videoDelta = 100000, .videoTimescale = 3000000}).file; }},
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
    EXPECT_EQ(MovExtender::hasUncompressedAudio(view(makeClip({.audio = true, .audioFormat = format}).file)),
              expected);
  }
  EXPECT_FALSE(MovExtender::hasUncompressedAudio(view(makeClip({}).file)));
}
