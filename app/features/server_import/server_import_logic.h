// The decisions of the imports from a sync server, as plain functions and values: which imports a
// connection runs (from the server selection's choices, server_selection_model.h), how manifest
// entries are grouped, and the closing status messages. The main screen's flows call these; tests
// check them as tables.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <vector>

#include "app/core/sync/content_import_service.h"
#include "app/core/sync/content_manifest.h"
#include "app/core/sync/server_config_import.h"
#include "app/core/widgets/menu_model.h"
#include "app/core/widgets/status_message_type.h"
#include "app/features/server_import/server_selection_model.h"

namespace quorvel {

class AppLocalizations;

// What a connection imports after it was made.
struct ConnectImports {
  bool canvas = false;
  bool scenes = false;
  bool audio = false;
  bool contentFiles = false;
  // A configuration request is sent (for the canvas or the scenes).
  bool configuration() const { return canvas || scenes; }
  bool operator==(const ConnectImports&) const = default;
};
ConnectImports planConnectImports(const ServerImportChoices& choices);

// A closing status message.
struct ImportNote {
  QString text;
  StatusMessageType type = StatusMessageType::info;
  bool operator==(const ImportNote&) const = default;
};

// The message after a configuration import; none when nothing was imported or skipped.
std::optional<ImportNote> configImportNote(const ServerConfigImportResult& result, const QString& serverName,
                                           const AppLocalizations& l10n);
// The message after importing every content file; none when there is nothing to report. A failed
// file makes it a warning: a failure is never reported as a success.
std::optional<ImportNote> contentImportNote(const ContentImportResult* result, bool urlsImported,
                                            const AppLocalizations& l10n);
// The message after importing one scene's content.
ImportNote sceneImportNote(const ContentImportResult* result, bool urlsImported, const AppLocalizations& l10n);

// The names the notice about local HTML pages lists: the file name, else the server path, each once.
std::vector<QString> skippedLocalHtmlNames(const std::vector<ContentManifestEntry>& entries);

// Every conflicting local file name takes the operator's one answer.
std::map<QString, bool> overwriteDecisions(const std::vector<QString>& conflicts, bool overwrite);

// The client menu of a connected client, in its order.
struct ClientMenuActions {
  std::function<void()> disconnect;
  std::function<void()> importCanvas;
  std::function<void()> importScenes;
  std::function<void()> importContent;
  std::function<void()> importAudio;
  std::function<void()> importAll;
};
MenuModel buildClientMenu(const ClientMenuActions& actions, const AppLocalizations& l10n);

}  // namespace quorvel
