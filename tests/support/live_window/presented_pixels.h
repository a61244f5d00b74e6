// What an output window presents, read from the screen, for the tests that run real windows.
#pragma once

#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <string>

#include "host/native_live_window/native_live_window_plugin.h"
#include "support/qv_test.h"

namespace qvtest {

// The pixels the display shows where the plug-in's window for `displayId` is (null when none).
inline QImage presentedPixels(native_live_window::NativeLiveWindowPlugin& plugin, const std::string& displayId) {
  native_live_window::NativeLiveWindow* w = plugin.window(displayId);
  return grabFromScreen(w ? w->surface()->nativeWindow() : nullptr);
}

// Waits until the presented pixel at (x, y) of the window is within `tolerance` of `want`.
inline ::testing::AssertionResult presentedPixelBecomes(native_live_window::NativeLiveWindowPlugin& plugin,
                                                        const std::string& displayId, int x, int y, QColor want,
                                                        int tolerance, int timeoutMs = 10000) {
  QColor last;
  const bool ok = waitFor(
      [&] {
        QImage img = presentedPixels(plugin, displayId);
        if (img.isNull() || x >= img.width() || y >= img.height()) return false;
        last = img.pixelColor(x, y);
        return nearColour(last, want, tolerance);
      },
      timeoutMs);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << displayId << " (" << x << "," << y << ") is " << describeColour(last)
                                       << ", want " << describeColour(want);
}

}  // namespace qvtest
