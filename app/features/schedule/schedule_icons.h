// The line icons of the schedule panel, drawn in one colour (the colour carries the meaning).
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>

namespace quorvel {

enum class PanelIcon {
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
  sensor,
  palette,
  unlink,
  clock,
  videoCollection,
  image,
  globe,
  folder,
  check,
  linearScale,
};

QIcon panelIcon(PanelIcon icon, QColor colour, int size = 19);
QPixmap panelPixmap(PanelIcon icon, QColor colour, int size);

}  // namespace quorvel
