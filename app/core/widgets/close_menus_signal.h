// A counter raised by one on every pointer press in the main window: every open menu of the
// panels and the canvas listens and closes. Views get it as an input and subscribe to it.
#pragma once

#include "engine/notifier.h"

namespace quorvel {

class CloseMenusSignal : public qv::Notifier<int> {
 public:
  CloseMenusSignal() : qv::Notifier<int>(0) {}
  void raise() { setState(state() + 1); }
  int value() const { return state(); }
};

}  // namespace quorvel
