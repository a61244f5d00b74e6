// What the main screen hands the schedule panel on each of its builds: the handlers through
// which the panel reports. What the panel shows (the schedule, the scene on air, the live flags,
// the editor's selection) it reads and follows by itself (SchedulePanelFeeds).
#pragma once

#include <functional>
#include <optional>

#include "app/core/models/interval_scene.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/schedule_scene.h"
#include "app/core/widgets/close_menus_signal.h"

namespace quorvel {

struct SchedulePanelInputs {
  std::function<void(const ScheduleScene&)> onScheduleSceneSelected;
  std::function<void(const IntervalScene&)> onIntervalSceneSelected;
  std::function<void()> onClose;
  // Called only while live in controller mode.
  std::function<void(int sceneIndex)> onGoToIntervalScene;
  // The day type a new panel starts with; later the panel follows the editor's day type.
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
