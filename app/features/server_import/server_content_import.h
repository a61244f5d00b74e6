// The main screen's imports of content from the connected sync server: every content file and web
// address of its schedule, the content of one scene, or the content of one display. Each flow
// fetches the server's manifest, asks for a folder and about files that already exist, runs the
// download behind its progress dialog, merges the outcome into the local schedule (or the editor)
// and ends with one status message. A file that did not arrive is reported as failed and leaves
// the local item of its display as it was. One import runs at a time: before the manifest is
// asked for, the server is asked to admit this machine (a restarted server knows no client yet),
// and the operator may call the manifest's wait off.
//
// Plain class over ports, so the flows run in tests against a real content server on loopback
// with scripted dialog answers. The screen makes one per flow.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/sync/content_import_service.h"
#include "app/core/sync/sync_message.h"
#include "app/features/dialogs/dialog_port.h"
#include "app/features/server_import/server_import_dialog_port.h"
#include "app/features/server_import/server_import_logic.h"

namespace quorvel {

class AppLocalizations;
class ScheduleService;

// One download of content files from a server: where from, into which folder under which local
// names, and which existing files to replace.
struct ContentImportRequest {
  QString serverAddress;
  int port = kContentServerPort;
  QString destinationFolder;
  ContentFilenameMap names;
  ContentManifest manifest;  // the entries to fetch and the server's schedule
  std::map<QString, bool> overwrite;
};

// The files and bytes the request fetches, as its progress dialog shows them from the start.
ContentImportTotals contentImportTotals(const ContentImportRequest& request);
// The request's download for ServerImportDialogPort::runContentImport. It runs the import service with the
// program's sync log, so every file that fails is told there with its name and the reason.
ContentImportOperation contentImportOperation(ContentImportRequest request);

struct ServerContentImportPorts {
  // The connected server; none ends a flow before it starts.
  std::function<std::optional<ServerInfo>()> connectedServer;
  // Where the server's content server listens.
  int contentPort = kContentServerPort;
  // How long the whole manifest may take to arrive.
  int64_t manifestTimeLimitMs = kManifestTimeLimitMs;
  // Asks the connected server to admit this machine to its content (a clock-sync request, whose
  // answer means the server has admitted it); completes when answered or given up. Empty: none.
  std::function<QCoro::Task<void>()> requestAccess;
  // Shared by the flows of one screen: true while one of them runs, so a second one started
  // meanwhile only says so. Empty: no such check.
  std::shared_ptr<bool> importRunning;
  // False once the screen is gone: a flow then ends silently after its current wait.
  std::function<bool()> attached;
  std::function<const AppLocalizations&()> catalogue;
  std::function<void(const ImportNote&)> showNote;
  // The selected day type of the schedule panel (scene imports in time-of-day mode).
  std::function<DayType()> selectedDayType;
  // Puts an item on the display at `displayIndex` of the display list (the display flow).
  std::function<QCoro::Task<void>(int displayIndex, MediaItem item)> loadIntoDisplay;
  // The scene the editor shows (the display flow).
  std::function<int()> currentSceneIndex;
};

class ServerContentImport {
 public:
  // The folder picker and notices open through `dialogs`; the import's own questions and its
  // progress through `importDialogs`.
  ServerContentImport(ServerContentImportPorts ports, DialogPort& dialogs, ServerImportDialogPort& importDialogs,
                      ScheduleService& schedule);

  QCoro::Task<void> importAll();
  QCoro::Task<void> importScene(int sceneIndex);
  QCoro::Task<void> importDisplay(int displayIndex);

  // The folder, the existing-files question and the download; none when the operator gave up.
  QCoro::Task<std::optional<ContentImportResult>> downloadFiles(QString serverIp,
                                                                std::vector<ContentManifestEntry> entries,
                                                                ContentManifest manifest);

 private:
  struct Fetched {
    ContentManifest manifest;
    CombinedSchedule plan;  // the server's schedule, as the manifest carries it
  };
  // The server's manifest with a readable schedule, or none: then the operator is told why
  // (`unreachable`, a refusal, no answer in time; a notice when the server lists too many
  // entries), unless the operator cancelled the wait or the screen has gone.
  QCoro::Task<std::optional<Fetched>> fetchManifest(ServerInfo server, QString unreachable);
  // Marks an import as running until the returned holder goes; none (after a note) when one runs.
  std::optional<std::shared_ptr<void>> claimImport();
  struct ServerScene {
    ServerInfo server;
    ContentManifest manifest;
    CombinedSchedule plan;
    ContentItems content;
  };
  QCoro::Task<std::optional<ServerScene>> fetchServerScene(int sceneIndex);
  void note(const QString& text, StatusMessageType type);
  bool attached() const { return !ports_.attached || ports_.attached(); }
  // The server scene's content for `sceneIndex` in the local schedule's mode, or none.
  std::optional<ContentItems> serverScene(const CombinedSchedule& server, int sceneIndex) const;

  ServerContentImportPorts ports_;
  DialogPort& dialogs_;
  ServerImportDialogPort& importDialogs_;
  ScheduleService& schedule_;
};

}  // namespace quorvel
