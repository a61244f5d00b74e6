#include "app/core/services/schedule_service.h"

#include <QtCore/QDebug>
#include <QtCore/QTimeZone>
#include <algorithm>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/file_log_service.h"
#include "engine/log.h"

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

// Daylight-saving days: the engine works on absolute instants. Only instant-to-local conversions
// are used (deterministic); building a local date and time back into an instant is ambiguous in
// the repeated autumn hour and undefined in the spring gap, and its result may depend on earlier
// conversions in the process.
int64_t utcOffsetMsAt(int64_t instantMs) {
  return int64_t(QDateTime::fromMSecsSinceEpoch(instantMs).offsetFromUtc()) * 1000;
}

// A local date and minute of the day as milliseconds on a time-zone-free wall clock (minute 1440
// is the next midnight).
int64_t wallMsOf(const QDate& day, int minuteOfDay) {
  return QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + int64_t(minuteOfDay) * 60'000;
}

// The first instant at or after `fromMs` whose local wall-clock time has reached `targetWallMs`:
// a boundary inside the spring gap comes when the clock jumps past it; in the repeated autumn
// hour the clock face is followed from where it stands now.
int64_t firstInstantReaching(int64_t fromMs, int64_t targetWallMs) {
  int64_t start = fromMs;
  for (int segment = 0; segment < 8; ++segment) {
    const int64_t offset = utcOffsetMsAt(start);
    if (start + offset >= targetWallMs) return start;
    const int64_t reached = targetWallMs - offset;  // where the target falls if the offset holds
    if (utcOffsetMsAt(reached) == offset) return reached;
    // The offset changes on the way: find the first instant of the next offset and go on from
    // there.
    int64_t lo = start, hi = reached;
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (utcOffsetMsAt(mid) == offset ? lo : hi) = mid;
    }
    start = hi;
  }
  return start;
}

int64_t secondStartMs(int64_t ms) { return ms - (((ms % 1000) + 1000) % 1000); }

std::optional<std::string> intervalSceneId(const IntervalSchedule& schedule, int index) {
  if (index < 0 || index >= static_cast<int>(schedule.scenes.size())) return std::nullopt;
  return schedule.scenes[static_cast<size_t>(index)].id;
}

std::optional<int> intervalIndexOf(const IntervalSchedule& schedule, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (size_t i = 0; i < schedule.scenes.size(); ++i)
    if (schedule.scenes[i].id == *id) return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace

std::string liveStateText(const ScheduleLiveState& s) {
  return std::visit(
      Overloaded{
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
          [](const IntervalSceneChangedEvent& i) {
            return "IntervalSceneChangedEvent(index: " + std::to_string(i.index) + ")";
          },
          [](const IntervalTimeRemainingEvent& t) {
            return "IntervalTimeRemainingEvent(" + secondsText(t.timeRemaining) + "s)";
          },
          [](const StopLoopingEvent&) -> std::string { return "StopLoopingEvent"; },
          [](const ScheduleSaveFailedEvent& f) { return "ScheduleSaveFailedEvent(" + f.message + ")"; },
      },
      e);
}

ScheduleService& ScheduleService::instance() {
  static ScheduleService* s = new ScheduleService(qv::Clock::instance(), PreferencesService::instance());
  return *s;
}

ScheduleService::ScheduleService(qv::Clock& clock, PreferencesService& prefs)
    : clock_(clock), prefs_(prefs), schedule_(CombinedSchedule::defaultSchedule()), saved_(schedule_) {}

std::string ScheduleService::modeText() const { return "ScheduleMode." + enumName(schedule_.activeMode); }

// --- Persistence --------------------------------------------------------------------------------

std::optional<std::string> ScheduleService::keepStoredTextAside(const qv::Value& raw) {
  // Under a key of its own, never over an earlier backup (the same text is kept only once).
  std::string key = kUnreadableBackupKey;
  for (int n = 2; prefs_.containsKey(key); ++n) {
    const auto existing = prefs_.getRaw(key);
    if (existing && *existing == raw) return key;
    key = std::string(kUnreadableBackupKey) + "." + std::to_string(n);
  }
  if (!prefs_.setRaw(key, raw)) return std::nullopt;
  return key;
}

void ScheduleService::loadFromPreferences() {
  loadStoredSchedule();
  saved_ = schedule_;
  savedValue_ = prefs_.getRaw(prefkeys::kScheduleData);
  savedEdit_ = edits_;
}

void ScheduleService::loadStoredSchedule() {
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
      // A scene that ends before it starts can never be on air and breaks the order the editor
      // keeps: the show runs without it, the stored text is kept as it was, and the operator is
      // told which scenes were set aside.
      const auto refused = schedule_.timeOfDaySchedule.scenesEndingBeforeStart();
      if (!refused.empty()) {
        std::vector<std::string> names;
        for (const auto& [type, day] : schedule_.timeOfDaySchedule.daySchedules)
          for (const auto& scene : day.scenes)
            if (scene.endMinutes < scene.startMinutes) names.push_back(scene.name);
        schedule_.timeOfDaySchedule = schedule_.timeOfDaySchedule.withoutScenesEndingBeforeStart();
        const auto key = keepStoredTextAside(*raw);
        std::string list;
        for (const auto& r : refused) list += (list.empty() ? "" : "; ") + r;
        const std::string message =
            "The stored schedule has scenes that can never be on air and were set aside: " + list + ". " +
            (key ? "The stored schedule was kept as it was under \"" + *key + "\"."
                 : std::string("The stored schedule could not be kept aside."));
        qv::Log::warning("SCHEDULE", message);
        loadProblem_ = ScheduleLoadProblem{ScheduleLoadProblem::Kind::scenesSetAside, std::move(names), key, message};
      }
      return;
    }
    error = parsed.error;
  } else {
    error = "stored value is not a text";
  }
  // The operator's show must not vanish on the next save: keep what was stored, log it and hand
  // the problem to the operator.
  const auto key = keepStoredTextAside(*raw);
  const std::string message = "The stored schedule could not be read (" + error + "); " +
                              (key ? "it was kept under \"" + *key + "\"" : "it could not be kept aside") +
                              " and the default schedule is in use.";
  qv::Log::error("SCHEDULE", message);
  loadProblem_ = ScheduleLoadProblem{ScheduleLoadProblem::Kind::unreadable, {}, key, message};
}

QCoro::Task<void> ScheduleService::saveToPreferences(std::string text) {
  // A store that is not open (a secondary window) or that runs in memory for this run (its file
  // could not be used; the operator was told at start) keeps edits in memory: there is no file
  // for them to disagree with.
  if (!prefs_.isFileBacked()) co_return;
  if (!prefs_.setString(prefkeys::kScheduleData, std::move(text))) {
    throw ScheduleSaveError("the settings store did not take it");
  }
  // The store writes off this thread; the edit completes when its text is on disk. A write the
  // store stopped before it reached the disk (another instance took the data folder) has the
  // store's own reason.
  int error = co_await prefs_.writeError();
  if (error == PreferencesService::kNotBackedByFile && prefs_.saveError() == PreferencesService::kWritingStopped)
    error = PreferencesService::kWritingStopped;
  if (error != 0) throw ScheduleSaveError(PreferencesService::writeErrorText(error), error);
}

bool ScheduleService::replaceSchedule(CombinedSchedule next) {
  const IntervalSchedule before = schedule_.intervalSchedule;
  schedule_ = std::move(next);
  const IntervalSchedule& after = schedule_.intervalSchedule;
  const int count = intervalCount();
  const auto clamped = [count](int index) { return count == 0 ? 0 : std::clamp(index, 0, count - 1); };
  // The interval schedule follows the scene on air by identity: an edit that moves it, or adds or
  // deletes scenes before it, changes only its index. When it is gone, the scene now at its
  // place (or the last one) goes on air.
  if (auto* live = std::get_if<IntervalLive>(&liveState_)) {
    if (const auto index = intervalIndexOf(after, intervalSceneId(before, live->currentSceneIndex))) {
      live->currentSceneIndex = *index;
      return false;
    }
    live->currentSceneIndex = clamped(live->currentSceneIndex);
    return true;
  }
  if (auto* waiting = std::get_if<IntervalWaitingForVideos>(&liveState_)) {
    const auto current = intervalIndexOf(after, intervalSceneId(before, waiting->currentSceneIndex));
    if (!current) {
      // The scene whose videos were awaited is gone: nothing is left to wait for.
      liveState_ = IntervalLive{clamped(waiting->currentSceneIndex)};
      return true;
    }
    const auto pending = intervalIndexOf(after, intervalSceneId(before, waiting->pendingSceneIndex));
    liveState_ = IntervalWaitingForVideos{*current, pending ? *pending : after.getNextIndex(*current)};
  }
  return false;
}

void ScheduleService::announceReplaced(bool onAirSceneGone) {
  publish(ScheduleChangedEvent{schedule_});
  if (auto* live = std::get_if<IntervalLive>(&liveState_); live && onAirSceneGone) {
    publish(IntervalSceneChangedEvent{live->currentSceneIndex});
    startIntervalTimer();
    startIntervalCountdownTimer();
  }
}

void ScheduleService::rollBackToSaved() {
  // Memory and the store go back to what the file holds, so neither this run nor the store's
  // next write carries the edit that could not be saved.
  const bool onAirSceneGone = replaceSchedule(saved_);
  if (savedValue_) {
    prefs_.setRaw(prefkeys::kScheduleData, *savedValue_);
  } else {
    prefs_.remove(prefkeys::kScheduleData);
  }
  announceReplaced(onAirSceneGone);
  if (!isIdle() && schedule_.activeMode == ScheduleMode::timeOfDay) scheduleNextTransition();
}

QCoro::Task<void> ScheduleService::commitEdit(CombinedSchedule next, std::function<void()> after) {
  // Memory first, before any wait: readers see the edit at once (the schedule panel relies on
  // it); the save decides whether it stays.
  const uint64_t edit = ++edits_;
  const bool onAirSceneGone = replaceSchedule(std::move(next));
  CombinedSchedule committed = schedule_;
  std::string text = schedule_.toJsonText();
  const std::weak_ptr<int> alive = alive_;
  std::optional<ScheduleSaveError> failure;
  try {
    QCoro::Task<void> save = saveToPreferences(text);
    co_await std::move(save);
  } catch (const ScheduleSaveError& e) {
    failure = e;
  }
  if (alive.expired()) {  // the service went away while the store wrote
    if (failure) throw *failure;
    co_return;
  }
  if (failure) {
    qv::Log::error("SCHEDULE", failure->what());
    // A later edit still being saved carries this one too: its outcome settles memory and disk.
    if (edit == edits_) rollBackToSaved();
    publish(ScheduleSaveFailedEvent{failure->what(), failure->error()});
    throw *failure;
  }
  if (edit > savedEdit_) {
    saved_ = std::move(committed);
    savedValue_ = qv::Value(std::move(text));
    savedEdit_ = edit;
  }
  // Remembered paths stand for the paths they were made for: an import, a relocation or an edit
  // that changed what a scene names drops the scene's bookmarks for the old paths.
  FileBookmarkService::forgetBookmarksNotNamedBy(prefs_, schedule_);
  announceReplaced(onAirSceneGone);
  if (after) after();
}

QCoro::Task<void> ScheduleService::initialize() {
  loadFromPreferences();
  loaded_.add(0);
  co_return;
}

QCoro::Task<void> ScheduleService::reload() {
  loadFromPreferences();
  publish(ScheduleChangedEvent{schedule_});
  loaded_.add(0);
  co_return;
}

// Each edit builds the new schedule and what follows the save in locals, and starts the commit in
// a statement of its own: no temporary of the call lives across the suspension (g++ 12, see
// docs/coroutines.md).

QCoro::Task<void> ScheduleService::resetToDefaults(std::string allDaySceneName, std::string defaultIntervalSceneName) {
  // The default schedule replaces every scene; the interval schedule stays on its first scene
  // without a new announcement (a wait for a scene that no longer exists ends with it).
  if (std::holds_alternative<IntervalLive>(liveState_) ||
      std::holds_alternative<IntervalWaitingForVideos>(liveState_)) {
    liveState_ = IntervalLive{0};
  }
  CombinedSchedule next = CombinedSchedule::defaultSchedule(allDaySceneName, defaultIntervalSceneName);
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::updateCombinedSchedule(CombinedSchedule schedule) {
  std::function<void()> after = [this] {
    if (!isIdle() && schedule_.activeMode == ScheduleMode::timeOfDay) scheduleNextTransition();
  };
  QCoro::Task<void> commit = commitEdit(std::move(schedule), std::move(after));
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::updateDaySchedule(DaySchedule day) {
  const DayType edited = day.dayType;
  CombinedSchedule next = withTimeOfDay(schedule_.timeOfDaySchedule.updateDaySchedule(day));
  std::function<void()> after = [this, edited] {
    if (isIdle() || schedule_.activeMode != ScheduleMode::timeOfDay) return;
    const DaySchedule inEffect =
        schedule_.timeOfDaySchedule.getEffectiveScheduleForWeekday(getEffectiveTime().date().dayOfWeek());
    if (inEffect.dayType == edited || edited == DayType::everyDay) scheduleNextTransition();
  };
  QCoro::Task<void> commit = commitEdit(std::move(next), std::move(after));
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::removeDaySchedule(DayType dayType) {
  CombinedSchedule next = withTimeOfDay(schedule_.timeOfDaySchedule.removeDaySchedule(dayType));
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::setScheduleMode(ScheduleMode mode) {
  if (schedule_.activeMode == mode) co_return;
  CombinedSchedule next = schedule_;
  next.activeMode = mode;
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::updateIntervalSchedule(IntervalSchedule schedule) {
  CombinedSchedule next = withInterval(std::move(schedule));
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::updateIntervalScene(IntervalScene scene) {
  const std::string id = scene.id;
  CombinedSchedule next = withInterval(schedule_.intervalSchedule.updateScene(scene));
  std::function<void()> after = [this, id] {
    if (isIdle() || schedule_.activeMode != ScheduleMode::interval) return;
    const auto current = currentIntervalScene();
    if (current && current->id == id) {
      startIntervalTimer();
      startIntervalCountdownTimer();
    }
  };
  QCoro::Task<void> commit = commitEdit(std::move(next), std::move(after));
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::addIntervalScene(std::string name, std::optional<int> atIndex) {
  CombinedSchedule next = withInterval(schedule_.intervalSchedule.addScene(atIndex, name));
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::deleteIntervalScene(std::string sceneId) {
  if (intervalCount() <= 1) co_return;
  CombinedSchedule next = withInterval(schedule_.intervalSchedule.deleteScene(sceneId));
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::duplicateIntervalScene(std::string sceneId) {
  CombinedSchedule next = withInterval(schedule_.intervalSchedule.duplicateScene(sceneId));
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

QCoro::Task<void> ScheduleService::reorderIntervalScenes(int oldIndex, int newIndex) {
  CombinedSchedule next = withInterval(schedule_.intervalSchedule.reorderScenes(oldIndex, newIndex));
  QCoro::Task<void> commit = commitEdit(std::move(next), nullptr);
  co_await std::move(commit);
}

CombinedSchedule ScheduleService::withTimeOfDay(Schedule schedule) const {
  return schedule_.copyWith({.timeOfDaySchedule = std::move(schedule)});
}

CombinedSchedule ScheduleService::withInterval(IntervalSchedule schedule) const {
  return schedule_.copyWith({.intervalSchedule = std::move(schedule)});
}

// --- Queries ------------------------------------------------------------------------------------

int64_t ScheduleService::effectiveNowMs() const { return clock_.wallNowMs() + clockOffsetMs_.value_or(0); }

QDateTime ScheduleService::getEffectiveTime() const { return QDateTime::fromMSecsSinceEpoch(effectiveNowMs()); }

std::optional<ScheduleScene> ScheduleService::getCurrentScene() const {
  return schedule_.timeOfDaySchedule.getCurrentScene(getEffectiveTime());
}

std::optional<int64_t> ScheduleService::nextBoundaryMs(int64_t nowMs) const {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
  const auto scene = schedule_.timeOfDaySchedule.getCurrentScene(now);
  if (!scene) return std::nullopt;
  return firstInstantReaching(secondStartMs(nowMs), wallMsOf(now.date(), scene->endMinutes));
}

std::optional<std::chrono::seconds> ScheduleService::getTimeUntilNextTransition() const {
  // Measured between instants, so a 23- or 25-hour day counts its real length; as on an
  // ordinary day, the milliseconds of the current second are not counted.
  const int64_t nowMs = effectiveNowMs();
  const auto boundary = nextBoundaryMs(nowMs);
  if (!boundary) return std::nullopt;
  return std::chrono::seconds((*boundary - secondStartMs(nowMs)) / 1000);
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

qv::Subscription ScheduleService::loadedStream(std::function<void()> fn) {
  return loaded_.subscribe([fn = std::move(fn)](const int&) { fn(); });
}

qv::Subscription ScheduleService::saveFailureStream(std::function<void(const std::string&)> fn) {
  return events_.subscribe([fn = std::move(fn)](const ScheduleEvent& e) {
    if (const auto* failed = std::get_if<ScheduleSaveFailedEvent>(&e)) fn(failed->message);
  });
}

qv::Subscription ScheduleService::saveFailureStream(std::function<void(const ScheduleSaveFailedEvent&)> fn) {
  return events_.subscribe([fn = std::move(fn)](const ScheduleEvent& e) {
    if (const auto* failed = std::get_if<ScheduleSaveFailedEvent>(&e)) fn(*failed);
  });
}

// --- Time-of-day engine -------------------------------------------------------------------------

void ScheduleService::scheduleNextTransition() {
  transitionTimer_.cancel();
  const int64_t nowMs = effectiveNowMs();
  const auto boundary = nextBoundaryMs(nowMs);
  if (!boundary) {
    // In a gap nothing ends; look again shortly and let the handler put the next scene on air.
    transitionTimer_ = clock_.singleShot(1000, [this] { onTransition(); });
    return;
  }
  // Measured from the start of the current second, plus 100 ms so the handler lands inside the
  // new minute.
  const int64_t d = *boundary - secondStartMs(nowMs);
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
      qv::Log::console(std::string("Quorvel: ") + "Time-of-day transition waiting for videos to finish (current: " +
                       old->name + ", pending: " + next->name + ")");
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
  qv::Log::console(std::string("Quorvel: ") +
                   "_startIntervalTimer - scene=" + (scene ? scene->name : std::string("null")) +
                   ", waitForVideos=" + (scene && scene->waitForVideos ? "true" : "false") +
                   ", isManual=" + (!scene || !scene->durationMinutes ? "true" : "false"));
  if (scene && scene->durationMinutes) {
    const int64_t ms = int64_t(*scene->durationMinutes) * 60'000;
    qv::Log::console(std::string("Quorvel: ") + "_startIntervalTimer - starting timer for " +
                     std::to_string(ms / 1000) + "s");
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
  qv::Log::console(std::string("Quorvel: ") + "_onIntervalTransition called - state=" + liveStateText(liveState_) +
                   ", activeMode=" + modeText());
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
  qv::Log::console(std::string("Quorvel: ") + "Interval transition requested to " + std::to_string(to) +
                   " - waiting for videos to finish");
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
  qv::Log::console(std::string("Quorvel: ") + "nextIntervalScene called - state=" + liveStateText(liveState_) +
                   ", activeMode=" + modeText());
  auto* live = std::get_if<IntervalLive>(&liveState_);
  const int count = intervalCount();
  if (!live || count == 0) return;
  requestIntervalTransition(live->currentSceneIndex, (live->currentSceneIndex + 1) % count);
}

void ScheduleService::previousIntervalScene() {
  qv::Log::console(std::string("Quorvel: ") + "previousIntervalScene called - state=" + liveStateText(liveState_) +
                   ", activeMode=" + modeText());
  auto* live = std::get_if<IntervalLive>(&liveState_);
  const int count = intervalCount();
  if (!live || count == 0) return;
  requestIntervalTransition(live->currentSceneIndex, (live->currentSceneIndex + count - 1) % count);
}

void ScheduleService::goToIntervalScene(int index) {
  qv::Log::console(std::string("Quorvel: ") + "goToIntervalScene(" + std::to_string(index) +
                   ") called - state=" + liveStateText(liveState_) + ", activeMode=" + modeText());
  auto* live = std::get_if<IntervalLive>(&liveState_);
  if (!live || index < 0 || index >= intervalCount() || index == live->currentSceneIndex) return;
  requestIntervalTransition(live->currentSceneIndex, index);
}

// --- Start, stop, waits, offset -----------------------------------------------------------------

void ScheduleService::startScheduledLive(int startSceneIndex) {
  qv::Log::console(std::string("Quorvel: ") +
                   "startScheduledLive called - startSceneIndex=" + std::to_string(startSceneIndex) +
                   ", state=" + liveStateText(liveState_) + ", activeMode=" + modeText());
  if (!isIdle()) return;
  if (schedule_.activeMode == ScheduleMode::timeOfDay) {
    const auto scene = getCurrentScene();
    liveState_ = TimeOfDayLive{scene};
    qv::Log::console(std::string("Quorvel: ") + "State -> " + liveStateText(liveState_));
    publish(ActiveSceneChangedEvent{scene});
    scheduleNextTransition();
    startCountdownTimer();
    return;
  }
  const int count = intervalCount();
  if (count == 0) return;
  const int index = std::clamp(startSceneIndex, 0, count - 1);
  liveState_ = IntervalLive{index};
  qv::Log::console(std::string("Quorvel: ") + "State -> " + liveStateText(liveState_));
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
  if (std::holds_alternative<TimeOfDayWaitingForVideos>(liveState_)) {
    // The wait may have outlasted the pending scene (and more): what goes on air is the scene
    // the clock says now, and the engine follows the clock from there.
    const auto now = getCurrentScene();
    qv::Log::console(std::string("Quorvel: ") + "Videos finished, performing time-of-day transition to " +
                     sceneText(now));
    liveState_ = TimeOfDayLive{now};
    publish(ActiveSceneChangedEvent{now});
    scheduleNextTransition();
  } else if (auto* iw = std::get_if<IntervalWaitingForVideos>(&liveState_)) {
    const int pending = iw->pendingSceneIndex;
    qv::Log::console(std::string("Quorvel: ") + "Videos finished, performing interval transition to scene " +
                     std::to_string(pending));
    performIntervalTransitionTo(pending);
  }
}

void ScheduleService::setClockOffset(std::optional<int64_t> ms) {
  clockOffsetMs_ = ms;
  if (!isIdle()) scheduleNextTransition();
}

}  // namespace quorvel
