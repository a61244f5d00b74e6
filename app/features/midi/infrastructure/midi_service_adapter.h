// The device and input ports over the MIDI service; holds no state of its own.
#pragma once

#include "app/features/midi/domain/midi_device_port.h"
#include "app/features/midi/domain/midi_input_port.h"
#include "app/features/midi/infrastructure/midi_service.h"

namespace quorvel {

// Presents one MidiService through two ports, so device control and trigger input share the same
// connection. Calls pass straight through; the only reshaping is of device records and of
// messages, which become trigger events. The service is held by reference and must outlive the
// adapter.
class MidiServiceAdapter : public MidiDevicePort, public MidiInputPort {
 public:
  explicit MidiServiceAdapter(MidiService& service) : service_(service) {}

  QCoro::Task<void> initialize() override;
  QCoro::Task<std::vector<MidiDeviceInfo>> getDevices() override;
  QCoro::Task<bool> connect(QString deviceId) override;
  void disconnect() override { service_.disconnect(); }
  void enableAutoReconnect(std::optional<QString> deviceName) override {
    service_.enableAutoReconnect(std::move(deviceName));
  }
  std::optional<QString> connectedDeviceName() const override { return service_.connectedDeviceName(); }
  std::optional<QString> connectedDeviceId() const override { return service_.connectedDeviceId(); }
  // Asks whether there is a device, not how long it has been there, so it can be true while
  // isConnectionStable() is still false.
  bool isConnected() const override { return service_.connectedDevice().has_value(); }
  bool isConnectionStable() const override { return service_.isConnectionStable(); }
  qv::Broadcast<bool>& connectionStream() override { return service_.connectionStream(); }

  qv::Subscription subscribeTriggers(std::function<void(const MidiTriggerEvent&)> listener) override;

  // Copies the four fields unchanged; filtering by type or channel is left to the listener.
  static MidiTriggerEvent _messageToTriggerEvent(const MidiMessage& m) {
    return MidiTriggerEvent{m.type, m.channel, m.note, m.velocity};
  }

 private:
  MidiService& service_;
};

}  // namespace quorvel
