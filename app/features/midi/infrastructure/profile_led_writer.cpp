/*
 * Turns scene mappings into LED writes on the connected controller: each entry point passes its
 * checks, looks up the profile by device name and awaits the profile's writes through the service.
 */
#include "app/features/midi/infrastructure/profile_led_writer.h"

#include <exception>

#include "app/features/midi/infrastructure/midi_controller_profiles.h"
#include "app/features/midi/infrastructure/midi_environment.h"
#include "engine/log.h"

namespace quorvel {

QCoro::Task<void> ProfileLedWriter::updateLeds(std::vector<IntervalScene> scenes, int currentIndex) {
  if (!service_.connectedDevice()) co_return;
  // Within the first seconds of a connection the runtime controller restores the LEDs itself.
  if (!service_.isConnectionStable()) co_return;
  if (!MidiSettings::instance().midiLedFeedback()) co_return;
  auto& profile = MidiControllerProfiles::getProfileForDevice(service_.connectedDeviceName());
  for (size_t i = 0; i < scenes.size(); ++i) {
    const auto& mapping = scenes[i].midiMapping;
    // A skipped scene still counts: with no mapping on scene 0 and currentIndex 1, scene 1 is
    // still written as the current one.
    if (!mapping) continue;
    co_await profile.setSceneLed(service_, mapping->channel, mapping->note, mapping->ledColor,
                                 static_cast<int>(i) == currentIndex);
  }
}

QCoro::Task<void> ProfileLedWriter::clearAllLeds(bool force) {
  if (!service_.connectedDevice()) co_return;
  // Force waives the stability and setting checks, but not the need for a device.
  if (!force) {
    if (!service_.isConnectionStable()) co_return;
    if (!MidiSettings::instance().midiLedFeedback()) co_return;
  }
  auto& profile = MidiControllerProfiles::getProfileForDevice(service_.connectedDeviceName());
  // A std::exception from the profile ends in the log, so the awaiting caller carries on.
  try {
    co_await profile.clearAllLeds(service_);
  } catch (const std::exception& e) {
    qv::Log::console(QStringLiteral("Quorvel: Error clearing MIDI LEDs: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace quorvel
