// The scene editor: name, start and end of a time-of-day scene, and its wait flag. What the
// inputs accept is SceneEditorModel's; this dialog shows the fields, the errors under them and
// the duration, and closes with the edited scene on Save (nothing on Cancel or Escape).
#pragma once

#include <QtWidgets/QDialog>
#include <optional>

#include "app/features/schedule/scene_editor_model.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class SceneEditorDialog : public QDialog {
 public:
  SceneEditorDialog(const ScheduleScene& scene, int minStartMinutes, int maxEndMinutes, QWidget* parent);

  const std::optional<ScheduleScene>& result() const { return result_; }
  const SceneEditorModel& model() const { return model_; }
  QLineEdit* nameField() const { return name_; }
  // Hours and minutes of the start (0, 1) and of the end (2, 3).
  QLineEdit* timeField(int index) const { return timeFields_[index]; }
  QLabel* startNote() const { return start_.note; }
  QLabel* endNote() const { return end_.note; }
  QLabel* durationLabel() const { return duration_; }
  QCheckBox* waitBox() const { return wait_; }
  QPushButton* saveButton() const { return save_; }
  void save();

 private:
  struct TimeInput {
    QFrame* box = nullptr;
    QLabel* note = nullptr;
  };
  QWidget* buildTimeInput(const QString& caption, int firstField, TimeInput& input);
  void refresh();
  void refreshInput(const TimeInput& input, const std::optional<SceneTimeError>& error, int minutes);

  SceneEditorModel model_;
  QLineEdit* name_;
  QLineEdit* timeFields_[4] = {};
  TimeInput start_;
  TimeInput end_;
  QLabel* duration_;
  QCheckBox* wait_;
  QPushButton* save_;
  std::optional<ScheduleScene> result_;
};

}  // namespace quorvel
