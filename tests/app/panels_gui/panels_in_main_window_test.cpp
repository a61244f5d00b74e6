// The status bar and the transcode panel inside the real main window (the root view over the
// composition root, on an X display): the bar shows the display count and the figures of a sync
// session with a real server on the loopback network, and the panel converts a generated clip.
// The server is this binary re-run with a filter that selects the peer test below.
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "app/app.h"
#include "app/core/sync/server_mode.h"
#include "app/core/utils/detached_task.h"
#include "app/features/composer/composer_screen.h"
#include "app/features/composer/widgets/status_bar.h"
#include "app/features/composer/widgets/transcode_panel.h"
#include "app/l10n/app_localizations.h"
#include "support/media/ffmpeg_run.h"
#include "support/shell/main_window_harness.h"

namespace {

using namespace shelltest;

constexpr const char* kPeerEnv = "QV_PANELS_SYNC_PEER";
constexpr const char* kBroadcast = "127.255.255.255";

int freeUdpPort() {
  QUdpSocket s;
  if (!s.bind(QHostAddress::LocalHost, 0)) return 0;
  return s.localPort();
}

// The sync server of the session. Skipped unless started by the status bar test with the ports.
TEST(PanelsSyncPeer, Server) {
  const QByteArray env = qgetenv(kPeerEnv);
  if (env.isEmpty()) GTEST_SKIP() << "runs only as the peer of MainWindowPanels.StatusBarShowsTheSyncSession";
  const QList<QByteArray> ports = env.split(',');
  ASSERT_EQ(ports.size(), 2);
  ConsoleSyncLog log(true);
  MemorySyncSettings settings;
  settings.setString("computer_name", "PanelServer");
  settings.setString("instance_uuid", "u-panel-server");
  UdpService udp(log, UdpServiceConfig{ports[0].toInt(), kBroadcast, ports[1].toInt()});
  ServerMode server(udp, settings, log);
  qv::Clock& clock = qv::Clock::instance();
  const int64_t origin = clock.wallNowMs();
  ServerCallbacks cb;
  cb.getDuration = [] { return int64_t{60'000}; };
  cb.getPlayState = []() -> std::optional<SyncPlaybackState> { return SyncPlaybackState::playing; };
  cb.getPosition = [&]() -> std::optional<int64_t> { return (clock.wallNowMs() - origin) % 60'000; };
  qvtest::runTask(server.start(cb));
  ASSERT_TRUE(server.isRunning());
  // Serves until the client's test ends it.
  QElapsedTimer life;
  life.start();
  while (life.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  server.stop();
}

class MainWindowPanels : public MainWindowHarness {
 protected:
  void SetUp() override {
    serverPort = freeUdpPort();
    clientPort = freeUdpPort();
    ASSERT_TRUE(serverPort > 0 && clientPort > 0 && serverPort != clientPort);
    qputenv("QUORVEL_SYNC_PORT", QByteArray::number(clientPort) + ":" + QByteArray::number(serverPort));
    qputenv("QUORVEL_SYNC_BROADCAST", kBroadcast);
    realUdp = true;
    MainWindowHarness::SetUp();
    // The virtual clock starts at the real wall time and then follows real time (runInRealTime):
    // the server peer runs on the real clock.
    clock.setWallNowMs(QDateTime::currentMSecsSinceEpoch());
    LocalPreferences(prefs()).setLastRunVersion(std::string("1.2.3"));
    LocalPreferences(prefs()).setHasSeenWelcome();
  }
  void TearDown() override {
    delete quorvelApp;
    quorvelApp = nullptr;
    if (peer.state() != QProcess::NotRunning) {
      peer.kill();
      peer.waitForFinished(30'000);
    }
    qunsetenv("QUORVEL_SYNC_PORT");
    qunsetenv("QUORVEL_SYNC_BROADCAST");
    MainWindowHarness::TearDown();
  }
  // Runs the loop, moving the virtual clock with real time, until `done` holds.
  bool runInRealTime(const std::function<bool()>& done, int ms = 60'000) {
    QElapsedTimer t;
    t.start();
    int64_t last = 0;
    return qvtest::waitFor(
        [&]() {
          const int64_t now = t.elapsed();
          settle(now - last);
          last = now;
          return done();
        },
        ms);
  }
  StatusBar* statusBar() const {
    return static_cast<StatusBar*>(quorvelApp->composerScreen()->findChild<QWidget*>("statusBar"));
  }
  void saveScreenshot(const QString& name) {
    const QString dir = qvtest::buildOutPath("panels_gui");
    QDir().mkpath(dir);
    window.grab().save(dir + "/" + name);
  }

  int serverPort = 0, clientPort = 0;
  QProcess peer;
};

TEST_F(MainWindowPanels, StatusBarShowsTheSyncSession) {
  openMainWindow();
  StatusBar* bar = statusBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(runInRealTime([&]() { return bar->item(StatusItemId::displays) != nullptr; }));
  EXPECT_EQ(bar->item(StatusItemId::displays)->text(), "2 displays");
  EXPECT_EQ(bar->item(StatusItemId::localCanvas)->text(), "3840x1080");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kPeerEnv, QString("%1,%2").arg(serverPort).arg(clientPort));
  peer.setProcessEnvironment(env);
  peer.setProcessChannelMode(QProcess::ForwardedChannels);
  peer.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PanelsSyncPeer.Server"});
  ASSERT_TRUE(peer.waitForStarted(30'000));

  // The client role, then the server it found, as the operator picks it.
  spawnDetached(app->networkSync.startAsClient(false), "client");
  ASSERT_TRUE(runInRealTime([&]() { return !app->networkSync.state().discoveredServers.empty(); }))
      << "no server was discovered on the loopback network";
  const ServerInfo server = app->networkSync.state().discoveredServers.front();
  EXPECT_EQ(server.name(), "PanelServer");
  spawnDetached(app->networkSync.connectToServer(server), "connect");

  // Connected: the bar names the server and shows the clock offset and the jitter.
  ASSERT_TRUE(runInRealTime([&]() {
    HoverableStatusItem* status = bar->item(StatusItemId::networkStatus);
    HoverableStatusItem* metrics = bar->item(StatusItemId::clientMetrics);
    return status && status->text() == "Connected to PanelServer" && metrics && metrics->text().contains("ms");
  })) << bar->shownText().toStdString();
  const QString metrics = bar->item(StatusItemId::clientMetrics)->text();
  const NetworkSyncState& sync = app->networkSync.state();
  ASSERT_TRUE(sync.clockOffsetMs.has_value());
  EXPECT_TRUE(metrics.startsWith(formatClockOffset(*sync.clockOffsetMs))) << metrics.toStdString();
  EXPECT_TRUE(bar->item(StatusItemId::clientMetrics)->toolTip().startsWith("Clock offset: "));
  EXPECT_EQ(bar->item(StatusItemId::displays)->text(), "2 displays");
  saveScreenshot("status_bar_sync_en.png");

  // The same bar in Arabic, mirrored.
  app->locale.setLocale(L10nLocale("ar"));
  settle();
  EXPECT_EQ(bar->item(StatusItemId::displays)->text(),
            lookupAppLocalizations(L10nLocale("ar"))->status_displayCount(2));
  EXPECT_GT(bar->item(StatusItemId::localCanvas)->mapTo(bar, QPoint(0, 0)).x(), bar->width() / 2);
  saveScreenshot("status_bar_sync_ar.png");
  app->locale.setLocale(std::nullopt);
  settle();
  app->networkSync.stopSync();
  settle();
}

QString probeVideoCodec(const QString& path) {
  QProcess p;
  p.start("ffprobe",
          {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
  p.waitForFinished(60'000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Every frame of the file decodes.
bool decodes(const QString& path) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
  p.waitForFinished(120'000);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && p.readAllStandardError().isEmpty();
}

// The side panels are made before they join the main window: their texts, and the buttons the
// empty state hides, must be right the first time the operator opens them.
TEST_F(MainWindowPanels, SidePanelsShowTheirTextsWhenFirstOpened) {
  TranscodeService::instance().resetForTests();
  openMainWindow();
  ComposerScreen* screen = quorvelApp->composerScreen();
  const AppLocalizations& l10n = AppLocalizations::of(screen);
  auto labelTexts = [](QWidget* w) {
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>()) texts << l->text();
    return texts;
  };

  screen->state()._togglePanel(Panel::transcode);
  QWidget* transcode = screen->findChild<QWidget*>("transcodePanel");
  ASSERT_NE(transcode, nullptr);
  ASSERT_TRUE(runInRealTime([&]() { return transcode->isVisible(); }));
  const QStringList texts = labelTexts(transcode);
  for (const QString& t : {l10n.transcode_title(), l10n.transcode_output(), l10n.transcode_sameAsSource(),
                           l10n.transcode_dropVideoFilesHere()})
    EXPECT_TRUE(texts.contains(t)) << t.toStdString();
  for (const char* hidden : {"cancelTranscode", "clearCompleted", "clearAll", "resetOutputFolder"}) {
    auto* b = transcode->findChild<QToolButton*>(hidden);
    ASSERT_NE(b, nullptr) << hidden;
    EXPECT_TRUE(b->isHidden()) << hidden;
  }
  EXPECT_FALSE(transcode->findChild<QToolButton*>("startTranscode")->isEnabled());

  screen->state()._togglePanel(Panel::syncLog);
  QWidget* log = screen->findChild<QWidget*>("syncLogPanel");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(runInRealTime([&]() { return log->isVisible(); }));
  EXPECT_TRUE(labelTexts(log).contains(l10n.log_title()));
  auto* autoScroll = log->findChild<QToolButton*>("autoScroll");
  ASSERT_NE(autoScroll, nullptr);
  EXPECT_FALSE(autoScroll->icon().isNull());
  EXPECT_EQ(autoScroll->toolTip(), l10n.tooltip_autoScrollOn());
  saveScreenshot("side-panels-first-opened.png");
}

TEST_F(MainWindowPanels, TranscodePanelConvertsADroppedClip) {
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || QStandardPaths::findExecutable("ffprobe").isEmpty())
    GTEST_SKIP() << "ffmpeg not installed";
  TranscodeService::instance().resetForTests();
  openMainWindow();
  ComposerScreen* screen = quorvelApp->composerScreen();
  screen->state()._togglePanel(Panel::transcode);
  settle();
  // By name: the panel has no meta-object of its own to find it by type.
  auto* panel = static_cast<TranscodePanel*>(screen->findChild<QWidget*>("transcodePanel"));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(runInRealTime([&]() { return panel->isVisible() && panel->width() > 200; }));

  QDir().mkpath(root() + "/clips");
  const QString clip = root() + "/clips/bars.mp4";
  ASSERT_FALSE(qvtest::writeWithFfmpeg({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2",
                                        "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264",
                                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-y", clip},
                                       clip)
                   .isEmpty());

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(clip)});
  QDragEnterEvent enter(QPoint(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &enter);
  QDropEvent drop(QPointF(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &drop);
  ASSERT_TRUE(runInRealTime([&]() { return panel->rows().size() == 1; }));

  // ProRes LT for this job, from the job's own preset menu's choice; audio stays in.
  panel->model().choosePreset(0, transcodePresets()[2]);
  ASSERT_TRUE(runInRealTime([&]() { return panel->model().jobs()[0].preset.name == "ProRes LT"; }));
  ASSERT_TRUE(panel->startButton()->isEnabled());
  panel->startButton()->click();
  ASSERT_TRUE(runInRealTime([&]() { return panel->model().isRunning(); }));
  EXPECT_FALSE(panel->cancelButton()->isHidden());
  ASSERT_TRUE(runInRealTime(
      [&]() {
        return !panel->model().isRunning() && panel->model().jobs()[0].status != TranscodeJobStatus::pending &&
               panel->model().jobs()[0].status != TranscodeJobStatus::running;
      },
      300'000));
  const TranscodeJob job = panel->model().jobs()[0];
  ASSERT_EQ(job.status, TranscodeJobStatus::completed) << (job.errorMessage ? job.errorMessage->toStdString() : "");
  ASSERT_TRUE(job.outputPath.has_value());
  EXPECT_EQ(*job.outputPath, root() + "/clips/bars_ProResLT.mov");
  EXPECT_EQ(probeVideoCodec(*job.outputPath), "prores");
  EXPECT_TRUE(decodes(*job.outputPath));
  EXPECT_FALSE(panel->rows()[0]->control("jobReveal") == nullptr) << "a finished job offers its file";
  saveScreenshot("transcode_panel_en.png");
  app->locale.setLocale(L10nLocale("ar"));
  settle();
  saveScreenshot("transcode_panel_ar.png");
  app->locale.setLocale(std::nullopt);
  settle();
  TranscodeService::instance().resetForTests();
}

}  // namespace
