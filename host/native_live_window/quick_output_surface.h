// The real output surface: a frameless, topmost QQuickWindow on the display's screen, rendered by
// Qt Quick's threaded render loop over OpenGL with vsync. Its scene has three layers: the content
// (black, the image quad or the video picture), the web page, and the fade overlay on top.
#pragma once

#include <memory>

#include "host/native_live_window/output_surface.h"

namespace native_live_window {

// Attaches the client (the window) before the first call on the surface.
std::unique_ptr<OutputSurface> CreateQuickOutputSurface();

}  // namespace native_live_window
