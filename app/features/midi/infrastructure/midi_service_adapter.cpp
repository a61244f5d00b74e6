/*
 * Forwards the asynchronous device calls to the service, reduces its device records to id and
 * name, and turns its message stream into trigger events.
 */
#include "app/features/midi/infrastructure/midi_service_adapter.h"

namespace quorvel {

QCoro::Task<void> MidiServiceAdapter::initialize() { co_await service_.initialize(); }

QCoro::Task<std::vector<MidiDeviceInfo>> MidiServiceAdapter::getDevices() {
  auto devices = co_await service_.getDevices();
  std::vector<MidiDeviceInfo> out;
  out.reserve(devices.size());
  for (const auto& d : devices) out.push_back({d.id, d.name});
  co_return out;
}

QCoro::Task<bool> MidiServiceAdapter::connect(QString deviceId) { co_return co_await service_.connect(deviceId); }

// The Subscription goes straight to the caller, who has to hold it; nothing is kept here.
qv::Subscription MidiServiceAdapter::subscribeTriggers(std::function<void(const MidiTriggerEvent&)> listener) {
  return service_.messageStream().subscribe(
      [l = std::move(listener)](const MidiMessage& m) { l(_messageToTriggerEvent(m)); });
}

}  // namespace quorvel
