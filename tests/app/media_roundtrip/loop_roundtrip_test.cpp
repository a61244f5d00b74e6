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
  if (audio) args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=48000:duration=2";
  args << "-c:v" << "libx264" << "-g" << "25" << "-pix_fmt" << "yuv420p";
  if (audio) args << "-c:a" << "aac" << "-b:a" << "96k";
  args << "-y" << path;
  EXPECT_TRUE(run("ffmpeg", args));
  return path;
}

QString extend(const QString& source, const QString& target, bool stripAudio = false) {
  QFile in(source);
  EXPECT_TRUE(in.open(QIODevice::ReadOnly));
  auto r = runGenerate({in.readAll(), kTargetSeconds, stripAudio});
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  EXPECT_FALSE(r->isNotNeeded);
  EXPECT_EQ(r->originalDurationMs, 2000);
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

FirstPacket firstPacket(Demuxer& d, int si) {
  av_seek_frame(d.fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
  AVPacket* pkt = av_packet_alloc();
  FirstPacket f;
  while (av_read_frame(d.fmt, pkt) >= 0) {
    bool mine = pkt->stream_index == si;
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
    FirstPacket a0 = firstPacket(d, ai);
    for (int k : {1, 2700, 10799}) {
      SCOPED_TRACE(k);
      // Within one audio tick of the video pass; repeating the audio as encoded (2.021 s per
      // pass) would put the last pass almost four minutes late.
      EXPECT_NEAR(passStartOf(d, ai, a0, 2.0 * k), a0.time + 2.0 * k, 1.0 / 48000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAudio, LoopRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("AacAudio") : std::string("VideoOnly"); });

TEST_F(LoopRoundTrip, StrippedAudioLeavesOnlyVideo) {
  QString clip = makeClip(dir.path(), true);
  QString out = extend(clip, dir.path() + "/stripped.mp4", true);
  Demuxer d;
  ASSERT_TRUE(d.open(out));
  EXPECT_GE(d.stream(AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_LT(d.stream(AVMEDIA_TYPE_AUDIO), 0);
  EXPECT_GE(probeDuration(out), 21600.0);
}
