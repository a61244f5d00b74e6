// A notch of the mouse wheel as the window system delivers it: into the window under the pointer,
// to the widget there, then to its parents in turn while each ignores it (what lets a page scroll
// behind a control that leaves the wheel alone). An event sent straight to a widget would not go
// on to the parents.
#pragma once

class QWidget;

namespace qvtest {

// One notch (angle 120 away from the operator, -120 towards) over the middle of `widget`, whose
// window is shown; returns once it is delivered.
void wheelNotch(QWidget* widget, int angle);

}  // namespace qvtest
