// The fields of the canvas extension dialog and what its buttons do to them: the four margins
// as texts (nothing is applied before Apply), the step buttons of the two presets, Reset, and
// the extension the fields stand for.
#pragma once

#include <QtCore/QString>
#include <array>

#include "app/core/models/global_canvas_extension.h"

namespace quorvel {

class CanvasExtensionModel {
 public:
  enum class Side { left, top, right, bottom };
  static constexpr int kMaxStepValue = 99999;

  explicit CanvasExtensionModel(const GlobalCanvasExtension& initial);

  // The text as a whole number: 0 when empty, not a number, too large for a margin, or negative.
  static int parseValue(const QString& text);

  const QString& text(Side side) const { return texts_[index(side)]; }
  void setText(Side side, const QString& text) { texts_[index(side)] = text; }
  // The field's value plus `delta`, kept within 0 .. 99999 (only the step buttons are limited).
  void adjustValue(Side side, int delta);
  void resetAll();
  GlobalCanvasExtension currentExtension() const;

 private:
  static size_t index(Side side) { return static_cast<size_t>(side); }
  std::array<QString, 4> texts_;
};

// One row of step buttons: its label and the steps for left/right and top/bottom.
struct CanvasExtensionPreset {
  const char* label;
  int horizontalStep;
  int verticalStep;
};
inline constexpr std::array<CanvasExtensionPreset, 2> kCanvasExtensionPresets = {
    {{"1080p", 1920, 1080}, {"4K", 3840, 2160}}};

}  // namespace quorvel
