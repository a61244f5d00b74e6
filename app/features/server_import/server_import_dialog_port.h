// What the network sync flows wait on: the server selection, the questions and notices of a
// content import from a server, and the dialogs that show a download or a wait in progress. Flows
// await the port (never a nested event loop); tests answer it from a script. The production
// implementation is app/qt_dialog_port.*, beside the main window's own dialogs.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/sync/content_import_service.h"
#include "app/core/sync/sync_message.h"
#include "app/features/server_import/server_selection_model.h"
#include "engine/broadcast.h"

namespace quorvel {

// Where the server selection reads the discovered servers and hears that they changed.
struct ServerListSource {
  std::function<std::vector<ServerInfo>()> current;
  std::function<qv::Subscription(std::function<void()>)> subscribe;
};

// How the server selection closed: a server chosen (with the import choices), the client role to
// be ended (Cancel, Stop Searching), or only closed (Keep Waiting, a press outside it).
struct ServerSelectionAnswer {
  enum class Kind { dismissed, stopSync, connect };
  Kind kind = Kind::dismissed;
  std::optional<ServerInfo> server;
  ServerImportChoices choices;
};

// What the content import's progress dialog shows before the first report arrives.
struct ContentImportTotals {
  int files = 0;
  int64_t bytes = 0;
};

// The progress callback a content download reports through.
using ContentImportProgressCallback = std::function<void(const ContentImportProgress&)>;
// A content download run behind the progress dialog: it reports through the callback, stops at
// its next check once the cancel signal is set, and completes with the download's result.
using ContentImportOperation =
    std::function<QCoro::Task<ContentImportResult>(ContentImportProgressCallback, ContentImportCancel)>;
// A wait the operator may call off: it stops soon after the cancel signal is set.
using CancellableOperation = std::function<QCoro::Task<void>(ContentImportCancel)>;

// Each flow awaits its answer; dismissing a question counts as its cautious answer.
class ServerImportDialogPort {
 public:
  virtual ~ServerImportDialogPort() = default;
  // The server selection; it follows `servers` while it is open.
  virtual QCoro::Task<ServerSelectionAnswer> showServerSelection(bool isSearchingForKnownServer,
                                                                 ServerListSource servers) = 0;
  // "Files Already Exist": true Overwrite, false Skip Existing, none Cancel or a dismissal.
  virtual QCoro::Task<std::optional<bool>> askOverwriteFiles(std::vector<QString> fileNames) = 0;
  // The notice listing the local HTML pages that cannot travel; returns at once.
  virtual void showSkippedLocalHtml(std::vector<QString> names) = 0;
  // "Import Scenes?" when the server has fewer scenes: true Import; Cancel or a dismissal false.
  virtual QCoro::Task<bool> askDeleteExtraScenes(int serverCount, int localCount) = 0;
  // The progress dialog of a content download, opened over `totals`: it starts `operation` at once
  // with its progress callback and a cancel signal that Cancel (or Escape) sets. Answers the
  // operation's result, or none when the operator cancelled. Files that did not arrive keep the
  // dialog open, listed, until it is closed; a download without failures closes it.
  virtual QCoro::Task<std::optional<ContentImportResult>> runContentImport(ContentImportTotals totals,
                                                                           ContentImportOperation operation) = 0;
  // A wait the operator may call off (a server's content list on its way): starts `operation` at
  // once with a cancel signal; when it lasts more than a moment, a modal note says `text` with a
  // busy bar and Cancel (Escape too), which sets the signal and closes the note at once. Completes
  // when the operation has ended.
  virtual QCoro::Task<void> runCancellableWait(QString text, CancellableOperation operation) = 0;
};

}  // namespace quorvel
