// The main program's entry: crash hooks first, then the role of this process (heads-up window,
// other secondary window, main window) and only that role's steps. In the main window: the
// settings store, the file log, the native logger and the single-instance lock run at once, so
// the window is placed before it is first shown (or shows the another-instance notice); the
// migrations, the improper shut-down check, the orphaned loop files and the store query follow,
// then the composition root (app_services.*) and the root view (app.*).
#include "app/main.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QtDebug>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <memory>

#include "app/another_instance_notice.h"
#include "app/app.h"
#include "app/app_services.h"
#include "app/core/constants/video_decoders.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/distribution_channel.h"
#include "app/core/services/extended_loop_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/lock_file_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/native_live_window_service.h"
#include "app/core/services/native_window_channel.h"
#include "app/core/services/primary_display.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/services/window_event.h"
#include "app/core/utils/detached_task.h"
#include "app/core/utils/platform_utils.h"
#include "app/core/utils/process_exit.h"
#include "app/features/composer/composer_screen.h"
#include "app/startup.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/window_manager.h"

namespace quorvel {

namespace {

std::string appVersion() {
  const QString v = QCoreApplication::applicationVersion();
  return v.isEmpty() ? std::string("0.5.0") : v.toStdString();
}

// The main window's start-up steps over the process's services.
class ProcessStartupSteps : public MainWindowStartupSteps {
 public:
  explicit ProcessStartupSteps(qv::Engine& engine) : engine_(engine), distribution(engine.appMessenger()) {}

  void openSettingsStore() override { PreferencesService::instance().initialize(); }
  void openFileLog() override {
    FileLogService& log = FileLogService::instance();
    log.initialize();
    log.setVerbose(LocalPreferences(PreferencesService::instance()).verboseLogging());
  }
  void logStarting() override {
    qv::Log::info("STARTUP", "Quorvel starting",
                  {{"platform", std::string(kPlatformWord)},
                   {"version", appVersion()},
                   {"verboseLogging", LocalPreferences(PreferencesService::instance()).verboseLogging()}});
  }
  void startNativeLogger() override {
    if (auto dir = FileLogService::instance().logsDirectoryPath())
      spawnDetached(startLogger(dir->toStdString()), "native logger");
  }
  LockAttempt acquireLock() override { return LockFileService::instance().tryAcquireLock(); }
  QCoro::Task<void> runPreferenceMigrations() override {
    // The scale of the primary display (else the first) converts the canvas margins.
    double scale = 1.0;
    try {
      QuorvelDisplayService displays(engine_.appMessenger());
      const std::vector<DisplayDescriptor> list = co_await displays.getAllDisplays();
      const DisplayDescriptor* primary = primaryOrFirstDisplay(list);
      if (!primary) throw std::runtime_error("no displays reported");
      scale = primary->scaleFactor;
    } catch (const std::exception& e) {
      qv::Log::console(QString("Quorvel: prefs migration could not read display info: %1\n%2")
                           .arg(e.what(), QString::fromStdString(FileLogService::currentStackTrace().value_or(""))));
      scale = 1.0;
    }
    try {
      PreferencesService::instance().runMigrations(scale);
    } catch (const std::exception& e) {
      qv::Log::console(QString("Quorvel: prefs migration failed: %1\n%2")
                           .arg(e.what(), QString::fromStdString(FileLogService::currentStackTrace().value_or(""))));
    }
  }
  bool checkImproperShutdown() override { return LockFileService::instance().checkImproperShutdown(); }
  void cleanupOrphanedLoopFiles() override { ExtendedLoopService::cleanupOrphanedFiles(); }
  QCoro::Task<void> queryDistribution() override { co_await distribution.init(); }

 private:
  static QCoro::Task<void> startLogger(std::string dir) {
    co_await NativeLiveWindowService::instance().initializeLogger(std::move(dir));
  }

  qv::Engine& engine_;

 public:
  DistributionChannel distribution;
};

// The process's objects of the main program: they live until the process ends.
struct Process {
  QElapsedTimer sinceEntry;
  std::unique_ptr<ProcessStartupSteps> steps;
  std::unique_ptr<NativeWindowChannel> nativeWindow;
  std::unique_ptr<AppServices> root;
  std::unique_ptr<MultiWindowService> secondaryWindows;
  QPointer<QuorvelApp> view;
};

Process& process() {
  static auto* p = new Process();
  return *p;
}

// Which video backend the previews use; the choice is logged (the preview players that use it are
// built with the editor's content).
void logVideoBackend() {
  const LocalPreferences local(PreferencesService::instance());
  const bool mediaLibrary = local.useFFmpeg();
  const std::string key = local.videoDecoder();
  qv::ValueList decoders;
  if (mediaLibrary)
    for (const std::string& d : VideoDecoders::getDecodersForKey(key)) decoders.emplace_back(d);
  qv::Log::info(
      "VIDEO", "Video backend configured",
      {{"backend", local.videoPlayerBackendString()}, {"decoderKey", key}, {"decoders", qv::Value(decoders)}});
  if (mediaLibrary) {
    qv::Log::info("VIDEO", "libmpv video backend registered", {{"decoders", qv::Value(decoders)}});
  } else {
    qv::Log::info("VIDEO", "Using native video backend");
  }
}

// Size, position and minimum size before the host first shows the window; maximised and
// focused once it is shown.
void placeMainWindow(qv::Engine& engine) {
  QWidget* window = engine.window();
  qv::WindowManager* wm = engine.windowManager();
  if (!window || !wm) return;
  std::vector<DisplayArea> displays;
  for (const QScreen* screen : QGuiApplication::screens())
    displays.push_back({screen->geometry(), screen->availableGeometry(), screen == QGuiApplication::primaryScreen()});
  const WindowPlacement placement =
      placementOnDisplays(restoredWindowPlacement(LocalPreferences(PreferencesService::instance())), displays);
  window->setWindowTitle(QStringLiteral("Quorvel"));
  QPalette black = window->palette();
  black.setColor(QPalette::Window, Qt::black);
  window->setPalette(black);
  wm->setMinimumSize(kMinimumWindowSize);
  wm->setSize(placement.size);
  if (placement.position) {
    wm->setPosition(*placement.position);
  } else {
    wm->center();
  }
  // A window to be maximised is mapped maximised, so a window manager never shows it at its
  // normal size first.
  if (placement.maximized) wm->maximize();
  QTimer::singleShot(0, window, [wm]() { wm->focus(); });
}

void showNotice(qv::Engine& engine, const LockAttempt& attempt) {
  auto* notice = new AnotherInstanceNotice(attempt, []() { exitProcessNow(0); });
  setOnlyView(engine.view(), notice);
  notice->setFocus(Qt::OtherFocusReason);
  if (QWidget* window = engine.window()) window->setWindowTitle(QStringLiteral("Quorvel"));
}

QCoro::Task<void> finishMainWindowStartup(qv::Engine* engine) {
  Process& p = process();
  const bool improperShutdown = co_await runMainWindowStepsAfterLock(*p.steps);
  logVideoBackend();
  p.root = std::make_unique<AppServices>(AppCore::process(), AppEdges{engine->appMessenger(),
                                                                      engine->multiWindow(),
                                                                      engine->windowManager(),
                                                                      *p.nativeWindow,
                                                                      p.steps->distribution,
                                                                      nullptr,
                                                                      {},
                                                                      appVersion()});
  std::vector<std::string> noArguments;
  co_await p.root->multiWindow.initialize(noArguments);
  p.view = new QuorvelApp(engine->view(), *engine, *p.root, improperShutdown);

  // The main screen has drawn itself with the stored show (its preview players still open): once
  // the loop is idle, the main window is ready.
  qv::OneShot<> ready = p.view->composerScreen()->state().windowReady();
  co_await ready;
  QTimer::singleShot(0, qApp, []() {
    const qint64 ms = process().sinceEntry.elapsed();
    qv::Log::info("STARTUP", "Main window ready", {{"sinceEntryMs", static_cast<int64_t>(ms)}});
    qv::Log::console(QString("Quorvel: main window ready (%1 ms after entry)").arg(ms));
  });
}

int startMainWindow(qv::Engine& engine) {
  Process& p = process();
  // Before anything opens files, sockets or windows in numbers: a desktop session's soft limit of
  // 1,024 descriptors is soon reached by a show with many clips and network peers.
  const OpenFileLimit files = raiseOpenFileLimit();
  p.steps = std::make_unique<ProcessStartupSteps>(engine);
  const LockAttempt lock = runMainWindowStepsUntilLock(*p.steps);
  if (!lock.acquired()) {
    // Nothing else of start-up runs, and the window is never sized or restored.
    showNotice(engine, lock);
    return 0;
  }
  logOpenFileLimit(files);
  // From now on the host can ask whether this process may leave the clean-exit marker.
  p.nativeWindow = std::make_unique<NativeWindowChannel>(engine.appMessenger(), FileLogService::instance(),
                                                         []() { return LockFileService::instance().holdsLock(); });
  placeMainWindow(engine);
  spawnDetached(finishMainWindowStartup(&engine), "main window start-up");
  return 0;
}

qv::ValueMap toValueMap(const QJsonObject& object) {
  qv::Value v = jsonToValue(Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString()));
  return v.isMap() ? v.asMap() : qv::ValueMap{};
}

int startHudWindow(qv::Engine& engine) {
  qv::Log::console("Quorvel: HUD window fast path - skipping all initialization");
  Process& p = process();
  const std::vector<std::string> args = engine.entryArguments();
  const QJsonObject object = argumentObject(args).value_or(QJsonObject{});
  // The heads-up window places itself from its own argument object, above other windows.
  if (QWidget* window = engine.window()) {
    const QJsonValue x = object.value("windowX"), y = object.value("windowY");
    const int w = object.value("windowWidth").toInt(360), h = object.value("windowHeight").toInt(400);
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->resize(w, h);
    if (x.isDouble() && y.isDouble()) window->move(x.toInt(), y.toInt());
    window->setWindowTitle(QStringLiteral("Quorvel HUD"));
  }
  p.secondaryWindows = std::make_unique<MultiWindowService>(engine.multiWindow(), PreferencesService::instance(),
                                                            SyncLogService::instance());
  spawnDetached(p.secondaryWindows->initializeAsHudWindow(toValueMap(object)), "heads-up window");
  const SecondaryWindowParameters params = secondaryWindowParameters(args);
  QuorvelApp::secondary(engine.view(), args, params.localeOverride, p.secondaryWindows.get());
  return 0;
}

int startSecondaryWindow(qv::Engine& engine) {
  Process& p = process();
  const std::vector<std::string> args = engine.entryArguments();
  if (!engine.windowManager())
    qv::Log::console(
        "Quorvel: window manager not available in sub-window: the window-management facility is not registered");
  const SecondaryWindowParameters params = secondaryWindowParameters(args);
  p.secondaryWindows = std::make_unique<MultiWindowService>(engine.multiWindow(), PreferencesService::instance(),
                                                            SyncLogService::instance());
  spawnDetached(p.secondaryWindows->initialize(args), "secondary window");
  QuorvelApp::secondary(engine.view(), args, params.localeOverride, nullptr);
  return 0;
}

}  // namespace

int appMain(qv::Engine* engine) {
  // First of all: every crash from here on leaves its record.
  FileLogService::installCrashHandlers();
  if (!engine) return 1;
  process().sinceEntry.start();
  const std::vector<std::string>& args = engine->entryArguments();
  const StartupRole role = startupRole(args, engine->role() == qv::EngineRole::Secondary);
  if (role == StartupRole::hudWindow) return startHudWindow(*engine);
  if (role == StartupRole::secondaryWindow) {
    setSecondaryWindow(true);
    return startSecondaryWindow(*engine);
  }
  return startMainWindow(*engine);
}

}  // namespace quorvel
