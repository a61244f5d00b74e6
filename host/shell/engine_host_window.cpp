/*
 * Hosts an engine inside a Qt widget, starts the main program from a shared library and carries
 * window and session matters between the two. The arguments decide the role, and the role decides
 * which plug-ins and channels exist: only a main window gets the native-window and distribution
 * channels and a session monitor. Creation builds the engine and its view, registers the handlers
 * and only then runs the program's entry point. Afterwards, calls from the program arrive at the
 * channel handlers, while close requests, lock changes and the session's end go out through the
 * native-window channel.
 */
#include "host/shell/engine_host_window.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "engine/log.h"
#include "engine/paths.h"
#include "engine/whole_file.h"
#include "host/shell/plugin_registration.h"

namespace host {

EngineProject projectBesideExecutable(const QString& exeDir, std::vector<std::string> args) {
  EngineProject p;
  p.dataDir = QDir(exeDir).absoluteFilePath("data");
  p.appLibrary = QDir(p.dataDir).absoluteFilePath("app.so");
  // The role is read before the next line moves the arguments away.
  p.role = RoleForArguments(args);
  p.entryArguments = std::move(args);
  return p;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    // Invalid UTF-8 reaches the main program as an empty string.
    QByteArray raw(argv[i]);
    QString s = QString::fromLocal8Bit(raw);
    // A bad argument is replaced, not dropped, so those after it keep their positions.
    out.push_back(s.contains(QChar::ReplacementCharacter) ? std::string() : s.toStdString());
  }
  return out;
}

// One argument that parses as a JSON object is enough for the secondary role: {"id":3} or {}
// qualifies, while 42, [1], plain text and an empty string do not.
qv::EngineRole RoleForArguments(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    QJsonParseError err{};
    auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(a), &err);
    if (err.error == QJsonParseError::NoError && doc.isObject()) return qv::EngineRole::Secondary;
  }
  return qv::EngineRole::Main;
}

EngineHostWindow::EngineHostWindow(EngineProject project, std::unique_ptr<SessionMonitor> sessionMonitor)
    : engine_project_(std::move(project)), session_monitor_(std::move(sessionMonitor)) {}

// Waiting callers are answered first, which also cancels the deadlines that hold a pointer to this
// window. The channels go before the engine because they were built on its messenger.
EngineHostWindow::~EngineHostWindow() {
  AnswerForegroundRequests(false);
  distribution_channel_.reset();
  native_window_channel_.reset();
  engine_.reset();
}

bool EngineHostWindow::Create(const QString& title, QPoint origin, QSize size) {
  setWindowTitle(title);
  setGeometry(QRect(origin, size));
  return OnCreate();
}

// Everything the main program may call is set up before LoadMainProgram at the end, since its
// entry point can use the engine at once.
bool EngineHostWindow::OnCreate() {
  const bool main = engine_project_.role == qv::EngineRole::Main;
  engine_ = std::make_unique<qv::Engine>(engine_project_.role, engine_project_.entryArguments);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWidget(this);
  view_->setObjectName("engineView");
  layout->addWidget(view_);
  engine_->setView(view_);
  engine_->setWindow(this);

  if (main) {
    RegisterPluginLibraries(*engine_);
    RegisterOwnPlugins();
    native_window_channel_ = std::make_unique<qv::MethodChannel>(engine_->hostMessenger(), "quorvel/native_window");
    native_window_channel_->setMethodCallHandler([this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) {
      HandleNativeWindowCall(c, std::move(r));
    });
    distribution_channel_ = std::make_unique<qv::MethodChannel>(engine_->hostMessenger(), "quorvel/distribution");
    distribution_channel_->setMethodCallHandler([this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) {
      HandleDistributionCall(c, std::move(r));
    });
    // A monitor given to the constructor is kept; logind is only the default.
    if (!session_monitor_) session_monitor_ = std::make_unique<LogindSessionMonitor>();
    session_monitor_->setListener([this](bool locked) {
      // The monitor outlives the channel, which the destructor resets first, so a late lock change
      // has to find the pointer null here.
      if (native_window_channel_) native_window_channel_->invokeMethod(locked ? "sessionLocked" : "sessionUnlocked");
    });
  } else {
    RegisterPluginsForSecondaryWindow(*engine_);
  }

  // An empty library path means no program to start, and creation still succeeds.
  if (!engine_project_.appLibrary.isEmpty() && !LoadMainProgram()) return false;
  return true;
}

void EngineHostWindow::RegisterOwnPlugins() { RegisterHostPlugins(*engine_); }

bool EngineHostWindow::LoadMainProgram() {
  app_library_.setFileName(engine_project_.appLibrary);
  // All symbols are resolved at load time, so a missing one makes load() fail with a message
  // instead of stopping the program at a later call.
  app_library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!app_library_.load()) {
    error_ = "cannot load the main program: " + app_library_.errorString();
    return false;
  }
  auto entry = reinterpret_cast<qv::AppEntryFn>(app_library_.resolve(qv::kAppEntrySymbol));
  if (!entry) {
    error_ = "the main program has no entry point";
    return false;
  }
  // Zero means the program started; any other value fails the creation. The engine stays owned by
  // this window.
  if (entry(engine_.get()) != 0) {
    error_ = "the main program failed to start";
    return false;
  }
  return true;
}

void EngineHostWindow::closeEvent(QCloseEvent* event) {
  // The window never closes by itself: the main program decides what a close request means.
  event->ignore();
  if (native_window_channel_) native_window_channel_->invokeMethod("closeRequested");
}

bool EngineHostWindow::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  // One activation answers every request still waiting.
  if (e->type() == QEvent::WindowActivate && !foreground_requests_.empty()) AnswerForegroundRequests(true);
  return handled;
}

void EngineHostWindow::AnswerForegroundRequests(bool active) {
  // The list is taken over before anything is answered, so a request arriving during an answer
  // lands in the emptied member and not in the list being walked. Each deadline is cancelled
  // because its callback holds an iterator to an entry that is about to go.
  auto requests = std::move(foreground_requests_);
  foreground_requests_.clear();
  for (auto& r : requests) {
    r.deadline.cancel();
    r.result->success(active);
  }
}

void EngineHostWindow::HandleNativeWindowCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
  if (call.method == "bringToForeground") {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    if (QWindow* w = windowHandle()) w->requestActivate();
    // An already active window gets its answer now, as no further activation event may come to
    // settle a queued request.
    if (isActiveWindow() || (windowHandle() && QGuiApplication::focusWindow() == windowHandle())) {
      result->success(true);
      return;
    }
    // The window system activates the window shortly after the request (or refuses to): the
    // answer is that activation, or false when none comes within the wait.
    foreground_requests_.push_back({std::move(result), {}});
    // The entry is stored first because the deadline's callback needs its iterator. That iterator
    // must stay valid while other requests are added or erased, so the container cannot become a
    // vector.
    auto it = std::prev(foreground_requests_.end());
    it->deadline = qv::Clock::instance().singleShot(kForegroundWaitMs, [this, it] {
      // The result is moved out and the entry erased before answering, so an activation during the
      // answer cannot find the same request again.
      auto r = std::move(it->result);
      foreground_requests_.erase(it);
      r->success(isActiveWindow());
    });
  } else if (call.method == "isInForeground") {
    // The null test matters: with no focused window and no native handle yet, both sides would be
    // null and compare equal.
    result->success(QGuiApplication::focusWindow() != nullptr && QGuiApplication::focusWindow() == windowHandle());
  } else if (call.method == "isSessionLocked") {
    result->success(session_monitor_ ? session_monitor_->isLocked() : false);
  } else {
    result->notImplemented();
  }
}

void EngineHostWindow::HandleDistributionCall(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
  if (call.method == "isWindowsStore") {
    // There is no store package identity on Linux.
    result->success(false);
  } else {
    result->notImplemented();
  }
}

// Asks the main program to finish and runs `then` once, after its answer or after limitMs,
// whichever comes first. Only an answer of true in time writes the marker: with a limit of 3000
// ms, a true at 3500 ms finds `done` already set and changes nothing.
void EngineHostWindow::EndSession(std::function<void()> then, int limitMs) {
  auto done = std::make_shared<bool>(false);
  auto finish = [done, then](bool writeMarker) {
    if (*done) return;
    *done = true;
    // The marker is written before `then` runs, so `then` is free to end the process.
    if (writeMarker) WriteCleanExitMarker();
    if (then) then();
  };
  if (!native_window_channel_) {
    finish(false);
    return;
  }
  native_window_channel_->invokeMethod(
      "sessionEnding", {}, [finish](qv::MethodResponse r) { finish(r.ok() && r.value.isBool() && r.value.asBool()); });
  // The window is the timer's context, so destroying it drops the timeout.
  QTimer::singleShot(limitMs, this, [finish]() { finish(false); });
}

// The content is the prefix and the time in Unix seconds, for example clean_exit:1700000000. A
// failure is only logged, so it cannot hold up the end of the session.
void EngineHostWindow::WriteCleanExitMarker() {
  const QString dir = qv::paths::dataDir();
  const QString path = dir + "/quorvel.clean_exit";
  std::string why;
  if (const auto failed = qv::makeFolders(dir)) {
    why = "cannot create " + dir.toStdString() + ": " + failed->text;
  } else if (auto failed =
                 qv::replaceWholeFile(path, "clean_exit:" + QByteArray::number(QDateTime::currentSecsSinceEpoch()))) {
    // Whole or not at all: a marker the main program already wrote stays as it was. Whatever
    // else stands at the name (a link, a FIFO) is replaced, never written through.
    why = failed->text;
  }
  if (!why.empty())
    qv::Log::native(qv::LogLevel::error, "SHELL",
                    "Cannot write the clean-exit marker " + path.toStdString() + ": " + why);
}

}  // namespace host
