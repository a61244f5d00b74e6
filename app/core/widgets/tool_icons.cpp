/*
 * Paints line icons as vector strokes and keeps the rendered pixmaps for reuse. lineIcon wraps
 * lineIconPixmap, which answers from a cache or paints a new pixmap through paintLineIcon; that
 * one sets the pen and moves the origin, and draw then scales to its grid and strokes the shape.
 * The shapes take their colour from the painter's pen, so the pen has to be set before draw runs.
 * The cache is a static hash without a lock, so calls belong on the GUI thread, as QPixmap work
 * does.
 */
#include "app/core/widgets/tool_icons.h"

#include <algorithm>

#include <QtCore/QHash>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace quorvel {

namespace {

// Changes the painter's scale, and for the filled tick also its pen and brush, without putting
// them back; paintLineIcon wraps the call in save and restore for that reason. An icon without a
// case would leave the target untouched.
void draw(QPainter& p, LineIcon icon, double s) {
  // Drawn on a 24-unit grid, scaled to the requested size.
  p.scale(s / 24.0, s / 24.0);
  switch (icon) {
    case LineIcon::agenda:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
      // The rows land at y = 8, 12 and 16, evenly about the square's middle at 12.
      for (int y : {9, 13, 17}) p.drawLine(QPointF(8, y - 1), QPointF(16, y - 1));
      break;
    case LineIcon::dashboard:
      p.drawRect(QRectF(4, 4, 7, 9));
      p.drawRect(QRectF(13, 4, 7, 5));
      p.drawRect(QRectF(4, 15, 7, 5));
      p.drawRect(QRectF(13, 11, 7, 9));
      break;
    case LineIcon::zoomOut:
    case LineIcon::zoomIn:
      p.drawEllipse(QPointF(10, 10), 6, 6);
      // The circle meets the diagonal at about 10 + 6 * 0.707 = 14.24, so the handle starts just
      // outside the rim.
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      p.drawLine(QPointF(7, 10), QPointF(13, 10));
      if (icon == LineIcon::zoomIn) p.drawLine(QPointF(10, 7), QPointF(10, 13));
      break;
    case LineIcon::videoSettings: {
      p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
      QPainterPath tri;
      tri.moveTo(10, 9);
      tri.lineTo(15, 12);
      tri.lineTo(10, 15);
      tri.closeSubpath();
      p.drawPath(tri);
      break;
    }
    case LineIcon::terminal:
      p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
      p.drawLine(QPointF(7, 9), QPointF(10, 12));
      p.drawLine(QPointF(10, 12), QPointF(7, 15));
      p.drawLine(QPointF(12, 15), QPointF(17, 15));
      break;
    case LineIcon::cellTower:
      p.drawLine(QPointF(12, 9), QPointF(12, 21));
      p.drawLine(QPointF(12, 12), QPointF(8, 21));
      p.drawLine(QPointF(12, 12), QPointF(16, 21));
      // drawArc takes sixteenths of a degree, counterclockwise from three o'clock: 30 * 16 with a
      // span of 120 * 16 runs from 30 to 150 degrees, so the arc is centred over the mast. Both
      // arcs' rectangles have their middle at (12, 9), the mast's top.
      p.drawArc(QRectF(7, 4, 10, 10), 30 * 16, 120 * 16);
      p.drawArc(QRectF(4, 1, 16, 16), 35 * 16, 110 * 16);
      break;
    case LineIcon::radioWaves:
      p.drawEllipse(QPointF(12, 12), 1.5, 1.5);
      p.drawArc(QRectF(7, 7, 10, 10), -50 * 16, 100 * 16);
      p.drawArc(QRectF(7, 7, 10, 10), 130 * 16, 100 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), -45 * 16, 90 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), 135 * 16, 90 * 16);
      break;
    case LineIcon::modeIndependent:
      p.drawRect(QRectF(4, 5, 7, 6));
      p.drawRect(QRectF(13, 5, 7, 6));
      p.drawRect(QRectF(4, 13, 7, 6));
      p.drawRect(QRectF(13, 13, 7, 6));
      break;
    case LineIcon::modeMirrored:
      p.drawRect(QRectF(4, 4, 12, 12));
      p.drawRect(QRectF(8, 8, 12, 12));
      break;
    case LineIcon::modeSpanned:
      p.drawRect(QRectF(2, 7, 20, 10));
      p.drawLine(QPointF(9, 7), QPointF(9, 17));
      p.drawLine(QPointF(15, 7), QPointF(15, 17));
      break;
    case LineIcon::dropDown: {
      QPainterPath tri;
      tri.moveTo(8, 10);
      tri.lineTo(16, 10);
      tri.lineTo(12, 15);
      tri.closeSubpath();
      // The brush is empty here, so a solid shape has to name the pen's colour itself.
      p.fillPath(tri, p.pen().color());
      break;
    }
    case LineIcon::search:
      p.drawEllipse(QPointF(10, 10), 6, 6);
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    case LineIcon::magicWand:
      p.drawLine(QPointF(4, 20), QPointF(15, 9));
      p.drawLine(QPointF(17, 3), QPointF(17, 7));
      p.drawLine(QPointF(15, 5), QPointF(19, 5));
      p.drawLine(QPointF(20, 10), QPointF(20, 13));
      p.drawLine(QPointF(18.5, 11.5), QPointF(21.5, 11.5));
      p.drawLine(QPointF(9, 3), QPointF(9, 6));
      p.drawLine(QPointF(7.5, 4.5), QPointF(10.5, 4.5));
      break;
    case LineIcon::openFile: {
      QPainterPath page;
      page.moveTo(6, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 21);
      page.lineTo(6, 21);
      page.closeSubpath();
      p.drawPath(page);
      // The page's cut corner runs from (14, 3) to (19, 8); these two strokes meet at (14, 8) and
      // close it into a folded flap.
      p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
      break;
    }
    case LineIcon::checkCircle:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
      break;
    case LineIcon::checkCircleFilled: {
      // A disc in the icon's colour with the tick cut out in the dark of the dialogs behind it.
      const QColor colour = p.pen().color();
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      // Without an outline the radius is 10, near the 9 + 0.9 that checkCircle reaches with half
      // its 1.8 stroke, so the two look about the same size.
      p.drawEllipse(QPointF(12, 12), 10, 10);
      p.setPen(QPen(QColor(0x21, 0x21, 0x21), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
      break;
    }
    case LineIcon::check:
      p.drawLine(QPointF(5, 12), QPointF(10, 17));
      p.drawLine(QPointF(10, 17), QPointF(19, 7));
      break;
    case LineIcon::liveTv:
      p.drawRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
      p.drawLine(QPointF(8, 2), QPointF(12, 6));
      p.drawLine(QPointF(16, 2), QPointF(12, 6));
      p.drawEllipse(QPointF(12, 12.5), 2.5, 2.5);
      break;
    case LineIcon::stop: p.fillRect(QRectF(6, 6, 12, 12), p.pen().color()); break;
    case LineIcon::home: {
      QPainterPath roof;
      roof.moveTo(3, 12);
      roof.lineTo(12, 4);
      roof.lineTo(21, 12);
      p.drawPath(roof);
      p.drawRect(QRectF(6, 11, 12, 9));
      p.drawRect(QRectF(10.5, 14, 3, 6));
      break;
    }
    case LineIcon::book:
      p.drawRect(QRectF(3, 5, 8.5, 14));
      p.drawRect(QRectF(12.5, 5, 8.5, 14));
      p.drawLine(QPointF(5.5, 9), QPointF(9, 9));
      p.drawLine(QPointF(15, 9), QPointF(18.5, 9));
      break;
    case LineIcon::forum: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3, 4, 18, 12), 3, 3);
      // The tail starts and ends on the bubble's lower edge, y = 4 + 12 = 16, with its tip at (6,
      // 21).
      bubble.moveTo(7, 16);
      bubble.lineTo(6, 21);
      bubble.lineTo(11, 16);
      p.drawPath(bubble);
      break;
    }
    case LineIcon::calendar:
      p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
      p.drawLine(QPointF(4, 10), QPointF(20, 10));
      p.drawLine(QPointF(8, 3), QPointF(8, 7));
      p.drawLine(QPointF(16, 3), QPointF(16, 7));
      break;
    case LineIcon::timer:
    case LineIcon::clock:
      p.drawEllipse(QPointF(12, 13), 7.5, 7.5);
      p.drawLine(QPointF(12, 13), QPointF(12, 8.5));
      p.drawLine(QPointF(12, 13), QPointF(15, 15));
      if (icon == LineIcon::timer) p.drawLine(QPointF(10, 3), QPointF(14, 3));
      break;
    case LineIcon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case LineIcon::add:
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case LineIcon::copy:
      p.drawRoundedRect(QRectF(8, 8, 11, 12), 1.5, 1.5);
      p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(5, 4), QPointF(15, 4)}));
      break;
    case LineIcon::pencil:
      p.drawPolygon(QPolygonF({QPointF(5, 19), QPointF(6, 15), QPointF(16, 5), QPointF(19, 8), QPointF(9, 18)}));
      break;
    case LineIcon::bin:
      p.drawLine(QPointF(4, 7), QPointF(20, 7));
      p.drawPolyline(QPolygonF({QPointF(6, 7), QPointF(7, 20), QPointF(17, 20), QPointF(18, 7)}));
      p.drawPolyline(QPolygonF({QPointF(9, 7), QPointF(9, 4), QPointF(15, 4), QPointF(15, 7)}));
      break;
    case LineIcon::distribute:
      p.drawLine(QPointF(4, 4), QPointF(4, 20));
      p.drawLine(QPointF(20, 4), QPointF(20, 20));
      p.drawRect(QRectF(9, 8, 6, 8));
      break;
    case LineIcon::restart:
      // Starts at the top, (12, 5), and runs 300 degrees counterclockwise, which leaves a 60
      // degree gap at the upper right. The arrowhead drawn next has its tip on that starting
      // point.
      p.drawArc(QRectF(5, 5, 14, 14), 90 * 16, 300 * 16);
      p.drawPolyline(QPolygonF({QPointF(9, 2), QPointF(12, 5), QPointF(9, 8)}));
      break;
    case LineIcon::download:
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    case LineIcon::monitor:
      p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
      p.drawLine(QPointF(12, 16), QPointF(12, 20));
      p.drawLine(QPointF(8, 20), QPointF(16, 20));
      break;
    case LineIcon::slowVideo:
      p.drawRoundedRect(QRectF(3, 6, 13, 12), 1.5, 1.5);
      p.drawPolygon(QPolygonF({QPointF(16, 10), QPointF(21, 7), QPointF(21, 17), QPointF(16, 14)}));
      break;
    case LineIcon::play:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawPolygon(QPolygonF({QPointF(10, 8), QPointF(16, 12), QPointF(10, 16)}));
      break;
    case LineIcon::piano:
      p.drawRect(QRectF(3, 5, 18, 14));
      // Splits the 18-unit keyboard at 9 and 15 into three keys of 6.
      for (int x : {9, 15}) p.drawLine(QPointF(x, 5), QPointF(x, 19));
      // With the 1 taken off, the short marks stand at 6, 12 and 18, the middle of those keys.
      for (int x : {7, 13, 19}) p.drawLine(QPointF(x - 1, 5), QPointF(x - 1, 12));
      break;
    case LineIcon::palette:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      for (QPointF c : {QPointF(9, 9), QPointF(14, 8), QPointF(16, 13)}) p.drawEllipse(c, 1, 1);
      break;
    case LineIcon::unlink:
      p.drawRoundedRect(QRectF(3, 9, 8, 6), 3, 3);
      p.drawRoundedRect(QRectF(13, 9, 8, 6), 3, 3);
      p.drawLine(QPointF(10, 4), QPointF(14, 20));
      break;
    case LineIcon::videoCollection:
      p.drawRect(QRectF(6, 4, 14, 12));
      p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(4, 19), QPointF(17, 19)}));
      p.drawPolygon(QPolygonF({QPointF(11, 7), QPointF(16, 10), QPointF(11, 13)}));
      break;
    case LineIcon::image:
      p.drawRect(QRectF(4, 5, 16, 14));
      p.drawPolyline(QPolygonF({QPointF(4, 17), QPointF(10, 11), QPointF(14, 15), QPointF(16, 13), QPointF(20, 17)}));
      break;
    case LineIcon::globe:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawEllipse(QPointF(12, 12), 3.5, 8.5);
      p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
      break;
    case LineIcon::folder:
      p.drawPolygon(
          QPolygonF({QPointF(3, 6), QPointF(9, 6), QPointF(11, 8), QPointF(21, 8), QPointF(21, 19), QPointF(3, 19)}));
      break;
  }
}

}  // namespace

void paintLineIcon(QPainter& p, LineIcon icon, const QRectF& rect, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  // The stroke follows the grid scale: 1.8 units on a 19 px icon is 1.8 * 19 / 24, about 1.4 px. A
  // cosmetic pen would stay 1.8 px wide at any size.
  pen.setCosmetic(false);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double side = std::min(rect.width(), rect.height());
  // Centres a square of the shorter side: a 40 x 20 rect at the origin gives side 20 and moves the
  // icon to x = 20 - 10 = 10. This must precede draw, whose scale would otherwise shrink the shift
  // too.
  p.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
  draw(p, icon, side);
  p.restore();
}

QPixmap lineIconPixmap(LineIcon icon, QColor colour, int size) {
  // Lists ask for the same few icons again for every row they paint.
  static QHash<QString, QPixmap> cache;
  // The application's ratio is the highest among its screens, so the pixmap is sharp on the
  // densest one.
  const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // Holds what the pixels depend on; rgba includes the alpha, and the ratio gives a changed screen
  // setup its own entry.
  const QString key = QStringLiteral("%1/%2/%3/%4").arg(static_cast<int>(icon)).arg(colour.rgba()).arg(size).arg(dpr);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  // Size 19 at ratio 2 allocates 38 x 38 device pixels; the ratio set next lets painting go on in
  // 19 logical ones.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  // A new pixmap's contents are undefined until filled.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintLineIcon(p, icon, QRectF(0, 0, size, size), colour);
  // Painting has to finish before the pixmap is copied into the cache, since a pixmap under an
  // active painter can't simply share its data.
  p.end();
  cache.insert(key, pm);
  return pm;
}

QIcon lineIcon(LineIcon icon, QColor colour, int size) { return QIcon(lineIconPixmap(icon, colour, size)); }

}  // namespace quorvel
