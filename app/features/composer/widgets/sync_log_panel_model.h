// The sync log panel's state without widgets: its own copy of the log (replaced whole on every new
// entry, so entries the log dropped at its limit leave the panel too), the auto-scroll switch,
// clearing and saving, and how each entry reads (time, tag, colour, message, data).
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/sync_log_entry.h"
#include "engine/broadcast.h"

namespace quorvel {

class AppLocalizations;
class SaveFilePicker;
class SyncLogService;

// One line of the panel.
struct SyncLogLine {
  QString time;     // "14:03:07.052"
  QString tag;      // "INFO" ... "OK"
  QColor colour;    // the tag's and the badge's colour
  QString message;  // the entry's message
  // " key=value key=value" after the message: a space then the data, present only with data (an
  // empty map gives the space alone).
  QString data;
};

QColor syncLogTypeColour(SyncLogType type);
// "key=value" pairs in the map's order, joined by single spaces.
QString formatSyncLogData(const LogData& data);
SyncLogLine syncLogLine(const SyncLogEntry& entry);

// How the panel's copy changed on a new entry: lines dropped at the top and lines added at the
// bottom, or a whole new list.
struct SyncLogChange {
  bool reset = false;
  size_t droppedFront = 0;
  size_t appended = 0;
};

class SyncLogPanelModel {
 public:
  // `onChange` runs after every change of the copy (not after the switch).
  SyncLogPanelModel(SyncLogService& log, std::function<void(const SyncLogChange&)> onChange);
  ~SyncLogPanelModel();

  const std::vector<SyncLogEntry>& logs() const { return logs_; }
  bool autoScroll() const { return autoScroll_; }
  void toggleAutoScroll() { autoScroll_ = !autoScroll_; }
  // Empties the log and the panel.
  void clear();
  // Asks the picker for the file and writes the log's text export; the path, or none when cancelled
  // or when writing failed (then `failure`, when given, holds the system's error number; 0 for a
  // cancelled dialog).
  QCoro::Task<std::optional<QString>> save(SaveFilePicker& picker, int* failure, QString title);
  // What the panel tells the operator when saving failed with the system's error `error`: that the
  // logs were not saved, and why, in the catalogue's words for a full disk, a read-only device or a
  // refused permission, the system's own text for anything else.
  static QString saveFailureText(int error, const AppLocalizations& l10n);

 private:
  void onEntry();

  SyncLogService& log_;
  std::function<void(const SyncLogChange&)> onChange_;
  std::vector<SyncLogEntry> logs_;
  bool autoScroll_ = true;
  qv::Subscription subscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
