// A looping file plays as a timeline of passes; before a timeline runs out a fresh one, prepared
// on a second core, takes over at the start of the final pass. With timelines of two passes the
// renewal happens every other pass: over several of them playback never restarts (a file loop's
// seek would), and the position only ever falls back where a pass starts over.
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/video/gl_render_device.h"
#include "host/video/mpv_media_player.h"
#include "host/video/player_reaper.h"
#include "host/video/video_decoder.h"
#include "support/qv_test.h"
#include "support/video/counting_player_factory.h"

using namespace native_live_window;

TEST(TimelineRenewal, AFreshTimelineTakesOverBeforeTheLastOneRunsOut) {
  QTemporaryDir dir;
  const QString clip = dir.filePath("clip.mp4");
  QProcess ff;
  ff.start("ffmpeg", {"-v",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc2=size=160x90:rate=25:duration=3",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:duration=3",
                      "-c:v",
                      "libx264",
                      "-pix_fmt",
                      "yuv420p",
                      "-g",
                      "5",
                      "-c:a",
                      "aac",
                      "-shortest",
                      clip});
  ASSERT_TRUE(ff.waitForFinished(60000));
  ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().constData();

  MpvPlayerOptions options;
  options.audioOutput = "null";
  options.softwareOnly = true;
  options.timelinePasses = 2;
  CountingFactory factory(options);
  auto device = GlRenderDevice::Create();
  ASSERT_TRUE(device);
  BackgroundPlayerReaper reaper;
  auto decoder = std::make_unique<VideoDecoder>(factory, reaper);
  ASSERT_TRUE(decoder->Initialize(device.get()));
  ASSERT_TRUE(decoder->PlayVideo(clip.toStdString(), VideoDecoder::Fit, true, {"FFmpeg"}, 160, 90));
  ASSERT_NE(factory.last, nullptr);

  // The compositor's part: draw each new frame, serve the device's other work between passes.
  std::vector<int64_t> positions;
  std::atomic<bool> running{true}, finished{false};
  device->Post([&] {
    while (running.load()) {
      if (decoder->RenderFrame()) positions.push_back(decoder->GetPosition());
      device->ServeDeviceTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished = true;
  });
  // Passes of three seconds leave a busy machine time to prepare each fresh timeline.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (factory.last->Renewals() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  running = false;
  while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  EXPECT_GE(factory.last->Renewals(), 3);
  EXPECT_EQ(factory.last->Restarts(), 1);  // the start: no file loop, no seek
  ASSERT_GE(positions.size(), 60u);
  int wraps = 0;
  for (size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] >= positions[i - 1]) continue;
    // Back only from the end of a pass to its start.
    EXPECT_GE(positions[i - 1], 2600) << "draw " << i;
    EXPECT_LE(positions[i], 40) << "draw " << i;
    ++wraps;
  }
  EXPECT_GE(wraps, 3);
  decoder.reset();
}
