// The interval schedule: an ordered list of scenes stepped through by timer, hand or MIDI.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/interval_scene.h"

namespace quorvel {

class IntervalSchedule {
 public:
  std::vector<IntervalScene> scenes;  // at least one after parsing or creating a default

  static IntervalSchedule defaultSchedule(const std::string& defaultSceneName = "Scene 1");
  static IntervalSchedule fromScheduleScenes(const std::vector<ScheduleScene>& scenes);

  // Wrapping steps; 0 for an empty list.
  int getNextIndex(int index) const;
  int getPreviousIndex(int index) const;
  const IntervalScene* findScene(const std::string& id) const;

  bool hasContent() const;
  bool isEmpty() const;  // exactly one scene and no content

  // Editing operations. An operation that cannot be carried out returns the schedule unchanged.
  IntervalSchedule addScene(std::optional<int> atIndex, const std::string& name) const;
  IntervalSchedule deleteScene(const std::string& id) const;
  IntervalSchedule deleteScenes(const std::vector<std::string>& ids) const;
  IntervalSchedule duplicateScene(const std::string& id) const;
  IntervalSchedule updateScene(const IntervalScene& scene) const;
  IntervalSchedule updateScenes(const std::vector<std::string>& ids,
                                const std::function<IntervalScene(const IntervalScene&)>& transform) const;
  IntervalSchedule reorderScenes(int from, int to) const;

  std::string toString() const;

  Json toJson() const;
  static IntervalSchedule fromJson(const Json& json);
};

}  // namespace quorvel
