#include "app/features/midi/infrastructure/midi_environment.h"

#include <QtCore/QDebug>

namespace quorvel {

namespace {

constexpr const char* kCategory = "MIDI";

class DefaultMidiLog : public MidiLog {
 public:
  void info(const QString& m) override { qInfo().noquote() << "[" << kCategory << "]" << m; }
  void warning(const QString& m) override { qWarning().noquote() << "[" << kCategory << "]" << m; }
  void error(const QString& m) override { qCritical().noquote() << "[" << kCategory << "]" << m; }
  void debugPrint(const QString& m) override { qDebug().noquote() << m; }
};

class DefaultMidiSettings : public MidiSettings {
 public:
  bool midiLedFeedback() const override { return true; }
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
