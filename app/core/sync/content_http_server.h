// The content server of the sync server role: plain HTTP on TCP port 9202 with two requests,
// `/manifest` (what the schedule uses, with the schedule) and `/file?path=<server path>` (the
// bytes of one file the latest manifest listed). Only addresses that took a clock sample from
// this server are answered.
//
// It runs on threads of its own (an HTTP library's listener and worker pool), so transfers never
// hold up the event loop that keeps playback in step. A request path or parameter is never turned
// into a file-system path: `/file` serves only the exact paths the most recent manifest listed as
// downloadable, and only the very file the manifest examined (same device and inode), streamed in
// chunks. The schedule is read on the event loop (the provider is called there) for each manifest.
//
// The network sync notifier creates one per server run, starts it after the server role and
// stops it with the role; `allowClientIp` is fed by the role's clock-sync requests.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/models/combined_schedule.h"

namespace quorvel {

inline constexpr int kContentServerPort = 9202;

struct ContentServerConfig {
  QString host = "0.0.0.0";       // all IPv4 interfaces
  int port = kContentServerPort;  // 0: a free port chosen by the system (tests)
  int threads = 8;                // requests served at once; later connections wait their turn
  int chunkBytes = 256 * 1024;    // read from disk and written to the socket at a time
};

class ContentHttpServer {
 public:
  // Gives the current schedule, or none when there is none; called on the event loop.
  using ScheduleProvider = std::function<std::optional<CombinedSchedule>()>;

  explicit ContentHttpServer(ContentServerConfig config = {});
  // Stops (see `stop`).
  ~ContentHttpServer();
  ContentHttpServer(const ContentHttpServer&) = delete;
  ContentHttpServer& operator=(const ContentHttpServer&) = delete;

  // Binds and starts serving; nothing while running. A bind failure is logged and leaves the
  // server stopped ("Failed to start content HTTP server"); the caller is not told.
  void start(ScheduleProvider provider);
  // Closes the listening socket, forgets the allowed addresses and the served paths. Transfers
  // under way are cut at their next chunk; their threads wind down without blocking the caller.
  void stop();
  // Admits one address (dotted IPv4 text, as the UDP layer reports senders) until `stop`.
  void allowClientIp(const QString& ip);

  bool isRunning() const { return run_ != nullptr; }
  // The bound port while running (the configured one, or the system's choice for port 0).
  int port() const;

 private:
  struct Run;
  ContentServerConfig config_;
  std::unique_ptr<Run> run_;
};

}  // namespace quorvel
