// A looping file plays as a timeline of passes; before a timeline runs out a fresh one, prepared
// on a second core, takes over at the start of the final pass. With timelines of three passes the
// renewal happens every other pass: over several of them playback never restarts (a file loop's
// seek would), and the position only ever falls back where a pass starts over.
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/native_log/gl_diagnostics.h"
#include "host/native_log/native_file_logger.h"
#include "host/video/gl_render_device.h"
#include "host/video/mpv_media_player.h"
#include "host/video/player_reaper.h"
#include "host/video/video_decoder.h"
#include "support/qv_test.h"
#include "support/video/counting_player_factory.h"

using native_log::NativeFileLogger;
using namespace video;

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
  options.timelinePasses = 3;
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
  // Each fresh timeline is prepared from the start of the one before, whose final pass comes 6 s
  // later: time enough for a busy machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (factory.last->Renewals() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  running = false;
  while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  EXPECT_GE(factory.last->Renewals(), 3);
  // The start, and no file loop or seek, except where a starved machine drew the first frame of a
  // final pass late: that timeline plays to its end and starts over there (one more restart each,
  // the last perhaps still to come). A fresh timeline not ready in time is never excused.
  const int late = factory.last->LateRenewals();
  EXPECT_EQ(factory.last->MissedRenewals(), late) << "a fresh timeline was not ready on time";
  EXPECT_GE(factory.last->Restarts(), 1 + std::max(0, late - 1));
  EXPECT_LE(factory.last->Restarts(), 1 + late);
  ASSERT_GE(positions.size(), 60u);
  int wraps = 0;
  for (size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] >= positions[i - 1]) continue;
    // Back only from the end of a pass to its start (a few frames either side dropped on a busy
    // machine).
    EXPECT_GE(positions[i - 1], 2600) << "draw " << i;
    EXPECT_LE(positions[i], 400) << "draw " << i;
    ++wraps;
  }
  EXPECT_GE(wraps, 3);
  decoder.reset();
}

// On a software rasteriser the players convert frames to RGB in the decoder; a GPU keeps the
// conversion in its shader. Only the renderer's name tells the two apart.
TEST(GlRenderDeviceGui, TellsASoftwareRasterizerByItsRendererName) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(GlRenderDevice::IsSoftwareRenderer(c.renderer), c.software) << c.renderer;
  // The tests run on Mesa's software renderer.
  auto device = GlRenderDevice::Create();
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->SoftwareRasterizer());
}

// The shared device writes the adapter and output snapshot (once per run) and the adapter it
// renders with, under the name the native log knows it by; it shows on no screen of its own, so no
// output adapter line follows.
TEST(GlRenderDeviceGui, TheSharedDeviceLogsItsAdapterAndTheTopology) {
  QTemporaryDir logs;
  auto& log = NativeFileLogger::Instance();
  log.SetNowForTesting([] { return QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9), Qt::LocalTime).toMSecsSinceEpoch(); });
  log.Initialize(logs.path().toStdString());
  native_log::ResetTopologySnapshotForTesting();
  auto device = GlRenderDevice::Create();
  ASSERT_TRUE(device);
  device->LogAdapter();
  device->LogAdapter();
  QFile file(logs.path() + "/2025-03-03/14-native.log");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList lines;
  for (const QByteArray& l : file.readAll().split('\n'))
    if (l.size() > 24) lines << QString::fromUtf8(l.mid(24));
  log.ResetForTesting();
  ASSERT_GE(lines.size(), 5) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.count("INFO  [VIDEO] --- GL adapter/output topology snapshot ---"), 1);
  EXPECT_EQ(
      lines.filter(QRegularExpression("^INFO  \\[VIDEO\\] Adapter 0: llvmpipe .* \\[software\\] \\(GL vendor=")).size(),
      1)
      << lines.join('\n').toStdString();
  EXPECT_EQ(lines.filter(QRegularExpression("^INFO  \\[VIDEO\\]   Output 0\\.0: ")).size(), 1);
  EXPECT_EQ(lines.filter("Render adapter for shared device (mirrored/spanned): llvmpipe").size(), 2);
  EXPECT_TRUE(lines.filter("Output adapter").isEmpty());
  EXPECT_TRUE(lines.filter("( )").isEmpty());
}

// On a software rasteriser the players draw their pictures in memory and the device copies the
// rows into the render target: top row first, BGRA bytes, rows padded to a 64-byte stride.
TEST(GlRenderDeviceGui, UploadedRowsLandTopRowFirstInTheirColours) {
  auto device = GlRenderDevice::Create();
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->UploadsBgra());
  uint32_t error = 0;
  auto target = device->CreateRenderTarget(3, 2, &error);
  ASSERT_TRUE(target) << error;
  // Top row red, green, blue; bottom row white, black, grey. The padding is not a colour of the
  // picture, so a wrong stride shows.
  const uint8_t rgb[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};
  constexpr size_t kStride = 64;
  std::vector<uint8_t> rows(kStride * 2, 0xA5);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* px = &rows[y * kStride + x * 4];
      px[0] = rgb[y][x][2];
      px[1] = rgb[y][x][1];
      px[2] = rgb[y][x][0];
      px[3] = 0;  // the software renderer leaves the fourth byte undefined
    }
  device->RunOnDevice([&] { error = device->Upload(*target, rows.data(), 3, 2, kStride); });
  EXPECT_EQ(error, 0u);
  // Read back in GL order: row 0 is the target's first row, which the compositor copies on as the
  // picture's top (the GL renderer draws the same way).
  const std::vector<uint8_t> back = device->ReadPixels(target->Framebuffer(), 3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(back[(y * 3 + x) * 4 + c], rgb[y][x][c]) << "x " << x << " y " << y;
}
