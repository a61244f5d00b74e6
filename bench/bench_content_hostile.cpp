// Content server under hostile load (not a test): an admitted client's latency and throughput
// with and without 1,100 idle and 40 slow connections from an address that never clock-synced,
// for each server built on the two HTTP libraries at hand:
//   microhttpd       the content server itself (ContentHttpServer on libmicrohttpd)
//   httplib-guarded  cpp-httplib with the same guards, built here: its own accept loop with the
//                    access rule and a fixed 403 at accept, total and per-address bounds, a bounded
//                    queue before its 8 workers, a deadline on the request head
//   httplib-plain    cpp-httplib as the content server used it before (8 workers, unbounded
//                    queue, access rule after the request was read, 10 s read time-out)
// Each server runs in a child process (this program again) with the soft descriptor limit of a
// desktop session, 1,024; this process is the admitted client (127.0.0.1, raw sockets) and the
// hostile peer (127.0.0.2), each with its own limit raised.
//
//   bench_content_hostile [--servers microhttpd,httplib-guarded,httplib-plain] [--size-mb 256]
//                         [--requests 50] [--runs 3] [--idle 1100] [--slow 40]
//
// A third load: 16 slow connections from a second, admitted address (a misbehaving machine that
// did clock-sync), against which only the bounds and the head deadline help.
// Per server and load: the median, 95th percentile and largest time of a 64 KiB file request
// (connect to last byte), the median throughput of a --size-mb file, the load average beside them.
// A request that gets no answer in 20 s counts as timed out; after three, the phase stops.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app/core/sync/content_http_server.h"
#include "bench/content_bench_support.h"

using namespace quorvel;

namespace {

constexpr const char* kAdmitted = "127.0.0.1";
constexpr const char* kHostile = "127.0.0.2";
// An admitted machine that misbehaves: its slow connections count against it.
constexpr const char* kAbuser = "127.0.0.3";
constexpr int kRequestTimeoutS = 20;
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

void setSoftLimit(rlim_t soft) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = std::min(soft, l.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &l);
}

std::string peerText(const sockaddr_storage& addr) {
  if (addr.ss_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  return text;
}

// ---- the server side (a child process) ----

// Serves `file` through the handler the content server used with cpp-httplib: the whole file in
// 256 KiB reads.
void serveFileWithHttplib(const std::set<std::string>& files, const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.has_param("path") ? req.get_param_value("path") : std::string();
  if (req.path != "/file" || !files.count(path)) {
    res.status = req.path == "/manifest" ? 200 : 404;
    return;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    res.status = 404;
    return;
  }
  auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
  res.set_content_provider(
      static_cast<size_t>(st.st_size), "application/octet-stream",
      [fd, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
        const ssize_t got = ::pread(fd, buffer->data(), std::min(length, buffer->size()), static_cast<off_t>(offset));
        return got > 0 && sink.write(buffer->data(), static_cast<size_t>(got));
      },
      [fd](bool) { ::close(fd); });
}

// A socket as cpp-httplib's request reader sees it, with a deadline on the request head (until
// the answer is first written) and a 30 s limit on each write.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::chrono::steady_clock::time_point headDeadline) : fd_(fd), headDeadline_(headDeadline) {}
  bool is_readable() const override { return waitFor(POLLIN); }
  bool is_writable() const override { return waitFor(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    if (!waitFor(POLLIN)) return -1;
    return ::recv(fd_, ptr, size, 0);
  }
  ssize_t write(const char* ptr, size_t size) override {
    answering_ = true;
    if (!waitFor(POLLOUT)) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool waitFor(short events) const {
    int ms = 30'000;
    if (!answering_ && events == POLLIN) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(headDeadline_ - std::chrono::steady_clock::now());
      ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  void address(bool local, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if ((local ? ::getsockname : ::getpeername)(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      ip = peerText(a);
      port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
  }
  int fd_;
  std::chrono::steady_clock::time_point headDeadline_;
  bool answering_ = false;
};

// cpp-httplib behind an accept loop of its own with the content server's guards.
class GuardedHttplib : public httplib::Server {
 public:
  static constexpr int kWorkers = 8, kMaxConnections = 128, kPerAddress = 16;
  static constexpr auto kHeadTime = std::chrono::seconds(10);

  void serve(int listenFd, const std::set<std::string>& admitted) {
    svr_sock_ = listenFd;  // the library sends a body only while it believes it is listening
    for (int i = 0; i < kWorkers; ++i) std::thread([this]() { work(); }).detach();
    while (true) {
      pollfd p{listenFd, POLLIN, 0};
      if (::poll(&p, 1, -1) != 1) continue;
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(errno == EMFILE ? 100 : 1));
        continue;
      }
      const std::string ip = peerText(addr);
      if (!admitted.count(ip)) {
        ::send(fd, kForbidden, sizeof kForbidden - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (open_ >= kMaxConnections || perAddress_[ip] >= kPerAddress) {
        ::close(fd);
        continue;
      }
      ++open_;
      ++perAddress_[ip];
      queue_.push_back({fd, ip, std::chrono::steady_clock::now() + kHeadTime});
      ready_.notify_one();
    }
  }

 private:
  struct Job {
    int fd;
    std::string ip;
    std::chrono::steady_clock::time_point headDeadline;
  };
  void work() {
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this]() { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      DeadlineStream stream(job.fd, job.headDeadline);
      bool closed = false;
      process_request(stream, true, closed, nullptr);
      ::close(job.fd);
      std::lock_guard<std::mutex> lock(mutex_);
      --open_;
      if (--perAddress_[job.ip] == 0) perAddress_.erase(job.ip);
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  int open_ = 0;
  std::map<std::string, int> perAddress_;
};

int serve(const QString& kind, const QStringList& files) {
  setSoftLimit(1024);
  std::set<std::string> served;
  for (const QString& f : files) served.insert(f.toStdString());
  std::unique_ptr<ContentHttpServer> ours;
  std::unique_ptr<httplib::Server> plain;
  std::unique_ptr<GuardedHttplib> guarded;
  int port = 0;
  if (kind == "microhttpd") {
    CombinedSchedule schedule = CombinedSchedule::defaultSchedule();
    for (int i = 0; i < files.size(); ++i)
      schedule.intervalSchedule.scenes.at(0).contentItems.set(i, MediaItem::video(files[i].toStdString()));
    ours = std::make_unique<ContentHttpServer>(ContentServerConfig{kAdmitted, 0});
    ours->start([schedule]() -> std::optional<CombinedSchedule> { return schedule; });
    ours->allowClientIp(kAdmitted);
    ours->allowClientIp(kAbuser);
    port = ours->port();
  } else if (kind == "httplib-plain") {
    plain = std::make_unique<httplib::Server>();
    plain->new_task_queue = []() -> httplib::TaskQueue* { return new httplib::ThreadPool(8); };
    plain->set_keep_alive_max_count(1);
    plain->set_read_timeout(10, 0);
    plain->set_write_timeout(30, 0);
    plain->set_pre_routing_handler([served](const httplib::Request& req, httplib::Response& res) {
      if (req.remote_addr != kAdmitted && req.remote_addr != kAbuser) {
        res.status = 403;
      } else {
        serveFileWithHttplib(served, req, res);
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    // As the content server did: the library's built-in backlog of 5 replaced by the system's.
    auto listening = std::make_shared<int>(-1);
    plain->set_socket_options([listening](socket_t sock) {
      httplib::default_socket_options(sock);
      *listening = static_cast<int>(sock);
    });
    port = plain->bind_to_any_port(kAdmitted);
    if (*listening >= 0) ::listen(*listening, SOMAXCONN);
    httplib::Server* raw = plain.get();
    std::thread([raw]() { raw->listen_after_bind(); }).detach();
  } else if (kind == "httplib-guarded") {
    guarded = std::make_unique<GuardedHttplib>();
    guarded->set_pre_routing_handler([served](const httplib::Request& req, httplib::Response& res) {
      serveFileWithHttplib(served, req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, kAdmitted, &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return 2;
    port = ntohs(addr.sin_port);
    GuardedHttplib* raw = guarded.get();
    std::thread([raw, fd]() { raw->serve(fd, {kAdmitted, kAbuser}); }).detach();
  } else {
    return 2;
  }
  if (port <= 0) return 2;
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  std::thread([]() {
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    std::_Exit(0);
  }).detach();
  return QCoreApplication::exec();
}

// ---- the client side ----

int connectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  ::inet_pton(AF_INET, kAdmitted, &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(port));
  timeval tv{kRequestTimeoutS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET from the admitted address, read to the end; the body's length, or -1 on failure or
// time-out (no byte for 20 s).
qint64 get(int port, const std::string& target) {
  const int fd = connectFrom(kAdmitted, port);
  if (fd < 0) return -1;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  static thread_local std::vector<char> buf(1024 * 1024);
  std::string head;
  qint64 total = 0;
  bool ok = true;
  while (true) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    if (head.size() < 4096) head.append(buf.data(), std::min<size_t>(n, 4096));
    total += n;
  }
  ::close(fd);
  const size_t headEnd = head.find("\r\n\r\n");
  if (!ok || head.rfind("HTTP/1.1 200", 0) != 0 || headEnd == std::string::npos) return -1;
  return total - static_cast<qint64>(headEnd + 4);
}

// The hostile peer: idle connections and slow ones (a header line every 300 ms) from 127.0.0.2.
class HostileLoad {
 public:
  HostileLoad(const char* source, int port, int idle, int slow) {
    thread_ = std::thread([this, source, port, idle, slow]() {
      std::vector<int> slowFds;
      for (int i = 0; i < idle + slow && !stop_; ++i) {
        const int fd = connectFrom(source, port);
        if (fd < 0) continue;
        fds_.push_back(fd);
        if (i >= idle) {
          slowFds.push_back(fd);
          ::send(fd, "GET /manifest HTTP/1.1\r\nHost: x\r\n", 33, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      opened_ = static_cast<int>(fds_.size());
      ready_ = true;
      for (int line = 0; !stop_; ++line) {
        for (int fd : slowFds) {
          const std::string h = "X-Slow-" + std::to_string(line) + ": 1\r\n";
          ::send(fd, h.data(), h.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~HostileLoad() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  int opened() const { return opened_; }

 private:
  std::thread thread_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false}, ready_{false};
  std::atomic<int> opened_{0};
};

QString loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString("?");
}

int openDescriptors(qint64 pid) {
  return static_cast<int>(QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Running, and not a zombie (this process's QProcess reaps it only when it looks).
bool isAlive(qint64 pid) {
  QFile f(QString("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray stat = f.readAll();
  const qsizetype close = stat.lastIndexOf(')');
  return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::string target(const QString& path) { return "/file?path=" + QUrl::toPercentEncoding(path).toStdString(); }

struct Phase {
  std::vector<double> latencyMs;
  std::vector<double> mbPerS;
  int timedOut = 0;
};

Phase measure(int port, const QString& small, const QString& large, qint64 largeBytes, int requests, int runs) {
  Phase out;
  for (int i = 0; i < requests && out.timedOut < 3; ++i) {
    QElapsedTimer t;
    t.start();
    if (get(port, target(small)) != 64 * 1024) {
      ++out.timedOut;
      continue;
    }
    out.latencyMs.push_back(t.nsecsElapsed() / 1e6);
  }
  for (int i = 0; i < runs && out.timedOut < 3; ++i) {
    QElapsedTimer t;
    t.start();
    if (get(port, target(large)) != largeBytes) {
      ++out.timedOut;
      continue;
    }
    out.mbPerS.push_back(largeBytes / (t.nsecsElapsed() / 1e9) / 1e6);
  }
  return out;
}

void report(const QString& server, const char* load, const Phase& p, const QString& loadAvg, const QString& extra) {
  std::printf(
      "%-16s %-8s latency ms p50 %7.2f p95 %7.2f max %8.2f (n=%zu)  throughput MB/s median %7.1f (n=%zu)"
      "  timed out %d  load %s%s\n",
      qPrintable(server), load, percentile(p.latencyMs, 0.5), percentile(p.latencyMs, 0.95),
      p.latencyMs.empty() ? 0.0 : *std::max_element(p.latencyMs.begin(), p.latencyMs.end()), p.latencyMs.size(),
      percentile(p.mbPerS, 0.5), p.mbPerS.size(), p.timedOut, qPrintable(loadAvg), qPrintable(extra));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 3 && args[1] == "--serve") return serve(args[2], args.mid(3));
  auto option = [&args](const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
  };
  const QStringList servers = option("--servers", "microhttpd,httplib-guarded,httplib-plain").split(',');
  const qint64 sizeMb = option("--size-mb", "256").toLongLong();
  const int requests = std::max(1, option("--requests", "50").toInt());
  const int runs = std::max(1, option("--runs", "3").toInt());
  const int idle = option("--idle", "1100").toInt();
  const int slow = option("--slow", "40").toInt();
  setSoftLimit(RLIM_INFINITY);  // the client and the hostile peer: as many as the hard limit allows

  QTemporaryDir tmp(QDir::tempPath() + "/bench_content_hostile-XXXXXX");
  const QString small = tmp.filePath("small.bin"), large = tmp.filePath("large.bin");
  const qint64 largeBytes = sizeMb * 1024 * 1024;
  if (!tmp.isValid() || !contentbench::writeTestFile(small, 64 * 1024) ||
      !contentbench::writeTestFile(large, largeBytes))
    return 1;
  std::printf("files: 64 KiB and %lld MB; hostile load: %d idle + %d slow from %s; servers at soft limit 1024\n",
              static_cast<long long>(sizeMb), idle, slow, kHostile);

  for (const QString& kind : servers) {
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {"--serve", kind, small, large});
    if (!server.waitForStarted(10'000) || !server.waitForReadyRead(30'000)) return 1;
    const QByteArray first = server.readLine().trimmed();
    if (!first.startsWith("PORT ")) return 1;
    const int port = first.mid(5).toInt();
    const qint64 pid = server.processId();
    get(port, "/manifest");  // the content server lists (and so serves) the files from its manifest

    report(kind, "quiet", measure(port, small, large, largeBytes, requests, runs), loadAverage(),
           QString("  server fds %1").arg(openDescriptors(pid)));
    {
      HostileLoad load(kHostile, port, idle, slow);
      const Phase p = measure(port, small, large, largeBytes, requests, runs);
      const bool alive = isAlive(pid);
      report(kind, "hostile", p, loadAverage(),
             QString("  server fds %1, hostile connections opened %2, server %3")
                 .arg(openDescriptors(pid))
                 .arg(load.opened())
                 .arg(alive ? "alive" : "DIED"));
    }
    {
      HostileLoad load(kAbuser, port, 0, 16);
      const Phase p = measure(port, small, large, largeBytes, requests, runs);
      report(kind, "abuser", p, loadAverage(),
             QString("  16 slow connections from the admitted %1, server %2")
                 .arg(kAbuser)
                 .arg(isAlive(pid) ? "alive" : "DIED"));
    }
    server.closeWriteChannel();
    if (!server.waitForFinished(10'000)) server.kill();
    server.waitForFinished(10'000);
  }
  return 0;
}
