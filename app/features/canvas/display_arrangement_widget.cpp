/*
 * Draws the canvas around the display boxes, keeps one child box widget per display, and turns
 * pointer movement into drags of the display group. New inputs, a resize and a pan step all lead
 * to relayout(), which computes the layout from the inputs and the drag state, updates the boxes,
 * refreshes the cached grid image, picks the background source and schedules a paint. Painting
 * reads what relayout() stored, so drag state has to change before it runs. Pointer events reach
 * the same three handlers from the widget itself and, through an event filter, from its boxes.
 */
#include "app/features/canvas/display_arrangement_widget.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QApplication>

#include "app/core/services/display_service.h"
#include "app/core/theme/app_colors.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/glyphs.h"
#include "app/features/canvas/display_box_model.h"
#include "app/features/canvas/mpv_preview_video_player.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

const QColor kCanvasFill(18, 18, 18);
const QColor kFrameGrey(97, 97, 97);
const QColor kGroupBlue(33, 150, 243);
constexpr double kLayerRadius = 4.0;

// Luminance-weighted grey (0.2126, 0.7152, 0.0722).
QImage greyscale(const QImage& source) {
  // ARGB32 holds colours not multiplied by alpha, so the weights apply directly and alpha can be
  // copied over. Writing through scanLine() detaches the image, which leaves the caller's picture
  // untouched.
  QImage out = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb c = line[x];
      // The added 0.5 rounds to nearest before the cast truncates: pure red gives 0.2126 * 255 +
      // 0.5 = 54.7, so 54.
      const int g = int(0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c) + 0.5);
      line[x] = qRgba(g, g, g, qAlpha(c));
    }
  }
  return out;
}

// A soft glow around a rounded rectangle: rings fading out over `blur`, `spread` beyond it.
void paintGlow(QPainter& p, const QRectF& rect, const QColor& colour, double spread, double blur) {
  // Rings run from the outermost inwards, growing more opaque. With spread 4 and blur 24 they lie
  // 28 down to 7 pixels out, 3 apart, and the 4 pixel pen makes neighbours overlap so no gaps
  // show. The alpha factor rises from about 0.04 to about 0.30.
  const int steps = 8;
  for (int i = steps; i >= 1; --i) {
    const double grow = spread + blur * i / steps;
    QColor c = colour;
    c.setAlphaF(colour.alphaF() * (1.0 - double(i) / (steps + 1)) / 3.0);
    p.setPen(QPen(c, blur / steps + 1));
    p.setBrush(Qt::NoBrush);
    // The corner radius grows with the offset, which keeps the rings' corners concentric with the
    // rectangle's.
    p.drawRoundedRect(rect.adjusted(-grow, -grow, grow, grow), kLayerRadius + grow, kLayerRadius + grow);
  }
}

}  // namespace

DisplayArrangementWidget::DisplayArrangementWidget(CanvasEnvironment env, QWidget* parent)
    : QWidget(parent), env_(std::move(env)) {
  // Without tracking, move events arrive only while a button is held, which is all the pan needs.
  setMouseTracking(false);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

DisplayArrangementWidget::~DisplayArrangementWidget() {
  // The override cursor is an application-wide stack. A canvas destroyed in mid-pan must pop what
  // panStart() pushed, or the closed hand would stay over the whole application.
  if (panning_) QApplication::restoreOverrideCursor();
  if (backgroundMpv_) backgroundMpv_->setViewSize(this, QSize());
}

// Null for an id without a box, which relayout() takes as the cue to create one. The pointer stays
// owned by the canvas and dies once its display leaves the layout.
DisplayBoxWidget* DisplayArrangementWidget::box(const std::string& displayId) const {
  auto it = boxes_.find(displayId);
  return it == boxes_.end() ? nullptr : it->second;
}

// Follows the order of the input displays, not the id order of the map, and skips displays that
// have no box.
std::vector<DisplayBoxWidget*> DisplayArrangementWidget::boxes() const {
  std::vector<DisplayBoxWidget*> out;
  for (const DisplayInfo& d : in_.displays)
    if (DisplayBoxWidget* b = box(d.id)) out.push_back(b);
  return out;
}

void DisplayArrangementWidget::setInputs(DisplayArrangementInputs inputs) {
  in_ = std::move(inputs);
  relayout();
}

void DisplayArrangementWidget::resizeEvent(QResizeEvent*) { relayout(); }

// Computes the layout first, since the boxes, the grid and the background all take their sizes
// from it. It runs on every pan step too, so boxes, grid image and background picture are reused
// where possible.
void DisplayArrangementWidget::relayout() {
  CanvasLayoutInput li;
  li.displays = in_.displays;
  li.totalBounds = in_.displayService ? in_.displayService->totalBounds() : DisplayRect{};
  li.canvasExtension = in_.canvasExtension;
  li.showGlobalCanvas = in_.showGlobalCanvas;
  li.displayMode = in_.displayMode;
  li.isDragging = drag_.isDragging();
  li.dragStartExtension = drag_.dragStartExtension();
  li.dragOffset = drag_.dragOffset();
  li.availableWidth = width();
  li.availableHeight = height();
  DisplayService* service = in_.displayService;
  // Captures the service pointer by value rather than the widget. Without a service every display
  // gets a unit rectangle as its share.
  li.cropRectFor = [service](const DisplayInfo& d, const GlobalCanvasExtension& e) {
    return service ? service->getCropRectForDisplay(d, e) : DisplayRect{0, 0, 1, 1};
  };
  layout_ = layoutCanvas(li);

  // Boxes: one per display, kept across rebuilds so their view state and previews stay.
  std::map<std::string, DisplayBoxWidget*> keep;
  // With no displays `keep` stays empty, so the cleanup below deletes every box.
  if (!layout_.noDisplays) {
    for (const BoxPlacement& placement : layout_.boxes) {
      const DisplayInfo& d = placement.display;
      DisplayBoxWidget* b = box(d.id);
      if (!b) {
        b = new DisplayBoxWidget(env_, this);
        b->setObjectName(QString::fromStdString("box_" + d.id));
        // The box covers the canvas beneath it, so its mouse events are watched here to let a pan
        // start on a box as well.
        b->installEventFilter(this);
      }
      keep[d.id] = b;
      DisplayBoxInputs bi;
      bi.display = d;
      auto item = in_.contentItems.find(d.id);
      if (item != in_.contentItems.end()) bi.contentItem = item->second;
      if (const PreviewPlayerPtr* p = in_.videoControllers.find(d.id)) bi.videoController = *p;
      bi.displayMode = in_.displayMode;
      bi.cropRect = placement.cropRect;
      bi.canvasAspectRatio = placement.canvasAspectRatio;
      auto audio = in_.audioEnabled.find(d.id);
      // An id absent from the map counts as off; the two flags below treat absence the same way.
      bi.audioEnabled = audio != in_.audioEnabled.end() && audio->second;
      auto missing = in_.missingContent.find(d.id);
      bi.isMissing = missing != in_.missingContent.end() && missing->second;
      auto unplayable = in_.unplayableContent.find(d.id);
      // An unplayable entry counts only while the content is also flagged missing.
      bi.isUnplayable = bi.isMissing && unplayable != in_.unplayableContent.end() && unplayable->second;
      if (bi.contentItem) bi.contentPath = bi.contentItem->path;
      bi.callbacks = in_.callbacks;
      bi.canvasDragActive = layout_.globalCanvasShown && drag_.isDragging();
      bi.clockOffsetMs = in_.clockOffsetMs;
      bi.closeMenusSignal = in_.closeMenusSignal;
      // The handler wants a position in the display list, while a box knows its display's id. The
      // closure keeps its own copies of the list and id, so it looks up the index in the list this
      // box was built from, and does nothing if the id is not there.
      if (in_.onImportFromServer) {
        auto import = in_.onImportFromServer;
        const std::vector<DisplayInfo> displays = in_.displays;
        const std::string id = d.id;
        bi.onImportFromServer = [import, displays, id] {
          for (size_t i = 0; i < displays.size(); ++i)
            if (displays[i].id == id) return import(static_cast<int>(i));
        };
      }
      // Rounds outwards to whole pixels so no part of the placement is cut off: a box from x =
      // 10.4 to 20.2 spans 10 to 21.
      const QRect geometry = placement.rect.toAlignedRect();
      if (b->geometry() != geometry) b->setGeometry(geometry);
      b->setInputs(std::move(bi));
      b->show();
      // Raising in layout order puts later boxes on top where placements overlap.
      b->raise();
    }
  }
  // Must run before `boxes_` is replaced, because the old map holds the last pointers to the boxes
  // that dropped out.
  for (auto& [id, b] : boxes_)
    if (!keep.count(id)) delete b;
  boxes_ = std::move(keep);

  // The grid painter, made anew and compared with the previous one.
  if (layout_.globalCanvasShown) {
    const AppLocalizations& l10n = AppLocalizations::of(this);
    GlobalCanvasGridPainter next;
    next.totalBounds = layout_.t;
    next.canvasBounds = layout_.r;
    next.scale = layout_.s;
    next.dragOffset = drag_.dragOffset();
    next.isDragging = drag_.isDragging();
    next.displays = in_.displays;
    next.extendedLeftLabel = l10n.display_extendedLeft();
    next.extendedRightLabel = l10n.display_extendedRight();
    next.extendedTopLabel = l10n.display_extendedTop();
    next.extendedBottomLabel = l10n.display_extendedBottom();
    const QSize area = layout_.extendedCanvasRect.size().toSize();
    // Repaints when there is no earlier grid, when the painter's inputs differ, or when the cached
    // image no longer has the rounded size of the canvas.
    if (!grid_ || next.shouldRepaint(*grid_) || gridImage_.size() != area) {
      // At least 1 by 1 pixel, since a QPainter cannot paint on a null image.
      gridImage_ = QImage(area.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
      gridImage_.fill(Qt::transparent);
      QPainter gp(&gridImage_);
      next.paint(gp);
      ++gridPaints_;
    }
    grid_ = std::move(next);
  } else {
    // Forgetting the painter along with the image forces a fresh paint when the global canvas is
    // shown again.
    grid_.reset();
    gridImage_ = QImage();
  }
  updateBackgroundSource();
  update();
}

// Chooses a video player or an image, then switches over only if the choice differs from the
// current one. With the global canvas hidden both stay empty, which lets go of the earlier source.
void DisplayArrangementWidget::updateBackgroundSource() {
  PreviewPlayerPtr player;
  std::optional<MediaItem> image;
  if (layout_.globalCanvasShown) {
    // The first entry that gives a picture: a ready player's video, or an image file.
    for (const auto& [id, item] : in_.contentItems) {
      if (!item || item->isWebpage()) continue;
      if (item->isVideo()) {
        const PreviewPlayerPtr* p = in_.videoControllers.find(id);
        if (p && *p && (*p)->isInitialized()) {
          player = *p;
          break;
        }
        // A video that is not ready does not end the search; a later entry may supply the picture
        // instead.
        continue;
      }
      image = item;
      break;
    }
  }
  // The old player is given an empty size for this view and its frame signal is disconnected
  // before the new one takes over, so its frames no longer trigger repaints here.
  if (player != backgroundPlayer_) {
    if (backgroundMpv_) {
      backgroundMpv_->setViewSize(this, QSize());
      disconnect(backgroundFrames_);
    }
    backgroundPlayer_ = player;
    // Null for another kind of player, in which case no video frame is drawn.
    backgroundMpv_ = dynamic_cast<MpvPreviewVideoPlayer*>(player.get());
    if (backgroundMpv_)
      backgroundFrames_ = connect(backgroundMpv_, &MpvPreviewVideoPlayer::frameChanged, this, [this] { update(); });
  }
  // Runs on each relayout, because the canvas can change size while the player stays the same. For
  // a 16:9 video on an 800 by 200 canvas the covering size asked for is 800 by 450. NaN stands for
  // an aspect ratio not yet known.
  if (backgroundMpv_) {
    const QSize video = backgroundMpv_->videoSize();
    const QSizeF area = layout_.extendedCanvasRect.size();
    const double aspect = video.isEmpty() ? std::nan("") : double(video.width()) / video.height();
    const QRectF cover = fittedRect(ContentFitMode::fill, QRectF(QPointF(), area), aspect);
    backgroundMpv_->setViewSize(this, cover.size().toSize());
  }
  const std::string path = image ? image->path : std::string();
  if (path != backgroundImagePath_) {
    backgroundImagePath_ = path;
    backgroundImage_ = QImage();
    backgroundSvg_.reset();
    // Counts up even when the new path is empty, so a read still under way for the earlier picture
    // is discarded on arrival.
    ++backgroundLoads_;
    // Read off the GUI thread; only the dark fill shows until the picture is there.
    if (image)
      spawnDetached(loadBackground(QString::fromStdString(path), image->isSvg(), backgroundLoads_),
                    "load the background preview's picture");
  }
}

// The file name is taken by value because the coroutine goes on after its caller's arguments are
// gone. `load` is the counter's value at the start, compared again once the read is done.
QCoro::Task<void> DisplayArrangementWidget::loadBackground(QString file, bool svg, uint64_t load) {
  // Taken before the suspension: the widget may be deleted during the wait, and members may be
  // touched only after this pointer has been checked.
  QPointer<DisplayArrangementWidget> self(this);
  PreviewPicture picture = co_await loadPreviewPicture(file, svg, false);
  // The canvas has gone, or its background shows another picture by now.
  if (!self || load != backgroundLoads_) co_return;
  // An SVG is kept as a renderer, not a bitmap, so it can be drawn sharply at whatever size the
  // canvas has.
  if (svg)
    backgroundSvg_ = std::make_unique<QSvgRenderer>(picture.data);
  else
    backgroundImage_ = std::move(picture.still);  // undecodable: nothing is drawn
  update();
}

// Paints nothing of its own when the global canvas is hidden; the boxes are child widgets and
// paint themselves above this.
void DisplayArrangementWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (layout_.noDisplays) {
    paintNoDisplays(p);
    return;
  }
  if (layout_.globalCanvasShown) {
    paintGlobalCanvas(p);
    paintGroupFrame(p);
  }
}

void DisplayArrangementWidget::paintNoDisplays(QPainter& p) {
  const QString text = AppLocalizations::of(this).display_noDisplaysDetected();
  // Icon and text form a block 80 pixels tall around the centre. At height 300 the icon spans 110
  // to 158 and the text 166 to 190.
  const QRectF icon(width() / 2.0 - 24, height() / 2.0 - 40, 48, 48);
  paintGlyph(p, Glyph::monitor, icon, tones::muted);
  p.setPen(tones::muted);
  p.drawText(QRectF(0, icon.bottom() + 8, width(), 24), Qt::AlignHCenter | Qt::AlignTop, text);
}

void DisplayArrangementWidget::paintGlobalCanvas(QPainter& p) {
  const QRectF area = layout_.extendedCanvasRect;
  QPainterPath rounded;
  rounded.addRoundedRect(area, kLayerRadius, kLayerRadius);
  // The clip rounds the corners of the fill, the preview and the grid, stacked in that order. It
  // is lifted before the outline, which would otherwise be trimmed at the edge.
  p.save();
  p.setClipPath(rounded);
  p.fillRect(area, kCanvasFill);
  paintBackgroundPreview(p, area);
  if (!gridImage_.isNull()) p.drawImage(area.topLeft(), gridImage_);
  p.restore();
  p.setPen(QPen(kFrameGrey, 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1 pixel pen inside the area's edge, so the line is neither
  // cut off nor smeared over two pixels when the area lies on whole pixels.
  p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kLayerRadius, kLayerRadius);
}

// A player takes precedence over an image, and an image over an SVG. A player without a frame yet
// leaves the picture null, and the method returns early.
void DisplayArrangementWidget::paintBackgroundPreview(QPainter& p, const QRectF& area) {
  QImage picture;
  double aspect = std::nan("");
  if (backgroundMpv_) {
    picture = backgroundMpv_->currentFrame();
    const QSize video = backgroundMpv_->videoSize();
    if (!video.isEmpty()) aspect = double(video.width()) / video.height();
  } else if (!backgroundImage_.isNull()) {
    picture = backgroundImage_;
  } else if (backgroundSvg_ && backgroundSvg_->isValid()) {
    const QSizeF natural = backgroundSvg_->defaultSize();
    // Renders the SVG at the size it will cover, so the final drawImage() hardly has to scale it.
    const QRectF cover =
        fittedRect(ContentFitMode::fill, area, natural.isEmpty() ? aspect : natural.width() / natural.height());
    picture = QImage(cover.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // This painter ends with the block, before the picture is read below; an image should not be
    // used elsewhere while a painter is active on it.
    QPainter sp(&picture);
    backgroundSvg_->render(&sp);
  }
  if (picture.isNull()) return;  // only the dark fill shows
  // Falls back to the picture's own proportions when the source gave none. The null check above
  // rules out a division by zero.
  if (std::isnan(aspect)) aspect = double(picture.width()) / picture.height();
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // During a drag the preview recedes: grey, and at 30 percent over the dark fill. The conversion
  // works on the local picture, so the stored one keeps its colours.
  if (drag_.isDragging()) {
    picture = greyscale(picture);
    p.setOpacity(0.3);
  }
  // Covers the whole extended canvas, centred and cropped; the fit mode is the boxes' business.
  p.drawImage(fittedRect(ContentFitMode::fill, area, aspect), picture);
  p.restore();
}

void DisplayArrangementWidget::paintGroupFrame(QPainter& p) {
  const QRectF frame = layout_.groupFrameRect;
  // The glow is left out during a drag, and the frame gets a thinner line.
  if (drag_.isDragging()) {
    p.setPen(QPen(kGroupBlue, 2));
  } else {
    paintGlow(p, frame, AppColors::accentHover(), 4, 24);
    paintGlow(p, frame, AppColors::canvasGlowInner(), 2, 12);
    p.setPen(QPen(kGroupBlue, 3));
  }
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, kLayerRadius, kLayerRadius);
}

// ---- Pointer: secondary taps on the background, the pan of the group ----

void DisplayArrangementWidget::panStart() {
  if (!layout_.globalCanvasShown || drag_.isDragging()) return;
  // The margins at this moment become the reference for the whole drag.
  drag_.onDragStart(in_.canvasExtension);
  panning_ = true;
  QApplication::setOverrideCursor(Qt::ClosedHandCursor);
  relayout();
}

// `movement` is in canvas pixels, the step since the last call. The layout is refreshed before the
// preview is reported, so a handler that sends new inputs in reply finds the canvas already up to
// date.
void DisplayArrangementWidget::panUpdate(QPointF movement, bool shiftHeld) {
  if (!drag_.isDragging()) return;
  const double s = layout_.s;
  const std::optional<GlobalCanvasExtension> preview =
      drag_.onDragUpdate(movement, s, shiftHeld, in_.displays, layout_.t);
  relayout();
  if (preview && in_.onExtensionPreview) in_.onExtensionPreview(*preview);
}

void DisplayArrangementWidget::panEnd() {
  if (!panning_ && !drag_.isDragging()) return;
  // Takes the result and returns the drag to idle. Cursor and flag are reset before the handler
  // runs, so a nested call to panEnd() finds nothing to end. The closing relayout() drops the drag
  // look even if the handler sends no inputs.
  const std::optional<GlobalCanvasExtension> change = drag_.onDragEnd(layout_.s);
  if (panning_) QApplication::restoreOverrideCursor();
  panning_ = false;
  if (change && in_.onExtensionChanged) in_.onExtensionChanged(*change);
  relayout();
}

// Only notes where the press began; whether it is a tap or a pan is decided in handleMove(). It
// returns false so that the press still reaches its target.
bool DisplayArrangementWidget::handlePress(QMouseEvent* event, QWidget* source) {
  if (event->button() != Qt::LeftButton) return false;
  pressed_ = true;
  pressSource_ = source;
  pressPos_ = event->globalPosition();
  lastPos_ = pressPos_;
  return false;
}

bool DisplayArrangementWidget::handleMove(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return false;
  // Global coordinates, because the box that receives the events moves along with the drag and
  // positions relative to it would jump.
  const QPointF pos = event->globalPosition();
  if (!panning_) {
    if (!layout_.globalCanvasShown) return false;  // no dragging without the global canvas
    // The horizontal and vertical distances are added: with a start distance of 10, moving 6 right
    // and 4 down is enough.
    if ((pos - pressPos_).manhattanLength() < QApplication::startDragDistance()) return false;
    // A press that moves is a drag of the group, not the box's tap.
    if (auto* b = qobject_cast<DisplayBoxWidget*>(pressSource_.data())) b->cancelPendingTap();
    panStart();
    // Counts the first step from the press, so the distance covered before the threshold is not
    // lost and the group stays under the pointer.
    lastPos_ = pressPos_;
  }
  const QPointF movement = pos - lastPos_;
  lastPos_ = pos;
  // Asks for the keyboard's state now, so pressing or releasing Shift in mid-drag takes effect
  // with the next move.
  panUpdate(movement, QApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
  return true;
}

// True only when a pan ended here, which keeps the release from the box. A release without a pan
// passes through, so the box can complete its tap.
bool DisplayArrangementWidget::handleRelease(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  pressed_ = false;
  if (!panning_) return false;
  panEnd();
  return true;
}

void DisplayArrangementWidget::mousePressEvent(QMouseEvent* event) {
  // Matches the right button held alone. This path records no press, so moving on from it cannot
  // start a pan.
  if (event->buttons() == Qt::RightButton && !layout_.noDisplays) {
    if (in_.onBackgroundSecondaryTap) in_.onBackgroundSecondaryTap(event->globalPosition().toPoint());
    return;
  }
  handlePress(event, this);
}

void DisplayArrangementWidget::mouseMoveEvent(QMouseEvent* event) { handleMove(event); }

void DisplayArrangementWidget::mouseReleaseEvent(QMouseEvent* event) { handleRelease(event); }

// Returning true withholds the event from the box, which happens for moves during a pan and for
// the release that ends it.
bool DisplayArrangementWidget::eventFilter(QObject* watched, QEvent* event) {
  auto* source = qobject_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      handlePress(static_cast<QMouseEvent*>(event), source);
      return false;  // the box still sees the press (tap or menu)
    case QEvent::MouseMove: return handleMove(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease: return handleRelease(static_cast<QMouseEvent*>(event));
    default: return false;
  }
}

}  // namespace quorvel
