#include "host/native_log/native_file_logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "engine/log.h"
#include "engine/log_line.h"
#include "engine/whole_file.h"

namespace native_log {

namespace {

int64_t systemNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

std::string FormatLogMessage(const char* format, va_list args) {
  char buffer[NativeFileLogger::kMaxMessageBytes + 1];
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  if (n < 0) return {};
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), NativeFileLogger::kMaxMessageBytes));
}

NativeFileLogger& NativeFileLogger::Instance() {
  static NativeFileLogger* logger = new NativeFileLogger();  // lives until the process ends
  return *logger;
}

void NativeFileLogger::PlugIntoLogPort() {
  class Writer : public qv::LogWriter {
   public:
    void write(qv::LogLevel level, const std::string& category, const std::string& message,
               const qv::LogData&) override {
      auto& log = Instance();
      switch (level) {
        case qv::LogLevel::warning: log.Warning(category.c_str(), "%s", message.c_str()); break;
        case qv::LogLevel::error: log.Error(category.c_str(), "%s", message.c_str()); break;
        default: log.Info(category.c_str(), "%s", message.c_str()); break;
      }
    }
  };
  static Writer* writer = new Writer();  // lives until the process ends (threads log late)
  qv::ProcessLogSink::instance().setWriter(qv::LogFile::native, writer);
}

void NativeFileLogger::SetTraceSink(TraceSink sink) {
  std::lock_guard lock(trace_mutex_);
  trace_ = std::move(sink);
}

void NativeFileLogger::Trace(const std::string& line) {
  std::lock_guard lock(trace_mutex_);
  if (trace_) {
    trace_(line);
    return;
  }
  std::cerr << line << '\n' << std::flush;
}

void NativeFileLogger::SetNowForTesting(NowFn now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

void NativeFileLogger::ResetForTesting() {
  std::lock_guard lock(mutex_);
  CloseFile();
  log_dir_.clear();
  current_date_.clear();
  current_hour_ = -1;
  initialized_ = false;
  now_ = nullptr;
}

void NativeFileLogger::Initialize(const std::string& logDirectory) {
  {
    std::lock_guard lock(mutex_);
    CloseFile();
    log_dir_ = logDirectory;
    initialized_ = true;
    current_hour_ = -1;
    current_date_.clear();
  }
  Trace("Quorvel Native: Logger initialized with directory: " + logDirectory);
}

void NativeFileLogger::Info(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatLogMessage(format, args);
  va_end(args);
  Write("INFO ", category, message);
}

void NativeFileLogger::Warning(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatLogMessage(format, args);
  va_end(args);
  Write("WARNING", category, message);
}

void NativeFileLogger::Error(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatLogMessage(format, args);
  va_end(args);
  Write("ERROR", category, message);
  Trace(std::string("Quorvel Native ERROR [") + category + "] " + message);
}

void NativeFileLogger::Flush() {
  // Every line is written to the file as it comes; nothing waits in a buffer.
}

void NativeFileLogger::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void NativeFileLogger::OpenFileForNow(int64_t nowMs) {
  if (!initialized_ || log_dir_.empty()) return;
  QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMs);
  std::string date = local.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  int hour = local.time().hour();
  if (date == current_date_ && hour == current_hour_) return;
  CloseFile();
  current_date_ = date;
  current_hour_ = hour;
  QString dayDir = QString::fromUtf8(log_dir_.c_str()) + "/" + QString::fromStdString(date);
  (void)qv::makeFolders(dayDir);  // each folder made synced, as every folder of the program
  char name[16];
  std::snprintf(name, sizeof(name), "%02d-native.log", hour);
  std::string path = dayDir.toStdString() + "/" + name;
  // Whatever else stands at the hour's name (a FIFO would hold the caller, a link would lead the
  // lines elsewhere) is replaced by a new file.
  fd_ = qv::openForAppend(QString::fromStdString(path));
  if (fd_ < 0) {
    // The trace sink has its own lock; the logger lock is never taken inside it.
    Trace("Quorvel Native: Failed to open log file: " + path);
  }
}

void NativeFileLogger::Write(const char* level, const char* category, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (!initialized_) return;
  int64_t nowMs = now_ ? now_() : systemNowMs();
  OpenFileForNow(nowMs);
  if (fd_ < 0) return;
  QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMs);
  std::string stamp = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
  const std::string line =
      stamp + ' ' + level + " [" + qv::logLineSafe(category) + "] " + qv::logLineSafe(message) + '\n';
  // One append per line: a crash never leaves half a line from a buffer behind.
  (void)qv::writeAllTo(fd_, QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
}

}  // namespace native_log
