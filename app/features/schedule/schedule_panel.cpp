#include "app/features/schedule/schedule_panel.h"

namespace quorvel {

SchedulePanel::SchedulePanel(QWidget* parent) : PlaceholderView("Schedule panel", parent) {}

void SchedulePanel::setInputs(const SchedulePanelInputs& inputs) {
  inputs_ = inputs;
  if (inputs.selectedScheduleScene) {
    setDetail(QString::fromStdString(inputs.selectedScheduleScene->name));
  } else if (inputs.selectedIntervalScene) {
    setDetail(QString::fromStdString(inputs.selectedIntervalScene->name));
  } else {
    setDetail({});
  }
}

}  // namespace quorvel
