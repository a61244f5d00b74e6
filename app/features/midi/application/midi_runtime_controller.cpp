#include "app/features/midi/application/midi_runtime_controller.h"

#include "app/features/midi/infrastructure/midi_environment.h"
#include "engine/clock.h"
#include "engine/log.h"

namespace quorvel {

MidiRuntimeController::MidiRuntimeController(MidiDevicePort& devicePort, MidiInputPort& inputPort,
                                             MidiLedWriter& ledWriter, std::function<void(int)> onTrigger,
                                             MidiTriggerPolicy policy, MappedSceneResolver resolver)
    : _devicePort(devicePort),
      _inputPort(inputPort),
      _ledQueue(ledWriter),
      _resolver(resolver),
      _policy(policy),
      _onTrigger(std::move(onTrigger)) {}

MidiRuntimeController::~MidiRuntimeController() { *_alive = false; }

void MidiRuntimeController::start() {
  if (_isStarted) return;
  _isStarted = true;
  _policy.reset();
  _triggerSubscription = _inputPort.subscribeTriggers([this](const MidiTriggerEvent& e) { _handleTrigger(e); });
  _connectionSubscription = _devicePort.connectionStream().subscribe([this](bool c) { _handleConnection(c); });
}

void MidiRuntimeController::setLiveState(int currentSceneIndex, bool isIntervalLiveMode) {
  _currentSceneIndex = currentSceneIndex;
  _isIntervalLiveMode = isIntervalLiveMode;
}

void MidiRuntimeController::onSceneChanged(int index) {
  _currentSceneIndex = index;
  if (_isStarted) {
    auto t = updateLeds();
  }
}

void MidiRuntimeController::onMappingsChanged(std::vector<IntervalScene> scenes) {
  _scenes = std::move(scenes);
  if (_isStarted) {
    auto t = updateLeds();
  }
}

QCoro::Task<void> MidiRuntimeController::updateLeds() { co_await _ledQueue.requestUpdate(_scenes, ledSceneIndex()); }

QCoro::Task<void> MidiRuntimeController::clearLeds(bool force) { co_await _ledQueue.requestClear(force); }

void MidiRuntimeController::_handleTrigger(const MidiTriggerEvent& event) {
  if (!_isIntervalLiveMode) return;
  if (!_policy.shouldTrigger(event)) return;
  auto index = _resolver.resolve(event, _scenes);
  if (!index) return;
  const QString name = QString::fromStdString(_scenes[static_cast<size_t>(*index)].name);
  _onTrigger(*index);
  qv::Log::info(kMidiLogCategory, QStringLiteral("Triggered scene %1 (%2)").arg(*index).arg(name));
}

void MidiRuntimeController::_handleConnection(bool connected) {
  if (connected && _isStarted) {
    auto t = _reconnectWhenStable();
  }
}

QCoro::Task<void> MidiRuntimeController::_reconnectWhenStable() {
  auto alive = _alive;
  auto& clock = qv::Clock::instance();
  const int generation = ++_reconnectGeneration;
  const int64_t deadline = clock.steadyNowMs() + kStabilityTimeoutMs;
  qv::Log::info(kMidiLogCategory, QStringLiteral("Reconnect: waiting for connection stability"));
  for (;;) {
    if (_devicePort.isConnectionStable()) break;
    if (_reconnectGeneration != generation) co_return;
    if (clock.steadyNowMs() > deadline) {
      qv::Log::info(kMidiLogCategory, QStringLiteral("Reconnect: stability timeout, aborting"));
      co_return;
    }
    co_await qv::delay(clock, kStabilityPollMs);
    if (!*alive) co_return;
  }
  if (_reconnectGeneration != generation || !_isStarted) co_return;
  qv::Log::info(kMidiLogCategory, QStringLiteral("Reconnect: connection stable, restoring LEDs"));
  co_await _ledQueue.requestClearThenUpdate(_scenes, ledSceneIndex());
  if (!*alive) co_return;
  co_await qv::delay(clock, kSecondUpdateDelayMs);
  if (!*alive) co_return;
  if (_reconnectGeneration == generation && _isStarted) co_await _ledQueue.requestUpdate(_scenes, ledSceneIndex());
}

namespace {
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
  race->timer = qv::Clock::instance().singleShot(kShutdownClearTimeoutMs, [race]() {
    if (race->decided) return;
    race->decided = true;
    race->done.complete();
  });
  { auto watch = watchDrain(&_ledQueue, race); }
  qv::OneShot<> done = race->done;
  co_await done;
  co_return race->drained;
}

QCoro::Task<void> MidiRuntimeController::stop() {
  if (!_isStarted) co_return;
  _isStarted = false;
  _triggerSubscription.reset();
  _connectionSubscription.reset();
  _policy.reset();
  co_await _ledQueue.drain();
  co_await clearLeds(false);
}

QCoro::Task<void> MidiRuntimeController::dispose() { co_await stop(); }

}  // namespace quorvel
