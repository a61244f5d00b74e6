// Small line icons drawn with QPainter, so the canvas, its menus and dialogs look the same on
// every desktop whatever icon theme (if any) is installed. Icons the toolbar has too are the
// toolbar's own (app/core/widgets/tool_icons.h).
#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QIcon>

#include "app/core/models/content_kind.h"
#include "app/core/theme/app_colors.h"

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
  bug,
  feedback,
  send,
  email,
  systemUpdate,
  add,
  copy,
  slowVideo,
  distribute,
  info,
  aspectRatio,
  move,
  film,
  syncProblem,
  signalBars,  // four bars, all filled (paintSignalBars draws fewer)
  clock,
  cancel,
  spinner,
  scrollToEnd,
  videoFile,
  linearScale,
};

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& colour);
QIcon glyphIcon(Glyph glyph, const QColor& colour, int size = 18);
// Signal strength: `filled` of four rising bars drawn in the colour, the others faint.
void paintSignalBars(QPainter& painter, const QRectF& rect, const QColor& colour, int filled);
// The glyph drawn for a content kind's icon (content_kind.h); none for none.
Glyph contentGlyph(ContentIcon icon);

// The colours that carry a role (the named ones are the application's own colours).
namespace tones {
inline const QColor info = AppColors::info();
inline const QColor success = AppColors::success();
inline const QColor warning = AppColors::warning();
inline const QColor error = AppColors::error();
inline const QColor stop = AppColors::stopButton();
inline const QColor lime(205, 220, 57);  // the Go Live accent
inline const QColor muted(158, 158, 158);
inline const QColor text(224, 224, 224);
}  // namespace tones

}  // namespace quorvel
