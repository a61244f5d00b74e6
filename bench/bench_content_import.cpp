// Content import benchmark (not a test): the program's content server runs in a child process on
// 127.0.0.1 with the sync server role beside it, and serves one large file; this process imports
// it the way the main window does and fetches the same URL with `curl -o`, in turns (which one
// goes first alternates from run to run), each into a file in the same folder, each after the
// disk has taken every earlier write (sync), so neither pays for the other's dirty pages.
//
// An import run goes through the steps of the main window's import, each timed: the admission
// (one clock-sync request to the server and its answer, as the import asks for before the
// manifest), the manifest, the local names (planned on a worker, with the check for existing
// files), then the download through the content import dialog over a window (the dialog port,
// the import service behind it), of which the file's sync (the sync of the file, its rename and
// the sync of its folder, as the import's log line reports it) is shown apart. Admission and
// manifest come before the folder picker, the names and the download after it: "from the picker"
// is what a user timing from Return in the picker to the file in place sees. curl's time runs to
// its last byte written into the page cache; the sync of its file afterwards is shown apart.
//
// Prints each run's figures with the one-minute load average before and after it, the medians
// side by side with the import's share of curl's speed (the transfer alone, the download with its
// sync, from the picker, the whole import), and the server process's resident memory idle and at
// its highest during each kind of transfer (sampled every 50 ms).
//
//   bench_content_import [--size-mb 1024] [--runs 3] [--dir <folder>] [--gui-busy-ms 0] [--service]
//
// --service runs the import service alone, without the window and its dialog.
// --gui-busy-ms N keeps the window's thread busy for N ms of every 16 ms frame while importing
// (a main screen drawing previews), to show whether the transfer waits for that thread.
// Without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the offscreen platform is
// used. The test file is written once into --dir (default: the temporary folder) and removed.
#include <fcntl.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QUdpSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_import_service.h"
#include "app/core/sync/udp_service.h"
#include "app/features/server_import/server_content_import.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/qt_dialog_port.h"
#include "bench/content_bench_support.h"
#include "engine/log.h"

using namespace quorvel;

namespace {

using namespace contentbench;

// Passes every log line on, and keeps the sync time of the last downloaded file (the import's
// "Downloaded file" line).
class SyncTimeSink : public qv::LogSink {
 public:
  SyncTimeSink() { qv::LogSink::setInstance(this); }
  ~SyncTimeSink() override { qv::LogSink::setInstance(nullptr); }
  SyncTimeSink(const SyncTimeSink&) = delete;
  SyncTimeSink& operator=(const SyncTimeSink&) = delete;

  void write(qv::LogFile file, qv::LogLevel level, const std::string& category, const std::string& message,
             const qv::LogData& data) override {
    if (message == "Downloaded file") {
      const qv::Value* ms = data.find("syncMs");
      lastSyncMs = ms ? ms->toInt64().value_or(-1) : -1;
      return;
    }
    qv::ProcessLogSink::instance().write(file, level, category, message, data);
  }
  void console(const std::string& line) override { qv::ProcessLogSink::instance().console(line); }
  bool verboseEnabled() const override { return false; }

  std::atomic<int64_t> lastSyncMs{-1};
};

// Two UDP ports on 127.0.0.1 that are free now: the server's sync port and this process's.
std::optional<SyncPorts> freeSyncPorts() {
  QUdpSocket a, b;
  if (!a.bind(QHostAddress::LocalHost, 0) || !b.bind(QHostAddress::LocalHost, 0)) return std::nullopt;
  return SyncPorts{a.localPort(), b.localPort()};
}

double msSince(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// One import run's steps, in ms.
struct Steps {
  double admission = 0, manifest = 0, names = 0, download = 0, sync = 0;
  double fromPicker() const { return names + download; }
  double whole() const { return admission + manifest + fromPicker(); }
  double transfer() const { return download - sync; }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--serve") {
      QCoreApplication core(argc, argv);
      std::optional<SyncPorts> udp;
      if (i + 3 < argc) udp = SyncPorts{std::atoi(argv[i + 2]), std::atoi(argv[i + 3])};
      return serve(QString::fromLocal8Bit(argv[i + 1]), udp);
    }
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  SyncTimeSink syncTimes;
  const QStringList args = app.arguments();
  auto option = [&args](const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
  };
  const qint64 sizeMb = option("--size-mb", "1024").toLongLong();
  const int runs = std::max(1, option("--runs", "3").toInt());
  const int guiBusyMs = std::clamp(option("--gui-busy-ms", "0").toInt(), 0, 15);
  const bool serviceOnly = args.contains("--service");
  QTemporaryDir tmp(option("--dir", QDir::tempPath()) + "/bench_content_import-XXXXXX");
  if (!tmp.isValid()) return 1;
  const QString source = tmp.filePath("source.bin");
  const QString dest = tmp.filePath("dest");
  QDir().mkpath(dest);
  const qint64 bytes = sizeMb * 1024 * 1024;
  std::printf("writing %lld MB test file...\n", static_cast<long long>(sizeMb));
  if (!writeTestFile(source, bytes)) return 1;

  const std::optional<SyncPorts> ports = freeSyncPorts();
  if (!ports) {
    std::fprintf(stderr, "no free UDP ports on 127.0.0.1\n");
    return 1;
  }
  QProcess server;
  const std::optional<int> served =
      startServingChild(server, source, {QString::number(ports->own), QString::number(ports->peer)});
  if (!served) return 1;
  const int port = *served;
  const qint64 pid = server.processId();

  // This machine's side of the sync port, for the admission request the import sends first.
  ConsoleSyncLog quiet(true);
  UdpService sync(quiet, UdpServiceConfig{ports->peer, "127.255.255.255", ports->own});
  sync.initialize();
  auto admit = [&sync]() { return runLoop(sync.requestClockSync(kLoopback)).has_value(); };

  ContentImportService client(port);
  if (!admit()) {
    std::fprintf(stderr, "the server did not answer the admission request\n");
    return 1;
  }
  const std::optional<ContentManifest> manifest = runLoop(client.fetchManifest(kLoopback));
  if (!manifest || manifest->downloadableFiles().size() != 1) {
    std::fprintf(stderr, "no manifest\n");
    return 1;
  }
  const QString url = QString("http://%1:%2/file?path=%3")
                          .arg(kLoopback)
                          .arg(port)
                          .arg(QString::fromLatin1(QUrl::toPercentEncoding(source)));

  // The main window's path: the progress dialog over a window, the import behind it.
  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  QWidget window;
  window.resize(1280, 800);
  window.show();
  QtDialogPort dialogs(
      &window, [&en]() -> const AppLocalizations& { return *en; }, "bench");
  QTimer busy;
  QObject::connect(&busy, &QTimer::timeout, [guiBusyMs]() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guiBusyMs);
    while (std::chrono::steady_clock::now() < until) {
    }
  });

  std::vector<double> curlS, curlSyncMs;
  std::vector<Steps> steps;
  const long idleRss = rssKb(pid);
  long peakOurs = 0, peakCurl = 0;
  std::printf("load average at start: %s\n", qPrintable(loadAverage(true)));
  std::printf("%-4s %-8s %8s %9s %6s %6s  %s\n", "run", "what", "seconds", "MB/s", "load", "after", "server peak RSS");
  auto runImport = [&](int run) {
    QFile::remove(dest + "/source.bin");
    ::sync();
    const QString loadBefore = loadAverage();
    RssSampler rss(pid);
    Steps st;
    QElapsedTimer t;
    t.start();
    if (!admit()) {
      std::fprintf(stderr, "the server did not answer the admission request\n");
      return false;
    }
    st.admission = msSince(t);
    t.restart();
    const ContentManifestFetch fetched = runLoop(client.fetchManifestChecked(kLoopback));
    st.manifest = msSince(t);
    if (!fetched.manifest) {
      std::fprintf(stderr, "no manifest\n");
      return false;
    }
    t.restart();
    const std::vector<ContentManifestEntry> files = fetched.manifest->downloadableFiles();
    ContentNamePlan plan = runLoop(ContentImportService::planLocalNames(files, dest));
    st.names = msSince(t);
    if (guiBusyMs > 0) busy.start(16);
    ContentImportRequest request;
    request.serverAddress = kLoopback;
    request.port = port;
    request.destinationFolder = dest;
    request.names = std::move(plan.names);
    request.manifest.entries = files;
    request.manifest.schedule = fetched.manifest->schedule;
    syncTimes.lastSyncMs = -1;
    t.restart();
    const std::optional<ContentImportResult> r =
        serviceOnly ? std::optional<ContentImportResult>(runLoop(client.importContent(
                          ContentImportCancel{}, dest, request.names, request.manifest, {}, {}, kLoopback)))
                    : runLoop(dialogs.runContentImport(contentImportTotals(request), contentImportOperation(request)));
    st.download = msSince(t);
    st.sync = static_cast<double>(syncTimes.lastSyncMs.load());
    busy.stop();
    if (!r || r->filesDownloaded != 1 || QFileInfo(dest + "/source.bin").size() != bytes || st.sync < 0) {
      std::fprintf(stderr, "import failed\n");
      return false;
    }
    steps.push_back(st);
    peakOurs = std::max(peakOurs, rss.peakKb());
    const double s = st.download / 1e3;
    std::printf("%-4d %-8s %8.2f %9.1f %6s %6s  %ld kB\n", run, "import", s, bytes / s / 1e6, qPrintable(loadBefore),
                qPrintable(loadAverage()), rss.peakKb());
    std::printf(
        "       admission %.1f ms, manifest %.1f ms, names %.1f ms, download %.0f ms (of it the sync %.0f ms)\n",
        st.admission, st.manifest, st.names, st.download, st.sync);
    return true;
  };
  auto runCurl = [&](int run) {
    QFile::remove(dest + "/curl.bin");
    ::sync();
    const QString loadBefore = loadAverage();
    RssSampler rss(pid);
    QProcess curl;
    QElapsedTimer t;
    t.start();
    curl.start("curl", {"-s", "-f", "--noproxy", "*", "-o", dest + "/curl.bin", url});
    if (!curl.waitForStarted(10'000)) {
      std::fprintf(stderr, "curl did not start (apt-get install curl)\n");
      return false;
    }
    while (curl.state() != QProcess::NotRunning) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double s = t.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0 || QFileInfo(dest + "/curl.bin").size() != bytes) {
      std::fprintf(stderr, "curl failed (%d)\n", curl.exitCode());
      return false;
    }
    // What making curl's file durable would add: the same sync the import does at its end (it has
    // handed its data to the disk as it arrived; curl has not).
    t.restart();
    const int fd = ::open(QFile::encodeName(dest + "/curl.bin").constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    curlSyncMs.push_back(msSince(t));
    curlS.push_back(s);
    peakCurl = std::max(peakCurl, rss.peakKb());
    std::printf("%-4d %-8s %8.2f %9.1f %6s %6s  %ld kB\n", run, "curl -o", s, bytes / s / 1e6, qPrintable(loadBefore),
                qPrintable(loadAverage()), rss.peakKb());
    std::printf("       then a sync of its file %.0f ms\n", curlSyncMs.back());
    return true;
  };
  for (int run = 1; run <= runs; ++run) {
    const bool importFirst = run % 2 == 1;
    if (!(importFirst ? runImport(run) : runCurl(run))) return 1;
    if (!(importFirst ? runCurl(run) : runImport(run))) return 1;
  }
  std::printf("load average at end: %s\n", qPrintable(loadAverage(true)));
  sync.dispose();
  server.closeWriteChannel();
  server.waitForFinished(30'000);

  auto medianOf = [&steps](double (*part)(const Steps&)) {
    std::vector<double> v;
    for (const Steps& st : steps) v.push_back(part(st));
    return median(v);
  };
  const double curl = median(curlS) * 1e3;
  const double admission = medianOf([](const Steps& st) { return st.admission; });
  const double manifestMs = medianOf([](const Steps& st) { return st.manifest; });
  const double names = medianOf([](const Steps& st) { return st.names; });
  const double download = medianOf([](const Steps& st) { return st.download; });
  const double syncMs = medianOf([](const Steps& st) { return st.sync; });
  const double transfer = medianOf([](const Steps& st) { return st.transfer(); });
  const double fromPicker = medianOf([](const Steps& st) { return st.fromPicker(); });
  const double whole = medianOf([](const Steps& st) { return st.whole(); });
  auto share = [curl](double ms) { return ms > 0 ? curl / ms : 0.0; };
  std::printf("file %lld MB, %d runs each, %s, window thread busy %d ms of every 16 ms, %d cores\n",
              static_cast<long long>(sizeMb), runs, serviceOnly ? "the service alone" : "through the dialog", guiBusyMs,
              QThread::idealThreadCount());
  std::printf(
      "medians: admission %.1f ms, manifest %.1f ms, names %.1f ms, download %.0f ms (transfer %.0f ms, "
      "sync %.0f ms); curl %.0f ms, then a sync of its file %.0f ms\n",
      admission, manifestMs, names, download, transfer, syncMs, curl, median(curlSyncMs));
  std::printf(
      "the import at curl's speed times: transfer alone %.2fx, download with its sync %.2fx, from the picker "
      "%.2fx, whole import %.2fx\n",
      share(transfer), share(download), share(fromPicker), share(whole));
  std::printf("server RSS: idle %ld kB, peak during imports %ld kB, during curl %ld kB\n", idleRss, peakOurs, peakCurl);
  return 0;
}
