// The schedule panel's icons are the application's line icons; a panel icon also has a dimmed
// look for its disabled buttons and menu entries.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>

#include "app/core/widgets/tool_icons.h"

namespace quorvel {

using PanelIcon = LineIcon;

QIcon panelIcon(PanelIcon icon, QColor colour, int size = 19);
inline QPixmap panelPixmap(PanelIcon icon, QColor colour, int size) { return lineIconPixmap(icon, colour, size); }

}  // namespace quorvel
