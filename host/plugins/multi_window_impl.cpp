/*
 * Runs each secondary window as a child process and carries calls between it and the main window
 * over a local socket. The main process has a Hub, which listens, starts the program with the
 * socket name and window id in its environment, and counts the window as open when its "hello"
 * frame arrives. The child has a Client, which connects back and carries out what it is told.
 * Frames are maps whose "t" is hello, call, ctl or reply; a reply repeats the "seq" of its
 * request, and PendingCalls uses that to wake the waiting coroutine. When a connection or process
 * ends, waiting calls are failed.
 */
#include "host/plugins/multi_window_impl.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QWidget>
#include <cstring>
#include <map>

#include "engine/codec.h"

namespace host {
namespace {

// The Hub sets these three variables for the child, which reads them at its start; they are the
// only way it learns its id and where to connect.
constexpr const char* kServerEnv = "QUORVEL_MW_SERVER";
constexpr const char* kIdEnv = "QUORVEL_MW_ID";
constexpr const char* kHiddenEnv = "QUORVEL_MW_HIDDEN";
// Time from starting a child to its "hello"; after that the child is killed.
constexpr int kConnectTimeoutMs = 20000;
// Largest payload accepted from the other side, 67,108,864 bytes.
constexpr uint32_t kMaxFrame = 64u * 1024 * 1024;
// Empty means that a secondary window runs this same executable.
QString g_program;

using qv::MethodResponse;
using qv::Value;
using qv::ValueMap;

// One connection carrying length-prefixed frames; each frame is one encoded map.
class FrameLink : public QObject {
 public:
  // Takes over the socket, which is deleted together with the link.
  explicit FrameLink(QLocalSocket* socket, QObject* parent = nullptr) : QObject(parent), socket_(socket) {
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, [this]() { readFrames(); });
    connect(socket_, &QLocalSocket::disconnected, this, [this]() {
      if (onClosed) onClosed();
    });
  }
  // Without a connection the frame is dropped silently; a call waiting for its reply is then
  // settled by failAll, not here.
  void send(const ValueMap& m) {
    if (socket_->state() != QLocalSocket::ConnectedState) return;
    qv::Bytes b = qv::StandardCodec::encode(Value(m));
    uint32_t n = static_cast<uint32_t>(b.size());
    char len[4];
    // The length is in the machine's own byte order, which fits because both ends run on one
    // machine. A payload of 300 bytes puts 304 on the wire.
    std::memcpy(len, &n, 4);
    socket_->write(len, 4);
    socket_->write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
    socket_->flush();
  }
  bool connected() const { return socket_->state() == QLocalSocket::ConnectedState; }
  std::function<void(const ValueMap&)> onFrame;
  std::function<void()> onClosed;

 private:
  // A stream keeps no message borders, so one read may bring part of a frame or several. With
  // payloads of 10 and 5 bytes, a read of 17 yields the first frame (14 bytes) and leaves 3 in
  // buffer_ until the rest comes.
  void readFrames() {
    buffer_.append(socket_->readAll());
    for (;;) {
      if (buffer_.size() < 4) return;
      uint32_t n;
      std::memcpy(&n, buffer_.constData(), 4);
      // Tested before waiting for the payload, so a wild length cannot make the buffer grow, and
      // the sums with 4 below stay in range.
      if (n > kMaxFrame) {
        socket_->abort();
        return;
      }
      if (static_cast<uint32_t>(buffer_.size()) < 4 + n) return;
      qv::Bytes b(buffer_.begin() + 4, buffer_.begin() + 4 + n);
      // Removed before the frame is handled, so a handler that runs a nested event loop does not
      // get the same frame again.
      buffer_.remove(0, 4 + static_cast<int>(n));
      try {
        Value v = qv::StandardCodec::decode(b);
        if (v.isMap() && onFrame) onFrame(v.asMap());
      } catch (const qv::CodecError&) {
        // After an undecodable frame the connection is given up. A frame that decodes to something
        // other than a map is merely skipped.
        socket_->abort();
        return;
      }
    }
  }
  QLocalSocket* socket_;
  QByteArray buffer_;
};

// A missing key and a value of another type both read as an empty string, so callers need no
// checks of their own.
std::string str(const ValueMap& m, const char* k) {
  auto it = m.find(k);
  return it != m.end() && it->second.isString() ? it->second.asString() : std::string();
}
// Falls back to 0, which as a "seq" matches no waiting call because numbering starts at 1.
int64_t num(const ValueMap& m, const char* k) {
  auto it = m.find(k);
  return it != m.end() ? it->second.toInt64().value_or(0) : 0;
}

qv::Bytes respBytes(const MethodResponse& r) { return qv::StandardCodec::encodeResponse(r); }
// A response travels as encoded bytes inside the frame. Damage becomes a BAD_REPLY failure and not
// an exception, so the waiting caller still gets an answer.
MethodResponse respFrom(const ValueMap& m) {
  auto it = m.find("resp");
  if (it == m.end() || !it->second.isBytes()) return MethodResponse::failure("BAD_REPLY", "Malformed reply");
  try {
    return qv::StandardCodec::decodeResponse(it->second.asBytes());
  } catch (const qv::CodecError& e) {
    return MethodResponse::failure("BAD_REPLY", e.what());
  }
}

// Calls waiting for a reply frame, by sequence number.
class PendingCalls {
 public:
  // Call this before sending: the entry must exist when the reply comes. The number goes into the
  // frame, and the one-shot is what the caller awaits.
  std::pair<int64_t, qv::OneShot<MethodResponse>> open() {
    int64_t seq = next_++;
    qv::OneShot<MethodResponse> p;
    callbacks_[seq] = p.completer();
    return {seq, p};
  }
  void resolve(int64_t seq, MethodResponse r) {
    auto it = callbacks_.find(seq);
    // A reply that comes late or twice finds no entry and is ignored.
    if (it == callbacks_.end()) return;
    auto cb = std::move(it->second);
    callbacks_.erase(it);
    cb(std::move(r));
  }
  void failAll(const std::string& why) {
    // The table is emptied before any callback runs, so a callback that opens a new call neither
    // disturbs the loop nor has that call failed with the old ones.
    auto all = std::move(callbacks_);
    callbacks_.clear();
    for (auto& [seq, cb] : all) cb(MethodResponse::failure("WINDOW_GONE", why));
  }

 private:
  int64_t next_ = 1;
  std::map<int64_t, qv::ResponseCallback> callbacks_;
};

// Answers an incoming call frame through `handler` and replies on `link`.
void dispatchCall(const qv::MethodCallHandler& handler, const ValueMap& frame, QPointer<FrameLink> link) {
  int64_t seq = num(frame, "seq");
  qv::MethodCall call{str(frame, "method"), frame.count("args") ? frame.at("args") : Value()};
  // The answer may come long after the frame was handled, so the number is copied and the link
  // held weakly; a reply for a closed link is dropped.
  auto reply = [link, seq](MethodResponse r) {
    if (link) link->send(ValueMap{{"t", Value("reply")}, {"seq", Value(seq)}, {"resp", Value(respBytes(r))}});
  };
  // A missing handler is answered too, or the caller would wait until the connection ends.
  if (!handler) {
    reply(MethodResponse::notImplemented());
    return;
  }
  handler(call, std::make_unique<qv::MethodResult>(reply, "window." + call.method));
}

// ---------------- main process: the hub ----------------

class Hub;

// The main process's handle on a window in another process. It keeps only the id, so after the
// window has ended its calls answer WINDOW_GONE. The Hub is a plain pointer and must outlive the
// handle.
class RemoteController : public qv::WindowController {
 public:
  RemoteController(Hub* hub, std::string id, std::string args)
      : hub_(hub), id_(std::move(id)), args_(std::move(args)) {}
  std::string windowId() const override { return id_; }
  std::string arguments() const override { return args_; }
  QCoro::Task<MethodResponse> invokeMethod(std::string method, Value arguments) override;
  // Ignored: calls to that window are handled in its own process.
  void setMethodHandler(qv::MethodCallHandler) override {}
  QCoro::Task<bool> show() override { return control(ValueMap{{"op", Value("show")}}); }
  QCoro::Task<bool> hide() override { return control(ValueMap{{"op", Value("hide")}}); }
  QCoro::Task<bool> close() override { return control(ValueMap{{"op", Value("close")}}); }
  QCoro::Task<bool> setFrame(QRect f, bool top) override {
    return control(ValueMap{{"op", Value("frame")},
                            {"x", Value(int64_t{f.x()})},
                            {"y", Value(int64_t{f.y()})},
                            {"w", Value(int64_t{f.width()})},
                            {"h", Value(int64_t{f.height()})},
                            {"top", Value(top)}});
  }

 private:
  QCoro::Task<bool> control(ValueMap m);
  Hub* hub_;
  std::string id_;
  std::string args_;
};

class MainController : public qv::WindowController {
 public:
  explicit MainController(QWidget* window) : window_(window) {}
  std::string windowId() const override { return "0"; }
  std::string arguments() const override { return {}; }
  QCoro::Task<MethodResponse> invokeMethod(std::string method, Value arguments) override {
    // A call to this very window goes straight to its own handler.
    qv::OneShot<MethodResponse> p;
    auto cb = p.completer();
    // Posted and not called directly, so the handler does not run inside the caller's own call.
    // The handler is copied now; replacing it later does not affect this call.
    qv::postToEventLoop([h = handler_, method, arguments, cb]() {
      if (!h) {
        cb(MethodResponse::notImplemented());
        return;
      }
      h(qv::MethodCall{method, arguments}, std::make_unique<qv::MethodResult>(cb, "window." + method));
    });
    co_return co_await p;
  }
  void setMethodHandler(qv::MethodCallHandler h) override { handler_ = std::move(h); }
  const qv::MethodCallHandler& handler() const { return handler_; }
  QCoro::Task<bool> show() override {
    if (window_) window_->show();
    // False once the window has been destroyed, as the QPointer is then null.
    co_return window_ != nullptr;
  }
  QCoro::Task<bool> hide() override {
    if (window_) window_->hide();
    co_return window_ != nullptr;
  }
  QCoro::Task<bool> close() override {
    if (window_) window_->close();
    co_return window_ != nullptr;
  }
  // Staying on top is not applied to the main window.
  QCoro::Task<bool> setFrame(QRect f, bool) override {
    if (window_) window_->setGeometry(f);
    co_return window_ != nullptr;
  }

 private:
  QPointer<QWidget> window_;
  qv::MethodCallHandler handler_;
};

class Hub : public QObject, public qv::MultiWindow {
 public:
  explicit Hub(qv::Engine& engine) : self_(std::make_shared<MainController>(engine.window())) {
    // Only processes of the same user may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // The process id and eight random hex digits keep the names of several running instances
    // apart.
    const QString name = QString("quorvel-mw-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    // On Unix a socket file left behind under this name would make listen() fail.
    QLocalServer::removeServer(name);
    server_.listen(name);
    // One signal can stand for several waiting connections, so the whole queue is taken.
    connect(&server_, &QLocalServer::newConnection, this, [this]() {
      while (QLocalSocket* s = server_.nextPendingConnection()) adopt(s);
    });
  }
  ~Hub() override {
    for (auto& [id, w] : windows_) {
      w.pending.failAll("main window ended");
      if (w.process) {
        // Must come before kill(): otherwise the finished signal would run windowEnded, which
        // erases from windows_ while this loop walks it.
        w.process->disconnect();
        w.process->kill();
        // Waits at most a second for each child, so three stuck children hold up the shutdown for
        // about three seconds.
        w.process->waitForFinished(1000);
      }
    }
  }

  std::shared_ptr<qv::WindowController> currentController() override { return self_; }

  // Gives null if the server is not listening or if the child ends or runs out of time before its
  // "hello". The caller is suspended meanwhile, and the event loop goes on.
  QCoro::Task<std::shared_ptr<qv::WindowController>> createWindow(std::string argumentsJson, bool hidden) override {
    if (!server_.isListening()) co_return std::shared_ptr<qv::WindowController>();
    // Numbers are not reused, so a timer or handle of an old window cannot hit a newer one.
    std::string id = std::to_string(nextId_++);
    auto& w = windows_[id];
    w.args = argumentsJson;
    w.process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kServerEnv, server_.fullServerName());
    env.insert(kIdEnv, QString::fromStdString(id));
    env.insert(kHiddenEnv, hidden ? "1" : "0");
    w.process->setProcessEnvironment(env);
    w.process->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(w.process, &QProcess::finished, this, [this, id](int, QProcess::ExitStatus) { windowEnded(id); });
    qv::OneShot<MethodResponse> ready;
    // Set before the child starts. Of "hello", the timeout and the child's end, the first to come
    // takes it and so decides the result.
    w.onReady = ready.completer();
    QTimer::singleShot(kConnectTimeoutMs, this, [this, id]() {
      auto it = windows_.find(id);
      if (it != windows_.end() && !it->second.link) {
        if (it->second.onReady)
          std::exchange(it->second.onReady, nullptr)(MethodResponse::failure("TIMEOUT", "no answer"));
        if (it->second.process) it->second.process->kill();
      }
    });
    // The JSON text is a single argument; the Client finds it again by parsing its entry
    // arguments.
    w.process->start(g_program.isEmpty() ? QCoreApplication::applicationFilePath() : g_program,
                     {QString::fromStdString(argumentsJson)});
    MethodResponse r = co_await ready;
    if (!r.ok()) {
      // If the child's own end brought us here, the entry is already gone and this does nothing.
      windowEnded(id);
      co_return std::shared_ptr<qv::WindowController>();
    }
    notifyChanged();
    co_return std::make_shared<RemoteController>(this, id, argumentsJson);
  }

  // Windows that have not said "hello" are left out. Ids are sorted as text, so ten windows are
  // listed as 0, 1, 10, 2 and so on.
  std::vector<std::string> allWindowIds() const override {
    std::vector<std::string> ids{"0"};
    for (const auto& [id, w] : windows_)
      if (w.link) ids.push_back(id);
    return ids;
  }

  qv::Subscription onWindowsChanged(std::function<void()> listener) override {
    return changed_.subscribe([listener](const int&) { listener(); });
  }

  void setChannelHandler(const std::string& channel, qv::MethodCallHandler handler) override {
    if (handler)
      channels_[channel] = std::move(handler);
    else
      channels_.erase(channel);
  }

  // The handler is copied into the posted call, so removing the channel in the meantime does not
  // affect it.
  QCoro::Task<MethodResponse> invokeOnMainWindow(std::string channel, std::string method, Value arguments) override {
    // Already the main window: run its own handler for the channel.
    auto it = channels_.find(channel);
    if (it == channels_.end()) co_return MethodResponse::notImplemented();
    qv::OneShot<MethodResponse> p;
    auto cb = p.completer();
    qv::postToEventLoop([h = it->second, method, arguments, cb]() {
      h(qv::MethodCall{method, arguments}, std::make_unique<qv::MethodResult>(cb, "window." + method));
    });
    co_return co_await p;
  }

  // Adds the sequence number to the caller's frame. The map entry is not touched after the wait,
  // since the window may have been erased by then.
  QCoro::Task<MethodResponse> sendCall(const std::string& id, ValueMap frame) {
    auto it = windows_.find(id);
    if (it == windows_.end() || !it->second.link) co_return MethodResponse::failure("WINDOW_GONE", "No such window");
    auto [seq, pending] = it->second.pending.open();
    frame["seq"] = Value(seq);
    it->second.link->send(frame);
    co_return co_await pending;
  }

 private:
  // Made by createWindow, given its link by "hello" and erased by windowEnded. The process is a
  // child object of the Hub, and onReady is set only while createWindow waits.
  struct Window {
    std::string args;
    QProcess* process = nullptr;
    QPointer<FrameLink> link;
    PendingCalls pending;
    qv::ResponseCallback onReady;
  };

  void adopt(QLocalSocket* s) {
    auto* link = new FrameLink(s, this);
    // The callbacks are stored in the link itself, so they refer to it weakly.
    QPointer<FrameLink> guard(link);
    link->onFrame = [this, guard](const ValueMap& f) {
      const std::string t = str(f, "t");
      if (t == "hello") {
        auto it = windows_.find(str(f, "id"));
        // An unknown id, or one that already has a link, loses the new connection and leaves the
        // existing one alone. Deletion is deferred because this runs inside the link's own read
        // loop.
        if (it == windows_.end() || it->second.link) {
          if (guard) guard->deleteLater();
          return;
        }
        // Set before onReady fires, so that createWindow, once resumed, finds the window reachable
        // and listed.
        it->second.link = guard;
        if (it->second.onReady) std::exchange(it->second.onReady, nullptr)(MethodResponse::success(Value(true)));
      } else if (t == "reply") {
        // Each window numbers its calls from 1, so the number alone is ambiguous; the connection
        // tells whose call is answered.
        for (auto& [id, w] : windows_)
          if (w.link == guard) w.pending.resolve(num(f, "seq"), respFrom(f));
      } else if (t == "call") {
        const std::string channel = str(f, "channel");
        qv::MethodCallHandler h;
        // Without a channel the call is for the main window's own handler. An unknown channel
        // leaves h empty, and dispatchCall answers "not implemented".
        if (channel.empty()) {
          h = self_->handler();
        } else if (auto c = channels_.find(channel); c != channels_.end()) {
          h = c->second;
        }
        dispatchCall(h, f, guard);
      }
    };
    // Only the waiting calls are settled here; the entry stays until the process has finished.
    link->onClosed = [this, guard]() {
      for (auto& [id, w] : windows_)
        if (w.link == guard) w.pending.failAll("window ended");
    };
  }

  // Reached from the process's finished signal and from a failed createWindow; whichever comes
  // second finds no entry. Objects are deleted later because one of them may be emitting the
  // signal that led here.
  void windowEnded(const std::string& id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    it->second.pending.failAll("window ended");
    if (it->second.onReady)
      std::exchange(it->second.onReady, nullptr)(MethodResponse::failure("ENDED", "window ended"));
    if (it->second.link) it->second.link->deleteLater();
    if (it->second.process) it->second.process->deleteLater();
    windows_.erase(it);
    notifyChanged();
  }

  // The 0 carries no meaning; listeners ask for the ids themselves.
  void notifyChanged() { changed_.add(0); }

  QLocalServer server_;
  std::shared_ptr<MainController> self_;
  std::map<std::string, Window> windows_;
  std::map<std::string, qv::MethodCallHandler> channels_;
  qv::Broadcast<int> changed_;
  // "0" is the main window, so the others start at 1.
  int nextId_ = 1;
};

// The frame has no "channel", as the receiving process has just one handler; sendCall adds the
// number.
QCoro::Task<MethodResponse> RemoteController::invokeMethod(std::string method, Value arguments) {
  ValueMap frame;
  frame[std::string("t")] = Value(std::string("call"));
  frame[std::string("method")] = Value(method);
  frame[std::string("args")] = arguments;
  co_return co_await hub_->sendCall(id_, std::move(frame));
}

QCoro::Task<bool> RemoteController::control(ValueMap m) {
  m[std::string("t")] = Value(std::string("ctl"));
  MethodResponse r = co_await hub_->sendCall(id_, m);
  // True only for a successful reply that holds the boolean true; a vanished window therefore
  // gives false.
  co_return r.ok() && r.value.isBool() && r.value.asBool();
}

// ---------------- secondary-window process ----------------

class Client;

// The child's handle on its own window; it acts directly through Client::apply, without the
// socket.
class SelfController : public qv::WindowController {
 public:
  SelfController(Client* c, std::string id, std::string args)
      : client_(c), id_(std::move(id)), args_(std::move(args)) {}
  std::string windowId() const override { return id_; }
  std::string arguments() const override { return args_; }
  QCoro::Task<MethodResponse> invokeMethod(std::string, Value) override { co_return MethodResponse::notImplemented(); }
  void setMethodHandler(qv::MethodCallHandler h) override { handler_ = std::move(h); }
  const qv::MethodCallHandler& handler() const { return handler_; }
  QCoro::Task<bool> show() override;
  QCoro::Task<bool> hide() override;
  QCoro::Task<bool> close() override;
  QCoro::Task<bool> setFrame(QRect f, bool top) override;

 private:
  Client* client_;
  std::string id_;
  std::string args_;
  qv::MethodCallHandler handler_;
};

class Client : public QObject, public qv::MultiWindow {
 public:
  explicit Client(qv::Engine& engine) : window_(engine.window()) {
    std::string args;
    // Takes the first argument that is a JSON object; plain options and JSON arrays are passed
    // over.
    for (const auto& a : engine.entryArguments()) {
      auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(a));
      if (doc.isObject()) {
        args = a;
        break;
      }
    }
    self_ = std::make_shared<SelfController>(this, qEnvironmentVariable(kIdEnv, "1").toStdString(), args);
    const QString server = qEnvironmentVariable(kServerEnv);
    // Started without a Hub, the window works alone: link_ stays null and calls to the main window
    // are refused.
    if (server.isEmpty()) return;
    auto* socket = new QLocalSocket();
    link_ = new FrameLink(socket, this);
    QPointer<FrameLink> guard(link_);
    link_->onFrame = [this, guard](const ValueMap& f) {
      const std::string t = str(f, "t");
      if (t == "reply") {
        pending_.resolve(num(f, "seq"), respFrom(f));
      } else if (t == "call") {
        dispatchCall(self_->handler(), f, guard);
      } else if (t == "ctl") {
        bool ok = apply(f);
        if (guard)
          guard->send(ValueMap{{"t", Value("reply")},
                               {"seq", Value(num(f, "seq"))},
                               {"resp", Value(respBytes(MethodResponse::success(Value(ok))))}});
        // The reply has already been sent, and the exit waits for the next turn of the event loop,
        // so the Hub gets its answer before the connection closes.
        if (str(f, "op") == "close") QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(0); });
      }
    };
    // Without the main window there is nothing for a secondary window to do. The loop is ended
    // with exit(), not quit(): quit() first asks the windows to close, and a shown window of the
    // host refuses, which would leave this process running after the main window has gone.
    link_->onClosed = [this]() {
      pending_.failAll("main window ended");
      QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(0); });
    };
    // Blocks for at most 5 seconds, well inside the Hub's 20. The callbacks are set before this,
    // and "hello" has to go first because the Hub cannot tell whose connection it is until then.
    socket->connectToServer(server);
    if (socket->waitForConnected(5000)) link_->send(ValueMap{{"t", Value("hello")}, {"id", Value(self_->windowId())}});
  }

  // Carries out orders from the Hub's "ctl" frames as well as those of SelfController. An unknown
  // order or a destroyed window gives false.
  bool apply(const ValueMap& f) {
    if (!window_) return false;
    const std::string op = str(f, "op");
    if (op == "show") {
      window_->show();
      window_->raise();
    } else if (op == "hide") {
      window_->hide();
    } else if (op == "close") {
      // Only hides; whoever gave the order ends the process.
      window_->hide();
    } else if (op == "frame") {
      const bool top = f.count("top") && f.at("top").isBool() && f.at("top").asBool();
      window_->setWindowFlag(Qt::WindowStaysOnTopHint, top);
      window_->setGeometry(static_cast<int>(num(f, "x")), static_cast<int>(num(f, "y")), static_cast<int>(num(f, "w")),
                           static_cast<int>(num(f, "h")));
      // Changing a window flag hides a shown widget, so it must be shown again. A hidden window
      // thus becomes visible when it is given a frame.
      window_->show();
    } else {
      return false;
    }
    return true;
  }

  std::shared_ptr<qv::WindowController> currentController() override { return self_; }
  QCoro::Task<std::shared_ptr<qv::WindowController>> createWindow(std::string, bool) override {
    co_return std::shared_ptr<qv::WindowController>();  // only the main window opens windows
  }
  // A child knows of the main window and itself only.
  std::vector<std::string> allWindowIds() const override { return {"0", self_->windowId()}; }
  qv::Subscription onWindowsChanged(std::function<void()>) override { return {}; }
  void setChannelHandler(const std::string&, qv::MethodCallHandler) override {}
  QCoro::Task<MethodResponse> invokeOnMainWindow(std::string channel, std::string method, Value arguments) override {
    if (!link_ || !link_->connected())
      co_return MethodResponse::failure("NO_MAIN_WINDOW", "Not connected to the main window");
    // This table is separate from the Hub's, so both sides may use the same number at once: a
    // reply is looked up by the side that asked.
    auto [seq, pending] = pending_.open();
    link_->send(ValueMap{{"t", Value("call")},
                         {"seq", Value(seq)},
                         {"channel", Value(channel)},
                         {"method", Value(method)},
                         {"args", arguments}});
    co_return co_await pending;
  }

 private:
  QPointer<QWidget> window_;
  std::shared_ptr<SelfController> self_;
  QPointer<FrameLink> link_;
  PendingCalls pending_;
};

QCoro::Task<bool> SelfController::show() { co_return client_->apply(ValueMap{{"op", Value("show")}}); }
QCoro::Task<bool> SelfController::hide() { co_return client_->apply(ValueMap{{"op", Value("hide")}}); }
QCoro::Task<bool> SelfController::close() {
  // Posted, so the caller still receives its result before the process ends.
  QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(0); });
  co_return true;
}
QCoro::Task<bool> SelfController::setFrame(QRect f, bool top) {
  co_return client_->apply(ValueMap{{"op", Value("frame")},
                                    {"x", Value(int64_t{f.x()})},
                                    {"y", Value(int64_t{f.y()})},
                                    {"w", Value(int64_t{f.width()})},
                                    {"h", Value(int64_t{f.height()})},
                                    {"top", Value(top)}});
}

}  // namespace

// The engine's role picks the side: the main engine gets the Hub, any other a Client, which
// connects during construction.
std::unique_ptr<qv::MultiWindow> CreateMultiWindow(qv::Engine& engine) {
  if (engine.role() == qv::EngineRole::Main) return std::make_unique<Hub>(engine);
  return std::make_unique<Client>(engine);
}

// Counts for windows opened after this call; an empty path returns to this program's own
// executable.
void SetSecondaryWindowProgram(const QString& path) { g_program = path; }

// False too when the process was not started by a Hub, as the variable is then normally unset.
bool SecondaryWindowStartsHidden() { return qEnvironmentVariable(kHiddenEnv) == "1"; }

}  // namespace host
