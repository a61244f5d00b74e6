// What one output window shows of the composition: the pipeline it is assigned to, the crop of
// the canvas and the global opacity. The coordinator changes it under its tree lock; changes
// become visible to the window at the next commit. The window pulls frames on its own thread,
// when the visual tells it that something changed: a commit that changed the state, or a new
// frame presented into the assigned pipeline.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/native_live_window/video_layer.h"
#include "host/video/render_device.h"

namespace video {

struct VisualState {
  std::shared_ptr<PipelineSurface> content;
  bool hasCrop = false;
  int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
  float opacity = 0.f;

  bool operator==(const VisualState&) const = default;
};

// An output window pulls its frames from its display's visual (the live output's
// VideoFrameSource).
class DisplayVisual final : public native_live_window::VideoFrameSource {
 public:
  DisplayVisual(std::string id, int width, int height) : id_(std::move(id)), width_(width), height_(height) {}

  const std::string& id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Pending changes (coordinator, under its tree lock).
  void SetContent(std::shared_ptr<PipelineSurface> content);
  void SetCrop(int x, int y, int w, int h);
  void ClearCrop();
  void SetOpacity(float opacity);
  // Publishes the pending state; the window is told when it differs from what it had.
  void Commit();
  // A new frame was presented into `surface`: the window is told when it shows that surface.
  void FramePresented(const PipelineSurface* surface);

  VisualState Pending() const;
  VisualState Committed() const;

  // Output window side: the frame to draw now; false when nothing is assigned or no frame has
  // been presented yet. The frame's texture stays valid until releaseFrame.
  bool acquireFrame(native_live_window::VideoFrame& out) override;
  void releaseFrame() override;
  void setChangeListener(std::function<void()> changed) override;

 private:
  void NotifyChanged();

  const std::string id_;
  const int width_;
  const int height_;
  mutable std::mutex mutex_;
  VisualState pending_;
  VisualState committed_;
  std::shared_ptr<PipelineSurface> acquired_;
  int acquiredSlot_ = -1;
  // Held while the listener runs, so removing it waits for a call in flight.
  std::mutex listenerMutex_;
  std::function<void()> listener_;
};

}  // namespace video
