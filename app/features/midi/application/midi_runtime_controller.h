// Turns incoming MIDI triggers into interval-scene changes while the show is live in interval
// mode, and keeps the controller's pad LEDs in step with the interval scenes (the current scene
// bright, the others dimmed), restoring them once a new connection is stable.
#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/features/midi/application/midi_led_sync_queue.h"
#include "app/features/midi/application/midi_trigger_policy.h"
#include "app/features/midi/domain/midi_device_port.h"
#include "app/features/midi/domain/midi_input_port.h"
#include "app/features/midi/domain/midi_led_writer.h"

namespace quorvel {

class MidiRuntimeController {
 public:
  static constexpr int64_t kStabilityPollMs = 250;
  static constexpr int64_t kStabilityTimeoutMs = 5000;
  static constexpr int64_t kSecondUpdateDelayMs = 180;
  static constexpr int64_t kShutdownClearTimeoutMs = 400;

  MidiRuntimeController(MidiDevicePort& devicePort, MidiInputPort& inputPort, MidiLedWriter& ledWriter,
                        std::function<void(int)> onTrigger, MidiTriggerPolicy policy, MappedSceneResolver resolver);
  ~MidiRuntimeController();
  MidiRuntimeController(const MidiRuntimeController&) = delete;
  MidiRuntimeController& operator=(const MidiRuntimeController&) = delete;

  void start();
  void setLiveState(int currentSceneIndex, bool isIntervalLiveMode);
  void onSceneChanged(int index);
  void onMappingsChanged(std::vector<IntervalScene> scenes);
  QCoro::Task<void> updateLeds();
  QCoro::Task<void> clearLeds(bool force = false);
  // Clears the LEDs and waits at most 400 ms; true when the clear finished in time.
  QCoro::Task<bool> clearLedsWithTimeout();
  QCoro::Task<void> dispose();

  bool isStarted() const { return isStarted_; }
  int ledSceneIndex() const { return isIntervalLiveMode_ ? currentSceneIndex_ : -1; }

 private:
  void _handleTrigger(const MidiTriggerEvent& event);
  void _handleConnection(bool connected);
  QCoro::Task<void> _reconnectWhenStable();
  QCoro::Task<void> stop();

  MidiDevicePort& devicePort_;
  MidiInputPort& inputPort_;
  MidiLedSyncQueue ledQueue_;
  MappedSceneResolver resolver_;
  MidiTriggerPolicy policy_;
  std::function<void(int)> _onTrigger;
  std::vector<IntervalScene> scenes_;
  int currentSceneIndex_ = -1;
  bool isIntervalLiveMode_ = false;
  std::optional<qv::Subscription> triggerSubscription_;
  std::optional<qv::Subscription> connectionSubscription_;
  bool isStarted_ = false;
  int reconnectGeneration_ = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quorvel
