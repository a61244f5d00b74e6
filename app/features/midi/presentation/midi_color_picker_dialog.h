// The LED colour picker: ten named presets and a slider for any value 0-127. Apply answers the
// selected value; Cancel or a click outside the dialog answers none.
#pragma once

#include <qcoro/qcorotask.h>
#include <QtWidgets/QDialog>
#include <optional>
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

  const MidiColorPickerState& state() const { return state_; }
  std::optional<int> resultValue() const { return result_; }

  QSlider* slider() const { return slider_; }
  QLabel* customValueLabel() const { return customValue_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* cancelButton() const { return cancel_; }
  const std::vector<MidiColorSwatch*>& swatches() const { return swatches_; }

  void done(int r) override;

 private:
  void _select(size_t preset);
  void _refresh();

  const MidiDialogTexts& texts_;
  MidiColorPickerState state_;
  std::optional<int> result_;
  std::vector<MidiColorSwatch*> swatches_;
  QLabel* customValue_ = nullptr;
  QSlider* slider_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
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
