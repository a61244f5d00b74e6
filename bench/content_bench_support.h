// What the content benchmarks share: the server child that serves one file (with the sync server
// role beside it when asked), a large test file, the resident memory of a process and its peak,
// the machine's load, a median, and running a task on the event loop to its end.
#pragma once

#include <qcoro/qcorotask.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "app/core/sync/server_mode.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"

namespace contentbench {

inline constexpr const char* kLoopback = "127.0.0.1";

// The child: serves a schedule whose only content is `file`, prints its port, runs until stdin
// closes (the parent closing it ends the child). With `udp` (its sync port and the parent's) it
// runs the sync server role there too, and admits only what asks for a clock sample, as a real
// server does; without, it admits 127.0.0.1 at once.
struct SyncPorts {
  int own = 0;
  int peer = 0;
};
inline int serve(const QString& file, std::optional<SyncPorts> udp = std::nullopt) {
  using namespace quorvel;
  CombinedSchedule schedule = CombinedSchedule::defaultSchedule();
  schedule.intervalSchedule.scenes.at(0).contentItems.set(0, MediaItem::video(file.toStdString()));
  ContentHttpServer server(ContentServerConfig{kLoopback, 0});
  server.start([schedule]() -> std::optional<CombinedSchedule> { return schedule; });
  if (!server.isRunning()) return 2;
  ConsoleSyncLog quiet(true);
  MemorySyncSettings settings;
  std::optional<UdpService> sync;
  std::optional<ServerMode> role;
  if (udp) {
    sync.emplace(quiet, UdpServiceConfig{udp->own, "127.255.255.255", udp->peer});
    role.emplace(*sync, settings, quiet);
    ServerCallbacks callbacks;
    callbacks.onClockSyncRequest = [&server](const QString& ip) { server.allowClientIp(ip); };
    auto started = role->start(std::move(callbacks));
    if (!role->isRunning()) return 2;
  } else {
    server.allowClientIp(kLoopback);
  }
  std::printf("PORT %d\n", server.port());
  std::fflush(stdout);
  std::thread([]() {
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  }).detach();
  const int rc = QCoreApplication::exec();
  if (role) role->stop();
  server.stop();
  return rc;
}

// Starts this program again as the serving child (`--serve file`, then `extra`) and answers the
// port it printed; none when it did not start or said nothing usable.
inline std::optional<int> startServingChild(QProcess& child, const QString& file, const QStringList& extra = {}) {
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), QStringList{"--serve", file} + extra);
  if (!child.waitForStarted(10'000) || !child.waitForReadyRead(30'000)) return std::nullopt;
  const QByteArray first = child.readLine().trimmed();
  if (!first.startsWith("PORT ")) return std::nullopt;
  return first.mid(5).toInt();
}

// The resident memory of a process in kB; -1 when it cannot be read.
inline long rssKb(qint64 pid) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

// The one-minute load average; all three with `all`.
inline QString loadAverage(bool all = false) {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  const QList<QByteArray> parts = f.readAll().split(' ');
  if (parts.size() < 3) return "?";
  return all ? QString("%1 %2 %3").arg(parts[0], parts[1], parts[2]) : QString(parts[0]);
}

// Samples a process's resident memory every 50 ms (on the event loop) while it lives.
class RssSampler {
 public:
  explicit RssSampler(qint64 pid) : pid_(pid) {
    QObject::connect(&timer_, &QTimer::timeout, [this]() { peak_ = std::max(peak_, rssKb(pid_)); });
    peak_ = rssKb(pid_);
    timer_.start(50);
  }
  long peakKb() const { return peak_; }

 private:
  qint64 pid_;
  long peak_ = 0;
  QTimer timer_;
};

// `bytes` of a fixed pattern, written in 4 MiB blocks.
inline bool writeTestFile(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
  for (qint64 written = 0; written < bytes;) {
    const qint64 n = std::min<qint64>(block.size(), bytes - written);
    if (f.write(block.constData(), n) != n) return false;
    written += n;
  }
  return f.flush();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <typename T>
T runLoop(QCoro::Task<T>&& task) {
  std::optional<T> out;
  auto wrap = [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<void> { o = co_await std::move(t); }(
                                                            std::move(task), out);
  while (!out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return *out;
}

}  // namespace contentbench
