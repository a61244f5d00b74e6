#include "app/core/widgets/wheel_guard.h"

#include <QtCore/QEvent>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QWidget>

namespace quorvel {

namespace {

constexpr const char* kGuardName = "quorvel_wheelGuard";

// Lives as a child of the control it watches, so it goes with it.
class WheelGuard : public QObject {
 public:
  explicit WheelGuard(QWidget* control) : QObject(control), control_(control) { setObjectName(kGuardName); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == control_ && event->type() == QEvent::Wheel && !control_->hasFocus()) {
      // Ignored and not delivered: Qt offers a wheel event from the pointer to the parents in
      // turn, so the scroll area behind the control gets it.
      event->ignore();
      return true;
    }
    return false;
  }

 private:
  QWidget* control_;
};

}  // namespace

void takeWheelOnlyWhenFocused(QWidget* control) {
  if (!control || control->findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly)) return;
  // Focus from a click or Tab only: wheel focus would let the first notch over the control take
  // the focus, and the value with it.
  control->setFocusPolicy(Qt::StrongFocus);
  control->installEventFilter(new WheelGuard(control));
}

void takeWheelOnlyWhenFocusedBelow(QWidget* page) {
  if (!page) return;
  for (QAbstractSlider* s : page->findChildren<QAbstractSlider*>()) {
    // A scroll bar is the page's own way to scroll.
    if (!s->inherits("QScrollBar")) takeWheelOnlyWhenFocused(s);
  }
  for (QAbstractSpinBox* s : page->findChildren<QAbstractSpinBox*>()) takeWheelOnlyWhenFocused(s);
  for (QComboBox* c : page->findChildren<QComboBox*>()) takeWheelOnlyWhenFocused(c);
}

}  // namespace quorvel
