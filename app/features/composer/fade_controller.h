// The editor fade's animation controller: a value from 0.0 (canvas hidden) to 1.0 (shown), run
// linearly over its duration on the clock port, so tests drive it on virtual time. `forward` and
// `reverse` complete when the run reaches its end, or when it is stopped or replaced (the caller
// that waited then goes on with its own work).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "engine/broadcast.h"
#include "engine/clock.h"
#include "engine/one_shot.h"

namespace quorvel {

class FadeController {
 public:
  static constexpr int64_t kTickMs = 16;

  explicit FadeController(qv::Clock& clock, int64_t durationMs = 150, double initialValue = 1.0);
  ~FadeController();
  FadeController(const FadeController&) = delete;
  FadeController& operator=(const FadeController&) = delete;

  double value() const { return value_; }
  int64_t durationMs() const { return durationMs_; }
  // Jumps to `v` (stopping a run).
  void setValue(double v);
  // Runs to 1.0 / 0.0 at the full speed (a part-way start takes the part of the duration).
  QCoro::Task<void> forward();
  QCoro::Task<void> reverse();
  // Stops where it is; the caller waiting on the run goes on.
  void stop();

  // Called on every change of the value (each animation tick and each jump).
  [[nodiscard]] qv::Subscription onValueChanged(std::function<void(double)> listener);

 private:
  struct Run;
  QCoro::Task<void> animateTo(double target);
  void tick();
  void finish();
  void notify();

  qv::Clock& clock_;
  int64_t durationMs_;
  double value_;
  std::shared_ptr<Run> run_;
  std::map<uint64_t, std::function<void(double)>> listeners_;
  uint64_t nextListener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
