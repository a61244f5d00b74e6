// The inside of the content server (see content_http_server.h), shared by its two halves:
// content_http_server.cpp keeps the connections (accepting, the access rule and the bounds, giving
// way to waiting connections, the deadlines, refusals, starting and stopping) and
// content_http_server_routes.cpp answers the requests on them (the manifest and the files).
// Included by those two files only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_manifest.h"

namespace quorvel {

namespace content_http {

using SteadyClock = std::chrono::steady_clock;

inline constexpr const char* kCategory = "SYNC";

inline QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The dotted text of an IPv4 peer (as the UDP layer reports senders); empty for anything else.
inline QString addressText(const sockaddr* addr) {
  if (!addr || addr->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
  if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
  return QString::fromLatin1(text);
}

// What the server's thread shares with the event loop and `allowClientIp`. The sets are guarded
// by `mutex`; the provider is only touched on the event loop.
struct Shared {
  std::mutex mutex;
  std::map<QString, ServedFile> served;
  std::set<QString> allowed;
  std::atomic<bool> stopping{false};
  ContentHttpServer::ScheduleProvider provider;  // event loop only
  // Wakes the server's loop (an eventfd). Kept here, not in the run, so that the event loop may
  // still write to it when the run has ended.
  int wakeFd = -1;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  bool admits(const QString& ip) {
    std::lock_guard<std::mutex> lock(mutex);
    return !ip.isEmpty() && allowed.count(ip) > 0;
  }
};

// A manifest request suspended while the event loop hands over the schedule. Whoever resumes the
// connection (the event loop with the schedule, the time limit, the stop) marks it under the
// lock first; nobody touches the connection after that.
struct ScheduleWait {
  std::mutex mutex;
  MHD_Connection* connection = nullptr;
  bool resumed = false;
  std::optional<CombinedSchedule> schedule;
  SteadyClock::time_point deadline;
};

// One request, between the library's calls.
struct RequestState {
  enum class Kind { other, manifest, file } kind = Kind::other;
  QString client;
  QString uriPath;
  QString fileName;
  qulonglong fileSize = 0;
  std::shared_ptr<ScheduleWait> wait;
  bool suspended = false;
};

// Refusals written to the file log, a few lines however many connections are refused.
class RefusalLog {
 public:
  explicit RefusalLog(SteadyClock::duration interval) : interval_(interval) {}
  // One refused connection: written at once when nothing was written for its address and reason
  // in the interval, else counted for the next line.
  void note(const QString& message, const QString& ip, const QString& error = {});
  // Writes the counts whose interval has passed (each turn of the server's loop), or every count
  // still unwritten (`all`: the server stops).
  void flush(bool all = false);

 private:
  struct Entry {
    QString message;
    QString ip;
    QString error;  // the last refusal's
    std::optional<SteadyClock::time_point> logged;
    int count = 0;  // refused since the last line
  };
  void write(Entry& e, SteadyClock::time_point now);
  SteadyClock::duration interval_;
  std::map<QString, Entry> entries_;
};

}  // namespace content_http

struct ContentHttpServer::Run {
  using SteadyClock = content_http::SteadyClock;
  using Shared = content_http::Shared;
  using ScheduleWait = content_http::ScheduleWait;
  using RequestState = content_http::RequestState;

  explicit Run(const ContentServerConfig& c)
      : config(c), refusals(std::chrono::milliseconds(std::max(1, c.refusalLogIntervalMs))) {}
  ~Run();

  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  ContentServerConfig config;
  int port = 0;
  int listenFd = -1;
  int epollFd = -1;
  MHD_Daemon* daemon = nullptr;
  std::thread thread;
  std::atomic<bool> ending{false};

  // The server's thread only from here on.
  struct Connection {
    int fd = -1;
    QString ip;
    SteadyClock::time_point acceptedAt;
    SteadyClock::time_point headDeadline;
    bool headDone = false;
    bool cut = false;  // shut down here; the library closes it on its next turn
  };
  std::map<MHD_Connection*, Connection> connections;
  // Connections not cut, in all and per address: what the bounds count.
  int live = 0;
  std::map<QString, int> liveByAddress;
  std::vector<std::shared_ptr<ScheduleWait>> waits;
  int suspended = 0;
  std::optional<SteadyClock::time_point> acceptRestsUntil;  // after running out of descriptors
  bool atConnectionLimit = false;
  content_http::RefusalLog refusals;

  // The connections (content_http_server.cpp).
  bool open(QString* error);
  void loop();
  void acceptConnections();
  void refuse(int fd, const QString& ip);
  void cut(Connection& conn);
  void forget(const Connection& conn);
  void giveWayToWaiting(SteadyClock::time_point now);
  int waitingToBeAccepted() const;
  void keepDeadlines();
  void watchListening(bool on);
  void finish();
  static void onConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code);

  // The requests (content_http_server_routes.cpp).
  MHD_Result answer(MHD_Connection* c, unsigned status);
  MHD_Result route(MHD_Connection* c, RequestState& state);
  MHD_Result serveFile(MHD_Connection* c, RequestState& state);
  MHD_Result awaitSchedule(MHD_Connection* c, RequestState& state);
  MHD_Result serveManifest(MHD_Connection* c, RequestState& state);
  static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                              const char* upload, size_t* uploadSize, void** requestContext);
  static void onCompleted(void* cls, MHD_Connection* c, void** requestContext, MHD_RequestTerminationCode code);
};

}  // namespace quorvel
