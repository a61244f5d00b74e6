/*
 * Renders the SVG asset at the screen's pixel density, so that it stays sharp on scaled displays,
 * and then recolours what was drawn. An asset that does not load gives a null pixmap.
 */
#include "app/core/theme/logo.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

namespace quorvel {

QPixmap tintedLogo(int height, QColor colour) {
  QSvgRenderer renderer(QStringLiteral(":/assets/logo-white.svg"));
  if (!renderer.isValid()) return {};
  const QSizeF def = renderer.defaultSize();
  // Keeps the asset's proportions: a 300 by 100 asset at height 20 is 60 wide.
  const int width = def.height() > 0 ? static_cast<int>(height * def.width() / def.height()) : height;
  const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QImage image(QSize(width, height) * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  renderer.render(&p, QRectF(0, 0, width, height));
  // SourceIn paints the colour through the alpha already drawn, so the shape and its smooth edges
  // stay and the ground stays transparent.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, width, height), colour);
  p.end();
  return QPixmap::fromImage(image);
}

}  // namespace quorvel
