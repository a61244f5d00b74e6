// Controls that change their value under the mouse wheel (sliders, spin boxes, choice boxes) on
// a page that scrolls: they take the wheel only while they have the keyboard focus (a click or
// Tab gives it, the wheel does not), and otherwise leave it to the page, which scrolls. Scrolling
// through a page never changes a setting on the way.
#pragma once

class QWidget;

namespace quorvel {

// Guards one control.
void takeWheelOnlyWhenFocused(QWidget* control);
// Guards every slider, spin box and choice box below `page` (the page's content as built; call
// again for controls added later).
void takeWheelOnlyWhenFocusedBelow(QWidget* page);

}  // namespace quorvel
