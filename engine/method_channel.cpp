/*
 * Puts method calls and event streams on top of the binary messenger by encoding them with
 * StandardCodec. A call travels as one message and its answer comes back through the message's
 * reply; events travel the other way as separate messages on the same channel name, and an empty
 * message ends the stream. Channels and event sinks hold the messenger by reference, so it must
 * outlive them. A handler installed by a channel object is removed again when that object is
 * destroyed.
 */
#include "engine/method_channel.h"

#include "engine/log.h"

namespace qv {

MethodResult::MethodResult(std::function<void(MethodResponse)> deliver, std::string label)
    : deliver_(std::move(deliver)), label_(std::move(label)) {}

// Makes sure the caller hears back: a handler that lets its result go unanswered produces an
// UNANSWERED failure instead of leaving the caller waiting.
MethodResult::~MethodResult() {
  if (!answered_) {
    Log::warning("CHANNEL", "qv: call " + label_ + " was dropped without an answer");
    respond(MethodResponse::failure("UNANSWERED", "The call was dropped without an answer"));
  }
}

void MethodResult::success(Value v) { respond(MethodResponse::success(std::move(v))); }
void MethodResult::error(std::string code, std::string message, Value details) {
  respond(MethodResponse::failure(std::move(code), std::move(message), std::move(details)));
}
void MethodResult::notImplemented() { respond(MethodResponse::notImplemented()); }

void MethodResult::respond(MethodResponse r) {
  if (answered_) {
    Log::warning("CHANNEL", "qv: second answer to " + label_ + " ignored");
    return;
  }
  // Set before delivering, so an answer given from inside deliver_ is already treated as the
  // second one.
  answered_ = true;
  if (deliver_) deliver_(std::move(r));
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // A channel used only for outgoing calls has installed nothing and must not remove a handler
  // that another object set under the same name.
  if (installed_) messenger_.setMessageHandler(name_, {});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_.setMessageHandler(name_, {});
    installed_ = false;
    return;
  }
  // The handler captures a copy of the name rather than this, so it doesn't depend on the channel
  // object while it runs.
  std::string name = name_;
  messenger_.setMessageHandler(name_, [handler = std::move(handler), name](const Bytes& msg, BinaryReply reply) {
    MethodCall call;
    try {
      call = StandardCodec::decodeMethodCall(msg);
    } catch (const CodecError& e) {
      Log::warning("CHANNEL", "qv: undecodable call on " + name + " " + e.what());
      reply(StandardCodec::encodeResponse(MethodResponse::failure("DECODE_ERROR", e.what())));
      return;
    }
    // The result carries the reply with it, so the handler may keep it and answer after returning.
    // The label, channel name plus method, is what the warnings about missing or second answers
    // show.
    auto result = std::make_unique<MethodResult>([reply](MethodResponse r) { reply(StandardCodec::encodeResponse(r)); },
                                                 name + "." + call.method);
    handler(call, std::move(result));
  });
  installed_ = true;
}

void MethodChannel::invokeMethod(const std::string& method, Value arguments, ResponseCallback onResponse) {
  // Stays empty when the caller wants no answer; the messenger accepts that and delivers none.
  BinaryReply reply;
  if (onResponse) {
    reply = [onResponse = std::move(onResponse)](Bytes r) {
      MethodResponse resp;
      try {
        resp = StandardCodec::decodeResponse(r);
      } catch (const CodecError& e) {
        // A reply that can't be decoded still reaches the callback, as a failure, so a waiting
        // caller is always resumed by it.
        resp = MethodResponse::failure("DECODE_ERROR", e.what());
      }
      onResponse(std::move(resp));
    };
  }
  messenger_.send(name_, StandardCodec::encodeMethodCall({method, std::move(arguments)}), std::move(reply));
}

// The parameters are taken by value so that they live in the coroutine frame; the one-shot lives
// there too and holds the place of the answer until the callback completes it.
QCoro::Task<MethodResponse> MethodChannel::call(std::string method, Value arguments) {
  OneShot<MethodResponse> pending;
  invokeMethod(method, std::move(arguments), pending.completer());
  co_return co_await pending;
}

// ---- event channels ----

namespace {
// The plug-in's end of a stream. Each event or error goes out as an encoded response without
// asking for a reply, and after endOfStream further calls do nothing.
class SinkImpl : public EventSink {
 public:
  SinkImpl(BinaryMessenger& m, std::string name) : m_(m), name_(std::move(name)) {}
  void success(Value event) override {
    if (ended_) return;
    m_.send(name_, StandardCodec::encodeResponse(MethodResponse::success(std::move(event))));
  }
  void error(std::string code, std::string message, Value details) override {
    if (ended_) return;
    m_.send(name_, StandardCodec::encodeResponse(
                       MethodResponse::failure(std::move(code), std::move(message), std::move(details))));
  }
  void endOfStream() override {
    if (ended_) return;
    ended_ = true;
    // The empty message is the end marker that listen tests for before decoding.
    m_.send(name_, {});
  }

 private:
  BinaryMessenger& m_;
  std::string name_;
  bool ended_ = false;
};
}  // namespace

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

EventChannel::~EventChannel() {
  if (installed_) messenger_.setMessageHandler(name_, {});
}

void EventChannel::setStreamHandler(StreamHandler handler) {
  BinaryMessenger* m = &messenger_;
  std::string name = name_;
  messenger_.setMessageHandler(name_, [handler = std::move(handler), m, name](const Bytes& msg, BinaryReply reply) {
    MethodCall call;
    try {
      call = StandardCodec::decodeMethodCall(msg);
    } catch (const CodecError& e) {
      reply(StandardCodec::encodeResponse(MethodResponse::failure("DECODE_ERROR", e.what())));
      return;
    }
    std::optional<MethodError> err;
    if (call.method == "listen") {
      // This runs on the first listen as well, so onCancel must cope with having no stream to
      // stop. Its result is ignored here.
      if (handler.onCancel) handler.onCancel(Value());  // a second listen restarts the stream
      // An error returned by onListen becomes the answer to the listen call; without an onListen
      // the call succeeds.
      if (handler.onListen) err = handler.onListen(call.arguments, std::make_unique<SinkImpl>(*m, name));
    } else if (call.method == "cancel") {
      if (handler.onCancel) err = handler.onCancel(call.arguments);
    } else {
      reply({});
      return;
    }
    reply(StandardCodec::encodeResponse(err ? MethodResponse::failure(err->code, err->message, err->details)
                                            : MethodResponse::success(Value())));
  });
  installed_ = true;
}

void EventChannel::listen(std::function<void(const Value&)> onEvent, std::function<void(const MethodError&)> onError,
                          std::function<void()> onDone, Value arguments) {
  // Installed before the listen call goes out, so the first event finds its handler.
  messenger_.setMessageHandler(name_, [onEvent, onError, onDone](const Bytes& msg, BinaryReply reply) {
    // Events expect no answer, so the message is acknowledged at once, before the callbacks run.
    reply({});
    if (msg.empty()) {
      if (onDone) onDone();
      return;
    }
    try {
      auto r = StandardCodec::decodeResponse(msg);
      if (r.ok()) {
        if (onEvent) onEvent(r.value);
      } else if (onError) {
        onError(r.error);
      }
    } catch (const CodecError&) {
    }
  });
  installed_ = true;
  messenger_.send(name_, StandardCodec::encodeMethodCall({"listen", std::move(arguments)}));
}

void EventChannel::cancel(Value arguments) {
  // The handler goes first, so events already on their way no longer reach the callbacks once
  // cancel has been called.
  messenger_.setMessageHandler(name_, {});
  installed_ = false;
  messenger_.send(name_, StandardCodec::encodeMethodCall({"cancel", std::move(arguments)}));
}

}  // namespace qv
