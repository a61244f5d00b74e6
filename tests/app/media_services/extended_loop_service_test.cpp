#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <thread>

#include "app/core/services/extended_loop_service.h"
#include "app/core/services/ffmpeg_locator.h"
#include "app/core/services/loop/mov_extender.h"
#include "support/media/mp4_builder.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/media/ffmpeg_run.h"

using namespace quorvel;

namespace {

struct Line {
  qv::LogLevel level;
  QString message;
};

QString makeClip(const QString& path, const QStringList& audioArgs, const QStringList& extra = {}) {
  // 10 s at 5 frames a second and 8 kHz audio: few samples per pass keeps the six-hour tables small.
  QStringList args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=10"};
  if (!audioArgs.isEmpty()) args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=8000:duration=10";
  args << "-c:v" << "libx264" << "-g" << "5" << "-pix_fmt" << "yuv420p" << audioArgs << extra << "-y" << path;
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
  p.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                      path});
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
  EXPECT_TRUE(svc.areAllVideosCached({{clip, true}}));
  EXPECT_FALSE(svc.areAllVideosCached({{clip, false}}));

  lines.clear();
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(clip, true), 60000), out);
  EXPECT_TRUE(logged("Using cached extended loop for: " + clip + " (audio: true)"));

  auto silent = qvtest::runTask(svc.generateExtendedLoop(clip, false), 60000);
  ASSERT_TRUE(silent.has_value());
  EXPECT_NE(silent, out);
  EXPECT_FALSE(QFileInfo::exists(*out));
  EXPECT_FALSE(hasAudioStream(*silent));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Line& l) {
    return l.message.startsWith("Generated extended loop (requestedAudio: false, actualAudio: false, "
                                "originalDuration: 10000ms): ");
  }));

  svc.cleanupAll();
  EXPECT_FALSE(QFileInfo::exists(*silent));
  EXPECT_TRUE(logged("Cleaned up: " + *silent));
  EXPECT_EQ(svc.getExtendedPath(clip), std::nullopt);
}

TEST_F(ExtendedLoop, FailedSourceIsSkippedUntilItChanges) {
  QString bad = writeFile(src("bad.mp4"), "this is not a video");
  EXPECT_EQ(qvtest::runTask(svc.generateExtendedLoop(bad, true)), std::nullopt);
  EXPECT_TRUE(logged("Failed to generate extended loop for: " + bad));
  EXPECT_TRUE(svc.areAllVideosCached({{bad, true}}));  // known to fall back, nothing to make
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
  EXPECT_TRUE(svc.areAllVideosCached({{longFile, false}}));
  EXPECT_TRUE(svc.areAllVideosCached({{longFile, true}}));  // the wish is not compared here
  svc.setDiskSpaceProbe([] { return int64_t(1) << 40; }, [] { return int64_t(1) << 41; });
  auto space = qvtest::runTask(svc.checkDiskSpace({{longFile, false}}));
  EXPECT_EQ(space.requiredBytes, int64_t(std::ceil(QFileInfo(longFile).size() * 2.5)));
  // Changed on disk: no longer known.
  writeFile(longFile, "changed");
  EXPECT_FALSE(svc.areAllVideosCached({{longFile, false}}));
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
                      "quorvel_cache_0123456789abcdef_remux.mp4", "quorvel_cache_0123456789abcdef_partial"};
  QStringList kept = {"quorvel_cache_0123456789abcdef.validate.mov", "other_file", "quorvel_cache_x.txt"};
  for (const auto& n : gone + kept) writeFile(dir + "/" + n, "x");
  ExtendedLoopService::cleanupOrphanedFiles();
  for (const auto& n : gone) EXPECT_FALSE(QFileInfo::exists(dir + "/" + n)) << n.toStdString();
  for (const auto& n : kept) EXPECT_TRUE(QFileInfo::exists(dir + "/" + n)) << n.toStdString();
  EXPECT_TRUE(logged("Cleaned up 4 orphaned temp file(s)"));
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
