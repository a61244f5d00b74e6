// The client side of network sync on the main screen: the server selection and the first
// connection with its optional imports, the client menu, the configuration imports with their
// closing message, the question about extra local scenes, and the content imports (the flows are
// ServerContentImport's; these hand it the screen's state).
#include "app/core/preferences/local_preferences.h"
#include "app/core/services/display_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"

namespace quorvel {

// ---- Server selection and connection ----

void ComposerScreenState::_showServerSelectionDialog(bool isSearchingForKnownServer) {
  if (!attached_) return;
  spawn(runServerSelection(isSearchingForKnownServer), "server selection");
}

QCoro::Task<void> ComposerScreenState::runServerSelection(bool isSearchingForKnownServer) {
  std::weak_ptr<bool> alive = alive_;
  ServerListSource servers;
  servers.current = [this, alive]() {
    return alive.lock() ? networkSyncState().discoveredServers : std::vector<ServerInfo>{};
  };
  servers.subscribe = [this, alive](std::function<void()> changed) {
    if (!alive.lock()) return qv::Subscription();
    return s_.networkSync.addListener([changed](const NetworkSyncState& before, const NetworkSyncState& now) {
      if (before.discoveredServers != now.discoveredServers) changed();
    });
  };
  const ServerSelectionAnswer answer =
      co_await p_.importDialogs.showServerSelection(isSearchingForKnownServer, servers);
  if (!alive.lock()) co_return;
  switch (answer.kind) {
    case ServerSelectionAnswer::Kind::dismissed: break;
    case ServerSelectionAnswer::Kind::stopSync: _stopSync(); break;
    case ServerSelectionAnswer::Kind::connect: {
      if (!answer.server) break;
      const ConnectImports plan = planConnectImports(answer.choices);
      co_await _connectToServer(*answer.server, plan.audio, plan.canvas, plan.contentFiles, plan.scenes);
      break;
    }
  }
}

QCoro::Task<void> ComposerScreenState::_connectToServer(ServerInfo server, bool importAudio, bool importCanvas,
                                                        bool importContentFiles, bool importScenes) {
  std::weak_ptr<bool> alive = alive_;
  co_await s_.networkSync.connectToServer(server);
  if (!alive.lock()) co_return;
  // The imports run even when the connection failed: the configuration import then answers with
  // its not-connected error, which is shown.
  if ((importCanvas || importScenes) && attached_) {
    beginImport();
    const ServerConfigImportResult result =
        co_await s_.networkSync.importServerConfig(importCanvas, importScenes, importAudio);
    if (!alive.lock()) co_return;
    // A request that failed as a whole ends the imports there: its message stays in view instead
    // of giving way to the content import's.
    if (result.error) {
      if (attached_) _showImportResult(result, server.name());
      co_return;
    }
    if (attached_) {
      _showImportResult(result, server.name());
      if (result.canvasImported && canvasExtensionSet()) {
        afterNextFrame([this, alive]() {
          if (!alive.lock() || !attached_) return;
          if (displayMode_ == DisplayMode::spanned && canvasExtensionSet() && !showGlobalCanvasPreview_) {
            showGlobalCanvasPreview_ = true;
            rebuild();
            LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(true);
            _updateMenuState();
          }
        });
      }
    }
  }
  if (importContentFiles && attached_) co_await _importContentFromServer();
}

// ---- Client menu and configuration imports ----

MenuModel ComposerScreenState::_buildClientMenu() {
  std::weak_ptr<bool> alive = alive_;
  ClientMenuActions a;
  a.disconnect = [this, alive]() {
    if (alive.lock()) _stopSync();
  };
  a.importCanvas = [this, alive]() {
    if (alive.lock()) spawn(_importCanvasFromServer(), "import canvas from server");
  };
  a.importScenes = [this, alive]() {
    if (alive.lock()) spawn(_importScenesFromServer(), "import scenes from server");
  };
  a.importContent = [this, alive]() {
    if (alive.lock()) spawn(_importContentFromServer(), "import content from server");
  };
  a.importAudio = [this, alive]() {
    if (alive.lock()) spawn(_importAudioFromServer(), "import audio from server");
  };
  a.importAll = [this, alive]() {
    if (alive.lock()) spawn(_importAllFromServer(), "import all from server");
  };
  return buildClientMenu(a, p_.catalogue());
}

QCoro::Task<void> ComposerScreenState::_importCanvasFromServer() {
  const std::optional<ServerInfo> server = networkSyncState().connectedServer;
  if (!server) co_return;
  std::weak_ptr<bool> alive = alive_;
  beginImport();
  const ServerConfigImportResult result = co_await s_.networkSync.importServerConfig(true, false, false);
  if (alive.lock() && attached_) _showImportResult(result, server->name());
}

QCoro::Task<void> ComposerScreenState::_importScenesFromServer() {
  const std::optional<ServerInfo> server = networkSyncState().connectedServer;
  if (!server) co_return;
  std::weak_ptr<bool> alive = alive_;
  beginImport();
  const ServerConfigImportResult result = co_await s_.networkSync.importServerConfig(false, true, false);
  if (alive.lock() && attached_) _showImportResult(result, server->name());
}

QCoro::Task<void> ComposerScreenState::_importAudioFromServer() {
  const std::optional<ServerInfo> server = networkSyncState().connectedServer;
  if (!server) co_return;
  std::weak_ptr<bool> alive = alive_;
  beginImport();
  const ServerConfigImportResult result = co_await s_.networkSync.importServerAudio();
  if (alive.lock() && attached_) _showImportResult(result, server->name());
}

QCoro::Task<void> ComposerScreenState::_importAllFromServer() {
  const std::optional<ServerInfo> server = networkSyncState().connectedServer;
  if (!server) co_return;
  std::weak_ptr<bool> alive = alive_;
  beginImport();
  const ServerConfigImportResult result = co_await s_.networkSync.importServerConfig(true, true, false);
  if (!alive.lock() || !attached_) co_return;
  _showImportResult(result, server->name());
  if (result.scenesImported) co_await _importContentFromServer();
}

void ComposerScreenState::_showImportResult(const ServerConfigImportResult& result, const QString& serverName) {
  if (const std::optional<ImportNote> note = configImportNote(result, serverName, p_.catalogue()))
    showImportNote(*note);
}

void ComposerScreenState::showImportNote(const ImportNote& note) {
  // A failed import ("The server did not answer in time", a server out of reach) stays in view
  // until the next import begins or a newer message takes its place: the operator who looked
  // away while it ran still finds it. Other closing messages go after the usual time.
  const bool failed = note.type == StatusMessageType::error;
  _showStatusMessage(note.text, failed ? kStatusMessageUntilReplaced : kStatusMessageDefaultMs, note.type);
  importFailureShown_.reset();
  if (failed) importFailureShown_ = StatusMessage{note.text, note.type};
}

// A failure kept in view gives way as the next import begins, so that it is not read as that
// import's outcome.
void ComposerScreenState::beginImport() {
  if (importFailureShown_ && statusMessage() == importFailureShown_) _clearStatusMessage();
  importFailureShown_.reset();
}

QCoro::Task<std::optional<bool>> ComposerScreenState::_showDeleteExtraScenesDialog(int serverCount, int localCount) {
  const bool remove = co_await p_.importDialogs.askDeleteExtraScenes(serverCount, localCount);
  co_return std::optional<bool>(remove);
}

// ---- Content imports ----

ServerContentImport ComposerScreenState::makeServerContentImport() {
  std::weak_ptr<bool> alive = alive_;
  ServerContentImportPorts ports;
  ports.connectedServer = [this, alive]() -> std::optional<ServerInfo> {
    if (!alive.lock()) return std::nullopt;
    return networkSyncState().connectedServer;
  };
  ports.contentPort = s_.networkSync.contentServerPort();
  ports.requestAccess = [this, alive]() -> QCoro::Task<void> {
    if (alive.lock()) co_await s_.networkSync.requestContentAccess();
  };
  ports.importRunning = contentImportRunning_;
  ports.attached = [this, alive]() { return alive.lock() && attached_; };
  ports.catalogue = p_.catalogue;
  ports.showNote = [this](const ImportNote& note) { showImportNote(note); };
  ports.selectedDayType = [this]() { return scheduleState().selectedDayType; };
  ports.currentSceneIndex = [this]() { return _getCurrentSceneIndex(); };
  ports.loadIntoDisplay = [this](int displayIndex, MediaItem item) -> QCoro::Task<void> {
    const std::vector<DisplayInfo> displays = s_.displays.displays();
    if (displayIndex < 0 || displayIndex >= static_cast<int>(displays.size())) co_return;
    co_await _loadContentForDisplay(displays[static_cast<size_t>(displayIndex)].id, std::move(item));
  };
  return ServerContentImport(std::move(ports), p_.dialogs, p_.importDialogs, s_.schedule);
}

QCoro::Task<void> ComposerScreenState::_importContentFromServer() {
  beginImport();
  ServerContentImport flow = makeServerContentImport();
  co_await flow.importAll();
}

QCoro::Task<void> ComposerScreenState::_importSceneContentFromServerTask(int sceneIndex) {
  beginImport();
  ServerContentImport flow = makeServerContentImport();
  co_await flow.importScene(sceneIndex);
}

QCoro::Task<void> ComposerScreenState::_importDisplayContentFromServerTask(int displayIndex) {
  beginImport();
  ServerContentImport flow = makeServerContentImport();
  co_await flow.importDisplay(displayIndex);
}

void ComposerScreenState::_importSceneContentFromServer(int sceneIndex) {
  spawn(_importSceneContentFromServerTask(sceneIndex), "import scene content from server");
}

void ComposerScreenState::_importDisplayContentFromServer(int displayIndex) {
  spawn(_importDisplayContentFromServerTask(displayIndex), "import display content from server");
}

}  // namespace quorvel
