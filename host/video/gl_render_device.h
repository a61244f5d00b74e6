// The shared graphics device in production: one OpenGL context in Qt's shared context group
// (Qt::AA_ShareOpenGLContexts), current on its own thread for the life of the device. Decoders
// draw into its render targets, the compositor's render loop runs on its thread, and output
// windows sample the pipelines' textures from their own contexts of the same group.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/video/render_device.h"

class QOffscreenSurface;
class QOpenGLContext;

namespace native_live_window {

class GlRenderDevice : public RenderDevice, public std::enable_shared_from_this<GlRenderDevice> {
 public:
  // Made on the GUI thread; null when no GL context can be made (the reason is logged).
  static std::shared_ptr<GlRenderDevice> Create();
  ~GlRenderDevice() override;

  std::unique_ptr<RenderTarget> CreateRenderTarget(int width, int height, uint32_t* error) override;
  void RunOnDevice(const std::function<void()>& fn) override;
  std::unique_ptr<PipelineSurface> CreatePipelineSurface(int width, int height, uint32_t* error) override;
  void Post(std::function<void()> body) override;
  void ServeDeviceTasks() override;
  uint32_t RemovedReason() const override { return removedReason_; }
  void* ProcAddress(const char* name) override;
  bool OnDeviceThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Reads a framebuffer as RGBA rows in GL order (row 0 is y = 0) for diagnostics and tests.
  std::vector<uint8_t> ReadPixels(uint32_t framebuffer, int width, int height);

 private:
  GlRenderDevice();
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
  uint32_t removedReason_ = 0;
};

}  // namespace native_live_window
