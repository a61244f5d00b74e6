// The log port. Code logs by category through `qv::Log`:
//
//   qv::Log::info("SYNC", "Server started", {{"port", 7000}});
//   qv::Log::console("Quorvel: onPlay received");          // the debug console only
//
// Every line goes to the process's one `LogSink`. In the running program that is the
// `ProcessLogSink`: main-program lines go to the file log (hourly files of the main program),
// native lines (the host's video path, through `Log::native`) to the native log (hourly
// "-native" files), console lines to the debug output. The file log plugs itself in at its first
// use, the native log when the live output plug-in starts; until then their lines go to the
// debug output. Tests install a recording sink
// (tests/support/recording_log_sink.h) with `LogSink::setInstance`.
//
// Categories are short words ("STARTUP", "SYNC", "LIVE", "MIDI", "ExtendedLoop", ...). Logging
// never throws and may be called from any thread.
#pragma once

#include <QtCore/QString>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/export.h"
#include "engine/value.h"

namespace qv {

// `verbose` lines are kept only while verbose logging is on; the file log writes them as DEBUG.
enum class LogLevel { verbose, debug, info, warning, error };
// "DEBUG" (also for verbose), "INFO", "WARNING", "ERROR"
QV_ENGINE_API const char* logLevelName(LogLevel level);

// Which log file a line belongs in.
enum class LogFile { program, native };

// Text form of a value in log lines: texts without quotes, lists "[a, b]", maps "{k: v}", the
// empty value "null", floating point numbers always with a fractional part.
QV_ENGINE_API std::string logValueText(const Value& v);
QV_ENGINE_API std::string logDoubleText(double d);

// The data of a line, in insertion order.
class QV_ENGINE_API LogData {
 public:
  using Entry = std::pair<std::string, Value>;
  LogData() = default;
  LogData(std::initializer_list<Entry> entries);
  LogData(const ValueMap& map);  // NOLINT: implicit on purpose (key order: sorted)

  // Appends, or replaces the value of an existing key in place.
  LogData& add(const std::string& key, Value value);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  const Value* find(const std::string& key) const;
  // "{key: value, key: value}"
  std::string toText() const;
  bool operator==(const LogData& o) const { return entries_ == o.entries_; }

 private:
  std::vector<Entry> entries_;
};

// Text accepted by the log calls: const char*, std::string, std::string_view or QString.
struct LogText {
  std::string text;
  LogText(const char* s) : text(s ? s : "") {}          // NOLINT
  LogText(std::string s) : text(std::move(s)) {}        // NOLINT
  LogText(std::string_view s) : text(s) {}              // NOLINT
  LogText(const QString& s) : text(s.toStdString()) {}  // NOLINT
};

// Where lines go. One per process; replaceable for tests.
class QV_ENGINE_API LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(LogFile file, LogLevel level, const std::string& category, const std::string& message,
                     const LogData& data) = 0;
  // A line for the debug console only, never a log file.
  virtual void console(const std::string& line) = 0;
  // Whether verbose lines are kept (callers may skip building costly data otherwise).
  virtual bool verboseEnabled() const = 0;

  // The process's sink: the ProcessLogSink unless a test installed another.
  static LogSink& instance();
  static void setInstance(LogSink* sink);  // nullptr restores the ProcessLogSink
};

// What a log file offers the process sink.
class QV_ENGINE_API LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void write(LogLevel level, const std::string& category, const std::string& message, const LogData& data) = 0;
  virtual bool verboseEnabled() const { return false; }
};

// The production sink: main-program lines to the file log, native lines to the native log,
// console lines to the debug output. A log whose writer is not plugged in yet (or in a process
// that never opens it) shows its lines on the debug output: "[CATEGORY] message" for the main
// program's, "LEVEL [category] message" for native ones; verbose lines are then dropped.
class QV_ENGINE_API ProcessLogSink : public LogSink {
 public:
  static ProcessLogSink& instance();
  // Plugs a log file's writer in (nullptr unplugs it). The writer outlives its plugging.
  void setWriter(LogFile file, LogWriter* writer);
  LogWriter* writer(LogFile file) const;

  void write(LogFile file, LogLevel level, const std::string& category, const std::string& message,
             const LogData& data) override;
  void console(const std::string& line) override;
  bool verboseEnabled() const override;
};

// The calls code logs through.
class QV_ENGINE_API Log {
 public:
  static void verbose(const LogText& category, const LogText& message, const LogData& data = {});
  static void debug(const LogText& category, const LogText& message, const LogData& data = {});
  static void info(const LogText& category, const LogText& message, const LogData& data = {});
  static void warning(const LogText& category, const LogText& message, const LogData& data = {});
  static void error(const LogText& category, const LogText& message, const LogData& data = {});
  static bool verboseEnabled();
  // A line for the debug console only.
  static void console(const LogText& line);
  // A line of the host's native log.
  static void native(LogLevel level, const LogText& category, const LogText& message);
};

}  // namespace qv
