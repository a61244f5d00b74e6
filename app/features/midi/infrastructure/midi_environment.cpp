#include "app/features/midi/infrastructure/midi_environment.h"

#include <exception>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"

namespace quorvel {

namespace {

class DefaultMidiSettings : public MidiSettings {
 public:
  bool midiLedFeedback() const override {
    try {
      return LocalPreferences(PreferencesService::instance()).midiLedFeedback();
    } catch (const std::exception&) {
      // A value of another kind under the key: LED feedback stays on, as by default.
      return true;
    }
  }
};

MidiSettings* g_settings = nullptr;

}  // namespace

MidiSettings& MidiSettings::instance() {
  static DefaultMidiSettings def;
  return g_settings ? *g_settings : def;
}
void MidiSettings::setInstance(MidiSettings* settings) { g_settings = settings; }

}  // namespace quorvel
