// A broadcast stream: every emitted value goes to every current subscriber, in emission order,
// after the emitting call has returned (queued on the event loop).
#pragma once

#include <QtCore/QObject>
#include <functional>
#include <map>
#include <memory>

#include "engine/messenger.h"

namespace qv {

// Ends a subscription when destroyed or cancelled.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }
  // Keeps the listener for the life of the stream.
  void detach() { cancel_ = nullptr; }

 private:
  std::function<void()> cancel_;
};

template <typename T>
class Broadcast {
 public:
  using Listener = std::function<void(const T&)>;

  Broadcast() : state_(std::make_shared<State>()) {}
  ~Broadcast() { state_->closed = true; }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  [[nodiscard]] Subscription subscribe(Listener l) {
    uint64_t id = state_->nextId++;
    state_->listeners[id] = std::make_shared<Listener>(std::move(l));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id]() {
      if (auto s = weak.lock()) s->listeners.erase(id);
    });
  }

  void add(T value) {
    auto s = state_;
    auto v = std::make_shared<const T>(std::move(value));
    postToEventLoop([s, v]() {
      if (s->closed) return;
      // Listeners present at delivery time; one that unsubscribes another stops its delivery.
      std::vector<uint64_t> ids;
      for (const auto& [id, l] : s->listeners) ids.push_back(id);
      for (auto id : ids) {
        auto it = s->listeners.find(id);
        if (it == s->listeners.end()) continue;
        auto l = it->second;
        (*l)(*v);
      }
    });
  }

  size_t listenerCount() const { return state_->listeners.size(); }

 private:
  struct State {
    std::map<uint64_t, std::shared_ptr<Listener>> listeners;
    uint64_t nextId = 0;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv
