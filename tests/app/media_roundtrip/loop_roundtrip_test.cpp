// A real round trip: clips made by ffmpeg at test time are extended to six hours, then ffprobe and
// libavformat/libavcodec read the result across loop points deep inside the file.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "app/core/services/loop/loop_worker.h"

using namespace quorvel::loop;

namespace {

bool run(const QString& program, const QStringList& args, QString* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(120000)) return false;
  if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
  if (p.exitCode() != 0) ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// 2 s of 25 fps H.264 (a key frame every second), optionally with AAC audio at 48 kHz.
QString makeClip(const QString& dir, bool audio) {
  QString path = dir + (audio ? "/clip_audio.mp4" : "/clip.mp4");
  QStringList args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"};
  if (audio)
    args << "-f"
         << "lavfi"
         << "-i"
         << "sine=frequency=440:sample_rate=48000:duration=2";
  args << "-c:v"
       << "libx264"
       << "-g"
       << "25"
       << "-pix_fmt"
       << "yuv420p";
  if (audio)
    args << "-c:a"
         << "aac"
         << "-b:a"
         << "96k";
  args << "-y" << path;
  EXPECT_TRUE(run("ffmpeg", args));
  return path;
}

QString extend(const QString& source, const QString& target, bool stripAudio = false, int64_t passMs = 2000) {
  QFile in(source);
  EXPECT_TRUE(in.open(QIODevice::ReadOnly));
  auto r = runGenerate({in.readAll(), kTargetSeconds, stripAudio});
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  EXPECT_FALSE(r->isNotNeeded);
  EXPECT_EQ(r->originalDurationMs, passMs);
  QFile out(target);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(reinterpret_cast<const char*>(r->bytes.data()), qint64(r->bytes.size()));
  return target;
}

double probeDuration(const QString& path) {
  QString out;
  EXPECT_TRUE(run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, &out));
  return out.trimmed().toDouble();
}

struct Demuxer {
  AVFormatContext* fmt = nullptr;
  ~Demuxer() {
    if (fmt) avformat_close_input(&fmt);
  }
  bool open(const QString& path) {
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0) return false;
    return avformat_find_stream_info(fmt, nullptr) >= 0;
  }
  int stream(AVMediaType type) const { return av_find_best_stream(fmt, type, -1, -1, nullptr, 0); }
};

double seconds(int64_t ts, AVRational tb) { return double(ts) * av_q2d(tb); }

// Decodes video from a key frame before `t - 1 s` up to `t + 1 s`; returns the frame times.
std::vector<int64_t> decodeAround(const QString& path, double t, AVRational* tbOut) {
  Demuxer d;
  EXPECT_TRUE(d.open(path));
  int vi = d.stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_GE(vi, 0);
  AVStream* st = d.fmt->streams[vi];
  *tbOut = st->time_base;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, st->codecpar);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  int64_t target = int64_t((t - 1.0) / av_q2d(st->time_base));
  EXPECT_GE(av_seek_frame(d.fmt, vi, target, AVSEEK_FLAG_BACKWARD), 0);
  std::vector<int64_t> times;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool done = false;
  while (!done && av_read_frame(d.fmt, pkt) >= 0) {
    if (pkt->stream_index == vi && avcodec_send_packet(ctx, pkt) >= 0) {
      while (avcodec_receive_frame(ctx, frame) >= 0) {
        int64_t ts = frame->best_effort_timestamp;
        if (seconds(ts, st->time_base) >= t - 1.0) times.push_back(ts);
        if (seconds(ts, st->time_base) > t + 1.0) done = true;
      }
    }
    av_packet_unref(pkt);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return times;
}

// First packet of each stream in the source order: its byte position and time.
struct FirstPacket {
  int64_t pos = -1;
  double time = 0;
};

// After seeking near loop point k, the pass-k copy of a stream's first packet (same byte position)
// must start exactly k passes after the pass-0 one: no drift between streams over six hours.
double passStartOf(Demuxer& d, int si, const FirstPacket& first, double loopPoint) {
  AVStream* st = d.fmt->streams[si];
  av_seek_frame(d.fmt, -1, int64_t((loopPoint - 2.0) * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  AVPacket* pkt = av_packet_alloc();
  double found = NAN;
  while (av_read_frame(d.fmt, pkt) >= 0) {
    const bool mine = pkt->stream_index == si;
    const double ts = seconds(pkt->pts, st->time_base);
    if (mine && pkt->pos == first.pos && ts > loopPoint - 1.0) found = ts;
    av_packet_unref(pkt);
    if (!std::isnan(found) || (mine && ts > loopPoint + 2.0)) break;
  }
  av_packet_free(&pkt);
  return found;
}

// The `skip`-th packet (0 = the first) of a stream in the file's order.
FirstPacket firstPacket(Demuxer& d, int si, int skip = 0) {
  av_seek_frame(d.fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
  AVPacket* pkt = av_packet_alloc();
  FirstPacket f;
  while (av_read_frame(d.fmt, pkt) >= 0) {
    bool mine = pkt->stream_index == si && skip-- == 0;
    if (mine) {
      f.pos = pkt->pos;
      f.time = seconds(pkt->pts, d.fmt->streams[si]->time_base);
    }
    av_packet_unref(pkt);
    if (mine) break;
  }
  av_packet_free(&pkt);
  return f;
}

// A clip made by ffmpeg from the given arguments (inputs, codecs, options) at `path`.
QString ffmpegClip(const QString& path, const QStringList& args) {
  EXPECT_TRUE(run("ffmpeg", QStringList{"-v", "error"} + args + QStringList{"-y", path}));
  return path;
}

// Start and length of one stream as ffprobe reports them ("v:0", "a:0", "s:0").
struct StreamTimes {
  double start = NAN;
  double duration = NAN;
};

StreamTimes streamTimes(const QString& path, const QString& stream) {
  QString out;
  EXPECT_TRUE(run(
      "ffprobe",
      {"-v", "error", "-select_streams", stream, "-show_entries", "stream=start_time,duration", "-of", "csv=p=0", path},
      &out));
  const QStringList f = out.trimmed().split(',');
  return f.size() == 2 ? StreamTimes{f[0].toDouble(), f[1].toDouble()} : StreamTimes{};
}

// The sound from `from` for `length` seconds, decoded (first channel) by libavcodec.
std::vector<float> decodeSound(const QString& path, double from, double length) {
  Demuxer d;
  EXPECT_TRUE(d.open(path));
  const int ai = d.stream(AVMEDIA_TYPE_AUDIO);
  std::vector<float> out;
  if (ai < 0) return out;
  AVStream* st = d.fmt->streams[ai];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, st->codecpar);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  // Start a second early so the decoder is warmed up by the time it reaches `from`.
  av_seek_frame(d.fmt, ai, int64_t((from - 1.0) / av_q2d(st->time_base)), AVSEEK_FLAG_BACKWARD);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool done = false;
  while (!done && av_read_frame(d.fmt, pkt) >= 0) {
    if (pkt->stream_index == ai && avcodec_send_packet(ctx, pkt) >= 0) {
      while (avcodec_receive_frame(ctx, frame) >= 0) {
        const double t = seconds(frame->pts, st->time_base);
        EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
        const auto* data = reinterpret_cast<const float*>(frame->extended_data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) {
          const double ti = t + double(i) / frame->sample_rate;
          if (ti >= from && ti < from + length) out.push_back(data[i]);
        }
        if (t > from + length) done = true;
      }
    }
    av_packet_unref(pkt);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// Every packet of a stream, counted.
int64_t packetCount(const QString& path, AVMediaType type) {
  Demuxer d;
  EXPECT_TRUE(d.open(path));
  const int si = d.stream(type);
  AVPacket* pkt = av_packet_alloc();
  int64_t count = 0;
  while (av_read_frame(d.fmt, pkt) >= 0) {
    if (pkt->stream_index == si) ++count;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return count;
}

}  // namespace

class LoopRoundTrip : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
  }
  QTemporaryDir dir;
};

TEST_P(LoopRoundTrip, SixHoursPlayAcrossLoopPointsWithoutGapOrDrift) {
  const bool audio = GetParam();
  QString clip = makeClip(dir.path(), audio);
  QString out = extend(clip, dir.path() + "/extended.mp4");
  ASSERT_FALSE(out.isEmpty());

  double duration = probeDuration(out);
  EXPECT_GE(duration, 21600.0);
  EXPECT_LT(duration, 21603.0);

  // Frames across the loop point at 3 h: strictly one frame (1/25 s) apart, no gap or jump back.
  const double loopPoint = 2.0 * 5400;
  AVRational tb{};
  std::vector<int64_t> times = decodeAround(out, loopPoint, &tb);
  ASSERT_GE(times.size(), 40u);
  const int64_t step = int64_t(std::llround(1.0 / 25 / av_q2d(tb)));
  for (size_t i = 1; i < times.size(); ++i) ASSERT_EQ(times[i] - times[i - 1], step) << "at frame " << i;
  EXPECT_LE(seconds(times.front(), tb), loopPoint - 0.5);
  EXPECT_GE(seconds(times.back(), tb), loopPoint + 0.5);

  Demuxer d;
  ASSERT_TRUE(d.open(out));
  int vi = d.stream(AVMEDIA_TYPE_VIDEO);
  FirstPacket v0 = firstPacket(d, vi);
  for (int k : {1, 2700, 10799}) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(passStartOf(d, vi, v0, 2.0 * k), v0.time + 2.0 * k, 1e-6);
  }
  if (audio) {
    int ai = d.stream(AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(ai, 0);
    // The first frame of the content (the one after the encoder's priming) starts every pass
    // where it starts the first, within half an AAC frame: each pass is whole frames. Repeating
    // the audio as encoded (2.021 s per pass) would put the last pass almost four minutes late.
    FirstPacket a1 = firstPacket(d, ai, 1);
    for (int k : {1, 2700, 10799}) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(passStartOf(d, ai, a1, 2.0 * k), a1.time + 2.0 * k, 512.0 / 48000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAudio, LoopRoundTrip, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? std::string("AacAudio") : std::string("VideoOnly");
});

TEST_F(LoopRoundTrip, StrippedAudioLeavesOnlyVideo) {
  QString clip = makeClip(dir.path(), true);
  QString out = extend(clip, dir.path() + "/stripped.mp4", true);
  Demuxer d;
  ASSERT_TRUE(d.open(out));
  EXPECT_GE(d.stream(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_LT(d.stream(AVMEDIA_TYPE_AUDIO), 0);
  EXPECT_GE(probeDuration(out), 21600.0);
}

// The remux of a fragmented MP4 with B-frames (what the service does before extending) starts
// its video with a 66 ms empty edit: kept once, picture and sound start and end together.
TEST_F(LoopRoundTrip, FragmentedRemuxWithBFramesStartsPictureAndSoundTogether) {
  QString frag = ffmpegClip(dir.path() + "/frag.mp4",
                            {"-f",   "lavfi",   "-i",        "testsrc=size=160x120:rate=30:duration=4",
                             "-f",   "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000:duration=4",
                             "-c:v", "libx264", "-bf",       "2",
                             "-g",   "30",      "-pix_fmt",  "yuv420p",
                             "-c:a", "aac",     "-movflags", "frag_keyframe+empty_moov"});
  QString flat = ffmpegClip(dir.path() + "/flat.mp4", {"-i", frag, "-c", "copy", "-movflags", "+faststart"});
  QString out = extend(flat, dir.path() + "/extended.mp4", false, 4000);
  ASSERT_FALSE(out.isEmpty());
  const StreamTimes v = streamTimes(out, "v:0"), a = streamTimes(out, "a:0");
  EXPECT_NEAR(v.start, 0.066, 0.001);  // multiplied: 356 s
  EXPECT_NEAR(a.start, 0.0, 0.001);
  EXPECT_GE(v.duration, 21600.0);
  EXPECT_NEAR(v.start + v.duration, a.start + a.duration, 0.1);
}

// A variable frame rate clip with B-frames remuxed from Matroska: its sample durations add up
// to less than its media header. Every pass lasts what the header says, so pass k starts at
// exactly k times the declared clip length and the video lasts to the declared end.
TEST_F(LoopRoundTrip, VariableFrameRatePassesLastTheDeclaredLength) {
  QString mkv = ffmpegClip(dir.path() + "/vfr.mkv", {"-f",        "lavfi",
                                                     "-i",        "testsrc=size=160x120:rate=30:duration=12.6",
                                                     "-f",        "lavfi",
                                                     "-i",        "sine=frequency=440:sample_rate=48000:duration=12.6",
                                                     "-vf",       "select='not(eq(mod(n\\,7)\\,3))'",
                                                     "-fps_mode", "vfr",
                                                     "-c:v",      "libx264",
                                                     "-bf",       "2",
                                                     "-g",        "30",
                                                     "-pix_fmt",  "yuv420p",
                                                     "-c:a",      "aac"});
  QString clip = ffmpegClip(dir.path() + "/vfr.mp4", {"-i", mkv, "-c", "copy"});
  QString out = extend(clip, dir.path() + "/extended.mp4", false, 12600);
  ASSERT_FALSE(out.isEmpty());
  const double pass = 12.6;
  const double declared = probeDuration(out);
  const StreamTimes v = streamTimes(out, "v:0"), a = streamTimes(out, "a:0");
  const double n = std::ceil(21600.0 / pass);
  EXPECT_NEAR(v.duration, n * pass, 1e-6);  // the samples alone would end 0.5 s early
  EXPECT_NEAR(v.start + v.duration, declared, 0.001);
  EXPECT_NEAR(a.start + a.duration, declared, 0.001);
  Demuxer d;
  ASSERT_TRUE(d.open(out));
  const int vi = d.stream(AVMEDIA_TYPE_VIDEO);
  FirstPacket v0 = firstPacket(d, vi);
  for (int k : {1, 1000, int(n) - 1}) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(passStartOf(d, vi, v0, pass * k), v0.time + pass * k, 1e-6);
  }
}

// A 29.97 fps clip with AAC whose sound runs a little past the picture. Each pass sounds for
// exactly the video pass over the whole file (whole frames: the decoder plays every frame
// whole), the sound ends with the picture, and no pass replays the encoder's priming (21 ms of
// near silence at every seam before).
TEST_F(LoopRoundTrip, NtscClipWithAacSoundsEachPassForTheVideoPass) {
  QString clip =
      ffmpegClip(dir.path() + "/ntsc.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:duration=8.008",
                                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8.1",
                                            "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  QString out = extend(clip, dir.path() + "/extended.mp4", false, 8008);
  ASSERT_FALSE(out.isEmpty());
  const double pass = 8.008;
  const int64_t n = int64_t(std::ceil(21600.0 / pass));
  const StreamTimes v = streamTimes(out, "v:0"), a = streamTimes(out, "a:0");
  EXPECT_NEAR(a.start + a.duration, v.start + v.duration, 0.001);  // 21 s short before

  // What the decoder plays over the whole file, per pass: every AAC frame decodes to 1024
  // samples, less the priming the edit skips once.
  const int64_t frames = packetCount(out, AVMEDIA_TYPE_AUDIO);
  EXPECT_NEAR(double(frames * 1024 - 1024) / double(n), pass * 48000, 1.0);

  // Around a seam deep in the file: the tone goes on (no quiet 256-sample stretch) and the
  // largest step between samples stays near the tone's own (a 440 Hz tone at amplitude 1/8
  // steps at most 0.0072).
  for (int64_t k : {int64_t(1), int64_t(1000)}) {
    SCOPED_TRACE(k);
    std::vector<float> x = decodeSound(out, pass * double(k) - 0.05, 0.1);
    ASSERT_GE(x.size(), 4000u);
    double quietest = 1.0, largestStep = 0.0;
    for (size_t i = 0; i + 256 <= x.size(); i += 16) {
      double e = 0;
      for (size_t j = i; j < i + 256; ++j) e += double(x[j]) * x[j];
      quietest = std::min(quietest, std::sqrt(e / 256));
    }
    for (size_t i = 1; i < x.size(); ++i) largestStep = std::max(largestStep, double(std::abs(x[i] - x[i - 1])));
    RecordProperty("seam" + std::to_string(k) + "_largest_step_x1e4", int(largestStep * 1e4));
    RecordProperty("seam" + std::to_string(k) + "_quietest_rms_x1e4", int(quietest * 1e4));
    EXPECT_GT(quietest, 0.5 * 0.125 / std::sqrt(2.0));
    EXPECT_LT(largestStep, 2.0 * 0.0072);
  }
}

// A subtitle track counts a million ticks a second: six hours overflow its 32-bit header,
// which is widened instead of refusing the file; the text lasts as long as the picture.
TEST_F(LoopRoundTrip, SubtitleTrackIsExtendedWithThePicture) {
  QFile srt(dir.path() + "/text.srt");
  ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
  srt.write("1\n00:00:00,000 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,900\nWorld\n");
  srt.close();
  QString clip = ffmpegClip(dir.path() + "/text.mp4",
                            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-i", srt.fileName(),
                             "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:s", "mov_text"});
  QString out = extend(clip, dir.path() + "/extended.mp4", false, 4000);
  ASSERT_FALSE(out.isEmpty());
  const StreamTimes v = streamTimes(out, "v:0"), s = streamTimes(out, "s:0");
  EXPECT_NEAR(v.duration, 21600.0, 0.001);
  EXPECT_NEAR(s.start + s.duration, v.start + v.duration, 0.001);
  QString text;
  ASSERT_TRUE(
      run("ffmpeg", {"-v", "error", "-ss", "10803", "-i", out, "-map", "0:s", "-t", "4", "-f", "srt", "-"}, &text));
  EXPECT_TRUE(text.contains("Hello")) << text.toStdString();
  EXPECT_TRUE(text.contains("World")) << text.toStdString();
}
