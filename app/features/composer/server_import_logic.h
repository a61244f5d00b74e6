// The decisions of the network role's dialogs and of the imports from a sync server, as plain
// functions and values: the linked import choices of the server selection, what that dialog
// shows, which imports a connection runs, how manifest entries are grouped, and the closing
// status messages. The dialogs and the main screen's flows call these; tests check them as tables.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <vector>

#include "app/core/sync/content_import_service.h"
#include "app/core/sync/content_manifest.h"
#include "app/core/sync/server_config_import.h"
#include "app/core/widgets/menu_model.h"
#include "app/features/composer/widgets/status_bar_model.h"

namespace quorvel {

class AppLocalizations;

// The four imports offered when connecting. Content files and audio settings need the scenes
// (they are stored in them): checking either checks the scenes, and unchecking the scenes clears
// both. The global canvas stands alone.
class ServerImportChoices {
 public:
  bool canvas() const { return canvas_; }
  bool scenes() const { return scenes_; }
  bool contentFiles() const { return contentFiles_; }
  bool audio() const { return audio_; }

  void setCanvas(bool on) { canvas_ = on; }
  void setScenes(bool on);
  void setContentFiles(bool on);
  void setAudio(bool on);

 private:
  bool canvas_ = false;
  bool scenes_ = false;
  bool contentFiles_ = false;
  bool audio_ = false;
};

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

// The buttons of the server selection dialog.
enum class ServerSelectionButton { stopSearching, keepWaiting, cancel };

struct ServerSelectionLayout {
  bool searching = false;      // the spinner and "Searching for servers..." stand in the list's place
  bool importSection = false;  // the fold-out line and its checkboxes
  std::vector<ServerSelectionButton> buttons;
  bool operator==(const ServerSelectionLayout&) const = default;
};
ServerSelectionLayout describeServerSelection(bool searchingForKnownServer, int discoveredServers);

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
