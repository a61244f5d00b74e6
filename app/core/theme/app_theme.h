// The dark theme of every window of the main program: near-black background, dark grey
// surfaces, blue as the primary colour; menu entries take the accent hover colour while hovered.
#pragma once

class QWidget;

namespace quorvel {

// Applies the palette and style to the application (once) and the menu look to `root`.
void applyAppTheme(QWidget* root);

}  // namespace quorvel
