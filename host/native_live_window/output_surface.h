// The platform side of one output window: a frameless window covering its display that presents
// with vsync on its own render thread, each time its window asks for a frame. `NativeLiveWindow` keeps every decision
// (content, crop, blank, fades, render-loop state, input mapping); the surface only shows what a frame asks for and
// reports input. Real: `QuickOutputSurface` (a QQuickWindow); tests use a fake.
#pragma once

#include <QtCore/Qt>
#include <QtGui/QWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/native_live_window/image_quad.h"
#include "host/native_live_window/live_types.h"
#include "host/native_live_window/video_layer.h"
#include "host/native_webview/native_web_view.h"

namespace native_live_window {

// What one frame shows, filled by `NativeLiveWindow::RenderFrame` on the render thread.
struct FrameOutput {
  // The image, when one is drawn (black around it). `imageSerial` changes whenever the pixels do,
  // so the surface uploads only then; the buffers stay alive while held here.
  bool drawImage = false;
  std::shared_ptr<const PixelBuffer> stillPixels;
  std::shared_ptr<const FrameList> animationFrames;
  size_t animationFrame = 0;
  uint32_t imageWidth = 0;
  uint32_t imageHeight = 0;
  uint64_t imageSerial = 0;
  ImageQuad quad;
  // The video picture assigned to the display, drawn when no image is.
  std::shared_ptr<VideoFrameSource> video;
  // Set by the surface: the serial of the video picture it drew (0 when it drew none).
  uint64_t videoSerial = 0;
  // The fade overlay above every layer (web page included): 0 transparent .. 255 black.
  uint8_t overlayAlpha = 0;

  const uint8_t* imagePixels() const {
    if (animationFrames && animationFrame < animationFrames->size()) return (*animationFrames)[animationFrame].data();
    return stillPixels ? stillPixels->data() : nullptr;
  }
};

// Calls from the surface into its window.
class OutputSurfaceClient {
 public:
  virtual ~OutputSurfaceClient() = default;
  // Render thread, once per frame before drawing.
  virtual void RenderFrame(FrameOutput& out) = 0;
  // Render thread, after `shown` was presented.
  virtual void OnFramePresented(const FrameOutput& shown) = 0;
  // GUI thread, after a presented frame: when the window needs its next frame without being
  // asked: 0 at the next vsync (a fade runs), N > 0 in N ms (an animated image's next frame),
  // -1 not until something changes.
  virtual int NextFrameDelayMs() const = 0;
  // Render thread: the graphics context failed or was lost.
  virtual void OnGraphicsError(const std::string& message) = 0;
  // GUI thread input.
  virtual void OnKeyPress(int key, Qt::KeyboardModifiers modifiers) = 0;
  virtual void OnMouseMove(int x, int y) = 0;
  virtual void OnMousePress(Qt::MouseButton button) = 0;
  virtual void OnResize(int width, int height) = 0;
};

class OutputSurface {
 public:
  virtual ~OutputSurface() = default;
  // The window this surface serves; set once before any other call.
  virtual void SetClient(OutputSurfaceClient* client) = 0;
  // Makes the frameless, topmost window over the rectangle (not shown yet). The rectangle is in
  // physical virtual-screen pixels, as the display channel reports displays; the client size is
  // in the window's own (logical) pixels.
  virtual bool CreateNativeWindow(int x, int y, int width, int height, const std::string& title) = 0;
  // Prepares presentation; false when no graphics API is available.
  virtual bool InitGraphics() = 0;
  // Shows the window, raises it and gives it the keyboard focus.
  virtual void Show() = 0;
  // After `Show`: calls `done` once on the GUI thread when the window's graphics have started
  // (true) or could not start (false and the reason); at once when that is already known. Never
  // called after `Destroy`.
  virtual void WhenGraphicsStarted(std::function<void(bool ok, const std::string& error)> done) = 0;
  virtual void Destroy() = 0;
  virtual bool exists() const = 0;
  virtual int clientWidth() const = 0;
  virtual int clientHeight() const = 0;
  // The cursor position in window coordinates, or false when unknown.
  virtual bool CursorPosition(int* x, int* y) const = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  // Asks for one more frame soon (GUI thread). After each presented frame the surface asks
  // `NextFrameDelayMs()` and schedules the next one itself when it is due.
  virtual void ScheduleFrame() = 0;
  // The same from any thread (the video compositor's): requests made before the frame is
  // scheduled on the GUI thread count as one.
  virtual void RequestFrame() = 0;
  // Presents one black frame at once.
  virtual void ClearToBlack() = 0;
  // The toolkit window, for diagnostics and pixel checks; null when there is none.
  virtual QWindow* nativeWindow() const { return nullptr; }
  // A web view laid out as a page layer of this window, under the fade overlay.
  virtual std::unique_ptr<native_webview::NativeWebView> CreateWebView() = 0;
};

}  // namespace native_live_window
