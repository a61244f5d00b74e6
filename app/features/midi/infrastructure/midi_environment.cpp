#include "app/features/midi/infrastructure/midi_environment.h"

#include <QtCore/QDebug>
#include <exception>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"

namespace quorvel {

namespace {

constexpr const char* kCategory = "MIDI";

class DefaultMidiLog : public MidiLog {
 public:
  void info(const QString& m) override { FileLogService::instance().info(kCategory, m); }
  void warning(const QString& m) override { FileLogService::instance().warning(kCategory, m); }
  void error(const QString& m) override { FileLogService::instance().error(kCategory, m); }
  void debugPrint(const QString& m) override { qDebug().noquote() << m; }
};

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

MidiLog* g_log = nullptr;
MidiSettings* g_settings = nullptr;

}  // namespace

MidiLog& MidiLog::instance() {
  static DefaultMidiLog def;
  return g_log ? *g_log : def;
}
void MidiLog::setInstance(MidiLog* log) { g_log = log; }

MidiSettings& MidiSettings::instance() {
  static DefaultMidiSettings def;
  return g_settings ? *g_settings : def;
}
void MidiSettings::setInstance(MidiSettings* settings) { g_settings = settings; }

}  // namespace quorvel
