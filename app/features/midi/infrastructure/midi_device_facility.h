// The platform's MIDI device facility, as the MIDI service uses it: list devices, connect and
// disconnect one, send bytes to it, receive its packets (one message each) and hear about
// device set-up changes ("deviceConnected", "deviceDisconnected", "deviceFound", "deviceLost").
#pragma once

#include <qcoro/qcorotask.h>
#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/broadcast.h"

namespace quorvel {

struct MidiFacilityDevice {
  QString id;    // opaque; may change between runs
  QString name;  // what users recognise; matched exactly for reconnection
  bool operator==(const MidiFacilityDevice&) const = default;
};

class MidiDeviceFacility {
 public:
  virtual ~MidiDeviceFacility() = default;
  // None when the facility has nothing to report (taken as an empty list).
  virtual QCoro::Task<std::optional<std::vector<MidiFacilityDevice>>> devices() = 0;
  // Completes when connected; throws std::exception otherwise.
  virtual QCoro::Task<void> connect(MidiFacilityDevice device) = 0;
  virtual void disconnect(const MidiFacilityDevice& device) = 0;
  // Sends the buffer to the connected device; throws std::exception on failure.
  virtual void send(const std::vector<uint8_t>& bytes) = 0;
  // Incoming packets of the connected device, one MIDI message each; nullptr when not offered.
  virtual qv::Broadcast<std::vector<uint8_t>>* packets() = 0;
  // Set-up change events by name; nullptr when not offered.
  virtual qv::Broadcast<QString>* setupChanges() = 0;
};

}  // namespace quorvel
