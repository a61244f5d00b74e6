// Slow request heads from admitted machines (not a test): how long an admitted client waits for
// its manifest while ten other addresses, each admitted by a clock-sync request of its own, hold
// 16 connections each whose request head never ends (a header line every 300 ms) and open a new
// one whenever the server closes one.
//
//   bench_content_slow_heads [--tries 40] [--interval-ms 150] [--addresses 10] [--each 16]
//                            [--head-timeout-ms 10000] [--busy-head-timeout-ms 500] [--runs 1]
//
// The content server runs in a child process (this program again) at the soft descriptor limit of
// a desktop session, 1,024, with the usual bounds (128 connections, 16 per address) and the given
// head deadlines (the usual one, and the one while every place is taken and connections wait); it admits 127.0.0.1 (the
// client) and 127.0.0.10 onwards (the peers). This process is the client: each try connects from 127.0.0.1, sends a
// whole GET /manifest and reads the answer to its end; the time from connect to the last byte is the try's wait. First
// a run without the peers, then with them (after they have held their connections for a second). Printed per run: every
// try's wait in ms, then the median, the 95th percentile, the largest, how many took over 2 s and over 5 s, and the
// load average before and after.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "bench/content_bench_support.h"

using namespace quorvel;

namespace {

constexpr const char* kClient = "127.0.0.1";
constexpr int kFirstPeer = 10;  // 127.0.0.10, 127.0.0.11, ...
constexpr int kTryLimitMs = 30'000;

std::string peerAddress(int i) { return "127.0.0." + std::to_string(kFirstPeer + i); }

void setSoftLimit(rlim_t soft) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = std::min(soft, l.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &l);
}

// ---- the server (a child process) ----

int serve(const QString& file, int headTimeoutMs, int busyHeadTimeoutMs, int addresses) {
  setSoftLimit(1024);
  CombinedSchedule schedule = CombinedSchedule::defaultSchedule();
  schedule.intervalSchedule.scenes.at(0).contentItems.set(0, MediaItem::video(file.toStdString()));
  ContentServerConfig config{kClient, 0};
  config.headTimeoutMs = headTimeoutMs;
  config.busyHeadTimeoutMs = busyHeadTimeoutMs;
  ContentHttpServer server(config);
  server.start([schedule]() -> std::optional<CombinedSchedule> { return schedule; });
  if (!server.isRunning()) return 2;
  server.allowClientIp(kClient);
  for (int i = 0; i < addresses; ++i) server.allowClientIp(QString::fromStdString(peerAddress(i)));
  std::printf("PORT %d\n", server.port());
  std::fflush(stdout);
  std::thread([]() {
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    std::_Exit(0);
  }).detach();
  return QCoreApplication::exec();
}

// ---- the client and the peers ----

int connectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  ::inet_pton(AF_INET, kClient, &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The peers, on a thread of their own: every address keeps `each` connections with a request
// head that never ends, a header line on each every 300 ms, and replaces any the server closes.
class SlowPeers {
 public:
  SlowPeers(int port, int addresses, int each) : port_(port), addresses_(addresses), each_(each) {
    thread_ = std::thread([this]() { run(); });
  }
  ~SlowPeers() {
    stop_ = true;
    thread_.join();
  }
  int opened() const { return opened_; }
  int closedByServer() const { return closed_; }

 private:
  struct Peer {
    int fd = -1;
    int address = 0;
  };
  Peer open(int address) {
    Peer p{connectFrom(peerAddress(address), port_), address};
    if (p.fd >= 0) {
      ++opened_;
      sendAll(p.fd, "GET /manifest HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    return p;
  }
  void run() {
    std::vector<Peer> peers;
    for (int a = 0; a < addresses_; ++a)
      for (int i = 0; i < each_; ++i) peers.push_back(open(a));
    int line = 0;
    QElapsedTimer sinceLine;
    sinceLine.start();
    while (!stop_) {
      if (sinceLine.elapsed() >= 300) {
        sinceLine.restart();
        ++line;
        for (Peer& p : peers)
          if (p.fd >= 0) sendAll(p.fd, "X-Slow-" + std::to_string(line) + ": 1\r\n");
      }
      std::vector<pollfd> fds;
      for (const Peer& p : peers) fds.push_back({p.fd, static_cast<short>(POLLIN | POLLRDHUP), 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (peers[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
        char buf[512];
        const ssize_t n = ::recv(peers[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
        ::close(peers[i].fd);
        ++closed_;
        peers[i] = open(peers[i].address);  // a hostile peer takes the place straight back
      }
    }
    for (const Peer& p : peers)
      if (p.fd >= 0) ::close(p.fd);
  }

  int port_, addresses_, each_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// One manifest request from the client: its wait in ms (connect to last byte), or -1 when it got
// no 200.
double fetchManifest(int port) {
  QElapsedTimer t;
  t.start();
  const int fd = connectFrom(kClient, port);
  if (fd < 0) return -1;
  bool ok = sendAll(fd, "GET /manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string answer;
  char buf[16 * 1024];
  while (ok && t.elapsed() < kTryLimitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  return answer.rfind("HTTP/1.1 200", 0) == 0 ? ms : -1;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

void runTries(const char* label, int port, int tries, int intervalMs) {
  const QString loadBefore = contentbench::loadAverage(true);
  std::vector<double> waits;
  int failed = 0;
  QString each;
  for (int i = 0; i < tries; ++i) {
    const double ms = fetchManifest(port);
    if (ms < 0) {
      ++failed;
      each += " fail";
    } else {
      waits.push_back(ms);
      each += QString(" %1").arg(ms, 0, 'f', 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  const auto over = [&waits](double ms) {
    return std::count_if(waits.begin(), waits.end(), [ms](double w) { return w > ms; });
  };
  std::printf("%-10s tries ms:%s\n", label, qPrintable(each));
  std::printf(
      "%-10s median %.1f  p95 %.1f  max %.1f ms  over 2 s: %ld  over 5 s: %ld  failed: %d of %d  load %s -> %s\n",
      label, percentile(waits, 0.5), percentile(waits, 0.95),
      waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()), static_cast<long>(over(2000)),
      static_cast<long>(over(5000)), failed, tries, qPrintable(loadBefore),
      qPrintable(contentbench::loadAverage(true)));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 6 && args[1] == "--serve")
    return serve(args[2], args[3].toInt(), args[4].toInt(), args[5].toInt());
  auto option = [&args](const QString& name, int fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
  };
  const int tries = std::max(1, option("--tries", 40));
  const int intervalMs = std::max(0, option("--interval-ms", 150));
  const int addresses = std::clamp(option("--addresses", 10), 1, 200);
  const int each = std::max(1, option("--each", 16));
  const int headTimeoutMs = std::max(1, option("--head-timeout-ms", 10'000));
  const int busyHeadTimeoutMs = std::max(1, option("--busy-head-timeout-ms", 500));
  const int runs = std::max(1, option("--runs", 1));
  setSoftLimit(RLIM_INFINITY);

  QTemporaryDir tmp(QDir::tempPath() + "/bench_content_slow_heads-XXXXXX");
  const QString file = tmp.filePath("clip.mp4");
  if (!tmp.isValid() || !contentbench::writeTestFile(file, 64 * 1024)) return 1;
  std::printf(
      "%d tries %d ms apart; peers: %d admitted addresses x %d slow heads; head deadline %d ms, %d ms when busy\n",
      tries, intervalMs, addresses, each, headTimeoutMs, busyHeadTimeoutMs);

  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(QCoreApplication::applicationFilePath(),
               {"--serve", file, QString::number(headTimeoutMs), QString::number(busyHeadTimeoutMs),
                QString::number(addresses)});
  if (!server.waitForStarted(10'000) || !server.waitForReadyRead(30'000)) return 1;
  const QByteArray first = server.readLine().trimmed();
  if (!first.startsWith("PORT ")) return 1;
  const int port = first.mid(5).toInt();

  for (int run = 0; run < runs; ++run) {
    runTries("quiet", port, tries, intervalMs);
    SlowPeers peers(port, addresses, each);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    runTries("slow heads", port, tries, intervalMs);
    std::printf("%-10s peer connections opened %d, closed by the server %d\n", "", peers.opened(),
                peers.closedByServer());
  }
  server.closeWriteChannel();
  if (!server.waitForFinished(10'000)) server.kill();
  server.waitForFinished(10'000);
  return 0;
}
