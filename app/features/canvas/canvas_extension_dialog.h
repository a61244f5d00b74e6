// The modal dialog in which the operator sets the global canvas extension: one margin field per
// side laid out as a cross around the local displays, step buttons for 1080p and 4K cells, Reset,
// Cancel and Apply. Nothing is applied before Apply, which hands the new extension to the apply
// callback once and closes the dialog.
#pragma once

#include <QtWidgets/QDialog>
#include <array>
#include <functional>

#include "app/features/canvas/canvas_extension_model.h"

class QLineEdit;

namespace quorvel {

class CanvasExtensionDialog : public QDialog {
  Q_OBJECT

 public:
  using ApplyCallback = std::function<void(const GlobalCanvasExtension&)>;
  CanvasExtensionDialog(const GlobalCanvasExtension& initial, ApplyCallback onApply, QWidget* parent);

  QLineEdit* field(CanvasExtensionModel::Side side) const { return fields_[static_cast<size_t>(side)]; }
  // The step button "-L", "+B", ... of a preset row (0: 1080p, 1: 4K).
  class QPushButton* stepButton(int row, const QString& label) const;
  void applyAndClose();
  void resetAll();

 private:
  void adjustValue(CanvasExtensionModel::Side side, int delta);
  void syncFromModel();

  CanvasExtensionModel model_;
  ApplyCallback onApply_;
  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace quorvel
