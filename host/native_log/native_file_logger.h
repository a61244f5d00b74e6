// The host's native log: one process-wide logger writing hourly files
// <log dir>/<YYYY-MM-DD>/<HH>-native.log beside the main program's own log files.
// Callable from any thread; a logging call never fails its caller.
#pragma once

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>

namespace native_log {

class NativeFileLogger {
 public:
  // The process-wide logger, made on first use.
  static NativeFileLogger& Instance();

  // Makes this log the log port's native file (engine/log.h): `qv::Log::native` lines land here.
  static void PlugIntoLogPort();

  // Stores the folder and switches the log on; the next line opens the hour file afresh.
  void Initialize(const std::string& logDirectory);
  void Info(const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Warning(const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Error(const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Flush();

  // Where the debug trace lines go (standard error by default); tests capture them.
  using TraceSink = std::function<void(const std::string&)>;
  void SetTraceSink(TraceSink sink);
  void Trace(const std::string& line);

  // Local time source for file names and stamps (ms since the Unix epoch); tests set it.
  using NowFn = std::function<int64_t()>;
  void SetNowForTesting(NowFn now);
  // Back to the state at process start (no folder, no file).
  void ResetForTesting();

  static constexpr size_t kMaxMessageBytes = 2047;

 private:
  NativeFileLogger() = default;
  void Write(const char* level, const char* category, const std::string& message);
  void OpenFileForNow(int64_t nowMs);

  std::mutex mutex_;
  std::string log_dir_;
  // The hour's file (-1: none open).
  int fd_ = -1;
  void CloseFile();
  std::string current_date_;
  int current_hour_ = -1;
  bool initialized_ = false;
  NowFn now_;
  std::mutex trace_mutex_;
  TraceSink trace_;
};

// Formats printf-style into at most kMaxMessageBytes bytes.
std::string FormatLogMessage(const char* format, va_list args);

}  // namespace native_log
