#include "host/native_live_window/quick_output_surface.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QScreen>
#include <QtQuick/QQuickGraphicsConfiguration>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGGeometryNode>
#include <QtQuick/QSGOpacityNode>
#include <QtQuick/QSGSimpleRectNode>
#include <QtQuick/QSGTextureMaterial>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "host/native_live_window/compiler_code.h"
#include "host/native_live_window/native_live_window.h"
#include "host/native_live_window/video_texture.h"
#include "host/native_log/gl_diagnostics.h"
#include "host/native_log/native_file_logger.h"
#include "host/native_webview/quick_web_view.h"
#include "host/quorvel_display/quorvel_display_plugin.h"

namespace native_live_window {

namespace {

class QuickOutputSurface;

// Keeps a pixel buffer alive for as long as the QImage that wraps it.
struct BufferHold {
  std::shared_ptr<const PixelBuffer> still;
  std::shared_ptr<const FrameList> frames;
};

void ReleaseHold(void* info) { delete static_cast<BufferHold*>(info); }

class OutputWindow : public QQuickWindow {
 public:
  explicit OutputWindow(QuickOutputSurface* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QuickOutputSurface* owner_;
};

// A scene-graph item that draws from its surface's frame until the surface detaches it.
class SurfaceItem : public QQuickItem {
 public:
  SurfaceItem(QuickOutputSurface* owner, QQuickItem* parent) : QQuickItem(parent), owner_(owner) {
    setFlag(ItemHasContents, true);
  }
  void Detach() { owner_ = nullptr; }

 protected:
  QuickOutputSurface* owner_;
};

// The image quad, or the video picture when it is not drawn as the window's underlay.
class ContentItem : public SurfaceItem {
 public:
  using SurfaceItem::SurfaceItem;

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
};

// The fade overlay above every layer.
class OverlayItem : public SurfaceItem {
 public:
  using SurfaceItem::SurfaceItem;

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
};

enum class GraphicsState { Pending, Started, Failed };

// What the fades draw, drawn by the window's own content and overlay nodes in three frames at its
// start, where nothing shows. The first draw of each kind of thing (a material in one blend state,
// a texture of one format sampled one way) builds its pipeline, and a software rasteriser compiles
// its drawing code for it then: with the GL driver's disk cache off that took 150-500 ms at the
// first fade of every run, on the render thread, and no frame reached the screen meanwhile. Drawn
// by the very nodes a fade draws with, the first fade finds everything built:
//   part 0: the picture's quad at part opacity sampled to the nearest texel (a picture at one
//           texel per pixel), the overlay's black at part opacity (a fade of an image or page);
//   part 1: the quad sampled linearly (a scaled picture), the overlay's black opaque (the black at
//           a fade's end);
//   part 2: part 0 again, as a fade's picture follows the black: on llvmpipe that draw still
//           compiled code of its own, 20-40 ms of it in the first fade when it was left out.
// (Drawn by nodes of its own instead, a stand-in left part of the code to the first fade.) The
// quad samples a stand-in texture stored as the video pictures are, transparent black; a frame
// primes only when it would show nothing else, so its black at part opacity falls on black.
//
// The window's first frame is an expose, which the GUI thread waits for until it is presented:
// the primer comes in the frames after it. While a primer frame is drawn the GUI thread asks for
// no other (it would wait at that frame's sync for the render thread to finish it): frames asked
// for meanwhile follow once it is presented, or after kPrimerWaitMs should it never be.
//
// The compiles run through much of the shader compiler's own code, which then stayed resident
// though nothing runs it until something new is drawn: kCompilerCodeReleaseMs after the last primer
// frame of any window that code is unmapped (compiler_code.h), on a pool thread; what the primer
// built stays. A primer often draws only its first part before the first picture shows, and its
// other parts at a later frame that shows nothing (a blank): each primer frame starts the wait anew.
enum class Primer { AfterFirstFrame, Due, Drawing, Done };
constexpr int kPrimerParts = 3;
constexpr int kPrimerWaitMs = 1000;
constexpr int kCompilerCodeReleaseMs = 1000;

// GUI thread: a primer frame was presented; the compiler's code goes once none has been for
// kCompilerCodeReleaseMs.
void ReleaseCompilerCodeAfterPrimer() {
  static QPointer<QTimer> timer;
  if (!timer) {
    timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [] {
      QThreadPool::globalInstance()->start([] {
        QElapsedTimer took;
        took.start();
        const size_t kb = ReleaseCompilerCode();
        if (kb > 0)
          native_log::NativeFileLogger::Instance().Info(
              "VIDEO", "Shader compiler code unmapped after the output windows built their drawing: %.1f MB in %lld ms",
              static_cast<double>(kb) / 1024.0, static_cast<long long>(took.elapsed()));
      });
    });
  }
  timer->start(kCompilerCodeReleaseMs);
}

// A video picture at full opacity, copied into the window's framebuffer right after the clear,
// under everything the scene graph draws (the overlay, web pages). The copy (a framebuffer blit:
// no depth test, no blending, no batch of the scene graph) costs about a quarter less than the
// same picture drawn as a textured quad on a software rasteriser, where this pass is one of the
// largest costs of a frame. Set at sync, drawn at every frame of the window until a sync changes
// it.
struct Underlay {
  unsigned texture = 0;  // 0: none
  QRect source;          // texture pixels, row 0 the top of the picture
  QRect target;          // framebuffer pixels from the top left
  int framebufferHeight = 0;
  bool nearest = true;
};

class QuickOutputSurface final : public OutputSurface {
 public:
  QuickOutputSurface() {
    next_frame_.setSingleShot(true);
    QObject::connect(&next_frame_, &QTimer::timeout, &next_frame_, [this] { ScheduleFrame(); });
    primer_wait_.setSingleShot(true);
    QObject::connect(&primer_wait_, &QTimer::timeout, &primer_wait_, [this] {
      primer_waited_ = true;
      FrameAfterPrimer();
    });
  }
  void SetClient(OutputSurfaceClient* client) override { client_ = client; }
  ~QuickOutputSurface() override { Destroy(); }

  bool CreateNativeWindow(int x, int y, int width, int height, const std::string& title) override {
    window_ = new OutputWindow(this);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setTitle(QString::fromStdString(title));
    window_->setColor(Qt::black);
    // Everything here is 2D and drawn back to front, clipped by rectangles at most: a depth and
    // stencil buffer would only be cleared every frame, a full-size pass of its own on a software
    // renderer.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    window_->setFormat(format);
    QQuickGraphicsConfiguration graphics;
    graphics.setDepthBufferFor2D(false);
    window_->setGraphicsConfiguration(graphics);
    // The rectangle is in physical virtual-screen pixels (as the display channel reports them);
    // Qt places windows in logical pixels, so a scaled display must be converted with its own
    // device pixel ratio, on the screen whose area holds the top-left corner.
    QScreen* screen = nullptr;
    const QRect logical = quorvel_display::LogicalFromPhysical(QRect(x, y, width, height), &screen);
    if (screen) window_->setScreen(screen);
    window_->setGeometry(logical);
    width_ = logical.width();
    height_ = logical.height();
    content_ = new ContentItem(this, window_->contentItem());
    overlay_ = new OverlayItem(this, window_->contentItem());
    content_->setZ(0);
    overlay_->setZ(2);
    LayoutItems();
    connections_ = {
        QObject::connect(
            window_, &QQuickWindow::beforeSynchronizing, window_, [this] { OnSync(); }, Qt::DirectConnection),
        QObject::connect(
            window_, &QQuickWindow::beforeRenderPassRecording, window_, [this] { DrawUnderlay(); },
            Qt::DirectConnection),
        QObject::connect(
            window_, &QQuickWindow::frameSwapped, window_, [this] { OnSwapped(); }, Qt::DirectConnection),
        QObject::connect(
            window_, &QQuickWindow::sceneGraphInitialized, window_, [this] { OnGraphicsReady(); },
            Qt::DirectConnection),
        // Told on the GUI thread: the graphics started (render thread) or could not start.
        QObject::connect(
            window_, &QQuickWindow::sceneGraphInitialized, window_,
            [this] { SettleGraphics(GraphicsState::Started, {}); }, Qt::QueuedConnection),
        QObject::connect(window_, &QQuickWindow::sceneGraphError, window_,
                         [this](QQuickWindow::SceneGraphError, const QString& message) {
                           if (graphics_ == GraphicsState::Pending) {
                             SettleGraphics(GraphicsState::Failed, message.toStdString());
                           } else {
                             client_->OnGraphicsError(message.toStdString());
                           }
                         })};
    return true;
  }

  void WhenGraphicsStarted(std::function<void(bool, const std::string&)> done) override {
    if (!window_ || !done) return;
    if (graphics_ == GraphicsState::Pending) {
      graphics_done_ = std::move(done);
      return;
    }
    done(graphics_ == GraphicsState::Started, graphics_error_);
  }

  bool InitGraphics() override { return window_ && QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL; }

  void Show() override {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->requestActivate();
  }

  void Destroy() override {
    if (!window_) return;
    QQuickWindow* w = window_;
    // Hiding stops the render thread's work for this window; nothing reaches this surface after.
    w->hide();
    for (const auto& c : connections_) QObject::disconnect(c);
    connections_.clear();
    graphics_done_ = nullptr;
    next_frame_.stop();
    primer_wait_.stop();
    content_->Detach();
    overlay_->Detach();
    static_cast<OutputWindow*>(w)->Detach();
    window_ = nullptr;
    content_ = nullptr;
    overlay_ = nullptr;
    *alive_ = false;
    ReleaseHeldVideo();
    // May run inside the window's own event handler (Escape, click): delete it afterwards. The
    // render thread stops with it.
    w->deleteLater();
  }

  bool exists() const override { return window_ != nullptr; }
  QWindow* nativeWindow() const override { return window_; }
  int clientWidth() const override { return width_.load(); }
  int clientHeight() const override { return height_.load(); }

  bool CursorPosition(int* x, int* y) const override {
    if (!window_) return false;
    const QPoint p = window_->mapFromGlobal(QCursor::pos());
    *x = p.x();
    *y = p.y();
    return true;
  }

  void SetCursorVisible(bool visible) override {
    if (window_) window_->setCursor(visible ? Qt::ArrowCursor : Qt::BlankCursor);
  }

  void ScheduleFrame() override {
    frame_requested_ = false;
    if (!window_) return;
    next_frame_.stop();
    if (primer_ == Primer::Drawing && !primer_waited_) {
      frame_after_primer_ = true;
      if (!primer_wait_.isActive()) primer_wait_.start(kPrimerWaitMs);
      return;
    }
    // Read by the render thread at the next sync, while this thread is blocked.
    frame_scheduled_ = true;
    UpdateItems();
  }

  void RequestFrame() override {
    if (frame_requested_.exchange(true)) return;
    QMetaObject::invokeMethod(
        &next_frame_, [this] { ScheduleFrame(); }, Qt::QueuedConnection);
  }

  void ClearToBlack() override { ScheduleFrame(); }

  std::unique_ptr<native_webview::NativeWebView> CreateWebView() override {
    if (!window_) return nullptr;
    return native_webview::CreateQuickWebView(window_->contentItem(), 1.0);
  }

  // ---- called by the window and its items ----
  OutputSurfaceClient* client() const { return client_; }
  void Resized(int w, int h) {
    width_ = w;
    height_ = h;
    LayoutItems();
    client_->OnResize(w, h);
  }
  void LayoutItems() {
    if (!window_) return;
    for (QQuickItem* item : {static_cast<QQuickItem*>(content_), static_cast<QQuickItem*>(overlay_)}) {
      item->setPosition(QPointF(0, 0));
      item->setSize(QSizeF(window_->width(), window_->height()));
    }
  }
  // The frame being built (render thread, GUI thread blocked in sync).
  FrameOutput& frame() { return frame_; }
  QQuickWindow* quickWindow() const { return window_; }
  // The video frame the content node samples stays held until the node samples another one
  // (render thread), or the window goes.
  void HoldVideo(std::shared_ptr<VideoFrameSource> source) { video_held_ = std::move(source); }
  void ReleaseHeldVideo() {
    if (video_held_) {
      video_held_->releaseFrame();
      video_held_.reset();
    }
  }
  // Render thread, at sync: the primer's part this frame draws, or -1.
  int primerPart() const { return primer_part_now_; }
  // Render thread, at sync. The underlay samples the held video frame.
  void SetUnderlay(const Underlay& underlay) { underlay_ = underlay; }
  void ClearUnderlay() { underlay_ = Underlay{}; }

 private:
  void OnSync() {
    // Frames the toolkit draws by itself (an expose, a web page's repaint) leave the window's own
    // items as they were: their frame is only built when the window asked for one.
    if (frame_scheduled_.exchange(false)) client_->RenderFrame(frame_);
    primer_part_now_ = -1;
    const bool itemsUpdated = items_updated_.exchange(false);
    if (!itemsUpdated || primer_ != Primer::Due) return;
    // Only in a frame whose items are drawn anew, and that shows nothing else: no image, no video,
    // no overlay, no page layer (an item beside the window's own two).
    if (frame_.drawImage || frame_.video || frame_.overlayAlpha != 0 || window_->contentItem()->childItems().size() > 2)
      return;
    primer_ = Primer::Drawing;
    primer_part_now_ = primer_parts_drawn_;
  }
  void UpdateItems() {
    items_updated_ = true;
    content_->update();
    overlay_->update();
  }
  // Render thread, inside the window's render pass, after its clear and before the scene graph.
  void DrawUnderlay() {
    if (!underlay_.texture || !window_) return;
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx) return;
    window_->beginExternalCommands();
    QOpenGLExtraFunctions* f = ctx->extraFunctions();
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    // Framebuffer objects are not shared between contexts: this one belongs to the window's
    // context and goes with it.
    if (!underlay_framebuffer_) f->glGenFramebuffers(1, &underlay_framebuffer_);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, underlay_framebuffer_);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, underlay_.texture, 0);
    f->glDisable(GL_SCISSOR_TEST);
    const QRect& s = underlay_.source;
    const QRect& t = underlay_.target;
    const int h = underlay_.framebufferHeight;
    // The framebuffer's rows count from the bottom, the texture's from the top of the picture.
    f->glBlitFramebuffer(s.x(), s.y(), s.x() + s.width(), s.y() + s.height(), t.x(), h - t.y(), t.x() + t.width(),
                         h - t.y() - t.height(), GL_COLOR_BUFFER_BIT, underlay_.nearest ? GL_NEAREST : GL_LINEAR);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    window_->endExternalCommands();
  }
  void OnSwapped() {
    client_->OnFramePresented(frame_);
    // After the first frame the primer is due; after each of its frames, its next part or its end.
    const Primer before = primer_.load();
    const bool primerStep = before == Primer::AfterFirstFrame || before == Primer::Drawing;
    const bool primerDrawn = before == Primer::Drawing;
    if (before == Primer::AfterFirstFrame) primer_ = Primer::Due;
    if (before == Primer::Drawing) primer_ = ++primer_parts_drawn_ < kPrimerParts ? Primer::Due : Primer::Done;
    QPointer<QQuickWindow> w = window_;
    std::shared_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        w,
        [this, w, alive, primerStep, primerDrawn] {
          if (!*alive || !w || window_ != w) return;
          // A primer frame, or the one that puts the items back as the window's frame has them.
          if (primerStep) {
            if (primerDrawn) ReleaseCompilerCodeAfterPrimer();
            UpdateItems();
            if (frame_after_primer_) {
              FrameAfterPrimer();
              return;
            }
          }
          const int delay = client_->NextFrameDelayMs();
          if (delay == 0) {
            ScheduleFrame();
          } else if (delay > 0 && !next_frame_.isActive()) {
            next_frame_.start(delay);
          }
        },
        Qt::QueuedConnection);
  }
  // GUI thread: a frame asked for while a primer frame was drawn, now that it has been presented
  // (or waited for long enough).
  void FrameAfterPrimer() {
    primer_wait_.stop();
    if (std::exchange(frame_after_primer_, false)) ScheduleFrame();
  }
  void SettleGraphics(GraphicsState state, const std::string& error) {
    if (graphics_ != GraphicsState::Pending) return;
    graphics_ = state;
    graphics_error_ = error;
    if (auto done = std::exchange(graphics_done_, nullptr)) done(state == GraphicsState::Started, error);
  }
  void OnGraphicsReady() {
    // Render thread: the renderer is read here, with the window's context current; the screens
    // are read and the lines written on the GUI thread.
    const native_log::GraphicsAdapter adapter = native_log::ReadAdapter(QOpenGLContext::currentContext());
    QPointer<QQuickWindow> w = window_;
    std::shared_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        w,
        [this, w, alive, adapter] {
          if (!*alive || !w || window_ != w) return;
          native_log::LogDeviceAdapter(adapter, w->screen(), static_cast<NativeLiveWindow*>(client_)->name());
        },
        Qt::QueuedConnection);
  }

 private:
  std::shared_ptr<VideoFrameSource> video_held_;
  Underlay underlay_;                // render thread
  GLuint underlay_framebuffer_ = 0;  // render thread, in the window's context
  OutputSurfaceClient* client_ = nullptr;
  QQuickWindow* window_ = nullptr;
  ContentItem* content_ = nullptr;
  OverlayItem* overlay_ = nullptr;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  FrameOutput frame_;
  std::vector<QMetaObject::Connection> connections_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GraphicsState graphics_ = GraphicsState::Pending;
  std::string graphics_error_;
  std::function<void(bool, const std::string&)> graphics_done_;
  // GUI thread: an animated image's next frame. Also the receiver of frame requests posted from
  // other threads (it lives as long as the surface).
  QTimer next_frame_;
  std::atomic<bool> frame_requested_{false};
  std::atomic<bool> frame_scheduled_{false};
  // Set whenever the GUI thread marks the items for drawing anew; taken at the next sync.
  std::atomic<bool> items_updated_{false};
  std::atomic<Primer> primer_{Primer::AfterFirstFrame};
  int primer_parts_drawn_ = 0;  // render thread
  int primer_part_now_ = -1;    // render thread
  // GUI thread: a frame asked for while a primer frame is drawn, and the bound on that wait.
  bool frame_after_primer_ = false;
  bool primer_waited_ = false;
  QTimer primer_wait_;
};

void OutputWindow::keyPressEvent(QKeyEvent* e) {
  if (owner_) owner_->client()->OnKeyPress(e->key(), e->modifiers());
  e->accept();
}
void OutputWindow::mouseMoveEvent(QMouseEvent* e) {
  if (owner_) owner_->client()->OnMouseMove(qRound(e->position().x()), qRound(e->position().y()));
}
void OutputWindow::mousePressEvent(QMouseEvent* e) {
  if (owner_) owner_->client()->OnMousePress(e->button());
}
void OutputWindow::resizeEvent(QResizeEvent* e) {
  QQuickWindow::resizeEvent(e);
  if (owner_) owner_->Resized(width(), height());
}

// A textured quad (image or video) under an opacity node. Nothing else: the window is cleared
// to black before each frame, so the parts the quad leaves free are black already, and a full
// rectangle of black under the quad would only be one more full-size pass.
struct ContentNode : QSGOpacityNode {
  QSGGeometryNode* quad = nullptr;
  QSGTexture* texture = nullptr;
  bool ownsTexture = false;
  uint64_t serial = UINT64_MAX;
  unsigned videoTexture = 0;
  // The primer's stand-in texture (a GL name of the window's context) while the quad has it, until a
  // picture or image takes its place.
  GLuint standIn = 0;
  ~ContentNode() override {
    if (ownsTexture) delete texture;
    DropStandIn();
  }
  // With the window's context current (at a sync, or as the scene graph goes); without one the
  // name goes with the context group.
  void DropStandIn() {
    if (standIn == 0) return;
    if (QOpenGLContext* ctx = QOpenGLContext::currentContext()) ctx->functions()->glDeleteTextures(1, &standIn);
    standIn = 0;
  }
};

void SetQuad(QSGGeometryNode* node, const QRectF& rect, const QRectF& tex) {
  QSGGeometry::updateTexturedRectGeometry(node->geometry(), rect, tex);
  node->markDirty(QSGNode::DirtyGeometry);
}

// Sampling at one texel per device pixel: the nearest texel is the exact one and costs a
// quarter of a linear sample on a software rasteriser; any other scale is filtered.
void SetFiltering(QSGGeometryNode* node, QSGTextureMaterial* material, bool oneToOne) {
  const QSGTexture::Filtering want = oneToOne ? QSGTexture::Nearest : QSGTexture::Linear;
  if (material->filtering() == want) return;
  material->setFiltering(want);
  node->markDirty(QSGNode::DirtyMaterial);
}

// The underlay needs framebuffer blits (OpenGL 3 or OpenGL ES 3) and a single-sampled window: a
// blit cannot draw into a multisampled one.
bool CanDrawUnderlay(QQuickWindow* win) {
  const QOpenGLContext* ctx = QOpenGLContext::currentContext();
  return ctx && ctx->format().majorVersion() >= 3 && win->format().samples() <= 1;
}

bool OneToOne(double sourceWidth, double sourceHeight, const QRectF& target, qreal dpr) {
  return std::abs(sourceWidth - target.width() * dpr) < 0.5 && std::abs(sourceHeight - target.height() * dpr) < 0.5 &&
         std::abs(target.x() * dpr - std::round(target.x() * dpr)) < 0.01 &&
         std::abs(target.y() * dpr - std::round(target.y() * dpr)) < 0.01;
}

// The primer's stand-in: stored as the video pictures are, and like them no power of two wide or
// high; transparent black.
constexpr int kStandInSide = 3;
GLuint MakeStandIn(QOpenGLFunctions* gl) {
  GLint bound = 0;
  gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLuint name = 0;
  gl->glGenTextures(1, &name);
  gl->glBindTexture(GL_TEXTURE_2D, name);
  if (MakeVideoTextureStorage(gl, kStandInSide, kStandInSide) == GL_NO_ERROR) {
    const std::vector<uint8_t> transparent(size_t{kStandInSide} * kStandInSide * 4, 0);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // rows of 12 bytes, as the data has them
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kStandInSide, kStandInSide, GL_RGBA, GL_UNSIGNED_BYTE,
                        transparent.data());
  } else {
    gl->glDeleteTextures(1, &name);
    name = 0;
  }
  gl->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return name;
}

QSGNode* ContentItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (!owner_) return old;
  auto* n = static_cast<ContentNode*>(old);
  if (!n) {
    n = new ContentNode;
    n->quad = new QSGGeometryNode;
    n->quad->setGeometry(new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4));
    n->quad->setFlag(QSGNode::OwnsGeometry);
    // The texture material, not the opaque one: the opaque material ignores the opacity node
    // above it, and the video opacity (the live fades over video) would never show.
    auto* material = new QSGTextureMaterial;
    material->setFiltering(QSGTexture::Linear);
    n->quad->setMaterial(material);
    n->quad->setFlag(QSGNode::OwnsMaterial);
    n->appendChildNode(n->quad);
  }
  const QRectF bounds = boundingRect();
  FrameOutput& f = owner_->frame();
  auto* material = static_cast<QSGTextureMaterial*>(n->quad->material());
  bool show = false;
  QQuickWindow* win = window();
  const qreal dpr = win ? win->effectiveDevicePixelRatio() : 1.0;
  if (const int part = owner_->primerPart(); part >= 0 && win) {
    if (n->standIn == 0) {
      QOpenGLContext* ctx = QOpenGLContext::currentContext();
      n->standIn = ctx ? MakeStandIn(ctx->functions()) : 0;
      if (n->standIn != 0) {
        if (n->ownsTexture) delete n->texture;
        n->texture = QNativeInterface::QSGOpenGLTexture::fromNative(n->standIn, win, QSize(kStandInSide, kStandInSide));
        n->ownsTexture = true;
        n->videoTexture = 0;
        n->serial = UINT64_MAX;
        material->setTexture(n->texture);
        n->quad->markDirty(QSGNode::DirtyMaterial);
      }
    }
    if (n->standIn != 0) {
      SetQuad(n->quad, bounds, QRectF(0, 0, 1, 1));
      SetFiltering(n->quad, material, part != 1);
      n->setOpacity(0.5);
      owner_->ClearUnderlay();
      owner_->ReleaseHeldVideo();
      return n;
    }
  }
  if (f.drawImage && f.imagePixels() && !f.quad.empty() && win) {
    if (n->serial != f.imageSerial || !n->texture || n->videoTexture) {
      auto* hold = new BufferHold{f.stillPixels, f.animationFrames};
      QImage img(f.imagePixels(), static_cast<int>(f.imageWidth), static_cast<int>(f.imageHeight),
                 static_cast<qsizetype>(f.imageWidth) * 4, QImage::Format_ARGB32, &ReleaseHold, hold);
      if (n->ownsTexture) delete n->texture;
      n->DropStandIn();
      n->texture = win->createTextureFromImage(img);
      n->ownsTexture = true;
      n->serial = f.imageSerial;
      n->videoTexture = 0;
      material->setTexture(n->texture);
      n->quad->markDirty(QSGNode::DirtyMaterial);
    }
    const ImageQuad& q = f.quad;
    const double W = bounds.width(), H = bounds.height();
    QRectF rect(QPointF((q.xL + 1) / 2 * W, (1 - q.yT) / 2 * H), QPointF((q.xR + 1) / 2 * W, (1 - q.yB) / 2 * H));
    SetQuad(n->quad, rect, QRectF(QPointF(q.uL, q.vT), QPointF(q.uR, q.vB)));
    SetFiltering(n->quad, material, false);
    n->setOpacity(1.0);
    owner_->ClearUnderlay();
    owner_->ReleaseHeldVideo();
    show = true;
  } else if (f.video && win) {
    // The frame drawn last is given back first (a source holds one frame per window); the new
    // one stays held until the node samples another, also through frames the toolkit draws on
    // its own in between.
    owner_->ClearUnderlay();
    owner_->ReleaseHeldVideo();
    VideoFrame vf;
    const bool acquired = f.video->acquireFrame(vf);
    if (acquired && vf.texture != 0 && vf.textureWidth > 0 && vf.textureHeight > 0) {
      owner_->HoldVideo(f.video);
      f.videoSerial = vf.serial;
      if (n->videoTexture != vf.texture || !n->texture) {
        if (n->ownsTexture) delete n->texture;
        n->DropStandIn();
        n->texture =
            QNativeInterface::QSGOpenGLTexture::fromNative(vf.texture, win, QSize(vf.textureWidth, vf.textureHeight));
        n->ownsTexture = true;
        n->videoTexture = vf.texture;
        n->serial = UINT64_MAX;
        material->setTexture(n->texture);
        n->quad->markDirty(QSGNode::DirtyMaterial);
      }
      const double tw = vf.textureWidth, th = vf.textureHeight;
      const double sw = vf.sourceWidth > 0 ? vf.sourceWidth : tw, sh = vf.sourceHeight > 0 ? vf.sourceHeight : th;
      const bool oneToOne = OneToOne(sw, sh, bounds, dpr);
      const double opacity = std::clamp(static_cast<double>(vf.opacity), 0.0, 1.0);
      if (opacity >= 1.0 && CanDrawUnderlay(win)) {
        // Opaque: copied under the scene graph, and the quad stays out of the frame.
        const QRectF scene = mapRectToScene(bounds);
        Underlay u;
        u.texture = vf.texture;
        u.source = QRect(qRound(vf.sourceX), qRound(vf.sourceY), qRound(sw), qRound(sh));
        u.target = QRect(qRound(scene.x() * dpr), qRound(scene.y() * dpr), qRound(scene.width() * dpr),
                         qRound(scene.height() * dpr));
        u.framebufferHeight = (win->size() * dpr).height();
        u.nearest = oneToOne;
        owner_->SetUnderlay(u);
        n->setOpacity(0.0);
        return n;
      }
      // Partly transparent (a fade): a quad blended over the black.
      SetQuad(n->quad, bounds, QRectF(vf.sourceX / tw, vf.sourceY / th, sw / tw, sh / th));
      SetFiltering(n->quad, material, oneToOne);
      n->setOpacity(opacity);
      show = true;
    } else if (acquired) {
      f.video->releaseFrame();
    }
  } else {
    owner_->ClearUnderlay();
    owner_->ReleaseHeldVideo();
  }
  // An opacity of 0 keeps the quad out of the frame altogether.
  if (!show) n->setOpacity(0.0);
  return n;
}

// The fade overlay: opaque black under an opacity node, so a transparent overlay is not drawn
// at all (rather than blended over the whole window) and an opaque one is a plain fill.
struct OverlayNode : QSGOpacityNode {
  QSGSimpleRectNode* black = nullptr;
};

QSGNode* OverlayItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (!owner_) return old;
  auto* n = static_cast<OverlayNode*>(old);
  if (!n) {
    n = new OverlayNode;
    n->black = new QSGSimpleRectNode(boundingRect(), Qt::black);
    n->appendChildNode(n->black);
  }
  n->black->setRect(boundingRect());
  const int part = owner_->primerPart();
  n->setOpacity(part < 0 ? owner_->frame().overlayAlpha / 255.0 : part == 1 ? 1.0 : 0.5);
  return n;
}

}  // namespace

std::unique_ptr<OutputSurface> CreateQuickOutputSurface() { return std::make_unique<QuickOutputSurface>(); }

}  // namespace native_live_window
