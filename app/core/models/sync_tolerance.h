// The network sync tolerance, read from the shared settings each time it is asked for.
#pragma once

#include <cstdint>

namespace quorvel {

class SyncTolerance {
 public:
  // `network_sync_tolerance_ms` of the cloud preferences (50 when absent).
  static int64_t networkMs();
};

}  // namespace quorvel
