/*
 * Runs one thread that owns an OpenGL context in the application's shared group, and makes the
 * render targets and pipeline surfaces used on it. Work reaches that thread through a task queue:
 * Post returns at once, RunOnDevice waits for the result. Pictures drawn there are copied by
 * Present into one of a surface's buffers, which other threads acquire, sample in their own
 * context and release. Textures and fences are shared across the group but framebuffers are not,
 * so windows are given texture names. A GPU reset marks the device as lost for good.
 */
#include "host/video/gl_render_device.h"

#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <array>
#include <future>

#include "host/native_live_window/video_texture.h"
#include "host/video/video_log.h"

#ifndef GL_SYNC_GPU_COMMANDS_COMPLETE
#define GL_SYNC_GPU_COMMANDS_COMPLETE 0x9117
#endif
#ifndef GL_CONTEXT_LOST
#define GL_CONTEXT_LOST 0x0507
#endif
#ifndef GL_TIMEOUT_IGNORED
#define GL_TIMEOUT_IGNORED 0xFFFFFFFFFFFFFFFFull
#endif

namespace video {
namespace {

constexpr const char* kCat = "VIDEO";

// Needs a context current on the calling thread; currentContext() is null otherwise.
QOpenGLExtraFunctions* gl() { return QOpenGLContext::currentContext()->extraFunctions(); }

class GlRenderTarget : public RenderTarget {
 public:
  // Holding the device by shared_ptr keeps its thread and context alive until this target has
  // deleted its GL objects.
  GlRenderTarget(std::shared_ptr<GlRenderDevice> device, int w, int h, uint32_t tex, uint32_t fbo)
      : device_(std::move(device)), w_(w), h_(h), tex_(tex), fbo_(fbo) {}
  // May run on any thread: the deletion is moved to the device thread, and the destructor waits
  // for it.
  ~GlRenderTarget() override {
    device_->RunOnDevice([this] {
      gl()->glDeleteFramebuffers(1, &fbo_);
      gl()->glDeleteTextures(1, &tex_);
    });
  }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  uint32_t Framebuffer() const override { return fbo_; }
  uint32_t Texture() const override { return tex_; }
  std::shared_ptr<RenderDevice> Device() const override { return device_; }

 private:
  std::shared_ptr<GlRenderDevice> device_;
  int w_, h_;
  uint32_t tex_, fbo_;
};

// Makes an 8-bit RGBA texture, stored as every video picture's is, with a framebuffer; answers the
// GL error or framebuffer status.
uint32_t makeTarget(int w, int h, uint32_t* tex, uint32_t* fbo) {
  auto* f = gl();
  f->glGenTextures(1, tex);
  f->glBindTexture(GL_TEXTURE_2D, *tex);
  const GLenum storage = native_live_window::MakeVideoTextureStorage(f, w, h);
  f->glBindTexture(GL_TEXTURE_2D, 0);
  f->glGenFramebuffers(1, fbo);
  f->glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
  const GLenum status = f->glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // New texture storage has undefined contents; clearing makes a target opaque black until
    // something is drawn.
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
  }
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The storage error is kept from the earlier call and wins over whatever a later glGetError
  // would report.
  const GLenum err = storage != GL_NO_ERROR ? storage : f->glGetError();
  if (status != GL_FRAMEBUFFER_COMPLETE || err != GL_NO_ERROR) {
    f->glDeleteFramebuffers(1, fbo);
    f->glDeleteTextures(1, tex);
    *fbo = *tex = 0;  // the names may be given to other objects now: never deleted twice
    return status != GL_FRAMEBUFFER_COMPLETE ? status : err;
  }
  return 0;
}

// The pipeline's buffers: the render thread writes one that no window holds, fences it and makes
// it the front; windows wait on the fence in their own context before sampling.
class GlPipelineSurface : public PipelineSurface {
 public:
  // One buffer is the front, which leaves three to write into. When windows still hold all three,
  // Present has nowhere to draw.
  static constexpr int kSlots = 4;
  GlPipelineSurface(std::shared_ptr<GlRenderDevice> device, int w, int h) : device_(std::move(device)), w_(w), h_(h) {}
  ~GlPipelineSurface() override {
    // After an Init that failed partway the remaining names are 0, which the GL delete calls
    // ignore, so the same clean-up serves both cases.
    device_->RunOnDevice([this] {
      for (auto& s : slots_) {
        if (s.fence) gl()->glDeleteSync(s.fence);
        gl()->glDeleteFramebuffers(1, &s.fbo);
        gl()->glDeleteTextures(1, &s.tex);
      }
    });
  }
  bool Init(uint32_t* error) {
    // One buffer per device task: while the render loop runs, each is made between two of its
    // passes, so the pictures on air wait for one buffer at most, not for all of them.
    uint32_t err = 0;
    for (auto& s : slots_) {
      device_->RunOnDevice([&] { err = makeTarget(w_, h_, &s.tex, &s.fbo); });
      if (err) break;
    }
    *error = err;
    return err == 0;
  }
  int Width() const override { return w_; }
  int Height() const override { return h_; }

  // Must run on the device thread with its context current, since it calls GL directly. On any
  // result but Ok the front stays as it was, so windows keep the last good picture.
  PresentStatus Present(RenderTarget& source, int sw, int sh, uint32_t* error) override {
    // After a reset nothing drawn on this context shows again.
    if (device_->Lost()) {
      *error = GL_CONTEXT_LOST;
      return PresentStatus::DeviceLost;
    }
    int back = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 1; i <= kSlots; ++i) {
        // Starts at the buffer after the front and wraps. With front_ = 2 the order is 3, 0, 1;
        // with front_ = -1 (nothing presented, or cleared) it is 0, 1, 2, 3. Adding kSlots keeps
        // the sum from going negative.
        const int c = (front_ + i + kSlots) % kSlots;
        if (c != front_ && slots_[c].holds == 0) {
          back = c;
          break;
        }
      }
    }
    // The caller still gets Ok, although the front and its serial are unchanged.
    if (back < 0) return PresentStatus::Ok;  // every buffer is being sampled: drop this frame
    auto* f = gl();
    // Drains errors left by earlier calls, so that the check after the copy reports only this
    // copy's.
    while (f->glGetError() != GL_NO_ERROR) {
    }
    // Used without the mutex: windows can acquire only the front, and this buffer is neither the
    // front nor held.
    Slot& s = slots_[back];
    // Copies the overlap from the origin without scaling: a 1920x1080 source into a 1280x720
    // surface gives its 1280x720 corner.
    const int cw = std::min(sw, w_);
    const int ch = std::min(sh, h_);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, source.Framebuffer());
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    f->glBlitFramebuffer(0, 0, cw, ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLsync fence = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence has to reach the GPU before another context waits on it; left in this context's
    // command buffer, it might never signal there.
    f->glFlush();
    // A reset during the copy leaves the buffer's contents unreliable, so it is not made the
    // front.
    if (device_->CheckReset()) {
      if (fence) f->glDeleteSync(fence);
      *error = GL_CONTEXT_LOST;
      return PresentStatus::DeviceLost;
    }
    const GLenum err = f->glGetError();
    if (err != GL_NO_ERROR) {
      if (fence) f->glDeleteSync(fence);
      *error = err;
      return PresentStatus::Failed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The slot's previous fence can go, because no window holds the slot. Fence, serial and front
    // change under one lock, so AcquireFront sees them together.
    if (s.fence) f->glDeleteSync(s.fence);
    s.fence = fence;
    s.serial = ++presented_;
    front_ = back;
    return PresentStatus::Ok;
  }

  // Called on the window's thread. Each success adds a hold that keeps Present off this buffer
  // until ReleaseFront is called with the same slot; several windows may hold one buffer at once.
  bool AcquireFront(SurfaceFrame* out) override {
    GLsync fence = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (front_ < 0) return false;
      Slot& s = slots_[front_];
      ++s.holds;
      out->slot = front_;
      out->texture = s.tex;
      out->width = w_;
      out->height = h_;
      out->serial = s.serial;
      // Still valid after the lock is released: Present deletes a slot's fence only when reusing
      // the slot, and the hold just taken prevents that.
      fence = s.fence;
    }
    // The copy into this buffer is complete before the caller's context samples it.
    if (fence && QOpenGLContext::currentContext()) gl()->glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    return true;
  }

  // A slot out of range, such as -1, or one without holds is ignored, so the count cannot go below
  // zero.
  void ReleaseFront(int slot) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot >= 0 && slot < kSlots && slots_[slot].holds > 0) --slots_[slot].holds;
  }

  // Only the front is forgotten. Buffers being sampled keep their holds, and presented_ goes on
  // counting, so a serial is not used again after a clear.
  void Clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    front_ = -1;
  }

 private:
  struct Slot {
    uint32_t tex = 0;
    uint32_t fbo = 0;
    GLsync fence = nullptr;
    int holds = 0;
    uint64_t serial = 0;
  };
  std::shared_ptr<GlRenderDevice> device_;
  const int w_, h_;
  std::mutex mutex_;
  std::array<Slot, kSlots> slots_{};
  int front_ = -1;
  uint64_t presented_ = 0;
};

}  // namespace

GlRenderDevice::GlRenderDevice(ResetStatusSource resetStatus) : resetStatus_(std::move(resetStatus)) {}

std::shared_ptr<GlRenderDevice> GlRenderDevice::Create(ResetStatusSource resetStatus) {
  std::shared_ptr<GlRenderDevice> device(new GlRenderDevice(std::move(resetStatus)));
  if (!device->Start()) return nullptr;
  return device;
}

bool GlRenderDevice::IsSoftwareRenderer(const std::string& renderer) {
  return native_log::IsSoftwareRenderer(renderer);
}

void GlRenderDevice::LogAdapter() const {
  native_log::LogDeviceAdapter(adapter_, nullptr, "shared device (mirrored/spanned)");
}

void GlRenderDevice::RequestResetNotification() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setOption(QSurfaceFormat::ResetNotification);
  QSurfaceFormat::setDefaultFormat(format);
}

// The loss is latched because GL reports a reset and can later answer GL_NO_ERROR again, while the
// context stays unusable. The reason is stored before lost_, so a thread that sees lost_ set finds
// it there. Without a status source this stays false.
bool GlRenderDevice::CheckReset() {
  if (lost_.load()) return true;
  if (!resetStatus_) return false;
  const uint32_t status = resetStatus_();
  if (status == GL_NO_ERROR) return false;
  removedReason_ = status;
  lost_ = true;
  return true;
}

bool GlRenderDevice::Start() {
  // Made here and not in Run(): Qt wants offscreen surfaces created on the GUI thread, so Start
  // must be called there.
  surface_ = new QOffscreenSurface();
  surface_->setFormat(QSurfaceFormat::defaultFormat());
  surface_->create();
  if (!surface_->isValid()) {
    VideoLog(VideoLogLevel::Error, kCat, "Shared GL device: no offscreen surface");
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // started_ is 0 until Run() has tried to create the context, then 1 for ready or -1 for failed.
  cv_.wait(lock, [this] { return started_ != 0; });
  return started_ > 0;
}

GlRenderDevice::~GlRenderDevice() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so the device thread cannot miss it between testing its condition and
      // going to sleep.
      quit_ = true;
    }
    cv_.notify_all();
    if (OnDeviceThread()) {
      thread_.detach();  // the last reference went on the device thread itself
    } else {
      thread_.join();
    }
  }
  // Deleted after the join, since the context is current on this surface until Run() ends.
  delete surface_;
}

void GlRenderDevice::Run() {
  // Created, used and deleted on this thread, because a QOpenGLContext belongs to the thread it
  // lives in.
  context_ = new QOpenGLContext();
  // The same reset strategy as the rest of the shared group (the default format's).
  context_->setFormat(QSurfaceFormat::defaultFormat());
  if (auto* share = QOpenGLContext::globalShareContext()) context_->setShareContext(share);
  bool ok = context_->create() && context_->makeCurrent(surface_);
  if (ok) {
    resetNotification_ = context_->format().testOption(QSurfaceFormat::ResetNotification);
    // A status source given to Create takes precedence over the driver's function. Otherwise the
    // core name is tried first, then the extension names, and without notification on the context
    // no reset is detected.
    if (!resetStatus_ && resetNotification_) {
      using GetResetStatus = GLenum (*)();
      GetResetStatus get = nullptr;
      for (const char* name : {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusKHR", "glGetGraphicsResetStatusARB",
                               "glGetGraphicsResetStatusEXT"}) {
        get = reinterpret_cast<GetResetStatus>(context_->getProcAddress(name));
        if (get) break;
      }
      if (get) resetStatus_ = [get] { return static_cast<uint32_t>(get()); };
    }
    adapter_ = native_log::ReadAdapter(context_);
    softwareRasterizer_ = adapter_.software;
    uploadsBgra_ = !context_->isOpenGLES();
    // What renders is logged by LogAdapter; this line says what the device itself can do.
    VideoLog(VideoLogLevel::Info, kCat, "Shared GL device ready (shared group: %s, reset detection: %s)",
             QOpenGLContext::globalShareContext() ? "yes" : "no", resetStatus_ ? "yes" : "no");
  } else {
    VideoLog(VideoLogLevel::Error, kCat, "Shared GL device: cannot create or bind the GL context");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = ok ? 1 : -1;
  }
  cv_.notify_all();
  if (ok) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      // Quits only once the queue is empty, so tasks already posted still run and nobody in
      // RunOnDevice is left waiting.
      if (tasks_.empty() && quit_) break;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Tasks run unlocked, so that they and other threads can post more work meanwhile.
      lock.unlock();
      task();
      lock.lock();
    }
    context_->doneCurrent();
  }
  delete context_;
  context_ = nullptr;
}

// Tasks run in the order posted. The body runs later, so it must own what it captures or be waited
// for, as RunOnDevice does.
void GlRenderDevice::Post(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(body));
  }
  cv_.notify_all();
}

// For a long-running task on the device thread, which keeps Run() from reaching the queue: called
// between its steps, this runs what others have posted and returns without waiting once the queue
// is empty.
void GlRenderDevice::ServeDeviceTasks() {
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

void GlRenderDevice::RunOnDevice(const std::function<void()>& fn) {
  // Queuing from the device thread would deadlock, as the thread would wait for a task only it can
  // run. For the same reason a caller on another thread must not hold a lock that a device task
  // needs.
  if (OnDeviceThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  Post([&] {
    fn();
    done.set_value();
  });
  fut.wait();
}

// Looks in the calling thread's current context and gives null when there is none.
void* GlRenderDevice::ProcAddress(const char* name) {
  auto* ctx = QOpenGLContext::currentContext();
  return ctx ? reinterpret_cast<void*>(ctx->getProcAddress(name)) : nullptr;
}

std::unique_ptr<RenderTarget> GlRenderDevice::CreateRenderTarget(int width, int height, uint32_t* error) {
  uint32_t tex = 0, fbo = 0, err = 0;
  RunOnDevice([&] { err = makeTarget(width, height, &tex, &fbo); });
  if (error) *error = err;
  if (err) return nullptr;
  return std::make_unique<GlRenderTarget>(shared_from_this(), width, height, tex, fbo);
}

// Here `error` is written only on failure, while CreateRenderTarget also writes 0 on success.
std::unique_ptr<PipelineSurface> GlRenderDevice::CreatePipelineSurface(int width, int height, uint32_t* error) {
  auto s = std::make_unique<GlPipelineSurface>(shared_from_this(), width, height);
  uint32_t err = 0;
  if (!s->Init(&err)) {
    if (error) *error = err;
    return nullptr;
  }
  return s;
}

// Must run with the device's context current. Returns the GL error of this upload, or 0; older
// errors are drained first.
uint32_t GlRenderDevice::Upload(const RenderTarget& target, const void* bgra, int width, int height, size_t stride) {
  auto* f = gl();
  while (f->glGetError() != GL_NO_ERROR) {
  }
  f->glBindTexture(GL_TEXTURE_2D, target.Texture());
  // GL counts the row length in pixels and the stride is in bytes, four per pixel: 7680 gives
  // 1920. It is set back to 0 afterwards, so that later uploads on this context read tightly
  // packed rows.
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
  f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  f->glBindTexture(GL_TEXTURE_2D, 0);
  return f->glGetError();
}

// Gives four bytes per pixel in RGBA order, starting with the row at y = 0 of the framebuffer;
// 1280x720 makes 3,686,400 bytes. The framebuffer must be one of the device context's own, as
// framebuffer names mean nothing in another context.
std::vector<uint8_t> GlRenderDevice::ReadPixels(uint32_t framebuffer, int width, int height) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  RunOnDevice([&] {
    auto* f = gl();
    f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    f->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  });
  return px;
}

}  // namespace video
