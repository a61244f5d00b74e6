// The UDP socket as the sync transport needs it, with a real implementation over QUdpSocket and an
// in-memory network for tests and the simulation benchmark.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "engine/clock.h"

class QUdpSocket;

namespace quorvel {

class DatagramSocket {
 public:
  using ReceiveHandler = std::function<void(const QByteArray& bytes, const QString& senderIp, int senderPort)>;
  virtual ~DatagramSocket() = default;
  // Binds to the IPv4 wildcard address with address reuse (no port reuse) and broadcast enabled.
  // Returns the error text on failure.
  virtual std::optional<QString> bind(int port) = 0;
  virtual void setReceiveHandler(ReceiveHandler h) = 0;
  virtual void setErrorHandler(std::function<void(const QString&)> h) = 0;
  virtual void setClosedHandler(std::function<void()> h) = 0;
  // Fire and forget: a datagram the socket does not take is lost without a report.
  virtual void send(const QByteArray& bytes, const QString& ip, int port) = 0;
  virtual void close() = 0;
};

class QtDatagramSocket : public DatagramSocket {
 public:
  QtDatagramSocket();
  ~QtDatagramSocket() override;
  std::optional<QString> bind(int port) override;
  void setReceiveHandler(ReceiveHandler h) override { onReceive_ = std::move(h); }
  void setErrorHandler(std::function<void(const QString&)> h) override { onError_ = std::move(h); }
  void setClosedHandler(std::function<void()> h) override { onClosed_ = std::move(h); }
  void send(const QByteArray& bytes, const QString& ip, int port) override;
  void close() override;

 private:
  void readPending();
  std::unique_ptr<QUdpSocket> socket_;
  ReceiveHandler onReceive_;
  std::function<void(const QString&)> onError_;
  std::function<void()> onClosed_;
};

// A simulated network of hosts (each an IPv4 address) on the given clock. A datagram to an address
// ending in ".255" reaches every socket bound to that port, the sender's own included, as a real
// broadcast does. Delay, jitter and loss are drawn per datagram from a seeded generator.
class InMemoryDatagramBus {
 public:
  struct Link {
    double delayMs = 1;   // one-way delay
    double jitterMs = 0;  // uniform ± around the delay (never below 0)
    double lossRate = 0;  // 0..1
  };
  struct Record {
    QString fromIp;
    QString toIp;
    int toPort;
    QByteArray bytes;
  };

  explicit InMemoryDatagramBus(qv::Clock& clock = qv::Clock::instance(), uint32_t seed = 1);
  ~InMemoryDatagramBus();

  std::unique_ptr<DatagramSocket> createSocket(const QString& hostIp);
  void setLink(Link l) { link_ = l; }
  // A host that is down neither sends nor receives.
  void setHostDown(const QString& ip, bool down);
  // Every datagram handed to the bus, in send order.
  const std::vector<Record>& sent() const { return sent_; }
  void clearSent() { sent_.clear(); }
  int countSent(int command, const QString& fromIp = {}) const;

 private:
  class Socket;
  friend class Socket;
  void deliver(const QString& fromIp, int fromPort, const QByteArray& bytes, const QString& toIp, int toPort);

  qv::Clock& clock_;
  Link link_;
  std::mt19937 rng_;
  std::set<QString> down_;
  std::vector<Socket*> sockets_;
  std::map<uint64_t, qv::Timer> inFlight_;
  uint64_t nextId_ = 0;
  std::vector<Record> sent_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
