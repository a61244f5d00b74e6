// Small line icons drawn with QPainter, so the canvas, its menus and dialogs look the same on
// every desktop whatever icon theme (if any) is installed. Icons the toolbar has too are the
// toolbar's own (app/core/widgets/tool_icons.h).
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QIcon>

class QPainter;

namespace quorvel {

enum class Glyph {
  none,
  addCircle,
  download,
  warning,
  error,
  globe,
  code,
  camera,
  picture,
  speakerOn,
  speakerOff,
  monitor,
  folder,
  link,
  settings,
  clear,
  trash,
  restart,
  check,
  calendar,
  timer,
  terminal,
  videoSettings,
  dashboard,
  pencil,
  remote,
  play,
  pause,
  stop,
  arrowUp,
  arrowDown,
  arrowLeft,
  arrowRight,
  modeIndependent,
  mirror,
  span,
};

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& colour);
QIcon glyphIcon(Glyph glyph, const QColor& colour, int size = 18);

// The colours the Parts give roles.
namespace tones {
inline const QColor info(66, 165, 245);      // blue 400
inline const QColor success(102, 187, 106);  // green 400
inline const QColor warning(255, 167, 38);   // orange 400
inline const QColor error(239, 83, 80);      // red 400
inline const QColor stop(211, 47, 47);       // red 700
inline const QColor lime(205, 220, 57);      // the Go Live accent
inline const QColor muted(158, 158, 158);
inline const QColor text(224, 224, 224);
}  // namespace tones

}  // namespace quorvel
