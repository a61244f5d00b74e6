/*
 * Draws one display box and feeds its mouse and drag events to DisplayBoxActions. setInputs is the
 * entry for new state: it stores the inputs, passes a subset to the actions, then brings the
 * player, the picture and the web view in line with them. The view is derived from the inputs on
 * each use, so painting and clicks follow the same decision. The box paints its content itself,
 * the web page preview is a child widget, and an overlay child stacked above both paints the label
 * bar and the border. Pictures load asynchronously, and a counter tells a current result from a
 * stale one.
 */
#include "app/features/canvas/display_box_widget.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QMovie>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include "app/core/utils/detached_task.h"
#include "app/core/widgets/glyphs.h"
#include "app/features/canvas/mpv_preview_video_player.h"
#include "app/features/canvas/platform_web_view.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

const QColor kBoxFill(30, 30, 30);
const QColor kBoxBorder(66, 66, 66);
// The fourth value is the alpha; the tints are laid over a background that has been filled before.
const QColor kDragTint(33, 150, 243, 38);
const QColor kMissingTint(255, 152, 0, 31);
const QColor kErrorTint(244, 67, 54, 31);
const QColor kPrimaryBlue(33, 150, 243);
constexpr double kRadius = 4.0;

// A centred column of icons and texts, drawn top to bottom with small gaps.
struct ColumnItem {
  Glyph glyph = Glyph::none;
  QColor colour;
  int size = 10;  // icon size or font pixel size
  QString text;
  int maxLines = 1;
  bool bold = false;
  bool badge = false;  // text on a blue rounded badge
};

ColumnItem icon(Glyph glyph, QColor colour, int size) {
  ColumnItem item;
  item.glyph = glyph;
  item.colour = colour;
  item.size = size;
  return item;
}

ColumnItem text(QColor colour, int size, QString value, int maxLines = 1, bool bold = false, bool badge = false) {
  ColumnItem item;
  item.colour = colour;
  item.size = size;
  item.text = std::move(value);
  item.maxLines = maxLines;
  item.bold = bold;
  item.badge = badge;
  return item;
}

// Wrapped text is measured in a practically unlimited height and then capped at maxLines lines. A
// text that wraps to three lines with maxLines 2 gets the height of two, and drawing clips the
// rest. paintColumn uses this both for centring and for advancing, so a change here moves the
// whole column.
double itemHeight(const ColumnItem& item, const QFont& base, double width) {
  if (item.glyph != Glyph::none) return item.size;
  QFont f = base;
  f.setPixelSize(item.size);
  const QFontMetricsF fm(f);
  const double line = fm.lineSpacing();
  if (item.badge) return line + 4;
  const QRectF bound = fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, item.text);
  return std::min(bound.height(), line * item.maxLines);
}

void paintColumn(QPainter& p, const QRectF& area, const std::vector<ColumnItem>& items) {
  const double gap = 4;
  const double width = area.width() - 12;
  double total = 0;
  for (const auto& it : items) total += itemHeight(it, p.font(), width) + gap;
  // No gap follows the last item. An icon of 32 and a line of 14 give 32 + 4 + 14 = 50, so around
  // a centre of 60 the column starts at 35.
  total -= gap;
  double y = area.center().y() - total / 2;
  for (const auto& it : items) {
    const double h = itemHeight(it, p.font(), width);
    if (it.glyph != Glyph::none) {
      paintGlyph(p, it.glyph, QRectF(area.center().x() - it.size / 2.0, y, it.size, it.size), it.colour);
    } else {
      QFont f = p.font();
      f.setPixelSize(it.size);
      f.setBold(it.bold);
      p.setFont(f);
      const QFontMetricsF fm(f);
      if (it.badge) {
        const double w = fm.horizontalAdvance(it.text) + 10;
        const QRectF badge(area.center().x() - w / 2, y, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(kPrimaryBlue);
        p.drawRoundedRect(badge, 3, 3);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, it.text);
      } else {
        p.setPen(it.colour);
        QString text = it.text;
        // Only single-line texts end in an ellipsis; longer limits wrap and depend on the height
        // from itemHeight.
        if (it.maxLines == 1) text = fm.elidedText(text, Qt::ElideRight, width);
        p.drawText(QRectF(area.left() + 6, y, width, h), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
      }
    }
    y += h + gap;
  }
}

// Addresses that are not local files are left out, so dragging a web link gives an empty list and
// dragEnterEvent does not accept it.
QStringList localFiles(const QMimeData* mime) {
  QStringList paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

}  // namespace

// Drawn above the web page preview: the web placeholder (while hovering or dragging the canvas),
// the label bar and the box's border. It lets every pointer event through to the box.
class DisplayBoxWidget::Overlay : public QWidget {
 public:
  explicit Overlay(DisplayBoxWidget* box) : QWidget(box), box_(box) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Parts the overlay does not paint must let the box and the web preview beneath show through.
    setAttribute(Qt::WA_NoSystemBackground);
  }

  // Has to match the bar height that labelBarGeometry uses, because the placeholder's column is
  // centred in the space this leaves above the bar.
  static double labelHeight(double boxHeight) { return boxHeight > 100 ? 28 : 20; }

  // The label bar's parts for the box's size, name and layout direction.
  LabelBarGeometry labelGeometry(const LabelBarModel& m) const {
    const DisplayBoxInputs& in = box_->in_;
    QFont nameFont = font();
    nameFont.setPixelSize(m.nameSize);
    QFont badgeFont = font();
    badgeFont.setPixelSize(m.badgeSize);
    badgeFont.setBold(true);
    const double nameWidth = QFontMetricsF(nameFont).horizontalAdvance(QString::fromStdString(in.display.name));
    const double badgeWidth =
        m.showPrimaryBadge
            ? QFontMetricsF(badgeFont).horizontalAdvance(AppLocalizations::of(box_).display_primary()) + 8
            : 0;
    return labelBarGeometry(size(), m, nameWidth, badgeWidth, isRightToLeft());
  }

  QRectF audioRect(const LabelBarModel& m) const { return labelGeometry(m).audio; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DisplayBoxInputs& in = box_->in_;
    const BoxView view = box_->currentView();
    const QRectF r = rect();
    // The web view is a separate widget, so only the overlay can cover its page; the placeholder
    // goes first and the label bar and border are drawn on top of it.
    if (view == BoxView::webpage && (box_->isHovering_ || in.canvasDragActive)) paintPlaceholder(p, r);
    if (view == BoxView::webpage || view == BoxView::image || view == BoxView::video) paintLabelBar(p, r);
    QPen border(box_->isDragOver_ ? kPrimaryBlue : kBoxBorder, box_->isDragOver_ ? 2 : 1);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    // The stroke is centred on its path, so the rectangle shrinks by half the pen's width: 1 for
    // the drag border of 2, which keeps the line inside the widget.
    const double inset = border.widthF() / 2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
  }

 private:
  void paintPlaceholder(QPainter& p, const QRectF& r) {
    const DisplayBoxInputs& in = box_->in_;
    const AppLocalizations& l10n = AppLocalizations::of(box_);
    const bool isUrl = in.contentItem && in.contentItem->isUrl();
    p.fillRect(r, QColor(26, 26, 26));
    const double h = r.height();
    std::vector<ColumnItem> items;
    items.push_back(icon(isUrl ? Glyph::globe : Glyph::code, tones::info, h > 100 ? 32 : 20));
    items.push_back(
        text(tones::text, h > 120 ? 12 : 10, isUrl ? l10n.display_webPage() : l10n.display_htmlFile(), 1, true));
    const QString path = in.contentItem ? QString::fromStdString(in.contentItem->path) : QString();
    items.push_back(text(tones::muted, h > 120 ? 10 : 8, urlDisplayText(path), 2));
    items.push_back(text(tones::muted, h > 100 ? 9 : 7, l10n.display_clickToEditRightClickForOptions(), 2));
    paintColumn(p, r.adjusted(0, 0, 0, -labelHeight(h)), items);
  }

  void paintLabelBar(QPainter& p, const QRectF& r) {
    const DisplayBoxInputs& in = box_->in_;
    const bool ready = in.videoController && in.videoController->isInitialized();
    const LabelBarModel m = labelBarModel(r.height(), in.contentItem, in.display.isPrimary, ready, in.audioEnabled);
    const LabelBarGeometry g = labelGeometry(m);
    // The bar fades from fully transparent at its top to black at about 70 percent (178 of 255) at
    // its bottom, which keeps white text legible over bright pictures.
    QLinearGradient gradient(g.bar.topLeft(), g.bar.bottomLeft());
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor(0, 0, 0, 178));
    p.fillRect(g.bar, gradient);
    if (m.typeIcon != LabelIcon::none) paintGlyph(p, contentGlyph(m.typeIcon), g.icon, tones::text);
    QFont nameFont = p.font();
    nameFont.setPixelSize(m.nameSize);
    p.setFont(nameFont);
    p.setPen(Qt::white);
    // The rectangle is as wide as the name where there is room; a longer name ends in an ellipsis.
    // The name reads in its own direction ("HDMI-1 (4K)" keeps its order in a right-to-left bar).
    const QString name = QFontMetricsF(nameFont).elidedText(QString::fromStdString(in.display.name), Qt::ElideRight,
                                                            g.name.width() + 0.5);
    const int order = name.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    p.drawText(g.name, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextDontClip | order, name);
    if (m.showPrimaryBadge) {
      QFont badgeFont = p.font();
      badgeFont.setPixelSize(m.badgeSize);
      badgeFont.setBold(true);
      p.setPen(Qt::NoPen);
      p.setBrush(kPrimaryBlue);
      p.drawRoundedRect(g.badge, 3, 3);
      p.setFont(badgeFont);
      p.setPen(Qt::white);
      p.drawText(g.badge, Qt::AlignCenter, AppLocalizations::of(box_).display_primary());
    }
    if (!g.audio.isEmpty()) {
      const QRectF audio = g.audio;
      p.setPen(Qt::NoPen);
      p.setBrush(m.audioOn ? tones::success : tones::error);
      p.drawEllipse(audio);
      // The button's circle is 8 larger than its icon: with an icon of 14 it is 22 wide, which
      // leaves 4 on each side.
      const double inset = (audio.width() - m.audioIconSize) / 2;
      paintGlyph(p, m.audioOn ? Glyph::speakerOn : Glyph::speakerOff, audio.adjusted(inset, inset, -inset, -inset),
                 Qt::white);
    }
  }

  DisplayBoxWidget* box_;
};

// env.dialogs must not be null, as it is dereferenced here, and it must outlive the box, because
// the actions keep a reference to it. The overlay is a child, so Qt deletes it with the box; it
// gets its geometry from setInputs or the first resize.
DisplayBoxWidget::DisplayBoxWidget(const CanvasEnvironment& env, QWidget* parent)
    : QWidget(parent), env_(env), actions_(*env.dialogs) {
  setAcceptDrops(true);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  overlay_ = new Overlay(this);
}

DisplayBoxWidget::~DisplayBoxWidget() {
  // The player is shared and may outlive the box, so an empty size is reported under this box's
  // pointer while that pointer is still valid.
  if (mpv_) mpv_->setViewSize(this, QSize());
  if (menu_) menu_->close();
}

// Readiness is read from the controller on each call, but updatePlayer attaches the player only as
// part of setInputs. A controller that becomes initialized later therefore needs another setInputs
// before its frames are drawn.
BoxView DisplayBoxWidget::currentView() const {
  const bool ready = in_.videoController && in_.videoController->isInitialized();
  return selectBoxView(in_.isMissing, in_.contentItem, ready);
}

// Gives the button's place in box coordinates, which holds because the overlay covers the whole
// box. The rectangle is empty when the view has no label bar or the model shows no audio button,
// and mouseReleaseEvent then treats the click as a tap.
QRectF DisplayBoxWidget::audioButtonRect() const {
  const bool ready = in_.videoController && in_.videoController->isInitialized();
  const BoxView view = currentView();
  if (view != BoxView::video && view != BoxView::image && view != BoxView::webpage) return {};
  return overlay_->audioRect(labelBarModel(height(), in_.contentItem, in_.display.isPrimary, ready, in_.audioEnabled));
}

void DisplayBoxWidget::setInputs(DisplayBoxInputs inputs) {
  // Stored first because the update steps below read in_ and not the argument. Their order matters
  // too: updateViewSize needs the player that updatePlayer has chosen.
  in_ = std::move(inputs);
  DisplayBoxActions::Inputs a;
  a.display = in_.display;
  a.contentItem = in_.contentItem;
  a.displayMode = in_.displayMode;
  a.isMissing = in_.isMissing;
  a.callbacks = in_.callbacks;
  a.onImportFromServer = in_.onImportFromServer;
  actions_.setInputs(std::move(a));
  // The close-menus subscription moves with the notifier object.
  if (subscribedSignal_ != in_.closeMenusSignal) {
    // The old subscription goes before subscribedSignal_ is switched. With a null signal the box
    // simply stays unsubscribed.
    closeMenus_ = {};
    subscribedSignal_ = in_.closeMenusSignal;
    if (subscribedSignal_)
      closeMenus_ = subscribedSignal_->addListener([this](const int&, const int&) { onCloseMenuSignal(); });
  }
  updatePlayer();
  updateImage();
  updateChildren();
  updateViewSize();
  update();
  overlay_->update();
}

void DisplayBoxWidget::onCloseMenuSignal() {
  if (menu_ && menu_->isVisible()) menu_->close();
}

void DisplayBoxWidget::updatePlayer() {
  // Any view other than video gives null, so a box whose file goes missing or whose content
  // changes to an image lets go of its player here.
  PreviewPlayerPtr next = currentView() == BoxView::video ? in_.videoController : nullptr;
  if (next == player_) return;
  if (mpv_) {
    // Must come before player_ is replaced: mpv_ is a raw pointer into the object that player_ may
    // be the last to keep alive.
    mpv_->setViewSize(this, QSize());
    disconnect(frameConnection_);
  }
  player_ = next;
  // Another kind of player, or none, gives null here; paintVideo then leaves the box black and no
  // view size is reported.
  mpv_ = dynamic_cast<MpvPreviewVideoPlayer*>(player_.get());
  if (mpv_) frameConnection_ = connect(mpv_, &MpvPreviewVideoPlayer::frameChanged, this, [this] { update(); });
}

void DisplayBoxWidget::updateImage() {
  const bool isImage = currentView() == BoxView::image;
  const std::string path = isImage ? in_.contentItem->path : std::string();
  // The path alone decides whether to load again. New inputs with the same path keep the picture
  // and a running animation, even when the fit mode or the crop has changed, since those are
  // applied while painting.
  if (path == imagePath_) return;
  imagePath_ = path;
  image_ = QImage();
  svg_.reset();
  // The movie reads from the buffer in movieData_, so it has to be destroyed before the buffer.
  movie_.reset();
  movieData_.reset();
  imageFailed_ = false;
  // Counted before the early return, so that leaving the image view also outdates a running load.
  // If load 4 is under way and the path becomes empty, the counter moves to 5 and the result of
  // load 4 is dropped.
  ++imageLoads_;
  imageLoading_ = !path.empty();
  if (path.empty()) return;
  // Read off the GUI thread: the box stays black until the picture is there.
  spawnDetached(loadImage(QString::fromStdString(path), in_.contentItem->isSvg(), imageLoads_), "load a box's picture");
}

// The arguments are taken by value because the coroutine frame outlives the call in updateImage.
// The guarded pointer turns null when the box is destroyed during the wait, and it must be tested
// before imageLoads_ is read.
QCoro::Task<void> DisplayBoxWidget::loadImage(QString file, bool svg, uint64_t load) {
  QPointer<DisplayBoxWidget> self(this);
  PreviewPicture picture = co_await loadPreviewPicture(file, svg);
  // The box has gone, or shows another picture by now.
  if (!self || load != imageLoads_) co_return;
  showPicture(std::move(picture), svg);
}

// Fills one of three holders, which paintImage tries in turn: svg_, then movie_, then image_.
// updateImage has cleared them all, so no earlier picture can remain in a holder that comes first.
void DisplayBoxWidget::showPicture(PreviewPicture picture, bool svg) {
  imageLoading_ = false;
  if (svg) {
    // A file the renderer cannot read shows what the renderer shows for it.
    svg_ = std::make_unique<QSvgRenderer>(picture.data);
  } else if (picture.animated) {
    // QMovie reads its frames from the device as it plays, so the buffer is a member that lives as
    // long as the movie.
    movieData_ = std::make_unique<QBuffer>();
    movieData_->setData(picture.data);
    movie_ = std::make_unique<QMovie>(movieData_.get());
    if (movie_->isValid()) {
      connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
      movie_->start();
    } else {
      // Data that QMovie cannot play is decoded once more as a still picture; the error appears
      // only when that fails as well.
      movie_.reset();
      movieData_.reset();
      image_ = QImage::fromData(picture.data);
      imageFailed_ = image_.isNull();
    }
  } else {
    image_ = std::move(picture.still);
    imageFailed_ = image_.isNull();
  }
  update();
}

// Keeps the web view in step with the view: created on the first web page, given new parameters
// while one stays, and deleted as soon as the box shows something else.
void DisplayBoxWidget::updateChildren() {
  const bool web = currentView() == BoxView::webpage;
  if (web) {
    // The view is webpage only when there is an item, so contentItem holds a value here.
    const WebPreviewParams params = webPreviewParams(in_.display, *in_.contentItem, in_.clockOffsetMs);
    if (!web_) {
      web_ = new PlatformWebView(env_.webViewChannel, *env_.clock, params, this);
      web_->setGeometry(rect());
      web_->show();
    } else {
      web_->setParams(params);
    }
  } else if (web_) {
    delete web_;
    web_ = nullptr;
  }
  overlay_->setGeometry(rect());
  // A newly created web view is stacked above its older siblings, so the overlay has to be raised
  // again or the page would hide the label bar and the border.
  overlay_->raise();
}

// Prefers the size the player reports and falls back on the current frame. When neither is known
// the result is NaN, which usableAspectRatio turns into 16/9 for both the plain and the spanned
// rectangle.
double DisplayBoxWidget::videoAspect() const {
  if (!mpv_) return std::nan("");
  const QSize size = mpv_->videoSize();
  if (!size.isEmpty()) return double(size.width()) / size.height();
  const QImage& frame = mpv_->currentFrame();
  return frame.isNull() ? std::nan("") : double(frame.width()) / frame.height();
}

// Used for drawing and for the size requested from the player, so the two agree. Spanned mode
// without a crop is treated like an independent display.
QRectF DisplayBoxWidget::videoRect(double aspect) const {
  const ContentFitMode fit = in_.contentItem ? in_.contentItem->fitMode : ContentFitMode::fill;
  if (in_.displayMode == DisplayMode::spanned && in_.cropRect)
    return spannedVideoRect(fit, size(), *in_.cropRect, in_.canvasAspectRatio, aspect);
  return fittedRect(fit, QRectF(rect()), aspect);
}

void DisplayBoxWidget::updateViewSize() {
  if (!mpv_) return;
  // The frame the box needs: the whole video at the size it is drawn (for a crop, the whole
  // picture of which the box shows a part).
  const QRectF r = videoRect(videoAspect());
  // The player is given device pixels, rounded up so that the frame is not smaller than its place:
  // a width of 100.5 at a ratio of 1.5 is 150.75 and becomes 151.
  const double dpr = devicePixelRatioF();
  mpv_->setViewSize(this, QSize(int(std::ceil(r.width() * dpr)), int(std::ceil(r.height() * dpr))));
}

void DisplayBoxWidget::resizeEvent(QResizeEvent*) {
  if (web_) web_->setGeometry(rect());
  overlay_->setGeometry(rect());
  updateViewSize();
}

void DisplayBoxWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The clip rounds the corners and also cuts off pictures whose rectangle reaches beyond the box,
  // as in fill or spanned mode. It holds for this painter only, not for the web view or the
  // overlay.
  p.setClipPath(clip);
  p.fillRect(rect(), kBoxFill);
  switch (currentView()) {
    case BoxView::missing: paintMissing(p); break;
    case BoxView::empty: paintEmpty(p); break;
    case BoxView::webpage:
      p.fillRect(rect(), Qt::black);  // under the preview
      break;
    case BoxView::image: paintImage(p); break;
    case BoxView::video: paintVideo(p); break;
  }
}

void DisplayBoxWidget::paintEmpty(QPainter& p) {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  const EmptyStateModel m = emptyStateModel(height(), in_.display.isPrimary, isDragOver_);
  if (isDragOver_) p.fillRect(rect(), kDragTint);
  std::vector<ColumnItem> items;
  items.push_back(
      icon(isDragOver_ ? Glyph::download : Glyph::addCircle, isDragOver_ ? kPrimaryBlue : tones::muted, m.iconSize));
  if (m.showName) items.push_back(text(tones::text, m.nameSize, QString::fromStdString(in_.display.name)));
  if (m.showPrimaryBadge) items.push_back(text(Qt::white, m.badgeSize, l10n.display_primary(), 1, true, true));
  if (m.showDropToLoad) items.push_back(text(kPrimaryBlue, m.dropSize, l10n.display_dropToLoad()));
  paintColumn(p, rect(), items);
}

// An unplayable file shares this state and differs only in its headline. The file name comes from
// contentPath, not from the content item.
void DisplayBoxWidget::paintMissing(QPainter& p) {
  const AppLocalizations& l10n = AppLocalizations::of(this);
  const MissingStateModel m = missingStateModel(height(), in_.contentPath, isDragOver_);
  p.fillRect(rect(), isDragOver_ ? kDragTint : kMissingTint);
  std::vector<ColumnItem> items;
  items.push_back(
      icon(isDragOver_ ? Glyph::download : Glyph::warning, isDragOver_ ? kPrimaryBlue : tones::warning, m.iconSize));
  if (m.showFileNotFound)
    items.push_back(text(tones::warning, m.fileNotFoundSize,
                         in_.isUnplayable ? l10n.display_cannotBePlayed() : l10n.display_fileNotFound(), 1, true));
  if (m.showFileName) items.push_back(text(tones::text, m.fileNameSize, m.fileName, 2));
  if (m.showDropToReplace) items.push_back(text(kPrimaryBlue, m.dropSize, l10n.display_dropToReplace()));
  if (m.showClickToSelect) items.push_back(text(tones::muted, m.clickSize, l10n.display_clickToSelectNewFile()));
  paintColumn(p, rect(), items);
}

// Called by paintImage after its black fill, so the translucent tint lies on black and not on the
// box's grey.
void DisplayBoxWidget::paintError(QPainter& p, const QString& message) {
  p.fillRect(rect(), kErrorTint);
  const double h = height();
  std::vector<ColumnItem> items = {icon(Glyph::error, tones::error, h > 100 ? 32 : 20),
                                   text(tones::error, h > 120 ? 12 : 10, message, 2)};
  paintColumn(p, rect(), items);
}

void DisplayBoxWidget::paintVideo(QPainter& p) {
  p.fillRect(rect(), Qt::black);
  if (!mpv_) return;  // the player's picture cannot be read: plain black
  const QImage& frame = mpv_->currentFrame();
  if (frame.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(videoRect(videoAspect()), frame);
}

// While a picture is loading there is no failure and the frame is null, so just the black
// background shows.
void DisplayBoxWidget::paintImage(QPainter& p) {
  p.fillRect(rect(), Qt::black);
  if (imageFailed_) {
    paintError(p, AppLocalizations::of(this).display_failedToLoadImage());
    return;
  }
  const ContentFitMode fit = in_.contentItem ? in_.contentItem->fitMode : ContentFitMode::fill;
  QRectF area = rect();
  // For a spanned picture the area is the whole canvas, usually larger than the box. The picture
  // is fitted to that canvas, so each box shows its share of the same layout.
  if (in_.displayMode == DisplayMode::spanned && in_.cropRect) area = spannedCanvasRect(size(), *in_.cropRect);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (svg_) {
    const QSizeF natural = svg_->defaultSize();
    // An SVG without a usable default size passes NaN on and is laid out as 16/9.
    const double aspect = natural.isEmpty() ? std::nan("") : natural.width() / natural.height();
    svg_->render(&p, fittedRect(fit, area, aspect));
    return;
  }
  const QImage frame = movie_ ? movie_->currentImage() : image_;
  if (frame.isNull()) return;
  p.drawImage(fittedRect(fit, area, double(frame.width()) / frame.height()), frame);
}

void DisplayBoxWidget::mousePressEvent(QMouseEvent* event) {
  // Compares the whole set of held buttons, so the menu opens only when the right button is down
  // alone. It also cancels a pending left press, so no tap can follow from it.
  if (event->buttons() == Qt::RightButton) {
    pressPending_ = false;
    showContextMenu(event->globalPosition().toPoint());
    return;
  }
  if (event->button() == Qt::LeftButton) {
    pressPending_ = true;
    pressPos_ = event->position().toPoint();
  }
}

void DisplayBoxWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressPending_) return;
  pressPending_ = false;
  // A release too far from the press counts as a drag and not as a tap. With a drag distance of
  // 10, moving 6 across and 5 down makes 11 and is ignored.
  if ((event->position().toPoint() - pressPos_).manhattanLength() > QApplication::startDragDistance()) return;
  const QRectF audio = audioButtonRect();
  if (!audio.isEmpty() && audio.contains(event->position())) {
    // Only asks for the opposite state. The icon changes when the main screen sends new inputs
    // with the new audioEnabled.
    if (in_.callbacks.onAudioToggle) in_.callbacks.onAudioToggle(in_.display.id, !in_.audioEnabled);
    return;
  }
  handleTap();
}

// The task begins running when it is created and stops at its first wait; start then lets it
// finish without a caller.
void DisplayBoxWidget::handleTap() { actions_.start(actions_.handleTap()); }

void DisplayBoxWidget::handleDrop(const QStringList& paths) { actions_.start(actions_.handleDrop(paths)); }

void DisplayBoxWidget::showContextMenu(QPoint globalPos) {
  if (!isVisible()) return;  // not laid out: no menu
  const MenuModel model = actions_.contextMenu(AppLocalizations::of(this));
  if (menu_) menu_->close();
  // The menu is a child of the box and also the context object of the timer below, so if it is
  // destroyed before the timer fires, the popup is not attempted.
  QMenu* menu = buildMenu(model, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName("displayBoxMenu");
  menu_ = menu;
  // After the next frame, when the box is still there.
  QTimer::singleShot(0, menu, [menu, globalPos] { menu->popup(globalPos); });
}

void DisplayBoxWidget::enterEvent(QEnterEvent*) {
  // Hovering changes only the placeholder, which the overlay draws, so the box itself need not be
  // repainted.
  isHovering_ = true;
  overlay_->update();
}

void DisplayBoxWidget::leaveEvent(QEvent*) {
  isHovering_ = false;
  overlay_->update();
}

void DisplayBoxWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Without acceptance Qt sends this box no drop for the drag, so the highlight is not switched on
  // either.
  if (localFiles(event->mimeData()).isEmpty()) return;
  event->acceptProposedAction();
  isDragOver_ = true;
  update();
  overlay_->update();
}

void DisplayBoxWidget::dragLeaveEvent(QDragLeaveEvent*) {
  isDragOver_ = false;
  update();
  overlay_->update();
}

void DisplayBoxWidget::dropEvent(QDropEvent* event) {
  // A drop ends the drag without a leave event, so the highlight has to be cleared here as well.
  isDragOver_ = false;
  update();
  overlay_->update();
  const QStringList paths = localFiles(event->mimeData());
  event->acceptProposedAction();
  handleDrop(paths);
}

}  // namespace quorvel
