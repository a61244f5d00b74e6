// The log port's recording sink: installed as the process sink while it lives (the one it
// replaced comes back after), it keeps every line and console line for the test to read. Lines
// may come from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/log.h"

namespace qvtest {

class RecordingLogSink : public qv::LogSink {
 public:
  struct Line {
    qv::LogFile file;
    qv::LogLevel level;
    std::string category;
    std::string message;
    qv::LogData data;
  };

  RecordingLogSink();
  ~RecordingLogSink() override;
  RecordingLogSink(const RecordingLogSink&) = delete;
  RecordingLogSink& operator=(const RecordingLogSink&) = delete;

  void write(qv::LogFile file, qv::LogLevel level, const std::string& category, const std::string& message,
             const qv::LogData& data) override;
  void console(const std::string& line) override;
  bool verboseEnabled() const override { return verbose; }

  std::vector<Line> lines() const;
  std::vector<std::string> consoleLines() const;
  // Lines whose message is exactly `message`.
  int count(const std::string& message) const;
  std::optional<Line> last(const std::string& message) const;
  int countConsoleStartingWith(const std::string& prefix) const;
  void clear();

  bool verbose = false;  // what verboseEnabled() answers
  // Called with each line as it is written (on the writing thread), when set.
  std::function<void(const Line&)> onLine;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::string> console_;
  qv::LogSink* previous_;
};

}  // namespace qvtest
