// The content server over real HTTP on 127.0.0.1 (a port the system picks), and the content
// import client against it and against a server that breaks its transfers.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/core/sync/content_http_server.h"
#include "app/core/sync/content_import_service.h"
#include "app/core/sync/content_manifest.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"
#include "support/sync/raw_http.h"
#include "support/test_files.h"

using namespace quorvel;

namespace {

// Starts real servers inside the test process and checks the answers at two levels: raw HTTP
// requests show exact status codes and bytes, while the import client shows what ends up on disk.
// The fixture prepares files and a schedule. A manifest fetch then settles which paths the server
// will hand out, so tests fetch one before they ask for files. The interrupted-import test needs
// no fixture and runs the client against a small server that stops halfway. Both servers bind to
// this address and the import client connects to it.
constexpr const char* kLoopback = "127.0.0.1";

// Byte i is (i * 31 + seed) mod 256, so seed 1 gives 1, 32, 63 and, at i = 9, 280 - 256 = 24. As
// 31 is odd, the sequence repeats only after 256 bytes, and lost or shifted data shows up in a
// comparison. Different seeds keep the files of one test apart.
QByteArray pattern(qint64 size, char seed) {
  QByteArray b(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) b[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return b;
}

using qvtest::RawAnswer;
using qvtest::rawGet;
using qvtest::readFile;
using qvtest::writeFile;

// Percent-encodes the whole path, slashes and percent signs included, so decoding the query once
// gives back exactly this path. Dots are left as they are, so ".." segments reach the server
// unchanged.
std::string fileTarget(const QString& serverPath) {
  return "/file?path=" + QUrl::toPercentEncoding(serverPath).toStdString();
}

class ContentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    media = dir.filePath("media");
    ASSERT_TRUE(QDir().mkpath(media));
    clipPath = media + "/clip.mp4";
    stillPath = media + "/still.png";
    // 3,145,745 bytes: large enough to take many reads, and the odd 17 bytes leave a partial block
    // at the end.
    clipBytes = pattern(3 * 1024 * 1024 + 17, 1);
    writeFile(clipPath, clipBytes);
    writeFile(stillPath, pattern(4096, 2));
    schedule = CombinedSchedule::defaultSchedule();
    auto& items = schedule.intervalSchedule.scenes.at(0).contentItems;
    items.set(0, MediaItem::video(clipPath.toStdString()));
    items.set(1, MediaItem(ContentType::image, stillPath.toStdString()));
    // The one item with no file behind it: it appears in the manifest as a URL and is not
    // downloadable.
    items.set(2, MediaItem::webpage("https://example.org/board"));
  }

  // Port 0 lets the system choose, so callers must ask server->port() for the real one. Pass false
  // to begin with no address admitted and see the refusal first.
  void startServer(bool admitLoopback = true) {
    server = std::make_unique<ContentHttpServer>(ContentServerConfig{kLoopback, 0});
    // The callback returns a copy of the fixture's schedule as it stands at the time of the call,
    // so a test can edit the schedule while the server runs.
    server->start([this]() -> std::optional<CombinedSchedule> { return schedule; });
    ASSERT_TRUE(server->isRunning());
    if (admitLoopback) server->allowClientIp(kLoopback);
  }

  // Empty when the fetch fails, so callers assert has_value() before going on. Besides returning
  // the manifest, a fetch renews the list of files the server agrees to serve.
  std::optional<ContentManifest> fetchManifest() {
    ContentImportService client(server->port());
    return qvtest::runTask(client.fetchManifest(kLoopback), 20'000);
  }

  QTemporaryDir dir;
  QString media, clipPath, stillPath;
  QByteArray clipBytes;
  CombinedSchedule schedule;
  // Declared last so that it is destroyed first, while the schedule its callback reads and the
  // temporary folder still exist.
  std::unique_ptr<ContentHttpServer> server;
};

TEST_F(ContentServerTest, ManifestListsTheScheduleContentAndServesTheListedBytes) {
  startServer();
  const std::optional<ContentManifest> m = fetchManifest();
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->entries.size(), 3u);
  EXPECT_EQ(m->entries[0].serverPath, clipPath);
  EXPECT_EQ(m->entries[0].filename, "clip.mp4");
  EXPECT_EQ(m->entries[0].fileSize, clipBytes.size());
  EXPECT_EQ(m->entries[1].contentType, ContentType::image);
  EXPECT_TRUE(m->entries[2].isUrl);
  // Two of the three entries: the web page has nothing to download.
  EXPECT_EQ(m->downloadableFiles().size(), 2u);
  EXPECT_EQ(m->schedule, schedule.toJson());

  const RawAnswer clip = rawGet(server->port(), fileTarget(clipPath));
  EXPECT_EQ(clip.status, 200);
  EXPECT_TRUE(clip.body == clipBytes);
}

TEST_F(ContentServerTest, RefusesEveryPathOutsideTheManifest) {
  const QString secret = dir.filePath("secret.txt");
  writeFile(secret, "not for the network");
  const QString link = media + "/link.mp4";
  // The link leads to a file that exists and can be read, so a refusal cannot be put down to a
  // missing file.
  ASSERT_EQ(::symlink(secret.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  startServer();
  ASSERT_TRUE(fetchManifest().has_value());
  // Put into the schedule after the manifest was built: not listed until the next manifest.
  const QString late = media + "/late.mp4";
  // The file is really on disk, so its 403 below comes from the list and not from a failed open.
  writeFile(late, "late");
  schedule.intervalSchedule.scenes.at(0).contentItems.set(3, MediaItem::video(late.toStdString()));
  const QString mediaName = QFileInfo(media).fileName();

  // The expected codes separate three cases: 403 for a path parameter that is not listed, 400 for
  // a missing parameter and 404 for an unknown request path. The control row keeps the table from
  // passing on a server that refuses everything. The encoded rows are built by hand because
  // fileTarget would encode their percent signs again: %252e decodes to %2e, and only a second
  // decoding would make it a dot.
  const struct {
    const char* what;
    std::string target;
    int status;
  } cases[] = {
      {"listed file (control)", fileTarget(stillPath), 200},
      {"dot-dot route to a listed file", fileTarget(media + "/../" + mediaName + "/clip.mp4"), 403},
      {"dot-dot to a file beside", fileTarget(media + "/../secret.txt"), 403},
      {"encoded dot-dot, raw", "/file?path=" + media.toStdString() + "/%2e%2e/secret.txt", 403},
      {"double-encoded dot-dot", "/file?path=" + media.toStdString() + "/%252e%252e/secret.txt", 403},
      {"absolute path outside", fileTarget("/etc/passwd"), 403},
      {"symlink beside a listed file", fileTarget(link), 403},
      {"file added after the manifest", fileTarget(late), 403},
      {"folder of the listed files", fileTarget(media), 403},
      {"no path", "/file", 400},
      {"path in the request path", "/../../etc/passwd", 404},
      {"encoded path in the request path", "/%2e%2e/%2e%2e/etc/passwd", 404},
      {"file system path as request path", clipPath.toStdString(), 404},
  };
  for (const auto& c : cases) {
    const RawAnswer a = rawGet(server->port(), c.target);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << c.target;
    if (c.status != 200) {
      // The status alone would not show whether the file's text came along in the error body.
      EXPECT_FALSE(a.body.contains("not for the network")) << c.what;
    }
  }
}

TEST_F(ContentServerTest, ListedPathReplacedAfterTheManifestIsRefused) {
  startServer();
  ASSERT_TRUE(fetchManifest().has_value());
  const QString secret = dir.filePath("secret.txt");
  writeFile(secret, "not for the network");
  ASSERT_TRUE(QFile::remove(clipPath));
  // The clip has to be removed first, since symlink() fails on a name that exists. The requested
  // path is still the listed one, so the refusal must depend on what now stands there.
  ASSERT_EQ(::symlink(secret.toLocal8Bit().constData(), clipPath.toLocal8Bit().constData()), 0);
  EXPECT_EQ(rawGet(server->port(), fileTarget(clipPath)).status, 403);
  // A fresh manifest lists what is there now (the link leads to a regular file).
  ASSERT_TRUE(fetchManifest().has_value());
  EXPECT_EQ(rawGet(server->port(), fileTarget(clipPath)).status, 200);
}

TEST_F(ContentServerTest, AnswersOnlyAdmittedAddressesAndNothingOnceStopped) {
  startServer(false);
  EXPECT_EQ(rawGet(server->port(), "/manifest").status, 403);
  server->allowClientIp(kLoopback);
  ASSERT_TRUE(fetchManifest().has_value());
  // Kept before stop() so the last request goes to the port that was in use.
  const int port = server->port();
  server->stop();
  EXPECT_FALSE(server->isRunning());
  // Status 0 stands for no HTTP answer at all, unlike the 403 of a running server.
  EXPECT_EQ(rawGet(port, fileTarget(clipPath)).status, 0);  // nothing listens
}

// Every clock sample a client takes admits it again (several a minute); the file log says so once
// per address and run.
TEST_F(ContentServerTest, EachAddressIsAdmittedWithOneLineARun) {
  // Created before the server so that it records from the start of the run.
  qvtest::RecordingLogSink lines;
  startServer(false);
  for (int i = 0; i < 10; ++i) {
    server->allowClientIp(kLoopback);
    server->allowClientIp("127.0.0.2");
  }
  ASSERT_TRUE(fetchManifest().has_value());
  // Twenty admissions of two addresses leave two lines.
  EXPECT_EQ(lines.count("HTTP server allowed client"), 2);
  std::vector<std::string> admitted;
  for (const auto& line : lines.lines())
    if (line.message == "HTTP server allowed client") admitted.push_back(qv::logValueText(*line.data.find("ip")));
  // The lines follow the order in which the addresses were first admitted.
  EXPECT_EQ(admitted, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  // A new run admits afresh and says so again.
  server->stop();
  // Cleared between the runs so the count below covers the second one only. The single line it
  // finds shows that stop() forgot the earlier admission.
  lines.clear();
  server->start([this]() -> std::optional<CombinedSchedule> { return schedule; });
  server->allowClientIp(kLoopback);
  server->allowClientIp(kLoopback);
  EXPECT_EQ(lines.count("HTTP server allowed client"), 1);
}

TEST_F(ContentServerTest, SurvivesParallelRequestsAndClientsThatWalkAway) {
  startServer();
  ASSERT_TRUE(fetchManifest().has_value());
  const int port = server->port();
  const std::string target = fileTarget(clipPath);
  // A wall of 25 machines asking 8 files each at once: more connections than the server takes at
  // a time (the rest wait their turn), fewer per machine than its bound for one address.
  constexpr int kClients = 200;
  constexpr int kMachines = 25;
  // Filled completely before any thread starts, because the threads hold pointers into these
  // strings and a growing vector could move them.
  std::vector<std::string> machines;
  for (int m = 0; m < kMachines; ++m) {
    machines.push_back("127.0.1." + std::to_string(m + 1));
    server->allowClientIp(QString::fromStdString(machines.back()));
  }
  // The threads only count; the checks run on the main thread after the joins.
  std::atomic<int> whole{0}, walkedAway{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop changes it while threads run. The rest is by
    // reference, which holds because every thread is joined before these locals go away.
    threads.emplace_back([&, i]() {
      const char* source = machines[i % kMachines].c_str();
      // Clients 3, 7, 11 and so on walk away, 50 of the 200. Since 4 and 25 share no factor, each
      // machine gets eight clients, two of which drop out and six of which read the whole file.
      if (i % 4 == 3) {
        // Reads a little of the body, then drops the connection mid-transfer.
        if (rawGet(port, target, {.extraHeaders = {}, .keepBytes = 64 * 1024, .source = source}).status == 200)
          ++walkedAway;
        return;
      }
      const RawAnswer a = rawGet(port, target, {.extraHeaders = {}, .keepBytes = 0, .source = source});
      if (a.status == 200 && a.body == clipBytes) ++whole;
    });
  }
  for (auto& t : threads) t.join();
  // 200 - 50 = 150 complete bodies, each compared byte for byte.
  EXPECT_EQ(whole.load(), kClients - kClients / 4);
  EXPECT_EQ(walkedAway.load(), kClients / 4);
  // Still serving afterwards.
  const RawAnswer after = rawGet(port, target);
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body == clipBytes);
}

TEST_F(ContentServerTest, ImportDownloadsAndReplacesOnlyOnRequest) {
  startServer();
  const std::optional<ContentManifest> m = fetchManifest();
  ASSERT_TRUE(m.has_value());
  const QString dest = dir.filePath("imported");
  ASSERT_TRUE(QDir().mkpath(dest));
  // Takes the name of a file in the manifest but holds other content, which makes it the one
  // conflict.
  writeFile(dest + "/still.png", "kept as it was");
  const ContentFilenameMap names = ContentImportService::buildFilenameMap(m->downloadableFiles());
  EXPECT_EQ(ContentImportService::findConflicts(m->downloadableFiles(), names, dest),
            std::vector<QString>{"still.png"});

  ContentImportService client(server->port());
  std::vector<ContentImportProgress> progress;
  // The false given for still.png declines its replacement, so that file counts as skipped and not
  // as failed.
  const ContentImportResult r = qvtest::runTask(
      client.importContent(
          ContentImportCancel{}, dest, names, *m, [&](const ContentImportProgress& p) { progress.push_back(p); },
          {{"still.png", false}}, kLoopback),
      30'000);
  EXPECT_EQ(r.filesDownloaded, 1);
  EXPECT_EQ(r.filesSkipped, 1);
  EXPECT_EQ(r.filesFailed, 0);
  EXPECT_TRUE(readFile(dest + "/clip.mp4") == clipBytes);
  EXPECT_EQ(readFile(dest + "/still.png"), "kept as it was");
  ASSERT_FALSE(progress.empty());
  // Progress still ends at 1.0 although one of the two files was skipped.
  EXPECT_DOUBLE_EQ(progress.back().fraction, 1.0);
  // Maps the path on the server to the local copy.
  EXPECT_EQ(r.pathMap.at(clipPath), dest + "/clip.mp4");
  EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left behind
}

// A server that announces the whole file and sends only part of it, then closes (a broken
// network), or keeps the connection open without sending more (for cancelling).
class BreakingServer {
 public:
  // Runs on the thread that creates it and answers only while that thread's event loop runs.
  // sendBytes below the body size makes the answer fall short; hold decides whether the connection
  // then stays open.
  BreakingServer(QByteArray body, qint64 sendBytes, bool hold) : body_(std::move(body)), send_(sendBytes), hold_(hold) {
    server_.listen(QHostAddress(kLoopback), 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this]() {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() {
          if (!s->readAll().contains("\r\n\r\n") || s->property("answered").toBool()) return;
          // Marks the socket so that later data on it does not bring a second answer.
          s->setProperty("answered", true);
          // Announces the full size although less follows. With the 2,097,152 bytes used below,
          // 1,048,576 are sent, and the client can tell from this header that the transfer is
          // incomplete.
          s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                   QByteArray::number(body_.size()) + "\r\n\r\n");
          s->write(body_.left(send_));
          s->flush();
          ++answered;
          // Closes only after the bytes already queued are written, so the client can still
          // receive the part that was meant to arrive.
          if (!hold_) s->disconnectFromHost();
        });
      }
    });
  }
  // 0 when listening failed, which the test checks before it connects.
  int port() const { return server_.serverPort(); }
  int answered = 0;

 private:
  QTcpServer server_;
  QByteArray body_;
  qint64 send_;
  bool hold_;
};

// The size should equal the length the server announces, so that the interruption is the only
// thing wrong with the transfer. The filename is the last part of the path, clip.mp4 for
// /show/clip.mp4.
ContentManifest oneFileManifest(const QString& serverPath, int64_t size) {
  ContentManifest m;
  ContentManifestEntry e;
  e.serverPath = serverPath;
  e.filename = lastPathComponent(serverPath);
  e.fileSize = size;
  m.entries.push_back(e);
  return m;
}

TEST(ContentImportInterrupted, BrokenOrCancelledDownloadLeavesTheEarlierFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString earlier = dir.filePath("clip.mp4");
  const QByteArray body = pattern(2 * 1024 * 1024, 3);
  const ContentManifest m = oneFileManifest("/show/clip.mp4", body.size());
  const ContentFilenameMap names = ContentImportService::buildFilenameMap(m.entries);

  for (const bool cancelMidway : {false, true}) {
    SCOPED_TRACE(cancelMidway ? "cancelled" : "connection broken");
    // Written anew in each round so both start from the same file.
    writeFile(earlier, "the earlier clip");
    // The cancel round holds the connection open; otherwise the close could end the transfer
    // before the cancellation does.
    BreakingServer server(body, body.size() / 2, cancelMidway);
    ASSERT_GT(server.port(), 0);
    ContentImportCancel cancel;
    ContentImportService client(server.port());
    // Replacement of clip.mp4 is allowed here, so the earlier file survives only because the new
    // one never became complete.
    const ContentImportResult r = qvtest::runTask(client.importContent(
                                                      cancel, dir.path(), names, m,
                                                      [&](const ContentImportProgress& p) {
                                                        // Waits for the first received bytes so that the
                                                        // cancellation falls in the middle of the transfer
                                                        // and not before it.
                                                        if (cancelMidway && p.downloadedBytes > 0) cancel.cancel();
                                                      },
                                                      {{"clip.mp4", true}}, kLoopback),
                                                  30'000);
    // Qt's HTTP stack sends an idempotent GET again when the connection closes before any of the
    // answer was read (a loaded machine sees the data and the close together); either way the
    // transfer fails and leaves the earlier file. A cancelled one is never asked again.
    if (cancelMidway) {
      EXPECT_EQ(server.answered, 1);
    } else {
      EXPECT_GE(server.answered, 1);
    }
    EXPECT_EQ(r.filesDownloaded, 0);
    EXPECT_EQ(r.cancelled, cancelMidway);
    // A cancelled file is reported through the cancelled flag and does not count as failed.
    EXPECT_EQ(r.filesFailed, cancelMidway ? 0 : 1);
    EXPECT_TRUE(r.pathMap.empty());
    EXPECT_EQ(readFile(earlier), "the earlier clip");
    // Hidden files are listed too, so a partial download left under another name would show up
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
  }
}

}  // namespace
