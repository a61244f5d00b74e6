// The sync transport: one bound UDP socket, broadcast and unicast sending, a stream of received
// messages, and the request/response of one clock sample.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "app/core/sync/datagram_socket.h"
#include "app/core/sync/sync_message.h"
#include "app/core/sync/sync_ports.h"
#include "engine/broadcast.h"
#include "engine/clock.h"

namespace quorvel {

// An error of network sync that callers report as text.
class SyncError : public std::runtime_error {
 public:
  explicit SyncError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString text() const { return QString::fromStdString(what()); }
};

struct UdpServiceConfig {
  int port = 9201;                               // bound, and the port every peer listens on
  QString broadcastAddress = "255.255.255.255";  // where broadcasts go
  int peerPort = 0;                              // where sends go; 0 means `port`
  int sendPort() const { return peerPort > 0 ? peerPort : port; }
};

// The sync port and broadcast address given when the program starts, so that several instances can
// run on one machine: `port` is "<port>" or "<port>:<peer port>" (bound, then the port the other
// instances listen on), `broadcast` an IPv4 address such as 127.255.255.255. Empty texts keep the
// defaults; a text that does not read as such keeps the default too and adds a line to `warnings`.
UdpServiceConfig udpServiceConfigFrom(const QString& port, const QString& broadcast, QStringList* warnings = nullptr);

class UdpService {
 public:
  using SocketFactory = std::function<std::unique_ptr<DatagramSocket>()>;

  UdpService(SyncLogPort& log, UdpServiceConfig config = {}, SocketFactory socketFactory = {},
             qv::Clock& clock = qv::Clock::instance());
  ~UdpService();
  UdpService(const UdpService&) = delete;
  UdpService& operator=(const UdpService&) = delete;

  // Binds the socket once; throws SyncError with the bind error.
  void initialize();
  bool isInitialized() const { return isInitialized_; }
  qv::Broadcast<SyncMessage>& messages() { return messages_; }
  const UdpServiceConfig& config() const { return config_; }

  // Throw SyncError("UDP service not initialized") without a socket; sendTo also throws for a
  // text that is not an IPv4 address.
  void broadcast(const SyncMessage& message);
  void sendTo(const SyncMessage& message, const QString& ip);
  // One clock sample: the answer and the wall time it arrived at (read when it is delivered, not
  // when the awaiting coroutine resumes a turn later); none when no matching answer came within
  // 2 s.
  struct ClockSample {
    ClockSyncResponseData response;
    int64_t receivedWallMs = 0;
  };
  QCoro::Task<std::optional<ClockSample>> requestClockSync(QString ip);

  void dispose();

 private:
  void handleDatagram(const QByteArray& bytes, const QString& ip, int port);

  SyncLogPort& log_;
  UdpServiceConfig config_;
  SocketFactory socketFactory_;
  qv::Clock& clock_;
  std::unique_ptr<DatagramSocket> socket_;
  qv::Broadcast<SyncMessage> messages_;
  bool isInitialized_ = false;
  bool disposed_ = false;
};

}  // namespace quorvel
