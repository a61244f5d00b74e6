// What the main screen hands the schedule panel on each of its builds: the scenes the editor
// shows, the live flags, and the handlers through which the panel reports.
#pragma once

#include <functional>
#include <optional>

#include "app/core/models/interval_scene.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/schedule_scene.h"
#include "app/core/widgets/close_menus_signal.h"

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
  // The day type a new panel starts with; a panel that exists keeps its own.
  DayType selectedDayType = DayType::everyDay;
  std::function<void(DayType)> onDayTypeChanged;
  std::function<void(const IntervalScene&)> onMidiLearn;
  std::function<void(const IntervalScene&)> onMidiClear;
  std::function<void(const IntervalScene&, int ledColor)> onMidiColorChange;
  const CloseMenusSignal* closeMenusSignal = nullptr;
  // Only while this machine is a client connected to a server.
  std::function<void(int sceneIndex)> onImportSceneContentFromServer;
};

}  // namespace quorvel
