// Sending to the connected device. The LED profiles send through this port, so they can be
// driven by a recording fake in tests as well as by the MIDI service.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

class MidiOutputPort {
 public:
  virtual ~MidiOutputPort() = default;
  virtual void sendNoteOn(int channel, int note, int velocity) = 0;
  virtual void sendNoteOff(int channel, int note) = 0;
  virtual void sendControlChange(int controller) = 0;
  virtual void sendSysEx(const std::vector<uint8_t>& bytes) = 0;
  // Name of the connected device, none while nothing is connected.
  virtual std::optional<QString> connectedDeviceName() const = 0;
};

}  // namespace quorvel
