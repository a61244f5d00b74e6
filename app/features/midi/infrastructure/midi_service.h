// The program's only contact with the MIDI device facility: lists devices, keeps at most one
// connected, reconnects by name to a remembered device when it is plugged in again, parses what
// the connected device sends and sends note, control-change and SysEx bytes to it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/features/midi/domain/midi_output_port.h"
#include "app/features/midi/infrastructure/midi_device_facility.h"
#include "app/features/midi/infrastructure/midi_message.h"
#include "engine/broadcast.h"
#include "engine/clock.h"

namespace quorvel {

class MidiService : public MidiOutputPort {
 public:
  // How long a connection must have lasted to count as stable.
  static constexpr int64_t kStableAfterMs = 2000;

  // The process-wide instance over the ALSA sequencer; made on first use, never destroyed.
  static MidiService& instance();

  // For tests and tools: a service over a given facility; clock null = the process clock.
  explicit MidiService(MidiDeviceFacility& facility, qv::Clock* clock = nullptr);
  ~MidiService() override;
  MidiService(const MidiService&) = delete;
  MidiService& operator=(const MidiService&) = delete;

  QCoro::Task<void> initialize();
  QCoro::Task<std::vector<MidiFacilityDevice>> getDevices();
  QCoro::Task<bool> connect(QString deviceId);
  void disconnect();
  void enableAutoReconnect(std::optional<QString> deviceName);
  bool isConnectionStable() const;
  bool isInitialized() const { return isInitialized_; }

  qv::Broadcast<bool>& connectionStream() { return connectionController_; }
  qv::Broadcast<MidiMessage>& messageStream() { return messageController_; }

  std::optional<MidiFacilityDevice> connectedDevice() const { return connectedDevice_; }
  std::optional<QString> connectedDeviceName() const override;
  std::optional<QString> connectedDeviceId() const;
  const std::vector<MidiFacilityDevice>& devices() const { return devices_; }

  void sendNoteOn(int channel, int note, int velocity) override;
  void sendNoteOff(int channel, int note) override;
  void sendControlChange(int controller) override;
  void sendSysEx(const std::vector<uint8_t>& bytes) override;

  // Enumerates, drops a connected device that is gone, and reconnects by name when allowed.
  QCoro::Task<void> refreshDevices(bool allowAutoReconnect = true);

 private:
  qv::Clock& clock() const { return clock_ ? *clock_ : qv::Clock::instance(); }
  void _handleMidiPacket(const std::vector<uint8_t>& data);
  void _handleSetupChange(const QString& event);
  void _send(const std::vector<uint8_t>& bytes, const char* errorPrefix);

  MidiDeviceFacility& midiAccess_;
  qv::Clock* clock_;
  qv::Broadcast<MidiMessage> messageController_;
  qv::Broadcast<bool> connectionController_;
  std::optional<qv::Subscription> dataSubscription_;
  std::optional<qv::Subscription> setupSubscription_;
  std::optional<MidiFacilityDevice> connectedDevice_;
  std::vector<MidiFacilityDevice> devices_;
  bool isInitialized_ = false;
  std::optional<QString> autoReconnectDeviceName_;
  std::optional<int64_t> connectedAt_;  // steady ms
  bool isConnecting_ = false;
  // Guards coroutines that outlive a (test) instance.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quorvel
