// The graphics device shared by every video decoder and the compositor: in production one
// OpenGL context in Qt's shared context group, current on the compositor thread; a recorder in
// tests. A decoder draws into a RenderTarget; the compositor copies it into its pipelines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace video {

class RenderDevice;

// A texture with a framebuffer of a fixed size.
class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The device the target lives on (null in fakes); players keep it while they draw into it.
  virtual std::shared_ptr<RenderDevice> Device() const { return nullptr; }
  // GL names (0 in fakes).
  virtual uint32_t Framebuffer() const { return 0; }
  virtual uint32_t Texture() const { return 0; }
};

// Result of presenting one frame into a pipeline surface.
enum class PresentStatus { Ok, DeviceLost, Failed };

// The frame an output window samples: a texture of the shared context group.
struct SurfaceFrame {
  int slot = -1;  // which buffer is held; give it back with ReleaseFront
  uint32_t texture = 0;
  int width = 0;
  int height = 0;
  uint64_t serial = 0;  // how many frames the surface had presented when this one became front
};

// The buffers of one decoder pipeline (the swap chain of the composition): the render thread
// copies each new decoder frame into the back buffer and presents it; output windows sample the
// front buffer on their own threads.
class PipelineSurface {
 public:
  virtual ~PipelineSurface() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Copies the region (0,0)-(min(w, Width), min(h, Height)) of the source into the back buffer
  // (the rest keeps what it held) and makes it the front buffer. Render thread.
  virtual PresentStatus Present(RenderTarget& source, int sourceWidth, int sourceHeight, uint32_t* error) = 0;
  // The newest presented frame, held until ReleaseFront; false before the first present.
  // Any thread (an output window's render thread, with its own context current).
  virtual bool AcquireFront(SurfaceFrame* out) = 0;
  virtual void ReleaseFront(int slot) = 0;
  // Forgets the presented picture: AcquireFront answers false until the next Present (buffers
  // handed over to another decoder never show the last one's picture). Frames held stay valid
  // until released.
  virtual void Clear() = 0;
};

class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  // An 8-bit RGBA render target; null on failure, with the device's error code in *error
  // (the GL error or framebuffer status).
  virtual std::unique_ptr<RenderTarget> CreateRenderTarget(int width, int height, uint32_t* error) = 0;
  // Runs fn with the device current, on the device's own thread, and returns when it is done.
  // Runs inline when called on that thread already.
  virtual void RunOnDevice(const std::function<void()>& fn) = 0;
  // The buffers of a pipeline of the given canvas size; null on failure with the code in *error.
  virtual std::unique_ptr<PipelineSurface> CreatePipelineSurface(int width, int height, uint32_t* error) = 0;
  // Starts body on the device's own thread and returns at once. RunOnDevice calls made while it
  // runs are served when the body calls ServeDeviceTasks.
  virtual void Post(std::function<void()> body) = 0;
  virtual void ServeDeviceTasks() {}
  // Why the device was lost (0 when it was not).
  virtual uint32_t RemovedReason() const { return 0; }
  // True once the device has been lost (a GPU reset): nothing drawn on it shows again, so the
  // owner builds everything on a new device at its next change.
  virtual bool Lost() const { return false; }
  // True when the device draws with a software rasteriser (the processor does every pixel).
  virtual bool SoftwareRasterizer() const { return false; }
  // Writes the adapter it renders with to the native log (and the adapter and output topology,
  // once per run). GUI thread.
  virtual void LogAdapter() const {}
  // Address of a GL entry point (null in fakes).
  virtual void* ProcAddress(const char* name) { return nullptr; }
  // Whether Upload takes BGRA rows (a GL that has no BGRA pixel data, OpenGL ES, does not).
  virtual bool UploadsBgra() const { return false; }
  // Replaces the region (0,0)-(width,height) of the target's picture with BGRA rows from memory
  // (row 0 the picture's top, `stride` bytes apart, a multiple of 4). Device thread. The device's
  // error code, 0 when the rows were taken.
  virtual uint32_t Upload(const RenderTarget& target, const void* bgra, int width, int height, size_t stride) {
    return 1;
  }
};

}  // namespace video
