// A real server and a real client in two processes on the loopback network: the client discovers
// the server by broadcast to 127.255.255.255, synchronises clocks and follows a seek. The server
// is this same test binary re-run with a filter that selects the peer test below.
#include <poll.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QUdpSocket>

#include <algorithm>
#include <cstdio>

#include "app/core/sync/client_mode.h"
#include "app/core/sync/server_mode.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "support/qv_test.h"
#include "support/sync/recording_sync_log.h"

using namespace quorvel;

namespace {

constexpr const char* kPeerEnv = "QV_SYNC_LOOPBACK_PEER";
constexpr const char* kBroadcast = "127.255.255.255";
// The peer says this on its standard output once its server is running.
constexpr const char* kPeerReady = "loopback server ready";
// Upper bounds for steps that normally take well under a second; a machine with every core busy
// may start a process or run an event loop many times slower, and the test only waits this long
// when something is broken.
constexpr int kStepLimitMs = 60'000;

// A UDP port that is free right now (the OS picks it).
int freeUdpPort() {
  QUdpSocket s;
  if (!s.bind(QHostAddress::LocalHost, 0)) return 0;
  return s.localPort();
}

// Runs the event loop until `done` holds or `ms` passes.
bool waitUntil(const std::function<bool()>& done, int ms = kStepLimitMs) { return qvtest::waitFor(done, ms); }

// True once the parent has closed the peer's standard input (the test is over) or gone away.
bool standardInputEnded() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || ::read(STDIN_FILENO, &c, 1) <= 0;
}

// The server process. Skipped unless started by the client test with the two ports.
TEST(SyncLoopbackPeer, Server) {
  const QByteArray env = qgetenv(kPeerEnv);
  if (env.isEmpty()) GTEST_SKIP() << "runs only as the peer of SyncLoopback.ClientFollowsServer";
  const QList<QByteArray> ports = env.split(',');
  ASSERT_EQ(ports.size(), 2);
  const int serverPort = ports[0].toInt(), clientPort = ports[1].toInt();

  ConsoleSyncLog log(true);
  MemorySyncSettings settings;
  settings.setString("computer_name", "LoopServer");
  settings.setString("instance_uuid", "u-loop-server");
  UdpService udp(log, UdpServiceConfig{serverPort, kBroadcast, clientPort});
  ServerMode server(udp, settings, log);

  // A timeline that plays from 0 and jumps to 30 s once the client has synchronised its clock.
  qv::Clock& clock = qv::Clock::instance();
  int64_t originWall = clock.wallNowMs();
  int clockRequests = 0;
  bool seeked = false;
  ServerCallbacks cb;
  cb.getDuration = [] { return int64_t{60'000}; };
  cb.getPlayState = []() -> std::optional<SyncPlaybackState> { return SyncPlaybackState::playing; };
  cb.getPosition = [&]() -> std::optional<int64_t> { return (clock.wallNowMs() - originWall) % 60'000; };
  cb.onClockSyncRequest = [&](const QString&) { ++clockRequests; };
  qvtest::runTask(server.start(cb));
  ASSERT_TRUE(server.isRunning());
  std::printf("%s\n", kPeerReady);
  std::fflush(stdout);

  // Serves until the client test is done with it; the bound only keeps a forsaken peer from
  // running on.
  QElapsedTimer life;
  life.start();
  qv::Timer seekRepeat;
  while (!standardInputEnded() && life.elapsed() < 10 * kStepLimitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!seeked && clockRequests >= 5) {
      seeked = true;
      // Give the client a moment to finish its connect, then seek and repeat it, as an operator
      // might, in case a datagram is lost.
      seekRepeat = clock.periodic(700, [&]() {
        originWall = clock.wallNowMs() - 30'000;
        server.broadcastPlaybackState(SyncPlaybackState::playing, 30'000);
      });
    }
  }
  server.stop();
}

TEST(SyncLoopback, ClientFollowsServer) {
  const int serverPort = freeUdpPort();
  int clientPort = freeUdpPort();
  for (int i = 0; i < 5 && clientPort == serverPort; ++i) clientPort = freeUdpPort();
  ASSERT_GT(serverPort, 0);
  ASSERT_GT(clientPort, 0);
  ASSERT_NE(serverPort, clientPort);

  QProcess peer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kPeerEnv, QString("%1,%2").arg(serverPort).arg(clientPort));
  peer.setProcessEnvironment(env);
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SyncLoopbackPeer.Server"});
  ASSERT_TRUE(peer.waitForStarted(kStepLimitMs));
  QByteArray peerOutput;
  ASSERT_TRUE(waitUntil([&] {
    peerOutput += peer.readAllStandardOutput();
    return peerOutput.contains(kPeerReady) || peer.state() == QProcess::NotRunning;
  }));
  ASSERT_TRUE(peerOutput.contains(kPeerReady)) << "the peer ended before its server ran:\n" << peerOutput.toStdString();

  RecordingSyncLog log;
  MemorySyncSettings settings;
  UdpService udp(log, UdpServiceConfig{clientPort, kBroadcast, serverPort});
  ClientMode client(udp, settings, log);
  std::vector<ServerInfo> servers;
  auto sub = client.serversStream().subscribe([&](const std::vector<ServerInfo>& l) { servers = l; });
  qvtest::runTask(client.startDiscovery());

  ASSERT_TRUE(waitUntil([&] { return !servers.empty(); })) << "no server discovered";
  EXPECT_EQ(servers[0].name(), "LoopServer");
  EXPECT_EQ(servers[0].ip(), "127.0.0.1");
  EXPECT_EQ(servers[0].platform(), "linux");
  EXPECT_EQ(servers[0].durationMs(), 60'000);

  std::vector<int64_t> seeks;
  ClientCallbacks cb;
  cb.onSeek = [&](int64_t p, std::optional<int64_t>) -> QCoro::Task<void> {
    seeks.push_back(p);
    co_return;
  };
  bool connected = false;
  QString error;
  auto connect = [](ClientMode& c, ServerInfo s, ClientCallbacks cb, bool& ok, QString& err) -> QCoro::Task<void> {
    try {
      co_await c.connectToServer(s, cb);
      ok = true;
    } catch (const SyncError& e) {
      err = e.text();
    }
  }(client, servers[0], cb, connected, error);
  ASSERT_TRUE(waitUntil([&] { return connected || !error.isEmpty(); }));
  ASSERT_TRUE(connected) << error.toStdString();
  // Both processes read the same system clock, so the true offset is 0 and the server's time lies
  // between a sample's send and receipt: what is measured is the asymmetry of the two event loops'
  // reply times, within half the slowest round trip (a few ms when idle, more when busy).
  int64_t slowestRoundTrip = -1;
  for (const auto& line : log.syncLines) {
    if (line.message.startsWith("Clock sample "))
      slowestRoundTrip = std::max<int64_t>(slowestRoundTrip, line.data.value("rtt").toLongLong());
  }
  ASSERT_GE(slowestRoundTrip, 0) << "no clock sample was logged";
  ASSERT_TRUE(client.clockOffsetMs().has_value());
  EXPECT_LE(std::llabs(*client.clockOffsetMs()), slowestRoundTrip / 2 + 1) << "slowest round trip " << slowestRoundTrip;
  EXPECT_EQ(client.state(), ClientSyncState::synced);

  ASSERT_TRUE(waitUntil([&] { return !seeks.empty(); })) << "the server's seek never arrived";
  EXPECT_EQ(seeks[0], 30'000);
  // The position broadcasts after the seek put the server's timeline at 30 s and on.
  ASSERT_TRUE(waitUntil([&] {
    auto e = client.getEstimatedServerPosition();
    return e && *e >= 30'000 && *e < 40'000;
  }));

  client.stop();
  peer.closeWriteChannel();
  EXPECT_TRUE(peer.waitForFinished(kStepLimitMs));
}

}  // namespace
