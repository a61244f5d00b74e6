/*
 * Draws what a WebPagePreview holds. Each change it reports decodes the newest capture if its
 * bytes differ from the last ones, decides whether the spinner runs, and schedules a repaint.
 * Painting gives the error panel precedence over the picture, and the picture precedence over the
 * spinner arc. Preview mode is forced on for the first parameters and for later ones.
 */
#include "app/features/canvas/platform_web_view.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

#include "app/core/widgets/glyphs.h"

namespace quorvel {

PlatformWebView::PlatformWebView(std::shared_ptr<qv::MethodChannel> channel, qv::Clock& clock, WebPreviewParams params,
                                 QWidget* parent)
    : QWidget(parent), spinner_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  params.previewMode = true;
  spinner_->setStartValue(0);
  spinner_->setEndValue(360);
  spinner_->setDuration(1000);
  spinner_->setLoopCount(-1);
  connect(spinner_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  preview_ = std::make_unique<WebPagePreview>(
      std::move(channel), clock, std::move(params), [this] { onChanged(); },
      // "After the next frame": once the event loop has drawn what is pending.
      [this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); });
  // Started only once preview_ is assigned, because the change callback reads it.
  preview_->start();
  onChanged();
}

// Disposing silences the change callback before the widget's members go.
PlatformWebView::~PlatformWebView() { preview_->dispose(); }

void PlatformWebView::setParams(const WebPreviewParams& params) {
  WebPreviewParams p = params;
  p.previewMode = true;
  preview_->update(p);
}

void PlatformWebView::onChanged() {
  const QByteArray& bytes = preview_->lastCapture();
  // The previous picture stays until the next one is decoded: captures replace each other
  // without flicker.
  if (bytes != decodedBytes_) {
    QImage next = QImage::fromData(bytes, "PNG");
    if (!next.isNull()) image_ = std::move(next);
    // Remembered even when decoding fails, so the same unreadable bytes are not decoded again at
    // the next change.
    decodedBytes_ = bytes;
  }
  const bool spinning = !preview_->errorMessage() && image_.isNull();
  if (spinning && spinner_->state() != QAbstractAnimation::Running) spinner_->start();
  if (!spinning) spinner_->stop();
  update();
}

void paintWebViewError(QPainter& painter, const QRectF& rect, const QString& message) {
  painter.fillRect(rect, Qt::black);
  const double icon = std::min(48.0, rect.height() / 3);
  // The icon's bottom edge lies on the panel's centre line: at a height of 90 the icon is 30 high
  // and the message starts 4 below the middle.
  const QRectF iconRect(rect.center().x() - icon / 2, rect.center().y() - icon, icon, icon);
  paintGlyph(painter, Glyph::error, iconRect, tones::error);
  painter.setPen(tones::error);
  painter.drawText(
      QRectF(rect.left() + 8, iconRect.bottom() + 4, rect.width() - 16, rect.bottom() - iconRect.bottom() - 4),
      Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, message);
}

void PlatformWebView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF r = rect();
  if (const auto& error = preview_->errorMessage()) {
    paintWebViewError(painter, r, *error);
    return;
  }
  painter.fillRect(r, Qt::black);
  if (!image_.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(r, image_);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  // With both sides at least 36 the arc is 28.8 across; in a smaller view it is 0.8 of the shorter
  // side.
  const double d = std::min({r.width(), r.height(), 36.0}) * 0.8;
  QPen pen(tones::info, 3);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const int start = spinner_->currentValue().toInt();
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start turns
  // the three-quarter arc clockwise.
  painter.drawArc(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d), -start * 16, 270 * 16);
}

}  // namespace quorvel
