// The schedule panel at the left of the main window (272 px and a 1 px divider): day schedules,
// interval scenes and their editors. This piece of work fixes the inputs the main screen hands
// it; the panel is built with the schedule editor, and a placeholder stands in its place until
// then (with the close action, so the panel can still be hidden from inside it).
#pragma once

#include <functional>
#include <optional>

#include "app/core/models/interval_scene.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/schedule_scene.h"
#include "app/core/widgets/close_menus_signal.h"
#include "app/core/widgets/placeholder_view.h"

namespace quorvel {

struct SchedulePanelInputs {
  std::optional<ScheduleScene> selectedScheduleScene;
  std::function<void(const ScheduleScene&)> onScheduleSceneSelected;
  std::optional<IntervalScene> selectedIntervalScene;
  std::function<void(const IntervalScene&)> onIntervalSceneSelected;
  std::function<void()> onClose;
  bool isLive = false;
  bool isControllerLive = false;
  // Only while live in controller mode.
  std::function<void(int sceneIndex)> onGoToIntervalScene;
  DayType selectedDayType = DayType::everyDay;
  std::function<void(DayType)> onDayTypeChanged;
  std::function<void(const IntervalScene&)> onMidiLearn;
  std::function<void(const IntervalScene&)> onMidiClear;
  std::function<void(const IntervalScene&, int ledColor)> onMidiColorChange;
  const CloseMenusSignal* closeMenusSignal = nullptr;
  // Only while this machine is a client connected to a server.
  std::function<void(int sceneIndex)> onImportSceneContentFromServer;
};

class SchedulePanel : public PlaceholderView {
 public:
  explicit SchedulePanel(QWidget* parent = nullptr);
  void setInputs(const SchedulePanelInputs& inputs);
  const SchedulePanelInputs& inputs() const { return inputs_; }

 private:
  SchedulePanelInputs inputs_;
};

}  // namespace quorvel
