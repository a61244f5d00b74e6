// The LED colour picker: ten named presets and a slider for any value 0-127. Apply answers the
// selected value; Cancel or a click outside the dialog answers none.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "app/features/midi/presentation/midi_color_picker_state.h"

class QLabel;
class QPushButton;
class QSlider;

namespace quorvel {

class MidiColorSwatch;

class MidiColorPickerDialog : public QDialog {
  Q_OBJECT

 public:
  MidiColorPickerDialog(int ledColor, const MidiDialogTexts& texts, QWidget* parent = nullptr);

  static QCoro::Task<std::optional<int>> show(QWidget* context, int ledColor, const MidiDialogTexts& texts);
  // The same with the texts of the message catalogue in scope of `context`.
  static QCoro::Task<std::optional<int>> show(QWidget* context, int ledColor);

  const MidiColorPickerState& state() const { return _state; }
  std::optional<int> resultValue() const { return _result; }

  QSlider* slider() const { return _slider; }
  QLabel* customValueLabel() const { return _customValue; }
  QPushButton* applyButton() const { return _apply; }
  QPushButton* cancelButton() const { return _cancel; }
  const std::vector<MidiColorSwatch*>& swatches() const { return _swatches; }

  void done(int r) override;

 private:
  void _select(size_t preset);
  void _refresh();

  const MidiDialogTexts& _texts;
  MidiColorPickerState _state;
  std::optional<int> _result;
  std::vector<MidiColorSwatch*> _swatches;
  QLabel* _customValue = nullptr;
  QSlider* _slider = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _apply = nullptr;
};

// One 44 × 44 preset square.
class MidiColorSwatch : public QWidget {
  Q_OBJECT

 public:
  MidiColorSwatch(const _ColorPreset& preset, QWidget* parent);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  _ColorPreset preset_;
  bool selected_ = false;
};

}  // namespace quorvel
