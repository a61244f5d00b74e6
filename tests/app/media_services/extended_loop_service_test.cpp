#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <atomic>
#include <map>
#include <thread>

#include "app/core/services/extended_loop_service.h"
#include "app/core/services/ffmpeg_locator.h"
#include "app/core/services/loop/loop_worker.h"
#include "app/core/services/loop/mov_extender.h"
#include "support/media/ffmpeg_run.h"
#include "support/media/mp4_builder.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/stalled_share.h"
#include "support/synced_files.h"

using namespace quorvel;

namespace {

struct Line {
  qv::LogLevel level;
  QString message;
};

QString makeClip(const QString& path, const QStringList& audioArgs, const QStringList& extra = {}) {
  // 10 s at 5 frames a second and 8 kHz audio: few samples per pass keeps the six-hour tables small.
  QStringList args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=10"};
  if (!audioArgs.isEmpty())
    args << "-f"
         << "lavfi"
         << "-i"
         << "sine=frequency=440:sample_rate=8000:duration=10";
  args << "-c:v"
       << "libx264"
       << "-g"
       << "5"
       << "-pix_fmt"
       << "yuv420p" << audioArgs << extra << "-y" << path;
  return qvtest::writeWithFfmpeg(args, path);
}

QString writeFile(const QString& path, const QByteArray& content) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  return path;
}

QString fakeFfmpeg(const QString& dir, const QString& body) {
  QString path = dir + "/fake-ffmpeg";
  writeFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// A 10 800 s video whose movie header says 21 600 s: long enough already.
QString makeLongFile(const QString& path) {
  mp4::Track v;
  v.timescale = 1000;
  v.duration = 21'600'000;
  v.tables = mp4::cat({mp4::table32("stts", {1, 21'600'000}, 1), mp4::table32("stsc", {1, 1, 1}, 1),
                       mp4::stsz(4, {}, 1), mp4::table32("stco", {uint32_t(mp4::ftyp().size() + 8)}, 1)});
  auto bytes = mp4::cat({mp4::ftyp(), mp4::box("mdat", {1, 2, 3, 4}), mp4::moov({v}, 21'600'000)});
  return writeFile(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

bool hasAudioStream(const QString& path) {
  QProcess p;
  p.start("ffprobe",
          {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  return !p.readAllStandardOutput().trimmed().isEmpty();
}

class ExtendedLoop : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
    svc.resetForTests();
    FfmpegLocator::instance().resetForTests();
    logSink.onLine = [this](const qvtest::RecordingLogSink::Line& l) {
      if (l.category != "ExtendedLoop") return;
      const QString message = QString::fromStdString(l.message);
      lines.push_back({l.level, message});
      if (onLine) onLine(message);
    };
    QDir().mkpath(root() + "/src");
  }
  void TearDown() override {
    logSink.onLine = nullptr;
    FfmpegLocator::instance().resetForTests();
    qputenv("PATH", savedPath);
    UserDirTest::TearDown();
  }
  bool logged(const QString& message) const {
    return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.message == message; });
  }
  void hideFfmpeg() {
    qputenv("PATH", (root() + "/empty-bin").toUtf8());
    FfmpegLocator::instance().resetForTests();
  }
  QString src(const QString& name) const { return root() + "/src/" + name; }

  ExtendedLoopService& svc = ExtendedLoopService::instance();
  std::vector<Line> lines;
  std::function<void(const QString&)> onLine;
  qvtest::RecordingLogSink logSink;  // after what its hook fills, so it goes first
  QByteArray savedPath = qgetenv("PATH");
};

}  // namespace

TEST_F(ExtendedLoop, MakesCachesAndRemakesForTheOtherAudioWish) {
  QString clip = makeClip(src("clip.mp4"), {"-c:a", "aac"});
  auto out = qvtest::runTask(svc.generateExtendedLoop(clip, true), 60000);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->startsWith(ExtendedLoopService::workFolder() + "/quorvel_cache_"));
  EXPECT_EQ(QFileInfo(*out).fileName().size(), QString("quorvel_cache_").size() + 16);
  EXPECT_TRUE(QFileInfo::exists(*out));
  EXPECT_FALSE(QFileInfo::exists(*out + "_partial"));
  EXPECT_EQ(svc.getExtendedPath(clip), out);
  EXPECT_EQ(svc.getOriginalDurationMs(clip), std::optional<int64_t>(10000));
  EXPECT_TRUE(hasAudioStream(*out));
  EXPECT_TRUE(qvtest::runTask(svc.areAllVideosCached({{clip, true}})));
  EXPECT_FALSE(qvtest::runTask(svc.areAllVideosCached({{clip, false}})));

  lines.clear();
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(clip, true), 60000), out);
  EXPECT_TRUE(logged("Using cached extended loop for: " + clip + " (audio: true)"));

  auto silent = qvtest::runTask(svc.generateExtendedLoop(clip, false), 60000);
  ASSERT_TRUE(silent.has_value());
  EXPECT_NE(silent, out);
  EXPECT_FALSE(QFileInfo::exists(*out));
  EXPECT_FALSE(hasAudioStream(*silent));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Line& l) {
    return l.message.startsWith(
        "Generated extended loop (requestedAudio: false, actualAudio: false, "
        "originalDuration: 10000ms): ");
  }));

  svc.cleanupAll();
  EXPECT_FALSE(QFileInfo::exists(*silent));
  EXPECT_TRUE(logged("Cleaned up: " + *silent));
  EXPECT_EQ(svc.getExtendedPath(clip), std::nullopt);
}

// Sources on a share that stops answering: each step of the loop preparation (the look whether
// every copy is there, the disk space a batch needs, the making of the copies) waits for the share
// on a file thread while the window goes on, and ends as ever once the share answers.
TEST_F(ExtendedLoop, SourcesOnAStalledShareHoldTheStepsNotTheWindow) {
  const QString share = root() + "/share/";
  QDir().mkpath(share);
  const QString clip = makeClip(share + "clip.mp4", {"-c:a", "aac"});
  const LoopBatch batch = {{clip, true}};
  svc.setDiskSpaceProbe([] { return int64_t(1) << 40; }, [] { return int64_t(1) << 41; });
  bool cached = true;
  std::optional<DiskSpaceResult> space;
  std::optional<LoopGenerationResult> made;
  struct Step {
    const char* name;
    std::function<QCoro::Task<void>()> run;
    std::function<bool()> ended;
  };
  const std::vector<Step> steps = {
      {"areAllVideosCached",
       [&]() -> QCoro::Task<void> {
         const bool all = co_await svc.areAllVideosCached(batch);
         cached = all;
       },
       [&] { return !cached; }},
      {"checkDiskSpace",
       [&]() -> QCoro::Task<void> {
         const DiskSpaceResult r = co_await svc.checkDiskSpace(batch);
         space = r;
       },
       [&] { return space.has_value(); }},
      {"generateExtendedLoops",
       [&]() -> QCoro::Task<void> {
         const LoopGenerationResult r = co_await svc.generateExtendedLoops(batch);
         made = r;
       },
       [&] { return made.has_value(); }},
  };
  std::map<std::string, int> calls;  // step → its file calls on the share
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    qvtest::StalledShare stalled(share);
    QCoro::Task<void> task = step.run();
    ASSERT_TRUE(qvtest::heldByTheShare(stalled, step.ended));
    stalled.release();
    ASSERT_TRUE(qvtest::waitFor(step.ended));
    calls[step.name] = stalled.arrived();
  }
  // Making the copies looks at the source for the batch's sizes, then for the step, then reads it:
  // all three on a file thread.
  EXPECT_EQ(calls, (std::map<std::string, int>{
                       {"areAllVideosCached", 1}, {"checkDiskSpace", 1}, {"generateExtendedLoops", 3}}));
  EXPECT_EQ(space->requiredBytes, int64_t(std::ceil(QFileInfo(clip).size() * 2.5)));
  EXPECT_EQ(made->failedCount, 0);
  const std::optional<QString> copy = svc.getExtendedPath(clip);
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(QFileInfo::exists(*copy));
  EXPECT_TRUE(logged("Generated extended loop (requestedAudio: true, actualAudio: true, originalDuration: 10000ms): " +
                     ExtendedLoopService::_formatBytes(QFileInfo(clip).size()) + " → " +
                     ExtendedLoopService::_formatBytes(QFileInfo(*copy).size()) + " (" + *copy + ")"));
}

TEST_F(ExtendedLoop, FailedSourceIsSkippedUntilItChanges) {
  QString bad = writeFile(src("bad.mp4"), "this is not a video");
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(bad, true)), std::nullopt);
  EXPECT_TRUE(logged("Failed to generate extended loop for: " + bad));
  EXPECT_TRUE(qvtest::runTask(svc.areAllVideosCached({{bad, true}})));  // known to fall back, nothing to make
  lines.clear();
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(bad, true)), std::nullopt);
  EXPECT_TRUE(logged("Skipping previously failed file: " + bad));
  lines.clear();
  writeFile(bad, "this is still not a video");
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(bad, true)), std::nullopt);
  EXPECT_FALSE(logged("Skipping previously failed file: " + bad));
  EXPECT_TRUE(logged("Failed to generate extended loop for: " + bad));
}

TEST_F(ExtendedLoop, BatchOfMissingSourcesCountsProgressAndFailures) {
  LoopBatch batch = {{src("a.mp4"), true}, {src("b.mp4"), false}, {src("c.mp4"), true}, {src("d.mp4"), true}};
  std::vector<LoopGenerationProgress> seen;
  auto r = qvtest::runTask(svc.generateExtendedLoops(batch, [&](const auto& p) { seen.push_back(p); }));
  EXPECT_EQ(r.failedCount, 4);
  EXPECT_EQ(r.failedPaths, (QStringList{src("a.mp4"), src("b.mp4"), src("c.mp4"), src("d.mp4")}));
  EXPECT_FALSE(r.cancelled);
  ASSERT_EQ(seen.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(seen[size_t(k)].current, k + 1);
    EXPECT_EQ(seen[size_t(k)].total, 4);
    EXPECT_DOUBLE_EQ(seen[size_t(k)].progress, (k + 1) / 4.0);
  }
  EXPECT_TRUE(logged("Source file not found: " + src("c.mp4")));
}

TEST_F(ExtendedLoop, CancelLetsTheCurrentSourceFinish) {
  LoopBatch batch;
  for (int i = 1; i <= 5; ++i) batch.push_back({src(QString("m%1.mp4").arg(i)), true});
  auto cancel = std::make_shared<CancelSignal>();
  onLine = [&](const QString& m) {
    if (m == "Source file not found: " + src("m3.mp4")) cancel->raise();
  };
  auto r = qvtest::runTask(svc.generateExtendedLoops(batch, {}, cancel));
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.failedCount, 3);
  EXPECT_EQ(r.failedPaths.size(), 3);
  EXPECT_TRUE(logged("Extended loop generation cancelled by user"));
  EXPECT_FALSE(logged("Source file not found: " + src("m4.mp4")));
}

TEST_F(ExtendedLoop, LongSourceIsNotNeededNotFailedAndStillCounted) {
  QString longFile = makeLongFile(src("long.mp4"));
  auto r = qvtest::runTask(svc.generateExtendedLoops({{longFile, false}}));
  EXPECT_EQ(r.failedCount, 0);
  EXPECT_TRUE(logged("No extension needed (already long enough): " + longFile));
  EXPECT_EQ(svc.getExtendedPath(longFile), std::nullopt);
  EXPECT_TRUE(qvtest::runTask(svc.areAllVideosCached({{longFile, false}})));
  EXPECT_TRUE(qvtest::runTask(svc.areAllVideosCached({{longFile, true}})));  // the wish is not compared here
  svc.setDiskSpaceProbe([] { return int64_t(1) << 40; }, [] { return int64_t(1) << 41; });
  auto space = qvtest::runTask(svc.checkDiskSpace({{longFile, false}}));
  EXPECT_EQ(space.requiredBytes, int64_t(std::ceil(QFileInfo(longFile).size() * 2.5)));
  // Changed on disk: no longer known.
  writeFile(longFile, "changed");
  EXPECT_FALSE(qvtest::runTask(svc.areAllVideosCached({{longFile, false}})));
}

TEST_F(ExtendedLoop, DiskSpaceDecision) {
  const int64_t gb = 1'000'000'000;
  struct Case {
    int64_t available;
    DiskSpaceStatus status;
  };
  for (const Case& c : std::vector<Case>{{60 * gb, DiskSpaceStatus::ok},
                                         {50 * gb, DiskSpaceStatus::warning},
                                         {25 * gb, DiskSpaceStatus::insufficient}}) {
    auto r = ExtendedLoopService::classifyDiskSpace(5 * gb, c.available, 500 * gb);
    EXPECT_EQ(r.status, c.status) << c.available;
    EXPECT_EQ(r.requiredBytes, 5 * gb);
    EXPECT_EQ(r.remainingRatio.has_value(), c.status != DiskSpaceStatus::ok);
  }
  // Unknown total: the ratio counts as 1.
  EXPECT_EQ(ExtendedLoopService::classifyDiskSpace(5 * gb, 1, std::nullopt).status, DiskSpaceStatus::ok);

  QString a = writeFile(src("a.mp4"), QByteArray(1000, 'a'));
  writeFile(src("b.mp4"), QByteArray(3, 'b'));
  svc.setDiskSpaceProbe([] { return std::nullopt; }, [] { return std::nullopt; });
  auto r = qvtest::runTask(svc.checkDiskSpace({{a, true}, {src("b.mp4"), true}, {src("missing.mp4"), true}}));
  EXPECT_EQ(r.status, DiskSpaceStatus::ok);
  EXPECT_EQ(r.requiredBytes, 2508);  // ceil(1003 * 2.5)
  EXPECT_EQ(r.availableBytes, 0);
  EXPECT_TRUE(logged("Could not determine available disk space"));
  EXPECT_EQ(qvtest::runTask(svc.checkDiskSpace({{src("missing.mp4"), true}})).requiredBytes, 0);
}

TEST_F(ExtendedLoop, FormatBytes) {
  EXPECT_EQ(ExtendedLoopService::_formatBytes(1023), "1023 B");
  EXPECT_EQ(ExtendedLoopService::_formatBytes(1024), "1.0 KB");
  EXPECT_EQ(ExtendedLoopService::_formatBytes(1048576), "1.0 MB");
  EXPECT_EQ(ExtendedLoopService::_formatBytes(1073741824), "1.0 GB");
  EXPECT_EQ(ExtendedLoopService::_formatBytes(1572864), "1.5 MB");
}

TEST_F(ExtendedLoop, StartupCleanupDeletesOnlyLeftovers) {
  const QString dir = ExtendedLoopService::workFolder();
  QStringList gone = {"quorvel_cache_0123456789abcdef", "quorvel_cache_0123456789abcdef_aac.mov",
                      "quorvel_cache_0123456789abcdef_remux.mp4", "quorvel_cache_0123456789abcdef_partial",
                      "quorvel_cache_0123456789abcdef.validate.mov.list"};
  QStringList kept = {"quorvel_cache_0123456789abcdef.validate.mov", "other_file", "quorvel_cache_x.txt"};
  for (const auto& n : gone + kept) writeFile(dir + "/" + n, "x");
  ExtendedLoopService::cleanupOrphanedFiles();
  for (const auto& n : gone) EXPECT_FALSE(QFileInfo::exists(dir + "/" + n)) << n.toStdString();
  for (const auto& n : kept) EXPECT_TRUE(QFileInfo::exists(dir + "/" + n)) << n.toStdString();
  EXPECT_TRUE(logged("Cleaned up 5 orphaned temp file(s)"));
}

TEST_F(ExtendedLoop, FailedValidationDeletesTheCopyAndFallsBack) {
  QString clip = makeClip(src("clip.mp4"), {});
  FfmpegLocator::instance().setConfiguredPath(fakeFfmpeg(root(), "echo 'moov atom broken' >&2\nexit 1"));
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(clip, false), 60000), std::nullopt);
  EXPECT_TRUE(logged("Extended loop output failed validation for: " + clip +
                     " — falling back to standard looping. Errors: moov atom broken"));
  EXPECT_TRUE(QDir(ExtendedLoopService::workFolder()).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(svc.getExtendedPath(clip), std::nullopt);
  auto r = qvtest::runTask(svc.generateExtendedLoops({{clip, false}}));
  EXPECT_EQ(r.failedPaths, QStringList{clip});
}

TEST_F(ExtendedLoop, FragmentedAndPcmSourcesAreRepairedByFfmpeg) {
  QString frag = makeClip(src("frag.mp4"), {"-c:a", "aac"}, {"-movflags", "frag_keyframe+empty_moov"});
  QString pcm = makeClip(src("pcm.mov"), {"-c:a", "pcm_s16le"});
  auto fragOut = qvtest::runTask(svc.generateExtendedLoop(frag, true), 60000);
  ASSERT_TRUE(fragOut.has_value());
  EXPECT_TRUE(logged("Fragmented MP4 detected, remuxing to flat: " + frag));
  auto pcmOut = qvtest::runTask(svc.generateExtendedLoop(pcm, true), 60000);
  ASSERT_TRUE(pcmOut.has_value());
  EXPECT_TRUE(logged("Uncompressed audio detected, transcoding to AAC: " + pcm));
  EXPECT_TRUE(hasAudioStream(*pcmOut));
  // Only the two copies remain: intermediate files are gone.
  EXPECT_EQ(QDir(ExtendedLoopService::workFolder()).entryList(QDir::Files).size(), 2);
}

TEST_F(ExtendedLoop, WithoutFfmpegFragmentedFailsAndPcmLosesItsAudio) {
  QString frag = makeClip(src("frag.mp4"), {"-c:a", "aac"}, {"-movflags", "frag_keyframe+empty_moov"});
  QString pcm = makeClip(src("pcm.mov"), {"-c:a", "pcm_s16le"});
  hideFfmpeg();
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(frag, true), 60000), std::nullopt);
  EXPECT_TRUE(logged("ffmpeg not found — cannot remux fragmented MP4"));
  EXPECT_TRUE(logged("Remux failed for fragmented MP4: " + frag));
  auto pcmOut = qvtest::runTask(svc.generateExtendedLoop(pcm, true), 60000);
  ASSERT_TRUE(pcmOut.has_value());
  EXPECT_TRUE(logged("Audio transcode failed, falling back to strip audio"));
  qputenv("PATH", savedPath);
  EXPECT_FALSE(hasAudioStream(*pcmOut));
}

namespace {

using loop::Atom;
using loop::fourcc;

// The same file with its movie atom changed (it follows the media data, so no offset moves).
loop::Bytes withMoov(const loop::Bytes& file, const std::function<void(Atom&)>& change) {
  std::vector<Atom> top = loop::parseAtoms(loop::ByteView(file.data(), file.size()), 0, file.size());
  loop::Bytes out;
  for (Atom& a : top) {
    if (a.type == fourcc("moov")) change(a);
    a.serializeInto(out);
  }
  return out;
}

Atom& track(Atom& moov, const char (&handler)[5]) {
  for (Atom& c : moov.children) {
    if (c.type == fourcc("trak") && loop::trackHandler(c) == fourcc(handler)) return c;
  }
  throw std::runtime_error("no such track");
}

Atom& child(Atom& a, std::initializer_list<uint32_t> path) {
  Atom* found = a.findPath(path);
  if (!found) throw std::runtime_error("no such atom");
  return *found;
}

}  // namespace

// Outputs that play wrong for hours although their first frame decodes (what a one-frame
// test-read passed): each is caught, by its lengths or by reading across the first seam.
TEST_F(ExtendedLoop, ValidationChecksLengthsAndReadsAcrossTheFirstSeam) {
  QString clip = makeClip(src("clip.mp4"), {"-c:a", "aac"});
  QFile in(clip);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray source = in.readAll();
  auto r = loop::runGenerate({source, loop::kTargetSeconds, false});
  ASSERT_TRUE(r && !r->isNotNeeded);
  ASSERT_EQ(r->originalDurationMs, 10000);
  const uint64_t n = 2160;
  auto u32 = [](Atom& a, size_t offset, uint32_t value) { loop::putU32(a.mutablePayload(), offset, value); };
  auto get32 = [](Atom& a, size_t offset) { return loop::readU32(a.payload(), offset); };
  // Moves the first chunk of the second pass 7 bytes into its first sample.
  auto breakFirstSeam = [&](uint64_t passes) {
    return [&, passes](Atom& moov) {
      Atom& stbl = child(track(moov, "vide"), {fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
      Atom& stco = child(stbl, {fourcc("stco")});
      const uint32_t chunksPerPass = get32(stco, 4) / uint32_t(passes);
      u32(stco, 8 + 4 * chunksPerPass, get32(stco, 8 + 4 * chunksPerPass) + 7);
    };
  };
  struct Case {
    const char* name;
    std::function<void(Atom&)> change;  // none: the output as made
    QString logged;                     // a part of the reason given
  };
  const std::vector<Case> cases = {
      {"as made", nullptr, {}},
      {"video starting after an empty edit multiplied by the passes",
       [&](Atom& moov) {
         Atom& elst = child(track(moov, "vide"), {fourcc("edts"), fourcc("elst")});
         loop::Bytes p;
         loop::writeU32(p, 0);
         loop::writeU32(p, 2);
         for (uint32_t v : {uint32_t(66 * n), uint32_t(-1), 0x10000u}) loop::writeU32(p, v);
         p.insert(p.end(), elst.payload().begin() + 8, elst.payload().end());
         elst.setPayload(p);
       },
       "starts at 142560 ms"},
      {"sound ending 21 s before the picture",
       [&](Atom& moov) {
         Atom& sound = track(moov, "soun");
         Atom& elst = child(sound, {fourcc("edts"), fourcc("elst")});
         u32(elst, 8, get32(elst, 8) - 21000);
         Atom& tkhd = child(sound, {fourcc("tkhd")});
         u32(tkhd, 20, get32(tkhd, 20) - 21000);
       },
       "ends at"},
      {"video samples ending before the media header says",
       [&](Atom& moov) {
         Atom& mdhd = child(track(moov, "vide"), {fourcc("mdia"), fourcc("mdhd")});
         u32(mdhd, 16, get32(mdhd, 16) + uint32_t(n) * 100);
       },
       "its samples last"},
      {"AAC frames that do not play as long as the table says",
       [&](Atom& moov) {
         // Every frame listed 24 ticks short and the last one 24 ticks a frame long: the same
         // total, but a gap the decoder does not play, so the sound runs ahead of the picture.
         Atom& stbl = child(track(moov, "soun"), {fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
         Atom& stts = child(stbl, {fourcc("stts")});
         ASSERT_EQ(get32(stts, 4), 1u);
         const uint32_t count = get32(stts, 8);
         ASSERT_EQ(get32(stts, 12), 1024u);
         loop::Bytes p;
         for (uint32_t v : {0u, 2u, count - 1, 1000u, 1u, 1000u + 24 * count}) loop::writeU32(p, v);
         stts.setPayload(p);
       },
       "its frames play"},
      {"a first seam that points into the middle of a sample", breakFirstSeam(n), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString copy = src("copy.mp4");
    loop::Bytes bytes = c.change ? withMoov(r->bytes, c.change) : r->bytes;
    writeFile(copy, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    lines.clear();
    const bool valid = qvtest::runTask(svc._validateExtendedOutput(copy, clip, 10000), 60000);
    EXPECT_EQ(valid, c.change == nullptr);
    if (!c.change) continue;
    const QString prefix =
        "Extended loop output failed validation for: " + clip + " — falling back to standard looping. Errors: ";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.startsWith(prefix)) << lines[0].message.toStdString();
    EXPECT_TRUE(lines[0].message.contains(c.logged)) << lines[0].message.toStdString();
    EXPECT_GT(lines[0].message.size(), prefix.size());
    if (c.logged.isEmpty()) continue;
    // The service checks the lengths on the whole file's bytes as it writes them, not on the
    // movie atom read back: the same faults are found there.
    const QString inMemory = QString::fromStdString(loop::MovExtender::checkLooped(loop::ByteView(bytes), 10.0));
    EXPECT_TRUE(inMemory.contains(c.logged)) << inMemory.toStdString();
    lines.clear();
    EXPECT_FALSE(qvtest::runTask(svc._validateExtendedOutput(copy, clip, 10000, {}, inMemory), 60000));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.endsWith("Errors: " + inMemory)) << lines[0].message.toStdString();
  }

  // The service reads the first seam in a two-pass sample of the same rewrite (the long copy's
  // tables are never opened by ffmpeg): a sample whose seam is broken fails the copy, and the
  // check's file is not left behind.
  const QString copy = src("copy.mp4");
  writeFile(copy, QByteArray(reinterpret_cast<const char*>(r->bytes.data()), qsizetype(r->bytes.size())));
  auto two = loop::runGenerateSeamSample({source, loop::kTargetSeconds, false});
  ASSERT_TRUE(two && !two->isNotNeeded);
  EXPECT_EQ(two->originalDurationMs, 10000);
  EXPECT_LT(two->bytes.size(), r->bytes.size() / 2) << "two passes, not six hours of tables";
  const QString ffmpeg = *FfmpegLocator::instance().findFfmpeg();
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken seam" : "seam as made");
    const QString sample = src("sample");
    loop::Bytes bytes = broken ? withMoov(two->bytes, breakFirstSeam(2)) : two->bytes;
    writeFile(sample, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    const auto seam =
        qvtest::runTask(ExtendedLoopService::readAcrossFirstSeam(ffmpeg, sample, src("check.mov"), 10000), 60000);
    EXPECT_EQ(seam.state, ExtendedLoopService::SeamCheck::Read);
    EXPECT_EQ(seam.ok, !broken) << seam.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(src("check.mov")));
    lines.clear();
    EXPECT_EQ(qvtest::runTask(svc._validateExtendedOutput(copy, clip, 10000, seam), 60000), !broken);
    if (broken) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].message.endsWith("Errors: " + seam.errors)) << lines[0].message.toStdString();
    }
  }
  const QString work = root() + "/work";
  QDir().mkpath(work);
  const auto seam = qvtest::runTask(
      ExtendedLoopService::checkSeamOfRewrite({source, loop::kTargetSeconds, false}, work + "/copy"), 60000);
  EXPECT_EQ(seam.state, ExtendedLoopService::SeamCheck::Read);
  EXPECT_TRUE(seam.ok) << seam.errors.toStdString();
  EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty()) << "the sample and the check's file are removed";
}

// The seam read decodes the picture from the second pass's first key frame, not from the last
// one of the first pass: a second pass that points wrong still fails, both where the seam's key
// frame opens a group of pictures (a key frame a second) and where every frame is a key frame (the
// playback presets), and the seam as made reads clean in both. Only the first pictures after the
// seam are decoded; a broken picture later in the window either side is still found by the copy.
TEST_F(ExtendedLoop, SeamReadCatchesAWrongSecondPass) {
  auto u32 = [](Atom& a, size_t offset, uint32_t value) { loop::putU32(a.mutablePayload(), offset, value); };
  auto get32 = [](Atom& a, size_t offset) { return loop::readU32(a.payload(), offset); };
  // The second pass's chunk offsets (its first chunk is the middle one: the video is repeated as
  // written).
  using Break = std::function<void(Atom & stbl)>;
  const Break firstChunkIntoItsSample = [&](Atom& stbl) {
    Atom& stco = child(stbl, {fourcc("stco")});
    const uint32_t first = get32(stco, 4) / 2;
    u32(stco, 8 + 4 * first, get32(stco, 8 + 4 * first) + 7);
  };
  const Break chunksPointAtTheNextOne = [&](Atom& stbl) {
    Atom& stco = child(stbl, {fourcc("stco")});
    const uint32_t count = get32(stco, 4);
    for (uint32_t k = count / 2; k + 1 < count; ++k) u32(stco, 8 + 4 * k, get32(stco, 8 + 4 * (k + 1)));
  };
  // The third picture of the second pass (0.4 s past the seam at 5 frames a second) seven bytes
  // short: past the stretch that is decoded, within the window that is copied.
  const Break aPictureLaterInTheWindowCut = [&](Atom& stbl) {
    Atom& stsz = child(stbl, {fourcc("stsz")});
    ASSERT_EQ(get32(stsz, 4), 0u) << "a size per sample";
    const size_t entry = 12 + 4 * size_t(get32(stsz, 8) / 2 + 2);
    u32(stsz, entry, get32(stsz, entry) - 7);
  };
  struct Case {
    const char* name;
    QStringList extra;  // the clip's encoding options
    Break change;       // none: the seam as made
  };
  const QStringList allIntra = {"-g", "1"};
  const std::vector<Case> cases = {
      {"a key frame a second, as made", {}, nullptr},
      {"all-intra, as made", allIntra, nullptr},
      {"a key frame a second, first chunk 7 bytes into its sample", {}, firstChunkIntoItsSample},
      {"all-intra, first chunk 7 bytes into its sample", allIntra, firstChunkIntoItsSample},
      {"a key frame a second, chunks pointing at the next one", {}, chunksPointAtTheNextOne},
      {"all-intra, chunks pointing at the next one", allIntra, chunksPointAtTheNextOne},
      {"a key frame a second, a picture after the decoded stretch cut short", {}, aPictureLaterInTheWindowCut},
      {"all-intra, a picture after the decoded stretch cut short", allIntra, aPictureLaterInTheWindowCut},
  };
  const QString ffmpeg = *FfmpegLocator::instance().findFfmpeg();
  std::map<QString, loop::Bytes> samples;  // the two-pass sample of each clip, made once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop::Bytes& made = samples[c.extra.join(' ')];
    if (made.empty()) {
      const QString clip = makeClip(src("clip.mp4"), {"-c:a", "aac"}, c.extra);
      QFile in(clip);
      ASSERT_TRUE(in.open(QIODevice::ReadOnly));
      const auto two = loop::runGenerateSeamSample({in.readAll(), loop::kTargetSeconds, false});
      ASSERT_TRUE(two && !two->isNotNeeded);
      made = two->bytes;
    }
    const loop::Bytes bytes = !c.change ? made : withMoov(made, [&](Atom& moov) {
      c.change(child(track(moov, "vide"), {fourcc("mdia"), fourcc("minf"), fourcc("stbl")}));
    });
    const QString sample = src("sample");
    writeFile(sample, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    const auto seam =
        qvtest::runTask(ExtendedLoopService::readAcrossFirstSeam(ffmpeg, sample, src("check.mov"), 10000), 60000);
    EXPECT_TRUE(seam.started);
    EXPECT_EQ(seam.ok, c.change == nullptr) << seam.errors.toStdString();
    EXPECT_EQ(seam.errors.isEmpty(), c.change == nullptr) << seam.errors.toStdString();
    EXPECT_TRUE(QDir(root() + "/src").entryList({"check*"}, QDir::Files).isEmpty())
        << "the check's file and its list are removed";
  }

  // A check that cannot write beside its file fails (as its copy output would) and says why.
  const QString nowhere = root() + "/no-such-folder/check.mov";
  const auto seam =
      qvtest::runTask(ExtendedLoopService::readAcrossFirstSeam(ffmpeg, src("sample"), nowhere, 10000), 60000);
  EXPECT_TRUE(seam.started);
  EXPECT_FALSE(seam.ok);
  EXPECT_TRUE(seam.errors.startsWith("cannot write " + nowhere + ".list")) << seam.errors.toStdString();
}

// The copy is written as it is made, never held whole: the file holds exactly what the rewrite
// makes, synced before it takes its name and its folder after (a power cut leaves no name over
// bytes that never reached the disk), and a write that fails on the way (a full device) fails the
// copy and leaves no file under either name.
TEST_F(ExtendedLoop, CopyWrittenAsItIsMadeIsWholeOrAbsent) {
  QString clip = makeClip(src("clip.mp4"), {"-c:a", "aac"});
  QFile in(clip);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const loop::GenerateRequest request{in.readAll(), loop::kTargetSeconds, false};
  const auto file = loop::runRewrite(request);
  ASSERT_TRUE(file && !file->isNotNeeded);
  const auto whole = loop::runGenerate(request);
  ASSERT_TRUE(whole && !whole->isNotNeeded);

  const QString good = src("good.mov");
  QString err;
  qvtest::SyncRecorder syncs;
  ASSERT_TRUE(ExtendedLoopService::writeLoopedFile(good, *file, &err)) << err.toStdString();
  const QStringList synced = syncs.paths();
  const qsizetype copy = synced.indexOf(good + "_partial");
  ASSERT_GE(copy, 0) << synced.join(", ").toStdString();
  EXPECT_GT(synced.indexOf(QFileInfo(good).absolutePath(), copy), copy) << synced.join(", ").toStdString();
  QFile written(good);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readAll() ==
              QByteArray(reinterpret_cast<const char*>(whole->bytes.data()), qsizetype(whole->bytes.size())));
  EXPECT_EQ(uint64_t(written.size()), file->size);
  EXPECT_FALSE(QFileInfo::exists(good + "_partial"));

  // The disk refuses the bytes (its sync fails as on a full disk).
  const QString full = src("full.mov");
  qvtest::failSyncsOf(full + "_partial", ENOSPC, -1);
  err.clear();
  EXPECT_FALSE(ExtendedLoopService::writeLoopedFile(full, *file, &err));
  qvtest::failSyncsOf(full + "_partial", 0, 0);
  EXPECT_FALSE(err.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(full));
  EXPECT_FALSE(QFileInfo::exists(full + "_partial"));

  // What stands at the copy's working name (a FIFO nobody reads, a link to another file) is
  // replaced, never waited on or written through.
  const QString other = src("other.bin");
  {
    QFile target(other);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("mine");
  }
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    const QString copy = src(fifo ? "fifo.mov" : "link.mov");
    if (fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(copy + "_partial").constData(), 0600), 0);
    } else {
      ASSERT_TRUE(QFile::link(other, copy + "_partial"));
    }
    // On a thread of its own, so that a writer held by the FIFO fails the test instead of hanging it.
    std::atomic<bool> written{false};
    bool stored = false;
    std::thread writer([&] {
      QString why;
      stored = ExtendedLoopService::writeLoopedFile(copy, *file, &why);
      written = true;
    });
    const bool done = qvtest::waitFor([&] { return written.load(); }, 10000);
    if (!done) {
      // Reads the FIFO to its end, so that the writer held there finishes and the test ends.
      std::thread drain([path = QFile::encodeName(copy + "_partial")] {
        const int reader = ::open(path.constData(), O_RDONLY);
        char sink[65536];
        while (reader >= 0 && ::read(reader, sink, sizeof sink) > 0) {
        }
        if (reader >= 0) ::close(reader);
      });
      writer.join();
      drain.join();
    } else {
      writer.join();
    }
    EXPECT_TRUE(done) << "the writer waited on the FIFO";
    EXPECT_TRUE(stored);
    EXPECT_EQ(QFileInfo(copy).size(), qint64(file->size));
  }
  QFile mine(other);
  ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
  EXPECT_EQ(mine.readAll(), QByteArray("mine")) << "the link's target is untouched";
}
