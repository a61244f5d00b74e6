/*
 * Builds an icon whose disabled pixmap repeats the normal one at alpha 0.35, replacing the
 * colour's own alpha.
 */
#include "app/features/schedule/schedule_icons.h"

namespace quorvel {

QIcon panelIcon(PanelIcon icon, QColor colour, int size) {
  QIcon i;
  i.addPixmap(lineIconPixmap(icon, colour, size), QIcon::Normal);
  QColor dim = colour;
  dim.setAlphaF(0.35f);
  i.addPixmap(lineIconPixmap(icon, dim, size), QIcon::Disabled);
  return i;
}

}  // namespace quorvel
