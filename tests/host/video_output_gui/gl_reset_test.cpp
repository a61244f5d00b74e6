// A GPU reset of the shared video device, seen through an injected reset status (a real reset
// cannot be provoked): reported once after a frame, and the next topology builds everything again
// on a new device whose losses are reported again.
#include <QtGui/QSurfaceFormat>
#include <cstdio>

#include "host/video/gl_render_device.h"
#include "host/video/video_topology.h"
#include "support/qv_test.h"
#include "support/video/video_fakes.h"

namespace {

using namespace native_live_window;
using namespace video;
using namespace vtest;

TEST(GlDeviceReset, ResetAfterAFrameIsReportedOnceAndTheNextTopologyRebuildsOnANewDevice) {
  LogRecorder log;
  FakeWindows windows;
  windows.windows["d1"].geometry = {16, 16, true};
  FakePlayerFactory factory;
  InlineReaper reaper;
  auto status = std::make_shared<std::atomic<uint32_t>>(0);
  std::vector<std::weak_ptr<GlRenderDevice>> devices;
  VideoTopology topo(
      windows,
      [&]() -> std::shared_ptr<RenderDevice> {
        auto d = GlRenderDevice::Create([status] { return status->load(); });
        devices.push_back(d);
        return d;
      },
      factory, reaper);
  qv::ValueMap decoder{{"key", qv::Value("k")},
                       {"path", qv::Value("/clip.mp4")},
                       {"canvasWidth", qv::Value(16)},
                       {"canvasHeight", qv::Value(16)}};
  qv::ValueMap assignment{{"displayId", qv::Value("d1")}, {"decoderKey", qv::Value("k")}};
  auto apply = [&] {
    bool ok = false;
    topo.SetVideoTopology(qv::ValueMap{{"decoders", qv::Value(qv::ValueList{qv::Value(decoder)})},
                                       {"assignments", qv::Value(qv::ValueList{qv::Value(assignment)})}},
                          [&](qv::MethodResponse r) { ok = r.ok(); });
    return ok;
  };
  auto presented = [&] {
    VideoFrame f;
    auto visual = windows.windows["d1"].visual;
    if (!visual || !visual->acquireFrame(f)) return false;
    visual->releaseFrame();
    return true;
  };
  const auto lostLine = [](const char* reason, uint32_t code) {
    char line[256];
    std::snprintf(
        line, sizeof(line),
        "E DCOMP Device lost during pipeline Present (displays=[d1])! HRESULT=0x00000507, Reason: %s (0x%08X)", reason,
        code);
    return std::string(line);
  };
  const std::string guilty = lostLine("GL_GUILTY_CONTEXT_RESET - GPU reset caused by this context", 0x8253);
  const std::string innocent = lostLine("GL_INNOCENT_CONTEXT_RESET - GPU reset caused by another context", 0x8254);

  ASSERT_TRUE(apply());
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_TRUE(devices[0].lock());
  EXPECT_EQ(log.countContaining("reset detection: yes"), 1);
  factory.last()->frameReady();
  ASSERT_TRUE(waitUntil(presented, 5000)) << "no frame reached the display";

  // The driver reports a reset: the next frame's check sees it, once.
  status->store(0x8253);
  factory.last()->frameReady();
  ASSERT_TRUE(waitUntil([&] { return log.count(guilty) == 1; }, 5000));
  // Frames after it are drawn and presented (each frame's present follows its draw, so a frame
  // drawn means the one before it was checked): two more checks, no second report.
  FakePlayer* player = factory.last();
  for (int frame = 0; frame < 3; ++frame) {
    const int drawn = player->rendered.load();
    player->frameReady();
    ASSERT_TRUE(waitUntil([&] { return player->rendered.load() > drawn; }, 5000)) << "frame " << frame;
  }
  EXPECT_EQ(log.count(guilty), 1);
  ASSERT_TRUE(devices[0].lock());
  EXPECT_TRUE(devices[0].lock()->Lost());
  EXPECT_EQ(devices[0].lock()->RemovedReason(), 0x8253u);

  // The next topology (the main program resends it on any change) replaces device and decoder.
  status->store(0);
  ASSERT_TRUE(apply());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(factory.journal->created, 2);
  EXPECT_FALSE(devices[1].lock()->Lost());
  factory.last()->frameReady();
  ASSERT_TRUE(waitUntil(presented, 5000));
  status->store(0x8254);
  factory.last()->frameReady();
  EXPECT_TRUE(waitUntil([&] { return log.count(innocent) == 1; }, 5000));
  topo.Shutdown();
}

// Reset notification asked for on every context of the group still gives a working device.
TEST(GlDeviceReset, TheRealDeviceStartsWithResetNotificationRequested) {
  ASSERT_TRUE(QSurfaceFormat::defaultFormat().testOption(QSurfaceFormat::ResetNotification));
  auto device = GlRenderDevice::Create();
  ASSERT_TRUE(device);
  uint32_t error = 0;
  auto target = device->CreateRenderTarget(8, 8, &error);
  ASSERT_TRUE(target) << error;
  EXPECT_FALSE(device->Lost());
  std::printf("driver gives reset notification: %s\n", device->resetNotification() ? "yes" : "no");
}

}  // namespace
