// The dark theme of every window of the main program: near-black background, dark grey
// surfaces, blue as the primary colour; menu entries take the accent hover colour while hovered.
#pragma once

#include <QtCore/QString>
#include <QtGui/QPalette>

class QWidget;

namespace quorvel {

// Applies the palette and style to the application (once) and the menu look to `root`.
void applyAppTheme(QWidget* root);

// The theme's palette (what applyAppTheme gives the application).
QPalette appPalette();

// The style sheet of a window's main action button: filled with the primary colour.
QString primaryButtonStyle();

}  // namespace quorvel
