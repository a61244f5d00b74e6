/*
 * Carries sync messages over one UDP socket. initialize binds it and connects its handlers;
 * received datagrams are parsed and published on messages_, while sends encode a message as UTF-8
 * and need a socket from initialize. A clock request uses that same stream: it subscribes, sends,
 * then waits for the matching answer or a timeout. After dispose, initialize can bind a new
 * socket.
 */
#include "app/core/sync/udp_service.h"

#include <QtNetwork/QHostAddress>

#include "engine/one_shot.h"

namespace quorvel {

UdpServiceConfig udpServiceConfigFrom(const QString& port, const QString& broadcast, QStringList* warnings) {
  UdpServiceConfig config;
  auto warn = [warnings](const QString& w) {
    if (warnings) warnings->push_back(w);
  };
  auto readPort = [](const QString& text) -> std::optional<int> {
    bool ok = false;
    const int p = text.trimmed().toInt(&ok, 10);
    if (!ok || p < 1 || p > 65535) return std::nullopt;
    return p;
  };
  if (!port.trimmed().isEmpty()) {
    // "9300:9301" binds 9300 and sends to 9301, while "9300" leaves the peer port at 0, so sends
    // go to 9300 as well. "9300:" is refused because its second part is empty. Both ports are
    // stored only when the whole text is valid.
    const QStringList parts = port.split(':');
    const std::optional<int> bound = readPort(parts.value(0));
    const std::optional<int> peer = parts.size() == 2 ? readPort(parts[1]) : std::nullopt;
    if (!bound || parts.size() > 2 || (parts.size() == 2 && !peer)) {
      warn("QUORVEL_SYNC_PORT \"" + port + "\" is not <port> or <port>:<peer port>; using " +
           QString::number(config.port));
    } else {
      config.port = *bound;
      config.peerPort = peer.value_or(0);
    }
  }
  if (!broadcast.trimmed().isEmpty()) {
    QHostAddress addr;
    // QHostAddress also reads IPv6 texts, so the protocol is checked separately.
    if (!addr.setAddress(broadcast.trimmed()) || addr.protocol() != QAbstractSocket::IPv4Protocol) {
      warn("QUORVEL_SYNC_BROADCAST \"" + broadcast + "\" is not an IPv4 address; using " + config.broadcastAddress);
    } else {
      config.broadcastAddress = addr.toString();
    }
  }
  return config;
}

UdpService::UdpService(SyncLogPort& log, UdpServiceConfig config, SocketFactory socketFactory, qv::Clock& clock)
    : log_(log), config_(std::move(config)), socketFactory_(std::move(socketFactory)), clock_(clock) {
  if (!socketFactory_) socketFactory_ = [] { return std::make_unique<QtDatagramSocket>(); };
}

UdpService::~UdpService() { dispose(); }

void UdpService::initialize() {
  if (isInitialized_) return;
  auto socket = socketFactory_();
  // The socket stays local until it is bound. A failed bind leaves socket_ and isInitialized_ as
  // they were, and initialize can be tried again.
  if (auto err = socket->bind(config_.port)) {
    log_.fileError("UDP", "Failed to bind socket", {{"port", config_.port}, {"error", *err}});
    log_.console("Failed to initialize UDP service: " + *err);
    throw SyncError(*err);
  }
  socket->setReceiveHandler([this](const QByteArray& b, const QString& ip, int port) { handleDatagram(b, ip, port); });
  socket->setErrorHandler([this](const QString& e) {
    log_.fileError("UDP", "Socket error", {{"error", e}});
    log_.console("UDP Socket error: " + e);
  });
  socket->setClosedHandler([this]() {
    log_.console("UDP Socket closed");
    // With the flag down, the next initialize binds a fresh socket instead of returning early.
    isInitialized_ = false;
  });
  socket_ = std::move(socket);
  disposed_ = false;
  isInitialized_ = true;
  log_.fileInfo("UDP", "Socket bound", {{"port", config_.port}});
}

void UdpService::handleDatagram(const QByteArray& bytes, const QString& ip, int port) {
  if (disposed_) return;
  QString error;
  auto m = SyncMessage::parseDatagram(bytes, ip, port, &error);
  if (!m) {
    // One line per dropped datagram, here only: no listener ever sees it.
    log_.console("Error parsing UDP message: " + error);
    return;
  }
  messages_.add(std::move(*m));
}

void UdpService::broadcast(const SyncMessage& message) {
  if (!socket_) throw SyncError("UDP service not initialized");
  socket_->send(message.encode().toUtf8(), config_.broadcastAddress, config_.sendPort());
}

void UdpService::sendTo(const SyncMessage& message, const QString& ip) {
  if (!socket_) throw SyncError("UDP service not initialized");
  QHostAddress addr;
  if (!addr.setAddress(ip) || addr.protocol() != QAbstractSocket::IPv4Protocol)
    throw SyncError("Invalid internet address: " + ip);
  socket_->send(message.encode().toUtf8(), ip, config_.sendPort());
}

// ip is taken by value because the coroutine is suspended while it waits, when a reference to the
// caller's text might no longer be valid.
QCoro::Task<std::optional<UdpService::ClockSample>> UdpService::requestClockSync(QString ip) {
  if (!socket_) throw SyncError("UDP service not initialized");
  // The send time also identifies the request: the answer carries it back as clientTime.
  const int64_t t = clock_.wallNowMs();
  qv::OneShot<std::optional<ClockSample>> pending;
  // Shared pointers let each closure reach the subscription and timer handles, which are assigned
  // only after the closures are built.
  auto sub = std::make_shared<qv::Subscription>();
  auto timer = std::make_shared<qv::Timer>();
  *sub = messages_.subscribe([this, pending, sub, timer, ip, t](const SyncMessage& m) mutable {
    if (pending.isCompleted() || m.command() != sync_command::clockSyncResponse || m.senderAddress() != ip) return;
    auto d = ClockSyncResponseData::fromMessage(m);
    // A late answer to an earlier request from the same address carries another time; it is
    // skipped and the wait goes on.
    if (d.clientTime != t) return;
    // Locals: cancelling the subscription may destroy this closure and its captures.
    const ClockSample sample{d, clock_.wallNowMs()};
    auto slot = pending;
    auto keepSub = sub;
    auto keepTimer = timer;
    keepSub->cancel();
    keepTimer->cancel();
    slot.complete(sample);
  });
  *timer = clock_.singleShot(2000, [pending, sub]() mutable {
    if (pending.isCompleted()) return;
    auto slot = pending;
    auto keep = sub;
    keep->cancel();
    slot.complete(std::nullopt);
  });
  try {
    // Sent only after subscribing, so even an immediate answer finds its listener. If sending
    // throws, both handles are cancelled before the error goes on, leaving no listener or timer
    // behind.
    sendTo(SyncMessage::clockSyncRequest(t), ip);
  } catch (...) {
    sub->cancel();
    timer->cancel();
    throw;
  }
  std::optional<ClockSample> answer = co_await pending;
  co_return answer;
}

// May be called repeatedly, and the destructor calls it too. The disposed mark makes
// handleDatagram drop anything still delivered afterwards.
void UdpService::dispose() {
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  isInitialized_ = false;
  disposed_ = true;
}

}  // namespace quorvel
