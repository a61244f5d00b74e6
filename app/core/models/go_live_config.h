// The options of one Go Live request.
#pragma once

#include <optional>
#include <string>

#include "app/core/models/model_enums.h"

namespace quorvel {

struct GoLiveConfig {
  // Preview players on the main screen instead of full-screen output.
  bool controllerMode = false;
  // None: go live without running a schedule (in controller mode the active mode is taken).
  std::optional<GoLiveScheduleType> scheduleType;
  bool startFromBeginning = false;

  bool operator==(const GoLiveConfig&) const = default;
  std::string toString() const;

  // The fixed requests the main screen issues.
  static GoLiveConfig timeOfDayFromBeginning() { return {false, GoLiveScheduleType::timeOfDay, true}; }
  static GoLiveConfig intervalFromBeginning() { return {false, GoLiveScheduleType::interval, true}; }
  static GoLiveConfig intervalResume() { return {false, GoLiveScheduleType::interval, false}; }
  static GoLiveConfig noScheduleFromBeginning() { return {false, std::nullopt, true}; }
  static GoLiveConfig controllerResume() { return {true, std::nullopt, false}; }
};

}  // namespace quorvel
