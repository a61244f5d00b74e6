// The schedule service: owns the operator's combined schedule (stored under "schedule_data"),
// applies every edit, and while a scheduled live run is active decides which scene is on air.
// It never loads content or touches displays: it publishes its decisions as ScheduleEvents on
// one asynchronous broadcast stream. All timing runs on the qv::Clock port.
#pragma once

#include <QtCore/QDateTime>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/utils/expected_failure.h"
#include "engine/broadcast.h"
#include "engine/clock.h"
#include "engine/value.h"

namespace quorvel {

class PreferencesService;

// --- Live state -------------------------------------------------------------------------------
struct ScheduleIdle {
  bool operator==(const ScheduleIdle&) const = default;
};
struct TimeOfDayLive {
  std::optional<ScheduleScene> activeScene;
  bool operator==(const TimeOfDayLive&) const = default;
};
struct TimeOfDayWaitingForVideos {
  std::optional<ScheduleScene> currentScene;
  ScheduleScene pendingScene;
  bool operator==(const TimeOfDayWaitingForVideos&) const = default;
};
struct IntervalLive {
  int currentSceneIndex = 0;
  bool operator==(const IntervalLive&) const = default;
};
struct IntervalWaitingForVideos {
  int currentSceneIndex = 0;
  int pendingSceneIndex = 0;
  bool operator==(const IntervalWaitingForVideos&) const = default;
};
using ScheduleLiveState =
    std::variant<ScheduleIdle, TimeOfDayLive, TimeOfDayWaitingForVideos, IntervalLive, IntervalWaitingForVideos>;
std::string liveStateText(const ScheduleLiveState& s);

// --- Events -----------------------------------------------------------------------------------
struct ScheduleChangedEvent {
  CombinedSchedule schedule;
};
struct ActiveSceneChangedEvent {
  std::optional<ScheduleScene> scene;
};
struct TimeUntilNextEvent {
  std::optional<std::chrono::milliseconds> timeUntilNext;
};
struct IntervalSceneChangedEvent {
  int index = 0;
};
struct IntervalTimeRemainingEvent {
  std::optional<std::chrono::milliseconds> timeRemaining;
};
struct StopLoopingEvent {};
// An edit could not be saved and was undone: `message` names the cause in English (the logs),
// `error` is the code the operator's words are made from (saveErrorReason: an errno, or the
// settings store's own code; 0 when no code is known).
struct ScheduleSaveFailedEvent {
  std::string message;
  int error = 0;
};
using ScheduleEvent =
    std::variant<ScheduleChangedEvent, ActiveSceneChangedEvent, TimeUntilNextEvent, IntervalSceneChangedEvent,
                 IntervalTimeRemainingEvent, StopLoopingEvent, ScheduleSaveFailedEvent>;
std::string scheduleEventText(const ScheduleEvent& e);

// A save of the schedule failed. The edit is undone: memory goes back to what the store file
// holds (unless a later edit is still being saved, whose outcome settles it). It is an expected
// failure: before throwing, the service has logged it and published a ScheduleSaveFailedEvent
// for the operator (unless the service itself went away during the save, at the program's end).
class ScheduleSaveError : public ExpectedFailure {
 public:
  // `cause` in words ("no space left on the device"); `error` the code it was told from (an errno
  // or the settings store's own code, as PreferencesService reports a write; 0 when none).
  explicit ScheduleSaveError(const std::string& cause, int error = 0)
      : ExpectedFailure("The schedule could not be saved: " + cause), cause_(cause), error_(error) {}
  const std::string& cause() const { return cause_; }
  int error() const { return error_; }

 private:
  std::string cause_;
  int error_ = 0;
};

// What the last load found wrong with the stored schedule, for the operator's notice.
struct ScheduleLoadProblem {
  enum class Kind {
    unreadable,      // the default schedule is in use
    scenesSetAside,  // the scenes in `sceneNames` end before they start; the show runs without them
  };
  Kind kind = Kind::unreadable;
  std::vector<std::string> sceneNames;
  // The key of the settings store the stored text was kept under (none: it could not be kept).
  std::optional<std::string> keptUnder;
  // The whole account in English, for the logs.
  std::string message;
};

class ScheduleService {
 public:
  // Where an unreadable stored schedule is kept (the first free of this key, then ".2", ".3"…).
  static constexpr const char* kUnreadableBackupKey = "schedule_data.unreadable";

  // The process-wide instance (process clock, process settings store).
  static ScheduleService& instance();
  ScheduleService(qv::Clock& clock, PreferencesService& prefs);
  ScheduleService(const ScheduleService&) = delete;
  ScheduleService& operator=(const ScheduleService&) = delete;

  const CombinedSchedule& combinedSchedule() const { return schedule_; }
  const ScheduleLiveState& liveState() const { return liveState_; }
  std::optional<int64_t> clockOffsetMs() const { return clockOffsetMs_; }

  // When the last load found a stored schedule it could not read (or had to leave scenes out of):
  // what happened and under which key the text was kept. Handed out once, for the operator's notice.
  std::optional<ScheduleLoadProblem> takeLoadProblem() { return std::exchange(loadProblem_, std::nullopt); }

  // --- Persistence and edits (each: memory first, then save, then ScheduleChangedEvent; a save
  // that fails undoes the edit and throws ScheduleSaveError) ---
  QCoro::Task<void> initialize();
  QCoro::Task<void> reload();
  QCoro::Task<void> resetToDefaults(std::string allDaySceneName, std::string defaultIntervalSceneName);
  QCoro::Task<void> updateCombinedSchedule(CombinedSchedule schedule);
  QCoro::Task<void> updateDaySchedule(DaySchedule day);
  QCoro::Task<void> removeDaySchedule(DayType dayType);
  QCoro::Task<void> setScheduleMode(ScheduleMode mode);
  QCoro::Task<void> updateIntervalSchedule(IntervalSchedule schedule);
  QCoro::Task<void> updateIntervalScene(IntervalScene scene);
  QCoro::Task<void> addIntervalScene(std::string name, std::optional<int> atIndex = std::nullopt);
  QCoro::Task<void> deleteIntervalScene(std::string sceneId);
  QCoro::Task<void> duplicateIntervalScene(std::string sceneId);
  QCoro::Task<void> reorderIntervalScenes(int oldIndex, int newIndex);

  // --- Live control ---
  void startScheduledLive(int startSceneIndex = 0);
  void stopScheduledLive();
  void nextIntervalScene();
  void previousIntervalScene();
  void goToIntervalScene(int index);
  void notifyVideosFinished();
  void setClockOffset(std::optional<int64_t> ms);

  // --- Queries ---
  QDateTime getEffectiveTime() const;
  std::optional<ScheduleScene> getCurrentScene() const;
  std::optional<std::chrono::seconds> getTimeUntilNextTransition() const;
  std::optional<IntervalScene> currentIntervalScene() const;
  std::optional<std::chrono::milliseconds> getIntervalTimeRemaining() const;
  bool isWaitingForVideos() const;
  bool isIdle() const { return std::holds_alternative<ScheduleIdle>(liveState_); }

  // --- Streams (views of the one broadcast stream) ---
  [[nodiscard]] qv::Subscription eventStream(std::function<void(const ScheduleEvent&)> fn);
  [[nodiscard]] qv::Subscription scheduleChangedStream(std::function<void(const CombinedSchedule&)> fn);
  [[nodiscard]] qv::Subscription activeSceneStream(std::function<void(const std::optional<ScheduleScene>&)> fn);
  [[nodiscard]] qv::Subscription intervalSceneStream(std::function<void(int)> fn);
  [[nodiscard]] qv::Subscription stopLoopingStream(std::function<void()> fn);
  // Every edit whose save failed, from whatever screen made it: its English account (the logs),
  // or the whole event, whose code gives the operator's words.
  [[nodiscard]] qv::Subscription saveFailureStream(std::function<void(const std::string&)> fn);
  [[nodiscard]] qv::Subscription saveFailureStream(std::function<void(const ScheduleSaveFailedEvent&)> fn);
  // Each time the stored schedule was read into memory (initialize, reload). The first read,
  // at start-up, is no ScheduleChangedEvent (the main screen loads its scene by itself then); a
  // view that shows the schedule redraws on it.
  [[nodiscard]] qv::Subscription loadedStream(std::function<void()> fn);

 private:
  // Reads the stored schedule and takes it as what the store file holds.
  void loadFromPreferences();
  void loadStoredSchedule();
  // Keeps a stored schedule text under the backup key; answers the key, or none when it could
  // not be stored.
  std::optional<std::string> keepStoredTextAside(const qv::Value& raw);
  QCoro::Task<void> saveToPreferences(std::string text);
  // Replaces the schedule in memory; answers true when the interval scene on air is gone.
  bool replaceSchedule(CombinedSchedule next);
  // Replaces the schedule, awaits the save, announces the change, then runs `after`. A failed
  // save puts the last saved schedule back (in memory and in the store) and throws.
  QCoro::Task<void> commitEdit(CombinedSchedule next, std::function<void()> after);
  void rollBackToSaved();
  // Announces a schedule that changed underneath the interval engine.
  void announceReplaced(bool onAirSceneGone);
  CombinedSchedule withTimeOfDay(Schedule schedule) const;
  CombinedSchedule withInterval(IntervalSchedule schedule) const;
  void publish(ScheduleEvent e) { events_.add(std::move(e)); }
  int64_t effectiveNowMs() const;
  // The instant the time-of-day scene on air at `nowMs` ends, or none in a gap.
  std::optional<int64_t> nextBoundaryMs(int64_t nowMs) const;

  // Time-of-day engine.
  void scheduleNextTransition();
  void onTransition();
  void startCountdownTimer();
  // Interval engine.
  void startIntervalTimer();
  void startIntervalCountdownTimer();
  void onIntervalTransition();
  void requestIntervalTransition(int from, int to);
  void performIntervalTransitionTo(int index);
  int intervalCount() const { return static_cast<int>(schedule_.intervalSchedule.scenes.size()); }
  std::string modeText() const;

  qv::Clock& clock_;
  PreferencesService& prefs_;
  CombinedSchedule schedule_;
  ScheduleLiveState liveState_ = ScheduleIdle{};
  std::optional<int64_t> clockOffsetMs_;
  qv::Timer transitionTimer_;
  qv::Timer countdownTimer_;
  qv::Timer intervalTimer_;
  std::optional<int64_t> intervalStartSteadyMs_;
  std::optional<ScheduleLoadProblem> loadProblem_;
  // What the store file holds: the schedule as read or last saved, and the stored value itself
  // (none when nothing was stored), put back when a save fails.
  CombinedSchedule saved_;
  std::optional<qv::Value> savedValue_;
  uint64_t edits_ = 0;      // counts edits, so a failed save knows whether a later one follows
  uint64_t savedEdit_ = 0;  // the edit saved_ comes from
  qv::Broadcast<ScheduleEvent> events_;
  qv::Broadcast<int> loaded_;                              // no value: the schedule is read from combinedSchedule()
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // edits check it after their save
};

}  // namespace quorvel
