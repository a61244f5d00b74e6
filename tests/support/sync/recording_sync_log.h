// Network sync's log for tests: the sync log's entries in memory, and the file and console lines
// sync writes through the log port, recorded while this lives.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <vector>

#include "app/core/sync/sync_ports.h"
#include "support/recording_log_sink.h"

namespace quorvel {

class RecordingSyncLog : public SyncLogPort {
 public:
  struct SyncLine {
    SyncLogType type;
    QString message;
    SyncLogData data;
  };
  void syncLog(SyncLogType type, const QString& message, const SyncLogData& data) override {
    syncLines.push_back({type, message, data});
  }

  int countFile(const QString& message) const { return files.count(message.toStdString()); }
  std::optional<qvtest::RecordingLogSink::Line> lastFile(const QString& message) const {
    return files.last(message.toStdString());
  }
  int countConsoleStartingWith(const QString& prefix) const {
    return files.countConsoleStartingWith(prefix.toStdString());
  }
  int countSync(const QString& message) const {
    int n = 0;
    for (const auto& l : syncLines) n += l.message == message;
    return n;
  }
  const SyncLine* lastSync(const QString& message) const {
    for (auto it = syncLines.rbegin(); it != syncLines.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }
  void clear() {
    syncLines.clear();
    files.clear();
  }

  std::vector<SyncLine> syncLines;
  qvtest::RecordingLogSink files;
};

}  // namespace quorvel
