/*
 * Checks the media conversion queue: its argument building and parsing helpers, then whole runs
 * against the real ffmpeg or a shell script that plays it. The service and the ffmpeg locator are
 * process-wide singletons, so the fixture resets both before and after a test and swaps the
 * settings store for a string in memory. Each progress snapshot passes through one subscription,
 * which records it and then calls the test's own hook. Tests that cancel or edit during a run act
 * from inside that hook, while startAll is still being awaited. The script's fixed reports make
 * the progress at that moment predictable.
 */
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/ffmpeg_locator.h"
#include "app/core/services/transcode_service.h"
#include "support/media/ffmpeg_run.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

using namespace quorvel;

namespace {

// An empty audioArgs gives a clip with no audio stream at all, since the sine input is added only
// when there are arguments for it. The clip lasts one second at 10 frames per second, which is
// where the duration of 1000000 microseconds checked later comes from.
QString makeClip(const QString& path, const QStringList& audioArgs) {
  QStringList args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=256x128:rate=10:duration=1"};
  if (!audioArgs.isEmpty())
    args << "-f"
         << "lavfi"
         << "-i"
         << "sine=sample_rate=48000:duration=1";
  // ffmpeg applies output options to the file named after them, so the audio arguments must follow
  // both inputs and come before the path.
  args << "-c:v"
       << "libx264"
       << "-pix_fmt"
       << "yuv420p" << audioArgs << "-y" << path;
  return qvtest::writeWithFfmpeg(args, path);
}

// Returns the codec name of the selected streams ("v" or "a") as ffprobe prints it, or an empty
// string when no stream matches or ffprobe gives no output.
QString probe(const QString& path, const QString& select) {
  QProcess p;
  p.start("ffprobe",
          {"-v", "error", "-select_streams", select, "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Replaces what the file held and hands the path back, so a call can stand inside an argument
// list. The file is closed on return, which the script below needs before it can be executed.
QString writeFile(const QString& path, const QByteArray& content) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  return path;
}

// Index 0 is H.264 All-Intra, 1 is DNxHR HQ and 2 is ProRes LT. The index is not range-checked.
const TranscodeJobPreset& preset(int i) { return transcodePresets()[size_t(i)]; }

class Transcode : public qvtest::UserDirTest {
 protected:
  // A skip returns from here before the store and hooks are set. GoogleTest then leaves out the
  // test body but still runs TearDown.
  void SetUp() override {
    UserDirTest::SetUp();
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
    svc.resetForTests();
    FfmpegLocator::instance().resetForTests();
    // Must follow resetForTests, which puts the settings store back. From here on the queue is
    // saved to and loaded from the member `saved`.
    svc.setStore({[this] { return saved; }, [this](const std::optional<QString>& v) { saved = v; }});
    logSink.onLine = [this](const qvtest::RecordingLogSink::Line& l) {
      if (l.category != "Transcode") return;
      const QString m = QString::fromStdString(l.message);
      lines << m;
      if (onLine) onLine(m);
    };
    // The snapshot is stored before the hook runs, so the list already holds the one that made a
    // hook act.
    sub = svc.progressStream().subscribe([this](const TranscodeProgress& p) {
      snapshots.push_back(p);
      if (onProgress) onProgress(p);
    });
    // writeFile does not create folders, so the input folder has to exist first.
    QDir().mkpath(root() + "/in");
  }
  void TearDown() override {
    // Ends the subscription before the resets, because a hook may refer to locals of a test body
    // that has already returned.
    sub.cancel();
    // The environment belongs to the whole process, so a PATH changed by one test would otherwise
    // reach the next ones.
    qputenv("PATH", savedPath);
    logSink.onLine = nullptr;
    // The service outlives the fixture, and the store callbacks capture `this`, so they must be
    // dropped here.
    svc.resetForTests();
    FfmpegLocator::instance().resetForTests();
    UserDirTest::TearDown();
  }
  // A stand-in ffmpeg: a probe ("-i" and the input only) lists one audio stream of `codec`;
  // a conversion writes its output, reports a duration and a first progress line, then sleeps
  // when the input's name contains "slow".
  void useFakeFfmpeg(const QString& codec = "aac") {
    QString script = root() + "/fake-ffmpeg";
    // The loop leaves the last argument in `out`, which is where buildArguments puts the output
    // path. The joined reports give a duration of 10 s on stderr and out_time_us=5000000 on
    // stdout, so progress becomes 5 / 10 = 0.5. The pause between them lets the duration arrive
    // first, as two pipes have no common order. `exec` makes the sleep replace the shell, so
    // killing the process ends the sleep too. The probe exits with 1, as ffmpeg does when no
    // output is named.
    writeFile(script, QString(R"(#!/bin/sh
if [ $# -eq 2 ]; then echo "  Stream #0:1(und): Audio: %1 (mp4a), 48000 Hz" >&2; exit 1; fi
for a in "$@"; do out="$a"; done
echo data > "$out"
# Reports split across pipe reads, as ffmpeg's often are.
printf "  Durat" >&2; sleep 0.1; echo "ion: 00:00:10.00, start: 0" >&2
sleep 0.3
printf "out_time_us=50"; sleep 0.1; echo "00000"
case "$*" in *slow*) exec sleep 30;; esac
exit 0
)")
                          .arg(codec)
                          .toUtf8());
    // A newly written file has no execute permission, and the script could not be started without
    // it.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FfmpegLocator::instance().setConfiguredPath(script);
  }
  // One byte is enough, as the script never reads its input. The name matters, though: "slow" in
  // it makes the conversion hang.
  QString in(const QString& name) { return writeFile(root() + "/in/" + name, "x"); }

  TranscodeService& svc = TranscodeService::instance();
  // What the store holds between calls; nullopt means that the setting does not exist.
  std::optional<QString> saved;
  QStringList lines;
  std::vector<TranscodeProgress> snapshots;
  std::function<void(const QString&)> onLine;
  qvtest::RecordingLogSink logSink;  // after what its hook fills, so it goes first
  std::function<void(const TranscodeProgress&)> onProgress;
  // Declared after the snapshots and the hook that its callback uses, so it is destroyed before
  // them.
  qv::Subscription sub;
  // Read while the fixture is constructed, before a test can change PATH.
  QByteArray savedPath = qgetenv("PATH");
};

}  // namespace

// Uses no fixture: these helpers work on strings and presets alone, and the paths are never
// opened.
TEST(TranscodePieces, ArgumentsParsingAndNames) {
  const QString in = "/m/in.mp4", out = "/m/in_H.264All-Intra.mp4";
  // The Windows-only H.264 encoder maps to libx264; the rest stays as the preset says.
  EXPECT_EQ(TranscodeService::buildArguments(in, preset(0), {"-c:a", "copy"}, out),
            (QStringList{"-i", in, "-c:v", "libx264", "-b:v", "50000k", "-g", "1", "-pix_fmt", "yuv420p", "-c:a",
                         "copy", "-progress", "pipe:1", "-y", out}));
  EXPECT_EQ(linuxEncoderArgs(preset(1).encoderArgs), preset(1).encoderArgs);
  EXPECT_EQ(linuxEncoderArgs(preset(2).encoderArgs), preset(2).encoderArgs);

  // 1 min 30.5 s is 90.5 s, or 90500000 microseconds.
  EXPECT_EQ(TranscodeService::parseDurationUs("  Duration: 00:01:30.50, start"), std::optional<int64_t>(90'500'000));
  // ffmpeg writes microseconds under out_time_ms as well, so both keys carry the same number:
  // 45.25 s.
  EXPECT_EQ(TranscodeService::parseOutTimeUs("frame=3\nout_time_us=45250000\nout_time_ms=45250000"),
            std::optional<int64_t>(45'250'000));
  // ffmpeg can print N/A while it has no timestamp yet. The answer is then no value, which differs
  // from a position of zero.
  EXPECT_EQ(TranscodeService::parseOutTimeUs("out_time_us=N/A"), std::nullopt);
  // The language tag before "Audio:" is passed over, and the name ends before the bracketed tag.
  EXPECT_EQ(TranscodeService::parseAudioCodec("Stream #0:0: Video: h264\n  Stream #0:1(eng): Audio: pcm_s16le (sowt)"),
            std::optional<QString>("pcm_s16le"));
  // "Stream" and "Audio:" must stand on the same line: the first line lacks the colon and the
  // second is no stream line.
  EXPECT_EQ(TranscodeService::parseAudioCodec("Stream #0:0: Video: h264 Audio\nAudio: aac"), std::nullopt);

  // The suffix is the preset's name without its spaces; dots and hyphens stay.
  EXPECT_EQ(preset(0).filenameSuffix(), "H.264All-Intra");
  EXPECT_EQ(preset(1).filenameSuffix(), "DNxHRHQ");
  EXPECT_EQ(preset(2).filenameSuffix(), "ProResLT");
  EXPECT_EQ(transcodePresetByName("ProRes LT"), std::optional(preset(2)));
  // The lookup by name is case-sensitive.
  EXPECT_EQ(transcodePresetByName("prores lt"), std::nullopt);
}

// The name depends on what is on disk. The plain name is tried first and numbering starts at 2, so
// each file written here pushes the next answer one further.
TEST_F(Transcode, UniqueOutputNames) {
  const QString dir = root() + "/in";
  EXPECT_EQ(TranscodeService::_uniqueOutputPath(dir, "clip", preset(2)), dir + "/clip_ProResLT.mov");
  writeFile(dir + "/clip_ProResLT.mov", "x");
  EXPECT_EQ(TranscodeService::_uniqueOutputPath(dir, "clip", preset(2)), dir + "/clip_ProResLT_2.mov");
  writeFile(dir + "/clip_ProResLT_2.mov", "x");
  EXPECT_EQ(TranscodeService::_uniqueOutputPath(dir, "clip", preset(2)), dir + "/clip_ProResLT_3.mov");
}

TEST_F(Transcode, AudioArgumentsFollowTheSource) {
  // Dereferenced without a check, relying on SetUp to have skipped machines with no ffmpeg on
  // PATH.
  const QString ffmpeg = *FfmpegLocator::instance().findFfmpeg();
  QString aac = makeClip(root() + "/in/aac.mp4", {"-c:a", "aac"});
  QString pcm = makeClip(root() + "/in/pcm.mov", {"-c:a", "pcm_s16le"});
  QString none = makeClip(root() + "/in/none.mp4", {});
  auto args = [&](const QString& f, int p) { return qvtest::runTask(svc._resolveAudioArgs(ffmpeg, f, preset(p))); };
  // With preset 0, AAC is copied, PCM is encoded to AAC at 256k, and a source without audio gets
  // -an.
  EXPECT_EQ(args(aac, 0), (QStringList{"-c:a", "copy"}));
  EXPECT_EQ(args(pcm, 0), (QStringList{"-c:a", "aac", "-b:a", "256k"}));
  EXPECT_EQ(args(none, 0), (QStringList{"-an"}));
  EXPECT_EQ(args(pcm, 1), (QStringList{"-c:a", "copy"}));  // any audio into .mov is copied
}

TEST_F(Transcode, EveryPresetConvertsATinyClipToTheEnd) {
  QString clip = makeClip(root() + "/in/tiny.mp4", {"-c:a", "aac"});
  // An output folder that does not exist: the job fails with ffmpeg's exit code.
  svc.addFiles({clip}, preset(2));
  qvtest::runTask(svc.startAll(root() + "/no-such-folder"), 120000);
  ASSERT_EQ(svc.jobs().size(), 1u);
  EXPECT_EQ(svc.jobs()[0].status, TranscodeJobStatus::failed);
  EXPECT_TRUE(svc.jobs()[0].errorMessage && svc.jobs()[0].errorMessage->startsWith("FFmpeg exited with code "));
  // Removes the failed job, so that the three added next take indices 0 to 2.
  svc.clearAll();

  // The same path is queued three times: duplicates are not merged, and the preset suffix keeps
  // the outputs apart.
  for (int i = 0; i < 3; ++i) svc.addFiles({clip}, preset(i));
  // Without an output folder, each result is written beside its input.
  qvtest::runTask(svc.startAll(std::nullopt), 120000);
  // Lets events still waiting in the loop arrive, so that the last snapshot shows the final state.
  qvtest::drainEvents();
  // Listed by preset index. ffprobe reports DNxHR under the name dnxhd.
  const QStringList codecs = {"h264", "dnxhd", "prores"};
  auto jobs = svc.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(preset(i).name.toStdString());
    EXPECT_EQ(jobs[size_t(i)].status, TranscodeJobStatus::completed);
    EXPECT_DOUBLE_EQ(jobs[size_t(i)].progress, 1.0);
    ASSERT_TRUE(jobs[size_t(i)].outputPath);
    EXPECT_EQ(*jobs[size_t(i)].outputPath, root() + "/in/tiny_" + preset(i).filenameSuffix() + preset(i).extension);
    EXPECT_EQ(probe(*jobs[size_t(i)].outputPath, "v"), codecs[i]);
    EXPECT_EQ(probe(*jobs[size_t(i)].outputPath, "a"), "aac");
    EXPECT_EQ(jobs[size_t(i)].duration, std::optional<int64_t>(1'000'000));
  }
  // The stream saw the queue start and finish, and progress in between.
  ASSERT_FALSE(snapshots.empty());
  EXPECT_TRUE(std::any_of(snapshots.begin(), snapshots.end(), [](const TranscodeProgress& p) {
    // Progress read from ffmpeg's own reports while the job still ran.
    return !p.jobs.empty() && p.jobs[0].status == TranscodeJobStatus::running && p.jobs[0].progress > 0;
  }));
  EXPECT_FALSE(snapshots.back().isRunning);
  EXPECT_TRUE(lines.contains("Transcode completed: tiny.mp4 → tiny_ProResLT.mov"));
}

TEST_F(Transcode, SkipTheRunningJobThenGoOn) {
  useFakeFfmpeg();
  svc.addFiles({in("a.mp4"), in("slow.mp4"), in("c.mp4")}, preset(2));
  // Waits for progress above zero, because the script writes its output before it reports. The
  // file therefore exists when the job is cancelled, and its absence afterwards proves that it was
  // removed.
  onProgress = [this](const TranscodeProgress& p) {
    if (p.jobs.size() == 3 && p.jobs[1].status == TranscodeJobStatus::running && p.jobs[1].progress > 0)
      svc.cancelCurrentJob();
  };
  qvtest::runTask(svc.startAll(std::nullopt), 60000);
  auto jobs = svc.jobs();
  EXPECT_EQ(jobs[0].status, TranscodeJobStatus::completed);
  EXPECT_EQ(jobs[1].status, TranscodeJobStatus::cancelled);
  // A cancelled job keeps the progress it had reached, and its outputPath stays set although the
  // file is gone.
  EXPECT_DOUBLE_EQ(jobs[1].progress, 0.5);
  EXPECT_FALSE(QFileInfo::exists(*jobs[1].outputPath));
  EXPECT_EQ(jobs[2].status, TranscodeJobStatus::completed);
  EXPECT_TRUE(QFileInfo::exists(*jobs[2].outputPath));
  EXPECT_TRUE(lines.contains("Transcode skipped: slow.mp4"));
}

TEST_F(Transcode, CancelStopsTheQueue) {
  useFakeFfmpeg();
  svc.addFiles({in("a.mp4"), in("slow.mp4"), in("c.mp4")}, preset(0));
  // The trigger is the same as for skipping one job, but cancel() also marks the waiting third job
  // as cancelled.
  onProgress = [this](const TranscodeProgress& p) {
    if (p.jobs.size() == 3 && p.jobs[1].status == TranscodeJobStatus::running && p.jobs[1].progress > 0) svc.cancel();
  };
  qvtest::runTask(svc.startAll(std::nullopt), 60000);
  auto jobs = svc.jobs();
  EXPECT_EQ(jobs[0].status, TranscodeJobStatus::completed);
  EXPECT_EQ(jobs[1].status, TranscodeJobStatus::cancelled);
  EXPECT_EQ(jobs[2].status, TranscodeJobStatus::cancelled);
  EXPECT_FALSE(QFileInfo::exists(*jobs[1].outputPath));
  EXPECT_FALSE(svc.isRunning());
  onProgress = nullptr;
  // Starting again does not revive cancelled jobs. The third still has no output path, so it was
  // never begun.
  qvtest::runTask(svc.startAll(std::nullopt), 60000);
  EXPECT_EQ(svc.jobs()[2].status, TranscodeJobStatus::cancelled);
  EXPECT_FALSE(svc.jobs()[2].outputPath.has_value());
}

TEST_F(Transcode, EditingRulesWhileRunning) {
  useFakeFfmpeg();
  svc.addFiles({in("slow.mp4"), in("b.mp4")}, preset(0));
  svc.addFiles({in("c.mp4")}, preset(0));
  bool checked = false;
  onProgress = [&](const TranscodeProgress& p) {
    if (checked || p.jobs.empty() || p.jobs[0].status != TranscodeJobStatus::running || p.jobs[0].progress <= 0) return;
    // Set before the edits, so that a snapshot published by one of them cannot start the sequence
    // again.
    checked = true;
    svc.clearAll();  // ignored while running
    EXPECT_EQ(svc.jobs().size(), 3u);
    svc.removeFile(0);  // the running job stays
    svc.setJobPreset(1, preset(2));
    svc.setJobAudio(2, false);
    // Removes c.mp4, which is still pending. With the running job kept, slow.mp4 and b.mp4 remain.
    svc.removeFile(2);
    svc.clearCompleted();  // keeps pending and running jobs
    EXPECT_EQ(svc.jobs().size(), 2u);
    // Ends the script's 30 s sleep, so the queue can go on to b.mp4 with its new preset.
    svc.cancelCurrentJob();
  };
  qvtest::runTask(svc.startAll(std::nullopt), 60000);
  // Without this the test could pass with none of the edits made.
  ASSERT_TRUE(checked);
  auto jobs = svc.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].status, TranscodeJobStatus::cancelled);
  EXPECT_EQ(jobs[1].preset.name, "ProRes LT");
  EXPECT_EQ(jobs[1].status, TranscodeJobStatus::completed);
  svc.setJobAudio(1, false);  // not pending: ignored
  EXPECT_TRUE(svc.jobs()[1].includeAudio);
  // Removes cancelled jobs as well as completed ones, so nothing is left.
  svc.clearCompleted();
  EXPECT_TRUE(svc.jobs().empty());
}

TEST_F(Transcode, WithoutFfmpegEveryPendingJobFails) {
  // Both ways to ffmpeg are closed: the search through PATH and the configured path.
  qputenv("PATH", (root() + "/empty").toUtf8());
  FfmpegLocator::instance().setConfiguredPath(root() + "/nothing-here");
  svc.addFiles({in("a.mp4"), in("b.mp4")}, preset(0));
  qvtest::runTask(svc.startAll(std::nullopt));
  for (const auto& j : svc.jobs()) {
    EXPECT_EQ(j.status, TranscodeJobStatus::failed);
    EXPECT_EQ(j.errorMessage, std::optional<QString>("FFmpeg not found"));
  }
  EXPECT_TRUE(lines.contains("FFmpeg not found — cannot transcode"));
}

TEST_F(Transcode, QueueSurvivesARestart) {
  // The files do not exist. Adding them neither checks that nor waits for a run before saving the
  // queue.
  svc.addFiles({"/m/a.mp4", "/m/b.mp4"}, preset(1));
  ASSERT_TRUE(saved);
  QJsonArray arr = QJsonDocument::fromJson(saved->toUtf8()).array();
  ASSERT_EQ(arr.size(), 2);
  // QJsonObject returns its keys sorted, hence the alphabetical order. A job's duration is not
  // saved.
  EXPECT_EQ(arr[0].toObject().keys(), (QStringList{"errorMessage", "includeAudio", "inputPath", "outputPath",
                                                   "presetName", "progress", "status"}));
  EXPECT_EQ(arr[0].toObject()["presetName"].toString(), "DNxHR HQ");
  EXPECT_EQ(arr[0].toObject()["status"].toString(), "pending");
  EXPECT_TRUE(arr[0].toObject()["outputPath"].isNull());

  // Saved by an earlier run: a running job, one with an unknown preset, one completed, then a
  // malformed entry that ends the load.
  saved =
      R"([{"inputPath":"/m/r.mp4","presetName":"ProRes LT","outputPath":"/m/r_ProResLT.mov","status":"running","progress":0.4,"errorMessage":null,"includeAudio":false},
             {"inputPath":"/m/x.mp4","presetName":"Old Preset","outputPath":null,"status":"pending","progress":0,"errorMessage":null,"includeAudio":true},
             {"inputPath":"/m/d.mp4","presetName":"H.264 All-Intra","status":"completed","progress":1},
             {"presetName":"ProRes LT"},
             {"inputPath":"/m/after.mp4","presetName":"ProRes LT"}])";
  // The reset plays the restart. It also drops the store, which must be set again before loading.
  svc.resetForTests();
  svc.setStore({[this] { return saved; }, [this](const std::optional<QString>& v) { saved = v; }});
  svc.loadJobs();
  auto jobs = svc.jobs();
  // r.mp4 and d.mp4 are kept. x.mp4 is left out for its preset, and the entry without inputPath
  // stops the load before after.mp4.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].inputPath, "/m/r.mp4");
  // No process is left for a job saved as running, so it waits for its turn again, with its saved
  // progress kept.
  EXPECT_EQ(jobs[0].status, TranscodeJobStatus::pending);
  EXPECT_FALSE(jobs[0].includeAudio);
  EXPECT_DOUBLE_EQ(jobs[0].progress, 0.4);
  EXPECT_EQ(jobs[1].status, TranscodeJobStatus::completed);
  // The saved entry has no includeAudio, and a missing value counts as true.
  EXPECT_TRUE(jobs[1].includeAudio);
  // Loading twice does not duplicate; emptying the queue removes the setting.
  svc.loadJobs();
  EXPECT_EQ(svc.jobs().size(), 2u);
  svc.clearAll();
  EXPECT_EQ(saved, std::nullopt);
}

TEST_F(Transcode, DefaultStoreIsTheLocalSetting) {
  PreferencesService::resetForTests();
  ASSERT_TRUE(PreferencesService::instance().initialize());
  svc.resetForTests();  // back to the settings store
  svc.addFiles({"/m/a.mp4"}, TranscodePreset::available()[2]);
  std::optional<std::string> stored = PreferencesService::instance().local().transcodeJobQueue();
  ASSERT_TRUE(stored);
  // Matches compact JSON, with no space after the colon.
  EXPECT_NE(stored->find("\"presetName\":\"ProRes LT\""), std::string::npos);
  // A new process: the queue comes back from the setting.
  svc.resetForTests();
  svc.loadJobs();
  ASSERT_EQ(svc.jobs().size(), 1u);
  EXPECT_EQ(svc.jobs()[0].preset, TranscodeJobPreset::from(TranscodePreset::available()[2]));
  svc.clearAll();
  EXPECT_FALSE(PreferencesService::instance().local().transcodeJobQueue().has_value());
  // Leaves no initialised preferences behind for the tests that follow.
  PreferencesService::resetForTests();
}
