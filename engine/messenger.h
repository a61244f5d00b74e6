// The messenger carries encoded messages between the two ends of one engine: the host end
// (native plug-ins, host channels) and the main-program end. Every delivery and every reply is
// posted to the event loop, so a send never runs the receiver inside the sender's call.
#pragma once

#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <string>

#include "engine/export.h"
#include "engine/value.h"

class QObject;

namespace qv {

// Answers one message; only the first call counts.
using BinaryReply = std::function<void(Bytes reply)>;
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

class QV_ENGINE_API BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  // Sends to the handler of `channel` on the other end. With no handler there, the reply is
  // empty (read as "not implemented" by method channels).
  virtual void send(const std::string& channel, Bytes message, BinaryReply reply = {}) = 0;
  // Installs (or, with an empty function, removes) the handler for messages that arrive on
  // this end for `channel`.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

class QV_ENGINE_API Messenger {
 public:
  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  BinaryMessenger& host();
  BinaryMessenger& app();

 private:
  struct State;
  class End;
  std::shared_ptr<State> state_;
  // Owned while the messenger lives; when it goes they are kept, inert, for the channels that
  // outlive it: the main program's process-wide services hold theirs until the process exits
  // (messenger.cpp).
  std::unique_ptr<End> host_;
  std::unique_ptr<End> app_;
};

// Posts `fn` to the event loop of the application thread (queued, never re-entrant).
// When `context` is given and is destroyed first, `fn` is dropped.
QV_ENGINE_API void postToEventLoop(std::function<void()> fn, QObject* context = nullptr);
// How many calls posted by postToEventLoop have not yet run (the virtual clock runs them to the
// end before it moves time on).
QV_ENGINE_API int postedCallsPending();

}  // namespace qv
