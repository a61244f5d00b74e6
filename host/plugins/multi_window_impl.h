#pragma once

#include <QtCore/QString>
#include <memory>

#include "engine/engine.h"
#include "engine/multi_window.h"

namespace host {

// The main process runs the hub; a secondary-window process connects to it (the hub's socket
// name and the window id come in the environment of the child process).
std::unique_ptr<qv::MultiWindow> CreateMultiWindow(qv::Engine& engine);

}  // namespace host

namespace host {
// A secondary window started with "hidden at launch" waits for show().
bool SecondaryWindowStartsHidden();
// The executable started for secondary windows (default: this process's own executable).
void SetSecondaryWindowProgram(const QString& path);
}  // namespace host
