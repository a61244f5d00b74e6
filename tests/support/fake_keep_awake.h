// A keep-display-awake lock that only remembers whether it is held.
#pragma once

#include "app/core/services/keep_display_awake.h"

namespace qvtest {

class FakeKeepAwake : public quorvel::KeepDisplayAwake {
 public:
  void acquire() override { held = true; }
  void release() override { held = false; }
  bool isHeld() const override { return held; }
  bool held = false;
};

}  // namespace qvtest
