// The content server of the sync server role: plain HTTP on TCP port 9202 with two requests,
// `/manifest` (what the schedule uses, with the schedule) and `/file?path=<server path>` (the
// bytes of one file the latest manifest listed). Only addresses that took a clock sample from
// this server are answered.
//
// It runs on a thread of its own (one event loop over every connection, libmicrohttpd under it),
// so transfers never hold up the event loop that keeps playback in step. Anyone on the network
// can reach the port while a show is on air, so nothing a peer does may cost the program more
// than a bounded share of its descriptors or time:
// - an address that never clock-synced is refused as its connection is accepted, before anything
//   is read (a fixed 403 is written and the socket closed at once), so it holds no descriptor;
// - admitted connections are bounded per address (one past the bound is closed as it is
//   accepted; one its peer has already closed or reset is closed unseen and not counted) and in
//   total (at the bound nothing more is accepted until one closes: the next wait in the kernel's
//   listen queue; there is no queue of ours). Any machine that once clock-synced is admitted, so
//   while the bound is reached and connections wait, a request head still incomplete
//   `busyHeadTimeoutMs` after its accept gives way to them (the busiest address's first): a few
//   machines trickling heads cannot keep a client out;
// - a request's head must arrive within `headTimeoutMs` of the accept, however slowly it
//   trickles in; a transfer that moves nothing for `idleTimeoutS` is dropped.
// A request path or parameter is never turned into a file-system path: `/file` serves only the
// exact paths the most recent manifest listed as downloadable, and only the very file the
// manifest examined (same device and inode), sent from the kernel's page cache (sendfile). The
// whole file is always sent with 200: a Range header is not honoured (the import client never
// asks for part of a file). The schedule is read on the event loop (the provider is called
// there) for each manifest, while the request waits suspended.
//
// The network sync notifier creates one per server run, starts it before the server role (a
// port it cannot listen on fails the role's start) and stops it with the role; `allowClientIp` is fed by the role's
// clock-sync requests.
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
  int maxConnections = 128;       // admitted connections at once, all addresses together
  int maxConnectionsPerAddress = 16;
  int headTimeoutMs = 10'000;  // from the accept to the end of the request's head
  // The same while every place is taken and connections wait to be accepted.
  int busyHeadTimeoutMs = 500;
  int idleTimeoutS = 30;  // a connection on which nothing moves for this long is closed
  // A refusal is written to the file log at most once per address and reason in this time; the
  // ones refused after that line are counted and written as one line when the next comes or when
  // this time has passed, whichever is first.
  int refusalLogIntervalMs = 10'000;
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

  // Binds and starts serving; nothing while running. A failure to listen (the port taken by
  // another program, say) is logged ("Failed to start content HTTP server"), leaves the server
  // stopped and throws std::runtime_error ("Cannot listen on content port 9202: Address already
  // in use"): a server role without its content server must not report that it started.
  void start(ScheduleProvider provider);
  // Closes the listening socket and every connection (transfers under way are cut), forgets the
  // allowed addresses and the served paths. Returns once the server's thread has ended (one turn
  // of its loop: it never waits on a peer).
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
