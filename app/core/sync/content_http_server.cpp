// The connection policy: the access rule and the bounds at accept, giving way to waiting
// connections, the deadlines, refusals, starting and stopping. The requests are answered in
// content_http_server_routes.cpp.
#include "app/core/sync/content_http_server.h"

#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "app/core/sync/content_http_server_run.h"
#include "app/core/sync/sync_ports.h"

namespace quorvel {

using namespace content_http;

namespace {

// The loop looks at its deadlines at least this often.
constexpr int kTickMs = 100;
// Connections accepted in one go before the loop serves the open ones again.
constexpr int kAcceptBatch = 64;
// When accepting fails (the process is out of descriptors or memory), accepting rests this long;
// the connection waits in the listen queue meanwhile.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// The memory of one connection; a request head larger than about half of it is refused by the
// library (431).
constexpr size_t kConnectionMemoryBytes = 64 * 1024;
// What a never-admitted address gets before its connection is closed.
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Whether the peer has ended the connection with nothing left to read: an orderly close (the
// end of the stream is next) or a reset.
bool peerEnded(int fd) {
  char next = 0;
  const ssize_t n = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

// A peer opening thousands of connections writes a few lines, each with the number of connections
// refused since the line before; none of them goes uncounted.
void RefusalLog::note(const QString& message, const QString& ip, const QString& error) {
  const auto now = SteadyClock::now();
  if (entries_.size() > 4096) flush(true);  // forgets rather than grows without end, nothing uncounted
  Entry& e = entries_[message + QLatin1Char('\n') + ip];
  e.message = message;
  e.ip = ip;
  e.error = error;
  ++e.count;
  if (!e.logged || now - *e.logged >= interval_) write(e, now);
}

void RefusalLog::flush(bool all) {
  const auto now = SteadyClock::now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    const bool due = all || !e.logged || now - *e.logged >= interval_;
    if (due && e.count > 0) write(e, now);
    // An address quiet for a whole interval since its last line is forgotten.
    if (all || (e.count == 0 && e.logged && now - *e.logged >= interval_)) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void RefusalLog::write(Entry& e, SteadyClock::time_point now) {
  SyncLogData data{{"ip", e.ip.isEmpty() ? QString("unknown") : e.ip}, {"connections", e.count}};
  if (!e.error.isEmpty()) data["error"] = e.error;
  SyncLogPort::fileWarning(kCategory, e.message, data);
  e.logged = now;
  e.count = 0;
}

ContentHttpServer::Run::~Run() {
  if (thread.joinable()) {
    ending = true;
    shared->wake();
    thread.join();
  }
  if (daemon) MHD_stop_daemon(daemon);
  for (int fd : {listenFd, epollFd})
    if (fd >= 0) ::close(fd);
}

bool ContentHttpServer::Run::open(QString* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(config.port));
  if (::inet_pton(AF_INET, config.host.toLatin1().constData(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + config.host;
    return false;
  }
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (listenFd < 0 || ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, SOMAXCONN) != 0) {
    *error = errnoText(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *error = errnoText(errno);
    return false;
  }
  port = ntohs(addr.sin_port);

  // The library runs on this object's thread (no thread of its own, no listening socket of its
  // own: connections are accepted here, after the access rule and the bounds); it polls with
  // epoll, keeps its time-outs, and sends files with sendfile (that thread blocks SIGPIPE). Its
  // connection limit only backs ours up: a connection cut here still counts there until the
  // library has seen it end.
  daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_SUSPEND_RESUME, 0, nullptr, nullptr, &Run::onRequest, this,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(2 * std::max(1, config.maxConnections) + kAcceptBatch),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(std::max(1, config.idleTimeoutS)),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, MHD_OPTION_NOTIFY_COMPLETED, &Run::onCompleted, this,
      MHD_OPTION_NOTIFY_CONNECTION, &Run::onConnection, this, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
  const MHD_DaemonInfo* info = daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
  if (!info) {
    *error = "the HTTP library did not start";
    return false;
  }
  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  shared->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd < 0 || shared->wakeFd < 0) {
    *error = errnoText(errno);
    return false;
  }
  for (int fd : {listenFd, shared->wakeFd, info->epoll_fd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      *error = errnoText(errno);
      return false;
    }
  }
  return true;
}

void ContentHttpServer::Run::loop() {
  // sendfile raises SIGPIPE on a connection the peer closed; on this thread it stays blocked.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  epoll_event events[8];
  while (!ending) {
    int timeoutMs = kTickMs;
    MHD_UNSIGNED_LONG_LONG libraryMs = 0;
    if (MHD_get_timeout(daemon, &libraryMs) == MHD_YES)
      timeoutMs = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(libraryMs, kTickMs));
    const int n = ::epoll_wait(epollFd, events, 8, timeoutMs);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == listenFd) {
        acceptConnections();
      } else if (events[i].data.fd == shared->wakeFd) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(shared->wakeFd, &count, sizeof count);
      }
    }
    MHD_run(daemon);
    keepDeadlines();
    refusals.flush();
  }
  finish();
}

void ContentHttpServer::Run::watchListening(bool on) {
  epoll_event ev{};
  ev.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
  ev.data.fd = listenFd;
  ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev);
}

void ContentHttpServer::Run::acceptConnections() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    // At the total bound nothing more is accepted until a connection closes: the next ones wait in
    // the kernel's listen queue (only admitted connections count, so only admitted peers can
    // bring the server there; see giveWayToWaiting for what keeps that queue moving).
    if (live >= std::max(1, config.maxConnections)) {
      atConnectionLimit = true;
      watchListening(false);
      return;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      // Out of descriptors or memory: stop watching the socket for a moment (it would report the
      // same waiting connection at once, round and round).
      watchListening(false);
      acceptRestsUntil = SteadyClock::now() + kAcceptRest;
      refusals.note("HTTP server error", QString(), errnoText(err));
      return;
    }
    const QString ip = addressText(reinterpret_cast<const sockaddr*>(&addr));
    // The access rule, before anything is read: a never-admitted address holds nothing.
    if (!shared->admits(ip)) {
      refuse(fd, ip);
      continue;
    }
    // A connection the peer closed or reset while it waited in the listen queue is gone already:
    // it is closed without a word (it exceeded nothing).
    if (peerEnded(fd)) {
      ::close(fd);
      continue;
    }
    const int held = liveByAddress.count(ip) ? liveByAddress[ip] : 0;
    if (held >= std::max(1, config.maxConnectionsPerAddress)) {
      ::close(fd);
      refusals.note("HTTP connection refused: too many from one address", ip);
      continue;
    }
    if (MHD_add_connection(daemon, fd, reinterpret_cast<const sockaddr*>(&addr), len) != MHD_YES) {
      // The library closed the socket; it says why in errno.
      refusals.note("HTTP connection could not be served", ip, errnoText(errno));
    }
  }
}

void ContentHttpServer::Run::cut(Connection& conn) {
  // The socket is shut down under the library, which then sees the connection end and closes it
  // (the descriptor stays the library's until then); its place is free at once.
  ::shutdown(conn.fd, SHUT_RDWR);
  conn.cut = true;
  forget(conn);
}

// A connection no longer counts against the bounds.
void ContentHttpServer::Run::forget(const Connection& conn) {
  --live;
  if (--liveByAddress[conn.ip] <= 0) liveByAddress.erase(conn.ip);
  if (atConnectionLimit && live < std::max(1, config.maxConnections)) {
    atConnectionLimit = false;
    if (!acceptRestsUntil) watchListening(true);
  }
}

// How many connections wait in the kernel's listen queue.
int ContentHttpServer::Run::waitingToBeAccepted() const {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(listenFd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return static_cast<int>(info.tcpi_unacked);  // of a listening socket: its accept queue
}

// Any machine that once clock-synced is admitted, so a few of them can take every place with
// request heads that never end, and a client would wait in the listen queue until a head deadline
// freed one. While every place is taken and connections wait, a head still incomplete
// `busyHeadTimeoutMs` after its accept gives way, one for each waiting connection, those of the
// address holding the most connections first (the oldest of them first). A client's head arrives
// in one piece at once, so only heads that trickle are cut; a request once read is never cut.
void ContentHttpServer::Run::giveWayToWaiting(SteadyClock::time_point now) {
  int waiting = waitingToBeAccepted();
  const auto grace = std::chrono::milliseconds(std::max(1, config.busyHeadTimeoutMs));
  while (waiting-- > 0) {
    Connection* victim = nullptr;
    int victimHeld = 0;
    for (auto& [c, conn] : connections) {
      if (conn.cut || conn.headDone || now - conn.acceptedAt < grace) continue;
      const int held = liveByAddress[conn.ip];
      if (!victim || held > victimHeld || (held == victimHeld && conn.acceptedAt < victim->acceptedAt)) {
        victim = &conn;
        victimHeld = held;
      }
    }
    if (!victim) return;
    refusals.note("Slow request head cut for a waiting connection", victim->ip);
    cut(*victim);
  }
}

void ContentHttpServer::Run::refuse(int fd, const QString& ip) {
  // A fresh socket's buffer always takes these few bytes. What the peer has sent already is
  // read away first, so that closing does not reset the connection before the answer is read.
  [[maybe_unused]] const ssize_t sent = ::send(fd, kForbidden, sizeof kForbidden - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
  refusals.note("HTTP request rejected from unauthorized IP", ip);
}

void ContentHttpServer::Run::keepDeadlines() {
  const auto now = SteadyClock::now();
  if (acceptRestsUntil && now >= *acceptRestsUntil) {
    acceptRestsUntil.reset();
    if (!atConnectionLimit) watchListening(true);
  }
  // A head that has not arrived in time is cut.
  for (auto& [c, conn] : connections) {
    if (!conn.headDone && !conn.cut && now >= conn.headDeadline) cut(conn);
  }
  if (atConnectionLimit) giveWayToWaiting(now);
  // A manifest request the event loop has not answered in time gets 503.
  std::erase_if(waits, [now](const std::shared_ptr<ScheduleWait>& w) {
    std::lock_guard<std::mutex> lock(w->mutex);
    if (!w->resumed && now >= w->deadline) {
      w->resumed = true;
      MHD_resume_connection(w->connection);
    }
    return w->resumed;
  });
}

void ContentHttpServer::Run::finish() {
  // The library must not be stopped with a connection suspended: every waiting manifest request
  // is resumed (it gets 503) and handled before the daemon goes.
  for (const auto& w : waits) {
    std::lock_guard<std::mutex> lock(w->mutex);
    if (!w->resumed) {
      w->resumed = true;
      MHD_resume_connection(w->connection);
    }
  }
  waits.clear();
  for (int i = 0; i < 100 && suspended > 0; ++i) {
    MHD_run(daemon);
    if (suspended > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  MHD_stop_daemon(daemon);
  daemon = nullptr;
  ::close(listenFd);
  listenFd = -1;
  refusals.flush(true);
}

void ContentHttpServer::Run::onConnection(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
  Run& run = *static_cast<Run*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto it = run.connections.find(c);
    if (it == run.connections.end()) return;
    if (!it->second.cut) run.forget(it->second);
    run.connections.erase(it);
    return;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  Connection conn;
  conn.fd = info ? info->connect_fd : -1;
  conn.ip = addressText(peer ? peer->client_addr : nullptr);
  conn.acceptedAt = SteadyClock::now();
  conn.headDeadline = conn.acceptedAt + std::chrono::milliseconds(std::max(1, run.config.headTimeoutMs));
  conn.headDone = conn.fd < 0;  // nothing to cut without the socket
  run.connections[c] = conn;
  ++run.live;
  ++run.liveByAddress[conn.ip];
}

ContentHttpServer::ContentHttpServer(ContentServerConfig config) : config_(std::move(config)) {}

ContentHttpServer::~ContentHttpServer() { stop(); }

int ContentHttpServer::port() const { return run_ ? run_->port : 0; }

void ContentHttpServer::start(ScheduleProvider provider) {
  if (run_) return;
  auto run = std::make_unique<Run>(config_);
  run->shared->provider = std::move(provider);
  QString error;
  if (!run->open(&error)) {
    SyncLogPort::fileError(kCategory, "Failed to start content HTTP server",
                           {{"error", error}, {"port", config_.port}});
    throw std::runtime_error(
        QString("Cannot listen on content port %1: %2").arg(config_.port).arg(error).toStdString());
  }
  Run* raw = run.get();
  run->thread = std::thread([raw]() { raw->loop(); });
  run_ = std::move(run);
  SyncLogPort::fileInfo(kCategory, "Content HTTP server started on port " + QString::number(run_->port));
}

void ContentHttpServer::stop() {
  if (!run_) return;
  auto s = run_->shared;
  s->stopping = true;
  s->provider = {};
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->served.clear();
    s->allowed.clear();
  }
  // The thread ends after one turn of its loop: it closes the listening socket and every
  // connection before `run_` goes.
  run_.reset();
  SyncLogPort::fileInfo(kCategory, "Content HTTP server stopped");
}

void ContentHttpServer::allowClientIp(const QString& ip) {
  if (!run_) return;
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(run_->shared->mutex);
    added = run_->shared->allowed.insert(ip).second;
  }
  // Every clock sample admits again; the first one of a run is worth a line.
  if (added) SyncLogPort::fileInfo(kCategory, "HTTP server allowed client", {{"ip", ip}});
}

}  // namespace quorvel
