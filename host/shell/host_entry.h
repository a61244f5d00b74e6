#pragma once

namespace host {

// The whole life of the host process: Qt start-up, the main (or secondary) window, the main
// program, the event loop. Returns the process exit code: 0 after a normal end, 1 when the
// window, the engine or the main program cannot start.
int RunHost(int argc, char** argv);

}  // namespace host
