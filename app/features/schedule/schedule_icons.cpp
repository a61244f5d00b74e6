#include "app/features/schedule/schedule_icons.h"

#include <QtCore/QHash>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace quorvel {

namespace {

// Drawn on a 24-unit grid.
void paint(QPainter& p, PanelIcon icon) {
  switch (icon) {
    case PanelIcon::calendar:
      p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
      p.drawLine(QPointF(4, 10), QPointF(20, 10));
      p.drawLine(QPointF(8, 3), QPointF(8, 7));
      p.drawLine(QPointF(16, 3), QPointF(16, 7));
      break;
    case PanelIcon::timer:
    case PanelIcon::clock:
      p.drawEllipse(QPointF(12, 13), 7.5, 7.5);
      p.drawLine(QPointF(12, 13), QPointF(12, 8.5));
      p.drawLine(QPointF(12, 13), QPointF(15, 15));
      if (icon == PanelIcon::timer) p.drawLine(QPointF(10, 3), QPointF(14, 3));
      break;
    case PanelIcon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case PanelIcon::add:
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case PanelIcon::copy:
      p.drawRoundedRect(QRectF(8, 8, 11, 12), 1.5, 1.5);
      p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(5, 4), QPointF(15, 4)}));
      break;
    case PanelIcon::pencil:
      p.drawPolygon(QPolygonF({QPointF(5, 19), QPointF(6, 15), QPointF(16, 5), QPointF(19, 8), QPointF(9, 18)}));
      break;
    case PanelIcon::bin:
      p.drawLine(QPointF(4, 7), QPointF(20, 7));
      p.drawPolyline(QPolygonF({QPointF(6, 7), QPointF(7, 20), QPointF(17, 20), QPointF(18, 7)}));
      p.drawPolyline(QPolygonF({QPointF(9, 7), QPointF(9, 4), QPointF(15, 4), QPointF(15, 7)}));
      break;
    case PanelIcon::distribute:
      p.drawLine(QPointF(4, 4), QPointF(4, 20));
      p.drawLine(QPointF(20, 4), QPointF(20, 20));
      p.drawRect(QRectF(9, 8, 6, 8));
      break;
    case PanelIcon::restart:
      p.drawArc(QRectF(5, 5, 14, 14), 90 * 16, 300 * 16);
      p.drawPolyline(QPolygonF({QPointF(9, 2), QPointF(12, 5), QPointF(9, 8)}));
      break;
    case PanelIcon::download:
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    case PanelIcon::monitor:
      p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
      p.drawLine(QPointF(12, 16), QPointF(12, 20));
      p.drawLine(QPointF(8, 20), QPointF(16, 20));
      break;
    case PanelIcon::slowVideo:
      p.drawRoundedRect(QRectF(3, 6, 13, 12), 1.5, 1.5);
      p.drawPolygon(QPolygonF({QPointF(16, 10), QPointF(21, 7), QPointF(21, 17), QPointF(16, 14)}));
      break;
    case PanelIcon::play:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawPolygon(QPolygonF({QPointF(10, 8), QPointF(16, 12), QPointF(10, 16)}));
      break;
    case PanelIcon::piano:
      p.drawRect(QRectF(3, 5, 18, 14));
      for (int x : {9, 15}) p.drawLine(QPointF(x, 5), QPointF(x, 19));
      for (int x : {7, 13, 19}) p.drawLine(QPointF(x - 1, 5), QPointF(x - 1, 12));
      break;
    case PanelIcon::sensor:
      p.drawEllipse(QPointF(12, 12), 2, 2);
      p.drawArc(QRectF(7, 7, 10, 10), -45 * 16, 90 * 16);
      p.drawArc(QRectF(7, 7, 10, 10), 135 * 16, 90 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), -45 * 16, 90 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), 135 * 16, 90 * 16);
      break;
    case PanelIcon::palette:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      for (QPointF c : {QPointF(9, 9), QPointF(14, 8), QPointF(16, 13)}) p.drawEllipse(c, 1, 1);
      break;
    case PanelIcon::unlink:
      p.drawRoundedRect(QRectF(3, 9, 8, 6), 3, 3);
      p.drawRoundedRect(QRectF(13, 9, 8, 6), 3, 3);
      p.drawLine(QPointF(10, 4), QPointF(14, 20));
      break;
    case PanelIcon::videoCollection:
      p.drawRect(QRectF(6, 4, 14, 12));
      p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(4, 19), QPointF(17, 19)}));
      p.drawPolygon(QPolygonF({QPointF(11, 7), QPointF(16, 10), QPointF(11, 13)}));
      break;
    case PanelIcon::image:
      p.drawRect(QRectF(4, 5, 16, 14));
      p.drawPolyline(QPolygonF({QPointF(4, 17), QPointF(10, 11), QPointF(14, 15), QPointF(16, 13), QPointF(20, 17)}));
      break;
    case PanelIcon::globe:
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawEllipse(QPointF(12, 12), 3.5, 8.5);
      p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
      break;
    case PanelIcon::folder:
      p.drawPolygon(
          QPolygonF({QPointF(3, 6), QPointF(9, 6), QPointF(11, 8), QPointF(21, 8), QPointF(21, 19), QPointF(3, 19)}));
      break;
    case PanelIcon::check: p.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(10, 17), QPointF(19, 7)})); break;
    case PanelIcon::linearScale:
      // A ruler: a line with ticks, the middle one taller.
      p.drawLine(QPointF(3, 15), QPointF(21, 15));
      for (double x : {4.0, 8.5, 15.5, 20.0}) p.drawLine(QPointF(x, 15), QPointF(x, 11));
      p.drawLine(QPointF(12, 15), QPointF(12, 8));
      break;
  }
}

}  // namespace

QPixmap panelPixmap(PanelIcon icon, QColor colour, int size) {
  // Cards ask for the same few icons again on every rebuild of a long list.
  static QHash<QString, QPixmap> cache;
  const QString key = QStringLiteral("%1/%2/%3").arg(static_cast<int>(icon)).arg(colour.rgba()).arg(size);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  paint(p, icon);
  p.end();
  cache.insert(key, pm);
  return pm;
}

QIcon panelIcon(PanelIcon icon, QColor colour, int size) {
  QIcon i;
  i.addPixmap(panelPixmap(icon, colour, size), QIcon::Normal);
  QColor dim = colour;
  dim.setAlphaF(0.35f);
  i.addPixmap(panelPixmap(icon, dim, size), QIcon::Disabled);
  return i;
}

}  // namespace quorvel
