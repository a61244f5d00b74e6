#pragma once

namespace qv {
class Engine;
}

namespace quorvel {

// Start-up of the main program inside the engine the host hands over. Returns 0 on success.
int appMain(qv::Engine* engine);

}  // namespace quorvel
