// Base of the state holders: an immutable State record, replaced whole and published to
// listeners synchronously (views read state(), they never mutate it).
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "engine/broadcast.h"

namespace qv {

template <typename State>
class Notifier {
 public:
  using Listener = std::function<void(const State& previous, const State& next)>;

  explicit Notifier(State initial = State{}) : state_(std::make_shared<const State>(std::move(initial))) {}
  virtual ~Notifier() { dispose(); }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  const State& state() const { return *state_; }
  std::shared_ptr<const State> snapshot() const { return state_; }
  bool isDisposed() const { return disposed_; }

  [[nodiscard]] Subscription addListener(Listener l) {
    uint64_t id = next_++;
    listeners_->emplace(id, std::make_shared<Listener>(std::move(l)));
    std::weak_ptr<std::map<uint64_t, std::shared_ptr<Listener>>> weak = listeners_;
    return Subscription([weak, id]() {
      if (auto m = weak.lock()) m->erase(id);
    });
  }

  virtual void dispose() {
    disposed_ = true;
    listeners_->clear();
  }

 protected:
  // Publishes a replacement record. Ignored after dispose.
  void setState(State next) {
    if (disposed_) return;
    auto prev = state_;
    state_ = std::make_shared<const State>(std::move(next));
    auto keep = listeners_;  // survive a listener disposing the notifier
    std::vector<std::shared_ptr<Listener>> ls;
    for (auto& [id, l] : *keep) ls.push_back(l);
    for (auto& l : ls) (*l)(*prev, *state_);
  }

 private:
  std::shared_ptr<const State> state_;
  std::shared_ptr<std::map<uint64_t, std::shared_ptr<Listener>>> listeners_ =
      std::make_shared<std::map<uint64_t, std::shared_ptr<Listener>>>();
  uint64_t next_ = 0;
  bool disposed_ = false;
};

}  // namespace qv
