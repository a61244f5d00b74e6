// The interval scene editor: name, duration (preset chips, minutes typed, or a manual cue) and
// wait flag of an interval scene. IntervalSceneEditorModel holds the state and decides when Save
// is offered; the dialog closes with the edited scene on Save, nothing on Cancel or Escape.
#pragma once

#include <QtWidgets/QDialog>
#include <map>
#include <optional>

#include "app/features/schedule/interval_scene_editor_model.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class IntervalSceneEditorDialog : public QDialog {
 public:
  IntervalSceneEditorDialog(const IntervalScene& scene, QWidget* parent);

  const std::optional<IntervalScene>& result() const { return result_; }
  const IntervalSceneEditorModel& model() const { return model_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* minutesField() const { return minutes_; }
  // The line under the minutes field that says why they cannot be saved (hidden while they can).
  QLabel* minutesError() const { return minutesError_; }
  // The chip of a preset, or of the cue for none.
  QPushButton* chip(std::optional<int> minutes) const;
  QFrame* manualInfo() const { return manualInfo_; }
  QCheckBox* waitBox() const { return wait_; }
  QPushButton* saveButton() const { return save_; }
  void save();

 private:
  void refresh();

  IntervalSceneEditorModel model_;
  QLineEdit* name_;
  std::map<int, QPushButton*> presetChips_;
  QPushButton* cueChip_;
  QFrame* manualInfo_;
  QWidget* minutesRow_;
  QLineEdit* minutes_;
  QLabel* minutesError_;
  QCheckBox* wait_;
  QPushButton* save_;
  std::optional<IntervalScene> result_;
};

}  // namespace quorvel
