#pragma once

namespace host {

// The whole life of the host process: Qt start-up, the main (or secondary) window, the main
// program, the event loop. Returns the process exit code: 0 after a normal end, 1 when the
// window, the engine or the main program cannot start.
int RunHost(int argc, char** argv);

// What must happen before the application object exists: malloc's arenas bounded (before any
// other thread), the GL driver's disk shader cache off unless the user chose it (before any GL
// library is loaded), web views, one shared group of GL contexts with OpenGL for Qt Quick, and GPU
// reset notification for every context of the group. RunHost does it first; the benchmarks that
// run the whole program and the tests that open output windows, video or web pages do it the same way.
void PrepareBeforeApplication();

}  // namespace host
