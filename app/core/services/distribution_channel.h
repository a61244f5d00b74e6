// Whether the program runs as a store package, asked of the host once at start-up. There is no
// store package on Linux: the host answers false, so the answer is "direct".
#pragma once

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"

namespace quorvel {

inline constexpr const char* kDistributionChannel = "quorvel/distribution";

class DistributionChannel {
 public:
  explicit DistributionChannel(qv::BinaryMessenger& messenger) : channel_(messenger, kDistributionChannel) {}

  // Asks once; later calls (also after a failure) do nothing. A host without the handler gives
  // false without a console line; an error answer writes one and gives false.
  QCoro::Task<void> init();
  bool isWindowsStore() const { return isWindowsStore_; }
  bool isInitialized() const { return initialized_; }

 private:
  qv::MethodChannel channel_;
  bool isWindowsStore_ = false;
  bool initialized_ = false;
};

}  // namespace quorvel
