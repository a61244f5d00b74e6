// The state of the LED colour picker: one selected value 0-127, set by the ten presets or the
// slider; a preset counts as selected whenever its value is the selected value.
#pragma once

#include <QtGui/QColor>
#include <array>
#include <optional>

#include "app/features/midi/presentation/midi_dialog_texts.h"

namespace quorvel {

enum class _ColorKey { full, red, orange, yellow, green, cyan, blue, purple, pink, dim };

struct _ColorPreset {
  int value;
  _ColorKey key;
  QColor color;  // preview colour
};

class MidiColorPickerState {
 public:
  explicit MidiColorPickerState(int ledColor) : selectedValue_(ledColor) {}

  static const std::array<_ColorPreset, 10>& presets();
  static QString _colorName(_ColorKey key, const MidiDialogTexts& texts);
  // "<name> (<value>)", e.g. "Red (5)".
  static QString tooltip(const _ColorPreset& preset, const MidiDialogTexts& texts);
  // Black on light colours (relative luminance above 0.5), white otherwise.
  static QColor _getContrastColor(const QColor& color);

  int selectedValue() const { return selectedValue_; }
  bool isSelected(const _ColorPreset& preset) const { return preset.value == selectedValue_; }
  std::optional<size_t> selectedPresetIndex() const;
  void selectPreset(size_t index) { selectedValue_ = presets().at(index).value; }
  // Slider positions are rounded to the nearest value.
  void setSliderValue(double position);
  QString customValueText(const MidiDialogTexts& texts) const { return texts.midi_customValue(selectedValue_); }

 private:
  int selectedValue_;
};

}  // namespace quorvel
