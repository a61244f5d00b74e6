// Pieces the dialogs share: the title (optionally with an icon), body texts and muted captions,
// the error line under an input field, the row of buttons at the foot, and the texts of a message
// box. Every text they are given is laid out in the direction of the interface (inDirection), so a
// paragraph that opens with a name in Latin letters still reads right to left in Arabic.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QLabel>

#include "app/core/widgets/glyphs.h"

class QHBoxLayout;
class QMessageBox;
class QPushButton;

namespace quorvel {

// A bold title, a quarter larger than the dialog's text; cut with an ellipsis beyond
// `elideWidth` pixels when that is given.
QLabel* dialogTitle(const QString& text, QWidget* parent, int elideWidth = 0);
// The title behind an icon of the given colour.
QHBoxLayout* dialogTitleRow(Glyph icon, const QColor& colour, const QString& text, QWidget* parent, int elideWidth = 0);
// Secondary text in grey, wrapped.
QLabel* mutedLabel(const QString& text, QWidget* parent);
// A paragraph (or several) of a dialog's body, wrapped.
QLabel* bodyLabel(const QString& text, QWidget* parent);
// `text` laid out in the direction of `widget` (the application's when there is none).
QString inDirectionOf(const QWidget* widget, const QString& text);
// The text and the informative text of a message box, each paragraph laid out in `direction`.
void setMessageBoxTexts(QMessageBox* box, Qt::LayoutDirection direction, const QString& text,
                        const QString& informative = {});
// The red line under a field; hidden until there is an error.
QLabel* fieldErrorLabel(QWidget* parent);
// The foot of a dialog, the same in every dialog: `leading` (when given, such as Clear or Reset)
// at the leading edge, then space, then Cancel and the primary button at the trailing edge (a
// right-to-left layout mirrors the row). The primary button is the default one; Enter in a field
// does not press the others. A dialog whose choices stand in its body (a list to pick from) has
// no primary button: Cancel alone closes its foot.
QHBoxLayout* dialogButtonRow(QPushButton* cancel, QPushButton* primary, QPushButton* leading = nullptr);
// A title taken from the menu entry that opens the dialog, without the entry's closing ellipsis
// ("Settings..." titles its dialog "Settings").
QString titleFromMenuEntry(const QString& entry);

}  // namespace quorvel
