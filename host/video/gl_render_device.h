// The shared graphics device in production: one OpenGL context in Qt's shared context group
// (Qt::AA_ShareOpenGLContexts), current on its own thread for the life of the device. Decoders
// draw into its render targets, the compositor's render loop runs on its thread, and output
// windows sample the pipelines' textures from their own contexts of the same group.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/native_log/gl_diagnostics.h"
#include "host/video/render_device.h"

class QOffscreenSurface;
class QOpenGLContext;

namespace video {

class GlRenderDevice : public RenderDevice, public std::enable_shared_from_this<GlRenderDevice> {
 public:
  // The GL reset status (GL_NO_ERROR, or GL_GUILTY/INNOCENT/UNKNOWN_CONTEXT_RESET), read on the
  // device thread with the context current. The default asks the driver.
  using ResetStatusSource = std::function<uint32_t()>;

  // Made on the GUI thread; null when no GL context can be made (the reason is logged).
  static std::shared_ptr<GlRenderDevice> Create(ResetStatusSource resetStatus = {});
  // Asks for GL contexts that report a GPU reset instead of carrying on undefined. Every context
  // of the shared group must be made with the same reset strategy, so this goes on the default
  // format before the application object exists.
  static void RequestResetNotification();
  ~GlRenderDevice() override;

  std::unique_ptr<RenderTarget> CreateRenderTarget(int width, int height, uint32_t* error) override;
  void RunOnDevice(const std::function<void()>& fn) override;
  std::unique_ptr<PipelineSurface> CreatePipelineSurface(int width, int height, uint32_t* error) override;
  void Post(std::function<void()> body) override;
  void ServeDeviceTasks() override;
  uint32_t RemovedReason() const override { return removedReason_.load(); }
  bool Lost() const override { return lost_.load(); }
  bool SoftwareRasterizer() const override { return softwareRasterizer_.load(); }
  void LogAdapter() const override;
  // Whether a GL_RENDERER string names a software rasteriser (Mesa's llvmpipe, softpipe, swrast).
  static bool IsSoftwareRenderer(const std::string& renderer);
  // Device thread, after GL work: reads the reset status while the device is not known lost.
  // Answers whether the device is lost.
  bool CheckReset();
  // Whether the driver gave the context reset notification (without it a reset goes unseen).
  bool resetNotification() const { return resetNotification_; }
  void* ProcAddress(const char* name) override;
  bool UploadsBgra() const override { return uploadsBgra_.load(); }
  uint32_t Upload(const RenderTarget& target, const void* bgra, int width, int height, size_t stride) override;
  bool OnDeviceThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Reads a framebuffer as RGBA rows in GL order (row 0 is y = 0) for diagnostics and tests.
  std::vector<uint8_t> ReadPixels(uint32_t framebuffer, int width, int height);

 private:
  explicit GlRenderDevice(ResetStatusSource resetStatus);
  bool Start();
  void Run();

  QOffscreenSurface* surface_ = nullptr;
  QOpenGLContext* context_ = nullptr;  // lives on the device thread
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  int started_ = 0;  // 0 pending, 1 ok, -1 failed
  ResetStatusSource resetStatus_;
  bool resetNotification_ = false;
  std::atomic<bool> lost_{false};
  std::atomic<bool> softwareRasterizer_{false};
  std::atomic<bool> uploadsBgra_{false};
  std::atomic<uint32_t> removedReason_{0};
  native_log::GraphicsAdapter adapter_;  // read on the device thread before Create answers
};

}  // namespace video
