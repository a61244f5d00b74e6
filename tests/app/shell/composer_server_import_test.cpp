// The imports of content from a sync server, run against a real content server on 127.0.0.1
// (a port the system picks) with scripted dialog answers: every file and web address, one scene,
// one display; a download that fails, files that already exist, a cancelled folder choice, an
// unreachable or refusing server, the admission asked for first, a manifest that trickles, one
// import at a time. The download dialog runs the real import service.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include "app/core/sync/content_http_server.h"
#include "app/core/widgets/display_text.h"
#include "app/features/composer/widgets/sync_log_panel_model.h"
#include "app/features/server_import/content_import_dialog.h"
#include "app/features/server_import/server_content_import.h"
#include "app/qt_dialog_port.h"
#include "engine/one_shot.h"
#include "support/shell/composer_harness.h"
#include "support/sync/scripted_http.h"
#include "support/test_files.h"

using namespace quorvel;
using namespace shelltest;

namespace {

using qvtest::readFile;
using qvtest::writeFile;

std::optional<MediaItem> itemAt(const CombinedSchedule& s, int scene, int display) {
  const std::optional<MediaItem>* slot =
      s.intervalSchedule.scenes.at(static_cast<size_t>(scene)).contentItems.find(display);
  return slot ? *slot : std::nullopt;
}

class ServerImportFlowTest : public ComposerHarness {
 protected:
  void SetUp() override {
    ComposerHarness::SetUp();
    ASSERT_TRUE(dir.isValid());
    serverMedia = dir.filePath("server");
    destination = dir.filePath("local");
    ASSERT_TRUE(QDir().mkpath(serverMedia));
    ASSERT_TRUE(QDir().mkpath(destination));
    clipPath = serverMedia + "/clip.mp4";
    stillPath = serverMedia + "/still.png";
    pagePath = serverMedia + "/board.html";
    clipBytes = QByteArray(300 * 1024, 'c');
    writeFile(clipPath, clipBytes);
    writeFile(stillPath, QByteArray(4096, 's'));
    writeFile(pagePath, "<html></html>");

    // The server: scene 1 shows the clip, the still and a web address; scene 2 a local page.
    serverSchedule = CombinedSchedule::defaultSchedule();
    serverSchedule.activeMode = ScheduleMode::interval;
    auto& scenes = serverSchedule.intervalSchedule.scenes;
    scenes.push_back(IntervalScene::defaultScene("Scene 2"));
    scenes.at(0).contentItems.set(0, MediaItem::video(clipPath.toStdString()));
    scenes.at(0).contentItems.set(1, MediaItem(ContentType::image, stillPath.toStdString()));
    scenes.at(0).contentItems.set(2, MediaItem::webpage("https://example.org/board"));
    scenes.at(1).contentItems.set(0, MediaItem::webpage(pagePath.toStdString()));

    server = std::make_unique<ContentHttpServer>(ContentServerConfig{"127.0.0.1", 0});
    server->start([this]() -> std::optional<CombinedSchedule> { return serverSchedule; });
    ASSERT_TRUE(server->isRunning());
    server->allowClientIp("127.0.0.1");

    startScreen();
    // This machine: the same two scenes; scene 1 shows a still of its own on display 2.
    local = CombinedSchedule::defaultSchedule();
    local.activeMode = ScheduleMode::interval;
    local.intervalSchedule.scenes.push_back(IntervalScene::defaultScene("Scene 2"));
    local.intervalSchedule.scenes.at(0).contentItems.set(1, MediaItem(ContentType::image, "/mine/own.png"));
    runOnVirtualTime(schedule->updateCombinedSchedule(local));
    dialogs.folderAnswer = destination;
  }

  void TearDown() override {
    server.reset();
    ComposerHarness::TearDown();
  }

  ServerContentImport flow() {
    ServerContentImportPorts ports;
    ports.connectedServer = [this]() -> std::optional<ServerInfo> {
      if (!connected) return std::nullopt;
      return ServerInfo("Stage", "127.0.0.1", "linux", "uuid-stage", 0, 1);
    };
    ports.contentPort = contentPort ? *contentPort : server->port();
    ports.manifestTimeLimitMs = manifestTimeLimitMs;
    ports.requestAccess = requestAccess;
    ports.importRunning = importRunning;
    ports.attached = [] { return true; };
    ports.catalogue = [this]() -> const AppLocalizations& { return *en; };
    ports.showNote = [this](const ImportNote& n) { notes.push_back(n); };
    ports.selectedDayType = [] { return DayType::everyDay; };
    ports.currentSceneIndex = [this] { return currentScene; };
    ports.loadIntoDisplay = [this](int display, MediaItem item) -> QCoro::Task<void> {
      loaded.emplace_back(display, item);
      co_return;
    };
    return ServerContentImport(std::move(ports), dialogs, dialogs, *schedule);
  }

  void run(std::function<QCoro::Task<void>(ServerContentImport&)> call) {
    ServerContentImport f = flow();
    runOnVirtualTime(call(f));
  }

  // The request the flow makes for every file `manifest` lists, into the destination folder.
  ContentImportRequest requestFor(const ContentManifest& manifest) {
    ContentImportRequest request;
    request.serverAddress = "127.0.0.1";
    request.port = server->port();
    request.destinationFolder = destination;
    request.names = ContentImportService::buildFilenameMap(manifest.downloadableFiles());
    request.manifest = manifest;
    return request;
  }

  // Removes the still from the server's disk after the manifest listed it: its download fails.
  void loseStillAfterManifest() {
    dialogs.onFolderAsked = [this]() { QFile::remove(stillPath); };
  }

  QTemporaryDir dir;
  QString serverMedia, destination, clipPath, stillPath, pagePath;
  QByteArray clipBytes;
  CombinedSchedule serverSchedule, local;
  std::unique_ptr<ContentHttpServer> server;
  bool connected = true;
  std::optional<int> contentPort;  // another server than the real one
  int64_t manifestTimeLimitMs = kManifestTimeLimitMs;
  std::function<QCoro::Task<void>()> requestAccess;
  std::shared_ptr<bool> importRunning = std::make_shared<bool>(false);
  int currentScene = 0;
  std::vector<ImportNote> notes;
  std::vector<std::pair<int, MediaItem>> loaded;
};

TEST_F(ServerImportFlowTest, AllContentMergesWhatArrivedAndReportsTheFailedFile) {
  loseStillAfterManifest();
  run([](ServerContentImport& f) { return f.importAll(); });

  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), (ImportNote{"Fetching content list from Stage…", StatusMessageType::info}));
  EXPECT_EQ(notes.back(), (ImportNote{"1 file downloaded, 1 failed", StatusMessageType::warning}));
  EXPECT_EQ(readFile(destination + "/clip.mp4"), clipBytes);
  EXPECT_FALSE(QFile::exists(destination + "/still.png"));

  const CombinedSchedule& now = schedule->combinedSchedule();
  EXPECT_EQ(itemAt(now, 0, 0)->path, (destination + "/clip.mp4").toStdString());
  // The still did not arrive: the local item of that display stays, never replaced with nothing.
  ASSERT_TRUE(itemAt(now, 0, 1).has_value());
  EXPECT_EQ(itemAt(now, 0, 1)->path, "/mine/own.png");
  EXPECT_EQ(itemAt(now, 0, 2)->path, "https://example.org/board");
  // The local page of scene 2 cannot travel: the notice names it, the scene takes nothing.
  EXPECT_EQ(dialogs.skippedHtml, (std::vector<QString>{"board.html"}));
  EXPECT_FALSE(itemAt(now, 1, 0).has_value());
}

TEST_F(ServerImportFlowTest, ExistingFilesAreAskedAboutOnceAndTheAnswerIsKept) {
  writeFile(destination + "/clip.mp4", "mine");

  // Cancel: nothing downloaded, the schedule unchanged, no closing message.
  dialogs.overwriteAnswer = std::nullopt;
  run([](ServerContentImport& f) { return f.importAll(); });
  EXPECT_EQ(dialogs.existingFilesAsked, (std::vector<QString>{"clip.mp4"}));
  EXPECT_EQ(readFile(destination + "/clip.mp4"), "mine");
  EXPECT_EQ(schedule->combinedSchedule().toJson(), local.toJson());
  EXPECT_EQ(notes.size(), 1u);  // only "Fetching content list…"

  // Skip Existing: the file is kept and still used by the merged schedule.
  notes.clear();
  dialogs.overwriteAnswer = false;
  run([](ServerContentImport& f) { return f.importAll(); });
  EXPECT_EQ(readFile(destination + "/clip.mp4"), "mine");
  EXPECT_EQ(itemAt(schedule->combinedSchedule(), 0, 0)->path, (destination + "/clip.mp4").toStdString());
  EXPECT_EQ(notes.back(), (ImportNote{"1 file downloaded, 1 skipped", StatusMessageType::success}));

  // Overwrite: the server's bytes replace it.
  notes.clear();
  dialogs.overwriteAnswer = true;
  run([](ServerContentImport& f) { return f.importAll(); });
  EXPECT_EQ(readFile(destination + "/clip.mp4"), clipBytes);
}

TEST_F(ServerImportFlowTest, GivingUpOrAnUnreachableServerChangesNothing) {
  dialogs.folderAnswer = std::nullopt;
  run([](ServerContentImport& f) { return f.importAll(); });
  EXPECT_EQ(schedule->combinedSchedule().toJson(), local.toJson());
  EXPECT_EQ(notes.size(), 1u);

  dialogs.folderAnswer = destination;
  dialogs.cancelContentImport = true;
  run([](ServerContentImport& f) { return f.importScene(0); });
  EXPECT_EQ(schedule->combinedSchedule().toJson(), local.toJson());
  EXPECT_EQ(notes.size(), 1u);

  notes.clear();
  connected = false;
  run([](ServerContentImport& f) { return f.importAll(); });
  EXPECT_TRUE(notes.empty());  // not connected: nothing starts

  connected = true;
  server->stop();
  run([](ServerContentImport& f) { return f.importAll(); });
  EXPECT_EQ(notes.back(), (ImportNote{"Could not reach server for content import", StatusMessageType::error}));
  run([](ServerContentImport& f) { return f.importScene(0); });
  EXPECT_EQ(notes.back(), (ImportNote{"Could not reach server", StatusMessageType::error}));
  EXPECT_EQ(schedule->combinedSchedule().toJson(), local.toJson());
}

// A server whose manifest is more than can be imported, by its entries or by its size: refused in
// a notice that says which and stays until read, before any folder is asked for; nothing changes.
// (A manifest past the size limit was said as a server that could not be reached.)
TEST_F(ServerImportFlowTest, AManifestTooLargeToImportIsRefusedWithAClearError) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (int64_t i = 0; i <= kMaxManifestEntries; ++i) {
    ContentManifestEntry e;
    e.serverPath = QString("/show/%1/clip.mp4").arg(i);
    e.filename = "clip.mp4";
    e.fileSize = 10;
    entries.push_back(e.toJson());
  }
  const QByteArray manyEntries = QByteArray::fromStdString(
      nlohmann::ordered_json{{"entries", entries}, {"schedule", serverSchedule.toJson()}}.dump());
  const struct {
    const char* what;
    synctest::Answer answer;
    QString said;
  } cases[] = {
      {"too many entries", synctest::Answer{200, manyEntries.size(), 0, true, manyEntries},
       "The server lists 10001 content items, more than the 10000 that can be imported"},
      {"too many bytes", synctest::Answer{200, kMaxManifestBytes + 1, kMaxManifestBytes + 1, true},
       "The server's content list is larger than the 64 MB that can be imported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    synctest::ScriptedHttp hostile([&c](const QByteArray&) { return c.answer; });
    contentPort = hostile.port();
    notes.clear();
    dialogs.notices.clear();
    const std::pair<QString, QString> refused{"Import Content from Server", c.said};
    run([](ServerContentImport& f) { return f.importAll(); });
    EXPECT_EQ(dialogs.notices, (std::vector<std::pair<QString, QString>>{refused}));
    run([](ServerContentImport& f) { return f.importScene(0); });
    EXPECT_EQ(dialogs.notices, (std::vector<std::pair<QString, QString>>{refused, refused}));
    for (const ImportNote& n : notes) EXPECT_NE(n.type, StatusMessageType::error) << n.text.toStdString();
    EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "folder picker"), 0);
    EXPECT_EQ(schedule->combinedSchedule().toJson(), local.toJson());
  }
}

// An import first asks the server to admit this machine: a server started again knows no client
// until the client's next clock refresh. A refusal is said as one; a server that is not there as
// unreachable.
TEST_F(ServerImportFlowTest, AnImportAsksForAdmissionFirstAndARefusalIsSaidAsOne) {
  const auto restartServer = [this]() {
    server->stop();
    server->start([this]() -> std::optional<CombinedSchedule> { return serverSchedule; });
    ASSERT_TRUE(server->isRunning());
  };
  int asked = 0;
  bool admits = false;
  requestAccess = [this, &asked, &admits]() -> QCoro::Task<void> {
    ++asked;
    if (admits) server->allowClientIp("127.0.0.1");
    co_return;
  };
  struct Case {
    const char* what;
    bool admits;
    bool serverThere;
    ImportNote all;
    ImportNote scene;
  };
  const ImportNote refused{"The server refused the content import (HTTP 403)", StatusMessageType::error};
  const Case cases[] = {
      {"the request goes unanswered", false, true, refused, refused},
      {"no server",
       false,
       false,
       {"Could not reach server for content import", StatusMessageType::error},
       {"Could not reach server", StatusMessageType::error}},
      {"the server admits",
       true,
       true,
       {"2 files downloaded", StatusMessageType::success},
       {"2 files downloaded", StatusMessageType::success}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restartServer();
    if (!c.serverThere) server->stop();
    admits = c.admits;
    asked = 0;
    notes.clear();
    run([](ServerContentImport& f) { return f.importAll(); });
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), c.all);
    EXPECT_EQ(asked, 1);
    if (c.serverThere) restartServer();
    if (!c.serverThere) server->stop();
    dialogs.overwriteAnswer = true;
    run([](ServerContentImport& f) { return f.importScene(0); });
    EXPECT_EQ(notes.back(), c.scene);
    EXPECT_EQ(asked, 2);
  }
  EXPECT_EQ(readFile(destination + "/clip.mp4"), clipBytes);
}

// A manifest that trickles in is held to its time limit, and the operator may call its wait off;
// meanwhile a second import only says one runs and asks the server for nothing.
TEST_F(ServerImportFlowTest, ATricklingManifestEndsAtItsLimitOrOnCancelAndOneImportRunsAtATime) {
  const auto trickle = [](const QByteArray&) {
    synctest::Answer a{200, 1'000'000, 1'000'000, true};
    a.trickleMs = 20;  // far longer than the test lasts
    return a;
  };
  synctest::ScriptedHttp trickling(trickle);
  contentPort = trickling.port();
  manifestTimeLimitMs = 3'000;
  run([](ServerContentImport& f) { return f.importAll(); });
  EXPECT_EQ(dialogs.waits, std::vector<QString>{"Fetching content list from Stage…"});
  EXPECT_EQ(notes.back(), (ImportNote{"The server did not answer in time", StatusMessageType::error}));

  // The operator's Cancel, with a second import asked for while the first one waits (a server of
  // its own, so that only this import's request counts).
  synctest::ScriptedHttp waitedFor(trickle);
  contentPort = waitedFor.port();
  notes.clear();
  manifestTimeLimitMs = kManifestTimeLimitMs;
  std::optional<ContentImportCancel> waiting;
  dialogs.onWait = [&waiting](ContentImportCancel c) { waiting = c; };
  ServerContentImport first = flow();
  bool firstDone = false;
  auto body = [&]() -> QCoro::Task<void> {
    co_await first.importAll();
    firstDone = true;
  };
  auto running = body();
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle();
    return waitedFor.requests() == 1 && waitedFor.bodyBytesSent() >= 2;
  }));
  run([](ServerContentImport& f) { return f.importScene(0); });
  EXPECT_EQ(notes.back(), (ImportNote{"An import from the server is already running", StatusMessageType::info}));
  EXPECT_EQ(waitedFor.requests(), 1) << "the second import asked the server";
  EXPECT_FALSE(firstDone);
  ASSERT_TRUE(waiting.has_value());
  waiting->cancel();
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle();
    return firstDone;
  }));
  // Cancelled: nothing more is asked or said.
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "folder picker"), 0);
  EXPECT_EQ(notes.back(), (ImportNote{"An import from the server is already running", StatusMessageType::info}));
  EXPECT_EQ(schedule->combinedSchedule().toJson(), local.toJson());

  // Over, it lets the next import run.
  contentPort.reset();
  run([](ServerContentImport& f) { return f.importScene(0); });
  EXPECT_EQ(notes.back(), (ImportNote{"2 files downloaded", StatusMessageType::success}));
}

TEST_F(ServerImportFlowTest, OneSceneTakesTheServerScenesContent) {
  run([](ServerContentImport& f) { return f.importScene(5); });
  EXPECT_EQ(notes.back(), (ImportNote{"No matching scene on server", StatusMessageType::warning}));

  loseStillAfterManifest();
  run([](ServerContentImport& f) { return f.importScene(0); });
  EXPECT_EQ(notes.back(), (ImportNote{"1 file downloaded, 1 failed", StatusMessageType::warning}));
  const CombinedSchedule& now = schedule->combinedSchedule();
  EXPECT_EQ(itemAt(now, 0, 0)->path, (destination + "/clip.mp4").toStdString());
  EXPECT_EQ(itemAt(now, 0, 1)->path, "/mine/own.png");
  EXPECT_EQ(itemAt(now, 0, 2)->path, "https://example.org/board");

  // A scene whose only content is a local page has nothing to import.
  run([](ServerContentImport& f) { return f.importScene(1); });
  EXPECT_EQ(notes.back(), (ImportNote{"No content for this scene on server", StatusMessageType::info}));
}

TEST_F(ServerImportFlowTest, OneDisplayLoadsTheDownloadedCopyOrSaysWhyNot) {
  struct Case {
    const char* what;
    int scene;
    int display;
    bool loseStill;
    ImportNote note;
    std::optional<std::string> loadedPath;
  };
  const Case cases[] = {
      {"video", 0, 0, false, {"File imported", StatusMessageType::success}, (destination + "/clip.mp4").toStdString()},
      {"web address", 0, 2, false, {"Web URL imported", StatusMessageType::success}, "https://example.org/board"},
      {"local page", 1, 0, false, {"Local HTML cannot be imported", StatusMessageType::warning}, std::nullopt},
      {"empty display", 1, 3, false, {"No content for this display on server", StatusMessageType::info}, std::nullopt},
      {"failed download", 0, 1, true, {"1 failed", StatusMessageType::warning}, std::nullopt},
  };
  for (const Case& c : cases) {
    notes.clear();
    loaded.clear();
    currentScene = c.scene;
    if (c.loseStill) loseStillAfterManifest();
    run([&c](ServerContentImport& f) { return f.importDisplay(c.display); });
    ASSERT_FALSE(notes.empty()) << c.what;
    EXPECT_EQ(notes.back(), c.note) << c.what;
    if (c.loadedPath) {
      ASSERT_EQ(loaded.size(), 1u) << c.what;
      EXPECT_EQ(loaded[0].first, c.display);
      EXPECT_EQ(loaded[0].second.path, *c.loadedPath) << c.what;
    } else {
      EXPECT_TRUE(loaded.empty()) << c.what;
    }
  }
}

// Notes whether a content import dialog was shown over the window it watches.
class DialogWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildPolished) {
      auto* child = static_cast<QChildEvent*>(event)->child();
      seen = seen || dynamic_cast<ContentImportDialog*>(child) != nullptr;
    }
    return QObject::eventFilter(watched, event);
  }
  bool seen = false;
};

// The main window's own path: the real progress dialog over a window while the real download runs,
// closed and deleted when it has ended, with every file in place and the heap left sound (the
// dialog's tracking record was once released twice, which Qt reports when the dialog goes).
TEST_F(ServerImportFlowTest, WindowDownloadRunsUnderTheProgressDialogAndClosesIt) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  QtDialogPort port(
      &window, [this]() -> const AppLocalizations& { return *en; }, "1.2.3");
  qvtest::ConsoleCapture console;
  std::optional<ContentImportResult> result;
  DialogWatch watch;
  window.installEventFilter(&watch);
  auto body = [&]() -> QCoro::Task<void> {
    ContentImportService service(server->port());
    std::optional<ContentManifest> manifest = co_await service.fetchManifest("127.0.0.1");
    if (!manifest) co_return;
    const ContentImportRequest request = requestFor(*manifest);
    ContentImportOperation download = contentImportOperation(request);
    std::optional<ContentImportResult> r = co_await port.runContentImport(contentImportTotals(request), download);
    result = r;
  };
  runOnVirtualTime(body());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(result->filesDownloaded, 2);
  EXPECT_EQ(result->filesFailed, 0);
  EXPECT_TRUE(watch.seen) << "the download ran under the progress dialog";
  EXPECT_EQ(readFile(destination + "/clip.mp4"), clipBytes);
  EXPECT_EQ(readFile(destination + "/still.png"), QByteArray(4096, 's'));
  EXPECT_EQ(window.findChild<ContentImportDialog*>(), nullptr) << "the dialog is closed and deleted";
  EXPECT_TRUE(port.isTopPage());
  EXPECT_FALSE(console.contains("shared QObject was deleted directly"));
}

// A file that does not arrive keeps the progress dialog open, naming it and why, until the
// operator closes it; the sync log has it too.
TEST_F(ServerImportFlowTest, WindowDownloadListsTheFailedFileUntilClosed) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  QtDialogPort port(
      &window, [this]() -> const AppLocalizations& { return *en; }, "1.2.3");
  std::optional<ContentImportResult> result;
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    ContentImportService service(server->port());
    std::optional<ContentManifest> manifest = co_await service.fetchManifest("127.0.0.1");
    if (manifest) {
      QFile::remove(stillPath);  // listed, then gone from the server's disk
      const ContentImportRequest request = requestFor(*manifest);
      ContentImportOperation download = contentImportOperation(request);
      result = co_await port.runContentImport(contentImportTotals(request), download);
    }
    done = true;
  };
  auto running = body();
  QTextEdit* failures = nullptr;
  qvtest::waitFor([&]() {
    settle(10);
    auto* dialog = window.findChild<ContentImportDialog*>();
    failures = dialog ? dialog->findChild<QTextEdit*>("importFailures") : nullptr;
    return done || (failures && failures->isVisible());
  });
  ASSERT_FALSE(done) << "the dialog closed with a file missing";
  ASSERT_NE(failures, nullptr);
  auto* dialog = window.findChild<ContentImportDialog*>();
  EXPECT_EQ(dialog->findChild<QLabel*>("importFailuresHeading")->text(), "1 file could not be imported:");
  // (toPlainText gives the status's no-break space as a space.)
  EXPECT_TRUE(failures->toPlainText().startsWith("• " + isolated("still.png") + ": the server refused it \u2066(HTTP "))
      << failures->toPlainText().toStdString();
  // The end says what happened: the file and the bytes that arrived, the one that failed.
  auto line = [&dialog](const char* name) { return dialog->findChild<QLabel*>(name)->text(); };
  EXPECT_EQ(line("importFilesLine"), "1 file downloaded, 1 failed");
  EXPECT_EQ(line("importBytes"), leftToRight("300.0 KB") + " of " + leftToRight("304.0 KB"));
  EXPECT_EQ(dialog->findChild<QProgressBar*>("importProgress")->value(), 300 * 1000 / 304);
  auto* close = dialog->findChild<QPushButton*>("closeImportButton");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "Close");
  bool told = false;
  for (const SyncLogEntry& e : SyncLogService::instance().logs()) {
    told = told || (e.type == SyncLogType::error && e.message == "File download failed" && e.data &&
                    formatSyncLogData(*e.data).contains("file=still.png"));
  }
  EXPECT_TRUE(told) << "the sync log names the file";
  close->click();
  qvtest::waitFor([&]() {
    settle(10);
    return done;
  });
  ASSERT_TRUE(done);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->filesDownloaded, 1);
  EXPECT_EQ(result->filesFailed, 1);
  EXPECT_EQ(readFile(destination + "/clip.mp4"), clipBytes);
}

// Ends the way a stopped download does once `stop` completes.
QCoro::Task<ContentImportResult> stopWhenTold(qv::OneShot<> stop) {
  co_await stop;
  ContentImportResult stopped;
  stopped.cancelled = true;
  co_return stopped;
}

QCoro::Task<ContentImportResult> twoFilesDownloaded() {
  ContentImportResult done;
  done.filesDownloaded = 2;
  co_return done;
}

// The dialog only shows the download it is handed: the totals from the start, each report as it
// comes; Cancel sets the download's cancel signal and the dialog goes at once, and the port answers
// none only once the download has stopped. Without a window the download runs with no dialog.
TEST_F(ServerImportFlowTest, WindowDialogShowsTheHandedDownloadAndCancelStopsIt) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  QtDialogPort port(
      &window, [this]() -> const AppLocalizations& { return *en; }, "1.2.3");
  ContentImportProgressCallback report;
  std::optional<ContentImportCancel> signal;
  qv::OneShot<> stop;
  ContentImportOperation download = [&](ContentImportProgressCallback onProgress, ContentImportCancel cancel) {
    report = std::move(onProgress);
    signal = cancel;
    return stopWhenTold(stop);
  };
  std::optional<ContentImportResult> result{ContentImportResult{}};
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    const ContentImportTotals totals{3, 3 * 1048576};
    result = co_await port.runContentImport(totals, download);
    done = true;
  };
  auto running = body();
  ContentImportDialog* dialog = nullptr;
  qvtest::waitFor([&]() {
    settle(10);
    dialog = window.findChild<ContentImportDialog*>();
    return dialog && dialog->isVisible() && report;
  });
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(report) << "the port started the download it was handed";
  EXPECT_FALSE(port.isTopPage());
  auto line = [&dialog](const char* name) { return dialog->findChild<QLabel*>(name)->text().toStdString(); };
  EXPECT_EQ(line("importFilesLine"), "Downloading 0 of 3 files…");
  EXPECT_EQ(line("importBytes"), (leftToRight("0 B") + " of " + leftToRight("3.0 MB")).toStdString());

  ContentImportProgress progress;
  progress.completedFiles = 1;
  progress.totalFiles = 3;
  progress.downloadedBytes = 1048576;
  progress.totalBytes = 3 * 1048576;
  progress.fraction = 1.0 / 3.0;
  progress.currentFile = "second.mp4";
  report(progress);
  EXPECT_EQ(line("importFilesLine"), "Downloading 1 of 3 files…");
  EXPECT_EQ(line("importCurrentFile"), "second.mp4");
  EXPECT_EQ(line("importBytes"), (leftToRight("1.0 MB") + " of " + leftToRight("3.0 MB")).toStdString());
  EXPECT_EQ(dialog->findChild<QProgressBar*>("importProgress")->value(), 333);

  // 75 s in and half done: the estimate is shown whole on its line, not wrapped into a row of one.
  settle(75'000);
  progress.fraction = 0.5;
  report(progress);
  qvtest::drainEvents();
  auto* remaining = dialog->findChild<QLabel*>("importRemaining");
  EXPECT_EQ(remaining->text(), "Remaining: ~1m 15s");
  EXPECT_GE(remaining->width(), remaining->fontMetrics().horizontalAdvance(remaining->text()));
  EXPECT_GE(remaining->height(), remaining->fontMetrics().height());

  auto* cancelButton = dialog->findChild<QPushButton*>("cancelImportButton");
  ASSERT_NE(cancelButton, nullptr);
  const QPointer<ContentImportDialog> shown(dialog);
  cancelButton->click();
  EXPECT_TRUE(signal->isCancelled());
  qvtest::waitFor([&]() {
    settle(10);
    return !shown || !shown->isVisible();
  });
  EXPECT_TRUE(!shown || !shown->isVisible()) << "Cancel closes the dialog at once";
  EXPECT_FALSE(done) << "the port answered while the download was still running";
  stop.complete();
  qvtest::waitFor([&]() {
    settle(10);
    return done;
  });
  ASSERT_TRUE(done);
  EXPECT_FALSE(result.has_value()) << "a cancelled download answers none";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.findChild<ContentImportDialog*>(), nullptr);
  EXPECT_TRUE(port.isTopPage());

  // No window: the download runs at once, unshown, and its result is the answer.
  QtDialogPort bare(
      nullptr, [this]() -> const AppLocalizations& { return *en; }, "1.2.3");
  const ContentImportOperation quick = [](ContentImportProgressCallback, ContentImportCancel) {
    return twoFilesDownloaded();
  };
  std::optional<ContentImportResult> unshown;
  auto bareBody = [&]() -> QCoro::Task<void> {
    const ContentImportTotals totals{2, 10};
    unshown = co_await bare.runContentImport(totals, quick);
  };
  runOnVirtualTime(bareBody());
  ASSERT_TRUE(unshown.has_value());
  EXPECT_EQ(unshown->filesDownloaded, 2);
}

// The wait for a server's content list: its note opens over the window only when the wait lasts;
// Cancel sets the operation's cancel signal and closes the note at once, and the port completes
// once the operation has ended.
TEST_F(ServerImportFlowTest, WindowWaitShowsItsNoteWithCancelWhenItLasts) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  QtDialogPort port(
      &window, [this]() -> const AppLocalizations& { return *en; }, "1.2.3");
  const CancellableOperation quick = [](ContentImportCancel) -> QCoro::Task<void> { co_return; };
  runOnVirtualTime(port.runCancellableWait("Fetching content list from Stage…", quick));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.findChild<CancellableWaitDialog*>(), nullptr) << "a quick answer opens no note";
  EXPECT_TRUE(port.isTopPage());

  qv::OneShot<> stop;
  std::optional<ContentImportCancel> signal;
  const CancellableOperation slow = [&stop, &signal](ContentImportCancel cancel) -> QCoro::Task<void> {
    signal = cancel;
    co_await stop;
  };
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    co_await port.runCancellableWait("Fetching content list from Stage…", slow);
    done = true;
  };
  auto running = body();
  CancellableWaitDialog* dialog = nullptr;
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle();
    dialog = window.findChild<CancellableWaitDialog*>();
    return dialog && dialog->isVisible();
  }));
  EXPECT_FALSE(port.isTopPage());
  EXPECT_EQ(dialog->findChild<QLabel*>("waitText")->text(), "Fetching content list from Stage…");
  const QPointer<CancellableWaitDialog> shown(dialog);
  auto* cancel = dialog->findChild<QPushButton*>("cancelWaitButton");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  ASSERT_TRUE(signal.has_value());
  EXPECT_TRUE(signal->isCancelled());
  EXPECT_TRUE(!shown || !shown->isVisible()) << "Cancel closes the note at once";
  EXPECT_FALSE(done) << "the port answered while the operation still ran";
  stop.complete();
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle();
    return done;
  }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.findChild<CancellableWaitDialog*>(), nullptr);
  EXPECT_TRUE(port.isTopPage());
}

}  // namespace
