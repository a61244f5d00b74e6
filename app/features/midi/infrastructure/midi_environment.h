// What the MIDI feature needs of the application core: the file log (category "MIDI") and the
// LED feedback setting. By default these are FileLogService and the preferences store; tests
// install recording stand-ins to read log lines and flip the setting.
#pragma once

#include <QtCore/QString>

namespace quorvel {

class MidiLog {
 public:
  virtual ~MidiLog() = default;
  virtual void info(const QString& message) = 0;
  virtual void warning(const QString& message) = 0;
  virtual void error(const QString& message) = 0;
  // A line for the debug console only, never the file log.
  virtual void debugPrint(const QString& message) = 0;

  // The process's MIDI log: the file log unless a test installed another.
  static MidiLog& instance();
  static void setInstance(MidiLog* log);  // nullptr restores the default
};

class MidiSettings {
 public:
  virtual ~MidiSettings() = default;
  // "midi_led_feedback", default true.
  virtual bool midiLedFeedback() const = 0;

  static MidiSettings& instance();
  static void setInstance(MidiSettings* settings);  // nullptr restores the default
};

}  // namespace quorvel
