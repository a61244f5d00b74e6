// A notifier flag held for a scope and cleared when the last scope that holds it ends, however it
// ends: loads and saves overlap (a selection's load and a reload after a schedule change, two
// edits stored side by side), and the flag stays set until none runs. A scope that ends after its
// owner is gone leaves the flag alone: the owner's destructor has cleared it already, and the
// notifier may be gone too.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace quorvel {

class FlagScope {
 public:
  FlagScope(std::weak_ptr<bool> alive, int& depth, std::function<void(bool)> set)
      : alive_(std::move(alive)), depth_(depth), set_(std::move(set)) {
    if (depth_++ == 0) set_(true);
  }
  ~FlagScope() {
    if (!alive_.lock()) return;
    if (--depth_ == 0) set_(false);
  }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::weak_ptr<bool> alive_;
  int& depth_;
  std::function<void(bool)> set_;
};

}  // namespace quorvel
