// Method and event channels over a BinaryMessenger with the standard codec.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "engine/codec.h"
#include "engine/export.h"
#include "engine/messenger.h"
#include "engine/one_shot.h"

namespace qv {

// The answer slot of one incoming call. It is answered exactly once: later answers are ignored
// (and logged). A handler may keep it (park it) and answer later. A result destroyed without an
// answer replies with the error "UNANSWERED" so the caller never waits forever.
class QV_ENGINE_API MethodResult {
 public:
  explicit MethodResult(std::function<void(MethodResponse)> deliver, std::string label = {});
  virtual ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(Value v = {});
  void error(std::string code, std::string message = {}, Value details = {});
  void notImplemented();
  void respond(MethodResponse r);
  bool answered() const { return answered_; }

 private:
  std::function<void(MethodResponse)> deliver_;
  std::string label_;
  bool answered_ = false;
};

using MethodCallHandler = std::function<void(const MethodCall&, std::unique_ptr<MethodResult>)>;
using ResponseCallback = std::function<void(MethodResponse)>;

class QV_ENGINE_API MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name);
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }
  // Installs the handler of calls arriving on this end; an empty function removes it.
  void setMethodCallHandler(MethodCallHandler handler);
  // Calls the other end; `onResponse` (optional) runs later on the event loop.
  void invokeMethod(const std::string& method, Value arguments = {}, ResponseCallback onResponse = {});
  // Coroutine form of invokeMethod.
  QCoro::Task<MethodResponse> call(std::string method, Value arguments = {});

 private:
  BinaryMessenger& messenger_;
  std::string name_;
  bool installed_ = false;
};

// Host end of an event channel: the other end listens, the stream handler gets a sink.
class QV_ENGINE_API EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void success(Value event) = 0;
  virtual void error(std::string code, std::string message = {}, Value details = {}) = 0;
  virtual void endOfStream() = 0;
};

struct StreamHandler {
  // Returns an error to refuse the listen.
  std::function<std::optional<MethodError>(const Value& arguments, std::unique_ptr<EventSink> sink)> onListen;
  std::function<std::optional<MethodError>(const Value& arguments)> onCancel;
};

class QV_ENGINE_API EventChannel {
 public:
  EventChannel(BinaryMessenger& messenger, std::string name);
  ~EventChannel();
  // Sending side: install the stream handler.
  void setStreamHandler(StreamHandler handler);
  // Listening side: start receiving events. `onError` and `onDone` are optional.
  void listen(std::function<void(const Value&)> onEvent, std::function<void(const MethodError&)> onError = {},
              std::function<void()> onDone = {}, Value arguments = {});
  void cancel(Value arguments = {});

 private:
  BinaryMessenger& messenger_;
  std::string name_;
  bool installed_ = false;
};

}  // namespace qv
