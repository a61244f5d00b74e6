// Small line icons of the toolbar and the display-mode selector, drawn with QPainter in one
// colour (the colour carries the control's state).
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>

class QPainter;

namespace quorvel {

enum class LineIcon {
  agenda,
  dashboard,
  zoomOut,
  zoomIn,
  videoSettings,
  terminal,
  cellTower,
  radioWaves,
  modeIndependent,
  modeMirrored,
  modeSpanned,
  dropDown,
  check,
  liveTv,
  stop,
  home,
  book,
  forum,
  search,
  magicWand,
  openFile,
  checkCircle,
  checkCircleFilled,
  calendar,
  timer,
  close,
  add,
  copy,
  pencil,
  bin,
  distribute,
  restart,
  download,
  monitor,
  slowVideo,
  play,
  piano,
  palette,
  unlink,
  clock,
  videoCollection,
  image,
  globe,
  folder,
};

QIcon lineIcon(LineIcon icon, QColor colour, int size = 19);
// The icon as a pixmap of `size` logical pixels at the screen's pixel ratio (kept once made).
QPixmap lineIconPixmap(LineIcon icon, QColor colour, int size);
// Draws the icon into `rect` (square, centred) with the painter, in the icons' own pen.
void paintLineIcon(QPainter& painter, LineIcon icon, const QRectF& rect, const QColor& colour);

}  // namespace quorvel
