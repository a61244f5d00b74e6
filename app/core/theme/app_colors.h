// The named status and accent colours the screens read (ARGB).
#pragma once

#include <QtGui/QColor>

namespace quorvel::AppColors {

inline QColor argb(unsigned v) { return QColor::fromRgba(v); }
inline QColor withOpacity(unsigned rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// The dark theme's surfaces and texts.
inline QColor windowBackground() { return argb(0xFF121212); }
inline QColor surface() { return argb(0xFF1E1E1E); }
inline QColor textPrimary() { return argb(0xFFE6E6E6); }
inline QColor textSecondary() { return argb(0xFFB0B0B0); }
inline QColor primary() { return argb(0xFF2196F3); }

inline QColor info() { return argb(0xFF42A5F5); }
inline QColor success() { return argb(0xFF66BB6A); }
inline QColor warning() { return argb(0xFFFFA726); }
inline QColor error() { return argb(0xFFEF5350); }
inline QColor stopButton() { return argb(0xFFD32F2F); }
inline QColor controllerMode() { return argb(0xFFF57C00); }
inline QColor accentHover() { return withOpacity(0xFF2196F3, 0.30); }
inline QColor canvasGlowInner() { return withOpacity(0xFF2196F3, 0.60); }
inline QColor accentSubtle() { return withOpacity(0xFF2196F3, 0.10); }
inline QColor overlayLight() { return withOpacity(0xFFFFFFFF, 0.05); }
inline QColor overlayDark() { return withOpacity(0xFF000000, 0.60); }

// Tool button colours of the main screen's toolbar (what each colour says about the control).
inline QColor toolOn() { return argb(0xFF2196F3); }          // switched on
inline QColor toolConfigured() { return argb(0xFF42A5F5); }  // configured but hidden
inline QColor toolIdle() { return argb(0xFFB0B0B0); }
inline QColor toolUnavailable() { return argb(0xFF606060); }
inline QColor toolServer() { return argb(0xFFC8FF00); }     // the running server
inline QColor toolSearching() { return argb(0xFFFFA726); }  // a running search

}  // namespace quorvel::AppColors
