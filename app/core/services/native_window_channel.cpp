/*
 * Links the host's window channel to the main screen: outgoing calls pass straight through, while
 * incoming ones are acknowledged and handed to the screen's handler, apart from the session-ending
 * question, which is answered here.
 */
#include "app/core/services/native_window_channel.h"

#include "app/core/services/file_log_service.h"
#include "engine/log.h"

namespace quorvel {

NativeWindowChannel::NativeWindowChannel(qv::BinaryMessenger& messenger, FileLogService& log,
                                         std::function<bool()> holdsInstanceLock)
    : channel_(messenger, kNativeWindowChannel), log_(log), holdsLock_(std::move(holdsInstanceLock)) {
  channel_.setMethodCallHandler(
      [this](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) { handle(c, std::move(r)); });
}

// The handler refers to this object, so it is removed before the members go.
NativeWindowChannel::~NativeWindowChannel() { channel_.setMethodCallHandler(nullptr); }

QCoro::Task<qv::MethodResponse> NativeWindowChannel::call(std::string method) {
  qv::MethodResponse r = co_await channel_.call(std::move(method));
  co_return r;
}

void NativeWindowChannel::handle(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
  if (call.method == "sessionEnding") {
    const bool owner = holdsLock_ && holdsLock_();
    qv::Log::info("SESSION", "Session ending", {{"holdsInstanceLock", owner}});
    // Flushing after the log line and before the answer includes that line and lets the host
    // continue only afterwards.
    log_.flush();
    result->success(qv::Value(owner));
    return;
  }
  // Every other call is answered at once with an empty result; the screen acts on it afterwards.
  result->success();
  if (screen_) screen_(call.method);
}

}  // namespace quorvel
