// The main program's diagnostic log: one file per local hour, one folder per local day, below
// qv::paths::logDir(); seven days are kept.
//
// Code logs through the log port: `qv::Log::info("SYNC", "Server started", {{"port", 7000}})`
// (engine/log.h); this log is the port's main-program file from its first use on. The data map
// keeps its insertion order. Logging never throws and never blocks on the disk for long: each line is
// one append to the open file. Each record starts on a line of its own, also after one that a full
// disk cut short; when the logs folder is removed while the program runs, the next line makes the
// hour's file again. Before `initialize()` (and in secondary windows, which never call it) lines
// go to the debug console as "[CATEGORY] message". Time comes from qv::Clock.
// The log calls may come from any thread (one lock around the line writer); everything else
// (initialize, setVerbose, deleteAllLogs) belongs on the GUI thread.
// Tests: `FileLogService::resetForTests()` closes the file and forgets every state.
#pragma once

#include <QtCore/QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/log.h"
#include "engine/value.h"

namespace quorvel {

// The line types of the log port (engine/log.h), by their names in this program.
using qv::LogData;
using qv::logDoubleText;
using qv::LogLevel;
using qv::logLevelName;
using qv::LogText;
using qv::logValueText;

// The main program's log file, and the writer the process log sink hands main-program lines to
// once the log is open (engine/log.h). Code logs through qv::Log; calling this service directly
// is for start-up, shutdown and the crash handlers.
class FileLogService : public qv::LogWriter {
 public:
  static FileLogService& instance();
  static void resetForTests();

  // Creates the logs folder, deletes day folders older than seven days, opens the current hour's
  // file and writes the two start lines. Runs once; a failure leaves the log on the console.
  void initialize();
  bool isInitialized() const { return initialized_; }
  // The logs folder, once initialize() has determined it.
  std::optional<QString> logsDirectoryPath() const { return logsDir_; }
  // The file the next line goes to (empty when none is open).
  QString currentFilePath() const { return currentPath_; }

  void setVerbose(bool on) { verbose_ = on; }

  void info(const LogText& category, const LogText& message, const LogData& data = {});
  void warning(const LogText& category, const LogText& message, const LogData& data = {});
  void error(const LogText& category, const LogText& message, const LogData& data = {});
  void debug(const LogText& category, const LogText& message, const LogData& data = {});
  // A debug line, written only while verbose logging is on.
  void verbose(const LogText& category, const LogText& message, const LogData& data = {});
  void sync(const LogText& message, const LogData& data = {}) { info("SYNC", message, data); }
  void watchdog(const LogText& message, const LogData& data = {}) { info("WATCHDOG", message, data); }
  void network(const LogText& message, const LogData& data = {}) { info("NETWORK", message, data); }
  void schedule(const LogText& message, const LogData& data = {}) { info("SCHEDULE", message, data); }

  // Makes everything written so far durable in the file; false when that failed. Nothing (true)
  // when no file is open.
  bool flush();
  // Closes the open file and deletes the logs folder; the log stays initialised and the next line
  // re-creates the day folder and the hour file.
  void deleteAllLogs();

  // The line writer behind every call above.
  void log(LogLevel level, const std::string& category, const std::string& message, const LogData& data);
  // The log port's entry (verbose lines only while verbose logging is on).
  void write(LogLevel level, const std::string& category, const std::string& message, const LogData& data) override;
  bool verboseEnabled() const override { return verbose_; }
  // The full line (without its line feed) for a moment given in ms since the epoch (local time),
  // its control characters escaped (qv::logLineSafe).
  static std::string formatLine(int64_t wallMs, LogLevel level, const std::string& category, const std::string& message,
                                const LogData& data);

  // ---- crash logging ----
  // One crash record: an error line under "CRASH" with source, error, library, context and
  // stack (in that order, the optional ones only when given) on one line of the file (line
  // breaks inside the values become " | "), a flush, and always the console line
  // "Quorvel CRASH [source]: error" followed by the stack or "(no stack)". Never throws.
  void logCrash(const std::string& error, const std::string& source, const std::optional<std::string>& stack,
                const std::optional<std::string>& library = std::nullopt,
                const std::optional<std::string>& context = std::nullopt);
  // Installs the handlers for std::terminate (uncaught exceptions), fatal Qt messages and fatal
  // signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT); each writes one crash record and then
  // hands over to the handler that was installed before. Safe to call more than once.
  static void installCrashHandlers();
  // The current call stack as text, one frame a line with its symbol name where the binary has
  // one ("#2 quorvel::Foo::bar()+0x1c (app.so)"), or none when it cannot be read.
  static std::optional<std::string> currentStackTrace();

 private:
  FileLogService() = default;
  void rotate(int64_t wallMs);
  // Makes the next rotate() open the hour's file again when the open one was removed.
  void reopenIfRemoved();
  void closeFile();
  void cleanOldLogs(int64_t wallMs);

  std::recursive_mutex mutex_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> verbose_{false};
  std::optional<QString> logsDir_;
  int fd_ = -1;
  QString currentPath_;
  std::string currentDate_;
  int currentHour_ = -1;
  bool lineOpen_ = false;  // the open file ends inside a record cut short; the next starts on a new line
};

}  // namespace quorvel
