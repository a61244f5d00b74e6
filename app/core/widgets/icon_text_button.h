// A push button with an icon and a text that keeps both together in a right-to-left window. Qt
// 6.4's common style mirrors the alignment of such a button's text twice there: the text lands at
// the button's far edge (cut by its frame when the button is tight), away from its icon. This
// button lays its label out itself in that case: icon and text centred together, the icon at the
// leading (right) edge, the text against it. Left to right it is a plain QPushButton.
#pragma once

#include <QtWidgets/QPushButton>

namespace quorvel {

class IconTextButton : public QPushButton {
 public:
  IconTextButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Paints `button`'s label as IconTextButton does when it has an icon and a text in a right-to-left
// window, for a push button the program does not make itself (the buttons of Qt's file dialog);
// false, with nothing painted, when Qt's own painting is right.
bool paintIconAndText(QPushButton* button);

}  // namespace quorvel
