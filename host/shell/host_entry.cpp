#include "host/shell/host_entry.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtGui/QSessionManager>
#include <QtQuick/QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>
#include <QtWidgets/QApplication>
#include <clocale>
#include <csignal>
#include <cstdio>

#include "host/plugins/multi_window_impl.h"
#include "host/shell/driver_shader_cache.h"
#include "host/shell/engine_host_window.h"
#include "host/shell/malloc_arenas.h"
#include "host/video/gl_render_device.h"
#include "host/video/player_reaper.h"

namespace host {
namespace {

int g_signalFds[2] = {-1, -1};

void onTerminationSignal(int) {
  char c = 1;
  // Only async-signal-safe work here: wake the event loop.
  [[maybe_unused]] auto n = ::write(g_signalFds[0], &c, 1);
}

// SIGTERM and SIGHUP (the end of the desktop session) end the event loop normally, after the
// main window has left the clean-exit marker when its process holds the single-instance lock.
void installTerminationHandling(QApplication& app, EngineHostWindow*& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&window]() {
    char c;
    [[maybe_unused]] auto n = ::read(g_signalFds[1], &c, 1);
    // exit(), not quit(): quit() first asks every window to close, and the main window never
    // closes by itself.
    if (window) {
      window->EndSession([]() { QCoreApplication::exit(0); });
    } else {
      QCoreApplication::exit(0);
    }
  });
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&window](QSessionManager&) {
    if (window) window->EndSession({});
  });
}

}  // namespace

void PrepareBeforeApplication() {
  // First: the bound holds only for arenas made after it, and any thread may make one.
  BoundMallocArenas();
  // Before any GL library is loaded, and before the web engine starts processes that inherit it.
  KeepDriverShaderCacheOffDisk();
  QtWebEngineQuick::initialize();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  // Output windows and the video device learn of a GPU reset (every context of the shared group).
  video::GlRenderDevice::RequestResetNotification();
}

int RunHost(int argc, char** argv) {
  PrepareBeforeApplication();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // libmpv needs the C numeric locale
  QCoreApplication::setOrganizationName("Korvanth LLC");
  QCoreApplication::setApplicationName("Quorvel");
  QCoreApplication::setApplicationVersion("0.5.0+1");

  auto args = CommandLineArguments(argc, argv);
  auto project = projectBesideExecutable(QCoreApplication::applicationDirPath(), std::move(args));
  const bool main = project.role == qv::EngineRole::Main;
  EngineHostWindow* created = nullptr;
  if (main) installTerminationHandling(app, created);

  auto window = std::make_unique<EngineHostWindow>(std::move(project));
  created = window.get();
  if (!window->Create("quorvel", QPoint(10, 10), QSize(1280, 720))) {
    std::fprintf(stderr, "Quorvel: %s\n", qPrintable(window->lastError()));
    return 1;
  }
  if (main || !SecondaryWindowStartsHidden()) window->show();
  app.exec();
  created = nullptr;
  window.reset();
  // Decoder players end on a background reaper and hold the shared GL device: give them a
  // bounded moment to go while the application still exists.
  for (int i = 0; i < 100 && video::BackgroundPlayerReaper::Instance().Pending() > 0; ++i) QThread::msleep(20);
  return 0;
}

}  // namespace host
