// Pieces the dialogs share: the title (optionally with an icon), muted captions and the error
// line under an input field.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QLabel>

#include "app/features/canvas/glyphs.h"

class QHBoxLayout;

namespace quorvel {

// A bold title, a quarter larger than the dialog's text; cut with an ellipsis beyond
// `elideWidth` pixels when that is given.
QLabel* dialogTitle(const QString& text, QWidget* parent, int elideWidth = 0);
// The title behind an icon of the given colour.
QHBoxLayout* dialogTitleRow(Glyph icon, const QColor& colour, const QString& text, QWidget* parent, int elideWidth = 0);
// Secondary text in grey, wrapped.
QLabel* mutedLabel(const QString& text, QWidget* parent);
// The red line under a field; hidden until there is an error.
QLabel* fieldErrorLabel(QWidget* parent);

}  // namespace quorvel
