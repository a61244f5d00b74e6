// A fresh timeline that cannot be prepared (its file is gone by then) costs the running timeline
// nothing: the failure is logged and the pictures keep coming. And one whose file is there is
// prepared however long its render context takes to make (a busy machine). The preparation makes and frees its
// render context on the render thread, so the render thread must never wait for the preparation.
// Real libmpv on a device without GL: the players draw in memory, and device work asked for from
// another thread waits for the render loop, which serves it between passes.
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "host/video/player_reaper.h"
#include "host/video/video_decoder.h"
#include "support/media/ffmpeg_run.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/video/counting_player_factory.h"

using namespace video;

namespace {

// A device whose work runs on the render loop's thread. A task asked for while pictures are
// being drawn waits for the next drawn frame: the widest form of a task that arrives while a pass
// runs (a real device serves it once the pass is over).
class QueuedSoftwareDevice : public RenderDevice, public std::enable_shared_from_this<QueuedSoftwareDevice> {
 public:
  class Target : public RenderTarget {
   public:
    Target(std::shared_ptr<RenderDevice> device, int w, int h) : device_(std::move(device)), w_(w), h_(h) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    std::shared_ptr<RenderDevice> Device() const override { return device_; }

   private:
    std::shared_ptr<RenderDevice> device_;
    int w_, h_;
  };

  ~QueuedSoftwareDevice() override {
    if (thread_.joinable()) thread_.join();
  }
  std::unique_ptr<RenderTarget> CreateRenderTarget(int w, int h, uint32_t*) override {
    return std::make_unique<Target>(shared_from_this(), w, h);
  }
  void RunOnDevice(const std::function<void()>& fn) override {
    if (std::this_thread::get_id() == deviceThread_.load()) {
      fn();
      return;
    }
    // The device gets round to the task only this much later (a loaded machine); the pictures
    // meanwhile keep coming.
    if (const int ms = slowTasksMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    finished.wait();
  }
  // How long each task asked for from another thread waits before it is queued.
  std::atomic<int> slowTasksMs{0};
  std::unique_ptr<PipelineSurface> CreatePipelineSurface(int, int, uint32_t* error) override {
    *error = 1;
    return nullptr;
  }
  void Post(std::function<void()> body) override {
    thread_ = std::thread([this, body = std::move(body)] {
      deviceThread_ = std::this_thread::get_id();
      body();
    });
  }
  void ServeDeviceTasks() override {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  bool SoftwareRasterizer() const override { return true; }
  bool UploadsBgra() const override { return true; }
  uint32_t Upload(const RenderTarget&, const void*, int, int, size_t) override { return 0; }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<std::thread::id> deviceThread_{};
  std::thread thread_;
};

std::string clipIn(const QTemporaryDir& dir) {
  return qvtest::writeWithFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5", dir.filePath("clip.mp4")},
                                 dir.filePath("clip.mp4"))
      .toStdString();
}

int preparationFailures(const qvtest::RecordingLogSink& log) {
  int n = 0;
  for (const auto& l : log.lines())
    if (l.file == qv::LogFile::native && l.level == qv::LogLevel::warning && l.category == "VIDEO" &&
        l.message.find("Fresh timeline could not be prepared") != std::string::npos)
      ++n;
  return n;
}

// Everything the render loop touches. Left alive for good when the loop hangs, so that a
// regression fails the test instead of hanging the suite in a destructor.
struct Rig {
  explicit Rig(MpvPlayerOptions options) : factory(std::move(options)) {}
  CountingFactory factory;
  BackgroundPlayerReaper reaper;
  std::shared_ptr<QueuedSoftwareDevice> device = std::make_shared<QueuedSoftwareDevice>();
  std::unique_ptr<VideoDecoder> decoder;
  std::atomic<bool> running{true};
  // The compositor draws a decoder only once it is playing (a decoder being opened holds its lock
  // while its player makes its render context on the device).
  std::atomic<bool> drawing{false};
  std::atomic<bool> tasksWaitForFrames{false};
  std::atomic<int> frames{0};
};

// The render loop on the device's thread: it draws the decoder while `drawing` and serves the
// device's tasks (only after a drawn frame while `tasksWaitForFrames`).
void startRenderLoop(Rig* r) {
  r->device->Post([r] {
    while (r->running.load()) {
      const bool drew = r->drawing.load() && r->decoder->RenderFrame();
      if (drew) ++r->frames;
      if (drew || !r->tasksWaitForFrames.load() || !r->drawing.load()) r->device->ServeDeviceTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

// The end: the loop stops drawing but still serves the device while the player goes.
void stopRig(Rig* r) {
  r->drawing = false;
  r->decoder.reset();
  EXPECT_TRUE(qvtest::waitFor([&] { return r->reaper.Pending() == 0; }, 30000));
  r->running = false;
}

MpvPlayerOptions timelineOptions(int passes) {
  MpvPlayerOptions options;
  options.audioOutput = "null";
  options.softwareOnly = true;
  options.timelinePasses = passes;
  return options;
}

}  // namespace

TEST(TimelineRenewal, AStandbyThatCannotBePreparedLeavesTheRunningTimelinePlaying) {
  QTemporaryDir dir;
  const std::string clip = clipIn(dir);
  qvtest::RecordingLogSink log;
  // Seven passes of 2 s: the final pass starts at 12 s, so the fresh timeline is asked for from
  // 2 s on (10 s before it).
  auto rig = std::make_unique<Rig>(timelineOptions(7));
  Rig* r = rig.get();
  r->decoder = std::make_unique<VideoDecoder>(r->factory, r->reaper);
  ASSERT_TRUE(r->decoder->Initialize(r->device.get()));
  startRenderLoop(r);
  ASSERT_TRUE(r->decoder->PlayVideo(clip, VideoDecoder::Fit, true, {"FFmpeg"}, 160, 90));
  MpvMediaPlayer* player = r->factory.last;
  ASSERT_NE(player, nullptr);
  r->drawing = true;
  // Once the running timeline has opened its file, the file goes: every fresh timeline fails.
  ASSERT_TRUE(qvtest::waitFor([&] { return player->DurationMs() > 0; }, 30000));
  ASSERT_TRUE(QFile::remove(QString::fromStdString(clip)));
  r->tasksWaitForFrames = true;

  int framesAtFailure = -1;
  std::chrono::steady_clock::time_point failedAt;
  const bool playedOn = qvtest::waitFor(
      [&] {
        if (framesAtFailure < 0 && preparationFailures(log) > 0) {
          framesAtFailure = r->frames.load();
          failedAt = std::chrono::steady_clock::now();
        }
        // A second of pictures after the failure.
        return framesAtFailure >= 0 && r->frames.load() >= framesAtFailure + 25;
      },
      60000);
  if (!playedOn) {
    ADD_FAILURE() << "the render loop stopped drawing (" << r->frames.load()
                  << " frames, failure logged: " << (framesAtFailure >= 0 ? "yes" : "no")
                  << "): it waits for the failed preparation";
    rig.release();  // its threads are stuck: nothing of it can be destroyed
    return;
  }
  EXPECT_EQ(player->Renewals(), 0);
  // A failure is not retried at once (not with every frame): the next attempt comes 2 s later at
  // the soonest, and fails the same way.
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - failedAt).count();
  EXPECT_LE(preparationFailures(log), 1 + since / 2000) << since << " ms";
  stopRig(r);
}

// The standby's core starts its video output on a thread of its own as soon as it has opened the
// file; its render context must be there by then, however long the device takes to make it.
TEST(TimelineRenewal, AStandbyIsPreparedWhenTheDeviceIsSlowToMakeItsRenderContext) {
  QTemporaryDir dir;
  const std::string clip = clipIn(dir);
  qvtest::RecordingLogSink log;
  // Three passes of 2 s: the fresh timeline is asked for at once and takes over at 4 s.
  auto rig = std::make_unique<Rig>(timelineOptions(3));
  Rig* r = rig.get();
  r->decoder = std::make_unique<VideoDecoder>(r->factory, r->reaper);
  ASSERT_TRUE(r->decoder->Initialize(r->device.get()));
  startRenderLoop(r);
  ASSERT_TRUE(r->decoder->PlayVideo(clip, VideoDecoder::Fit, true, {"FFmpeg"}, 160, 90));
  MpvMediaPlayer* player = r->factory.last;
  ASSERT_NE(player, nullptr);
  r->drawing = true;
  ASSERT_TRUE(qvtest::waitFor([&] { return player->DurationMs() > 0; }, 30000));
  // From now on the device is slow: its work waits long past the moment a core opens a file.
  r->device->slowTasksMs = 1500;
  const bool renewed = qvtest::waitFor([&] { return player->Renewals() >= 1 || preparationFailures(log) > 0; }, 60000);
  EXPECT_TRUE(renewed) << "no renewal and no failure";
  EXPECT_EQ(preparationFailures(log), 0);
  EXPECT_GE(player->Renewals(), 1);
  r->device->slowTasksMs = 0;
  stopRig(r);
}
