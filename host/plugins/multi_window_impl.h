#pragma once

#include <memory>

#include "engine/engine.h"
#include "engine/multi_window.h"

namespace host {

// The main process runs the hub; a secondary-window process connects to it (the hub's socket
// name and the window id come in the environment of the child process).
std::unique_ptr<qv::MultiWindow> CreateMultiWindow(qv::Engine& engine);

}  // namespace host
