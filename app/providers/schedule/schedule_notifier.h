// The view-facing schedule state: the editor's selection (kept across restarts in three
// preference keys), whether a scheduled or interval live run is active and what it shows, two busy
// flags of the editor (a scene loading, a save), and which displays finished their video while a
// scene change waits for videos.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/core/models/interval_scene.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/schedule_scene.h"
#include "engine/notifier.h"

namespace quorvel {

class DisplayService;
class PreferencesService;
class ScheduleService;

class ScheduleState {
 public:
  bool isScheduledLiveMode = false;
  bool isIntervalLiveMode = false;
  std::optional<ScheduleScene> activeScheduleScene;
  std::optional<IntervalScene> activeIntervalScene;
  std::optional<ScheduleScene> selectedScheduleScene;
  std::optional<IntervalScene> selectedIntervalScene;
  DayType selectedDayType = DayType::everyDay;
  bool isLoadingScheduleScene = false;
  bool isSavingToScene = false;
  std::map<std::string, bool> videoCompletedMap;      // display id → finished during this wait
  std::map<std::string, int64_t> lastVideoPositions;  // display id → last seen position (ms)

  // Absent keeps the field; a clear flag wins over a value given for the same field.
  struct Changes {
    std::optional<bool> isScheduledLiveMode = {};
    std::optional<bool> isIntervalLiveMode = {};
    std::optional<ScheduleScene> activeScheduleScene = {};
    std::optional<IntervalScene> activeIntervalScene = {};
    std::optional<ScheduleScene> selectedScheduleScene = {};
    std::optional<IntervalScene> selectedIntervalScene = {};
    std::optional<DayType> selectedDayType = {};
    std::optional<bool> isLoadingScheduleScene = {};
    std::optional<bool> isSavingToScene = {};
    std::optional<std::map<std::string, bool>> videoCompletedMap = {};
    std::optional<std::map<std::string, int64_t>> lastVideoPositions = {};
    bool clearActiveScheduleScene = false;
    bool clearActiveIntervalScene = false;
    bool clearSelectedScheduleScene = false;
    bool clearSelectedIntervalScene = false;
  };
  ScheduleState copyWith(const Changes& c) const;

  // Scenes compare by their own equality (their id).
  bool operator==(const ScheduleState&) const = default;
};

class ScheduleNotifier : public qv::Notifier<ScheduleState> {
 public:
  // Loads the stored selection as soon as the current event-loop step has finished.
  ScheduleNotifier(ScheduleService& schedule, DisplayService& displays, PreferencesService& prefs);
  ~ScheduleNotifier() override;

  // Selection (the first three also store the choice).
  void selectScheduleScene(const ScheduleScene& scene);
  void selectIntervalScene(const IntervalScene& scene);
  void selectDayType(DayType dayType);
  void updateSelectedScheduleScene(const ScheduleScene& scene);
  void updateSelectedIntervalScene(const IntervalScene& scene);
  void clearSelectedScenes();

  // Written by the editor's scene loads alone (the live show director only reads it).
  void setIsLoadingScheduleScene(bool loading);
  void setIsSavingToScene(bool saving);

  // Live runs.
  void enterScheduledLiveMode(const ScheduleScene& scene);
  void enterIntervalLiveMode(const IntervalScene& scene);
  void exitScheduledLiveMode();
  void clearScheduledLiveModeFlags();
  void clearIntervalLiveModeFlags();
  void setActiveScheduleScene(const ScheduleScene& scene);
  void setActiveIntervalScene(const std::optional<IntervalScene>& scene);

  // Wait-for-videos bookkeeping.
  void markVideoCompleted(const std::string& displayId);
  void resetVideoCompletionTracking();
  // Whether every display showing a video of the scene on air has finished it; false when no
  // scene is on air or it does not wait for videos.
  bool checkAllVideosCompleted() const;

  // Written by the main screen's position polling during a wait.
  void setLastVideoPositions(std::map<std::string, int64_t> positions);

 private:
  void _loadInitialSelection();

  ScheduleService& scheduleService_;
  DisplayService& displayService_;
  PreferencesService& prefs_;
  // Expires with the notifier, so the posted initial load can tell.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
