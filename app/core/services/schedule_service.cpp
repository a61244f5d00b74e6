#include "app/core/services/schedule_service.h"

#include <QtCore/QDebug>
#include <QtCore/QTimeZone>
#include <algorithm>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"

namespace quorvel {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string sceneText(const std::optional<ScheduleScene>& s) { return s ? s->name : "null"; }

template <typename D>
std::string secondsText(const std::optional<D>& d) {
  if (!d) return "null";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*d).count());
}

void console(const std::string& line) { qDebug().noquote() << QString::fromStdString("Quorvel: " + line); }

// Local wall-clock instant at which a day's minute begins (minute 1440 is the next midnight).
// Built from the calendar, not from minute arithmetic, so daylight-saving days come out right.
int64_t localMinuteInstantMs(const QDate& day, int minuteOfDay) {
  QDate d = day;
  if (minuteOfDay >= 1440) {
    d = d.addDays(minuteOfDay / 1440);
    minuteOfDay %= 1440;
  }
  return QDateTime(d, QTime(minuteOfDay / 60, minuteOfDay % 60)).toMSecsSinceEpoch();
}

}  // namespace

std::string liveStateText(const ScheduleLiveState& s) {
  return std::visit(Overloaded{
                        [](const ScheduleIdle&) -> std::string { return "Idle"; },
                        [](const TimeOfDayLive& t) { return "TimeOfDayLive(activeScene: " + sceneText(t.activeScene) + ")"; },
                        [](const TimeOfDayWaitingForVideos& t) {
                          return "TimeOfDayWaitingForVideos(active: " + sceneText(t.currentScene) +
                                 ", pending: " + t.pendingScene.name + ")";
                        },
                        [](const IntervalLive& i) {
                          return "IntervalLive(currentSceneIndex: " + std::to_string(i.currentSceneIndex) + ")";
                        },
                        [](const IntervalWaitingForVideos& i) {
                          return "IntervalWaitingForVideos(current: " + std::to_string(i.currentSceneIndex) +
                                 ", pending: " + std::to_string(i.pendingSceneIndex) + ")";
                        },
                    },
                    s);
}

std::string scheduleEventText(const ScheduleEvent& e) {
  return std::visit(
      Overloaded{
          [](const ScheduleChangedEvent& c) {
            return "ScheduleChangedEvent(mode: ScheduleMode." + enumName(c.schedule.activeMode) + ")";
          },
          [](const ActiveSceneChangedEvent& a) { return "ActiveSceneChangedEvent(scene: " + sceneText(a.scene) + ")"; },
          [](const TimeUntilNextEvent& t) { return "TimeUntilNextEvent(" + secondsText(t.timeUntilNext) + "s)"; },
          [](const IntervalSceneChangedEvent& i) { return "IntervalSceneChangedEvent(index: " + std::to_string(i.index) + ")"; },
          [](const IntervalTimeRemainingEvent& t) {
            return "IntervalTimeRemainingEvent(" + secondsText(t.timeRemaining) + "s)";
          },
          [](const StopLoopingEvent&) -> std::string { return "StopLoopingEvent"; },
      },
      e);
}

ScheduleService& ScheduleService::instance() {
  static ScheduleService* s = new ScheduleService(qv::Clock::instance(), PreferencesService::instance());
  return *s;
}

ScheduleService::ScheduleService(qv::Clock& clock, PreferencesService& prefs)
    : clock_(clock), prefs_(prefs), schedule_(CombinedSchedule::defaultSchedule()) {}

std::string ScheduleService::modeText() const { return "ScheduleMode." + enumName(schedule_.activeMode); }

// --- Persistence --------------------------------------------------------------------------------

void ScheduleService::loadFromPreferences() {
  schedule_ = CombinedSchedule::defaultSchedule();
  if (!prefs_.isOpen()) return;
  const auto raw = prefs_.getRaw(prefkeys::kScheduleData);
  if (!raw || raw->isNull()) return;
  std::string text;
  std::string error;
  if (raw->isString()) {
    text = raw->asString();
    if (text.empty()) return;
    auto parsed = parseCombinedSchedule(text);
    if (parsed.schedule) {
      schedule_ = std::move(*parsed.schedule);
      return;
    }
    error = parsed.error;
  } else {
    error = "stored value is not a text";
  }
  // The operator's show must not vanish on the next save: keep what was stored under a key of
  // its own (never over an earlier backup), log it and hand the problem to the operator.
  std::string key = kUnreadableBackupKey;
  for (int n = 2; prefs_.containsKey(key); ++n) {
    const auto existing = prefs_.getRaw(key);
    if (existing && *existing == *raw) break;  // the same text is already kept
    key = std::string(kUnreadableBackupKey) + "." + std::to_string(n);
  }
  const bool kept = prefs_.setRaw(key, *raw);
  const std::string message = "The stored schedule could not be read (" + error + "); " +
                              (kept ? "it was kept under \"" + key + "\"" : "it could not be kept aside") +
                              " and the default schedule is in use.";
  FileLogService::instance().error("SCHEDULE", message);
  loadProblem_ = message;
}

void ScheduleService::saveToPreferences() {
  if (!prefs_.isOpen()) return;
  if (!prefs_.setString(prefkeys::kScheduleData, schedule_.toJsonText())) {
    throw ScheduleSaveError("The schedule could not be saved.");
  }
}

void ScheduleService::commitEdit(CombinedSchedule next, const std::function<void()>& after) {
  schedule_ = std::move(next);
  saveToPreferences();
  publish(ScheduleChangedEvent{schedule_});
  if (after) after();
}

QCoro::Task<void> ScheduleService::initialize() {
  loadFromPreferences();
  co_return;
}

QCoro::Task<void> ScheduleService::reload() {
  loadFromPreferences();
  publish(ScheduleChangedEvent{schedule_});
  co_return;
}

QCoro::Task<void> ScheduleService::resetToDefaults(std::string allDaySceneName, std::string defaultIntervalSceneName) {
  commitEdit(CombinedSchedule::defaultSchedule(allDaySceneName, defaultIntervalSceneName), [this] {
    if (std::holds_alternative<IntervalLive>(liveState_)) liveState_ = IntervalLive{0};
  });
  co_return;
}

QCoro::Task<void> ScheduleService::updateCombinedSchedule(CombinedSchedule schedule) {
  commitEdit(std::move(schedule), [this] {
    if (!isIdle() && schedule_.activeMode == ScheduleMode::timeOfDay) scheduleNextTransition();
  });
  co_return;
}

QCoro::Task<void> ScheduleService::updateDaySchedule(DaySchedule day) {
  const DayType edited = day.dayType;
  CombinedSchedule next = schedule_.copyWith({.timeOfDaySchedule = schedule_.timeOfDaySchedule.updateDaySchedule(day)});
  commitEdit(std::move(next), [this, edited] {
    if (isIdle() || schedule_.activeMode != ScheduleMode::timeOfDay) return;
    const DaySchedule inEffect =
        schedule_.timeOfDaySchedule.getEffectiveScheduleForWeekday(getEffectiveTime().date().dayOfWeek());
    if (inEffect.dayType == edited || edited == DayType::everyDay) scheduleNextTransition();
  });
  co_return;
}

QCoro::Task<void> ScheduleService::removeDaySchedule(DayType dayType) {
  commitEdit(schedule_.copyWith({.timeOfDaySchedule = schedule_.timeOfDaySchedule.removeDaySchedule(dayType)}));
  co_return;
}

QCoro::Task<void> ScheduleService::setScheduleMode(ScheduleMode mode) {
  if (schedule_.activeMode == mode) co_return;
  commitEdit(schedule_.copyWith({.activeMode = mode}));
  co_return;
}

QCoro::Task<void> ScheduleService::updateIntervalSchedule(IntervalSchedule schedule) {
  commitEdit(schedule_.copyWith({.intervalSchedule = std::move(schedule)}));
  co_return;
}

QCoro::Task<void> ScheduleService::updateIntervalScene(IntervalScene scene) {
  const std::string id = scene.id;
  commitEdit(schedule_.copyWith({.intervalSchedule = schedule_.intervalSchedule.updateScene(scene)}), [this, id] {
    if (isIdle() || schedule_.activeMode != ScheduleMode::interval) return;
    const auto current = currentIntervalScene();
    if (current && current->id == id) {
      startIntervalTimer();
      startIntervalCountdownTimer();
    }
  });
  co_return;
}

QCoro::Task<void> ScheduleService::addIntervalScene(std::string name, std::optional<int> atIndex) {
  commitEdit(schedule_.copyWith({.intervalSchedule = schedule_.intervalSchedule.addScene(atIndex, name)}));
  co_return;
}

QCoro::Task<void> ScheduleService::deleteIntervalScene(std::string sceneId) {
  if (intervalCount() <= 1) co_return;
  const auto current = currentIntervalScene();
  const bool wasCurrent = current && current->id == sceneId;
  CombinedSchedule next = schedule_.copyWith({.intervalSchedule = schedule_.intervalSchedule.deleteScene(sceneId)});
  const int newCount = static_cast<int>(next.intervalSchedule.scenes.size());
  if (auto* live = std::get_if<IntervalLive>(&liveState_); live && live->currentSceneIndex >= newCount) {
    liveState_ = IntervalLive{newCount - 1};
  }
  commitEdit(std::move(next), [this, wasCurrent] {
    if (auto* live = std::get_if<IntervalLive>(&liveState_); live && wasCurrent) {
      publish(IntervalSceneChangedEvent{live->currentSceneIndex});
      startIntervalTimer();
      startIntervalCountdownTimer();
    }
  });
  co_return;
}

QCoro::Task<void> ScheduleService::duplicateIntervalScene(std::string sceneId) {
  commitEdit(schedule_.copyWith({.intervalSchedule = schedule_.intervalSchedule.duplicateScene(sceneId)}));
  co_return;
}

QCoro::Task<void> ScheduleService::reorderIntervalScenes(int oldIndex, int newIndex) {
  commitEdit(
      schedule_.copyWith({.intervalSchedule = schedule_.intervalSchedule.reorderScenes(oldIndex, newIndex)}));
  co_return;
}

// --- Queries ------------------------------------------------------------------------------------

int64_t ScheduleService::effectiveNowMs() const { return clock_.wallNowMs() + clockOffsetMs_.value_or(0); }

QDateTime ScheduleService::getEffectiveTime() const { return QDateTime::fromMSecsSinceEpoch(effectiveNowMs()); }

std::optional<ScheduleScene> ScheduleService::getCurrentScene() const {
  return schedule_.timeOfDaySchedule.getCurrentScene(getEffectiveTime());
}

std::optional<std::chrono::seconds> ScheduleService::getTimeUntilNextTransition() const {
  return schedule_.timeOfDaySchedule.getTimeUntilNextTransition(getEffectiveTime());
}

std::optional<IntervalScene> ScheduleService::currentIntervalScene() const {
  int index = 0;
  if (auto* l = std::get_if<IntervalLive>(&liveState_)) index = l->currentSceneIndex;
  if (auto* w = std::get_if<IntervalWaitingForVideos>(&liveState_)) index = w->currentSceneIndex;
  if (index < 0 || index >= intervalCount()) return std::nullopt;
  return schedule_.intervalSchedule.scenes[static_cast<size_t>(index)];
}

std::optional<std::chrono::milliseconds> ScheduleService::getIntervalTimeRemaining() const {
  if (isIdle() || schedule_.activeMode != ScheduleMode::interval || !intervalStartSteadyMs_) return std::nullopt;
  const auto scene = currentIntervalScene();
  if (!scene || !scene->durationMinutes) return std::nullopt;
  const int64_t total = int64_t(*scene->durationMinutes) * 60'000;
  const int64_t elapsed = clock_.steadyNowMs() - *intervalStartSteadyMs_;
  return std::chrono::milliseconds(std::max<int64_t>(0, total - elapsed));
}

bool ScheduleService::isWaitingForVideos() const {
  return std::holds_alternative<TimeOfDayWaitingForVideos>(liveState_) ||
         std::holds_alternative<IntervalWaitingForVideos>(liveState_);
}

// --- Streams ------------------------------------------------------------------------------------

qv::Subscription ScheduleService::eventStream(std::function<void(const ScheduleEvent&)> fn) {
  return events_.subscribe(std::move(fn));
}

qv::Subscription ScheduleService::scheduleChangedStream(std::function<void(const CombinedSchedule&)> fn) {
  return events_.subscribe([fn = std::move(fn)](const ScheduleEvent& e) {
    if (auto* c = std::get_if<ScheduleChangedEvent>(&e)) fn(c->schedule);
  });
}

qv::Subscription ScheduleService::activeSceneStream(std::function<void(const std::optional<ScheduleScene>&)> fn) {
  return events_.subscribe([fn = std::move(fn)](const ScheduleEvent& e) {
    if (auto* a = std::get_if<ActiveSceneChangedEvent>(&e)) fn(a->scene);
  });
}

qv::Subscription ScheduleService::intervalSceneStream(std::function<void(int)> fn) {
  return events_.subscribe([fn = std::move(fn)](const ScheduleEvent& e) {
    if (auto* i = std::get_if<IntervalSceneChangedEvent>(&e)) fn(i->index);
  });
}

qv::Subscription ScheduleService::stopLoopingStream(std::function<void()> fn) {
  return events_.subscribe([fn = std::move(fn)](const ScheduleEvent& e) {
    if (std::holds_alternative<StopLoopingEvent>(e)) fn();
  });
}

// --- Time-of-day engine -------------------------------------------------------------------------

void ScheduleService::scheduleNextTransition() {
  transitionTimer_.cancel();
  const QDateTime now = getEffectiveTime();
  const auto scene = schedule_.timeOfDaySchedule.getCurrentScene(now);
  if (!scene) {
    // In a gap nothing ends; look again shortly and let the handler put the next scene on air.
    transitionTimer_ = clock_.singleShot(1000, [this] { onTransition(); });
    return;
  }
  // The boundary as an absolute instant (a daylight-saving day has a 23- or 25-hour clock face),
  // measured from the start of the current second, plus 100 ms so the handler lands inside the
  // new minute.
  const int64_t nowMs = effectiveNowMs();
  const int64_t secondStartMs = nowMs - (((nowMs % 1000) + 1000) % 1000);
  const int64_t endMs = localMinuteInstantMs(now.date(), scene->endMinutes);
  const int64_t d = endMs - secondStartMs;
  if (d < 0) {
    transitionTimer_ = clock_.singleShot(1000, [this] { onTransition(); });
    return;
  }
  transitionTimer_ = clock_.singleShot(d + 100, [this] { onTransition(); });
}

void ScheduleService::onTransition() {
  if (std::holds_alternative<TimeOfDayWaitingForVideos>(liveState_)) {
    // The switch waits for videos; keep following the clock so the engine is not left without a
    // timer if the wait outlasts the next boundary.
    scheduleNextTransition();
    return;
  }
  auto* live = std::get_if<TimeOfDayLive>(&liveState_);
  if (!live) return;
  const auto next = getCurrentScene();
  const auto old = live->activeScene;
  const bool same = (!next && !old) || (next && old && next->id == old->id);
  if (!same) {
    if (!old || !old->waitForVideos || !next) {
      liveState_ = TimeOfDayLive{next};
      publish(ActiveSceneChangedEvent{next});
    } else {
      liveState_ = TimeOfDayWaitingForVideos{old, *next};
      console("Time-of-day transition waiting for videos to finish (current: " + old->name + ", pending: " +
              next->name + ")");
      publish(StopLoopingEvent{});
    }
  }
  scheduleNextTransition();
}

void ScheduleService::startCountdownTimer() {
  countdownTimer_.cancel();
  publish(TimeUntilNextEvent{getTimeUntilNextTransition()});
  countdownTimer_ = clock_.periodic(1000, [this] {
    if (std::holds_alternative<TimeOfDayLive>(liveState_) ||
        std::holds_alternative<TimeOfDayWaitingForVideos>(liveState_)) {
      publish(TimeUntilNextEvent{getTimeUntilNextTransition()});
    }
  });
}

// --- Interval engine ----------------------------------------------------------------------------

void ScheduleService::startIntervalTimer() {
  intervalTimer_.cancel();
  intervalStartSteadyMs_ = clock_.steadyNowMs();
  const auto scene = currentIntervalScene();
  console("_startIntervalTimer - scene=" + (scene ? scene->name : std::string("null")) +
          ", waitForVideos=" + (scene && scene->waitForVideos ? "true" : "false") +
          ", isManual=" + (!scene || !scene->durationMinutes ? "true" : "false"));
  if (scene && scene->durationMinutes) {
    const int64_t ms = int64_t(*scene->durationMinutes) * 60'000;
    console("_startIntervalTimer - starting timer for " + std::to_string(ms / 1000) + "s");
    intervalTimer_ = clock_.singleShot(ms, [this] { onIntervalTransition(); });
  } else {
    publish(IntervalTimeRemainingEvent{std::nullopt});
  }
}

void ScheduleService::startIntervalCountdownTimer() {
  countdownTimer_.cancel();
  publish(IntervalTimeRemainingEvent{getIntervalTimeRemaining()});
  countdownTimer_ = clock_.periodic(1000, [this] {
    if (std::holds_alternative<IntervalLive>(liveState_) ||
        std::holds_alternative<IntervalWaitingForVideos>(liveState_)) {
      publish(IntervalTimeRemainingEvent{getIntervalTimeRemaining()});
    }
  });
}

void ScheduleService::onIntervalTransition() {
  console("_onIntervalTransition called - state=" + liveStateText(liveState_) + ", activeMode=" + modeText());
  if (auto* live = std::get_if<IntervalLive>(&liveState_)) {
    const int i = live->currentSceneIndex;
    requestIntervalTransition(i, schedule_.intervalSchedule.getNextIndex(i));
  }
}

void ScheduleService::requestIntervalTransition(int from, int to) {
  const bool validFrom = from >= 0 && from < intervalCount();
  if (!validFrom || !schedule_.intervalSchedule.scenes[static_cast<size_t>(from)].waitForVideos) {
    performIntervalTransitionTo(to);
    return;
  }
  console("Interval transition requested to " + std::to_string(to) + " - waiting for videos to finish");
  liveState_ = IntervalWaitingForVideos{from, to};
  intervalTimer_.cancel();
  publish(StopLoopingEvent{});
}

void ScheduleService::performIntervalTransitionTo(int index) {
  liveState_ = IntervalLive{index};
  publish(IntervalSceneChangedEvent{index});
  startIntervalTimer();
  startIntervalCountdownTimer();
}

void ScheduleService::nextIntervalScene() {
  console("nextIntervalScene called - state=" + liveStateText(liveState_) + ", activeMode=" + modeText());
  auto* live = std::get_if<IntervalLive>(&liveState_);
  const int count = intervalCount();
  if (!live || count == 0) return;
  requestIntervalTransition(live->currentSceneIndex, (live->currentSceneIndex + 1) % count);
}

void ScheduleService::previousIntervalScene() {
  console("previousIntervalScene called - state=" + liveStateText(liveState_) + ", activeMode=" + modeText());
  auto* live = std::get_if<IntervalLive>(&liveState_);
  const int count = intervalCount();
  if (!live || count == 0) return;
  requestIntervalTransition(live->currentSceneIndex, (live->currentSceneIndex + count - 1) % count);
}

void ScheduleService::goToIntervalScene(int index) {
  console("goToIntervalScene(" + std::to_string(index) + ") called - state=" + liveStateText(liveState_) +
          ", activeMode=" + modeText());
  auto* live = std::get_if<IntervalLive>(&liveState_);
  if (!live || index < 0 || index >= intervalCount() || index == live->currentSceneIndex) return;
  requestIntervalTransition(live->currentSceneIndex, index);
}

// --- Start, stop, waits, offset -----------------------------------------------------------------

void ScheduleService::startScheduledLive(int startSceneIndex) {
  console("startScheduledLive called - startSceneIndex=" + std::to_string(startSceneIndex) +
          ", state=" + liveStateText(liveState_) + ", activeMode=" + modeText());
  if (!isIdle()) return;
  if (schedule_.activeMode == ScheduleMode::timeOfDay) {
    const auto scene = getCurrentScene();
    liveState_ = TimeOfDayLive{scene};
    console("State -> " + liveStateText(liveState_));
    publish(ActiveSceneChangedEvent{scene});
    scheduleNextTransition();
    startCountdownTimer();
    return;
  }
  const int count = intervalCount();
  if (count == 0) return;
  const int index = std::clamp(startSceneIndex, 0, count - 1);
  liveState_ = IntervalLive{index};
  console("State -> " + liveStateText(liveState_));
  publish(IntervalSceneChangedEvent{index});
  startIntervalTimer();
  startIntervalCountdownTimer();
}

void ScheduleService::stopScheduledLive() {
  liveState_ = ScheduleIdle{};
  transitionTimer_.cancel();
  countdownTimer_.cancel();
  intervalTimer_.cancel();
  intervalStartSteadyMs_.reset();
  publish(ActiveSceneChangedEvent{std::nullopt});
  publish(TimeUntilNextEvent{std::nullopt});
  publish(IntervalTimeRemainingEvent{std::nullopt});
}

void ScheduleService::notifyVideosFinished() {
  if (auto* w = std::get_if<TimeOfDayWaitingForVideos>(&liveState_)) {
    const ScheduleScene pending = w->pendingScene;
    console("Videos finished, performing time-of-day transition to " + pending.name);
    liveState_ = TimeOfDayLive{pending};
    publish(ActiveSceneChangedEvent{pending});
  } else if (auto* iw = std::get_if<IntervalWaitingForVideos>(&liveState_)) {
    const int pending = iw->pendingSceneIndex;
    console("Videos finished, performing interval transition to scene " + std::to_string(pending));
    performIntervalTransitionTo(pending);
  }
}

void ScheduleService::setClockOffset(std::optional<int64_t> ms) {
  clockOffsetMs_ = ms;
  if (!isIdle()) scheduleNextTransition();
}

}  // namespace quorvel
