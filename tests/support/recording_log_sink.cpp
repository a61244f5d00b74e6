/*
 * Takes the place of the process log sink while alive and keeps lines and console output in two
 * lists under one mutex. Readers get copies, and count, last and countConsoleStartingWith search
 * such a copy, so logging can go on in other threads meanwhile.
 */
#include "support/recording_log_sink.h"

namespace qvtest {

RecordingLogSink::RecordingLogSink() : previous_(&qv::LogSink::instance()) { qv::LogSink::setInstance(this); }

RecordingLogSink::~RecordingLogSink() {
  qv::LogSink::setInstance(previous_ == &qv::ProcessLogSink::instance() ? nullptr : previous_);
}

void RecordingLogSink::write(qv::LogFile file, qv::LogLevel level, const std::string& category,
                             const std::string& message, const qv::LogData& data) {
  Line line{file, level, category, message, data};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Called after the lock is released, so the callback may itself call lines() or count() without
  // a deadlock.
  if (onLine) onLine(line);
}

void RecordingLogSink::console(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.push_back(line);
}

std::vector<RecordingLogSink::Line> RecordingLogSink::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingLogSink::consoleLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return console_;
}

int RecordingLogSink::count(const std::string& message) const {
  int n = 0;
  for (const auto& l : lines()) n += l.message == message;
  return n;
}

std::optional<RecordingLogSink::Line> RecordingLogSink::last(const std::string& message) const {
  // Held in a local because each lines() call returns a new vector, and both iterators must come
  // from the same one.
  const auto all = lines();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->message == message) return *it;
  return std::nullopt;
}

int RecordingLogSink::countConsoleStartingWith(const std::string& prefix) const {
  int n = 0;
  // Searching backwards from position 0 can match only at the start of the line.
  for (const auto& l : consoleLines()) n += l.rfind(prefix, 0) == 0;
  return n;
}

void RecordingLogSink::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  console_.clear();
}

}  // namespace qvtest
