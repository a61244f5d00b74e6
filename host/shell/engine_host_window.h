// The host's main window (and the window of a secondary-window process): it starts the engine,
// registers the plug-ins, opens the host channels, runs the main program inside its view and
// hands the close request and session lock changes to the main program.
#pragma once

#include <QtCore/QLibrary>
#include <QtWidgets/QWidget>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/shell/session_monitor.h"

namespace host {

// What the engine is started with.
struct EngineProject {
  // Folder "data" beside the executable (assets and the main program library).
  QString dataDir;
  // Path of the main program library; empty runs no main program (tests of the host alone).
  QString appLibrary;
  std::vector<std::string> entryArguments;
  qv::EngineRole role = qv::EngineRole::Main;
};

// The project for an executable in `exeDir`: data/ and data/app.so beside it, whatever the
// working folder.
EngineProject projectBesideExecutable(const QString& exeDir, std::vector<std::string> args);

// Arguments after the program path. A JSON object among them makes a secondary window; any
// other argument is handed on and the process runs the main window.
std::vector<std::string> CommandLineArguments(int argc, char** argv);
qv::EngineRole RoleForArguments(const std::vector<std::string>& args);

class EngineHostWindow : public QWidget {
 public:
  // How long bringToForeground waits for the activation that follows its request.
  static constexpr int64_t kForegroundWaitMs = 1000;

  explicit EngineHostWindow(EngineProject project, std::unique_ptr<SessionMonitor> sessionMonitor = nullptr);
  ~EngineHostWindow() override;

  // Creates the window at `origin` with `size` (96-DPI units; Qt scales them to the screen),
  // starts the engine and the main program. False when the engine or the main program cannot
  // start.
  bool Create(const QString& title, QPoint origin, QSize size);

  qv::Engine* engine() const { return engine_.get(); }
  QWidget* contentView() const { return view_; }
  const QString& lastError() const { return error_; }

  // Writes "clean_exit:<unix seconds>" to the clean-exit marker, whole (qv::replaceWholeFile); a
  // failure is logged (native log, "SHELL") and leaves an earlier marker as it was.
  static void WriteCleanExitMarker();

  // The process is told to end (a signal, the end of the session): asks the main program
  // ("sessionEnding" on quorvel/native_window) whether this process holds the single-instance
  // lock, writes the clean-exit marker only when it does, then runs `then`. A main program that
  // does not answer within `limitMs` (or has no handler) counts as not holding it: a second
  // instance must never leave the marker that would hide a later crash of the first.
  void EndSession(std::function<void()> then, int limitMs = 2000);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* e) override;

 private:
  bool OnCreate();
  void RegisterOwnPlugins();
  void HandleNativeWindowCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result);
  void HandleDistributionCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result);
  bool LoadMainProgram();
  // Answers every bringToForeground waiting for the window's activation.
  void AnswerForegroundRequests(bool active);

  EngineProject engine_project_;
  std::unique_ptr<SessionMonitor> session_monitor_;
  std::unique_ptr<qv::Engine> engine_;
  QWidget* view_ = nullptr;
  std::unique_ptr<qv::MethodChannel> native_window_channel_;
  std::unique_ptr<qv::MethodChannel> distribution_channel_;
  QLibrary app_library_;
  QString error_;
  // bringToForeground calls parked until the window is activated or their wait ends.
  struct ForegroundRequest {
    std::unique_ptr<qv::MethodResult> result;
    qv::Timer deadline;
  };
  std::list<ForegroundRequest> foreground_requests_;
};

}  // namespace host
