// Graphics diagnostics for the native log: which OpenGL implementation renders each output and
// what the displays are, once per process and once per display, under "VIDEO".
#pragma once

#include <cstdint>
#include <string>

class QOpenGLContext;
class QScreen;

namespace native_log {

// The text of a GL reset status (glGetGraphicsResetStatus), "Unknown error" for anything else.
const char* GraphicsResetName(uint32_t status);

// First call per process: the GL vendor, renderer and version of `context` (current on this
// thread) and every screen, between two marker lines. Later calls do nothing.
void LogAdapterTopology(QOpenGLContext* context);
// The renderer a display's window draws with, and the screen it shows on.
void LogRenderAdapterForDisplay(QOpenGLContext* context, QScreen* screen, const std::string& displayName);

// For tests: lets the next LogAdapterTopology write its snapshot again.
void ResetTopologySnapshotForTesting();

}  // namespace native_log
