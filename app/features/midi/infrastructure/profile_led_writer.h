// The LED writer over the MIDI service: decides whether LEDs may be written at all (device
// connected, connection stable, the LED feedback setting) and drives the profile that matches
// the connected device's name.
#pragma once

#include "app/features/midi/domain/midi_led_writer.h"
#include "app/features/midi/infrastructure/midi_service.h"

namespace quorvel {

class ProfileLedWriter : public MidiLedWriter {
 public:
  explicit ProfileLedWriter(MidiService& service) : service_(service) {}
  QCoro::Task<void> updateLeds(std::vector<IntervalScene> scenes, int currentIndex) override;
  QCoro::Task<void> clearAllLeds(bool force) override;

 private:
  MidiService& service_;
};

}  // namespace quorvel
