// The content server against peers that do not play by the rules, over real TCP on loopback: a
// flood of idle and slow connections from an address that never clock-synced, an admitted address
// that opens more connections than it may or sends its request head a line at a time, and Range
// headers of every kind. Several loopback addresses (127.0.0.2, 127.0.0.3: all of 127.0.0.0/8
// is loopback on Linux) tell admitted and never-admitted peers apart, so the server's own
// accept-time rule decides.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_import_service.h"
#include "app/core/sync/content_manifest.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/sync/raw_http.h"

using namespace quorvel;

namespace {

constexpr const char* kAdmitted = "127.0.0.1";
constexpr const char* kNeverAdmitted = "127.0.0.2";
constexpr const char* kAdmittedAbuser = "127.0.0.3";
constexpr const char* kHostileEnv = "QV_TEST_HOSTILE_PEER";

using qvtest::connectFrom;
using qvtest::RawAnswer;
using qvtest::sendAll;

// One GET from the admitted address with the given extra header lines, read to the end.
RawAnswer rawGet(int port, const std::string& target, const std::string& extraHeaders = {}) {
  return qvtest::rawGet(port, target, {.extraHeaders = extraHeaders, .keepBytes = 0, .source = kAdmitted});
}

// How many connections wait in the listen queue of the server on 127.0.0.1:`port` (the kernel's
// count, from /proc/net/tcp); -1 when no such listening socket is found.
int listenQueueLength(int port) {
  QFile table("/proc/net/tcp");
  if (!table.open(QIODevice::ReadOnly)) return -1;
  const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& row : table.readAll().split('\n')) {
    const QList<QByteArray> f = row.simplified().split(' ');
    // sl, local address, remote address, state (0A: listening), tx_queue:rx_queue (the accept
    // queue's length for a listening socket)
    if (f.size() > 4 && f[1] == local && f[3] == "0A") return f[4].mid(f[4].indexOf(':') + 1).toInt(nullptr, 16);
  }
  return -1;
}

int openDescriptors() {
  return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// The process's soft descriptor limit lowered for the test's duration (the usual 1,024 of a
// desktop session), and put back afterwards.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Watches sockets for the server closing them, and sends one more header line on the slow ones
// each round (a request head that never ends).
class PeerSockets {
 public:
  ~PeerSockets() {
    for (const Peer& p : peers_) ::close(p.fd);
  }
  void add(int fd, bool slow) {
    peers_.push_back({fd, slow, false, 0, {}});
    if (slow) sendAll(fd, "GET /manifest HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  int count() const { return static_cast<int>(peers_.size()); }
  int closed() const {
    int n = 0;
    for (const Peer& p : peers_) n += p.closed ? 1 : 0;
    return n;
  }
  // The first bytes peer `i` received (up to a status line's worth).
  const QByteArray& firstBytes(int i) const { return peers_.at(static_cast<size_t>(i)).first; }
  qint64 bytesReceived() const {
    qint64 n = 0;
    for (const Peer& p : peers_) n += p.received;
    return n;
  }
  // One round: a header line on every open slow socket, then up to `waitMs` for closings.
  void round(int waitMs) {
    for (Peer& p : peers_) {
      if (p.slow && !p.closed) sendAll(p.fd, "X-Slow-" + std::to_string(++lines_) + ": 1\r\n");
    }
    std::vector<pollfd> fds;
    for (const Peer& p : peers_) fds.push_back({p.fd, static_cast<short>(p.closed ? 0 : POLLIN | POLLRDHUP), 0});
    if (::poll(fds.data(), fds.size(), waitMs) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::recv(peers_[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        peers_[i].received += n;
        if (peers_[i].first.size() < 16)
          peers_[i].first.append(buf, std::min<qsizetype>(n, 16 - peers_[i].first.size()));
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) peers_[i].closed = true;
    }
  }

 private:
  struct Peer {
    int fd;
    bool slow;
    bool closed;
    qint64 received;
    QByteArray first;
  };
  std::vector<Peer> peers_;
  int lines_ = 0;
};

// The hostile peer, in a process of its own (this binary started again with kHostileEnv set to
// "<port> <idle> <slow>"): it opens the idle connections and the slow ones from the
// never-admitted address, prints "READY <opened>", then sends a header line on every slow one
// every 300 ms until its standard input closes.
[[noreturn]] void runHostilePeer(const char* counts) {
  int port = 0, idle = 0, slow = 0;
  std::sscanf(counts, "%d %d %d", &port, &idle, &slow);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(idle + slow + 64)) {
    std::printf("LIMIT %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
    std::fflush(stdout);
    std::_Exit(3);
  }
  PeerSockets peers;
  int opened = 0;
  for (int i = 0; i < idle + slow; ++i) {
    const int fd = connectFrom(kNeverAdmitted, port);
    if (fd < 0) continue;
    ++opened;
    peers.add(fd, i >= idle);
  }
  std::printf("READY %d\n", opened);
  std::fflush(stdout);
  std::thread([]() {
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    std::_Exit(0);
  }).detach();
  for (int i = 0; i < 600; ++i) peers.round(300);  // three minutes at most
  std::_Exit(0);
}

QByteArray pattern(qint64 size) {
  QByteArray b(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) b[i] = static_cast<char>((i * 13 + 7) & 0xff);
  return b;
}

class ContentServerGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    clipPath = dir.filePath("clip.mp4");
    clipBytes = pattern(1024 * 1024 + 5);
    QFile f(clipPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(clipBytes), clipBytes.size());
    f.close();
    schedule = CombinedSchedule::defaultSchedule();
    schedule.intervalSchedule.scenes.at(0).contentItems.set(0, MediaItem::video(clipPath.toStdString()));
  }

  void startServer(ContentServerConfig config = {}) {
    config.host = kAdmitted;
    config.port = 0;
    server = std::make_unique<ContentHttpServer>(config);
    server->start([this]() -> std::optional<CombinedSchedule> { return schedule; });
    ASSERT_TRUE(server->isRunning());
    server->allowClientIp(kAdmitted);
  }

  std::optional<ContentManifest> fetchManifest() {
    ContentImportService client(server->port());
    return qvtest::runTask(client.fetchManifest(kAdmitted), 30'000);
  }

  std::string fileTarget() const { return "/file?path=" + QUrl::toPercentEncoding(clipPath).toStdString(); }

  QTemporaryDir dir;
  QString clipPath;
  QByteArray clipBytes;
  CombinedSchedule schedule;
  std::unique_ptr<ContentHttpServer> server;
};

// A generous bound for one request on a busy machine; the faults it catches took 10 s to minutes.
constexpr qint64 kServedWithinMs = 5000;

TEST_F(ContentServerGuardTest, HostileConnectionsNeitherEndTheProcessNorStarveAnAdmittedClient) {
  SoftDescriptorLimit limit(1024);
  ASSERT_TRUE(limit.ok());
  startServer();
  const int baseline = openDescriptors();

  QProcess hostile;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kHostileEnv, QString("%1 1100 40").arg(server->port()));
  hostile.setProcessEnvironment(env);
  hostile.start(QCoreApplication::applicationFilePath(), {});
  ASSERT_TRUE(hostile.waitForStarted(30'000));
  QByteArray said;
  ASSERT_TRUE(qvtest::waitFor(
      [&]() {
        said += hostile.readAllStandardOutput();
        return said.contains('\n') || hostile.state() == QProcess::NotRunning;
      },
      60'000));
  if (said.startsWith("LIMIT"))
    GTEST_SKIP() << "the hard descriptor limit is too low for the hostile peer: " << said.constData();
  ASSERT_TRUE(said.startsWith("READY")) << said.constData();
  EXPECT_EQ(said.mid(6).trimmed().toInt(), 1140) << "every hostile connection was accepted by the kernel";

  // While the slow ones keep sending, the admitted client gets the manifest and a file in time.
  QElapsedTimer timer;
  timer.start();
  const std::optional<ContentManifest> manifest = fetchManifest();
  const qint64 manifestMs = timer.restart();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_LT(manifestMs, kServedWithinMs);
  const RawAnswer file = rawGet(server->port(), fileTarget());
  const qint64 fileMs = timer.elapsed();
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == clipBytes);
  EXPECT_LT(fileMs, kServedWithinMs);

  // The hostile connections hold no descriptor here: the process can still make new ones.
  EXPECT_LT(openDescriptors() - baseline, 50);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0) << std::strerror(errno);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  hostile.closeWriteChannel();
  EXPECT_TRUE(hostile.waitForFinished(30'000));
  // Still serving afterwards, and stops cleanly.
  EXPECT_EQ(rawGet(server->port(), fileTarget()).status, 200);
  server->stop();
  EXPECT_FALSE(server->isRunning());
}

// Many never-admitted addresses, each within the per-address bound, together more than the total
// bound: the access rule runs as each connection is accepted, so every one is refused at once
// without sending a byte, and none of them holds a place an admitted client needs. (Were the rule
// applied only once a request head had arrived, these idle connections would sit until the head
// deadline, set far beyond the wait here.)
TEST_F(ContentServerGuardTest, IdleConnectionsFromManyNeverAdmittedAddressesAreRefusedBeforeTheySend) {
  ContentServerConfig config;
  config.headTimeoutMs = 120'000;
  startServer(config);
  ASSERT_TRUE(fetchManifest().has_value());
  constexpr int kAddresses = 10;
  constexpr int kEach = 16;
  PeerSockets idle;
  for (int a = 0; a < kAddresses; ++a) {
    const std::string source = "127.0.0." + std::to_string(10 + a);
    for (int i = 0; i < kEach; ++i) {
      const int fd = connectFrom(source.c_str(), server->port());
      ASSERT_GE(fd, 0) << source;
      idle.add(fd, false);
    }
  }
  QElapsedTimer timer;
  timer.start();
  while (idle.closed() < idle.count() && timer.elapsed() < 30'000) idle.round(100);
  EXPECT_EQ(idle.closed(), kAddresses * kEach);
  int refused = 0;
  for (int i = 0; i < idle.count(); ++i) refused += idle.firstBytes(i).startsWith("HTTP/1.1 403") ? 1 : 0;
  EXPECT_EQ(refused, kAddresses * kEach) << "each one answered 403 and closed";
  // The admitted client is served at once.
  const RawAnswer file = rawGet(server->port(), fileTarget());
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == clipBytes);
}

TEST_F(ContentServerGuardTest, AnAdmittedAddressHoldsOnlyItsShareOfConnections) {
  ContentServerConfig config;
  config.maxConnectionsPerAddress = 4;
  startServer(config);
  server->allowClientIp(kAdmittedAbuser);
  ASSERT_TRUE(fetchManifest().has_value());
  PeerSockets idle;
  for (int i = 0; i < 10; ++i) {
    const int fd = connectFrom(kAdmittedAbuser, server->port());
    ASSERT_GE(fd, 0);
    idle.add(fd, false);
  }
  // The six past the bound are closed as they are accepted; the four within it stay open (their
  // head time is ten seconds).
  QElapsedTimer timer;
  timer.start();
  while (idle.closed() < 6 && timer.elapsed() < 8000) idle.round(100);
  EXPECT_EQ(idle.closed(), 6);
  EXPECT_EQ(idle.bytesReceived(), 0);
  // Another address is not held up by them.
  const RawAnswer file = rawGet(server->port(), fileTarget());
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == clipBytes);
}

// Ten machines that each took a clock sample (any machine on the network can, so each is
// admitted) hold 16 connections apiece whose request head never ends: more than the total bound
// together. An admitted client still gets its manifest within 2 s, try after try: while it waits
// to be accepted, heads that have trickled for half a second give way (the busiest address's first).
// (Before, it waited in the listen queue until a head deadline freed a place: 10 s as shipped,
// two minutes here.)
TEST_F(ContentServerGuardTest, SlowHeadsFromManyAdmittedAddressesDoNotKeepOutAnAdmittedClient) {
  ContentServerConfig config;
  config.headTimeoutMs = 120'000;
  startServer(config);
  constexpr int kAddresses = 10;
  constexpr int kEach = 16;
  ASSERT_GT(kAddresses * kEach, config.maxConnections);
  PeerSockets slow;
  for (int a = 0; a < kAddresses; ++a) {
    const std::string source = "127.0.0." + std::to_string(10 + a);
    server->allowClientIp(QString::fromStdString(source));
    for (int i = 0; i < kEach; ++i) {
      const int fd = connectFrom(source.c_str(), server->port());
      ASSERT_GE(fd, 0) << source;
      slow.add(fd, true);
    }
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    slow.round(0);  // a header line more on each slow head still open
    QElapsedTimer timer;
    timer.start();
    const std::optional<ContentManifest> manifest = fetchManifest();
    const qint64 ms = timer.elapsed();
    ASSERT_TRUE(manifest.has_value()) << "attempt " << attempt << " after " << ms << " ms";
    EXPECT_LT(ms, 2000) << "attempt " << attempt;
  }
  EXPECT_EQ(slow.bytesReceived(), 0) << "a slow head is closed, never answered";
  EXPECT_LT(slow.closed(), slow.count()) << "only places that were needed were taken";
}

// Connections its peer reset while they waited to be accepted hold nothing and exceed no bound:
// they are not logged as too many from their address. The server is full (four addresses hold
// its 16 places with request heads that never end) while an admitted client opens 40 connections
// and resets each; once the places free, all 40 are taken from the listen queue together. Only a
// connection that really is one too many is reported.
TEST_F(ContentServerGuardTest, ConnectionsResetBeforeTheyAreAcceptedAreNotReportedAsTooMany) {
  qvtest::RecordingLogSink lines;
  ContentServerConfig config;
  config.maxConnections = 16;
  config.maxConnectionsPerAddress = 4;
  config.headTimeoutMs = 120'000;
  config.busyHeadTimeoutMs = 120'000;  // the holders keep their places until they leave
  startServer(config);
  std::optional<PeerSockets> holders(std::in_place);
  for (int a = 0; a < 4; ++a) {
    const std::string source = "127.0.0." + std::to_string(10 + a);
    server->allowClientIp(QString::fromStdString(source));
    for (int i = 0; i < 4; ++i) {
      const int fd = connectFrom(source.c_str(), server->port());
      ASSERT_GE(fd, 0) << source;
      holders->add(fd, true);
    }
  }
  ASSERT_TRUE(qvtest::waitFor([&]() { return listenQueueLength(server->port()) == 0; }, 30'000))
      << "the holders are accepted";
  constexpr int kReset = 40;
  for (int i = 0; i < kReset; ++i) {
    const int fd = connectFrom(kAdmitted, server->port());
    ASSERT_GE(fd, 0);
    const linger reset{1, 0};  // close with a reset, not a farewell
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  ASSERT_TRUE(qvtest::waitFor([&]() { return listenQueueLength(server->port()) == kReset; }, 30'000))
      << "the reset connections wait while the server is full";
  holders.reset();
  ASSERT_TRUE(qvtest::waitFor([&]() { return listenQueueLength(server->port()) == 0; }, 30'000));
  ASSERT_TRUE(fetchManifest().has_value());  // a turn of the server's loop after that accept
  EXPECT_EQ(lines.count("HTTP connection refused: too many from one address"), 0);

  // One live connection past the client's share is still reported, as one.
  PeerSockets mine;
  for (int i = 0; i < 5; ++i) {
    const int fd = connectFrom(kAdmitted, server->port());
    ASSERT_GE(fd, 0);
    mine.add(fd, true);
  }
  QElapsedTimer timer;
  timer.start();
  while (mine.closed() < 1 && timer.elapsed() < 15'000) mine.round(100);
  EXPECT_EQ(mine.closed(), 1);
  // The line follows the closing.
  const std::string tooMany = "HTTP connection refused: too many from one address";
  EXPECT_TRUE(qvtest::waitFor([&]() { return lines.count(tooMany) > 0; }, 10'000));
  EXPECT_EQ(lines.count(tooMany), 1);
}

// An address is held to the connections it has open, not to the ones it opened lately: a peer
// that opens and closes connections one after another, never holding more than one, is never
// refused as one with too many, however it ends them, and its next request is served. (Each way
// from an address of its own: its own line in the log, and its own ports waiting out their close.)
TEST_F(ContentServerGuardTest, ConnectionsOpenedAndClosedOneAfterAnotherNeverCountAsTooMany) {
  qvtest::RecordingLogSink lines;
  startServer();
  ASSERT_TRUE(fetchManifest().has_value());
  const std::string request = "GET " + fileTarget() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const struct {
    const char* what;
    const char* source;
    int cycles;
    std::function<void(int fd)> end;
  } ways[] = {
      {"closed before a request", "127.0.0.4", 1000, [](int fd) { ::close(fd); }},
      {"reset before a request", "127.0.0.5", 1000,
       [](int fd) {
         const linger reset{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         ::close(fd);
       }},
      {"closed after the first bytes of the answer", "127.0.0.6", 300,
       [&request](int fd) {
         char first[16];
         if (sendAll(fd, request)) ::recv(fd, first, sizeof first, MSG_WAITALL);
         ::close(fd);
       }},
  };
  auto refusedAsTooMany = [&lines](const std::string& source) {
    int n = 0;
    for (const auto& line : lines.lines()) {
      const qv::Value* ip = line.data.find("ip");
      n += line.message == "HTTP connection refused: too many from one address" && ip && ip->asString() == source;
    }
    return n;
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    server->allowClientIp(way.source);
    for (int i = 0; i < way.cycles; ++i) {
      const int fd = connectFrom(way.source, server->port());
      ASSERT_GE(fd, 0) << "cycle " << i;
      way.end(fd);
    }
    const RawAnswer next =
        qvtest::rawGet(server->port(), fileTarget(), {.extraHeaders = {}, .keepBytes = 0, .source = way.source});
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(next.body == clipBytes);
    EXPECT_EQ(refusedAsTooMany(way.source), 0);
  }
}

// A never-admitted address that opens connections in bursts is written as a few lines, each with
// the number refused since the line before, and none goes uncounted: after a line the count is
// written when the next line comes or when the interval has passed, whichever is first (1,100
// refusals in bursts ten seconds apart used to read as ten lines of "connections: 1").
TEST_F(ContentServerGuardTest, EveryRefusedConnectionIsCountedInTheLog) {
  qvtest::RecordingLogSink lines;
  ContentServerConfig config;
  config.refusalLogIntervalMs = 300;
  startServer(config);
  const char* source = "127.0.0.7";
  const std::string refused = "HTTP request rejected from unauthorized IP";
  auto logged = [&lines, source, &refused]() {
    int64_t connections = 0;
    int count = 0;
    for (const auto& line : lines.lines()) {
      const qv::Value* ip = line.data.find("ip");
      if (line.message != refused || !ip || ip->asString() != source) continue;
      ++count;
      if (const qv::Value* n = line.data.find("connections")) connections += n->toInt64().value_or(0);
    }
    return std::pair{connections, count};
  };
  constexpr int kBurst = 110;
  for (int burst = 1; burst <= 3; ++burst) {
    SCOPED_TRACE(burst);
    PeerSockets peers;
    for (int i = 0; i < kBurst; ++i) {
      const int fd = connectFrom(source, server->port());
      ASSERT_GE(fd, 0);
      peers.add(fd, false);
    }
    QElapsedTimer timer;
    timer.start();
    while (peers.closed() < peers.count() && timer.elapsed() < 30'000) peers.round(100);
    ASSERT_EQ(peers.closed(), kBurst);
    // Nothing more comes from the address: the count of the burst is written all the same.
    while (logged().first < burst * kBurst && timer.elapsed() < 30'000) QThread::msleep(20);
    EXPECT_EQ(logged().first, burst * kBurst);
    EXPECT_LE(logged().second, 3 * burst) << "a few lines for each burst";
  }
}

TEST_F(ContentServerGuardTest, ARequestHeadSentALineAtATimeIsCutAtItsDeadline) {
  ContentServerConfig config;
  config.headTimeoutMs = 500;
  startServer(config);
  server->allowClientIp(kAdmittedAbuser);
  ASSERT_TRUE(fetchManifest().has_value());
  PeerSockets peers;
  for (int i = 0; i < 12; ++i) {
    const int fd = connectFrom(kAdmittedAbuser, server->port());
    ASSERT_GE(fd, 0);
    peers.add(fd, i % 3 != 0);  // eight slow, four that send nothing at all
  }
  // A header line every 100 ms on each slow one: every line is progress, but the head never ends.
  QElapsedTimer timer;
  timer.start();
  while (peers.closed() < peers.count() && timer.elapsed() < 15'000) peers.round(100);
  EXPECT_EQ(peers.closed(), peers.count());
  EXPECT_EQ(peers.bytesReceived(), 0) << "cut without an answer";
  // A whole request sent at once is still answered.
  EXPECT_EQ(rawGet(server->port(), fileTarget()).status, 200);
}

TEST_F(ContentServerGuardTest, RangeHeadersAreIgnoredAndTheWholeFileIsSent) {
  startServer();
  ASSERT_TRUE(fetchManifest().has_value());
  std::string manyRanges = "bytes=";
  for (int i = 0; i < 2000; ++i) manyRanges += (i ? ",0-0" : "0-0");
  const struct {
    const char* what;
    std::string range;
  } cases[] = {
      {"past the end", "bytes=99999999-"},
      {"past the end, closed", "bytes=99999999-100000000"},
      {"valid", "bytes=0-99"},
      {"valid, open", "bytes=100-"},
      {"suffix", "bytes=-100"},
      {"two ranges", "bytes=0-9,20-29"},
      {"2,000 ranges", manyRanges},
      {"malformed", "bytes=abc"},
      {"inverted", "bytes=50-10"},
      {"empty", "bytes="},
      {"other unit", "items=0-5"},
  };
  const QByteArray size = QByteArray::number(clipBytes.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RawAnswer a = rawGet(server->port(), fileTarget(), "Range: " + c.range + "\r\n");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Length"), size);
    EXPECT_TRUE(a.header("Content-Range").isEmpty());
    EXPECT_EQ(a.body.size(), clipBytes.size());
    EXPECT_TRUE(a.body == clipBytes);
  }
}

}  // namespace

// This binary started again as the hostile peer runs only that and ends.
extern "C" void qvTestBeforeApplication(int&, char**) {
  if (const char* counts = std::getenv(kHostileEnv)) runHostilePeer(counts);
}
