// Content server throughput benchmark (not a test): the content server runs in a child process on
// 127.0.0.1; this process downloads one large file from it with the content import client and
// with `curl`, in turns, each into a file in the same folder. Prints each run's throughput, the
// client's share of curl's median, and the server process's resident memory before and at its
// highest during each transfer (sampled every 50 ms).
//
//   bench_content_server [--size-mb 1024] [--runs 3] [--dir <folder>]
//
// The test file is written once into --dir (default: a temporary folder, removed at the end).
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_import_service.h"
#include "bench/content_bench_support.h"
#include "engine/log.h"

using namespace quorvel;

namespace {

using namespace contentbench;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == "--serve") return serve(args[2]);
  auto option = [&args](const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
  };
  const qint64 sizeMb = option("--size-mb", "1024").toLongLong();
  const int runs = std::max(1, option("--runs", "3").toInt());
  QTemporaryDir tmp(option("--dir", QDir::tempPath()) + "/bench_content_server-XXXXXX");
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
  const ContentFilenameMap names = ContentImportService::buildFilenameMap(manifest->entries);
  const QString url = QString("http://%1:%2/file?path=%3")
                          .arg(kLoopback)
                          .arg(port)
                          .arg(QString::fromLatin1(QUrl::toPercentEncoding(source)));

  std::vector<double> ours, curls;
  const long idleRss = rssKb(pid);
  long peakOurs = 0, peakCurl = 0;
  for (int run = 0; run < runs; ++run) {
    {
      QFile::remove(dest + "/source.bin");
      RssSampler rss(pid);
      QElapsedTimer t;
      t.start();
      const ContentImportResult r = runLoop(
          client.importContent(ContentImportCancel{}, dest, names, *manifest, {}, {{"source.bin", true}}, kLoopback));
      const double s = t.nsecsElapsed() / 1e9;
      if (r.filesDownloaded != 1 || QFileInfo(dest + "/source.bin").size() != bytes) {
        std::fprintf(stderr, "import client download failed\n");
        return 1;
      }
      ours.push_back(bytes / s / 1e6);
      peakOurs = std::max(peakOurs, rss.peakKb());
      std::printf("run %d  import client  %8.1f MB/s  server peak RSS %ld kB\n", run + 1, ours.back(), rss.peakKb());
    }
    {
      QFile::remove(dest + "/curl.bin");
      RssSampler rss(pid);
      QProcess curl;
      QElapsedTimer t;
      t.start();
      curl.start("curl", {"-s", "-f", "--noproxy", "*", "-o", dest + "/curl.bin", url});
      if (!curl.waitForStarted(10'000)) return 1;
      while (curl.state() != QProcess::NotRunning) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      const double s = t.nsecsElapsed() / 1e9;
      if (curl.exitCode() != 0 || QFileInfo(dest + "/curl.bin").size() != bytes) {
        std::fprintf(stderr, "curl failed (%d)\n", curl.exitCode());
        return 1;
      }
      curls.push_back(bytes / s / 1e6);
      peakCurl = std::max(peakCurl, rss.peakKb());
      std::printf("run %d  curl           %8.1f MB/s  server peak RSS %ld kB\n", run + 1, curls.back(), rss.peakKb());
    }
  }
  server.closeWriteChannel();
  server.waitForFinished(30'000);

  const double mo = median(ours), mc = median(curls);
  std::printf("file %lld MB, %d runs each\n", static_cast<long long>(sizeMb), runs);
  std::printf("median: import client %.1f MB/s, curl %.1f MB/s, ratio %.0f %%\n", mo, mc, mc > 0 ? 100 * mo / mc : 0);
  std::printf(
      "server RSS: idle after manifest %ld kB, peak during import-client runs %ld kB, during curl runs %ld kB\n",
      idleRss, peakOurs, peakCurl);
  return 0;
}
