#include "engine/messenger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

namespace {
std::atomic<int> g_postedCalls{0};

// Counts a posted call from posting until it has run or been dropped with its context.
struct PostedCallCount {
  PostedCallCount() { g_postedCalls.fetch_add(1, std::memory_order_relaxed); }
  ~PostedCallCount() { g_postedCalls.fetch_sub(1, std::memory_order_relaxed); }
  PostedCallCount(const PostedCallCount&) = delete;
  PostedCallCount& operator=(const PostedCallCount&) = delete;
};
}  // namespace

void postToEventLoop(std::function<void()> fn, QObject* context) {
  QObject* target = context ? context : QCoreApplication::instance();
  if (!target) return;
  auto count = std::make_shared<PostedCallCount>();
  QMetaObject::invokeMethod(
      target,
      [fn = std::move(fn), count = std::move(count)]() mutable {
        auto done = std::move(count);  // released once the call has run, whatever it posts
        fn();
      },
      Qt::QueuedConnection);
}

int postedCallsPending() { return g_postedCalls.load(std::memory_order_relaxed); }

struct Messenger::State {
  std::map<std::string, BinaryMessageHandler> handlers[2];
  QObject context;  // posted deliveries die with the messenger
};

class Messenger::End : public BinaryMessenger {
 public:
  End(std::weak_ptr<State> s, int side) : state_(std::move(s)), side_(side) {}

  void send(const std::string& channel, Bytes message, BinaryReply reply) override {
    auto s = state_.lock();
    if (!s) return;
    std::weak_ptr<State> weak = state_;
    int other = 1 - side_;
    postToEventLoop(
        [weak, other, channel, message = std::move(message), reply = std::move(reply)]() mutable {
          auto st = weak.lock();
          if (!st) return;
          // The reply is posted back too, and only its first call counts.
          auto answered = std::make_shared<bool>(false);
          BinaryReply once = [weak, answered, reply](Bytes r) {
            if (*answered) return;
            *answered = true;
            if (!reply) return;
            auto st2 = weak.lock();
            if (!st2) return;
            postToEventLoop([reply, r = std::move(r)]() mutable { reply(std::move(r)); }, &st2->context);
          };
          auto it = st->handlers[other].find(channel);
          if (it == st->handlers[other].end() || !it->second) {
            once({});
            return;
          }
          BinaryMessageHandler h = it->second;  // a handler may replace itself while running
          h(message, once);
        },
        &s->context);
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    auto s = state_.lock();
    if (!s) return;
    if (handler)
      s->handlers[side_][channel] = std::move(handler);
    else
      s->handlers[side_].erase(channel);
  }

 private:
  std::weak_ptr<State> state_;
  int side_;
};

Messenger::Messenger()
    : state_(std::make_shared<State>()),
      host_(std::make_unique<End>(state_, 0)),
      app_(std::make_unique<End>(state_, 1)) {}

namespace {
// Ends of messengers that are gone. The main program's process-wide services hold channels over
// their end until the process exits, well after the engine (and its messenger) is destroyed, and
// a channel may still send or remove its handler then; its end must be there, inert (its state
// is gone, so it delivers and installs nothing). Kept reachable here for the rest of the process:
// two small objects per engine ever made.
std::mutex g_retiredEndsMutex;
std::vector<std::unique_ptr<BinaryMessenger>>& retiredEnds() {
  static auto* ends = new std::vector<std::unique_ptr<BinaryMessenger>>;  // never destroyed: see above
  return *ends;
}
}  // namespace

Messenger::~Messenger() {
  state_.reset();  // the ends go inert
  std::lock_guard<std::mutex> lock(g_retiredEndsMutex);
  retiredEnds().push_back(std::move(host_));
  retiredEnds().push_back(std::move(app_));
}

BinaryMessenger& Messenger::host() { return *host_; }
BinaryMessenger& Messenger::app() { return *app_; }

}  // namespace qv
