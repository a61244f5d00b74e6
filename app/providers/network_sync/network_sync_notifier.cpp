#include "app/providers/network_sync/network_sync_notifier.h"

#include <cmath>

#include "app/core/utils/bounded_json.h"

namespace quorvel {

namespace {
QString beforeParen(const QString& s) { return s.section('(', 0, 0).trimmed(); }
QVariant v64(int64_t v) { return QVariant::fromValue<qlonglong>(v); }
}  // namespace

NetworkSyncNotifier::NetworkSyncNotifier(SyncSettings& settings, SyncLogPort& log, SyncStabilityNotifier& stability,
                                         LiveOutputPorts& live, NetworkSyncPorts ports, UdpFactory udpFactory,
                                         qv::Clock& clock)
    : settings_(settings),
      log_(log),
      stability_(stability),
      live_(live),
      ports_(std::move(ports)),
      udpFactory_(std::move(udpFactory)),
      clock_(clock) {
  if (!udpFactory_) {
    udpFactory_ = [this]() {
      return std::make_unique<UdpService>(log_, udpConfig_, UdpService::SocketFactory{}, clock_);
    };
  }
  contentServerFactory_ = []() { return std::make_unique<ContentHttpServer>(); };
}

void NetworkSyncNotifier::setUdpConfig(UdpServiceConfig config) { udpConfig_ = std::move(config); }

void NetworkSyncNotifier::setContentServerFactory(ContentServerFactory factory, int port) {
  contentServerFactory_ = std::move(factory);
  contentServerPort_ = port;
}

NetworkSyncNotifier::~NetworkSyncNotifier() { cleanup(); }

void NetworkSyncNotifier::tellClockOffset(std::optional<int64_t> offsetMs) const {
  if (ports_.onClockOffsetChanged) ports_.onClockOffsetChanged(offsetMs);
}

void NetworkSyncNotifier::dispose() {
  cleanup();
  qv::Notifier<NetworkSyncState>::dispose();
}

void NetworkSyncNotifier::cleanup() {
  subscriptions_.clear();
  if (serverMode_) serverMode_->stop();
  if (clientMode_) clientMode_->stop();
  if (contentServer_) contentServer_->stop();
  if (udp_) udp_->dispose();
}

void NetworkSyncNotifier::update(const std::function<void(NetworkSyncState&)>& change) {
  NetworkSyncState s = state();
  change(s);
  setState(std::move(s));
}

// ---- readers handed to the roles ----

int64_t NetworkSyncNotifier::getDuration() const { return live_.masterGroupDurationMs(); }

SyncPlaybackState NetworkSyncNotifier::getPlayState() const {
  return live_.isPlaying() ? SyncPlaybackState::playing : SyncPlaybackState::paused;
}

std::optional<int64_t> NetworkSyncNotifier::getPosition() const {
  if (isFullscreenLive()) {
    std::optional<int64_t> p = ports_.nativePosition ? ports_.nativePosition() : std::nullopt;
    if (!p) return std::nullopt;
    const int64_t d = getDuration();
    if (d < 1) return p;
    int64_t r = *p % d;
    if (r < 0) r += d;
    return r;
  }
  return live_.playbackPositionMs();
}

// ---- server role ----

QCoro::Task<void> NetworkSyncNotifier::startAsServer() {
  log_.fileInfo("SYNC", "Starting server mode");
  update([](NetworkSyncState& s) {
    s.isServer = true;
    s.syncStatus = "Starting server...";
  });
  try {
    udp_ = udpFactory_();
    udp_->initialize();
    log_.fileInfo("SYNC", "UDP service initialized for server");
    // The content server listens before the role announces itself: a content port held by
    // another program fails the start here, before "Server started" and before any client
    // hears of a server it could not import from.
    if (contentServerFactory_) {
      auto content = contentServerFactory_();
      content->start([this]() -> std::optional<CombinedSchedule> {
        return ports_.config.currentSchedule ? ports_.config.currentSchedule() : std::nullopt;
      });
      contentServer_ = std::move(content);
    }
    serverMode_ = std::make_unique<ServerMode>(*udp_, settings_, log_, clock_);
    ServerCallbacks cb;
    cb.getDuration = [this]() { return getDuration(); };
    cb.getPlayState = [this]() -> std::optional<SyncPlaybackState> { return getPlayState(); };
    cb.getPosition = [this]() { return getPosition(); };
    cb.onClockSyncRequest = [this](const QString& ip) {
      if (contentServer_) contentServer_->allowClientIp(ip);
    };
    cb.getCanvasData = [this]() { return _getCanvasData(); };
    cb.getScheduleJson = [this](const QString& flags) { return _getScheduleJson(flags); };
    std::weak_ptr<int> alive = alive_;
    const int generation = roleGeneration_;
    co_await serverMode_->start(cb);
    if (alive.expired() || generation != roleGeneration_) co_return;
    log_.fileInfo("SYNC", "Server mode started, broadcasting");
    update([](NetworkSyncState& s) { s.syncStatus = "Broadcasting as server..."; });
    sync_prefs::setNetworkSyncMode(settings_, "server");
  } catch (const std::exception& e) {
    const QString err = QString::fromUtf8(e.what());
    log_.fileError("SYNC", "Failed to start server mode", {{"error", err}});
    log_.console("Quorvel: Server start error stack: " + err);
    log_.syncLog(SyncLogType::error, "Error: " + err);
    update([&](NetworkSyncState& s) {
      s.isServer = false;
      s.syncStatus = "Error: " + err;
    });
  }
}

void NetworkSyncNotifier::broadcastPlaybackState(SyncPlaybackState st, std::optional<int64_t> seekPosition) {
  if (serverMode_) serverMode_->broadcastPlaybackState(st, seekPosition);
}

void NetworkSyncNotifier::broadcastIntervalSceneChange(int index) {
  if (serverMode_) serverMode_->broadcastIntervalSceneChange(index);
}

void NetworkSyncNotifier::setCurrentIntervalScene(std::optional<int> index) {
  if (serverMode_) serverMode_->currentSceneIndex = index;
}

// ---- client role ----

QCoro::Task<void> NetworkSyncNotifier::startAsClient(bool autoReconnect) {
  std::weak_ptr<int> alive = alive_;
  const int generation = roleGeneration_;
  log_.fileInfo("SYNC", "Starting client mode", {{"autoReconnect", autoReconnect}});
  if (sync_prefs::autoGoLiveMode(settings_) == "controller") {
    if (autoReconnect) {
      sync_prefs::setAutoGoLiveMode(settings_, "fullscreen");
    } else {
      std::optional<bool> answer;
      if (auto ask = screen_.onControllerModeConflict) answer = co_await ask();
      if (alive.expired() || generation != roleGeneration_) co_return;
      if (answer != std::optional<bool>(true)) co_return;
    }
  }
  std::optional<QString> target, name;
  if (autoReconnect) {
    target = sync_prefs::lastServerUuid(settings_);
    name = sync_prefs::lastServerName(settings_);
  }
  update([&](NetworkSyncState& s) {
    s.isClient = true;
    s.isSearchingForServer = autoReconnect && target.has_value();
    if (target) s.targetServerUuid = target;
    s.syncStatus = autoReconnect && name ? "Searching for " + *name + "..." : QString("Discovering servers...");
  });
  try {
    udp_ = udpFactory_();
    udp_->initialize();
    log_.fileInfo("SYNC", "UDP service initialized for client");
    clientMode_ = std::make_unique<ClientMode>(*udp_, settings_, log_, clock_);
    clientMode_->onIncompatibleServer = [this](const QString& n) {
      if (screen_.onIncompatibleServer) screen_.onIncompatibleServer(n);
    };
    clientMode_->onClockOffsetUpdated = [this](int64_t o) { onClockOffsetRefreshed(o); };
    subscriptions_.push_back(
        clientMode_->serversStream().subscribe([this](const std::vector<ServerInfo>& l) { onServers(l); }));
    subscriptions_.push_back(clientMode_->syncStatusStream().subscribe([this](const QString& s) { onStatus(s); }));
    subscriptions_.push_back(
        clientMode_->serverLostStream().subscribe([this](const ServerInfo& s) { onServerLost(s); }));
    subscriptions_.push_back(
        clientMode_->followIssueStream().subscribe([this](const std::optional<SyncFollowIssue>& issue) {
          if (state().followIssue != issue) update([&](NetworkSyncState& s) { s.followIssue = issue; });
        }));
    co_await clientMode_->startDiscovery();
    if (alive.expired() || generation != roleGeneration_) co_return;
    log_.fileInfo("SYNC", "Client discovery started");
  } catch (const std::exception& e) {
    const QString err = QString::fromUtf8(e.what());
    log_.fileError("SYNC", "Failed to start client mode", {{"error", err}});
    log_.console("Quorvel: Client start error stack: " + err);
    update([&](NetworkSyncState& s) {
      s.isClient = false;
      s.isSearchingForServer = false;
      s.syncStatus = "Error: " + err;
    });
  }
}

void NetworkSyncNotifier::onServers(const std::vector<ServerInfo>& servers) {
  log_.fileVerbose("SYNC", "Discovered servers updated", {{"count", static_cast<int>(servers.size())}});
  update([&](NetworkSyncState& s) { s.discoveredServers = servers; });
  if (!state().isSearchingForServer || !state().targetServerUuid) return;
  for (const auto& server : servers) {
    // An entry that has not announced for 30 s is the lost server's leftover: connecting to it
    // would fail and end the search, so wait for a fresh announce.
    if (server.uuid() == *state().targetServerUuid && !server.isStale(clock_)) {
      update([](NetworkSyncState& s) { s.isSearchingForServer = false; });
      connect(server, true);
      return;
    }
  }
}

void NetworkSyncNotifier::onStatus(const QString& status) {
  // A failed connect stays visible over the client's own "Disconnected" that follows it.
  if (status == "Disconnected" && state().syncStatus.startsWith("Connection failed: ")) return;
  if (beforeParen(status) == beforeParen(state().syncStatus)) return;
  update([&](NetworkSyncState& s) { s.syncStatus = status; });
}

void NetworkSyncNotifier::onServerLost(const ServerInfo& server) {
  log_.fileWarning("SYNC", "Server connection lost", {{"server", server.name()}});
  log_.syncLog(SyncLogType::info, "Server connection lost, switching to search mode");
  update([&](NetworkSyncState& s) {
    s.connectedServer.reset();
    s.isSearchingForServer = true;
    s.targetServerUuid = server.uuid();
    s.syncStatus = "Searching for " + server.name() + "...";
  });
}

void NetworkSyncNotifier::onClockOffsetRefreshed(int64_t offset) {
  // The connect itself reports the first offset; later refreshes are reported here.
  if (!state().connectedServer || state().clockOffsetMs == offset) return;
  update([&](NetworkSyncState& s) { s.clockOffsetMs = offset; });
  tellClockOffset(offset);
}

ClientCallbacks NetworkSyncNotifier::clientCallbacks() {
  ClientCallbacks c;
  c.getLocalDuration = [this]() { return getDuration(); };
  c.getLocalPosition = [this]() { return getPosition(); };
  c.getOutputProgress = [this]() { return live_.outputProgress(); };
  // A full-screen output still being prepared is not judged: its position is not yet on the
  // server's timeline, and the start itself puts it there (a seek now would be undone by it).
  c.isLive = [this]() -> std::optional<bool> { return isLive() && (!isFullscreenLive() || live_.isPlaying()); };
  c.getNetworkTolerance = [this]() -> std::optional<int> { return stability_.state().networkToleranceMs; };
  // Only a full-screen run follows the server's interval scenes (onIntervalSceneChange below).
  c.getIntervalSceneCount = [this]() -> std::optional<int> {
    if (!isFullscreenLive() || !ports_.intervalSceneCount) return std::nullopt;
    return ports_.intervalSceneCount();
  };
  c.onClockOffsetJitter = [this](double j) { stability_.recordClockOffsetJitter(j); };
  c.onNetworkDrift = [this](int64_t d) { stability_.recordNetworkDrift(d); };
  c.onRecoveringChanged = [this](bool r) { stability_.setNetworkRecovering(r); };
  c.onCorrection = [this]() {
    stability_.recordCorrection(false);
    live_.recordNetworkCorrection();
  };
  c.onPlay = [this]() -> QCoro::Task<void> {
    const bool full = isFullscreenLive();
    log_.console(QString("Quorvel: onPlay received, isFullscreenLive=") + (full ? "true" : "false"));
    if (!full) co_return;
    try {
      if (auto play = ports_.onPlay) co_await play();
    } catch (const std::exception& e) {
      log_.console(QString("Quorvel: Error in client onPlay callback: ") + e.what());
      log_.console(QString("Quorvel: Stack trace: ") + e.what());
      log_.fileError("CLIENT", "Error in onPlay callback", {{"error", QString::fromUtf8(e.what())}});
    }
  };
  c.onPause = [this]() -> QCoro::Task<void> {
    const bool full = isFullscreenLive();
    log_.console(QString("Quorvel: onPause received, isFullscreenLive=") + (full ? "true" : "false"));
    if (!full) co_return;
    try {
      if (auto pause = ports_.onPause) co_await pause();
    } catch (const std::exception& e) {
      log_.console(QString("Quorvel: Error in client onPause callback: ") + e.what());
      log_.console(QString("Quorvel: Stack trace: ") + e.what());
      log_.fileError("CLIENT", "Error in onPause callback", {{"error", QString::fromUtf8(e.what())}});
    }
  };
  c.onIntervalSceneChange = [this](int index, bool startsNow) {
    if (!isFullscreenLive()) return;
    log_.syncLog(SyncLogType::info, "Server changed to interval scene " + QString::number(index));
    try {
      if (ports_.onIntervalSceneChange) ports_.onIntervalSceneChange(index, startsNow);
    } catch (const std::exception& e) {
      log_.console(QString("Quorvel: Error in client onIntervalSceneChange callback: ") + e.what());
      log_.console(QString("Quorvel: Stack trace: ") + e.what());
      log_.fileError("CLIENT", "Error in onIntervalSceneChange callback",
                     {{"error", QString::fromUtf8(e.what())}, {"sceneIndex", index}});
    }
  };
  c.onSeek = [this](int64_t position, std::optional<int64_t> dueInMs) -> QCoro::Task<void> {
    if (isFullscreenLive()) {
      try {
        if (auto seek = ports_.onSeek) co_await seek(position, dueInMs);
      } catch (const std::exception& e) {
        log_.fileError("CLIENT", "Error in onSeek callback",
                       {{"error", QString::fromUtf8(e.what())}, {"positionMs", v64(position)}});
      }
    } else if (!isLive()) {
      // Previews follow only when both sides show the same content length.
      const int64_t local = getDuration();
      const int64_t remote = clientMode_ ? clientMode_->connectedServerDurationMs() : 0;
      if (local > 0 && remote > 0 && std::llabs(local - remote) <= 100) {
        try {
          // A preview seeks plainly: the held seek is the live output's.
          if (auto seek = ports_.onSeek) co_await seek(position, std::nullopt);
        } catch (const std::exception& e) {
          log_.fileError("CLIENT", "Error in preview scrub sync",
                         {{"error", QString::fromUtf8(e.what())}, {"positionMs", v64(position)}});
        }
      }
    }
  };
  c.onNudge = [this](int64_t gainMs, int64_t overMs) -> QCoro::Task<bool> {
    auto nudge = ports_.onNudge;
    if (!nudge || !isFullscreenLive()) co_return false;
    try {
      co_return co_await nudge(gainMs, overMs);
    } catch (const std::exception& e) {
      log_.fileError("CLIENT", "Error in onNudge callback",
                     {{"error", QString::fromUtf8(e.what())}, {"gainMs", v64(gainMs)}});
    }
    co_return false;
  };
  c.isAudible = [this]() { return !ports_.isAudible || ports_.isAudible(); };
  c.onStallRecovery = [this]() -> QCoro::Task<bool> {
    if (!isFullscreenLive()) co_return true;
    try {
      std::optional<bool> r;
      if (auto f = ports_.onStallRecovery) r = co_await f();
      co_return r.value_or(false);
    } catch (const std::exception& e) {
      log_.fileError("CLIENT", "Error in onStallRecovery callback", {{"error", QString::fromUtf8(e.what())}});
      co_return false;
    }
  };
  return c;
}

QCoro::Task<void> NetworkSyncNotifier::connectToServer(ServerInfo server) { co_await connect(server, false); }

QCoro::Task<void> NetworkSyncNotifier::connect(ServerInfo server, bool reconnecting) {
  std::weak_ptr<int> alive = alive_;
  const int generation = roleGeneration_;
  if (!clientMode_) {
    // Only a running client role connects; the state stays as it is.
    log_.fileError("SYNC", "Failed to connect to server", {{"error", QString("Client mode is not running")}});
    co_return;
  }
  log_.fileInfo("SYNC", "Connecting to server", {{"name", server.name()}, {"ip", server.ip()}});
  // The network figures (drift, corrections, the grade) are of the server they were measured
  // with: another one starts without them.
  if (figuresServerUuid_ != server.uuid()) {
    stability_.startNetworkAfresh();
    figuresServerUuid_ = server.uuid();
  }
  update([&](NetworkSyncState& s) {
    s.syncStatus = "Connecting to " + server.name() + "...";
    if (!reconnecting) {
      // The operator chose this server: a search for another one ends here.
      s.isSearchingForServer = false;
      s.targetServerUuid = server.uuid();
    }
  });
  try {
    co_await clientMode_->connectToServer(server, clientCallbacks());
    if (alive.expired() || generation != roleGeneration_) co_return;
    const std::optional<int64_t> offset = clientMode_ ? clientMode_->clockOffsetMs() : std::nullopt;
    update([&](NetworkSyncState& s) {
      s.connectedServer = server;
      s.syncStatus = "Connected to " + server.name();
      if (offset) s.clockOffsetMs = offset;
    });
    log_.fileInfo("SYNC", "Connected to server",
                  {{"name", server.name()}, {"clockOffsetMs", offset ? v64(*offset) : QVariant()}});
    tellClockOffset(offset);
    sync_prefs::setNetworkSyncMode(settings_, "client");
    sync_prefs::setLastServerInfo(settings_, server.uuid(), server.name(), server.ip());
  } catch (const std::exception& e) {
    if (alive.expired() || generation != roleGeneration_) co_return;
    const QString err = QString::fromUtf8(e.what());
    log_.fileError("SYNC", "Failed to connect to server", {{"error", err}});
    if (clientMode_) clientMode_->disconnect();
    update([&](NetworkSyncState& s) {
      s.connectedServer.reset();
      s.syncStatus = "Connection failed: " + err;
      // Keep looking for the server we were reconnecting to; its next announce retries.
      if (reconnecting && s.targetServerUuid && s.targetServerUuid == server.uuid()) s.isSearchingForServer = true;
    });
  }
}

bool NetworkSyncNotifier::onClientIconPressed() {
  if (state().isSearchingForServer) return true;
  if (state().isClient) stopSync();
  return false;
}

void NetworkSyncNotifier::stopSync() {
  log_.fileInfo("SYNC", "Stopping network sync",
                {{"wasServer", serverMode_ != nullptr}, {"wasClient", clientMode_ != nullptr}});
  if (serverMode_) serverMode_->stop();
  if (clientMode_) clientMode_->stop();
  if (contentServer_) contentServer_->stop();
  contentServer_.reset();
  if (udp_) udp_->dispose();
  subscriptions_.clear();
  ++roleGeneration_;
  tellClockOffset(std::nullopt);
  sync_prefs::setNetworkSyncMode(settings_, "none");
  // Roles may still have a reply in flight on this turn of the loop; release them after it.
  auto server = std::shared_ptr<ServerMode>(std::move(serverMode_));
  auto client = std::shared_ptr<ClientMode>(std::move(clientMode_));
  auto udp = std::shared_ptr<UdpService>(std::move(udp_));
  qv::postToEventLoop([server, client, udp]() {});
  setState(NetworkSyncState{});
}

std::optional<int> NetworkSyncNotifier::getServerIntervalSceneIndex() const {
  return clientMode_ ? clientMode_->serverIntervalSceneIndex() : std::nullopt;
}

std::optional<int64_t> NetworkSyncNotifier::getEstimatedServerPosition() const {
  return clientMode_ ? clientMode_->getEstimatedServerPosition() : std::nullopt;
}

std::optional<int64_t> NetworkSyncNotifier::serverPositionInAppliedScene(int64_t aheadMs) const {
  return clientMode_ ? clientMode_->serverPositionInAppliedScene(aheadMs) : std::nullopt;
}

bool NetworkSyncNotifier::appliedSceneAwaitsServer(int sceneIndex) const {
  return clientMode_ && clientMode_->appliedSceneAwaitsServer(sceneIndex);
}

void NetworkSyncNotifier::resetSeekCompensation() {
  if (clientMode_) clientMode_->resetSeekCompensation();
}

// ---- configuration exchange: the server's answer ----

std::optional<ServerCanvasData> NetworkSyncNotifier::_getCanvasData() const {
  const std::optional<DisplayRect> u = ports_.config.displayUnion ? ports_.config.displayUnion() : std::nullopt;
  if (!u || !(u->left < u->right) || !(u->top < u->bottom)) return std::nullopt;
  const GlobalCanvasExtension ext =
      ports_.config.canvasExtension ? ports_.config.canvasExtension() : GlobalCanvasExtension{};
  return ServerCanvasData{static_cast<int64_t>(std::trunc(u->right - u->left + ext.left + ext.right)),
                          static_cast<int64_t>(std::trunc(u->bottom - u->top + ext.top + ext.bottom))};
}

std::optional<QString> NetworkSyncNotifier::_getScheduleJson(const QString& flags) const {
  const std::optional<CombinedSchedule> schedule =
      ports_.config.currentSchedule ? ports_.config.currentSchedule() : std::nullopt;
  if (!schedule) return std::nullopt;
  const bool stripAudio = ServerConfigImport::flagWords(flags).count("audio") == 0;
  return QString::fromStdString(
      ServerConfigImport::stripContentFromScheduleJson(schedule->toJson(), stripAudio).dump());
}

// ---- configuration exchange: the client's import ----

std::pair<bool, std::optional<QString>> NetworkSyncNotifier::_importCanvas(const ServerCanvasData& data) {
  const auto& server = state().connectedServer;
  if (server && server->platform() != kSyncPlatformWord) {
    if (screen_.onCrossPlatformCanvasImport) screen_.onCrossPlatformCanvasImport();
    return {false, QString("Cross-platform canvas import is not supported")};
  }
  if (auto err = ServerConfigImport::canvasBoundsError(data)) return {false, err};
  const std::optional<DisplayRect> u = ports_.config.displayUnion ? ports_.config.displayUnion() : std::nullopt;
  if (!u || !(u->left < u->right) || !(u->top < u->bottom)) return {false, QString("No local displays detected")};
  const auto localWidth = static_cast<int64_t>(std::trunc(u->right - u->left));
  const auto localHeight = static_cast<int64_t>(std::trunc(u->bottom - u->top));
  if (data.totalWidth < localWidth || data.totalHeight < localHeight) {
    return {false, QString("Server canvas smaller than local screens")};
  }
  if (data.totalWidth == localWidth && data.totalHeight == localHeight) {
    return {false, QString("Server canvas matches local screens")};
  }
  const int64_t dx = data.totalWidth - localWidth;
  const int64_t dy = data.totalHeight - localHeight;
  const GlobalCanvasExtension current =
      ports_.config.canvasExtension ? ports_.config.canvasExtension() : GlobalCanvasExtension{};
  GlobalCanvasExtension next{0, 0, static_cast<int>(dx), static_cast<int>(dy)};
  if (!current.isZero() && dx - current.left >= 0 && dy - current.top >= 0) {
    next = GlobalCanvasExtension{current.left, current.top, static_cast<int>(dx - current.left),
                                 static_cast<int>(dy - current.top)};
  }
  if (ports_.config.storeCanvasExtension) ports_.config.storeCanvasExtension(next);
  if (screen_.onCanvasExtensionImported)
    screen_.onCanvasExtensionImported(next.left, next.top, next.right, next.bottom);
  log_.fileInfo("SYNC", "Canvas imported",
                {{"serverSize", QString::number(data.totalWidth) + "x" + QString::number(data.totalHeight)},
                 {"extension", QString::fromStdString(next.toString())}});
  return {true, std::nullopt};
}

QCoro::Task<std::pair<bool, std::optional<QString>>> NetworkSyncNotifier::_importScenes(CombinedSchedule server,
                                                                                        bool importAudio) {
  using Outcome = std::pair<bool, std::optional<QString>>;
  std::weak_ptr<int> alive = alive_;
  const std::optional<CombinedSchedule> local =
      ports_.config.currentSchedule ? ports_.config.currentSchedule() : std::nullopt;
  if (!local || !ports_.config.replaceSchedule) co_return Outcome{false, QString("No local schedule available")};
  if (auto err = ServerConfigImport::scheduleBoundsError(server)) co_return Outcome{false, err};
  if (auto extra = ServerConfigImport::extraLocalScenes(server, *local)) {
    std::optional<bool> answer;
    if (auto ask = screen_.onDeleteExtraScenes) answer = co_await ask(extra->first, extra->second);
    if (alive.expired()) co_return Outcome{false, QString("Cancelled by user")};
    if (answer != std::optional<bool>(true)) co_return Outcome{false, QString("Cancelled by user")};
  }
  // The operator may have edited while the question was open: merge into what is current now.
  const std::optional<CombinedSchedule> now = ports_.config.currentSchedule();
  const CombinedSchedule& base = now ? *now : *local;
  CombinedSchedule next;
  next.activeMode = server.activeMode;
  next.timeOfDaySchedule =
      ServerConfigImport::mergeTimeOfDaySchedule(server.timeOfDaySchedule, base.timeOfDaySchedule, importAudio);
  next.intervalSchedule =
      ServerConfigImport::mergeIntervalSchedule(server.intervalSchedule, base.intervalSchedule, importAudio);
  co_await ports_.config.replaceSchedule(next);
  if (alive.expired()) co_return Outcome{true, std::nullopt};
  log_.fileInfo("SYNC", "Scenes imported", {{"activeMode", QString::fromStdString(enumName(next.activeMode))}});
  co_return Outcome{true, std::nullopt};
}

QCoro::Task<ServerConfigImportResult> NetworkSyncNotifier::importServerConfig(bool canvas, bool scenes, bool audio) {
  std::weak_ptr<int> alive = alive_;
  if (!clientMode_ || !state().connectedServer)
    co_return ServerConfigImportResult::makeError("Not connected to a server");
  if (audio && !scenes) audio = false;
  QStringList words;
  if (canvas) words << "canvas";
  if (scenes) words << "scenes";
  if (audio) words << "audio";
  if (words.isEmpty()) co_return ServerConfigImportResult{};
  const QString flags = words.join(',');
  log_.fileInfo("SYNC", "Requesting server config", {{"flags", flags}});
  const std::optional<QString> reply = co_await clientMode_->requestServerConfig(flags);
  if (alive.expired()) co_return ServerConfigImportResult::makeError("Not connected to a server");
  if (!reply) co_return ServerConfigImportResult::makeNoAnswer();

  // Read everything the reply holds before changing anything.
  std::optional<ServerCanvasData> serverCanvas;
  std::optional<CombinedSchedule> serverSchedule;
  bool importAudio = false;
  try {
    const auto json = parseBoundedJson(reply->toStdString());
    if (!json.is_object()) throw std::runtime_error("the reply is not a JSON object");
    importAudio = audio && ServerConfigImport::parseIncludedFields(json).count("audio") > 0;
    if (canvas && json.contains("canvas")) serverCanvas = ServerCanvasData::fromJson(json["canvas"]);
    if (scenes && json.contains("schedule")) serverSchedule = CombinedSchedule::fromJson(json["schedule"]);
  } catch (const std::exception& e) {
    const QString err = QString::fromUtf8(e.what());
    log_.fileError("SYNC", "Config import parse error", {{"error", err}});
    co_return ServerConfigImportResult::makeError("Failed to parse server config: " + err);
  }

  ServerConfigImportResult result;
  if (serverCanvas) {
    const auto [ok, reason] = _importCanvas(*serverCanvas);
    result.canvasImported = ok;
    result.canvasSkipped = !ok;
    result.canvasSkipReason = reason;
  }
  if (!serverSchedule) {
    if (audio) {
      result.audioSkipped = true;
      result.audioSkipReason = QString("No schedule data in server response");
    }
  } else {
    const std::pair<bool, std::optional<QString>> outcome = co_await _importScenes(*serverSchedule, importAudio);
    if (alive.expired()) co_return result;
    result.scenesImported = outcome.first;
    result.scenesSkipped = !outcome.first;
    result.scenesSkipReason = outcome.second;
    if (audio) {
      if (!importAudio) {
        result.audioSkipped = true;
        result.audioSkipReason = QString("Server does not support audio import");
      } else if (outcome.first) {
        result.audioImported = true;
      } else {
        result.audioSkipped = true;
        result.audioSkipReason = outcome.second ? outcome.second : QString("Scenes import failed");
      }
    }
  }
  log_.fileInfo("SYNC", "Config import complete", {{"result", result.toString()}});
  co_return result;
}

QCoro::Task<void> NetworkSyncNotifier::requestContentAccess() {
  const std::optional<ServerInfo> server = state().connectedServer;
  if (!clientMode_ || !udp_ || !server) co_return;
  // The clock refresh admits this machine too, but only every 30 s: a server started again
  // meanwhile refuses the content until then.
  log_.fileInfo("SYNC", "Asking server for content access", {{"server", server->ip()}});
  UdpService& udp = *udp_;
  try {
    const std::optional<UdpService::ClockSample> answer = co_await udp.requestClockSync(server->ip());
    if (!answer) log_.fileWarning("SYNC", "No answer to the content access request", {{"server", server->ip()}});
  } catch (const SyncError& e) {
    log_.fileWarning("SYNC", "Content access request failed", {{"error", e.text()}});
  }
}

QCoro::Task<ServerConfigImportResult> NetworkSyncNotifier::importServerAudio() {
  std::weak_ptr<int> alive = alive_;
  if (!clientMode_ || !state().connectedServer)
    co_return ServerConfigImportResult::makeError("Not connected to a server");
  const QString flags = "scenes,audio";
  log_.fileInfo("SYNC", "Requesting server audio settings", {{"flags", flags}});
  const std::optional<QString> reply = co_await clientMode_->requestServerConfig(flags);
  if (alive.expired()) co_return ServerConfigImportResult::makeError("Not connected to a server");
  if (!reply) co_return ServerConfigImportResult::makeNoAnswer();
  ServerConfigImportResult result;
  std::optional<CombinedSchedule> server;
  try {
    const auto json = parseBoundedJson(reply->toStdString());
    if (!json.is_object()) throw std::runtime_error("the reply is not a JSON object");
    if (ServerConfigImport::parseIncludedFields(json).count("audio") == 0) {
      result.audioSkipped = true;
      result.audioSkipReason = QString("Server does not support audio import");
      co_return result;
    }
    if (!json.contains("schedule")) {
      result.audioSkipped = true;
      result.audioSkipReason = QString("No schedule data in server response");
      co_return result;
    }
    server = CombinedSchedule::fromJson(json["schedule"]);
  } catch (const std::exception& e) {
    const QString err = QString::fromUtf8(e.what());
    log_.fileError("SYNC", "Audio-only import parse error", {{"error", err}});
    co_return ServerConfigImportResult::makeError("Failed to parse server config: " + err);
  }
  if (auto err = ServerConfigImport::scheduleBoundsError(*server)) {
    result.audioSkipped = true;
    result.audioSkipReason = err;
    co_return result;
  }
  const std::optional<CombinedSchedule> local =
      ports_.config.currentSchedule ? ports_.config.currentSchedule() : std::nullopt;
  if (!local || !ports_.config.replaceSchedule) {
    result.audioSkipped = true;
    result.audioSkipReason = QString("No local schedule available");
    co_return result;
  }
  co_await ports_.config.replaceSchedule(ServerConfigImport::computeAudioOnlyMerge(*local, *server));
  result.audioImported = true;
  if (alive.expired()) co_return result;
  log_.fileInfo("SYNC", "Audio-only import complete", {{"result", result.toString()}});
  co_return result;
}

}  // namespace quorvel
