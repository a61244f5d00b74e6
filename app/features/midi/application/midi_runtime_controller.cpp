/*
 * Connects the device and input ports to the LED queue and the trigger callback. A trigger passes
 * the live-mode check, the repeat filter and the resolver before the callback gets a scene index;
 * scene, mapping and connection changes end as requests to the LED queue. Triggers and connection
 * changes arrive between start and stop. The coroutines share the alive flag and the reconnect
 * generation, which tell them after a wait whether to go on.
 */
#include "app/features/midi/application/midi_runtime_controller.h"

#include "app/features/midi/infrastructure/midi_environment.h"
#include "engine/clock.h"
#include "engine/log.h"

namespace quorvel {

MidiRuntimeController::MidiRuntimeController(MidiDevicePort& devicePort, MidiInputPort& inputPort,
                                             MidiLedWriter& ledWriter, std::function<void(int)> onTrigger,
                                             MidiTriggerPolicy policy, MappedSceneResolver resolver)
    : devicePort_(devicePort),
      inputPort_(inputPort),
      ledQueue_(ledWriter),
      resolver_(resolver),
      policy_(policy),
      _onTrigger(std::move(onTrigger)) {}

// A reconnect coroutine may still be suspended in a delay; it holds its own reference to this flag
// and returns before touching members.
MidiRuntimeController::~MidiRuntimeController() { *_alive = false; }

void MidiRuntimeController::start() {
  if (isStarted_) return;
  isStarted_ = true;
  policy_.reset();
  triggerSubscription_ = inputPort_.subscribeTriggers([this](const MidiTriggerEvent& e) { _handleTrigger(e); });
  connectionSubscription_ = devicePort_.connectionStream().subscribe([this](bool c) { _handleConnection(c); });
}

// Just stores the state and requests no LED write. Outside live mode ledSceneIndex() gives -1,
// whatever index is stored.
void MidiRuntimeController::setLiveState(int currentSceneIndex, bool isIntervalLiveMode) {
  currentSceneIndex_ = currentSceneIndex;
  isIntervalLiveMode_ = isIntervalLiveMode;
}

void MidiRuntimeController::onSceneChanged(int index) {
  currentSceneIndex_ = index;
  if (isStarted_) {
    // Dropping a QCoro task does not cancel it: the update runs on, unawaited.
    auto t = updateLeds();
  }
}

void MidiRuntimeController::onMappingsChanged(std::vector<IntervalScene> scenes) {
  scenes_ = std::move(scenes);
  if (isStarted_) {
    auto t = updateLeds();
  }
}

QCoro::Task<void> MidiRuntimeController::updateLeds() { co_await ledQueue_.requestUpdate(scenes_, ledSceneIndex()); }

QCoro::Task<void> MidiRuntimeController::clearLeds(bool force) { co_await ledQueue_.requestClear(force); }

void MidiRuntimeController::_handleTrigger(const MidiTriggerEvent& event) {
  if (!isIntervalLiveMode_) return;
  if (!policy_.shouldTrigger(event)) return;
  auto index = resolver_.resolve(event, scenes_);
  if (!index) return;
  // Copied before the callback, which could lead back to onMappingsChanged and replace scenes_.
  const QString name = QString::fromStdString(scenes_[static_cast<size_t>(*index)].name);
  _onTrigger(*index);
  qv::Log::info(kMidiLogCategory, QStringLiteral("Triggered scene %1 (%2)").arg(*index).arg(name));
}

void MidiRuntimeController::_handleConnection(bool connected) {
  if (connected && isStarted_) {
    auto t = _reconnectWhenStable();
  }
}

QCoro::Task<void> MidiRuntimeController::_reconnectWhenStable() {
  auto alive = _alive;
  auto& clock = qv::Clock::instance();
  // Each new connection raises the generation, so an older wait sees a different number and gives
  // up, leaving one restore.
  const int generation = ++reconnectGeneration_;
  const int64_t deadline = clock.steadyNowMs() + kStabilityTimeoutMs;
  qv::Log::info(kMidiLogCategory, QStringLiteral("Reconnect: waiting for connection stability"));
  for (;;) {
    if (devicePort_.isConnectionStable()) break;
    if (reconnectGeneration_ != generation) co_return;
    // Stability is tested before the deadline, so the last poll still counts. With exact 250 ms
    // polls the wait goes on at 5000 ms, which is not past the deadline, and aborts at 5250 ms.
    if (clock.steadyNowMs() > deadline) {
      qv::Log::info(kMidiLogCategory, QStringLiteral("Reconnect: stability timeout, aborting"));
      co_return;
    }
    co_await qv::delay(clock, kStabilityPollMs);
    if (!*alive) co_return;
  }
  if (reconnectGeneration_ != generation || !isStarted_) co_return;
  qv::Log::info(kMidiLogCategory, QStringLiteral("Reconnect: connection stable, restoring LEDs"));
  co_await ledQueue_.requestClearThenUpdate(scenes_, ledSceneIndex());
  if (!*alive) co_return;
  co_await qv::delay(clock, kSecondUpdateDelayMs);
  if (!*alive) co_return;
  if (reconnectGeneration_ == generation && isStarted_) co_await ledQueue_.requestUpdate(scenes_, ledSceneIndex());
}

namespace {
// Shared by the timeout and the drain watcher. Whichever comes first sets decided, and the other
// then does nothing, even after clearLedsWithTimeout has returned.
struct ClearRace {
  bool decided = false;
  bool drained = false;
  qv::OneShot<> done;
  qv::Timer timer;
};

QCoro::Task<void> watchDrain(MidiLedSyncQueue* queue, std::shared_ptr<ClearRace> race) {
  co_await queue->drain();
  if (race->decided) co_return;
  race->decided = true;
  race->drained = true;
  race->timer.cancel();
  race->done.complete();
}
}  // namespace

QCoro::Task<bool> MidiRuntimeController::clearLedsWithTimeout() {
  auto race = std::make_shared<ClearRace>();
  { auto clear = clearLeds(true); }
  // Armed before the watcher starts, because with an idle queue the watcher finishes at once and
  // must find a timer to cancel.
  race->timer = qv::Clock::instance().singleShot(kShutdownClearTimeoutMs, [race]() {
    if (race->decided) return;
    race->decided = true;
    race->done.complete();
  });
  { auto watch = watchDrain(&ledQueue_, race); }
  qv::OneShot<> done = race->done;
  co_await done;
  co_return race->drained;
}

QCoro::Task<void> MidiRuntimeController::stop() {
  if (!isStarted_) co_return;
  // Lowered first, so a reconnect waiting for stability gives up. Draining before the clear lets
  // writes already requested finish, so they cannot light pads after it.
  isStarted_ = false;
  triggerSubscription_.reset();
  connectionSubscription_.reset();
  policy_.reset();
  co_await ledQueue_.drain();
  co_await clearLeds(false);
}

QCoro::Task<void> MidiRuntimeController::dispose() { co_await stop(); }

}  // namespace quorvel
