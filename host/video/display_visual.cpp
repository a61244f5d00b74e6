/*
 * Keeps two copies of what a window shows: the setters change the pending one, Commit publishes
 * it, and acquireFrame draws from the published one. mutex_ guards both copies and the record of
 * the acquired frame. The change listener runs under its own mutex with mutex_ released, so it may
 * call acquireFrame; it must not call setChangeListener, which would wait for itself.
 */
#include "host/video/display_visual.h"

namespace video {

using native_live_window::VideoFrame;

void DisplayVisual::SetContent(std::shared_ptr<PipelineSurface> content) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.content = std::move(content);
}

void DisplayVisual::SetCrop(int x, int y, int w, int h) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.hasCrop = true;
  pending_.cropX = x;
  pending_.cropY = y;
  pending_.cropWidth = w;
  pending_.cropHeight = h;
}

void DisplayVisual::ClearCrop() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.hasCrop = false;
  pending_.cropX = pending_.cropY = pending_.cropWidth = pending_.cropHeight = 0;
}

void DisplayVisual::SetOpacity(float opacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.opacity = opacity < 0.f ? 0.f : (opacity > 1.f ? 1.f : opacity);
}

void DisplayVisual::Commit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Surfaces are compared by pointer, so new pictures in the same surface do not count as a
    // change here; FramePresented reports those.
    if (committed_ == pending_) return;
    committed_ = pending_;
  }
  NotifyChanged();
}

void DisplayVisual::FramePresented(const PipelineSurface* surface) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!surface || committed_.content.get() != surface) return;
  }
  NotifyChanged();
}

void DisplayVisual::setChangeListener(std::function<void()> changed) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = std::move(changed);
}

void DisplayVisual::NotifyChanged() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_) listener_();
}

VisualState DisplayVisual::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

VisualState DisplayVisual::Committed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return committed_;
}

bool DisplayVisual::acquireFrame(VideoFrame& frame) {
  VideoFrame* out = &frame;
  VisualState s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy keeps the surface alive and lets AcquireFront run without mutex_, even if another
    // commit replaces the content meanwhile.
    s = committed_;
  }
  if (!s.content) return false;
  SurfaceFrame f;
  if (!s.content->AcquireFront(&f)) return false;
  out->texture = f.texture;
  out->textureWidth = f.width;
  out->textureHeight = f.height;
  out->serial = f.serial;
  if (s.hasCrop) {
    out->sourceX = s.cropX;
    out->sourceY = s.cropY;
    out->sourceWidth = s.cropWidth;
    out->sourceHeight = s.cropHeight;
  } else {
    out->sourceX = 0;
    out->sourceY = 0;
    out->sourceWidth = s.content->Width();
    out->sourceHeight = s.content->Height();
  }
  out->opacity = s.opacity;
  // There is room for one acquired frame, so releaseFrame must come before the next acquireFrame,
  // or the earlier slot keeps its hold.
  std::lock_guard<std::mutex> lock(mutex_);
  acquired_ = std::move(s.content);
  acquiredSlot_ = f.slot;
  return true;
}

void DisplayVisual::releaseFrame() {
  std::shared_ptr<PipelineSurface> held;
  int slot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the surface out makes a second release do nothing, and if this was the last
    // reference, the surface is destroyed after mutex_ is released.
    held = std::move(acquired_);
    slot = acquiredSlot_;
    acquiredSlot_ = -1;
  }
  if (held) held->ReleaseFront(slot);
}

}  // namespace video
