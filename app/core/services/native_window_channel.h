// The main program's end of "quorvel/native_window": its calls to the host (isSessionLocked,
// isInForeground, bringToForeground) and the host's calls to it. The main screen handles the
// close request and the session lock changes; this object itself answers "sessionEnding" (the
// host asks it when the process is told to end by a signal or the session manager): it flushes
// the file log and answers whether this process holds the single-instance lock, because only
// that process may leave the clean-exit marker behind (a second instance showing its notice
// must never hide a later crash of the first).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"

namespace quorvel {

class FileLogService;

inline constexpr const char* kNativeWindowChannel = "quorvel/native_window";

class NativeWindowChannel {
 public:
  // `log`: the file log, flushed when the session ends.
  NativeWindowChannel(qv::BinaryMessenger& messenger, FileLogService& log, std::function<bool()> holdsInstanceLock);
  ~NativeWindowChannel();

  // The main screen's handler of closeRequested, sessionLocked and sessionUnlocked (and of any
  // other method the host may send).
  void setScreenHandler(std::function<void(const std::string& method)> handler) { screen_ = std::move(handler); }

  QCoro::Task<qv::MethodResponse> call(std::string method);

 private:
  void handle(const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result);

  qv::MethodChannel channel_;
  FileLogService& log_;
  std::function<bool()> holdsLock_;
  std::function<void(const std::string&)> screen_;
};

}  // namespace quorvel
