#include "app/core/sync/content_http_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>

#include "app/core/sync/content_manifest.h"
#include "app/core/sync/sync_ports.h"
#include "engine/messenger.h"

namespace quorvel {

namespace {

constexpr const char* kCategory = "SYNC";
// How long a manifest request waits for the event loop to hand over the schedule.
constexpr auto kScheduleWait = std::chrono::seconds(10);

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// What the request threads share with the event loop. The sets are guarded by `mutex`; the
// provider is only touched on the event loop.
struct Shared {
  std::mutex mutex;
  std::map<QString, ServedFile> served;
  std::set<QString> allowed;
  std::atomic<bool> stopping{false};
  ContentHttpServer::ScheduleProvider provider;  // event loop only
  size_t chunkBytes = 256 * 1024;
};

}  // namespace

struct ContentHttpServer::Run {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  std::thread listener;
  int port = 0;
};

namespace {

// Asks the event loop for the current schedule; none when there is none, when the server stops
// meanwhile, or when the event loop does not answer in time.
std::optional<CombinedSchedule> scheduleFromEventLoop(const std::shared_ptr<Shared>& s) {
  auto promise = std::make_shared<std::promise<std::optional<CombinedSchedule>>>();
  std::future<std::optional<CombinedSchedule>> answer = promise->get_future();
  qv::postToEventLoop([s, promise]() {
    std::optional<CombinedSchedule> schedule;
    try {
      if (!s->stopping && s->provider) schedule = s->provider();
    } catch (const std::exception& e) {
      SyncLogPort::fileError(kCategory, "HTTP request error",
                             {{"path", "/manifest"}, {"error", QString::fromUtf8(e.what())}});
    }
    promise->set_value(std::move(schedule));
  });
  const auto deadline = std::chrono::steady_clock::now() + kScheduleWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) return answer.get();
    if (s->stopping) return std::nullopt;
  }
  return std::nullopt;
}

void serveManifest(const std::shared_ptr<Shared>& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<CombinedSchedule> schedule = scheduleFromEventLoop(s);
  if (!schedule) {
    res.status = 503;
    return;
  }
  BuiltContentManifest built = buildContentManifest(*schedule);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->served = std::move(built.served);
  }
  const ContentManifest& m = built.manifest;
  res.status = 200;
  res.set_content(m.toJson().dump(), "application/json; charset=utf-8");
  SyncLogPort::fileInfo(kCategory, "Served manifest",
                        {{"client", QString::fromStdString(req.remote_addr)},
                         {"entries", static_cast<int>(m.entries.size())},
                         {"downloadable", static_cast<int>(m.downloadableFiles().size())}});
}

void serveFile(const std::shared_ptr<Shared>& s, const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.has_param("path") ? req.get_param_value("path") : std::string();
  if (path.empty()) {
    res.status = 400;
    return;
  }
  const QString key = QString::fromStdString(path);
  ServedFile listed;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto it = s->served.find(key);
    if (it == s->served.end()) {
      res.status = 403;
      return;
    }
    listed = it->second;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      res.status = 404;
      return;
    }
    throw std::runtime_error(errnoText(err).toStdString());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != listed.device ||
      static_cast<uint64_t>(st.st_ino) != listed.inode) {
    // Not the file the manifest examined (the path was replaced, or now leads elsewhere).
    ::close(fd);
    res.status = 403;
    return;
  }
  const auto size = static_cast<size_t>(st.st_size);
  const QString client = QString::fromStdString(req.remote_addr);
  const QString name = lastPathComponent(key);
  const QString uriPath = QString::fromStdString(req.path);
  auto buffer = std::make_shared<std::vector<char>>(s->chunkBytes);
  auto failure = std::make_shared<QString>();
  res.status = 200;
  if (size == 0) {
    ::close(fd);
    res.set_content(std::string(), "application/octet-stream");
    SyncLogPort::fileInfo(kCategory, "Served file", {{"client", client}, {"file", name}, {"size", 0}});
    return;
  }
  res.set_content_provider(
      size, "application/octet-stream",
      [s, fd, buffer, failure](size_t offset, size_t length, httplib::DataSink& sink) {
        if (s->stopping) {
          *failure = "server stopped";
          return false;
        }
        const size_t want = std::min(length, buffer->size());
        const ssize_t got = ::pread(fd, buffer->data(), want, static_cast<off_t>(offset));
        if (got <= 0) {
          *failure = got == 0 ? QString("file shrank while being read") : errnoText(errno);
          return false;
        }
        if (!sink.write(buffer->data(), static_cast<size_t>(got))) {
          *failure = "client disconnected";
          return false;
        }
        return true;
      },
      [fd, failure, client, name, size, uriPath](bool success) {
        ::close(fd);
        if (success) {
          SyncLogPort::fileInfo(kCategory, "Served file",
                                {{"client", client}, {"file", name}, {"size", QVariant::fromValue<qulonglong>(size)}});
        } else {
          SyncLogPort::fileError(
              kCategory, "HTTP request error",
              {{"path", uriPath}, {"error", failure->isEmpty() ? QString("transfer broken") : *failure}});
        }
      });
}

}  // namespace

ContentHttpServer::ContentHttpServer(ContentServerConfig config) : config_(std::move(config)) {}

ContentHttpServer::~ContentHttpServer() { stop(); }

int ContentHttpServer::port() const { return run_ ? run_->port : 0; }

void ContentHttpServer::start(ScheduleProvider provider) {
  if (run_) return;
  auto run = std::make_unique<Run>();
  auto s = run->shared;
  s->provider = std::move(provider);
  s->chunkBytes = static_cast<size_t>(std::max(4096, config_.chunkBytes));
  httplib::Server& srv = *run->server;
  const size_t threads = static_cast<size_t>(std::max(1, config_.threads));
  srv.new_task_queue = [threads]() -> httplib::TaskQueue* { return new httplib::ThreadPool(threads); };
  // One request per connection: no idle connection holds a worker, and stopping never waits on one.
  srv.set_keep_alive_max_count(1);
  srv.set_read_timeout(10, 0);
  srv.set_write_timeout(30, 0);
  srv.set_payload_max_length(64 * 1024);
  // Every request, whatever its method, is answered here: the access rule first, then the two
  // routes compared exactly.
  srv.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    const QString ip = QString::fromStdString(req.remote_addr);
    bool allowed = false;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      allowed = !ip.isEmpty() && s->allowed.count(ip) > 0;
    }
    if (!allowed) {
      SyncLogPort::fileWarning(kCategory, "HTTP request rejected from unauthorized IP",
                               {{"ip", ip.isEmpty() ? QString("unknown") : ip}});
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    try {
      if (req.path == "/manifest") {
        serveManifest(s, req, res);
      } else if (req.path == "/file") {
        serveFile(s, req, res);
      } else {
        res.status = 404;
      }
    } catch (const std::exception& e) {
      SyncLogPort::fileError(kCategory, "HTTP request error",
                             {{"path", QString::fromStdString(req.path)}, {"error", QString::fromUtf8(e.what())}});
      res = httplib::Response();
      res.status = 500;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  srv.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    QString what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = QString::fromUtf8(e.what());
    } catch (...) {
    }
    SyncLogPort::fileError(kCategory, "HTTP request error",
                           {{"path", QString::fromStdString(req.path)}, {"error", what}});
    res.status = 500;
  });

  // Many clients may ask at once (a whole wall of machines importing). The library listens with a
  // backlog of 5, built into it: the queue overflows while the accepting thread waits for a core,
  // and the kernel drops connection attempts into retries of seconds or answers them with SYN
  // cookies (no window scaling: a slow transfer). Once bound, the socket listens again with the
  // system's limit (a listening socket only takes the new backlog).
  auto listening = std::make_shared<int>(-1);
  srv.set_socket_options([listening](socket_t sock) {
    httplib::default_socket_options(sock);
    *listening = static_cast<int>(sock);
  });
  const std::string host = config_.host.toStdString();
  errno = 0;
  int port = config_.port;
  bool bound = false;
  if (port == 0) {
    port = srv.bind_to_any_port(host);
    bound = port > 0;
  } else {
    bound = srv.bind_to_port(host, port);
  }
  if (!bound) {
    const QString err = errno != 0 ? errnoText(errno) : QString("bind failed");
    SyncLogPort::fileError(kCategory, "Failed to start content HTTP server", {{"error", err}, {"port", config_.port}});
    return;
  }
  if (*listening >= 0) ::listen(*listening, SOMAXCONN);
  run->port = port;
  httplib::Server* raw = run->server.get();
  run->listener = std::thread([raw]() { raw->listen_after_bind(); });
  // `stop` only reaches a server that has entered its accept loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!raw->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run_ = std::move(run);
  SyncLogPort::fileInfo(kCategory, "Content HTTP server started on port " + QString::number(port));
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
  run_->server->stop();
  // The listener returns once its workers have ended (transfers cut at their next chunk, a
  // connection that sends nothing at its read time-out); that wait happens off the event loop.
  std::shared_ptr<Run> ending(std::move(run_));
  std::thread([ending]() {
    if (ending->listener.joinable()) ending->listener.join();
  }).detach();
  SyncLogPort::fileInfo(kCategory, "Content HTTP server stopped");
}

void ContentHttpServer::allowClientIp(const QString& ip) {
  if (!run_) return;
  {
    std::lock_guard<std::mutex> lock(run_->shared->mutex);
    run_->shared->allowed.insert(ip);
  }
  SyncLogPort::fileInfo(kCategory, "HTTP server allowed client", {{"ip", ip}});
}

}  // namespace quorvel
