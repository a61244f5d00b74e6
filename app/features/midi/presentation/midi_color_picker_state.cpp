/*
 * Holds the preset table and the rules that turn a value into a selection, a tooltip and a legible
 * check-mark colour. The table's order is also the order of the swatches, and the dialog passes an
 * index into it to selectPreset().
 */
#include "app/features/midi/presentation/midi_color_picker_state.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

const std::array<_ColorPreset, 10>& MidiColorPickerState::presets() {
  // Built once, on first use. The values must stay distinct: selection compares values, so two
  // equal ones would both show as selected.
  static const std::array<_ColorPreset, 10> list = {{
      {127, _ColorKey::full, QColor(0xFF, 0xFF, 0xFF)},
      {5, _ColorKey::red, QColor(0xF4, 0x43, 0x36)},
      {9, _ColorKey::orange, QColor(0xFF, 0x98, 0x00)},
      {13, _ColorKey::yellow, QColor(0xFF, 0xEB, 0x3B)},
      {21, _ColorKey::green, QColor(0x4C, 0xAF, 0x50)},
      {37, _ColorKey::cyan, QColor(0x00, 0xBC, 0xD4)},
      {45, _ColorKey::blue, QColor(0x21, 0x96, 0xF3)},
      {53, _ColorKey::purple, QColor(0x9C, 0x27, 0xB0)},
      {57, _ColorKey::pink, QColor(0xE9, 0x1E, 0x63)},
      {1, _ColorKey::dim, QColor(0x9E, 0x9E, 0x9E)},
  }};
  return list;
}

QString MidiColorPickerState::_colorName(_ColorKey key, const MidiDialogTexts& t) {
  switch (key) {
    case _ColorKey::full: return t.midi_colorFull();
    case _ColorKey::red: return t.midi_colorRed();
    case _ColorKey::orange: return t.midi_colorOrange();
    case _ColorKey::yellow: return t.midi_colorYellow();
    case _ColorKey::green: return t.midi_colorGreen();
    case _ColorKey::cyan: return t.midi_colorCyan();
    case _ColorKey::blue: return t.midi_colorBlue();
    case _ColorKey::purple: return t.midi_colorPurple();
    case _ColorKey::pink: return t.midi_colorPink();
    case _ColorKey::dim: return t.midi_colorDim();
  }
  return {};
}

QString MidiColorPickerState::tooltip(const _ColorPreset& preset, const MidiDialogTexts& texts) {
  return _colorName(preset.key, texts) + QStringLiteral(" (") + QString::number(preset.value) + ')';
}

QColor MidiColorPickerState::_getContrastColor(const QColor& color) {
  // Undoes the sRGB curve of one 0-1 component, as the luminance weights apply to linear light.
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const double l = 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
  // Yellow comes to about 0.81 and gets black; red comes to about 0.24 and gets white.
  return l > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

std::optional<size_t> MidiColorPickerState::selectedPresetIndex() const {
  const auto& list = presets();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].value == selectedValue_) return i;
  // The slider can stop between presets, for example at 64.
  return std::nullopt;
}

void MidiColorPickerState::setSliderValue(double position) {
  // 63.5 becomes 64, -3 becomes 0 and 200 becomes 127.
  selectedValue_ = std::clamp(static_cast<int>(std::lround(position)), 0, 127);
}

}  // namespace quorvel
