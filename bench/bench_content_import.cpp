// Content import benchmark (not a test): the program's content server runs in a child process on
// 127.0.0.1 and serves one large file; this process imports it the way the main window does (the
// content import dialog over a window, through the dialog port, with the import service behind
// it) and fetches the same URL with `curl -o`, in turns (which one goes first alternates from run
// to run), each into a file in the same folder, each after the disk has taken every earlier write
// (sync), so neither pays for the other's dirty pages. Prints each run's seconds and throughput
// with the one-minute load average before and after it, the medians side by side with the
// import's share of curl's speed, and the server process's resident memory idle and at its
// highest during each kind of transfer (sampled every 50 ms). The import's time includes making
// its file durable (synced, then renamed); curl's does not.
//
//   bench_content_import [--size-mb 1024] [--runs 3] [--dir <folder>] [--gui-busy-ms 0] [--service]
//
// --service runs the import service alone, without the window and its dialog.
// --gui-busy-ms N keeps the window's thread busy for N ms of every 16 ms frame while importing
// (a main screen drawing previews), to show whether the transfer waits for that thread.
// Without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the offscreen platform is
// used. The test file is written once into --dir (default: the temporary folder) and removed.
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
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_import_service.h"
#include "app/features/server_import/server_content_import.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/qt_dialog_port.h"
#include "bench/content_bench_support.h"

using namespace quorvel;

namespace {

using namespace contentbench;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--serve") {
      QCoreApplication core(argc, argv);
      return serve(QString::fromLocal8Bit(argv[i + 1]));
    }
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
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

  QProcess server;
  const std::optional<int> served = startServingChild(server, source);
  if (!served) return 1;
  const int port = *served;
  const qint64 pid = server.processId();

  ContentImportService client(port);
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

  std::vector<double> ours, curls;
  const long idleRss = rssKb(pid);
  long peakOurs = 0, peakCurl = 0;
  std::printf("load average at start: %s\n", qPrintable(loadAverage(true)));
  std::printf("%-4s %-8s %8s %9s %6s %6s  %s\n", "run", "what", "seconds", "MB/s", "load", "after", "server peak RSS");
  auto runImport = [&](int run) {
    QFile::remove(dest + "/source.bin");
    ::sync();
    const QString loadBefore = loadAverage();
    RssSampler rss(pid);
    if (guiBusyMs > 0) busy.start(16);
    ContentImportRequest request;
    request.serverAddress = kLoopback;
    request.port = port;
    request.destinationFolder = dest;
    request.names = ContentImportService::buildFilenameMap(manifest->downloadableFiles());
    request.manifest = *manifest;
    QElapsedTimer t;
    t.start();
    const std::optional<ContentImportResult> r =
        serviceOnly ? std::optional<ContentImportResult>(runLoop(client.importContent(
                          ContentImportCancel{}, dest, request.names, request.manifest, {}, {}, kLoopback)))
                    : runLoop(dialogs.runContentImport(contentImportTotals(request), contentImportOperation(request)));
    const double s = t.nsecsElapsed() / 1e9;
    busy.stop();
    if (!r || r->filesDownloaded != 1 || QFileInfo(dest + "/source.bin").size() != bytes) {
      std::fprintf(stderr, "import failed\n");
      return false;
    }
    ours.push_back(bytes / s / 1e6);
    peakOurs = std::max(peakOurs, rss.peakKb());
    std::printf("%-4d %-8s %8.2f %9.1f %6s %6s  %ld kB\n", run, "import", s, ours.back(), qPrintable(loadBefore),
                qPrintable(loadAverage()), rss.peakKb());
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
    curls.push_back(bytes / s / 1e6);
    peakCurl = std::max(peakCurl, rss.peakKb());
    std::printf("%-4d %-8s %8.2f %9.1f %6s %6s  %ld kB\n", run, "curl -o", s, curls.back(), qPrintable(loadBefore),
                qPrintable(loadAverage()), rss.peakKb());
    return true;
  };
  for (int run = 1; run <= runs; ++run) {
    const bool importFirst = run % 2 == 1;
    if (!(importFirst ? runImport(run) : runCurl(run))) return 1;
    if (!(importFirst ? runCurl(run) : runImport(run))) return 1;
  }
  std::printf("load average at end: %s\n", qPrintable(loadAverage(true)));
  server.closeWriteChannel();
  server.waitForFinished(30'000);

  const double mo = median(ours), mc = median(curls);
  std::printf("file %lld MB, %d runs each, window thread busy %d ms of every 16 ms, %d cores\n",
              static_cast<long long>(sizeMb), runs, guiBusyMs, QThread::idealThreadCount());
  std::printf("median: import %.1f MB/s, curl %.1f MB/s: the import at %.2fx curl's speed\n", mo, mc,
              mc > 0 ? mo / mc : 0);
  std::printf("server RSS: idle %ld kB, peak during imports %ld kB, during curl %ld kB\n", idleRss, peakOurs, peakCurl);
  return 0;
}
