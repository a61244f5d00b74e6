/*
 * Carries datagrams for sync, either through a real UDP socket or through a simulated network
 * driven by a clock. The real socket reports arrivals, errors and closing through handlers that
 * its Qt signals call. In the simulation a send is recorded, matched to the bound sockets, then
 * given loss and delay for each target and held in a timer until delivery. Simulated sockets keep
 * a plain pointer to their bus, and a weak token tells them whether it still exists.
 */
#include "app/core/sync/datagram_socket.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>
#include <algorithm>
#include <cmath>

namespace quorvel {

QtDatagramSocket::QtDatagramSocket() = default;
QtDatagramSocket::~QtDatagramSocket() { close(); }

std::optional<QString> QtDatagramSocket::bind(int port) {
  socket_ = std::make_unique<QUdpSocket>();
  // ShareAddress sets SO_REUSEADDR only; port reuse stays off.
  if (!socket_->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port), QUdpSocket::ShareAddress)) {
    QString err = socket_->errorString();
    socket_.reset();
    return err;
  }
  // Set after binding, because the option needs an existing native socket. It keeps multicast
  // datagrams on the local network and does not affect broadcasts.
  socket_->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
  QObject::connect(socket_.get(), &QUdpSocket::readyRead, socket_.get(), [this]() { readPending(); });
  QObject::connect(socket_.get(), &QUdpSocket::errorOccurred, socket_.get(), [this](QAbstractSocket::SocketError) {
    if (onError_ && socket_) onError_(socket_->errorString());
  });
  QObject::connect(socket_.get(), &QUdpSocket::disconnected, socket_.get(), [this]() {
    if (onClosed_) onClosed_();
  });
  return std::nullopt;
}

void QtDatagramSocket::readPending() {
  // The receive handler may call close(), which empties socket_, so the pointer is tested again
  // before each read.
  while (socket_ && socket_->hasPendingDatagrams()) {
    QNetworkDatagram d = socket_->receiveDatagram();
    if (!d.isValid()) break;
    QHostAddress sender = d.senderAddress();
    bool ok = false;
    const quint32 v4 = sender.toIPv4Address(&ok);
    const QString ip = ok ? QHostAddress(v4).toString() : sender.toString();
    if (onReceive_) onReceive_(d.data(), ip, d.senderPort());
  }
}

void QtDatagramSocket::send(const QByteArray& bytes, const QString& ip, int port) {
  if (!socket_) return;
  socket_->writeDatagram(bytes, QHostAddress(ip), static_cast<quint16>(port));
}

void QtDatagramSocket::close() {
  if (!socket_) return;
  // socket_ is emptied first and the signals are disconnected before closing, so a close asked for
  // here does not call the closed handler.
  auto s = std::move(socket_);
  s->disconnect();
  s->close();
}

// ---- in-memory network ----

class InMemoryDatagramBus::Socket : public DatagramSocket {
 public:
  Socket(InMemoryDatagramBus* bus, QString ip) : bus_(bus), busAlive_(bus->alive_), ip_(std::move(ip)) {
    bus_->sockets_.push_back(this);
  }
  ~Socket() override {
    // The bus may be destroyed before its sockets. Its pointer may be used only while the token is
    // alive, here and in bind and send.
    if (!busAlive_.expired()) std::erase(bus_->sockets_, this);
  }
  std::optional<QString> bind(int port) override {
    if (busAlive_.expired()) return QString("network gone");
    // Two hosts may use the same port, but one host may not bind it twice. Delivery relies on this
    // to find a single receiver.
    for (Socket* s : bus_->sockets_)
      if (s != this && s->bound_ && s->ip_ == ip_ && s->port_ == port) return QString("Address already in use");
    port_ = port;
    bound_ = true;
    return std::nullopt;
  }
  void setReceiveHandler(ReceiveHandler h) override { onReceive_ = std::move(h); }
  void setErrorHandler(std::function<void(const QString&)>) override {}
  void setClosedHandler(std::function<void()>) override {}
  void send(const QByteArray& bytes, const QString& ip, int port) override {
    if (!bound_ || busAlive_.expired()) return;
    bus_->deliver(ip_, port_, bytes, ip, port);
  }
  // The socket stays registered with the bus and can bind again; while unbound it receives
  // nothing, including datagrams already on their way.
  void close() override { bound_ = false; }

  InMemoryDatagramBus* bus_;
  std::weak_ptr<int> busAlive_;
  QString ip_;
  int port_ = 0;
  bool bound_ = false;
  ReceiveHandler onReceive_;
};

InMemoryDatagramBus::InMemoryDatagramBus(qv::Clock& clock, uint32_t seed) : clock_(clock), rng_(seed) {}
InMemoryDatagramBus::~InMemoryDatagramBus() {
  alive_.reset();
  inFlight_.clear();
}

std::unique_ptr<DatagramSocket> InMemoryDatagramBus::createSocket(const QString& hostIp) {
  return std::make_unique<Socket>(this, hostIp);
}

void InMemoryDatagramBus::setHostDown(const QString& ip, bool down) {
  if (down)
    down_.insert(ip);
  else
    down_.erase(ip);
}

int InMemoryDatagramBus::countSent(int command, const QString& fromIp) const {
  int n = 0;
  // The separator is part of the prefix, so counting command 1 does not also count a message
  // beginning with 12|.
  const QByteArray prefix = QByteArray::number(command) + "|";
  for (const auto& r : sent_)
    if (r.bytes.startsWith(prefix) && (fromIp.isEmpty() || r.fromIp == fromIp)) ++n;
  return n;
}

void InMemoryDatagramBus::deliver(const QString& fromIp, int fromPort, const QByteArray& bytes, const QString& toIp,
                                  int toPort) {
  // Recorded before the checks for down hosts and loss, so the record and countSent include
  // datagrams that never arrive.
  sent_.push_back({fromIp, toIp, toPort, bytes});
  if (down_.count(fromIp)) return;
  const bool broadcast = toIp.endsWith(".255");
  std::vector<Socket*> targets;
  for (Socket* s : sockets_) {
    if (!s->bound_ || s->port_ != toPort || down_.count(s->ip_)) continue;
    if (broadcast || s->ip_ == toIp) targets.push_back(s);
  }
  for (Socket* target : targets) {
    // Loss is drawn for each target, so one broadcast can reach some hosts and miss others. A rate
    // of 0 draws nothing and leaves the random sequence where it was.
    if (link_.lossRate > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < link_.lossRate) continue;
    double d = link_.delayMs;
    if (link_.jitterMs > 0) d += std::uniform_real_distribution<double>(-link_.jitterMs, link_.jitterMs)(rng_);
    // Jitter can push the sum below zero: a delay of 1 with a draw of -2.5 gives -1.5, which
    // rounds to -2 and is raised to 0. Unequal delays can also change the order of arrival.
    const int64_t delay = std::max<int64_t>(0, std::llround(d));
    const uint64_t id = nextId_++;
    const QString targetIp = target->ip_;
    const int targetPort = target->port_;
    std::weak_ptr<int> alive = alive_;
    inFlight_[id] = clock_.singleShot(delay, [this, alive, id, targetIp, targetPort, bytes, fromIp, fromPort]() {
      if (alive.expired()) return;
      inFlight_.erase(id);
      // Checked again at delivery, so a host that went down while the datagram was on its way does
      // not get it.
      if (down_.count(targetIp)) return;
      // The target may have closed or gone since the send.
      for (Socket* s : sockets_) {
        if (s->bound_ && s->ip_ == targetIp && s->port_ == targetPort) {
          if (s->onReceive_) s->onReceive_(bytes, fromIp, fromPort);
          // The handler may create or destroy sockets and so change the list being walked; leaving
          // at once avoids using the iterator afterwards.
          break;
        }
      }
    });
  }
}

}  // namespace quorvel
