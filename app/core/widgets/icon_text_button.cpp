#include "app/core/widgets/icon_text_button.h"

#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStyleOptionFocusRect>
#include <QtWidgets/QStylePainter>
#include <algorithm>

namespace quorvel {

namespace {

// The space between icon and text, as QPushButton's size hint counts it.
constexpr int kIconSpacing = 4;

// The button's own style option, as Qt fills it for its paint (the member is protected).
struct ButtonOption : QPushButton {
  static QStyleOptionButton of(const QPushButton* button) {
    QStyleOptionButton option;
    void (QPushButton::*fill)(QStyleOptionButton*) const = &ButtonOption::initStyleOption;
    (button->*fill)(&option);
    return option;
  }
};

}  // namespace

IconTextButton::IconTextButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent) {}

void IconTextButton::paintEvent(QPaintEvent* event) {
  if (!paintIconAndText(this)) QPushButton::paintEvent(event);
}

bool paintIconAndText(QPushButton* button) {
  if (!button->isRightToLeft() || button->icon().isNull() || button->text().isEmpty()) return false;
  QStylePainter p(button);
  const QStyleOptionButton option = ButtonOption::of(button);
  QStyle* style = button->style();
  p.drawControl(QStyle::CE_PushButtonBevel, option);

  const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  const QSize iconSize = option.iconSize;
  const int textFlags = Qt::TextShowMnemonic | Qt::AlignVCenter;
  const int textWidth = option.fontMetrics.size(textFlags, option.text).width();
  const int labelWidth = std::min(contents.width(), iconSize.width() + kIconSpacing + textWidth);
  // Centred together; the icon at the right end of the label, the text to its left.
  const int left = contents.left() + (contents.width() - labelWidth) / 2;
  QRect iconRect(left + labelWidth - iconSize.width(), contents.top() + (contents.height() - iconSize.height()) / 2,
                 iconSize.width(), iconSize.height());
  QRect textRect(left, contents.top(), iconRect.left() - kIconSpacing - left, contents.height());
  if (option.state & (QStyle::State_On | QStyle::State_Sunken)) {
    const QPoint shift(style->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, button),
                       style->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, button));
    iconRect.translate(shift);
    textRect.translate(shift);
  }
  const QIcon::Mode mode = !button->isEnabled() ? QIcon::Disabled : button->hasFocus() ? QIcon::Active : QIcon::Normal;
  button->icon().paint(&p, iconRect, Qt::AlignCenter, mode, button->isChecked() ? QIcon::On : QIcon::Off);
  // Absolute: the right edge as given, not mirrored once more for the right-to-left painter,
  // which still lays the text out right to left.
  style->drawItemText(&p, textRect, textFlags | Qt::AlignRight | Qt::AlignAbsolute, option.palette, button->isEnabled(),
                      option.text, QPalette::ButtonText);

  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = style->subElementRect(QStyle::SE_PushButtonFocusRect, &option, button);
    p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
  return true;
}

}  // namespace quorvel
